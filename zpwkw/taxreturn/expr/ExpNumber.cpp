// Numbers of the expression language, read and written with std::from_chars
// and std::to_chars so that a caller's locale never changes the decimal point.
#include "taxreturn/expr/ExpNumber.h"

#include <charconv>
#include <cstring>
#include <system_error>

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

double ExpNumberValue(const char *text) {
  return text != nullptr ? ExpNumberValue(text, strlen(text)) : 0;
}

double ExpNumberValue(const char *text, size_t length) {
  if (text == nullptr) return 0;
  const char *p = text;
  const char *end = text + length;
  while (p < end && IsSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  // Only digits and a point may start the number: "inf", "nan" and hexadecimal
  // forms are no numbers here.
  if (p == end || !(IsDigit(*p) || (*p == '.' && p + 1 < end && IsDigit(p[1])))) return 0;
  double value = 0;
  std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
  if (r.ec != std::errc()) return 0;
  return negative ? -value : value;
}

bool ExpFormatNumber(double number, bool noDecimals, char *buffer, size_t size) {
  if (buffer == nullptr || size == 0) return false;
  std::to_chars_result r =
      std::to_chars(buffer, buffer + size - 1, number, std::chars_format::fixed, noDecimals ? 0 : 2);
  if (r.ec != std::errc()) {
    buffer[0] = '\0';
    return false;
  }
  *r.ptr = '\0';
  return true;
}
