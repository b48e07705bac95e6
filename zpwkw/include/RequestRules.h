// The request vocabulary as the export reads it: the elements and attributes
// at each level, the values an attribute may take and what the walk does with
// each, the product rule, the tag lengths, and a compile-only entry to the
// expression language. The walk and the sections use these same tables, so a
// program that checks a request with them sees what the export will do.
#ifndef ZPWKW_REQUESTRULES_H
#define ZPWKW_REQUESTRULES_H

#include <cstddef>

#include "ZpwkwApi.h"

class CFamMemAllData;
class FM_XMLNode;

// ---------------------------------------------------------------------------
// Attribute values

// Most candidates a section passes for one attribute.
enum { ZPWKW_MAX_VALUES = 8 };

// The values one attribute may take, in the order the section hands them to
// FM_XMLNode_CheckAttribute: the first is always "", a null follows the last.
// The check gives 0 for an absent attribute, k for the k-th value (ASCII case
// ignored) and -1 for any other value.
struct RequestValueList_t {
  const char *pszElement;                         // element that carries it
  const char *pszAttribute;                       // attribute name
  const char *apszValues[ZPWKW_MAX_VALUES + 1];   // candidates, null after the last
  const char *pszOther;                           // what the export does with another value
};

// CLIENTTEMPLATE echo: "", yes, no, y, n, true, false.
extern ZPWKW_API const RequestValueList_t g_EchoValues;
// FAMILIES and CLIENTS type: "", xmllist, all, xmlfilter, zepralist, zepramarked.
extern ZPWKW_API const RequestValueList_t g_ListTypeValues;
// KEYWORDS type: "", exportimport, kwtag, kwattrib.
extern ZPWKW_API const RequestValueList_t g_KeywordsTypeValues;
// TAXRETURN source: "", production, snapfed, snapque, snapfedorprod,
// snapqueorprod, prodorsnapfed, prodorsnapque.
extern ZPWKW_API const RequestValueList_t g_SourceValues;

// FM_XMLNode_CheckAttribute on element (null counts as absent) for the list's
// attribute and values: 0 absent, k the k-th value, -1 any other.
ZPWKW_API int ZPWKW_CheckRequestValue(const FM_XMLNode *element, const RequestValueList_t *list);

// Whether the template's echo attribute copies the template into the
// response: "", yes, y, true do; absent, no, n, false and other values do not.
ZPWKW_API bool ZPWKW_IsEchoRequested(const FM_XMLNode *clientTemplate);

// Results of the type check on FAMILIES and CLIENTS.
enum ZPWKW_ListType_t {
  ZPWKW_LIST_OTHER = -1,
  ZPWKW_LIST_ABSENT = 0,
  ZPWKW_LIST_EMPTY = 1,
  ZPWKW_LIST_XMLLIST = 2,
  ZPWKW_LIST_ALL = 3,
  ZPWKW_LIST_XMLFILTER = 4,
  ZPWKW_LIST_ZEPRALIST = 5,
  ZPWKW_LIST_ZEPRAMARKED = 6
};
// What the walk does for a list type.
enum ZPWKW_ListSource_t {
  ZPWKW_LIST_SELECTS_NOTHING = 0,  // other, all, xmlfilter: the list element stays empty
  ZPWKW_LIST_FROM_REQUEST = 1,     // absent, "", xmllist: the FAMILY or CLIENT children
  ZPWKW_LIST_FROM_CALLBACK = 2     // zepralist, zepramarked (marked): the caller's callback
};
ZPWKW_API int ZPWKW_ListTypeSource(int listType);
// The type check on a FAMILIES or CLIENTS element (null counts as absent).
ZPWKW_API int ZPWKW_CheckListType(const FM_XMLNode *list);

// Modes of the KEYWORDS section by the result of its type check.
enum ZPWKW_KeywordsMode_t {
  ZPWKW_KEYWORDS_NONE = 0,    // another value: the section element stays empty
  ZPWKW_KEYWORDS_FULL = 1,    // absent or exportimport: the full export, KW children unread
  ZPWKW_KEYWORDS_LIST = 2,    // "": KW elements with a VALUE child; KW tag and nosep unread
  ZPWKW_KEYWORDS_TAGGED = 3   // kwtag, kwattrib: elements named after each KW's tag
};
ZPWKW_API int ZPWKW_KeywordsMode(int typeResult);

