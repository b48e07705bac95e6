// The tax forms table of a tx mode and year: a directory of four-character
// keys (form code + E, F or H) over the form records; answers description
// lookups into one 46-byte buffer per thread.
//
// Thread safety: after Open, GetDescription may be called from several
// threads at once (each gets its own thread's buffer); Open and Close may not
// run beside anything else on the same table.
#ifndef ZPWKW_REFERENCE_TAXFORMS_H
#define ZPWKW_REFERENCE_TAXFORMS_H

#include <cstdint>
#include <mutex>

class CTaxForms {
 public:
  enum : unsigned int {
    kHeaderSize = 116,         // file header
    kDirEntrySize = 12,        // key, record offset, record size
    kMaxRecord = 300000,       // a longer record is read only this far
    kDescBufferSize = 46,      // description buffer (one per thread)
    kDescMax = 36,             // description characters at most
    kMaxName = 259,            // file name with suffix, characters
  };

  CTaxForms();
  ~CTaxForms();
  CTaxForms(const CTaxForms &) = delete;
  CTaxForms &operator=(const CTaxForms &) = delete;

  // Opens "ZP%dWFO%02d" (or path when not null), with ".E" or ".F" added for
  // the letters E and F; tells the name without suffix as a notice
  // (zpwkw_reference::TellNotice: standard output or the message handler).
  // Result: the header value at offset 4, or 0 on failure (then closed).
  int Open(int txMode, int year, char letter, const char *path);
  // Open without telling the name: for a table shared by several users,
  // whose name its sharer tells.
  int OpenUntold(int txMode, int year, char letter, const char *path);
  // The name Open tells, without suffix, into name (kMaxName + 1 bytes).
  // Result: its length, or -1 when it does not fit.
  static int Name(int txMode, int year, const char *path, char *name);
  // The description of key (form code and E or F) in the calling thread's
  // buffer; "" when there is none. Never null.
  const char *GetDescription(const char *key);
  void Close();
  bool IsOpen() const { return m_bOpen; }
  // Whether the last Open failed because a buffer could not be allocated
  // (and not because of the file): the caller counts that failure.
  bool LackedMemory() const { return m_bNoMemory; }
  // The errno of a failure of the system met by the last Open or a lookup
  // since (a descriptor, a read), 0 when none: only a table that is not
  // there (ENOENT) or that is damaged gives empty descriptions for what the
  // data says; the caller counts this failure.
  int SystemError() const;

 private:
  // Directory position of key (4 bytes, unsigned compare), -1 when absent.
  int Find(const unsigned char *key) const;
  // The record of directory entry i: where it lies in m_pImage, or read into
  // m_pRecord (REQUIRES: m_lock held); null when it lies outside the file or
  // cannot be read. *length gets its bytes.
  const unsigned char *ReadRecord(int i, uint32_t *length);
  // GetDescription's lookup, into the calling thread's buffer.
  const char *Describe(const char *key);
  // Reads count bytes at offset of the file (from m_pImage when it holds the
  // file); *done gets the bytes read. False when the file cannot be read.
  bool Read(uint32_t offset, unsigned char *buffer, unsigned int count, unsigned int *done);

  unsigned char *m_pDirectory;  // directory bytes, owned; null when not loaded
  bool m_bOpen;
  bool m_bNoMemory;             // the last Open failed for want of memory
  int m_nSystemError;           // errno of the system's failure since the last Open, else 0
  int m_fd;                     // -1 when no file is open
  unsigned char m_header[kHeaderSize];
  uint32_t m_nEntries;          // directory entries
  long m_nFileLength;           // bytes in the file at Open
  unsigned char *m_pRecord;     // work buffer of m_nRecordSize bytes, owned
  uint32_t m_nRecordSize;       // min(300,000, file length)
  mutable std::mutex m_lock;    // guards m_pRecord (and m_nSystemError after Open)
                                // for tables read from the file at each lookup
  unsigned char *m_pImage;      // the whole file (m_nFileLength bytes) when it is at most
                                // kMaxRecord bytes and read whole at Open, else null; owned
};

#endif
