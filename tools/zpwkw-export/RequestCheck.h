// The request check: what the export will not read or will read otherwise
// than written, each with the line and column in the request, in the
// library's own terms (its vocabulary tables, attribute values, specifier
// conversion and expression compiler, RequestRules.h).
#ifndef ZPWKW_TOOLS_EXPORT_REQUESTCHECK_H
#define ZPWKW_TOOLS_EXPORT_REQUESTCHECK_H

#include <cstddef>
#include <string>
#include <vector>

class CKwList;
class CRequestPositions;
class FM_XMLNode;
struct PosElement_t;
struct RequestValueList_t;

struct RequestWarning_t {
  int nLine;
  int nColumn;
  std::string text;
};

class CRequestCheck {
 public:
  // kwList (may be null) resolves keyword names and checks numbers; without
  // it only the structure of keyword specifiers is checked.
  explicit CRequestCheck(CKwList *kwList) : m_pKwList(kwList) {}
  CRequestCheck(const CRequestCheck &) = delete;
  CRequestCheck &operator=(const CRequestCheck &) = delete;

  // Checks a request: bytes are the file's contents, request the XML tree the
  // export reads from them. False with a sentence in *problem when the bytes
  // cannot be read for positions.
  bool Run(const std::string &bytes, const FM_XMLNode *request, std::string *problem);

  // The warnings of the last Run, in the order of the request's text.
  const std::vector<RequestWarning_t> &Warnings() const { return m_warnings; }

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

  // The walk: attributes and text the export does not read, the element's
  // own rules, then its children. pos may be null.
  void CheckElement(const FM_XMLNode *node, const PosElement_t *pos, int kind, size_t here);
  void CheckChildren(const FM_XMLNode *node, const PosElement_t *pos, int kind, size_t here);
  void CheckOwnRules(const FM_XMLNode *node, const PosElement_t *pos, int kind, size_t here);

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

  CKwList *m_pKwList;                       // not owned; may be null
  bool m_bClientListEnds = false;           // a CLIENT not in the database was met
  std::vector<RequestWarning_t> m_warnings;  // of the last Run
  std::vector<Pending> m_pending;           // while Run walks
  const CRequestPositions *m_pPositions = nullptr;  // while Run walks
  int m_nTxMode = 1;                        // from the request's PRODUCT
  int m_nKeywordsMode = 0;                  // of the KEYWORDS section being walked
};

// zpwkw-export --check: reads and checks a request, printing each warning on
// standard error. refs (may be empty) is the reference folder whose keyword
// dictionary resolves names, for txMode and year (0: from the request); with
// db (may be empty) the CLIENT numbers are looked up in that database.
// Returns the exit status: 0 no warning, 1 warnings or a request that cannot
// be read.
int RunCheckCommand(const std::string &request, const std::string &refs, const std::string &db, int txMode,
                    int year);

// Before an export: checks the request that bytes and tree hold and prints the
// warnings on standard error unless quiet. False when the request could not
// be read for the check (a message is printed). *count gets the number of
// warnings.
bool CheckBeforeExport(const std::string &file, const std::string &bytes, const FM_XMLNode *request,
                       CKwList *kwList, bool quiet, size_t *count);

#endif
