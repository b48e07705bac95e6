// Sentences for the error codes that the library and the C runtime set.
#include "Messages.h"

#include <cstdio>
#include <cstring>

std::string DescribeCode(int code) {
  switch (code) {
    case 999: return "no memory for the request text (code 999)";
    case -98: return "a per-family export needs a family callback (code -98)";
    case 40: return "the keyword dictionary's reader could not be created (code 40)";
    case 41: return "the keyword dictionary file is missing, unreadable or not a dictionary (code 41)";
    case -1: return "a record export was called without its argument (code -1)";
    case 0: return "failed without an error code";
    default: break;
  }
  char text[160];
  if (code > 0)
    snprintf(text, sizeof text, "%s (errno %d)", strerror(code), code);
  else
    snprintf(text, sizeof text, "error code %d", code);
  return text;
}
