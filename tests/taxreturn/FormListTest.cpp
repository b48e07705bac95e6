// The form list on the fixture return, with a small tax forms table built in
// the test's current directory (the table is opened by bare name).
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "TaxReturnFixture.h"
#include "PQPageRdr.h"
#include "reference/writer/FormsSource.h"

namespace trtest {
namespace {

// Input for the forms table. The fixture's T4 pages carry the two-character code "T4", while the
// entry here is "T4_", so the lookup finds no description. LNG has texts but store=none, and the
// tests expect its description empty. The raw "&" and the accented letters exercise escaping in
// the response.
const char kForms[] =
    "value 2023\n"
    "form T1A store=records en=\"Income & benefits\" fr=\"Revenus & prestations\"\n"
    "form S2B store=header en=\"Spouse amounts\" fr=\"Montants de l'époux\"\n"
    "form T4_ store=records en=\"Remuneration\" fr=\"Rémunération\"\n"
    "form LNG store=none en=\"Long\" fr=\"Long\"\n";

class FormListTest : public TaxReturnTest {
 protected:
  // The base class sets up the database first. Changing directory comes last, so a failed table
  // build leaves the process where it was.
  void SetUp() override {
    TaxReturnTest::SetUp();
    CFormsSource source;
    std::string error;
    ASSERT_TRUE(source.ParseText(kForms, &error)) << error;
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(source.BuildFile(&bytes, &error)) << error;
    // The name must be the one DoFormList opens for tax year 2023. The string is built from an
    // iterator range, so zero bytes in the binary table are kept.
    ASSERT_TRUE(zpwkw_test::WriteFile(m_dir.File("ZP1WFO23"), std::string(bytes.begin(), bytes.end())));
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    // Recorded before chdir, because a non-empty value tells TearDown that there is a directory to
    // go back to.
    m_oldCwd = cwd;
    ASSERT_EQ(0, chdir(m_dir.Path().c_str()));
  }
  void TearDown() override {
    if (!m_oldCwd.empty()) {
      // The working directory belongs to the whole process, so later tests would otherwise start
      // in this one's folder. EXPECT rather than ASSERT lets the base TearDown run even when this
      // fails.
      EXPECT_EQ(0, chdir(m_oldCwd.c_str()));
    }
    TaxReturnTest::TearDown();
  }

  // The section after DoFormList; *out gets what went to standard output.
  std::string Run(const char *request, int taxYear, long client = kHead, int version = 0,
                  std::string *out = nullptr) {
    // The fixture keeps the reader and releases it in TearDown, so Run can be called repeatedly
    // within one test.
    void *reader = StartReader(client, version);
    EXPECT_NE(nullptr, reader);
    std::unique_ptr<FM_XMLNode> formList = request != nullptr ? Parse(request) : nullptr;
    FM_XMLNode section("TAXRETURN", nullptr, nullptr);
    // An existing child shows that the form list is appended and leaves earlier content in place.
    section.MakeChildEnd("BEFORE", nullptr);
    TaxReturnPeer exporter;
    // Capture starts after the reader and the request are ready, so the text holds only what
    // DoFormList prints.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(exporter.DoFormList(reader, taxYear, formList.get(), &section));
    std::string printed = testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = printed;
    EXPECT_XML_WELL_FORMED(Serialized(&section));
    return DumpChildren(&section);
  }

