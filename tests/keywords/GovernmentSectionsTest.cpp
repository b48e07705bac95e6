// The CRA sections: stored T-slip and notice-of-assessment documents with
// their declarations blanked, the electronic-filing document kept whole,
// empty sections, text that does not parse, and refused arguments.
#include <gtest/gtest.h>

#include <string>

#include "FM_XMLNode.h"
#include "FamMem.h"
#include "KwTestUtil.h"

using kwtest::DumpChildren;
using kwtest::FamilyDb;
using kwtest::KwPeer;

namespace {

// This is the exact spelling that the export blanks out. The last row of the table below declares
// its version in single quotes instead, and that text stays in place and fails to parse.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// CDATA keeps the markup of the stored document as plain characters, so the family file itself
// still parses even when the text is broken, as in the row with an unclosed b element. The text
// must not contain the sequence that closes a CDATA section, since that would end the record's
// text early.
std::string TextRecord(int type, const std::string &text) {
  return "<rec type=\"" + std::to_string(type) + "\"><text><![CDATA[" + text + "]]></text></rec>";
}

enum Section { kTSlips, kNoa };

// One stored document and the section it should produce. The record type must suit the section:
// type 19 feeds the T-slips and type 21 the notice, and a record of the other type counts as no
// record, which two rows rely on.
struct DocCase {
  const char *what;
  Section section;
  std::string records;   // client records of the family file
  std::string expected;  // the client element's children
  // When set, expected is not compared, because the test then checks only for a nonzero error and
  // the two nested section elements.
  bool loadError;        // the host's Load reported a parse error
};

// The list is a function static, so it is built once, on the first call, when kDecl has already
// been constructed.
const std::vector<DocCase> &DocCases() {
  static const std::vector<DocCase> cases = {
      {"two glued documents, each with its declaration", kTSlips,
       TextRecord(19, kDecl + "\n<T4SLIPS><T4>1</T4></T4SLIPS>\n" + kDecl + "\n<T5SLIPS/>\n"),
       "<CRAT1DATA><CRAT1DATA><T4SLIPS><T4>1</T4></T4SLIPS><T5SLIPS/></CRAT1DATA></CRAT1DATA>",
       false},
      // The declaration becomes 38 spaces: 3 + 38 + 2 spaces of text remain.
      {"only spaces and a declaration", kTSlips, TextRecord(19, "   " + kDecl + "  "),
       "<CRAT1DATA><CRAT1DATA>" + std::string(43, ' ') + "</CRAT1DATA></CRAT1DATA>", false},
      {"no record", kTSlips, TextRecord(21, kDecl + "<NOA/>"), "<CRAT1DATA/>", false},
      {"an empty text", kTSlips, "<rec type=\"19\"><text></text></rec>", "<CRAT1DATA/>", false},
      {"notice of assessment", kNoa, TextRecord(21, kDecl + "<NOA><REFUND>412.35</REFUND></NOA>"),
       "<CRANOADATA><CRANOADATA><NOA><REFUND>412.35</REFUND></NOA></CRANOADATA></CRANOADATA>", false},
      {"notice without a record", kNoa, TextRecord(19, "<T4SLIPS/>"), "<CRANOADATA/>", false},
      {"a text that is not XML", kTSlips, TextRecord(19, kDecl + "<a><b></a> & <"), "", true},
      {"a declaration spelled otherwise is a parse error", kNoa,
       TextRecord(21, "<NOA/><?xml version='1.0'?><NOA/>"), "", true},
  };
  return cases;
}

TEST(GovernmentSections, StoredDocuments) {
  for (const DocCase &c : DocCases()) {
    SCOPED_TRACE(c.what);
    // Database, peer and client element are new for each case, so nothing exported by one row can
    // show up in the next. The database is closed again at the end of the loop body.
    FamilyDb db("<perm/>" + c.records);
    ASSERT_TRUE(db.Ok()) << db.Error();
    KwPeer peer;
    ASSERT_TRUE(peer.Ready());
    FM_XMLNode client("CLIENT", nullptr, nullptr);
    int error = 0;
    bool ok = c.section == kTSlips ? peer.ExportClientCraTSlips(&client, db.HH(), nullptr, &error)
                                   : peer.ExportClientCraNoa(&client, db.HH(), nullptr, &error);
    // The result is true even for a text that does not parse. A parse failure is reported through
    // error alone, so callers have to look at both.
    EXPECT_TRUE(ok);
    if (c.loadError) {
      EXPECT_NE(0, error);
      const char *tag = c.section == kTSlips ? "CRAT1DATA" : "CRANOADATA";
      FM_XMLPOS pos = nullptr;
      // The section nests two elements of the same name. Both must be there after a parse error
      // too, so the search goes first from the client and then from the element it found.
      FM_XMLNode *outer = client.GetFirst(tag, nullptr, &pos);
      ASSERT_NE(nullptr, outer);
      EXPECT_NE(nullptr, outer->GetFirst(tag, nullptr, &pos));
    } else {
      EXPECT_EQ(0, error);
      EXPECT_EQ(c.expected, DumpChildren(&client));
    }
    // This stands outside the branches because a failed parse must also leave a tree that
    // serialises well-formed.
    EXPECT_XML_WELL_FORMED(kwtest::Serialized(&client));
  }
}

// A stored text longer than the 393,210-byte area is cut by the record, no
// longer parses, and still gives true, the parser's error and a response
// that serialises well-formed.
TEST(GovernmentSections, TextLongerThanTheArea) {
  // The document has 38 + 9 + 400000 + 10 = 400057 bytes, 6847 more than the area holds. The cut
  // therefore falls inside the run of x and takes the whole closing tag with it.
  std::string doc = kDecl + "<T4SLIPS>" + std::string(400000, 'x') + "</T4SLIPS>";
  FamilyDb db("<perm/>" + TextRecord(19, doc));
  ASSERT_TRUE(db.Ok()) << db.Error();
  KwPeer peer;
  ASSERT_TRUE(peer.Ready());
  FM_XMLNode client("CLIENT", nullptr, nullptr);
  int error = 0;
  EXPECT_TRUE(peer.ExportClientCraTSlips(&client, db.HH(), nullptr, &error));
  EXPECT_NE(0, error);
  EXPECT_XML_WELL_FORMED(kwtest::Serialized(&client));
}

TEST(GovernmentSections, ElectronicFilingDocument) {
  FamilyDb db("<perm><k n=\"102\">Tremblay</k></perm><ret v=\"0\"><page code=\"T1P1\" form=\"T1A\">"
              "<f n=\"100\" t=\"1\">Tremblay</f></page></ret>");
  ASSERT_TRUE(db.Ok()) << db.Error();
  KwPeer peer;
  ASSERT_TRUE(peer.Ready());
  FM_XMLNode client("CLIENT", nullptr, nullptr);
  int error = 0;
  // The third argument is the client number: 1 matches the client that FamilyDb writes into its
  // family file, while 99 below matches none.
  EXPECT_TRUE(peer.ExportClientT1Efile(&client, db.HH()->GetClientFileNo(), 1, 2023, nullptr, &error));
  EXPECT_EQ(0, error);
  FM_XMLPOS pos = nullptr;
  FM_XMLNode *outer = client.GetFirst("CRAT1EFILEDATA", nullptr, &pos);
  ASSERT_NE(nullptr, outer);
  FM_XMLNode *inner = outer->GetFirst("CRAT1EFILEDATA", nullptr, &pos);
  ASSERT_NE(nullptr, inner);
  // The content of the built document is not pinned here; the inner element just has to have a
  // child. The dump is printed if it has none.
  EXPECT_NE(nullptr, inner->GetFirst(nullptr, nullptr, &pos)) << DumpChildren(&client);
  EXPECT_XML_WELL_FORMED(kwtest::Serialized(&client));

  // No document for a client the builder does not know: an empty section.
  FM_XMLNode other("CLIENT", nullptr, nullptr);
  EXPECT_TRUE(peer.ExportClientT1Efile(&other, db.HH()->GetClientFileNo(), 99, 2023, nullptr, &error));
  EXPECT_EQ("<CRAT1EFILEDATA/>", DumpChildren(&other));
}

TEST(GovernmentSections, RefusedArguments) {
  FamilyDb db("<perm/>" + TextRecord(19, "<T4SLIPS/>"));
  ASSERT_TRUE(db.Ok()) << db.Error();
  KwPeer ready;
  ASSERT_TRUE(ready.Ready());
  // Ready is not called on this peer, so its m_bInitialized is not set by it and its exports must
  // refuse even good arguments.
  KwPeer uninitialised;
  FM_XMLNode client("CLIENT", nullptr, nullptr);
  // The odd starting value shows whether a refused call writes to error: it must still be 55 after
  // all eight calls.
  int error = 55;
  EXPECT_FALSE(ready.ExportClientCraTSlips(nullptr, db.HH(), nullptr, &error));
  EXPECT_FALSE(ready.ExportClientCraTSlips(&client, nullptr, nullptr, &error));
  EXPECT_FALSE(uninitialised.ExportClientCraTSlips(&client, db.HH(), nullptr, &error));
  EXPECT_FALSE(ready.ExportClientCraNoa(nullptr, db.HH(), nullptr, &error));
  EXPECT_FALSE(ready.ExportClientCraNoa(&client, nullptr, nullptr, &error));
  EXPECT_FALSE(uninitialised.ExportClientCraNoa(&client, db.HH(), nullptr, &error));
  EXPECT_FALSE(ready.ExportClientT1Efile(nullptr, 1, 1, 2023, nullptr, &error));
  EXPECT_FALSE(uninitialised.ExportClientT1Efile(&client, 1, 1, 2023, nullptr, &error));
  EXPECT_EQ(55, error);
  // The shared client element must have no children at the end, so a refusal has to come before
  // any section element is added.
  EXPECT_EQ("", DumpChildren(&client));
}

}  // namespace
