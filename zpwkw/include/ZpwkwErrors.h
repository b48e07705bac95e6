// The library's own error codes and the sentence of every code its operations
// put into their error code. Beside these, an error code holds the C
// runtime's errno value or a code of the host library (its XML load codes,
// 2001 and up). Codes are only ever appended.
#ifndef ZPWKW_ZPWKWERRORS_H
#define ZPWKW_ZPWKWERRORS_H

#include "ZpwkwApi.h"

enum ZPWKW_Error_t {
  ZPWKW_ERR_NONE = 0,                  // the operation failed without setting a code
  ZPWKW_ERR_MISSING_ARGUMENT = -1,     // a record export was called without its argument
  ZPWKW_ERR_NO_FAMILY_CALLBACK = -98,  // a per-family export has no family callback
  ZPWKW_ERR_DICT_READER = 40,          // the keyword dictionary's reader could not be created
  ZPWKW_ERR_DICT_FILE = 41,            // the dictionary file is missing or lacks its magic
  ZPWKW_ERR_REQUEST_MEMORY = 999,      // the request file is too large to be held as one text
};

// One fixed sentence for code, without the number and without a line end:
// the library's own codes above, the host library's codes, and for any other
// positive number the C runtime's strerror text (C locale) for that errno
// value. Never null, never freed, safe on any thread; a number that is none
// of these gives "unknown error".
extern "C" ZPWKW_API const char *ZPWKW_ErrorString(int code);

#endif
