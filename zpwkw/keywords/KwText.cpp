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

size_t CutAtValueMarker(char *text, size_t length) {
  if (text == nullptr) return 0;
  char *marker = static_cast<char *>(memchr(text, kValueMarker, length));
  if (marker != nullptr && marker[1] == ' ' && marker[2] == ' ') {
    // The one exception: a marker followed by two spaces is kept as a space.
    *marker = ' ';
    marker = static_cast<char *>(memchr(text, kValueMarker, length));
  }
  if (marker == nullptr) return length;
  *marker = '\0';
  return static_cast<size_t>(marker - text);
}

size_t PrepareStoredValue(char *value, size_t length) {
  if (value == nullptr) return 0;
  length = CutAtValueMarker(value, length);
  char *caret = static_cast<char *>(memchr(value, '^', length));
  if (caret == nullptr) return length;
  for (const char *p = value; p < caret; ++p)
    if (!((*p >= '0' && *p <= '9') || *p == '-' || *p == '.')) return length;
  // The terminator moves with the text.
  memmove(caret, caret + 1, static_cast<size_t>(value + length - caret));
  return length - 1;
}

int EscapeBufferSize(size_t length, int extra) {
  // Overflow guard: 8 * length + extra must stay an int.
  if (length > (static_cast<size_t>(INT_MAX) - static_cast<size_t>(extra)) / 8) return 0;
  return static_cast<int>(length * 8 + static_cast<size_t>(extra));
}

int FormatDecimal(int number, char *text) {
  char digits[kDecimalSize];
  int n = 0;
  // Work in unsigned so that INT_MIN has a magnitude.
  unsigned int magnitude = number < 0 ? 0u - static_cast<unsigned int>(number)
                                      : static_cast<unsigned int>(number);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int length = 0;
  if (number < 0) text[length++] = '-';
  while (n > 0) text[length++] = digits[--n];
  text[length] = '\0';
  return length;
}
