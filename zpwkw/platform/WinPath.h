// Path splitting and joining of the Windows C runtime. Both '\' and '/' count
// as folder separators; a drive is a first character followed by ':'.
#ifndef ZPWKW_PLATFORM_WINPATH_H
#define ZPWKW_PLATFORM_WINPATH_H

#include <stddef.h>

#include "PlatformTypes.h"

extern "C" {
// Splits path into drive ("C:"), folder (up to and including the last
// separator), file name and extension (from the last '.' of the name on).
// Any output may be null and is then skipped. Result: 0; EINVAL for a null
// path, a null output with a nonzero size or a non-null one with size 0;
// ERANGE when a part does not fit its size (every output is then emptied).
int _splitpath_s(const char *path, char *drive, size_t driveSize, char *dir, size_t dirSize,
                 char *fname, size_t fnameSize, char *ext, size_t extSize);
// _splitpath_s with outputs of _MAX_DRIVE, _MAX_DIR, _MAX_FNAME and _MAX_EXT.
void _splitpath(const char *path, char *drive, char *dir, char *fname, char *ext);

// Joins drive (':' added when missing), dir ('\' added unless it is empty or
// ends in '\' or '/'), fname and ext ('.' added when missing) into path of
// size bytes. Null or empty parts are left out. Result: 0; EINVAL for a null
// path or size 0; ERANGE when the result does not fit (path is then "").
int _makepath_s(char *path, size_t size, const char *drive, const char *dir, const char *fname,
                const char *ext);
// _makepath_s into a buffer of _MAX_PATH bytes; a result that does not fit
// leaves path empty, it is never cut.
void _makepath(char *path, const char *drive, const char *dir, const char *fname, const char *ext);
}

#endif
