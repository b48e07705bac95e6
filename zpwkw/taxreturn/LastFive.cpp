// The last-five reduction and the decimal reading of request and field texts.
#include "taxreturn/LastFive.h"

#include <climits>
#include <cstdio>
#include <cstring>

bool IsLastFiveType(int type) { return type == 11 || type == 20; }

int DecimalPrefix(const char *text) {
  if (text == nullptr) return 0;
  const char *p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (*p - '0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

void ReduceLastFive(char *value) {
  size_t len = strlen(value);
  if (len < 5) {
    value[0] = '\0';
    return;
  }
  const char *last = value + len - 5;
  while (*last == '0') ++last;
  int number = DecimalPrefix(last);
  snprintf(value, 6, "%d", number);  // at most 5 characters: -9999 ... 99999
}
