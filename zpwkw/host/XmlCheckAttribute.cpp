// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// FM_XMLNode_CheckAttribute: which of a list of allowed values an attribute has.
#include <cstdarg>
#include <cstdio>

#include "FM_XMLNode.h"

namespace {

// Folds only A-Z, so accented letters and other non-ASCII bytes must match exactly, whatever the
// locale.
bool SameIgnoringAsciiCase(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
  }
  // True only when both strings end together: "ab" against "abc" stops at the terminator against
  // 'c' and fails.
  return *a == *b;
}

// No buffer size is passed in, so a non-null message must have room for this many bytes; snprintf
// cuts longer text.
const int kMessageSize = 512;  // the caller's message area

}  // namespace

// Returns the 1-based position of the first match, 0 when there is no value to check, -1 when
// nothing matches. Value "YES" with the list "no", "yes", nullptr gives 2. The list must end with
// a null char pointer, or the loop reads past the arguments.
int FM_XMLNode_CheckAttribute(char *message, char language, const FM_XMLNode *node,
                              const char *attribute, ...) {
  const char *value = (node != nullptr && attribute != nullptr) ? node->GetAttrib(attribute) : nullptr;
  if (value == nullptr) return 0;
  va_list ap;
  va_start(ap, attribute);
  int result = -1;
  int k = 1;
  for (const char *candidate = va_arg(ap, const char *); candidate != nullptr;
       candidate = va_arg(ap, const char *), ++k) {
    if (SameIgnoringAsciiCase(value, candidate)) {
      result = k;
      // Leaves the loop instead of returning, so that va_end still runs.
      break;
    }
  }
  va_end(ap);
  if (result < 0 && message != nullptr) {
    // An element may have no tag, and a null pointer must not reach %s.
    const char *tag = node->GetXmlTag() ? node->GetXmlTag() : "";
    if (language == 'F' || language == 'f')
      snprintf(message, kMessageSize, "%s: la valeur \"%s\" de l'attribut %s n'est pas permise", tag,
               value, attribute);
    else
      snprintf(message, kMessageSize, "%s: attribute %s has the value \"%s\", which is not allowed",
               tag, attribute, value);
  }
  return result;
}
