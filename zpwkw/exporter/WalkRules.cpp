// Request rules of the walk: the text of a child, the echo and list type
// values, the PRODUCT rule, the CLIENT identifier, and the vocabulary of the
// whole request (the elements and attributes each level reads), for the walk
// and for programs that check a request (RequestRules.h).
#include <cstdlib>
#include <cstring>

#include "FM_XMLNode.h"
#include "FamMem.h"
#include "RequestRules.h"
#include "platform/WinString.h"

// Turns request text into the codes the walk acts on, and describes which elements and attributes
// may stand where. Attribute values are looked up in the two value lists, and the code that comes
// back is their position counted from one, so the order of the entries matters. The walk reads
// texts, list types, product and client identifiers through the small functions. A program that
// checks a request starts at the root kind and goes down the element table with
// ZPWKW_FindRequestChild, one level at a time. Nothing here changes the request or keeps state.
const RequestValueList_t g_EchoValues = {
    "CLIENTTEMPLATE", "echo", {"", "yes", "no", "y", "n", "true", "false", nullptr},
    "the template is not copied into the response"};

// The walk compares the position found here with the ZPWKW_LIST_ constants, so both must stay in
// the same order. No element is named because FAMILIES and CLIENTS share the list.
const RequestValueList_t g_ListTypeValues = {
    nullptr, "type", {"", "xmllist", "all", "xmlfilter", "zepralist", "zepramarked", nullptr},
    "the list selects nothing"};

// Never returns null: a missing parent, a missing child and a child without data all read as an
// empty string. Callers rely on this, as WalkRequest hands the YEAR text straight to atoi. Only
// the first child of that name counts.
const char *ZPWKW_RequestChildText(const FM_XMLNode *parent, const char *name) {
  if (parent == nullptr) return "";
  FM_XMLPOS pos = nullptr;
  const FM_XMLNode *child = parent->GetFirst(name, nullptr, &pos);
  const char *text = child != nullptr ? child->GetData() : nullptr;
  return text != nullptr ? text : "";
}

bool ZPWKW_IsEchoRequested(const FM_XMLNode *clientTemplate) {
  // Positions count from one: "yes" is 2, "no" is 3 and "true" is 6. A value inserted into
  // g_EchoValues shifts these numbers, and the test below must follow.
  int k = ZPWKW_CheckRequestValue(clientTemplate, &g_EchoValues);
  // "", "yes", "y", "true" ask for the copy.
  return k == 1 || k == 2 || k == 4 || k == 6;
}

// A list without a type is taken from the request, like xmllist. In the walk the exporter's
// callback flags come before this answer, so "all" still runs the callback when its flag is set.
int ZPWKW_ListTypeSource(int listType) {
  switch (listType) {
    case ZPWKW_LIST_ABSENT:
    case ZPWKW_LIST_EMPTY:
    case ZPWKW_LIST_XMLLIST:
      return ZPWKW_LIST_FROM_REQUEST;
    case ZPWKW_LIST_ZEPRALIST:
    case ZPWKW_LIST_ZEPRAMARKED:
      return ZPWKW_LIST_FROM_CALLBACK;
    default:  // another value, all, xmlfilter
      return ZPWKW_LIST_SELECTS_NOTHING;
  }
}

int ZPWKW_CheckListType(const FM_XMLNode *list) {
  return ZPWKW_CheckRequestValue(list, &g_ListTypeValues);
}

int ZPWKW_RequestYear(const char *yearText, int defaultYear, bool *clean) {
  int year = 0;
  bool whole = ZPWKW_ReadRequestNumber(yearText, &year);
  if (clean != nullptr) *clean = whole;
  return year != 0 ? year : defaultYear;
}

const char *ZPWKW_ClientTypeName(int type) {
  switch (type) {
    case CLIENT_HH: return "HH";
    case CLIENT_SPS: return "SPS";
    case CLIENT_DEP_HH: return "DEP_HH";
    case CLIENT_DEP_SPS: return "DEP_SPS";
    default: return "unknown";
  }
}

