// The request check: what the export will not read or will read otherwise
// than written, each with the line and column in the request, in the
// library's own terms (its vocabulary tables, attribute values, specifier
// conversion and expression compiler, RequestRules.h).
#ifndef ZPWKW_TOOLS_EXPORT_REQUESTCHECK_H
#define ZPWKW_TOOLS_EXPORT_REQUESTCHECK_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "ClientReturns.h"

class CKwList;
class CRequestPositions;
class FM_XMLNode;
struct PosElement_t;
struct RequestElement_t;
struct RequestValueList_t;

struct RequestWarning_t {
  int nLine;
  int nColumn;
  std::string text;
};

// What the export will walk, for a check that looks into the open client
// database (g_pCZpDb): which families, for which year.
struct CheckScope_t {
  int nOptionYear = 0;         // --year: the default year of the walk (0: not given)
  std::string families;        // --families: "" (the request's lists), "all" or "marked"
  bool bPerFamily = false;     // one file per family: the families of the database
  bool bScanDatabase = false;  // a full check: also read the families of the database
  bool bLookUpClients = true;  // look the clients up at all (not when nobody reads the warnings)
};

class CRequestCheck {
 public:
  // kwList (may be null) resolves keyword names and checks numbers; without
  // it only the structure of keyword specifiers is checked.
  explicit CRequestCheck(CKwList *kwList) : m_pKwList(kwList) {}
  CRequestCheck(const CRequestCheck &) = delete;
  CRequestCheck &operator=(const CRequestCheck &) = delete;

  // With a database open, which families and clients the export reaches.
  void SetScope(const CheckScope_t &scope) { m_scope = scope; }

  // Checks a request: bytes are the file's contents, request the XML tree the
  // export reads from them. False with a sentence in *problem when the bytes
  // cannot be read for positions.
  bool Run(const std::string &bytes, const FM_XMLNode *request, std::string *problem);

  // Whether the last Run met keyword specifiers whose names and numbers it
  // could not look up (no dictionary).
  bool NamesUnchecked() const { return m_bNamesUnchecked; }

  // The warnings of the last Run, in the order of the request's text.
  const std::vector<RequestWarning_t> &Warnings() const { return m_warnings; }

  // The sections that fail for a client without a return, and the clients
  // found so; with the families of the database left unread (not a full
  // check), watching for those the walk meets.
  const CClientReturns &Returns() const { return m_returns; }

  // "FILE:LINE:COLUMN: warning: TEXT"
  static std::string Format(const std::string &file, const RequestWarning_t &warning);

 private:
  struct Pending {
    size_t offset;  // in the UTF-8 text of the request
    std::string text;
  };

  void Warn(size_t offset, const std::string &text);
  // Offset of an element (or of its attribute, when it has it); here when
  // expat gave no position for the element.
  size_t At(const PosElement_t *pos, size_t here, const char *attribute) const;

  // An element still to check: its positions (null when expat gave none),
  // its kind, the offset to use without positions, and the mode of the
  // KEYWORDS section it stands in.
  struct Visit {
    const FM_XMLNode *node;
    const PosElement_t *pos;
    int nKind;
    size_t nHere;
    int nKeywordsMode;
  };

  // The walk, without recursion: for each element the attributes and text
  // the export does not read, its own rules, then its children, which go on
  // the stack.
  void CheckTree(const FM_XMLNode *request, const PosElement_t *pos);
  void CheckElement(const Visit &visit, std::vector<Visit> *stack);
  void CheckChildren(const FM_XMLNode *node, const PosElement_t *pos, int kind, size_t here,
                     std::vector<Visit> *stack);
  // The element's rules: those of its row of the vocabulary table, then
  // the few a column cannot hold.
  void CheckOwnRules(const FM_XMLNode *node, const PosElement_t *pos, int kind, size_t here);
  void CheckId(const FM_XMLNode *node, const PosElement_t *pos, size_t here, const RequestElement_t &rule);
  void CheckTagRule(const FM_XMLNode *node, const PosElement_t *pos, size_t here, const RequestElement_t &rule);

