// Tax forms table, all integers little-endian:
//
//   OFFSET        SIZE       FIELD
//   0             116        header: u32 value at 4 (handed back by Open),
//                            u32 directory offset at 8, u32 directory size at 12
//   dir offset    dir size   directory: 12-byte entries, sorted by key bytes
//                            (unsigned): 4-byte key, u32 record offset, u32 size
//   anywhere      size       records
//
// A description record (kind E or F) is its own key and a 36-byte text. The
// directory and every record are checked to lie inside the file before use.
#include "reference/TaxForms.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "platform/ByteOrder.h"
#include "platform/WinIo.h"
#include "platform/WinString.h"
#include "reference/FormFieldsRdr.h"
#include "reference/LibraryMessage.h"

namespace {

// The description of this thread's last GetDescription call: one per thread,
// so that forms tables can be read from several threads.
thread_local char s_szDescription[CTaxForms::kDescBufferSize] __attribute__((tls_model("initial-exec")));

// False with errno when the seek or the read fails.
bool ReadAt(int fd, long offset, void *buffer, unsigned int count, unsigned int *done) {
  long at = _lseek(fd, offset, SEEK_SET);
  if (at != offset) {
    if (at >= 0) errno = EIO;
    return false;
  }
  int n = _read(fd, buffer, count);
  if (n < 0) return false;
  *done = static_cast<unsigned int>(n);
  return true;
}

int SystemErrno() { return errno != 0 ? errno : EIO; }

}  // namespace

CTaxForms::CTaxForms()
    : m_pDirectory(nullptr), m_bOpen(false), m_bNoMemory(false), m_nSystemError(0), m_fd(-1), m_nEntries(0), m_nFileLength(0), m_pRecord(nullptr),
      m_nRecordSize(0), m_pImage(nullptr) {
  memset(m_header, 0, sizeof m_header);
}

CTaxForms::~CTaxForms() { Close(); }

void CTaxForms::Close() {
  if (m_fd != -1) (void)_close(m_fd);
  m_fd = -1;
  free(m_pDirectory);
  free(m_pRecord);
  free(m_pImage);
  m_pDirectory = nullptr;
  m_pRecord = nullptr;
  m_pImage = nullptr;
  m_nEntries = 0;
  m_nRecordSize = 0;
  m_nFileLength = 0;
  m_bOpen = false;
}

int CTaxForms::Name(int txMode, int year, const char *path, char *name) {
  const int len = path != nullptr ? snprintf(name, kMaxName + 1, "%s", path)
                                  : snprintf(name, kMaxName + 1, "ZP%dWFO%02d", txMode, year % 100);
  return len >= 0 && static_cast<size_t>(len) <= kMaxName ? len : -1;
}

int CTaxForms::Open(int txMode, int year, char letter, const char *path) {
  char name[kMaxName + 1];
  (void)Name(txMode, year, path, name);  // a name cut here is still told as it was given
  zpwkw_reference::TellNotice(name);
  return OpenUntold(txMode, year, letter, path);
}

int CTaxForms::OpenUntold(int txMode, int year, char letter, const char *path) {
  Close();
  m_bNoMemory = false;
  m_nSystemError = 0;
  char name[kMaxName + 1];
  const int len = Name(txMode, year, path, name);
  const char *suffix = letter == 'E' ? ".E" : (letter == 'F' ? ".F" : "");
  // A name that does not fit with its suffix is refused, never cut.
  if (len < 0 || static_cast<size_t>(len) + strlen(suffix) > kMaxName) return 0;
  strcat(name, suffix);

  // Only a table that is not there is no table; any other failure to open or
  // read it is the system's. Something other than a regular file under the
  // name (opened without blocking) is a damaged table.
  m_fd = _sopen(name, _O_RDONLY | _O_BINARY | _O_RANDOM, _SH_DENYNO, 0);
  if (m_fd < 0) {
    if (errno != ENOENT) m_nSystemError = SystemErrno();
    m_fd = -1;
    return 0;
  }
  struct stat st;
  if (fstat(m_fd, &st) != 0) {
    m_nSystemError = SystemErrno();
    Close();
    return 0;
  }
  if (!S_ISREG(st.st_mode)) {
    Close();
    return 0;
  }
  unsigned int done = 0;
  m_nFileLength = _filelength(m_fd);
  if (m_nFileLength < 0) {
    m_nSystemError = SystemErrno();
    Close();
    return 0;
  }
  // A table no larger than the record buffer is read whole, in one read:
  // the header, the directory and every record then come from memory.
  if (m_nFileLength > 0 && m_nFileLength <= static_cast<long>(kMaxRecord)) {
    m_pImage = static_cast<unsigned char *>(malloc(static_cast<size_t>(m_nFileLength)));
    if (m_pImage == nullptr) {
      m_bNoMemory = true;
      Close();
      return 0;
    }
    // A file that came shorter than its length is read piece by piece.
    if (!ReadAt(m_fd, 0, m_pImage, static_cast<unsigned int>(m_nFileLength), &done)) {
      m_nSystemError = SystemErrno();
      Close();
      return 0;
    }
    if (done != static_cast<unsigned int>(m_nFileLength)) {
      free(m_pImage);
      m_pImage = nullptr;
    }
  }
  // A file shorter than its header is no table (its directory would be read
  // from zeros).
  bool read = Read(0, m_header, kHeaderSize, &done);
  if (!read) m_nSystemError = SystemErrno();
  bool ok = read && done == kHeaderSize;
  uint32_t dirOffset = DecodeFixed32(m_header + 8);
  uint32_t dirSize = DecodeFixed32(m_header + 12);
  // The directory must lie inside the file and hold whole entries before
  // anything is allocated by its size.
  ok = ok && dirSize % kDirEntrySize == 0 && static_cast<uint64_t>(dirOffset) + dirSize <= static_cast<uint64_t>(m_nFileLength);
  if (ok && dirSize > 0) {
    m_pDirectory = static_cast<unsigned char *>(malloc(dirSize));
    if (m_pDirectory == nullptr) m_bNoMemory = true;
    if (m_pDirectory != nullptr && !Read(dirOffset, m_pDirectory, dirSize, &done)) {
      m_nSystemError = SystemErrno();
      ok = false;
    }
    ok = ok && m_pDirectory != nullptr && done == dirSize;
  }
  if (ok) {
    m_nEntries = dirSize / kDirEntrySize;
    m_nRecordSize = m_nFileLength < static_cast<long>(kMaxRecord) ? static_cast<uint32_t>(m_nFileLength) : kMaxRecord;
    m_pRecord = static_cast<unsigned char *>(malloc(m_nRecordSize > 0 ? m_nRecordSize : 1));
    ok = m_pRecord != nullptr;
    if (!ok) m_bNoMemory = true;
  }
  if (!ok) {
    Close();
    return 0;
  }
  m_bOpen = true;
  return static_cast<int>(DecodeFixed32(m_header + 4));
}

