// Reader of sectioned system files. Layout, all integers little-endian:
//
//   OFFSET  SIZE        FIELD
//   0       4           magic, four characters, no terminator
//   4       4           version, signed 32-bit
//   8       4           reserved (not read)
//   12      4 * 1001    directory: entry n = absolute offset of section n, 0 = absent
//   4016    ...         sections
//
// Sequential variable-length record table: index section = u16 data section,
// u16 record count N, then N + 1 u32 record offsets (0 = absent); a record in
// the data section is a u16 length L followed by L bytes.
#include "SysFileIn.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "DosFile.h"
#include "platform/ByteOrder.h"
#include "platform/WinIo.h"
#include "reference/ErrorReport.h"

namespace {

enum : int {
  kErrOpen = 1807,
  kErrMagic = 1808,
  kErrVersion = 1809,
  kErrSection = 1810,
  kTypeMagic = 101,
  kTypeSection = 102,
  kTypeVersion = 103,
};

}  // namespace

SysFileIn::SysFileIn()
    : m_fd(-1), m_bSectionOpen(false), m_nCurSection(kNoSection), m_nValue(0), m_nFileLength(0) {
  m_szShortName[0] = '\0';
  memset(m_header, 0, sizeof m_header);
}

SysFileIn::~SysFileIn() {
  if (m_fd != -1) (void)_dos_close(m_fd);
}

void SysFileIn::SysErr(int err, long errObject, int errType, const char *text) {
  (void)ReportSysErr(err, errObject, errType, text);
}

bool SysFileIn::Init(const char *path, const char *magic, long minVersion, long maxVersion, int value) {
  if (m_fd != -1) {
    (void)_dos_close(m_fd);
    m_fd = -1;
  }
  const char *name = path != nullptr ? path : "";
  size_t len = strlen(name);
  const char *tail = len > 12 ? name + (len - 12) : name;
  memcpy(m_szShortName, tail, strlen(tail) + 1);
  m_bSectionOpen = false;
  m_nValue = value;
  memset(m_header, 0, sizeof m_header);
  m_nCurSection = kNoSection;
  m_nFileLength = 0;

  int fd = -1;
  unsigned int err = path != nullptr ? _dos_open(path, DOS_O_RDONLY | DOS_SH_DENYNO, &fd) : EINVAL;
  if (err != 0 || fd < 0) {
    m_fd = -1;
    SysErr(kErrOpen, 1, static_cast<int>(err), name);
    return false;
  }
  m_fd = fd;
  // Something other than a regular file under the name (a FIFO, a device, a
  // folder; opened without blocking) is no sectioned file. A failure to look
  // at the file or to read its header is reported as a failed open, with its
  // errno: it is the system's, not what the file says.
  struct stat st;
  unsigned int readErr = fstat(m_fd, &st) != 0 ? static_cast<unsigned int>(errno != 0 ? errno : EIO) : 0;
  if (readErr == 0 && !S_ISREG(st.st_mode)) {
    SysErr(kErrMagic, 1, kTypeMagic, name);
    (void)_dos_close(m_fd);
    m_fd = -1;
    return false;
  }
  unsigned int done = 0;
  if (readErr == 0) readErr = _dos_read(m_fd, m_header, kHeaderSize, &done);  // a short file keeps zeros
  long fileLength = readErr == 0 ? _filelength(m_fd) : 0;
  if (readErr == 0 && fileLength < 0) readErr = static_cast<unsigned int>(errno != 0 ? errno : EIO);
  if (readErr != 0) {
    SysErr(kErrOpen, 1, static_cast<int>(readErr), name);
    (void)_dos_close(m_fd);
    m_fd = -1;
    memset(m_header, 0, sizeof m_header);
    return false;
  }
  if (done < kHeaderSize) memset(m_header + done, 0, kHeaderSize - done);
  m_nFileLength = fileLength > 0 ? fileLength : 0;

  bool magicOk = magic != nullptr;
  for (int i = 0; magicOk && i < 4; ++i) {
    magicOk = m_header[i] == static_cast<unsigned char>(magic[i]);
    if (magic[i] == '\0') break;  // a shorter magic is compared up to its terminator
  }
  if (!magicOk) {
    SysErr(kErrMagic, 1, kTypeMagic, name);
    (void)_dos_close(m_fd);
    m_fd = -1;
    m_nFileLength = 0;
    return false;
  }
  if (minVersion > 0 && minVersion <= maxVersion) {
    long version = GetVersion();
    if (version < minVersion || version > maxVersion) {
      SysErr(kErrVersion, 1, kTypeVersion, name);
      (void)_dos_close(m_fd);
      m_fd = -1;
      m_nFileLength = 0;
      return false;
    }
  }
  return true;
}

