// The TAXRETURN section on the fixture clients: section naming, the version
// read (plan, source and its fall-backs), page dumps, the order of the
// children, and the failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "TaxReturnFixture.h"
#include "taxreturn/RequestText.h"

namespace trtest {
namespace {

class TaxReturnSectionTest : public TaxReturnTest {
 protected:
  struct Outcome {
    bool ok;
    std::string client;  // the client element's children
    int error;
  };
  Outcome Run(const std::string &request, long clientId = kHead, int plan = 0,
              bool initialized = true) {
    std::unique_ptr<FM_XMLNode> taxReturn = Parse(request);
    FM_XMLNode client("CLIENT", nullptr, nullptr);
    TaxReturnPeer exporter;
    exporter.m_bInitialized = initialized;
    int error = 777;
    testing::internal::CaptureStdout();  // the forms table name, when one is opened
    bool ok = exporter.ExportClientTaxReturn(&client, Client(clientId), plan, taxReturn.get(), &error);
    testing::internal::GetCapturedStdout();
    EXPECT_XML_WELL_FORMED(Serialized(&client));
    return {ok, DumpChildren(&client), error};
  }
};

TEST_F(TaxReturnSectionTest, VersionRead) {
  struct Case {
    long client;
    int plan;
    const char *source;  // null: no attribute
    const char *value;   // field 100 of the last T1P1
  };
  const Case cases[] = {
      {kHead, 0, nullptr, "second"},
      {kHead, 0, "", "second"},
      {kHead, 0, "production", "second"},
      {kHead, 0, "bogus", "second"},
      {kHead, 0, "snapfed", "head federal"},
      {kHead, 0, "SnapFed", "head federal"},  // the host compares without regard to case
      {kHead, 0, "snapfedorprod", "head federal"},
      {kHead, 0, "snapqueorprod", "second"},  // no Quebec snapshot: production
      {kHead, 0, "prodorsnapfed", "second"},
      {kSpouse, 0, "snapfedorprod", "spouse production"},  // federal one lacks record 30
      {kSpouse, 0, "snapqueorprod", "spouse quebec"},
      {kSpouse, 0, "prodorsnapfed", "spouse federal"},   // production lacks record 30
      {kSpouse, 0, "prodorsnapque", "spouse quebec"},
      {kSpouse, 0, "snapque", "spouse quebec"},
      // A plan is the version itself; source is not read.
      {kHead, 2, "snapfed", "head plan B"},
  };
  for (const Case &c : cases) {
    std::string request = "<TAXRETURN tag=\"\"";
    if (c.source != nullptr) request += std::string(" source=\"") + c.source + "\"";
    request += "><PAGECODE id=\"T1P1\" tag=\"P\"><FIELD id=\"100\" tag=\"F\"/></PAGECODE></TAXRETURN>";
    SCOPED_TRACE(request + " client " + std::to_string(c.client) + " plan " + std::to_string(c.plan));
    Outcome out = Run(request, c.client, c.plan);
    EXPECT_TRUE(out.ok);
    std::string last = out.client.substr(out.client.rfind("<P>"));
    EXPECT_EQ(std::string("<P><F>") + c.value + "</F></P>", last);
    EXPECT_EQ(777, out.error);
  }
}

TEST_F(TaxReturnSectionTest, SectionAndPageDumps) {
  const std::string tag30(30, 's');
  struct Case {
    std::string request;
    std::string client;
  };
  const Case cases[] = {
      {"<TAXRETURN/>", "<TAXRETURN/>"},
      {"<TAXRETURN tag=\"" + tag30 + "\"/>", "<" + tag30 + "/>"},
      {"<TAXRETURN tag=\"" + tag30 + "x\"/>", "<TAXRETURN/>"},
      // An empty tag: page elements straight under the client; one page
      // element per instance; FIELD named by its ident exactly as written.
      {"<TAXRETURN tag=\"\"><PAGECODE id=\"T1P1\"><FIELD id=\" 100 \"/><FIELD id=\"999\"/>"
       "</PAGECODE></TAXRETURN>",
       "<PAGECODE id=\"T1P1\"><FIELD id=\" 100 \">first</FIELD></PAGECODE>"
       "<PAGECODE id=\"T1P1\"><FIELD id=\" 100 \">second</FIELD></PAGECODE>"},
      // A page tag names the page elements (no ident); FIELDs keep their own
      // naming; a FIELD ident without digits reads field 0; page dumps give
      // the stored text unreduced.
      {"<TAXRETURN><PAGECODE id=\"T1P3\" tag=\"Page3\"><FIELD id=\"abc\"/>"
       "<FIELD id=\"300\" tag=\"Amount\"/><FIELD id=\"300\" tag=\"" + tag30 + "x\"/></PAGECODE>"
       "<PAGECODE id=\"NOPE\"><FIELD id=\"1\"/></PAGECODE><PAGECODE id=\"S2\" tag=\"\"/></TAXRETURN>",
       "<TAXRETURN><Page3><FIELD id=\"abc\">field zero</FIELD><Amount>0000000000</Amount>"
       "<FIELD id=\"300\">0000000000</FIELD></Page3><PAGECODE id=\"S2\"/></TAXRETURN>"},
      // Form list first (the first FORMLIST only), then the groups, then the
      // page dumps, whatever the request's order; other children ignored.
      {"<TAXRETURN><PAGECODE id=\"S2\"><FIELD id=\"130\"/></PAGECODE><OTHER/>"
       "<PAGEFIELDS tag=\"G1\"><PAGEFIELD id=\"'one'\"/></PAGEFIELDS><FORMLIST/>"
       "<FORMLIST lang=\"E\"/><PAGEFIELDS tag=\"G2\"/></TAXRETURN>",
       "<TAXRETURN><FORMLIST><FORM code=\"T1A\" occurrences=\"3\"/><FORM code=\"S2B\" occurrences=\"1\"/>"
       "<FORM code=\"T4\" occurrences=\"2\"/><FORM code=\"LNG\" occurrences=\"1\"/></FORMLIST>"
       "<G1><PAGEFIELD id=\"'one'\">one</PAGEFIELD></G1><G2/>"
       "<PAGECODE id=\"S2\"><FIELD id=\"130\">Fish & Chips</FIELD></PAGECODE></TAXRETURN>"},
      // Only children named FIELD, exactly, are fields, wherever they stand
      // among others; a field's tag is its attribute wherever it stands.
      {"<TAXRETURN><PAGECODE id=\"S2\"><FIELD id=\"130\"/><field id=\"130\"/><OTHER id=\"130\"/>"
       "<FIELDS id=\"130\"/><FIELD tag=\"T\" id=\"130\"/><FIELD id=\"130\"/></PAGECODE></TAXRETURN>",
       "<TAXRETURN><PAGECODE id=\"S2\"><FIELD id=\"130\">Fish & Chips</FIELD><T>Fish & Chips</T>"
       "<FIELD id=\"130\">Fish & Chips</FIELD></PAGECODE></TAXRETURN>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    Outcome out = Run(c.request);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(c.client, out.client);
  }
}

TEST_F(TaxReturnSectionTest, Failures) {
  const char *request = "<TAXRETURN><PAGECODE id=\"T1P1\"><FIELD id=\"100\"/></PAGECODE></TAXRETURN>";
  struct Case {
    const char *name;
    long client;
    int plan;
    const char *source;
    bool initialized;
    std::string expected;
    int error;
  };
  const Case cases[] = {
      {"not initialised", kHead, 0, "", false, "", 777},
      // The reader cannot start: the empty section stays, the reader's code.
      {"no such plan", kHead, 5, "", true, "<TAXRETURN/>", ENOENT},
      {"no Quebec snapshot", kHead, 0, "snapque", true, "<TAXRETURN/>", ENOENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = std::string("<TAXRETURN source=\"") + c.source + "\">" + (request + 11);
    Outcome out = Run(text, c.client, c.plan, c.initialized);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(c.expected, out.client);
    EXPECT_EQ(c.error, out.error);
  }

  TaxReturnPeer exporter;
  std::unique_ptr<FM_XMLNode> taxReturn = Parse(request);
  FM_XMLNode client("CLIENT", nullptr, nullptr);
  int error = 777;
  EXPECT_FALSE(exporter.ExportClientTaxReturn(nullptr, Client(kHead), 0, taxReturn.get(), &error));
  EXPECT_FALSE(exporter.ExportClientTaxReturn(&client, nullptr, 0, taxReturn.get(), &error));
  EXPECT_FALSE(exporter.ExportClientTaxReturn(&client, Client(kHead), 0, nullptr, &error));
  EXPECT_EQ("", DumpChildren(&client));
  EXPECT_EQ(777, error);
  // A null error pointer is accepted on the failing start too.
  EXPECT_FALSE(exporter.ExportClientTaxReturn(&client, Client(kHead), 9, taxReturn.get(), nullptr));
}

TEST(DecimalPrefix, DigitsSignsAndLimits) {
  const struct {
    const char *text;
    int value;
  } cases[] = {{nullptr, 0},     {"", 0},       {"abc", 0},          {"0", 0},
               {"7", 7},         {"42", 42},    {"130", 130},        {"1234", 1234},
               {"99999", 99999}, {"12a", 12},   {"1a", 1},           {"007", 7},
               {" 12", 12},      {"\t-5", -5},  {"+7", 7},           {"- 5", 0},
               {"2147483647", 2147483647},      {"2147483648", 2147483647},
               {"-2147483648", -2147483647 - 1}, {"-99999999999", -2147483647 - 1}};
  for (const auto &c : cases)
    EXPECT_EQ(c.value, DecimalPrefix(c.text)) << (c.text != nullptr ? c.text : "(null)");
}

}  // namespace
}  // namespace trtest
