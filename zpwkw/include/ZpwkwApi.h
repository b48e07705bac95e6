// Export macro of libzpwkw.so: the library is built with hidden visibility and
// only what carries ZPWKW_API is exported.
#ifndef ZPWKW_ZPWKWAPI_H
#define ZPWKW_ZPWKWAPI_H

#define ZPWKW_API __attribute__((visibility("default")))

#endif