  void CheckValue(const FM_XMLNode *node, const PosElement_t *pos, size_t here, const char *element,
                  const RequestValueList_t &list);
  void CheckNumber(const FM_XMLNode *node, const PosElement_t *pos, size_t here, const char *element,
                   const char *attribute, const char *meaning);
  // A tag that names a response element: longer than maxLength (0: no
  // limit), or not an XML name.
  void CheckTag(const FM_XMLNode *node, const PosElement_t *pos, size_t here, const char *element,
                size_t maxLength, const char *defaultName);
  void CheckSpecifier(const char *specifier, size_t at, const std::string &what,
                      const char *consequence);
  void CheckExpression(const FM_XMLNode *node, const PosElement_t *pos, size_t here);

  // With a database open: the CLIENT entries the database does not hold,
  // and the clients the export reaches that lack the return a section reads.
  void ScanDatabase(const FM_XMLNode *request, const CRequestPositions &positions);
  // A family as the walk exports it: whether its file loads, then its
  // members. at: the offset of its FAMILY entry, kNotListed for a family of
  // the database; more: later entries follow. False when the family has no
  // household head (the export writes none of it).
  static const size_t kNotListed = static_cast<size_t>(-1);
  bool ScanFamily(long familyNo, int year, size_t at, bool more);
  size_t OffsetOf(const FM_XMLNode *node, size_t otherwise) const;

  CKwList *m_pKwList;                       // not owned; may be null
  CheckScope_t m_scope;
  CClientReturns m_returns;                 // of the last Run
  std::map<const FM_XMLNode *, size_t> m_offsets;  // of the sections and entries, while Run walks
  std::vector<RequestWarning_t> m_warnings;  // of the last Run
  std::vector<Pending> m_pending;           // while Run walks
  const CRequestPositions *m_pPositions = nullptr;  // while Run walks
  int m_nTxMode = 1;                        // from the request's PRODUCT
  bool m_bNamesUnchecked = false;           // of the last Run
  int m_nKeywordsMode = 0;                  // of the KEYWORDS section of the element being checked
};

// zpwkw-export --check: reads and checks a request ("-": standard input),
// printing each warning on standard error. refs (may be empty) is the
// reference folder whose keyword dictionary resolves names, for txMode and
// year (0: from the request); with db (may be empty) the clients the export
// reaches are looked up in that database, the families of the database too
// with --families (families) or per-family files (perFamily). report (may
// be empty; "-": standard output) gets the findings as the JSON report.
// Returns the exit status: 0 no warning, 1 warnings or a request that
// cannot be read.
int RunCheckCommand(const std::string &request, const std::string &refs, const std::string &db, int txMode,
                    int year, const std::string &families, bool perFamily, const std::string &report);

// Before an export: checks the request that bytes and tree hold (file: its
// name in messages; with the database open, for scope) and prints the
// warnings on standard error unless quiet; *warnings gets them. False when
// the request could not be read for the check, with the line to print in
// *problem. watch (may be null) gets the sections that fail for a client
// without a return, watching, when the check left families of the database
// to the walk (and not quiet). namesUnchecked (may be null) gets whether
// keyword names went unchecked for want of a dictionary.
bool CheckBeforeExport(const std::string &file, const std::string &bytes, const FM_XMLNode *request,
                       CKwList *kwList, bool quiet, const CheckScope_t &scope, CClientReturns *watch,
                       std::vector<RequestWarning_t> *warnings, std::string *problem,
                       bool *namesUnchecked = nullptr);

// After an export: stops the watch and prints the warnings of the clients
// without a return that the walk met, as FILE:LINE:COLUMN warnings on
// standard error, unless quiet.
void PrintWalkReturns(const std::string &file, CClientReturns *watch, bool quiet);

#endif