// Results of the source check on TAXRETURN (the position in g_SourceValues).
enum ZPWKW_Source_t {
  ZPWKW_SOURCE_OTHER = -1,
  ZPWKW_SOURCE_ABSENT = 0,
  ZPWKW_SOURCE_EMPTY = 1,
  ZPWKW_SOURCE_PRODUCTION = 2,
  ZPWKW_SOURCE_SNAPFED = 3,
  ZPWKW_SOURCE_SNAPQUE = 4,
  ZPWKW_SOURCE_SNAPFEDORPROD = 5,
  ZPWKW_SOURCE_SNAPQUEORPROD = 6,
  ZPWKW_SOURCE_PRODORSNAPFED = 7,
  ZPWKW_SOURCE_PRODORSNAPQUE = 8
};
// The return version a TAXRETURN section (null: no source) reads for a
// client of a plan (0: none): the plan itself when there is one, else the
// version its source names, the fall-back sources asking the data store
// whether the preferred version exists. 0 is production, 40 the federal and
// 50 the Quebec snapshot, 1 ... 26 the plans; -1 without a plan for a null
// client.
ZPWKW_API int ZPWKW_TaxReturnVersion(FM_XMLNode *taxReturn, CFamMemAllData *client, int plan);

// KW nosep: true when it asks to remove the separators (first character T,
// t, Y or y). Null is false.
ZPWKW_API bool ZPWKW_NoSepRemoves(const char *nosep);
// FORMLIST lang: 'E' or 'F' when it asks for descriptions in that language (at
// most 4 characters, the first an upper-case E or F), else 0. Null gives 0.
ZPWKW_API char ZPWKW_FormListLanguage(const char *lang);

// A number attribute (minOccurs, a field number) as the sections read it:
// leading white space and a sign, then the digits up to the first other
// character; none (or null) gives 0. The result says whether the whole text
// was that number, with nothing but white space after its digits.
ZPWKW_API bool ZPWKW_ReadRequestNumber(const char *text, int *value);

// ---------------------------------------------------------------------------
// Texts of the request

// Text of the first child named name (YEAR, PRODUCT of the request root), as
// the walk reads it: "" when there is no such child, it holds no text or
// parent is null.
ZPWKW_API const char *ZPWKW_RequestChildText(const FM_XMLNode *parent, const char *name);

// The year of the family files for a YEAR text, as the walk reads it: the
// text's leading number (ZPWKW_ReadRequestNumber), or defaultYear when that
// is 0 (no YEAR, an empty one, "0" or text that does not start with a
// number). *clean (may be null) gets whether the text was that number alone.
ZPWKW_API int ZPWKW_RequestYear(const char *yearText, int defaultYear, bool *clean);

// The text of a client's type in the response's CLIENT type attribute:
// "HH", "SPS", "DEP_HH", "DEP_SPS" for the types 1 to 4 of the data store,
// "unknown" for any other.
ZPWKW_API const char *ZPWKW_ClientTypeName(int type);

// Tx mode of a PRODUCT text: 2, 3, 4 for ZAVIDA2, ZUVEDE3, RADUZE5013 (ASCII
// case ignored), 1 for anything else and for null.
ZPWKW_API int ZPWKW_TxModeForProduct(const char *product);

// A CLIENT identifier as the walk reads it: the client number by atol rules,
// and the plan 1 ... 26 of a letter right after the leading digits (after
// blanks), else 0. The result says whether the text was just that: digits,
// then blanks and one letter or nothing.
ZPWKW_API bool ZPWKW_ParseClientIdAndPlan(const char *text, long *clientId, int *plan);

// Longest tag that names a section, page, field or group element
// (KEYWORDS, TAXRETURN, PAGECODE, its FIELD, PAGEFIELDS); a longer one is
// ignored and the default name used.
enum { ZPWKW_MAX_SECTION_TAG = 30 };
// Longest tag of a tagged-list KW; a longer one gives the element name KW.
enum { ZPWKW_MAX_KW_TAG = 126 };

// The element name a tagged-list KW gives for its tag (null or empty: the
// default tag): the tag when it is not longer than ZPWKW_MAX_KW_TAG, each of
// " +#%&*()>@?/" made "_". False (name empty) when the result does not fit
// size bytes.
ZPWKW_API bool ZPWKW_TaggedKwName(const char *tag, const char *defaultTag, char *name, size_t size);

// ---------------------------------------------------------------------------
// Elements and attributes at each level

enum ZPWKW_RequestKind_t {
  ZPWKW_REQ_ROOT = 0,        // the request root: its name is not examined
  ZPWKW_REQ_YEAR,
  ZPWKW_REQ_PRODUCT,
  ZPWKW_REQ_CLIENTTEMPLATE,
  ZPWKW_REQ_FAMILIES,
  ZPWKW_REQ_FAMILY,
  ZPWKW_REQ_CLIENTS,
  ZPWKW_REQ_CLIENT,
  ZPWKW_REQ_USER_HDR,
  ZPWKW_REQ_CRAT1DATA,
  ZPWKW_REQ_CRANOADATA,
  ZPWKW_REQ_CRAT1EFILEDATA,
  ZPWKW_REQ_KEYWORDS,
  ZPWKW_REQ_KW,
  ZPWKW_REQ_TAXRETURN,
  ZPWKW_REQ_STATUSES,
  ZPWKW_REQ_FORMLIST,
  ZPWKW_REQ_PAGEFIELDS,
  ZPWKW_REQ_PAGECODE,
  ZPWKW_REQ_PAGECODE_FIELD,  // FIELD of a PAGECODE
  ZPWKW_REQ_PAGEFIELD,
  ZPWKW_REQ_PAGETABLE,
  ZPWKW_REQ_TABLEROW,
  ZPWKW_REQ_ROWFIELD,
  ZPWKW_REQ_PAGEFIELDTABLE,
  ZPWKW_REQ_TABLE_FIELD,     // FIELD of a PAGEFIELDTABLE
  ZPWKW_REQ_KIND_COUNT
};

