// DOS-style file calls: open, create, read, write and close by descriptor,
// reporting failure as a C runtime error number; and the do-nothing LogError.
#ifndef ZPWKW_DOSFILE_H
#define ZPWKW_DOSFILE_H

#include "ZpwkwApi.h"

// Open mode word: access in bit 1 (0 read only, 2 read and write), sharing in
// bits 4-6 (0x10 deny both, 0x20 deny write, 0x30 deny read, 0x40 deny none),
// 0x100 create when missing (_dos_open_or_create only).
enum : unsigned int {
  DOS_O_RDONLY = 0x00,
  DOS_O_RDWR = 0x02,
  DOS_SH_DENYRW = 0x10,
  DOS_SH_DENYWR = 0x20,
  DOS_SH_DENYRD = 0x30,
  DOS_SH_DENYNO = 0x40,
  DOS_O_CREATE = 0x100,
};

extern "C" {
ZPWKW_API unsigned int _dos_open(const char *path, unsigned int mode, int *fd);
ZPWKW_API unsigned int _dos_open_or_create(const char *path, unsigned int mode, int *fd);
ZPWKW_API unsigned int _dos_creat(const char *path, unsigned int attributes, int *fd);
ZPWKW_API unsigned int _dos_read(int fd, void *buffer, unsigned int count, unsigned int *done);
ZPWKW_API unsigned int _dos_write(int fd, void *buffer, unsigned int count, unsigned int *done);
ZPWKW_API unsigned int _dos_close(int fd);
ZPWKW_API void LogError(const char *message, int number);
}

#endif
