// Case-insensitive comparisons of the Windows C runtime: ASCII A-Z fold to
// a-z, then bytes compare as unsigned values.
#ifndef ZPWKW_PLATFORM_WINSTRING_H
#define ZPWKW_PLATFORM_WINSTRING_H

#include <stddef.h>

extern "C" {
// Compares at most count characters of a and b; the end of either text ends
// the comparison. Result: < 0, 0 or > 0. Both texts must be non-null.
int _strnicmp(const char *a, const char *b, size_t count);
// As _strnicmp without a count.
int _stricmp(const char *a, const char *b);
}

#endif
