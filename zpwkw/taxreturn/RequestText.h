// Reading the texts of request elements in the tax return section: decimal
// numbers, element names without regard to case, and the 30-character tags.
#ifndef ZPWKW_TAXRETURN_REQUESTTEXT_H
#define ZPWKW_TAXRETURN_REQUESTTEXT_H

#include <cstddef>
#include <cstring>

#include "RequestRules.h"

// Longest tag attribute that names a section, page or field element.
const size_t kMaxSectionTag = ZPWKW_MAX_SECTION_TAG;

// Decimal integer at the start of text: leading white space and a sign, then
// digits up to the first other character; none (or a null text) gives 0.
// Saturates at the limits of int instead of overflowing.
int DecimalPrefix(const char *text);

// True when both texts are equal, ASCII letters compared without regard to
// case; a null text equals nothing.
bool EqualNoCase(const char *a, const char *b);

// tag when it is present with at most kMaxSectionTag characters, else null.
// Inline: it runs for every field of every dumped page.
inline const char *ShortTag(const char *tag) {
  return tag != nullptr && strnlen(tag, kMaxSectionTag + 1) <= kMaxSectionTag ? tag : nullptr;
}

#endif
