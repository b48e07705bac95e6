// The request walk: header elements, the template echo, the FAMILIES and
// CLIENTS parts with their type values, lists and callbacks.
#include <algorithm>
#include <ctime>
#include <vector>

#include "ExportFixture.h"
#include "ZPFlat.h"

using exptest::Compact;
using exptest::ExportFixture;

namespace {

// The stamp's text is compared as the letter T, because the real time changes with each run.
// TimeStartHoldsTheCurrentTime checks the real value on the tree.
const char kHead[] = "<TIMESTART>T</TIMESTART>";

// A client with nothing but its id and type, so an empty template exports just the identity
// attributes. Type 1 comes out as HH, type 2 as SPS.
std::string Client(long id, int type) {
  return "<client id=\"" + std::to_string(id) + "\" type=\"" + std::to_string(type) + "\"/>";
}

// Families 1 (head 11 and spouse 12), 2 (head 21), 3 (no household head).
class RequestWalk : public ExportFixture {
 protected:
  void SetUp() override {
    ExportFixture::SetUp();
    AddFamily(1, "marked=\"1\"", Client(11, 1) + Client(12, 2));
    AddFamily(2, "", Client(21, 1));
    // Client 31 has type 2 and stands alone, so this family's file loads but yields no household
    // head. Several tests rely on that difference from family 9, which has no file at all.
    AddFamily(3, "", Client(31, 2));
    OpenDb();
  }
};

// The text expected for family 1 under an empty template: the head's CLIENT, then the spouse's.
const char kFamily1[] =
    R"(<FAMILY id="1"><CLIENT file="F1_2023.xml" id="11" type="HH"/><CLIENT file="F1_2023.xml" id="12" type="SPS"/></FAMILY>)";
const char kFamily2[] = R"(<FAMILY id="2"><CLIENT file="F2_2023.xml" id="21" type="HH"/></FAMILY>)";

// State shared between a test and its callback, which gets it back as the void pointer. The test
// fills numbers before the walk and reads seen and marked afterwards; next is an index into
// numbers.
struct Cursor {
  std::vector<long> numbers;  // what to deliver, in order
  std::vector<long> seen;     // the number each call found
  std::vector<bool> marked;
  size_t next = 0;
};

// Returns 0 with a number delivered, or 1 when there are no more. The incoming value and flag are
// recorded before that check, so the call that ends the loop is recorded too: one number that is
// used up gives two entries.
int FamilyCallback(void *data, long *family, bool marked, int *) {
  Cursor *c = static_cast<Cursor *>(data);
  c->seen.push_back(*family);
  c->marked.push_back(marked);
  if (c->next >= c->numbers.size()) return 1;
  *family = c->numbers[c->next++];
  return 0;
}

// Works as FamilyCallback does, but takes two numbers per call and records just the client number
// it found, not the family.
int ClientCallback(void *data, long *family, long *client, bool marked, int *) {
  Cursor *c = static_cast<Cursor *>(data);
  c->seen.push_back(*client);
  c->marked.push_back(marked);
  // Both halves of a pair must be present. With six numbers, next = 4 still delivers (5 < 6) and
  // next = 6 ends. Adding to next rather than subtracting from the size also keeps an empty list
  // from wrapping around.
  if (c->next + 1 >= c->numbers.size()) return 1;  // pairs of family and client
  *family = c->numbers[c->next];
  *client = c->numbers[c->next + 1];
  c->next += 2;
  return 0;
}

}  // namespace

TEST_F(RequestWalk, YearProductAndFamilies) {
  bool result = false;
  std::string out = Walk(R"(<R><YEAR>2023</YEAR><PRODUCT>ZPT1</PRODUCT><CLIENTTEMPLATE/>
      <FAMILIES><FAMILY id="1"/><FAMILY id="2"/></FAMILIES></R>)", &result);
  EXPECT_TRUE(result);
  // The whole text is compared, so this also shows that the template is not copied without an echo
  // attribute and that families come in the order of the request.
  EXPECT_EQ(out, std::string("<ZEPRA_EXPORT_RESPONSE>") + kHead +
                     "<YEAR>2023</YEAR><PRODUCT>ZPT1</PRODUCT><FAMILIES>" + kFamily1 + kFamily2 +
                     "</FAMILIES></ZEPRA_EXPORT_RESPONSE>");
}

