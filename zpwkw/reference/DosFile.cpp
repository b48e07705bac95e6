// DOS-style file calls over the platform shim, the do-nothing LogError and the
// asterisk error banner (one line to a message handler, when one is set).
// The calls report failures only as error numbers.
#include "DosFile.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "ZpwkwMessages.h"
#include "platform/WinIo.h"
#include "reference/ErrorReport.h"
#include "reference/LibraryMessage.h"

namespace {

// Sharing bits of a mode word; a word without one of the four values opens
// as shared for reading and writing, like the DOS compatibility mode.
int ShareFlag(unsigned int mode) {
  switch (mode & 0x70) {
    case DOS_SH_DENYRW: return _SH_DENYRW;
    case DOS_SH_DENYWR: return _SH_DENYWR;
    case DOS_SH_DENYRD: return _SH_DENYRD;
    default: return _SH_DENYNO;
  }
}

unsigned int OpenWith(const char *path, int oflag, int shflag, int pmode, int *fd) {
  int h = _sopen(path, oflag | _O_BINARY, shflag, pmode);
  int err = h < 0 ? errno : 0;
  if (fd != nullptr) *fd = h;
  if (h < 0) return err != 0 ? static_cast<unsigned int>(err) : static_cast<unsigned int>(EIO);
  return 0;
}

}  // namespace

// Opens an existing file; only the access value 2 opens it for writing.
extern "C" ZPWKW_API unsigned int _dos_open(const char *path, unsigned int mode, int *fd) {
  int access = (mode & DOS_O_RDWR) ? _O_RDWR : _O_RDONLY;
  return OpenWith(path, access, ShareFlag(mode), 0, fd);
}

// As _dos_open; with the create bit a missing file is created read-only.
extern "C" ZPWKW_API unsigned int _dos_open_or_create(const char *path, unsigned int mode, int *fd) {
  int oflag = (mode & DOS_O_RDWR) ? _O_RDWR : _O_RDONLY;
  if (mode & DOS_O_CREATE) oflag |= _O_CREAT;
  return OpenWith(path, oflag, ShareFlag(mode), 0, fd);
}

// Creates or empties a file, open for reading and writing, shared, read-write.
extern "C" ZPWKW_API unsigned int _dos_creat(const char *path, unsigned int attributes, int *fd) {
  (void)attributes;
  return OpenWith(path, _O_RDWR | _O_CREAT | _O_TRUNC, _SH_DENYNO, _S_IREAD | _S_IWRITE, fd);
}

// Reads up to count bytes; *done is the count read (fewer at the end of file).
extern "C" ZPWKW_API unsigned int _dos_read(int fd, void *buffer, unsigned int count, unsigned int *done) {
  int n = _read(fd, buffer, count);
  int err = n < 0 ? errno : 0;
  if (done != nullptr) *done = n < 0 ? 0 : static_cast<unsigned int>(n);
  return n < 0 ? static_cast<unsigned int>(err) : 0;
}

// Writes count bytes; *done is the count written.
extern "C" ZPWKW_API unsigned int _dos_write(int fd, void *buffer, unsigned int count, unsigned int *done) {
  int n = _write(fd, buffer, count);
  int err = n < 0 ? errno : 0;
  if (done != nullptr) *done = n < 0 ? 0 : static_cast<unsigned int>(n);
  return n < 0 ? static_cast<unsigned int>(err) : 0;
}

// The close result itself: 0, or all bits set on failure.
extern "C" ZPWKW_API unsigned int _dos_close(int fd) { return static_cast<unsigned int>(_close(fd)); }

extern "C" ZPWKW_API void LogError(const char *message, int number) {
  (void)message;
  (void)number;
}

namespace {

// What the error numbers of the sectioned system file reader mean.
const char *SysErrProblem(int err, int errType, char *work, size_t size) {
  switch (err) {
    case 1807: {
      const char *reason = errType > 0 ? strerrordesc_np(errType) : nullptr;
      snprintf(work, size, "cannot be opened: %s", reason != nullptr ? reason : "unknown error");
      return work;
    }
    case 1808: return "is not a file of the kind expected (its magic differs)";
    case 1809: return "has a version outside the range accepted";
    case 1810: return "a section is absent or lies outside the file";
    default: return "system file error";
  }
}

}  // namespace

int ReportSysErr(int err, long errObject, int errType, const char *text) {
  static const char kStars[] = "*****************************************\n";  // 41 asterisks
  const char *name = text != nullptr && text[0] != '\0' ? text : nullptr;
  char problem[160];
  char line[kErrReportLineSize];
  // With a handler the banner is one line that starts with the file name.
  snprintf(line, sizeof line, "%s: %s (err %d, ErrObject %ld, ErrType %d)",
           name != nullptr ? name : "(no file name)", SysErrProblem(err, errType, problem, sizeof problem), err,
           errObject, errType);
  if (zpwkw_reference::HandMessage(ZPWKW_MSG_BANNER, line)) return 0;
  char message[kErrReportMessageSize];
  snprintf(message, sizeof message, "Got err %d, ErrObject = %ld, ErrType =%d, %s", err, errObject, errType,
           text != nullptr ? text : "");
  fputs("\n", stdout);
  fputs(kStars, stdout);
  fputs(kStars, stdout);
  printf("*%s\n", message);
  fputs(kStars, stdout);
  fputs(kStars, stdout);
  fflush(stdout);
  return 0;
}
