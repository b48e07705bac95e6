// Export macro of libzpwkw.so: the library is built with hidden visibility and
// only what carries ZPWKW_API is exported.
#ifndef ZPWKW_ZPWKWAPI_H
#define ZPWKW_ZPWKWAPI_H

#define ZPWKW_API __attribute__((visibility("default")))
// A member of an exported class that stays inside the library.
#define ZPWKW_INTERNAL __attribute__((visibility("hidden")))

#endif
