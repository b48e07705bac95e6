// A keyword with up to two enclosing keywords, their occurrences and a J
// number, and its conversions to and from the keyword specifier text.
#ifndef ZPWKW_QUALIFIEDKEYWORD_H
#define ZPWKW_QUALIFIEDKEYWORD_H

#include <cstdint>

#include "ZpwkwApi.h"

// The host's page reader reads this record in this layout; its header holds
// the same definition under the same guard.
#ifndef QUALIFIEDKEYWORD_T_DEFINED
#define QUALIFIEDKEYWORD_T_DEFINED
struct QualifiedKeyword_t {
  int32_t outerId;
  int32_t outerOccurrence;
  int32_t middleId;
  int32_t middleOccurrence;
  int32_t keywordId;
  int32_t keywordOccurrence;
  int32_t jNumber;
};
#endif
static_assert(sizeof(QualifiedKeyword_t) == 28, "QualifiedKeyword_t is 28 bytes");

class CKwList;

ZPWKW_API bool ConvertExternalKeywordSpecifierStringToInternal(
    int type, CKwList *kwList, const char *specifier, QualifiedKeyword_t *record,
    int *unused, char *message);
ZPWKW_API bool ConvertInternalQualifiedKeywordToExternalString(
    int type, CKwList *kwList, char *destination, int size,
    const QualifiedKeyword_t *record, int *unused);

#endif
