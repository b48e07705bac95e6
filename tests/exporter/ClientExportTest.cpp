// One client: the CLIENT attributes, the sections in their fixed order with
// their failure rules, and STATUSES from the summary record.
#include <functional>

#include "ExportFixture.h"
#include "FamFile.h"
#include "FamMem.h"

using exptest::Compact;
using exptest::ExportFixture;
using exptest::Serialized;

namespace {

// Checks what the exporter writes for a single client, by comparing the serialised parent element
// with expected text. Each test first describes its families as XML, then opens the database, and
// only then exports. Most go through Export, which parses a template, loads the 2023 file of
// family 5, looks up the member and hands both to ExportClient under a fresh parent P. The last
// tests call the exporter directly where they need a missing argument, an uninitialised exporter
// or a null error pointer. The template decides which sections are asked for, while the exporter
// decides their order and whether a failure ends the client.
class ClientExport : public ExportFixture {
 protected:
  // Exports client id of family 5 with a template; the serialised parent.
  std::string Export(long id, int plan, const std::string &tmpl, bool *result, int *error = nullptr) {
    // Stands in when the caller passes no error pointer, so ExportClient always gets a valid one
    // through this helper; the null case has its own test below.
    int ignored = 0;
    if (error == nullptr) error = &ignored;
    std::unique_ptr<FM_XMLNode> t = exptest::Tree(tmpl);
    // An EXPECT and not an ASSERT, because gtest's fatal assertions return without a value and
    // cannot be used in a function that returns a string. A failed check therefore goes on to the
    // export.
    EXPECT_NE(t, nullptr);
    CFamFile family(5, 2023, 1, false);
    EXPECT_TRUE(family.InitializeFromFile(false)) << family.GetLoadError();
    CFamMem *member = family.GetMemberById(id);
    EXPECT_NE(member, nullptr);
    FM_XMLNode parent("P", nullptr, nullptr);
    *result = m_exporter.ExportClient(&parent, member, plan, t.get(), error);
    return Serialized(&parent);
  }
};

}  // namespace

