// Numbers of the expression language, read and written with std::from_chars
// and std::to_chars so that a caller's locale never changes the decimal point.
#include "taxreturn/expr/ExpNumber.h"

#include <charconv>
#include <cstdint>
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
  // Up to 15 digits with a point and no exponent, as references and literals
  // mostly are: the digits as an integer (exact below 2^53) divided by an
  // exact power of ten is the correctly rounded value, the one from_chars
  // gives; anything else goes to from_chars.
  static const double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  uint64_t mantissa = 0;
  int digits = 0, fraction = 0;
  bool point = false;
  const char *q = p;
  for (; q < end && digits <= 15; ++q) {
    if (IsDigit(*q)) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(*q - '0');
      ++digits;
      fraction += point ? 1 : 0;
    } else if (*q == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits <= 15 && (q == end || (*q != 'e' && *q != 'E' && !IsDigit(*q)))) {
    double exact = static_cast<double>(mantissa) / kPowersOfTen[fraction];
    return negative ? -exact : exact;
  }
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
