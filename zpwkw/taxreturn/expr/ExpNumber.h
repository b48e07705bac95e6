// Numbers of the expression language: the decimal value of a text, and a
// number written back as text. Both are locale-independent.
#ifndef ZPWKW_TAXRETURN_EXPR_EXPNUMBER_H
#define ZPWKW_TAXRETURN_EXPR_EXPNUMBER_H

#include <cstddef>

// The decimal value at the start of text: leading white space, a sign, digits
// with a decimal point and an exponent. A text that starts with no number
// gives 0, and so does a value beyond the range of a double.
double ExpNumberValue(const char *text);
// The same over the first length characters of text.
double ExpNumberValue(const char *text, size_t length);

// Writes number as "%.2f" would, or as "%.0f" when noDecimals, into buffer of
// size bytes. False (and buffer empty) when the text and its NUL do not fit.
bool ExpFormatNumber(double number, bool noDecimals, char *buffer, size_t size);

#endif
