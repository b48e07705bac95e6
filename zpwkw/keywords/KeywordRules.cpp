// Request rules of the keyword subsystem: the check of an attribute against a
// shared list of values, the KEYWORDS type values and modes, and the KW
// attributes nosep and tag. ClientKwSection.cpp and KwNodeBuilders.cpp read
// the request through these, and a program can ask them (RequestRules.h).
#include <cstring>

#include "FM_XMLNode.h"
#include "RequestRules.h"
#include "keywords/KwText.h"

namespace {

const char kTagSpecials[] = " +#%&*()>@?/";  // made "_" in a tagged KW's element name
const char kCheckLanguage = 'E';             // language of FM_XMLNode_CheckAttribute's message
const int kCheckMessageSize = 512;           // its message area; never read

}  // namespace

const RequestValueList_t g_KeywordsTypeValues = {
    "KEYWORDS", "type", {"", "exportimport", "kwtag", "kwattrib", nullptr},
    "the KEYWORDS section stays empty"};

int ZPWKW_CheckRequestValue(const FM_XMLNode *element, const RequestValueList_t *list) {
  if (list == nullptr) return 0;
  char message[kCheckMessageSize];
  message[0] = '\0';
  const char *const *v = list->apszValues;
  // The host's check reads candidates up to the first null; the list holds
  // at most ZPWKW_MAX_VALUES of them, nulls behind.
  static_assert(ZPWKW_MAX_VALUES == 8, "the call below hands over eight candidates");
  return FM_XMLNode_CheckAttribute(message, kCheckLanguage, element, list->pszAttribute, v[0],
                                   v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                   static_cast<const char *>(nullptr));
}

int ZPWKW_KeywordsMode(int typeResult) {
  switch (typeResult) {
    case 0:  // absent
    case 2:  // exportimport
      return ZPWKW_KEYWORDS_FULL;
    case 1:  // ""
      return ZPWKW_KEYWORDS_LIST;
    case 3:  // kwtag
    case 4:  // kwattrib
      return ZPWKW_KEYWORDS_TAGGED;
    default:
      return ZPWKW_KEYWORDS_NONE;
  }
}

bool ZPWKW_NoSepRemoves(const char *nosep) {
  return nosep != nullptr &&
         (nosep[0] == 'T' || nosep[0] == 't' || nosep[0] == 'Y' || nosep[0] == 'y');
}

bool ZPWKW_TaggedKwName(const char *tag, const char *defaultTag, char *name, size_t size) {
  if (name == nullptr || size == 0) return false;
  name[0] = '\0';
  const char *chosen = tag != nullptr && tag[0] != '\0' &&
                               strnlen(tag, ZPWKW_MAX_KW_TAG + 1) <= ZPWKW_MAX_KW_TAG
                           ? tag
                           : defaultTag;
  // A name that does not fit is refused rather than cut.
  if (chosen == nullptr || strlen(chosen) >= size) return false;
  strcpy(name, chosen);
  ReplaceCharsFromSet(name, kTagSpecials, '_');
  return true;
}
