// Preparation of stored keyword text: value marker, caret, character sets.
#include "keywords/KwText.h"

#include <climits>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

namespace {

// Whether text (length bytes) holds the value marker or a caret: one pass,
// sixteen bytes at a time where it can, instead of a search for each.
bool HasMarkerOrCaret(const char *text, size_t length) {
  size_t i = 0;
#ifdef __SSE2__
  const __m128i marker = _mm_set1_epi8(kValueMarker), caret = _mm_set1_epi8('^');
  auto hits = [&](__m128i v) {
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, marker), _mm_cmpeq_epi8(v, caret))) != 0;
  };
  for (; i + 16 <= length; i += 16)
    if (hits(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i)))) return true;
  if (length - i >= 8)  // the first and the last eight of what is left, which may overlap
    return hits(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(text + i)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i *>(text + length - 8))));
#endif
  for (; i < length; ++i)
    if (text[i] == kValueMarker || text[i] == '^') return true;
  return false;
}

}  // namespace

size_t PrepareStoredValue(char *value, size_t length) {
  if (value == nullptr) return 0;
  if (!HasMarkerOrCaret(value, length)) return length;  // nothing to cut or remove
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
  // Two digits at a time from a table of "00" ... "99", written backwards
  // from the end of the number, whose length is counted first.
  static const char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  if (number >= 0 && number < 10000) {  // keyword ids: up to four digits, no division loop
    unsigned int n = static_cast<unsigned int>(number);
    if (n < 10) {
      text[0] = static_cast<char>('0' + n);
      text[1] = '\0';
      return 1;
    }
    if (n < 100) {
      memcpy(text, kPairs + 2 * n, 2);
      text[2] = '\0';
      return 2;
    }
    if (n < 1000) {
      text[0] = static_cast<char>('0' + n / 100);
      memcpy(text + 1, kPairs + 2 * (n % 100), 2);
      text[3] = '\0';
      return 3;
    }
    memcpy(text, kPairs + 2 * (n / 100), 2);
    memcpy(text + 2, kPairs + 2 * (n % 100), 2);
    text[4] = '\0';
    return 4;
  }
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
    memcpy(p, kPairs + 2 * pair, 2);
  }
  if (magnitude >= 10) {
    memcpy(p - 2, kPairs + 2 * magnitude, 2);
  } else {
    p[-1] = static_cast<char>('0' + magnitude);
  }
  return length;
}