// Flags of a request element.
enum {
  ZPWKW_REQF_TEXT = 1,              // its text is read
  ZPWKW_REQF_FIRST_ONLY = 2,        // only the first of its name among its siblings counts
  ZPWKW_REQF_CHILDREN_NOCASE = 4,   // its children are found without regard to case
  ZPWKW_REQF_COPIES_ATTRIBUTES = 8  // attributes not listed are copied onto its response element
};

// What an element's tag attribute names.
enum ZPWKW_TagRule_t {
  ZPWKW_TAG_NONE = 0,     // it reads no tag
  ZPWKW_TAG_ANY = 1,      // the response element, whatever its length
  ZPWKW_TAG_SECTION = 2,  // the response element, up to ZPWKW_MAX_SECTION_TAG characters
  ZPWKW_TAG_KW = 3        // the element of a tagged-list KW (ZPWKW_TaggedKwName)
};

// What an element's id must be.
enum ZPWKW_IdRule_t {
  ZPWKW_ID_NONE = 0,        // it reads no id
  ZPWKW_ID_PRESENT = 1,     // any text (PAGECODE, PAGETABLE, PAGEFIELDTABLE)
  ZPWKW_ID_NUMBER = 2,      // a number; its leading digits are read (FAMILY, FIELD of a PAGECODE)
  ZPWKW_ID_FIELD = 3,       // a field number above 0 (ROWFIELD, FIELD of a PAGEFIELDTABLE)
  ZPWKW_ID_CLIENT = 4,      // a client number and an optional plan letter (ZPWKW_ParseClientIdAndPlan)
  ZPWKW_ID_SPECIFIER = 5,   // a keyword specifier (KW)
  ZPWKW_ID_EXPRESSION = 6   // an expression of a computed field (PAGEFIELD)
};

struct RequestElement_t {
  int nKind;                          // ZPWKW_REQ_*
  const char *pszName;                // element name; null for the root, whose name is not read
  int nFlags;                         // ZPWKW_REQF_*
  const char *const *ppszAttributes;  // attributes read, null after the last
  const int *pnChildren;              // kinds of the children read, -1 after the last
  // The rules a program that checks a request applies to each element:
  const RequestValueList_t *pValues;  // its attribute with a fixed list of values, or null
  int nTag;                           // ZPWKW_TAG_*
  int nId;                            // ZPWKW_ID_*
  const char *pszNoId;                // what the export does without an id; null: it may lack one
  const char *pszNoNumber;            // what an id that is no number names ("family", "field"), or null
  const char *const *ppszNumbers;     // its attributes besides id read as numbers, null after the last
};

// The element of a kind; null outside 0 ... ZPWKW_REQ_KIND_COUNT - 1.
ZPWKW_API const RequestElement_t *ZPWKW_GetRequestElement(int kind);
// Kind of the child named name that the export reads inside an element of
// parentKind (compared as that child is found), or -1.
ZPWKW_API int ZPWKW_FindRequestChild(int parentKind, const char *name);

// ---------------------------------------------------------------------------
// Expressions of computed fields (PAGEFIELD id)

// A reference the compiler met: kind 'x' a field (T1P1:100), 'w' a keyword
// (KW(...)), 'v' a system datum (SD(...)); text the identifier or the
// argument; position the index in the expression where its symbol begins.
typedef void (*ZPWKW_ExpressionReferenceFn)(void *context, char kind, const char *text,
                                            int position);

// Compiles expression as the evaluator does, without running it or reading
// any data; every reference goes to onReference (may be null). Result: the
// evaluator's error code, 0 when it compiles. *position (may be null) gets
// the index in expression of the character the error is about: the start of
// the symbol that may not stand there or is not closed (a literal, a KW(...)
// argument), or the character inside a symbol that breaks it (a second ".",
// a double quote); 0 without an error. txMode chooses the number format, as in the export.
ZPWKW_API int ZPWKW_CompileExpression(int txMode, const char *expression, int *position,
                                      ZPWKW_ExpressionReferenceFn onReference, void *context);
// The sentence of an evaluator error code; "unknown error" for a code the
// evaluator does not give, "" for 0.
ZPWKW_API const char *ZPWKW_ExpressionErrorText(int code);

#endif
