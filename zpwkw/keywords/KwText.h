// In-place preparation of stored keyword text before it is escaped into the
// response: the value marker, the caret inside a number, character sets.
#ifndef ZPWKW_KEYWORDS_KWTEXT_H
#define ZPWKW_KEYWORDS_KWTEXT_H

#include <cstddef>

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
size_t PrepareStoredValue(char *value, size_t length);

// Size of a text area that holds any int in decimal with its terminator.
const int kDecimalSize = 12;

// Writes number in decimal ("-" for a negative one) into text, which holds
// at least kDecimalSize bytes; returns the length. Faster than snprintf on
// the export's hot path.
int FormatDecimal(int number, char *text);

// Size of an escape buffer of 8 bytes per input byte plus extra, or 0 when
// that does not fit EscapeXmlText's int size (the text is then left out).
int EscapeBufferSize(size_t length, int extra);

#endif
