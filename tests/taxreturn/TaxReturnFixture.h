// The fixture of the tax return tests: a small client database in a temp
// folder (one family, two clients with several return versions), its
// family loaded, a page reader started on a client's return, request
// snippets parsed, and compact dumps of response trees.
#ifndef ZPWKW_TESTS_TAXRETURN_TAXRETURNFIXTURE_H
#define ZPWKW_TESTS_TAXRETURN_TAXRETURNFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "FamFile.h"
#include "FamMem.h"
#include "TestSupport.h"
#include "TreeSupport.h"

namespace trtest {

const long kFamily = 501;
const long kHead = 501;    // household head: production, federal snapshot, plan 2
const long kSpouse = 502;  // spouse: production without record 30, both snapshots
                           // (record 30 in the Quebec one only), version 3 without pages
const int kYear = 2023;

// The fixture family file (docs/family-file.md).
extern const char kFamilyFile[];

using zpwkw_test::Dump;
using zpwkw_test::DumpChildren;
using zpwkw_test::Serialized;
// A request element parsed from text; null (and a test failure) when it is
// not XML.
std::unique_ptr<FM_XMLNode> Parse(const std::string &text);

// Opens the exporter's protected sections to the tests.
class TaxReturnPeer : public CExportKwXML {
 public:
  using CExportKwXML::DoFormList;
  using CExportKwXML::DoPageFields;
  // Initialised without a dictionary: keyword references convert by number.
  explicit TaxReturnPeer(int txMode = 1) {
    m_bInitialized = true;
    m_nTxMode = txMode;
  }
};

// The fixture database, opened as the host's database, with its family
// loaded. Readers are released by Release or the destructor.
class TaxReturnTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  CFamMem *Client(long clientId);
  // A page reader started on clientId's return in version; null when the
  // start fails.
  void *StartReader(long clientId, int version = 0);

  zpwkw_test::TempDir m_dir;
  std::unique_ptr<CFamFile> m_family;
  void *m_pReader = nullptr;
};

}  // namespace trtest

#endif