// Case does not matter, so "zuvede3" gives 3. A null, empty or unknown product gives 1.
int ZPWKW_TxModeForProduct(const char *product) {
  if (product == nullptr) return 1;
  if (_stricmp(product, "ZAVIDA2") == 0) return 2;
  if (_stricmp(product, "ZUVEDE3") == 0) return 3;
  if (_stricmp(product, "RADUZE5013") == 0) return 4;
  return 1;
}

bool ZPWKW_ParseClientIdAndPlan(const char *text, long *clientId, int *plan) {
  if (text == nullptr) text = "";
  if (clientId != nullptr) *clientId = atol(text);
  // The plan letter follows the leading digits, after blanks; a leading blank
  // stops the digit scan at once, so " 417 B" has no plan.
  const char *p = text;
  while (*p >= '0' && *p <= '9') ++p;
  while (*p == ' ') ++p;
  int letter = 0;
  if (*p >= 'a' && *p <= 'z')
    letter = *p - 'a' + 1;
  else if (*p >= 'A' && *p <= 'Z')
    letter = *p - 'A' + 1;
  if (plan != nullptr) *plan = letter;
  return text[0] >= '0' && text[0] <= '9' && p[letter != 0 ? 1 : 0] == '\0';
}

namespace {

// Attribute lists, each ending with a null.
const char *const kNone[] = {nullptr};
const char *const kEcho[] = {"echo", nullptr};
const char *const kType[] = {"type", nullptr};
const char *const kId[] = {"id", nullptr};
const char *const kTag[] = {"tag", nullptr};
const char *const kTagType[] = {"tag", "type", nullptr};
const char *const kKw[] = {"id", "minOccurs", "tag", "nosep", nullptr};
const char *const kTagSource[] = {"tag", "source", nullptr};
const char *const kLang[] = {"lang", nullptr};
const char *const kIdTag[] = {"id", "tag", nullptr};
const char *const kIdMinTag[] = {"id", "minOccurs", "tag", nullptr};

// Child lists, each ending with -1.
const int kNoChildren[] = {-1};
// The entries are kinds, which serve as indexes into kElements; the search stops at the first
// negative one.
const int kRootChildren[] = {ZPWKW_REQ_YEAR,     ZPWKW_REQ_PRODUCT, ZPWKW_REQ_CLIENTTEMPLATE,
                             ZPWKW_REQ_FAMILIES, ZPWKW_REQ_CLIENTS, ZPWKW_REQ_USER_HDR, -1};
const int kTemplateChildren[] = {ZPWKW_REQ_CRAT1DATA, ZPWKW_REQ_CRANOADATA,
                                 ZPWKW_REQ_CRAT1EFILEDATA, ZPWKW_REQ_KEYWORDS,
                                 ZPWKW_REQ_TAXRETURN, ZPWKW_REQ_STATUSES, -1};
const int kFamiliesChildren[] = {ZPWKW_REQ_FAMILY, -1};
const int kClientsChildren[] = {ZPWKW_REQ_CLIENT, -1};
const int kKeywordsChildren[] = {ZPWKW_REQ_KW, -1};
const int kTaxReturnChildren[] = {ZPWKW_REQ_FORMLIST, ZPWKW_REQ_PAGEFIELDS, ZPWKW_REQ_PAGECODE, -1};
// PAGEFIELDS is among its own children, so groups can nest. Code that follows these lists must be
// led by the elements of a request, as expanding the table alone would not end.
const int kGroupChildren[] = {ZPWKW_REQ_PAGEFIELDS, ZPWKW_REQ_PAGEFIELD, ZPWKW_REQ_PAGETABLE,
                              ZPWKW_REQ_PAGEFIELDTABLE, -1};
const int kPageCodeChildren[] = {ZPWKW_REQ_PAGECODE_FIELD, -1};
const int kPageTableChildren[] = {ZPWKW_REQ_TABLEROW, -1};
const int kTableRowChildren[] = {ZPWKW_REQ_ROWFIELD, -1};
// This FIELD and the one under PAGECODE share a name but are two kinds, so a name can be resolved
// only together with its parent.
const int kFieldTableChildren[] = {ZPWKW_REQ_TABLE_FIELD, -1};

const int kText = ZPWKW_REQF_TEXT;
const int kFirst = ZPWKW_REQF_FIRST_ONLY;
// This flag stands on the parent's row and governs how the names of its children are compared, not
// its own name.
const int kNoCase = ZPWKW_REQF_CHILDREN_NOCASE;
const int kCopies = ZPWKW_REQF_COPIES_ATTRIBUTES;

// Number attributes, each list ending with a null.
const char *const kMinOccurs[] = {"minOccurs", nullptr};

const RequestValueList_t *const kNoValues = nullptr;
const int kTagNone = ZPWKW_TAG_NONE, kTagAny = ZPWKW_TAG_ANY, kTagSection = ZPWKW_TAG_SECTION,
          kTagKw = ZPWKW_TAG_KW;

// One row per kind, in the order of ZPWKW_RequestKind_t: kind, name, flags,
// attributes, children; value list, tag rule, id rule, without an id, an id
// that is no number, number attributes.
const RequestElement_t kElements[ZPWKW_REQ_KIND_COUNT] = {
    {ZPWKW_REQ_ROOT, nullptr, 0, kNone, kRootChildren, kNoValues, kTagNone, ZPWKW_ID_NONE, nullptr, nullptr, kNone},
    {ZPWKW_REQ_YEAR, "YEAR", kText | kFirst, kNone, kNoChildren, kNoValues, kTagNone, ZPWKW_ID_NONE, nullptr, nullptr,
     kNone},
    {ZPWKW_REQ_PRODUCT, "PRODUCT", kText | kFirst, kNone, kNoChildren, kNoValues, kTagNone, ZPWKW_ID_NONE, nullptr,
     nullptr, kNone},
    {ZPWKW_REQ_CLIENTTEMPLATE, "CLIENTTEMPLATE", kFirst, kEcho, kTemplateChildren, &g_EchoValues, kTagNone,
     ZPWKW_ID_NONE, nullptr, nullptr, kNone},
    {ZPWKW_REQ_FAMILIES, "FAMILIES", kFirst, kType, kFamiliesChildren, &g_ListTypeValues, kTagNone, ZPWKW_ID_NONE,
     nullptr, nullptr, kNone},
    {ZPWKW_REQ_FAMILY, "FAMILY", 0, kId, kNoChildren, kNoValues, kTagNone, ZPWKW_ID_NUMBER, nullptr, "family", kNone},
    {ZPWKW_REQ_CLIENTS, "CLIENTS", kFirst, kType, kClientsChildren, &g_ListTypeValues, kTagNone, ZPWKW_ID_NONE,
     nullptr, nullptr, kNone},
    {ZPWKW_REQ_CLIENT, "CLIENT", 0, kId, kNoChildren, kNoValues, kTagNone, ZPWKW_ID_CLIENT, nullptr, nullptr, kNone},
    {ZPWKW_REQ_USER_HDR, "USER_HDR", kText, kTag, kNoChildren, kNoValues, kTagAny, ZPWKW_ID_NONE, nullptr, nullptr,
     kNone},
    {ZPWKW_REQ_CRAT1DATA, "CRAT1DATA", kFirst, kNone, kNoChildren, kNoValues, kTagNone, ZPWKW_ID_NONE, nullptr,
     nullptr, kNone},
    {ZPWKW_REQ_CRANOADATA, "CRANOADATA", kFirst, kNone, kNoChildren, kNoValues, kTagNone, ZPWKW_ID_NONE, nullptr,
     nullptr, kNone},
    {ZPWKW_REQ_CRAT1EFILEDATA, "CRAT1EFILEDATA", kFirst, kNone, kNoChildren, kNoValues, kTagNone, ZPWKW_ID_NONE,
     nullptr, nullptr, kNone},
    {ZPWKW_REQ_KEYWORDS, "KEYWORDS", kFirst, kTagType, kKeywordsChildren, &g_KeywordsTypeValues, kTagSection,
     ZPWKW_ID_NONE, nullptr, nullptr, kNone},
    {ZPWKW_REQ_KW, "KW", 0, kKw, kNoChildren, kNoValues, kTagKw, ZPWKW_ID_SPECIFIER, "is skipped", nullptr, kMinOccurs},
    {ZPWKW_REQ_TAXRETURN, "TAXRETURN", 0, kTagSource, kTaxReturnChildren, &g_SourceValues, kTagSection,
     ZPWKW_ID_NONE, nullptr, nullptr, kNone},
    {ZPWKW_REQ_STATUSES, "STATUSES", kFirst, kNone, kNoChildren, kNoValues, kTagNone, ZPWKW_ID_NONE, nullptr, nullptr,
     kNone},
    {ZPWKW_REQ_FORMLIST, "FORMLIST", kFirst, kLang, kNoChildren, kNoValues, kTagNone, ZPWKW_ID_NONE, nullptr, nullptr,
     kNone},
    {ZPWKW_REQ_PAGEFIELDS, "PAGEFIELDS", kNoCase | kCopies, kIdTag, kGroupChildren, kNoValues, kTagSection,
     ZPWKW_ID_NONE, nullptr, nullptr, kNone},
    {ZPWKW_REQ_PAGECODE, "PAGECODE", 0, kIdTag, kPageCodeChildren, kNoValues, kTagSection, ZPWKW_ID_PRESENT,
     "names no page: it gives nothing", nullptr, kNone},
    {ZPWKW_REQ_PAGECODE_FIELD, "FIELD", 0, kIdTag, kNoChildren, kNoValues, kTagSection, ZPWKW_ID_NUMBER, nullptr,
     nullptr, kNone},
    {ZPWKW_REQ_PAGEFIELD, "PAGEFIELD", kCopies, kIdMinTag, kNoChildren, kNoValues, kTagAny, ZPWKW_ID_EXPRESSION,
     "has no expression: its value is empty", nullptr, kMinOccurs},
    {ZPWKW_REQ_PAGETABLE, "PAGETABLE", kNoCase, kIdTag, kPageTableChildren, kNoValues, kTagAny, ZPWKW_ID_PRESENT,
     "names no table page: it gives nothing", nullptr, kNone},
    {ZPWKW_REQ_TABLEROW, "TABLEROW", kFirst | kNoCase, kTag, kTableRowChildren, kNoValues, kTagAny, ZPWKW_ID_NONE,
     nullptr, nullptr, kNone},
    {ZPWKW_REQ_ROWFIELD, "ROWFIELD", 0, kIdMinTag, kNoChildren, kNoValues, kTagAny, ZPWKW_ID_FIELD, nullptr, nullptr,
     kMinOccurs},
    {ZPWKW_REQ_PAGEFIELDTABLE, "PAGEFIELDTABLE", kNoCase, kId, kFieldTableChildren, kNoValues, kTagNone,
     ZPWKW_ID_PRESENT, "names no table page: it gives nothing", nullptr, kNone},
    {ZPWKW_REQ_TABLE_FIELD, "FIELD", 0, kIdMinTag, kNoChildren, kNoValues, kTagAny, ZPWKW_ID_FIELD, nullptr, nullptr,
     kMinOccurs},
};

}  // namespace

// The kind is used directly as the index, so a row out of enum order would describe the wrong
// element. The result points into the constant table and is not to be freed.
const RequestElement_t *ZPWKW_GetRequestElement(int kind) {
  if (kind < 0 || kind >= ZPWKW_REQ_KIND_COUNT) return nullptr;
  return &kElements[kind];
}

// The kind returned can be passed back as the parent of the next level. An unknown parent, a null
// name and a name the parent does not take all give -1. Under PAGETABLE "tablerow" is found, while
// under KEYWORDS "kw" is not, as that row lacks the flag.
int ZPWKW_FindRequestChild(int parentKind, const char *name) {
  const RequestElement_t *parent = ZPWKW_GetRequestElement(parentKind);
  if (parent == nullptr || name == nullptr) return -1;
  bool noCase = (parent->nFlags & ZPWKW_REQF_CHILDREN_NOCASE) != 0;
  for (const int *child = parent->pnChildren; *child >= 0; ++child) {
    // The name is never null here: only the root's row has none, and no child list holds the root.
    const char *childName = kElements[*child].pszName;
    if (noCase ? _stricmp(childName, name) == 0 : strcmp(childName, name) == 0) return *child;
  }
  return -1;
}