int CTaxForms::Find(const unsigned char *key) const {
  // Invariant: an entry whose key equals key lies in [lo, hi].
  int lo = 0, hi = static_cast<int>(m_nEntries) - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = memcmp(key, m_pDirectory + static_cast<size_t>(mid) * kDirEntrySize, 4);
    if (c == 0) return mid;
    if (c < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return -1;
}

const unsigned char *CTaxForms::ReadRecord(int i, uint32_t *length) {
  const unsigned char *e = m_pDirectory + static_cast<size_t>(i) * kDirEntrySize;
  uint32_t offset = DecodeFixed32(e + 4);
  uint32_t size = DecodeFixed32(e + 8);
  if (static_cast<uint64_t>(offset) + size > static_cast<uint64_t>(m_nFileLength)) return nullptr;
  if (size > m_nRecordSize) size = m_nRecordSize;  // at most 300,000 bytes, and never past the file
  if (m_pImage != nullptr) {
    // Read where it lies: the image is not written after Open.
    *length = size;
    return m_pImage + offset;
  }
  unsigned int done = 0;
  if (!Read(offset, m_pRecord, size, &done)) {
    m_nSystemError = SystemErrno();
    return nullptr;
  }
  *length = done;
  return m_pRecord;
}

bool CTaxForms::Read(uint32_t offset, unsigned char *buffer, unsigned int count, unsigned int *done) {
  if (m_pImage == nullptr) return ReadAt(m_fd, static_cast<long>(offset), buffer, count, done);
  // As a read at offset would: the bytes that the file holds there, at most count.
  uint64_t end = static_cast<uint64_t>(offset) + count;
  uint64_t length = static_cast<uint64_t>(m_nFileLength);
  size_t n = offset >= length ? 0 : static_cast<size_t>((end < length ? end : length) - offset);
  if (n != 0) memcpy(buffer, m_pImage + offset, n);
  *done = static_cast<unsigned int>(n);
  return true;
}

int CTaxForms::SystemError() const {
  if (m_pImage != nullptr) return m_nSystemError;  // not written after Open
  std::lock_guard<std::mutex> hold(m_lock);
  return m_nSystemError;
}

const char *CTaxForms::GetDescription(const char *key) {
  memset(s_szDescription, 0, sizeof s_szDescription);
  if (!m_bOpen || key == nullptr) return s_szDescription;
  if (m_pImage != nullptr) return Describe(key);
  std::lock_guard<std::mutex> hold(m_lock);  // the record buffer is shared
  return Describe(key);
}

const char *CTaxForms::Describe(const char *key) {
  unsigned char k[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4 && key[i] != '\0'; ++i) k[i] = static_cast<unsigned char>(key[i]);
  int at = Find(k);
  uint32_t length = 0;
  const unsigned char *record = at < 0 ? nullptr : ReadRecord(at, &length);
  if (record == nullptr) return s_szDescription;
  if (length >= 4 && _strnicmp(reinterpret_cast<const char *>(record), reinterpret_cast<const char *>(k), 4) == 0 &&
      memchr(record, 0, 4) == nullptr) {
    uint32_t n = length - 4 < kDescMax ? length - 4 : kDescMax;
    memcpy(s_szDescription, record + 4, n);
    return s_szDescription;
  }
  unsigned char h[4] = {k[0], k[1], k[2], 'H'};
  at = Find(h);
  record = at < 0 ? nullptr : ReadRecord(at, &length);
  if (record == nullptr) return s_szDescription;
  // The reader lives on the stack: a lookup allocates nothing.
  CFormFieldsRdr reader(reinterpret_cast<const char *>(record), length);
  const unsigned char *info = reader.GetFormInfo();
  const unsigned char *text = info + (k[3] == 'F' ? CFormFieldsRdr::kFrenchDesc : CFormFieldsRdr::kEnglishDesc);
  size_t n = strnlen(reinterpret_cast<const char *>(text), kDescMax);
  memcpy(s_szDescription, text, n);
  return s_szDescription;
}
