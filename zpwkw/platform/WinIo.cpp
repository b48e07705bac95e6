// POSIX implementation of the Windows C runtime descriptor calls (WinIo.h).
// Sharing modes are accepted and ignored; every open is binary.
#include "platform/WinIo.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FaultSeam.h"

namespace {

// Copies path into out with every '\' turned into '/'. False (errno set) for a
// null path or one that does not fit.
bool NativePath(const char *path, char *out, size_t size) {
  if (path == nullptr) {
    errno = EINVAL;
    return false;
  }
  // The scan stops at size, so an overlong path is never read further; a length equal to size also
  // fails because the terminator needs a byte. With a 4096-byte buffer, 4095 characters is the
  // longest path accepted.
  size_t len = strnlen(path, size);
  if (len >= size) {
    errno = ENAMETOOLONG;
    return false;
  }
  for (size_t i = 0; i < len; ++i) out[i] = path[i] == '\\' ? '/' : path[i];
  out[len] = '\0';
  return true;
}

}  // namespace

extern "C" int _sopen(const char *path, int oflag, int shflag, int pmode) {
  if (shflag != _SH_DENYRW && shflag != _SH_DENYWR && shflag != _SH_DENYRD && shflag != _SH_DENYNO) {
    errno = EINVAL;
    return -1;
  }
  char native[PATH_MAX];
  if (!NativePath(path, native, sizeof native)) return -1;

  int flags = O_CLOEXEC;
  switch (oflag & (_O_WRONLY | _O_RDWR)) {
    case _O_RDONLY: flags |= O_RDONLY; break;
    case _O_WRONLY: flags |= O_WRONLY; break;
    case _O_RDWR: flags |= O_RDWR; break;
    default:
      errno = EINVAL;
      return -1;
  }
  if (oflag & _O_APPEND) flags |= O_APPEND;
  if (oflag & _O_CREAT) flags |= O_CREAT;
  if (oflag & _O_TRUNC) flags |= O_TRUNC;
  if (oflag & _O_EXCL) flags |= O_EXCL;
  mode_t mode = (pmode & _S_IWRITE) ? 0666 : 0444;

  // Opened for reading alone, a FIFO would wait for a writer.
  const bool readOnly = (flags & O_ACCMODE) == O_RDONLY && !(oflag & _O_CREAT);
  if (readOnly) flags |= O_NONBLOCK;
  int fd;
  do {
    fd = open(native, flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (readOnly) {
    int fl = fcntl(fd, F_GETFL);
    if (fl == -1 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) {
      int err = errno;
      close(fd);
      errno = err;
      return -1;
    }
  }
  if (oflag & _O_RANDOM) (void)posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  if (oflag & _O_SEQUENTIAL) (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

extern "C" int _read(int fd, void *buffer, unsigned int count) {
  // The byte count is returned as an int, hence the INT_MAX limit; a null buffer is fine when
  // count is 0.
  if (count > INT_MAX || (buffer == nullptr && count != 0)) {
    errno = EINVAL;
    return -1;
  }
  char *p = static_cast<char *>(buffer);
  unsigned int done = 0;
  // One read may deliver less than asked, so it repeats: for count 100, 60 then 40 gives 100,
  // while 60 then end of file gives 60. An error after some bytes returns -1, although the file
  // position has already moved.
  while (done < count) {
    ssize_t n = read(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;  // end of file
    done += static_cast<unsigned int>(n);
  }
  return static_cast<int>(done);
}

extern "C" int _write(int fd, const void *buffer, unsigned int count) {
  if (count > INT_MAX || (buffer == nullptr && count != 0)) {
    errno = EINVAL;
    return -1;
  }
  int err = 0;
  // Asked once per call, after the argument checks: rejected calls and the retries below don't
  // advance the countdown, and an injected failure writes nothing.
  if (ZpFaultHit(ZPFAULT_WRITE, &err)) {
    errno = err;
    return -1;
  }
  const char *p = static_cast<const char *>(buffer);
  unsigned int done = 0;
  // On a failure partway, the bytes already written stay in the file and the caller sees only -1.
  while (done < count) {
    ssize_t n = write(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) {  // nothing written and no error: report it rather than spin
      errno = EIO;
      return -1;
    }
    done += static_cast<unsigned int>(n);
  }
  return static_cast<int>(done);
}

extern "C" long _lseek(int fd, long offset, int origin) {
  if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) {
    errno = EINVAL;
    return -1;
  }
  off_t r = lseek(fd, static_cast<off_t>(offset), origin);
  return r < 0 ? -1 : static_cast<long>(r);
}

// Not retried on EINTR: Linux has already released the descriptor by then, and its number may
// belong to another thread's file.
extern "C" int _close(int fd) { return close(fd) == 0 ? 0 : -1; }

// Uses fstat rather than seeking to the end, so the file position stays put.
extern "C" long _filelength(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}
