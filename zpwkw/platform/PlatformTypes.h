// Constants of the Windows C runtime calls that the platform shim provides
// (open flags, sharing modes, permission bits).
// Values are those the Windows C runtime documents, so callers keep them.
#ifndef ZPWKW_PLATFORM_PLATFORMTYPES_H
#define ZPWKW_PLATFORM_PLATFORMTYPES_H

#include <stddef.h>

// _sopen open flags.
enum : int {
  _O_RDONLY = 0x0000,
  _O_WRONLY = 0x0001,
  _O_RDWR = 0x0002,
  _O_APPEND = 0x0008,
  _O_RANDOM = 0x0010,      // hint: random access
  _O_SEQUENTIAL = 0x0020,  // hint: sequential access
  _O_CREAT = 0x0100,
  _O_TRUNC = 0x0200,
  _O_EXCL = 0x0400,
  _O_TEXT = 0x4000,        // accepted; no line-end translation is ever done
  _O_BINARY = 0x8000,
};

// _sopen sharing modes; accepted and not enforced (POSIX has no share locks).
enum : int {
  _SH_DENYRW = 0x10,
  _SH_DENYWR = 0x20,
  _SH_DENYRD = 0x30,
  _SH_DENYNO = 0x40,
};

// _sopen permission bits of a created file: without _S_IWRITE it is read-only.
enum : int {
  _S_IWRITE = 0x0080,
  _S_IREAD = 0x0100,
};

#endif
