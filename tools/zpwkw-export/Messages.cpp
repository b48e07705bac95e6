// Messages for the error codes that the library, the host library and the C
// runtime set: the library's sentence, then the number.
#include "Messages.h"

#include <cstdio>

#include "FM_XMLNode.h"
#include "ZpwkwErrors.h"

namespace {

// Whether a positive code is the C runtime's errno value rather than a code
// of the library's own or of the host library.
bool IsErrno(int code) {
  switch (code) {
    case ZPWKW_ERR_DICT_READER:
    case ZPWKW_ERR_DICT_FILE:
    case ZPWKW_ERR_REQUEST_MEMORY:
      return false;
    default:
      return code > 0 && FM_XMLNode_LoadErrorString(code) == nullptr;
  }
}

}  // namespace

std::string DescribeCode(int code) {
  const char *sentence = ZPWKW_ErrorString(code);
  if (code == ZPWKW_ERR_NONE) return sentence;
  char text[200];
  snprintf(text, sizeof text, "%s (%s %d)", sentence, IsErrno(code) ? "errno" : "code", code);
  return text;
}
