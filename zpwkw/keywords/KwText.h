// In-place preparation of stored keyword text before it is escaped into the
// response: the value marker, the caret inside a number, character sets.
#ifndef ZPWKW_KEYWORDS_KWTEXT_H
#define ZPWKW_KEYWORDS_KWTEXT_H

#include <cstddef>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Byte that ends the shown part of a stored value.
const char kValueMarker = '\xF1';

// Replaces every character of text that occurs in set by replacement; a
// replacement of NUL deletes them and closes the text up. Null text or set:
// nothing happens.
void ReplaceCharsFromSet(char *text, const char *set, char replacement);

// Cuts text (of length bytes) at its value marker. A first marker followed
// by two spaces is turned into a space and the search starts again from the
// beginning; the next marker found then ends the text, whatever follows it.
// Returns the new length. Null text: 0.
size_t CutAtValueMarker(char *text, size_t length);

// The preparation of a stored value (of length bytes): CutAtValueMarker,
// then the first "^" is removed when only digits, "-" and "." stand before
// it. Returns the new length. Null value: 0.
inline size_t PrepareStoredValue(char *value, size_t length);

// Whether text (length bytes) holds the value marker or a caret.
inline bool HasMarkerOrCaret(const char *text, size_t length) {
  size_t i = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time; the rest as its first and last eight (which may
  // overlap) when there are eight or more.
  const __m128i marker = _mm_set1_epi8(kValueMarker), caret = _mm_set1_epi8('^');
  auto hits = [&](__m128i v) {
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, marker), _mm_cmpeq_epi8(v, caret))) != 0;
  };
  for (; i + 16 <= length; i += 16)
    if (hits(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i)))) return true;
  if (length - i >= 8)
    return hits(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(text + i)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i *>(text + length - 8))));
#endif
  for (; i < length; ++i)
    if (text[i] == kValueMarker || text[i] == '^') return true;
  return false;
}

// PrepareStoredValue for a value that holds the marker or a caret.
size_t PrepareMarkedValue(char *value, size_t length);

// Inline: most values hold neither the marker nor a caret, and one pass
// tells.
inline size_t PrepareStoredValue(char *value, size_t length) {
  if (value == nullptr) return 0;
  return HasMarkerOrCaret(value, length) ? PrepareMarkedValue(value, length) : length;
}

// Size of a text area that holds any int in decimal with its terminator.
const int kDecimalSize = 12;

// "00" ... "99", two digits at a time.
inline constexpr char kDecimalPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// FormatDecimal for a number below 0 or above 9999.
int FormatDecimalWide(int number, char *text);

// Writes number in decimal ("-" for a negative one) into text, which holds
// at least kDecimalSize bytes; returns the length. Faster than snprintf on
// the export's hot path; inline for keyword ids (up to four digits).
inline int FormatDecimal(int number, char *text) {
  if (number < 0 || number >= 10000) return FormatDecimalWide(number, text);
  unsigned int n = static_cast<unsigned int>(number);
  if (n < 10) {
    text[0] = static_cast<char>('0' + n);
    text[1] = '\0';
    return 1;
  }
  if (n < 100) {
    memcpy(text, kDecimalPairs + 2 * n, 2);
    text[2] = '\0';
    return 2;
  }
  if (n < 1000) {
    text[0] = static_cast<char>('0' + n / 100);
    memcpy(text + 1, kDecimalPairs + 2 * (n % 100), 2);
    text[3] = '\0';
    return 3;
  }
  memcpy(text, kDecimalPairs + 2 * (n / 100), 2);
  memcpy(text + 2, kDecimalPairs + 2 * (n % 100), 2);
  text[4] = '\0';
  return 4;
}

// Size of an escape buffer of 8 bytes per input byte plus extra, or 0 when
// that does not fit EscapeXmlText's int size (the text is then left out).
int EscapeBufferSize(size_t length, int extra);

#endif