TEST_F(RequestWalk, ProductSetsTheTxModeOfTheFamilyFiles) {
  // A family of tx mode 3 loads only when opened with tx mode 3.
  AddFamily(4, "txmode=\"3\"", Client(41, 1));
  bool result = false;
  std::string out = Walk(R"(<R><YEAR>2023</YEAR><PRODUCT>zuvede3</PRODUCT><CLIENTTEMPLATE/>
      <FAMILIES><FAMILY id="1"/><FAMILY id="4"/></FAMILIES></R>)", &result);
  EXPECT_TRUE(result);
  // The mode is taken from the request's PRODUCT during the walk, before the family files are
  // opened.
  EXPECT_EQ(m_exporter.m_nTxMode, 3);
  EXPECT_NE(out.find("<PRODUCT>zuvede3</PRODUCT>"), std::string::npos) << out;
  // Family 1 has no tx mode 3 and does not load. It stands first in the list, so finding family 4
  // also shows that a failed load does not end the list.
  EXPECT_EQ(out.find("<FAMILY id=\"1\""), std::string::npos) << out;
  EXPECT_NE(out.find("<FAMILY id=\"4\""), std::string::npos) << out;
}

// Client 19 exists just in the 2021 file, so its id together with the file name F1_2021.xml proves
// which year was opened.
TEST_F(RequestWalk, YearFallsBackToTheDefaultYear) {
  AddFamily(1, "", Client(19, 1), 2021);  // the same family's 2021 file
  g_nDefaultYear = 2021;
  struct Case {
    const char *yearElement;
    // The response repeats the request's YEAR text unchanged, or has an empty element when there
    // is none. The fallback year appears in the file name, not here.
    const char *shown;
  } cases[] = {{"", "<YEAR/>"}, {"<YEAR>0</YEAR>", "<YEAR>0</YEAR>"}, {"<YEAR>abc</YEAR>", "<YEAR>abc</YEAR>"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.yearElement);
    bool result = false;
    std::string out = Walk(std::string("<R>") + c.yearElement +
                               "<CLIENTTEMPLATE/><FAMILIES><FAMILY id=\"1\"/></FAMILIES></R>",
                           &result);
    EXPECT_TRUE(result);
    EXPECT_NE(out.find(c.shown), std::string::npos) << out;
    EXPECT_NE(out.find(R"(<CLIENT file="F1_2021.xml" id="19")"), std::string::npos) << out;
  }
}

// The header is written before the template is looked for, so a failed walk still leaves YEAR and
// an empty PRODUCT in the tree. FAMILIES is never reached.
TEST_F(RequestWalk, NoTemplateFailsAfterTheHeader) {
  bool result = true;
  EXPECT_EQ(Walk("<R><YEAR>2023</YEAR><FAMILIES><FAMILY id=\"1\"/></FAMILIES></R>", &result),
            std::string("<ZEPRA_EXPORT_RESPONSE>") + kHead +
                "<YEAR>2023</YEAR><PRODUCT/></ZEPRA_EXPORT_RESPONSE>");
  EXPECT_FALSE(result);
}

