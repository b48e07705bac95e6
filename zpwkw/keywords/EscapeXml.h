// Escaping of the product's stored single-byte client text into character
// data that may stand in any XML element or attribute: plain ASCII only.
#ifndef ZPWKW_KEYWORDS_ESCAPEXML_H
#define ZPWKW_KEYWORDS_ESCAPEXML_H

#include <cstddef>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Escapes source into out (size bytes, the terminator included): "&", "<"
// and ">" become decimal character references, the twenty DOS code page
// letters the product's French text uses become the reference of their
// Latin-1 letter, every other byte 0x80 ... 0xFF the reference of its own
// value, control bytes one space; the rest is copied. The result holds only
// bytes 0x20 ... 0x7F.
// Result: true when the whole text fitted. False without writing when out is
// null or size < 1; false with size - 2 asterisks (at least "") when the text
// did not fit. A null source reads as the empty text.
// A buffer of 6 * strlen(source) + 1 bytes never overflows.
bool EscapeXmlText(const char *source, char *out, int size);

// Whether the first length bytes of text all stand for themselves, so that
// escaping would copy them unchanged.
bool IsPlainXmlText(const char *text, size_t length);

// How many of the first length bytes of text stand for themselves before the
// first that does not (length when all do). Inline: the builders call it
// for every name and value.
inline size_t PlainXmlPrefix(const char *text, size_t length);

#ifdef __SSE2__
// Bit i set when byte i of v does not stand for itself: below 0x20 or 0x80
// and above (both below 0x20 as signed bytes), "&", "<" or ">".
inline unsigned SpecialXmlMask16(__m128i v) {
  __m128i special = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                                              _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                                           _mm_cmpeq_epi8(v, _mm_set1_epi8('>')))));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}

inline size_t PlainXmlPrefix(const char *text, size_t length) {
  // Sixteen bytes at a time, the last piece read as the text's last sixteen
  // (or its first and last eight, or four); never a byte outside the text.
  size_t i = 0;
  if (length >= 16) {
    for (; i + 16 <= length; i += 16) {
      unsigned mask = SpecialXmlMask16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i)));
      if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
    }
    if (i == length) return length;
    unsigned mask = SpecialXmlMask16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text + length - 16))) >>
                    (16 - (length - i));  // only the bytes not yet seen
    return mask != 0 ? i + static_cast<size_t>(__builtin_ctz(mask)) : length;
  }
  __m128i v;
  size_t second;  // where the second half of v starts in text
  if (length >= 8) {
    v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(text)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i *>(text + length - 8)));
    second = length - 8;
  } else if (length >= 4) {
    int a, b;
    memcpy(&a, text, 4);
    memcpy(&b, text + length - 4, 4);
    v = _mm_unpacklo_epi64(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
    second = length - 4;
  } else {
    for (; i < length; ++i) {
      unsigned char b = static_cast<unsigned char>(text[i]);
      if (b < 0x20 || b >= 0x80 || b == '&' || b == '<' || b == '>') return i;
    }
    return length;
  }
  unsigned mask = SpecialXmlMask16(v);
  // Bytes 4 ... 7 of a 4 to 7 byte text's v are zeros: they are not looked at.
  unsigned first = length >= 8 ? mask & 0xFF : mask & 0x0F;
  if (first != 0) return static_cast<size_t>(__builtin_ctz(first));
  unsigned last = length >= 8 ? mask >> 8 : (mask >> 8) & 0x0F;
  return last != 0 ? second + static_cast<size_t>(__builtin_ctz(last)) : length;
}
#else
size_t PlainXmlPrefixWords(const char *text, size_t length);
inline size_t PlainXmlPrefix(const char *text, size_t length) { return PlainXmlPrefixWords(text, length); }
#endif

// The same for a caller that already knows the text's length.
// REQUIRES: length == strlen(source) when source is not null.
bool EscapeXmlTextLength(const char *source, size_t length, char *out, int size);

#endif