  std::string m_oldCwd;
};

TEST_F(FormListTest, CodesCountsAndDescriptions) {
  // Here the descrip attribute is absent, which differs from the empty descrip="" written when
  // descriptions are asked for but not found. T1A counts 3: two T1P1 pages and one T1P3.
  const std::string plain =
      "<BEFORE/><FORMLIST><FORM code=\"T1A\" occurrences=\"3\"/><FORM code=\"S2B\" occurrences=\"1\"/>"
      "<FORM code=\"T4\" occurrences=\"2\"/><FORM code=\"LNG\" occurrences=\"1\"/></FORMLIST>";
  struct Case {
    const char *request;
    int taxYear;
    std::string section;
  };
  const Case cases[] = {
      // Order of first appearance; the page without a form code is not counted;
      // a two-character code finds no description; descriptions are escaped.
      {"<FORMLIST lang=\"E\"/>", 2023,
       "<BEFORE/><FORMLIST><FORM code=\"T1A\" occurrences=\"3\" descrip=\"Income &#38; benefits\"/>"
       "<FORM code=\"S2B\" occurrences=\"1\" descrip=\"Spouse amounts\"/>"
       "<FORM code=\"T4\" occurrences=\"2\" descrip=\"\"/>"
       "<FORM code=\"LNG\" occurrences=\"1\" descrip=\"\"/></FORMLIST>"},
      {"<FORMLIST lang=\"Fr\"/>", 2023,
       "<BEFORE/><FORMLIST><FORM code=\"T1A\" occurrences=\"3\" descrip=\"Revenus &#38; prestations\"/>"
       "<FORM code=\"S2B\" occurrences=\"1\" descrip=\"Montants de l'&#233;poux\"/>"
       "<FORM code=\"T4\" occurrences=\"2\" descrip=\"\"/>"
       "<FORM code=\"LNG\" occurrences=\"1\" descrip=\"\"/></FORMLIST>"},
      // No table for a tax year of 0: empty descriptions.
      {"<FORMLIST lang=\"F\"/>", 0,
       "<BEFORE/><FORMLIST><FORM code=\"T1A\" occurrences=\"3\" descrip=\"\"/>"
       "<FORM code=\"S2B\" occurrences=\"1\" descrip=\"\"/>"
       "<FORM code=\"T4\" occurrences=\"2\" descrip=\"\"/>"
       "<FORM code=\"LNG\" occurrences=\"1\" descrip=\"\"/></FORMLIST>"},
      // No descriptions asked for.
      {"<FORMLIST lang=\"e\"/>", 2023, plain},
      {"<FORMLIST lang=\"X\"/>", 2023, plain},
      {"<FORMLIST lang=\"EEEEE\"/>", 2023, plain},
      {"<FORMLIST lang=\"\"/>", 2023, plain},
      {"<FORMLIST/>", 2023, plain},
      {nullptr, 2023, plain},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request != nullptr ? c.request : "(no FORMLIST)");
    EXPECT_EQ(c.section, Run(c.request, c.taxYear));
  }
}

TEST_F(FormListTest, TableNamePrintedOnlyWhenOpened) {
  std::string out;
  Run("<FORMLIST lang=\"E\"/>", 2023, kHead, 0, &out);
  EXPECT_EQ("ZP1WFO23", out);
  // Run overwrites out, so the empty text comes from this call and not from the one before.
  Run("<FORMLIST lang=\"E\"/>", 0, kHead, 0, &out);
  EXPECT_EQ("", out);
}

// Version 3 of the spouse's return holds no pages, yet an empty FORMLIST element is still written.
TEST_F(FormListTest, ReturnWithoutPages) {
  EXPECT_EQ("<BEFORE/><FORMLIST/>", Run("<FORMLIST lang=\"E\"/>", 2023, kSpouse, 3));
}

// A return with more distinct form codes than the table holds: the first 300
// are listed with their counts, later new codes are left out.
TEST_F(FormListTest, AtMost300Codes) {
  std::string family = "<family id=\"601\" year=\"2023\"><client id=\"601\" type=\"1\"><ret v=\"0\">";
  // Gives a distinct three-character code for each i below 1296, as F plus two base-36 digits: 0
  // is F00, 35 is F0Z, 36 is F10 and 305 is F8H.
  auto code = [](int i) {
    const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    return std::string{'F', digits[i / 36], digits[i % 36]};
  };
  for (int i = 0; i < 310; ++i) family += "<page code=\"P\" form=\"" + code(i) + "\"/>";
  // Both repeats come after the table is full. Code 0 is already listed, so its count rises to 2;
  // code 305 was left out the first time and must stay out.
  family += "<page code=\"P\" form=\"" + code(0) + "\"/><page code=\"P\" form=\"" + code(305) + "\"/>";
  family += "</ret></client></family>";
  ASSERT_TRUE(zpwkw_test::WriteFile(m_dir.File("F601_2023.xml"), family));
  // StartReader is tied to kFamily, so family 601 needs a handle of its own, which TearDown does
  // not know about and the test releases itself.
  void *reader = DODAzez_GetPQPageRdrHandle();
  int error = 0;
  ASSERT_TRUE(DODAzez_PQPageRdr_StartClientEx(reader, 601, 601, 0, kYear, &error));
  FM_XMLNode section("TAXRETURN", nullptr, nullptr);
  TaxReturnPeer exporter;
  EXPECT_TRUE(exporter.DoFormList(reader, 0, nullptr, &section));
  DODAzez_ReleasePQPageRdrHandle(reader);

  std::string expected = "<FORMLIST>";
  for (int i = 0; i < 300; ++i)
    expected += "<FORM code=\"" + code(i) + "\" occurrences=\"" + (i == 0 ? "2" : "1") + "\"/>";
  expected += "</FORMLIST>";
  EXPECT_EQ(expected, DumpChildren(&section));
}

}  // namespace
}  // namespace trtest
