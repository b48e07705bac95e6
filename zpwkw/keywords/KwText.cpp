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

size_t PrepareMarkedValue(char *value, size_t length) {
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

int FormatDecimalWide(int number, char *text) {
  // Two digits at a time, written backwards from the end of the number,
  // whose length is counted first.
  // Work in unsigned so that INT_MIN has a magnitude.
  unsigned int magnitude = number < 0 ? 0u - static_cast<unsigned int>(number)
                                      : static_cast<unsigned int>(number);
  int digits = 1;
  for (unsigned int m = magnitude; m >= 10; m /= 10) ++digits;
  int length = (number < 0 ? 1 : 0) + digits;
  text[0] = '-';  // overwritten by a digit when the number is not negative
  text[length] = '\0';
  char *p = text + length;
  while (magnitude >= 100) {
    unsigned int pair = magnitude % 100;
    magnitude /= 100;
    p -= 2;
    memcpy(p, kDecimalPairs + 2 * pair, 2);
  }
  if (magnitude >= 10) {
    memcpy(p - 2, kDecimalPairs + 2 * magnitude, 2);
  } else {
    p[-1] = static_cast<char>('0' + magnitude);
  }
  return length;
}
