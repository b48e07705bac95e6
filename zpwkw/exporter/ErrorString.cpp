// ZPWKW_ErrorString: the sentence of every code an operation of the library
// puts into its error code (ZpwkwErrors.h).
#include <cstring>

#include "FM_XMLNode.h"
#include "ZpwkwErrors.h"
#include "platform/HostExtensions.h"

extern "C" ZPWKW_API const char *ZPWKW_ErrorString(int code) {
  switch (code) {
    case ZPWKW_ERR_NONE: return "failed without an error code";
    case ZPWKW_ERR_MISSING_ARGUMENT: return "a record export was called without its argument";
    case ZPWKW_ERR_NO_FAMILY_CALLBACK: return "a per-family export needs a family callback";
    case ZPWKW_ERR_DICT_READER: return "the keyword dictionary's reader could not be created";
    case ZPWKW_ERR_DICT_FILE: return "the keyword dictionary file is missing, unreadable or not a dictionary";
    case ZPWKW_ERR_REQUEST_MEMORY: return "the request file is too large to be held as one text";
    default: break;
  }
  const zpwkw_platform::HostExtensions_t &calls = zpwkw_platform::CHostExtensions::Get();
  const char *host = calls.pfnLoadErrorString != nullptr ? calls.pfnLoadErrorString(code) : nullptr;
  if (host != nullptr) return host;
  // strerror's text for the C locale, as a fixed string: strerror itself may
  // hand out a buffer that its next call frees.
  const char *runtime = code > 0 ? strerrordesc_np(code) : nullptr;
  return runtime != nullptr ? runtime : "unknown error";
}
