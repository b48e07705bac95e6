// The last-five reduction of field values.
#include "taxreturn/LastFive.h"

#include "taxreturn/RequestText.h"

#include <cstdio>
#include <cstring>

bool IsLastFiveType(int type) { return type == 11 || type == 20; }

void ReduceLastFive(char *value) {
  size_t len = strlen(value);
  if (len < 5) {
    value[0] = '\0';
    return;
  }
  const char *last = value + len - 5;
  while (*last == '0') ++last;
  // For "00000", last now stands on the NUL, and the empty text reads as 0.
  int number = DecimalPrefix(last);
  // The length check above ensures room for these six bytes, NUL included.
  snprintf(value, 6, "%d", number);  // at most 5 characters: -9999 ... 99999
}
