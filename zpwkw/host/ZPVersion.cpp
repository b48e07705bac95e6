// Our stand-in for the product version library: only what zpwkw uses. The
// version text comes from the build (ZPWKW_VERSION_TEXT).
#include <cstring>

#include "ZPFlat.h"

#ifndef ZPWKW_VERSION_TEXT
#define ZPWKW_VERSION_TEXT "zpwkw"
#endif

// The buffer holds 52 bytes; a longer text is cut, always NUL-terminated.
bool GetZPVersion(int, int, char *buffer, bool) {
  if (buffer == nullptr) return false;
  const size_t kSize = 52;
  size_t n = strlen(ZPWKW_VERSION_TEXT);
  if (n > kSize - 1) n = kSize - 1;
  memcpy(buffer, ZPWKW_VERSION_TEXT, n);
  buffer[n] = '\0';
  return true;
}
