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

// Reads a keyword specifier such as 101..E2..205..E1..345..J2 into *record
// (cleared first). type: the caller's tx mode; for 2 to 4 a J number above 1
// is stored one lower. kwList (may be null) turns names into numbers and
// checks every number; without it names give 0 and numbers are not checked.
// specifier null reads as "". unused is neither read nor written. message
// (256 bytes, may be null) is emptied and, on false, receives one message of
// at most 255 characters. Result: true when the text was read without error;
// on false the record keeps what was filled up to the error.
ZPWKW_API bool ConvertExternalKeywordSpecifierStringToInternal(
    int type, CKwList *kwList, const char *specifier, QualifiedKeyword_t *record,
    int *unused, char *message);
// Writes *record as a specifier text (numbers only, J as stored) into
// destination (size bytes). Result: true when the text and its terminator
// fit; false, with destination empty (when size > 0), when they do not, when
// destination is null or size < 1, or when record is null. type, kwList and
// unused are not used.
ZPWKW_API bool ConvertInternalQualifiedKeywordToExternalString(
    int type, CKwList *kwList, char *destination, int size,
    const QualifiedKeyword_t *record, int *unused);

#endif
