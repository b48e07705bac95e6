// Escaping of the product's stored single-byte client text into character
// data that may stand in any XML element or attribute: plain ASCII only.
#ifndef ZPWKW_KEYWORDS_ESCAPEXML_H
#define ZPWKW_KEYWORDS_ESCAPEXML_H

#include <cstddef>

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
// first that does not (length when all do).
size_t PlainXmlPrefix(const char *text, size_t length);

// The same for a caller that already knows the text's length.
// REQUIRES: length == strlen(source) when source is not null.
bool EscapeXmlTextLength(const char *source, size_t length, char *out, int size);

#endif
