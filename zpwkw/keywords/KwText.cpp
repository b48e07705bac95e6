// Preparation of stored keyword text: value marker, caret, character sets.
#include "keywords/KwText.h"

#include <climits>
#include <cstring>

void ReplaceCharsFromSet(char *text, const char *set, char replacement) {
  if (text == nullptr || set == nullptr) return;
  char *out = text;
  for (const char *in = text; *in != '\0'; ++in) {
    if (strchr(set, *in) == nullptr)
      *out++ = *in;
    else if (replacement != '\0')
      *out++ = replacement;
  }
  *out = '\0';
}

void CutAtValueMarker(char *text) {
  if (text == nullptr) return;
  char *marker = strchr(text, kValueMarker);
  if (marker != nullptr && marker[1] == ' ' && marker[2] == ' ') {
    // The one exception: a marker followed by two spaces is kept as a space.
    *marker = ' ';
    marker = strchr(text, kValueMarker);
  }
  if (marker != nullptr) *marker = '\0';
}

void PrepareStoredValue(char *value) {
  if (value == nullptr) return;
  CutAtValueMarker(value);
  char *caret = strchr(value, '^');
  if (caret == nullptr) return;
  for (const char *p = value; p < caret; ++p)
    if (!((*p >= '0' && *p <= '9') || *p == '-' || *p == '.')) return;
  memmove(caret, caret + 1, strlen(caret + 1) + 1);
}

int EscapeBufferSize(size_t length, int extra) {
  // Overflow guard: 8 * length + extra must stay an int.
  if (length > (static_cast<size_t>(INT_MAX) - static_cast<size_t>(extra)) / 8) return 0;
  return static_cast<int>(length * 8 + static_cast<size_t>(extra));
}
