// The page reader over a client's return, for the sections that read it (the
// keyword list and the tax return section): one host handle, released on
// every way out, and its start on a client's return.
#ifndef ZPWKW_KEYWORDS_PAGEREADERHANDLE_H
#define ZPWKW_KEYWORDS_PAGEREADERHANDLE_H

class CFamMemAllData;

class CPageReaderHandle {
 public:
  // Takes a reader from the host; Get() is null when the host had none.
  CPageReaderHandle();
  ~CPageReaderHandle();
  CPageReaderHandle(const CPageReaderHandle &) = delete;
  CPageReaderHandle &operator=(const CPageReaderHandle &) = delete;

  void *Get() const { return m_pReader; }

  // Start(m_pReader, ...); false when there is no reader.
  bool Start(CFamMemAllData *client, int version, int *error);

  // Puts reader on client's return in version (0 production, 40 and 50 the
  // snapshots, 1 ... 26 plans): by the family's own file when its storage
  // object has one, else by the family file number (0 without a family).
  // REQUIRES: reader and client non-null. error goes to the host as given.
  static bool Start(void *reader, CFamMemAllData *client, int version, int *error);

 private:
  void *m_pReader;  // owned; null when the host had none
};

#endif
