// Reading the texts of request elements in the tax return section.
#include "taxreturn/RequestText.h"

#include <climits>
#include <cstring>

int DecimalPrefix(const char *text) {
  if (text == nullptr) return 0;
  // The common case, one to four digits and nothing else, without the loop.
  unsigned d0 = static_cast<unsigned char>(text[0]) - '0';
  // The difference is unsigned, so a character below '0', the NUL included, wraps to a huge value
  // and fails the test; no byte past the NUL is read.
  if (d0 <= 9) {
    unsigned d1 = static_cast<unsigned char>(text[1]) - '0';
    if (d1 > 9) return static_cast<int>(d0);
    unsigned d2 = static_cast<unsigned char>(text[2]) - '0';
    if (d2 > 9) return static_cast<int>(d0 * 10 + d1);
    unsigned d3 = static_cast<unsigned char>(text[3]) - '0';
    if (d3 > 9) return static_cast<int>(d0 * 100 + d1 * 10 + d2);
  }
  const char *p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Once value passes 2147483648, further digits are skipped; the largest result, 21474836489,
    // fits long long and is clamped below.
    if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (*p - '0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool EqualNoCase(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return false;
  for (;; ++a, ++b) {
    // Only a to z are folded, whatever the locale; other bytes must match exactly.
    char ca = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 'a' + 'A') : *a;
    char cb = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 'a' + 'A') : *b;
    if (ca != cb) return false;
    // Here ca equals cb, so both texts end together.
    if (ca == '\0') return true;
  }
}
