// Reader of the product's sectioned system files: a 4016-byte header (magic,
// version, directory of 1001 section offsets) followed by the sections.
#ifndef ZPWKW_SYSFILEIN_H
#define ZPWKW_SYSFILEIN_H

#include <cstdint>

#include "ZpwkwApi.h"

class ZPWKW_API SysFileIn {
 public:
  enum : unsigned int {
    kHeaderSize = 4016,    // 12 + 1001 * 4
    kSectionCount = 1001,  // directory entries 0 ... 1000
    kNoSection = 1001,     // current section after construction and Init
  };

  SysFileIn();
  ~SysFileIn();
  SysFileIn(const SysFileIn &) = delete;  // one owner per descriptor
  SysFileIn &operator=(const SysFileIn &) = delete;

  bool Init(const char *path, const char *magic, long minVersion, long maxVersion, int value);
  long GetVersion();
  bool OpenSectionRead(unsigned int section);
  bool Read(void *buffer, unsigned int length);
  bool SetPosInSection(long position);
  bool AdvancePos(long delta);
  void CloseSection();
  unsigned int SeqVarLenGetRecCount(unsigned int indexSection);
  bool ReadSeqVarLen(unsigned int indexSection, unsigned int record, void *buffer,
                     unsigned int *length, unsigned short bufferSize);
  // Bytes from the current file position to the end of the file, -1 when no
  // file is open; lets a loader refuse a table the file cannot hold.
  long BytesLeft();

 protected:
  virtual void SysErr(int err, long errObject, int errType, const char *text);

 private:
  char m_szShortName[13];                    // last 12 characters of the path
  int m_fd;                                  // -1 when no file is open
  unsigned char m_header[kHeaderSize];       // header bytes exactly as read
  bool m_bSectionOpen;
  uint32_t m_nCurSection;                    // kNoSection when none was named
  int m_nValue;                              // Init's caller value, not interpreted
  long m_nFileLength;                        // file length at Init, 0 when none
};

#endif