TEST_F(RequestWalk, NullResponseOrRequest) {
  int error = 0;
  // The casts select the overload that takes two trees; a bare null pointer would not say which
  // Export is meant.
  EXPECT_FALSE(m_exporter.Export(static_cast<FM_XMLNode *>(nullptr), static_cast<FM_XMLNode *>(nullptr), &error));
  FM_XMLNode response("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
  EXPECT_FALSE(m_exporter.Export(&response, static_cast<FM_XMLNode *>(nullptr), &error));
  // The time stamp is added before the request is examined, so it is there even with a null
  // request, while YEAR and PRODUCT are not.
  EXPECT_EQ(exptest::Serialized(&response), std::string("<ZEPRA_EXPORT_RESPONSE>") + kHead + "</ZEPRA_EXPORT_RESPONSE>");
}

// A missing attribute means no copy, but an empty one means copy. A value that is not recognised,
// such as maybe, counts as no.
TEST_F(RequestWalk, EchoOfTheTemplate) {
  struct Case {
    const char *attribute;
    bool copied;
  } cases[] = {{"", false},          {" echo=\"\"", true},  {" echo=\"y\"", true},
               {" echo=\"YES\"", true}, {" echo=\"true\"", true}, {" echo=\"no\"", false},
               {" echo=\"n\"", false}, {" echo=\"false\"", false}, {" echo=\"maybe\"", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.attribute);
    bool result = false;
    // The same text serves as request and as expected output, so the copy must keep the attribute
    // and the children exactly. There is no list and no callback here, and the walk still
    // succeeds.
    std::string tmpl = std::string("<CLIENTTEMPLATE") + c.attribute + "><STATUSES/></CLIENTTEMPLATE>";
    std::string out = Walk("<R><YEAR>2023</YEAR>" + tmpl + "</R>", &result);
    EXPECT_TRUE(result);
    EXPECT_EQ(out.find(tmpl) != std::string::npos, c.copied) << out;
  }
}

TEST_F(RequestWalk, ListTypes) {
  struct Case {
    const char *type;
    bool result;
    // A star stands for text filled in below: the first for family 2, the second for the rest of
    // client 21's element.
    const char *families;  // what the response holds from FAMILIES on
  } cases[] = {
      {"", true, "<FAMILIES>*</FAMILIES><CLIENTS><CLIENT*"},
      {" type=\"\"", true, "<FAMILIES>*</FAMILIES><CLIENTS><CLIENT*"},
      {" type=\"XMLLIST\"", true, "<FAMILIES>*</FAMILIES><CLIENTS><CLIENT*"},
      {" type=\"all\"", true, "<FAMILIES/><CLIENTS/>"},
      {" type=\"xmlfilter\"", true, "<FAMILIES/><CLIENTS/>"},
      {" type=\"other\"", true, "<FAMILIES/><CLIENTS/>"},
      // A callback type without a callback ends the walk after FAMILIES.
      {" type=\"zepralist\"", false, "<FAMILIES/>"},
      {" type=\"zepramarked\"", false, "<FAMILIES/>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    // Starts as the opposite of what is expected, so a walk that never set it would fail the
    // check.
    bool result = !c.result;
    std::string out = Walk(std::string("<R><YEAR>2023</YEAR><CLIENTTEMPLATE/><FAMILIES") + c.type +
                               "><FAMILY id=\"2\"/></FAMILIES><CLIENTS" + c.type +
                               "><CLIENT id=\"21\"/></CLIENTS></R>",
                           &result);
    EXPECT_EQ(result, c.result);
    std::string expected = c.families;
    // The stars are replaced from left to right. The first becomes kFamily2, which holds no star
    // itself, so the next search finds the one after CLIENT. Rows without a star stay as they are.
    size_t star = expected.find('*');
    if (star != std::string::npos) expected.replace(star, 1, kFamily2);
    star = expected.find('*');
    if (star != std::string::npos)
      expected.replace(star, 1, R"( file="F2_2023.xml" id="21" type="HH"/></CLIENTS>)");
    size_t at = out.find("<FAMILIES");
    ASSERT_NE(at, std::string::npos) << out;
    // Comparing through to the end of the document shows that no CLIENTS element is begun when a
    // callback type in FAMILIES has no callback.
    EXPECT_EQ(out.substr(at), expected + "</ZEPRA_EXPORT_RESPONSE>");
  }
}

// Family 2 stands after family 3 and again in the second FAMILIES, so its absence from the output
// proves both the early stop and that the second element is ignored.
TEST_F(RequestWalk, FamilyListSkipsMissingFilesAndStopsAtAFamilyWithoutHead) {
  bool result = false;
  std::string out = Walk(R"(<R><YEAR>2023</YEAR><CLIENTTEMPLATE/>
      <FAMILIES><FAMILY id="9"/><FAMILY id="1"/><FAMILY id="3"/><FAMILY id="2"/></FAMILIES>
      <FAMILIES><FAMILY id="2"/></FAMILIES>
      <CLIENTS><CLIENT id="21"/></CLIENTS></R>)", &result);
  EXPECT_TRUE(result);
  // 9 has no file (skipped), 3 has no head (ends the list), the second
  // FAMILIES is not read, CLIENTS still runs.
  EXPECT_EQ(out, std::string("<ZEPRA_EXPORT_RESPONSE>") + kHead + "<YEAR>2023</YEAR><PRODUCT/><FAMILIES>" +
                     kFamily1 + R"(</FAMILIES><CLIENTS><CLIENT file="F2_2023.xml" id="21" type="HH"/></CLIENTS>)" +
                     "</ZEPRA_EXPORT_RESPONSE>");
}

// A plan letter may follow the number with or without a space and is shown in upper case: 21b
// gives id 21 and plan B. The order is that of the request, so spouse 12 comes before head 11. The
// last entry, 21 without a plan, would show if client 999 did not end the list.
TEST_F(RequestWalk, ClientListWithPlansAndUnknownClients) {
  bool result = false;
  std::string out = Walk(R"(<R><YEAR>2023</YEAR><CLIENTTEMPLATE/><CLIENTS>
      <CLIENT id="12 C"/><CLIENT id="11 Y"/><CLIENT id="21b"/><CLIENT id="999"/><CLIENT id="21"/>
      </CLIENTS></R>)", &result);
  EXPECT_TRUE(result);
  // Plan Y (25) shows no letter; client 999 is in no family and ends the list.
  EXPECT_EQ(out, Compact(std::string("<ZEPRA_EXPORT_RESPONSE>") + kHead + R"(<YEAR>2023</YEAR><PRODUCT/><CLIENTS>
      <CLIENT file="F1_2023.xml" id="12" plan="C" type="SPS"/>
      <CLIENT file="F1_2023.xml" id="11" type="HH"/>
      <CLIENT file="F2_2023.xml" id="21" plan="B" type="HH"/>
      </CLIENTS></ZEPRA_EXPORT_RESPONSE>)"));
}

TEST_F(RequestWalk, FamilyCallbackReplacesTheListsAndSkipsClients) {
  Cursor cursor;
  cursor.numbers = {2, 9, 1};  // 9 does not load and is passed over
  // The callback works on this cursor through its address, so the cursor must stay alive until the
  // walk is over.
  m_exporter.SetNextFamilyCallBack(&cursor, FamilyCallback);
  bool result = false;
  std::string out = Walk(R"(<R><YEAR>2023</YEAR><CLIENTTEMPLATE/>
      <FAMILIES type="zepramarked"><FAMILY id="3"/></FAMILIES><CLIENTS><CLIENT id="21"/></CLIENTS></R>)",
                         &result);
  EXPECT_TRUE(result);
  EXPECT_EQ(out, std::string("<ZEPRA_EXPORT_RESPONSE>") + kHead + "<YEAR>2023</YEAR><PRODUCT/><FAMILIES>" +
                     kFamily2 + kFamily1 + "</FAMILIES></ZEPRA_EXPORT_RESPONSE>");
  // The numbers start at 0 and then hold what the callback wrote last.
  EXPECT_EQ(cursor.seen, (std::vector<long>{0, 2, 9, 1}));
  // Four calls for three numbers, the last being the one that returns 1. The flag is true on each
  // because the type is zepramarked.
  EXPECT_EQ(cursor.marked, (std::vector<bool>{true, true, true, true}));
}

// A registered callback is enough to produce FAMILIES, even when the request has no such element.
// Without a type the flag is false, both on the call that delivers family 1 and on the one that
// ends the loop.
TEST_F(RequestWalk, FamilyCallbackWithoutFamiliesElementAndUnmarkedTypes) {
  Cursor cursor;
  cursor.numbers = {1};
  m_exporter.SetNextFamilyCallBack(&cursor, FamilyCallback);
  bool result = false;
  std::string out = Walk("<R><YEAR>2023</YEAR><CLIENTTEMPLATE/></R>", &result);
  EXPECT_TRUE(result);
  EXPECT_NE(out.find(std::string("<FAMILIES>") + kFamily1 + "</FAMILIES>"), std::string::npos) << out;
  EXPECT_EQ(cursor.marked, (std::vector<bool>{false, false}));
}

TEST_F(RequestWalk, ClientCallbackReplacesTheClientListAndSkipsFamilies) {
  Cursor cursor;
  // Read as the pairs (1, 12), (2, 99) and (2, 21). The middle one is passed over and the loop
  // goes on, so 21 is still exported.
  cursor.numbers = {1, 12, 2, 99, 2, 21};  // client 99 is not in family 2
  m_exporter.SetNextClientCallBack(&cursor, ClientCallback);
  bool result = false;
  std::string out = Walk(R"(<R><YEAR>2023</YEAR><CLIENTTEMPLATE/>
      <FAMILIES><FAMILY id="1"/></FAMILIES><CLIENTS type="zepramarked"><CLIENT id="11"/></CLIENTS></R>)",
                         &result);
  EXPECT_TRUE(result);
  EXPECT_EQ(out, Compact(std::string("<ZEPRA_EXPORT_RESPONSE>") + kHead + R"(<YEAR>2023</YEAR><PRODUCT/><CLIENTS>
      <CLIENT file="F1_2023.xml" id="12" type="SPS"/><CLIENT file="F2_2023.xml" id="21" type="HH"/>
      </CLIENTS></ZEPRA_EXPORT_RESPONSE>)"));
  EXPECT_EQ(cursor.marked.front(), true);
}

// A failed Init does not make Export fail: the family file still loads and its FAMILY element is
// written, but with no CLIENT inside.
TEST_F(RequestWalk, UninitialisedExporterWritesFamiliesWithoutClients) {
  CExportKwXML fresh;
  int error = 0;
  EXPECT_FALSE(fresh.Init(1, 2019, &error));  // no dictionary for 2019
  std::unique_ptr<FM_XMLNode> request =
      exptest::Tree("<R><YEAR>2023</YEAR><CLIENTTEMPLATE/><FAMILIES><FAMILY id=\"1\"/></FAMILIES></R>");
  FM_XMLNode response("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
  EXPECT_TRUE(fresh.Export(&response, request.get(), &error));
  std::string out = exptest::Serialized(&response);
  EXPECT_NE(out.find("<FAMILIES><FAMILY id=\"1\"/></FAMILIES>"), std::string::npos) << out;
}

// Unlike family 9 in the test above, which does not load and is passed over, family 3 loads and
// then ends the loop. Its FAMILY element must not remain in the response, and family 2 is never
// delivered.
TEST_F(RequestWalk, FamilyCallbackEndsAtAFamilyWithoutHead) {
  Cursor cursor;
  cursor.numbers = {1, 3, 2};  // 3 has no household head
  m_exporter.SetNextFamilyCallBack(&cursor, FamilyCallback);
  bool result = false;
  std::string out = Walk("<R><YEAR>2023</YEAR><CLIENTTEMPLATE/></R>", &result);
  EXPECT_TRUE(result);  // the loop ends, the walk succeeds
  EXPECT_EQ(out, std::string("<ZEPRA_EXPORT_RESPONSE>") + kHead + "<YEAR>2023</YEAR><PRODUCT/><FAMILIES>" +
                     kFamily1 + "</FAMILIES></ZEPRA_EXPORT_RESPONSE>");
  EXPECT_EQ(cursor.seen, (std::vector<long>{0, 1}));  // not asked after family 3
}

TEST_F(RequestWalk, ClientCallbackPassesOverFamiliesThatDoNotLoadAndEndsAtAFailingClient) {
  // With KEYWORDS in the template a client without a permanent record fails.
  AddFamily(1, "", R"(<client id="11" type="1"/><client id="12" type="2"><perm><k n="102">Roy</k></perm></client>)");
  AddFamily(5, "", Client(51, 1));
  Cursor cursor;
  // The pairs are (9, 91), passed over; (1, 12), exported; (5, 51), which fails and ends the loop;
  // and (2, 21), never asked for.
  cursor.numbers = {9, 91, 1, 12, 5, 51, 2, 21};  // family 9 has no file
  m_exporter.SetNextClientCallBack(&cursor, ClientCallback);
  bool result = false;
  std::string out = Walk("<R><YEAR>2023</YEAR><CLIENTTEMPLATE><KEYWORDS/></CLIENTTEMPLATE></R>", &result);
  EXPECT_TRUE(result);
  EXPECT_NE(out.find(R"(<CLIENT file="F1_2023.xml" id="12" type="SPS"><KEYWORDS)"), std::string::npos) << out;
  // The failing client's element stays in the response, empty, as the last one in CLIENTS.
  EXPECT_NE(out.find(R"(<CLIENT file="F5_2023.xml" id="51" type="HH"/></CLIENTS>)"), std::string::npos) << out;
  EXPECT_EQ(out.find("id=\"21\""), std::string::npos) << out;
  EXPECT_EQ(cursor.seen, (std::vector<long>{0, 91, 12}));  // not asked after client 51
}

// A client callback type without a client callback ends the walk at once
// with the result the FAMILIES part left.
TEST_F(RequestWalk, MissingClientCallbackReturnsWhatTheFamiliesPartGave) {
  // The middle row differs from the first only in the family, so the returned result can come from
  // nothing but the FAMILIES part. With no FAMILIES at all it is false.
  struct Case {
    const char *families;
    bool result;
  } cases[] = {
      {"<FAMILIES><FAMILY id=\"1\"/></FAMILIES>", true},
      {"<FAMILIES><FAMILY id=\"3\"/></FAMILIES>", false},  // ended at a family without head
      {"", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.families);
    bool result = !c.result;
    std::string out = Walk(std::string("<R><YEAR>2023</YEAR><CLIENTTEMPLATE/>") + c.families +
                               "<CLIENTS type=\"zepralist\"><CLIENT id=\"21\"/></CLIENTS></R>",
                           &result);
    EXPECT_EQ(result, c.result);
    // The empty CLIENTS element is already in place when the missing callback ends the walk.
    EXPECT_NE(out.find("<CLIENTS/></ZEPRA_EXPORT_RESPONSE>"), std::string::npos) << out;
  }
}

// The client list passes over a client whose family file does not load for
// the request's year and one that its family's file does not hold.
TEST_F(RequestWalk, ClientListSkipsWhatDoesNotLoadOrIsNotHeld) {
  // Family 2 has no 2022 file, so client 21 fails to load, while client 12 is missing from a file
  // that does load. Client 11 stands last to show that neither ends the list, as the wholly
  // unknown client 999 does above.
  AddFamily(1, "", Client(11, 1), 2022);  // family 1's 2022 file lacks client 12
  bool result = false;
  std::string out = Walk(R"(<R><YEAR>2022</YEAR><CLIENTTEMPLATE/><CLIENTS>
      <CLIENT id="21"/><CLIENT id="12"/><CLIENT id="11"/></CLIENTS></R>)", &result);
  EXPECT_TRUE(result);
  EXPECT_EQ(out, std::string("<ZEPRA_EXPORT_RESPONSE>") + kHead +
                     R"(<YEAR>2022</YEAR><PRODUCT/><CLIENTS><CLIENT file="F1_2022.xml" id="11" type="HH"/>)" +
                     "</CLIENTS></ZEPRA_EXPORT_RESPONSE>");
}

// TIMESTART is the time of the export (YYYYDDMMHHMMSS, UTC), in the walk and
// in the header.
TEST_F(RequestWalk, TimeStartHoldsTheCurrentTime) {
  for (int header = 0; header < 2; ++header) {
    SCOPED_TRACE(header ? "ExportHeader" : "walk");
    std::unique_ptr<FM_XMLNode> request = exptest::Tree("<R><YEAR>2023</YEAR><CLIENTTEMPLATE/></R>");
    FM_XMLNode response("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
    int error = 0;
    // The clock is read on both sides of the call, since a second may pass during the export.
    time_t before = time(nullptr);
    if (header)
      EXPECT_TRUE(m_exporter.ExportHeader(&response, request.get(), &error));
    else
      EXPECT_TRUE(m_exporter.Export(&response, request.get(), &error));
    time_t after = time(nullptr);
    FM_XMLPOS pos = nullptr;
    FM_XMLNode *stamp = response.GetFirst("TIMESTART", nullptr, &pos);
    ASSERT_NE(stamp, nullptr);
    ASSERT_NE(stamp->GetData(), nullptr);
    std::vector<std::string> expected;
    // Each second of the interval is an accepted stamp. If before is 100 and after is 101, the
    // texts for both are candidates.
    for (time_t t = before; t <= after; ++t) {
      char text[32] = "";
      ZPFlat_BinaryDateToYYYYDDMMHHMMSS(static_cast<uint32_t>(t), text);
      expected.push_back(text);
    }
    EXPECT_NE(std::find(expected.begin(), expected.end(), stamp->GetData()), expected.end())
        << stamp->GetData() << " is not " << expected.front();
  }
}