// Plans 1 to 24 map to the letters A to X, and both ends are checked: 1 gives A, 24 gives X. Plans
// 0, 25 and 26 lie outside that range and leave the plan attribute out. Client types 1 to 4 give
// HH, SPS, DEP_HH and DEP_SPS.
TEST_F(ClientExport, TypesAndPlanLetters) {
  AddFamily(5, "", R"(<client id="51" type="1"/><client id="52" type="2"/>
                      <client id="53" type="3"/><client id="54" type="4"/>)");
  OpenDb();
  struct Case {
    long id;
    int plan;
    const char *element;
  } cases[] = {
      {51, 0, R"(<CLIENT file="F5_2023.xml" id="51" type="HH"/>)"},
      {52, 1, R"(<CLIENT file="F5_2023.xml" id="52" plan="A" type="SPS"/>)"},
      {53, 24, R"(<CLIENT file="F5_2023.xml" id="53" plan="X" type="DEP_HH"/>)"},
      {54, 25, R"(<CLIENT file="F5_2023.xml" id="54" type="DEP_SPS"/>)"},
      {51, 26, R"(<CLIENT file="F5_2023.xml" id="51" type="HH"/>)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("client " + std::to_string(c.id) + " plan " + std::to_string(c.plan));
    bool result = false;
    // Compares the whole output, so an extra attribute or a changed attribute order fails too.
    EXPECT_EQ(Export(c.id, c.plan, "<CLIENTTEMPLATE/>", &result), std::string("<P>") + c.element + "</P>");
    EXPECT_TRUE(result);
  }
}

// Each rejected byte is replaced and not dropped, so the length stays at eight: 41 09 7B 7E E9 7A
// 20 42 reads back as A0000z B. The bytes 7A and 7B sit on either side of the upper limit. Client
// 52 has a permanent record without keyword 12833 and client 53 has no such record; both get no
// clientcode attribute.
TEST_F(ClientExport, ClientCodeBytesOutsideTheRangeBecomeZero) {
  // "A", tab, "{", "~", 0xE9, "z", " ", "B": only 0x20 ... 0x7A stay.
  AddFamily(5, "", R"(<client id="51" type="1"><perm><k n="103">x</k>
                      <k n="12833" hex="41097B7EE97A2042"/></perm></client>
                      <client id="52" type="2"><perm><k n="103">no code</k></perm></client>
                      <client id="53" type="3"/>)");
  OpenDb();
  bool result = false;
  EXPECT_EQ(Export(51, 0, "<CLIENTTEMPLATE/>", &result),
            R"(<P><CLIENT file="F5_2023.xml" id="51" type="HH" clientcode="A0000z B"/></P>)");
  EXPECT_EQ(Export(52, 0, "<CLIENTTEMPLATE/>", &result),
            R"(<P><CLIENT file="F5_2023.xml" id="52" type="SPS"/></P>)");
  EXPECT_EQ(Export(53, 0, "<CLIENTTEMPLATE/>", &result),
            R"(<P><CLIENT file="F5_2023.xml" id="53" type="DEP_HH"/></P>)");
}

// The expected values show the mapping: byte2 is the federal status and byte1 the Quebec one. Bit
// 0x100 of word1 gives the federal consent, 0x200 the Quebec consent, and 0x1000 of word2 the tax
// documents flag. Times are written as year, day, month, then the time of day, so
// 2024-04-10T08:15:30Z becomes 20241004081530. Plain numbers count seconds from 1970: activity 1
// ends in 000001.
TEST_F(ClientExport, Statuses) {
  AddFamily(5, "", R"(
      <client id="51" type="1"><summary created="2022-11-03T14:00:00Z" activity="2024-04-10T08:15:30Z"
          word1="0x300" word2="0x1000" byte1="4" byte2="5"/></client>
      <client id="52" type="2"><summary created="0" activity="1" word1="0x100" byte1="0" byte2="0"/></client>
      <client id="53" type="3"/>)");
  OpenDb();
  struct Case {
    long id;
    const char *statuses;
  } cases[] = {
      {51, R"(<STATUSES><STATUS_FEDERAL>5</STATUS_FEDERAL><STATUS_QUEBEC>4</STATUS_QUEBEC>
              <STATUS_EFILE_CONSENT>true</STATUS_EFILE_CONSENT>
              <STATUS_EFILE_CONSENT_QUEBEC>true</STATUS_EFILE_CONSENT_QUEBEC>
              <STATUS_GOT_TAX_DOCS>true</STATUS_GOT_TAX_DOCS>
              <STATUS_LAST_ACTIVITY>20241004081530</STATUS_LAST_ACTIVITY>
              <STATUS_CREATE_TIME>20220311140000</STATUS_CREATE_TIME></STATUSES>)"},
      // Quebec number 0: no STATUS_QUEBEC; federal 0 still written.
      {52, R"(<STATUSES><STATUS_FEDERAL>0</STATUS_FEDERAL>
              <STATUS_EFILE_CONSENT>true</STATUS_EFILE_CONSENT>
              <STATUS_LAST_ACTIVITY>19700101000001</STATUS_LAST_ACTIVITY>
              <STATUS_CREATE_TIME>19700101000000</STATUS_CREATE_TIME></STATUSES>)"},
      // No summary record: nothing to report, an empty section.
      {53, "<STATUSES/>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("client " + std::to_string(c.id));
    bool result = false;
    std::string out = Export(c.id, 0, "<CLIENTTEMPLATE><STATUSES/></CLIENTTEMPLATE>", &result);
    EXPECT_TRUE(result);
    size_t at = out.find("<STATUSES");
    // Has to stop the test here, since substr throws when it is given npos as its start.
    ASSERT_NE(at, std::string::npos) << out;
    // The remainder must run right up to the closing tags, which also proves that nothing follows
    // STATUSES in the client.
    EXPECT_EQ(out.substr(at), Compact(c.statuses) + "</CLIENT></P>");
  }
}

// The template lists the sections in exactly the reverse of the expected order, so an exporter
// that followed the template would fail every comparison. Record type 19 feeds CRAT1DATA and type
// 21 feeds CRANOADATA, while the tag attributes rename the other two elements to R1 and KWS.
TEST_F(ClientExport, SectionsComeInTheirFixedOrder) {
  AddFamily(5, "", R"(<client id="51" type="1"><perm><k n="102">Roy</k></perm>
      <rec type="19"><text>&lt;SLIPS/&gt;</text></rec><rec type="21"><text>&lt;NOA/&gt;</text></rec>
      <ret v="0"><page code="T1P1"><f n="100">7</f></page></ret></client>)");
  OpenDb();
  bool result = false;
  std::string out = Export(51, 0, R"(<CLIENTTEMPLATE><STATUSES/>
      <TAXRETURN tag="R1"/><KEYWORDS tag="KWS" type=""/><CRANOADATA/><CRAT1DATA/></CLIENTTEMPLATE>)",
                           &result);
  EXPECT_TRUE(result);
  size_t slips = out.find("<CRAT1DATA>"), noa = out.find("<CRANOADATA>"), kws = out.find("<KWS");
  size_t ret = out.find("<R1"), statuses = out.find("<STATUSES");
  // Must come before the comparisons: npos is the largest size_t, so a missing STATUSES would
  // otherwise pass as coming last.
  for (size_t at : {slips, noa, kws, ret, statuses}) ASSERT_NE(at, std::string::npos) << out;
  EXPECT_LT(slips, noa) << out;
  EXPECT_LT(noa, kws) << out;
  EXPECT_LT(kws, ret) << out;
  EXPECT_LT(ret, statuses) << out;
}

TEST_F(ClientExport, FailingTaxReturnEndsOnlyTheTaxReturns) {
  // No federal snapshot: the first TAXRETURN fails, the second is not tried,
  // STATUSES is still written and the client counts as exported.
  AddFamily(5, "", R"(<client id="51" type="1"><summary byte2="3"/>
      <ret v="0"><page code="T1P1"><f n="100">7</f></page></ret></client>)");
  OpenDb();
  bool result = false;
  std::string out = Export(51, 0, R"(<CLIENTTEMPLATE><STATUSES/>
      <TAXRETURN tag="SNAP" source="snapfed"/><TAXRETURN tag="PROD"/></CLIENTTEMPLATE>)", &result);
  EXPECT_TRUE(result);
  EXPECT_EQ(out.find("<PROD"), std::string::npos) << out;
  // The 3 is byte2 of the summary, so finding it shows that the export went on after the failed
  // return.
  EXPECT_NE(out.find("<STATUS_FEDERAL>3</STATUS_FEDERAL>"), std::string::npos) << out;
}

TEST_F(ClientExport, FailingKeywordSectionEndsTheClient) {
  // Without a permanent record the keyword section fails: the CLIENT element
  // keeps what it has, STATUSES is not reached.
  AddFamily(5, "", R"(<client id="51" type="1"><summary byte2="3"/></client>)");
  OpenDb();
  // Starts as true so that the false expected below can only come from the call.
  bool result = true;
  std::string out = Export(51, 0, "<CLIENTTEMPLATE><KEYWORDS/><STATUSES/></CLIENTTEMPLATE>", &result);
  EXPECT_FALSE(result);
  EXPECT_NE(out.find("<CLIENT file=\"F5_2023.xml\" id=\"51\" type=\"HH\""), std::string::npos) << out;
  EXPECT_EQ(out.find("STATUSES"), std::string::npos) << out;
}

TEST_F(ClientExport, PlansTwentyFiveAndTwentySixReachTheKeywordSection) {
  // The full keyword export reads plan p's record (type 22, selector p).
  AddFamily(5, "", R"(<client id="51" type="1"><perm><k n="102">Roy</k></perm>
      <rec type="22" sel="25"><k n="345">plan Y phone</k></rec>
      <rec type="22" sel="26"><k n="345">plan Z phone</k></rec></client>)");
  OpenDb();
  bool result = false;
  std::string y = Export(51, 25, "<CLIENTTEMPLATE><KEYWORDS/></CLIENTTEMPLATE>", &result);
  EXPECT_NE(y.find("plan Y phone"), std::string::npos) << y;
  // The plan number selects the record although it has no letter to show. The phone text holds
  // "plan Y" but never "plan=", so this search can only hit an attribute.
  EXPECT_EQ(y.find("plan="), std::string::npos) << y;
  std::string z = Export(51, 26, "<CLIENTTEMPLATE><KEYWORDS/></CLIENTTEMPLATE>", &result);
  EXPECT_NE(z.find("plan Z phone"), std::string::npos) << z;
}

TEST_F(ClientExport, RefusesWithoutParentClientOrInitialisation) {
  AddFamily(5, "", R"(<client id="51" type="1"/>)");
  OpenDb();
  CFamFile family(5, 2023, 1, false);
  ASSERT_TRUE(family.InitializeFromFile(false));
  FM_XMLNode parent("P", nullptr, nullptr);
  // An arbitrary non-zero marker: a refused call must leave the caller's error code as it was.
  int error = 777;
  CExportKwXML fresh;
  EXPECT_FALSE(fresh.ExportClient(&parent, family.GetHH(), 0, nullptr, &error));
  EXPECT_FALSE(m_exporter.ExportClient(nullptr, family.GetHH(), 0, nullptr, &error));
  EXPECT_FALSE(m_exporter.ExportClient(&parent, nullptr, 0, nullptr, &error));
  EXPECT_EQ(error, 777);
  // One parent serves all three refusals, so this shows that none of them added even an empty
  // CLIENT element.
  EXPECT_EQ(Serialized(&parent), "<P/>");
}

// The e-file section is built for the client's own tax year, not the
// exporter's: a client of the 2023 family file whose year is 2022 gets the
// document of its 2022 return.
TEST_F(ClientExport, EfileSectionGetsTheClientsTaxYear) {
  AddFamily(5, "", R"(<client id="51" type="1" year="2022"/>)");
  // The same family and client again, but in the 2022 file; only this one holds a return.
  AddFamily(5, "", R"(<client id="51" type="1"><ret v="0"><page code="T1P1"/></ret></client>)", 2022);
  OpenDb();
  bool result = false;
  std::string out = Export(51, 0, "<CLIENTTEMPLATE><CRAT1EFILEDATA/></CLIENTTEMPLATE>", &result);
  EXPECT_TRUE(result);
  // The element name appears twice because the section element wraps a document whose own root has
  // the same name.
  EXPECT_NE(out.find(R"(<CRAT1EFILEDATA><CRAT1EFILEDATA><T1EFILE year="2022" client="51")"), std::string::npos)
      << out;
}

// A null error pointer is tolerated by every section, also where the section
// writes an error code (a return the page reader cannot start, a stored CRA
// document that does not parse).
TEST_F(ClientExport, NullErrorPointerThroughEverySection) {
  // The stored texts unescape to opening tags that are never closed, so the family file itself
  // loads and only the later parse of each text fails. There is no return for TAXRETURN to read.
  AddFamily(5, "", R"(<client id="51" type="1"><perm><k n="102">Roy</k></perm>
      <rec type="19"><text>&lt;SLIPS&gt;</text></rec><rec type="21"><text>&lt;NOA&gt;</text></rec></client>)");
  OpenDb();
  CFamFile family(5, 2023, 1, false);
  ASSERT_TRUE(family.InitializeFromFile(false));
  CFamMemAllData *client = family.GetHH();
  std::unique_ptr<FM_XMLNode> keywords = exptest::Tree("<KEYWORDS type=\"\"><KW id=\"102\"/></KEYWORDS>");
  std::unique_ptr<FM_XMLNode> taxReturn = exptest::Tree("<TAXRETURN/>");
  std::unique_ptr<FM_XMLNode> section = exptest::Tree("<S/>");
  // Shared by all the cases and filling up as they run, which is why only results and codes are
  // compared below, not the output.
  FM_XMLNode parent("P", nullptr, nullptr);
  struct Case {
    const char *what;
    bool writesCode;  // with this client, the section sets an error code
    std::function<bool(int *)> call;
  } cases[] = {
      {"KEYWORDS", true,
       [&](int *e) { return m_exporter.ExportClientKwSection(&parent, client, 0, keywords.get(), e); }},
      {"TAXRETURN", true,
       [&](int *e) { return m_exporter.ExportClientTaxReturn(&parent, client, 0, taxReturn.get(), e); }},
      {"CRAT1DATA", true,
       [&](int *e) { return m_exporter.ExportClientCraTSlips(&parent, client, section.get(), e); }},
      {"CRANOADATA", true,
       [&](int *e) { return m_exporter.ExportClientCraNoa(&parent, client, section.get(), e); }},
      {"CRAT1EFILEDATA", false,
       [&](int *e) { return m_exporter.ExportClientT1Efile(&parent, 5, 51, 2023, section.get(), e); }},
      {"CLIENT with every section", true, [&](int *e) {
         // KEYWORDS is left out here: a keyword section that fails ends the client, and the tax
         // return and STATUSES would then not be reached.
         std::unique_ptr<FM_XMLNode> all = exptest::Tree(
             "<CLIENTTEMPLATE><CRAT1DATA/><CRANOADATA/><CRAT1EFILEDATA/><TAXRETURN/><STATUSES/></CLIENTTEMPLATE>");
         return m_exporter.ExportClient(&parent, client, 0, all.get(), e);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int error = 0;
    // Runs the same section twice, first with a code to fill and then with null, and both must
    // return the same result.
    bool withCode = c.call(&error);
    bool withNull = c.call(nullptr);
    EXPECT_EQ(withNull, withCode);
    // Checked in one direction only: a case marked false may set a code or not.
    if (c.writesCode) {
      EXPECT_NE(error, 0);
    }
  }
}
