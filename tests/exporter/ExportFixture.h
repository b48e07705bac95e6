// A small client database and a dictionary folder for the exporter's tests:
// family files written per test, the sample dictionary in the current folder,
// an initialised exporter, and responses as serialised text.
#ifndef ZPWKW_TESTS_EXPORTER_EXPORTFIXTURE_H
#define ZPWKW_TESTS_EXPORTER_EXPORTFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "TestSupport.h"

namespace exptest {

// The document the host's serialiser writes for the tree under root, with
// the XML declaration and the TIMESTART text cut away, so tests can compare
// whole responses: "<ZEPRA_EXPORT_RESPONSE><TIMESTART>T</TIMESTART>...".
std::string Serialized(FM_XMLNode *root);
// The same masking for a document read from a file.
std::string Masked(const std::string &document);
// Removes the white space between tags (for expected texts written readably)
// and writes an element with empty text as an empty element.
std::string Compact(const std::string &xml);

// A parsed request tree; null when the text does not load.
std::unique_ptr<FM_XMLNode> Tree(const std::string &xml);

class ExportFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes F<no>_<year>.xml with <family id year attributes>body</family>.
  void AddFamily(long no, const std::string &attributes, const std::string &body, int year = 2023);
  // Opens the database folder (after the families were written).
  void OpenDb();
  // Runs the request walk on request text; the masked, compact response.
  std::string Walk(const std::string &request, bool *result, int *error = nullptr);

  // What the library reported through its message handler during the test.
  std::vector<std::pair<int, std::string>> m_messages;

  CExportKwXML m_exporter;
  zpwkw_test::TempDir m_refs;  // the current folder during a test
  zpwkw_test::TempDir m_db;
  int32_t m_savedDefaultYear = 0;
  char m_oldCwd[4096] = "";
};

}  // namespace exptest

#endif
