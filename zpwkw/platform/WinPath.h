// Path joining of the Windows C runtime. Both '\' and '/' count as folder
// separators; a drive is a first character followed by ':'.
#ifndef ZPWKW_PLATFORM_WINPATH_H
#define ZPWKW_PLATFORM_WINPATH_H

#include <stddef.h>

extern "C" {
// Joins drive (':' added when missing), dir ('\' added unless it is empty or
// ends in '\' or '/'), fname and ext ('.' added when missing) into path of
// size bytes. Null or empty parts are left out. Result: 0; EINVAL for a null
// path or size 0; ERANGE when the result does not fit (path is then "": it is
// never cut).
int _makepath_s(char *path, size_t size, const char *drive, const char *dir, const char *fname,
                const char *ext);
}

#endif
