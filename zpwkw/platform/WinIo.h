// File descriptor calls of the Windows C runtime over POSIX: _sopen, _read,
// _write, _lseek, _close, _filelength. Paths accept '\' and '/' as separators.
#ifndef ZPWKW_PLATFORM_WINIO_H
#define ZPWKW_PLATFORM_WINIO_H

#include "platform/PlatformTypes.h"

extern "C" {

// Opens path with the _O_* flags oflag, sharing mode shflag (_SH_*; accepted,
// not enforced) and, with _O_CREAT, permission pmode (_S_IREAD/_S_IWRITE: a
// file created without _S_IWRITE gets mode 0444, else 0666 less the umask).
// Always binary. An open for reading alone never blocks (a FIFO without a
// writer); the descriptor then reads as usual, so a caller that must not
// block checks the file's type before reading. Result: descriptor, or -1
// with errno (EINVAL for a bad shflag or a null path).
int _sopen(const char *path, int oflag, int shflag, int pmode);

// Reads up to count bytes; a short count only at the end of the file.
// Result: bytes read, or -1 with errno (EINVAL when count > INT_MAX).
int _read(int fd, void *buffer, unsigned int count);

// Writes count bytes, retrying short writes. Result: count, or -1 with errno.
// Goes through the fault seam (FaultSeam.h).
int _write(int fd, const void *buffer, unsigned int count);

// Moves the file position (SEEK_SET, SEEK_CUR, SEEK_END). Result: the new
// position, or -1 with errno.
long _lseek(int fd, long offset, int origin);

// Closes fd. Result: 0, or -1 with errno.
int _close(int fd);

// Length of the open file in bytes, or -1 with errno.
long _filelength(int fd);
}

#endif