long SysFileIn::GetVersion() { return static_cast<int32_t>(DecodeFixed32(m_header + 4)); }

bool SysFileIn::OpenSectionRead(unsigned int section) {
  m_bSectionOpen = false;
  m_nCurSection = section;
  // A section lies after the header and starts inside the file (it may be
  // empty at the very end); anything else is as absent as an entry of 0.
  uint32_t offset = section < kSectionCount ? DecodeFixed32(m_header + 12 + 4 * section) : 0;
  bool ok = m_fd != -1 && offset >= kHeaderSize && static_cast<long>(offset) <= m_nFileLength;
  ok = ok && _lseek(m_fd, static_cast<long>(offset), SEEK_SET) == static_cast<long>(offset);
  if (!ok) {
    SysErr(kErrSection, 1, kTypeSection, m_szShortName);
    return false;
  }
  m_bSectionOpen = true;
  return true;
}

bool SysFileIn::Read(void *buffer, unsigned int length) {
  if (!m_bSectionOpen) {
    if (buffer != nullptr && length > 0) memset(buffer, 0, length);
    return length == 0;
  }
  if (length == 0) return true;
  unsigned int done = 0;
  unsigned int err = _dos_read(m_fd, buffer, length, &done);
  return err == 0 && done == length;
}

bool SysFileIn::SetPosInSection(long position) {
  if (m_nCurSection >= kSectionCount || m_fd == -1) return false;
  long base = static_cast<long>(DecodeFixed32(m_header + 12 + 4 * m_nCurSection));
  if (position > LONG_MAX - base) return false;  // overflow guard
  long target = base + position;
  if (target < 0) return false;
  return _lseek(m_fd, target, SEEK_SET) == target;
}

bool SysFileIn::AdvancePos(long delta) {
  if (m_nCurSection >= kSectionCount || m_fd == -1) return false;
  return _lseek(m_fd, delta, SEEK_CUR) >= 0;
}

void SysFileIn::CloseSection() { m_bSectionOpen = false; }

long SysFileIn::BytesLeft() {
  if (m_fd == -1) return -1;
  long pos = _lseek(m_fd, 0, SEEK_CUR);
  if (pos < 0) return -1;
  // The length taken at Init: a reference file does not change while it is
  // read, and a read beyond a shorter file still fails as a short read.
  return pos >= m_nFileLength ? 0 : m_nFileLength - pos;
}

unsigned int SysFileIn::SeqVarLenGetRecCount(unsigned int indexSection) {
  unsigned char head[4] = {0, 0, 0, 0};
  unsigned int count = 0;
  if (OpenSectionRead(indexSection) && Read(head, 2) && Read(head + 2, 2)) count = DecodeFixed16(head + 2);
  CloseSection();
  return count;
}

bool SysFileIn::ReadSeqVarLen(unsigned int indexSection, unsigned int record, void *buffer,
                              unsigned int *length, unsigned short bufferSize) {
  unsigned int ignored = 0;
  if (length == nullptr) length = &ignored;
  *length = 0;
  bool result = false;
  unsigned char head[4];
  unsigned char raw[4];
  do {
    if (!OpenSectionRead(indexSection) || !Read(head, 2) || !Read(head + 2, 2)) break;
    unsigned int dataSection = DecodeFixed16(head);
    unsigned int count = DecodeFixed16(head + 2);
    if (record > count) break;  // record N is still addressable
    if (!SetPosInSection(4 + 4 * static_cast<long>(record)) || !Read(raw, 4)) break;
    uint32_t offset = DecodeFixed32(raw);
    if (offset == 0) break;
    if (!OpenSectionRead(dataSection) || !SetPosInSection(static_cast<long>(offset)) || !Read(raw, 2)) break;
    unsigned int recLength = DecodeFixed16(raw);
    result = true;
    if (recLength > bufferSize) {
      result = false;
      recLength = bufferSize;
    }
    if (Read(buffer, recLength)) {
      *length = recLength;
    } else {
      result = false;
    }
  } while (false);
  CloseSection();
  return result;
}
