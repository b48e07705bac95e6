// Case-insensitive comparisons (WinString.h). Folding is ASCII only, so the
// result does not depend on the process locale.
#include "platform/WinString.h"

namespace {
inline unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }
}  // namespace

extern "C" int _strnicmp(const char *a, const char *b, size_t count) {
  const unsigned char *pa = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *pb = reinterpret_cast<const unsigned char *>(b);
  for (size_t i = 0; i < count; ++i) {
    unsigned char ca = Fold(pa[i]), cb = Fold(pb[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) break;  // both ended
  }
  return 0;
}

extern "C" int _stricmp(const char *a, const char *b) { return _strnicmp(a, b, static_cast<size_t>(-1)); }
