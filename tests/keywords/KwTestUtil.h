// Helpers of the keyword tests: a compact rendering of an element tree, the
// host's serialised document of a tree, a dictionary from its text form, a
// one-family client database, and a peer that opens the exporter's
// protected builders to the tests.
#ifndef ZPWKW_TESTS_KEYWORDS_KWTESTUTIL_H
#define ZPWKW_TESTS_KEYWORDS_KWTESTUTIL_H

#include <string>
#include <utility>
#include <vector>

#include "ExportKwXML.h"
#include "TestSupport.h"
#include "TreeSupport.h"

class CFamFile;
class CFamMem;
class CKwList;
class FM_XMLNode;

namespace kwtest {

using zpwkw_test::Dump;
using zpwkw_test::DumpChildren;
using zpwkw_test::Serialized;

// The keywords' dictionary of these tests (text form of docs/dictionary-text.md).
extern const char kDictionaryText[];
// A new dictionary loaded from text; null (with the reason in *error) when
// the text does not build.
CKwList *LoadDictionary(const char *text, std::string *error);

// Text as the content of a family file element: XML-escaped, or as a hex
// attribute when it holds bytes outside printable ASCII.
std::string KwElement(int id, const std::string &value);

// A client database folder holding one family file, opened as the host's
// database for the fixture's life. The family's household head is client 1.
class FamilyDb {
 public:
  // clientBody: the content of <client id="1" type="1">.
  explicit FamilyDb(const std::string &clientBody, long fileNo = 1, int year = 2023);
  ~FamilyDb();
  FamilyDb(const FamilyDb &) = delete;
  FamilyDb &operator=(const FamilyDb &) = delete;

  bool Ok() const { return m_family != nullptr && m_hh != nullptr; }
  const std::string &Error() const { return m_error; }
  CFamFile *Family() { return m_family; }
  CFamMem *HH() { return m_hh; }

 private:
  zpwkw_test::TempDir m_dir;
  CFamFile *m_family = nullptr;
  CFamMem *m_hh = nullptr;
  std::string m_error;
};

class KwPeer : public CExportKwXML {
 public:
  using CExportKwXML::AddKeywordsFromVarLengthRecordAsXmlToXMLNode;
  using CExportKwXML::BuildKwJurNode;
  using CExportKwXML::BuildKwNode;
  using CExportKwXML::BuildTaggedKwNode;

  // Initialised as Init would leave it, with the tests' dictionary.
  bool Ready(int txMode = 1);
};

}  // namespace kwtest

#endif
