// The client keyword section: section names, the three modes, the full
// export's fixed keywords and records by plan, the keyword and tagged lists
// through the page reader, and the failures the client export sees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FM_XMLNode.h"
#include "FamMem.h"
#include "KwList.h"
#include "KwTestUtil.h"
#include "keywords/EscapeXml.h"

using kwtest::DumpChildren;
using kwtest::FamilyDb;
using kwtest::KwPeer;

namespace {

// The household head of these tests: fixed keywords stored out of order
// (704 is unknown to the dictionary), a record per plan kind, and returns
// whose keyword values the page reader serves.
const char kClient[] =
    "<perm><k n=\"701\">1 rue A</k><k n=\"102\">Tremblay</k><k n=\"704\">QC</k>"
    "<k n=\"103\">H\xC3\xA9l\xC3\xA8ne</k><k n=\"500\">X</k></perm>"
    "<rec type=\"22\" sel=\"0\"><k n=\"600\">plan none</k></rec>"
    "<rec type=\"22\" sel=\"1\"><k n=\"600\">plan A</k></rec>"
    "<rec type=\"23\"><k n=\"610\">plan G</k></rec>"
    "<rec type=\"24\"><k n=\"620\">plan H</k></rec>"
    "<ret v=\"0\">"
    "<v q=\"345\">(K1A) 0B1-X2</v>"
    "<v q=\"101..E1..205\">Employer A</v>"
    "<v q=\"102\">Tremblay</v>"
    "<v q=\"540..E1\">one</v><v q=\"540..E2\">two</v><v q=\"540..E3\">three</v>"
    "<v q=\"530\">1^2 &amp; \xC3\xA9</v>"
    "</ret>"
    "<ret v=\"1\"><v q=\"345\">plan A phone</v></ret>";

// Parses one template element and hands it to the caller, who must delete it. A text that does not
// load is reported through ADD_FAILURE, since the fatal ASSERT macros cannot be used in a function
// that returns a value; the caller gets null and has to stop by itself.
FM_XMLNode *LoadTemplate(const std::string &xml) {
  FM_XMLNode *node = new FM_XMLNode();
  const char *end = nullptr;
  int error = 0;
  if (!node->Load(xml.c_str(), &end, &error)) {
    ADD_FAILURE() << "template does not load: " << xml;
    delete node;
    return nullptr;
  }
  return node;
}

// Each test gets a fresh database built from kClient, an export object and an empty CLIENT
// element. SetUp stops the test if either of the first two is not ready, so a broken setup does
// not look like a failed export.
class KwSection : public testing::Test {
 protected:
  KwSection() : db(kClient), client("CLIENT", nullptr, nullptr) {}
  void SetUp() override {
    ASSERT_TRUE(db.Ok()) << db.Error();
    ASSERT_TRUE(peer.Ready());
  }
  // Runs the section for the template text; the client element's children.
  std::string Run(const std::string &templ, int plan = 0, bool expected = true) {
    // The template is deleted before the result is read, so the exported section must not depend
    // on its nodes. Clean empties the shared client element at the end; without it, the next case
    // of a loop would also see the sections of the cases before.
    FM_XMLNode *keywords = LoadTemplate(templ);
    if (keywords == nullptr) return "";
    int error = 0;
    EXPECT_EQ(expected, peer.ExportClientKwSection(&client, db.HH(), plan, keywords, &error));
    delete keywords;
    EXPECT_XML_WELL_FORMED(kwtest::Serialized(&client));
    std::string out = DumpChildren(&client);
    client.Clean();
    return out;
  }
  FamilyDb db;
  KwPeer peer;
  FM_XMLNode client;
};

struct ListCase {
  const char *what;
  const char *templ;
  int plan;
  const char *expected;
};

// In the first case the stored value (K1A) 0B1-X2 loses its brackets, space and hyphen through
// nosep and becomes K1A0B1X2. The tag Phone (home) becomes Phone__home_, as the space and each
// bracket turn into an underscore. Specifier 101..E2..205 has no stored value, only E1 has one, so
// minOccurs gives an empty KW element that carries the specifier as its id. Further down, 1^2
// becomes 12 because the caret is removed.
const ListCase kListCases[] = {
    {"tagged list of the worked example",
     "<KEYWORDS type=\"kwtag\" tag=\"Donnees\"><KW id=\"345\" tag=\"Phone (home)\" nosep=\"Y\"/>"
     "<KW id=\"101..E2..205\" minOccurs=\"1\"/></KEYWORDS>",
     0, "<Donnees><Phone__home_>K1A0B1X2</Phone__home_><KW id=\"101..E2..205\"/></Donnees>"},
    {"kwattrib is the same as kwtag",
     "<KEYWORDS type=\"kwattrib\" tag=\"Donnees\"><KW id=\"345\" tag=\"Phone (home)\" nosep=\"Y\"/>"
     "<KW id=\"101..E2..205\" minOccurs=\"1\"/></KEYWORDS>",
     0, "<Donnees><Phone__home_>K1A0B1X2</Phone__home_><KW id=\"101..E2..205\"/></Donnees>"},
    {"keyword list of the worked example",
     "<KEYWORDS type=\"\" tag=\"Donnees\"><KW id=\"345\" tag=\"Phone (home)\" nosep=\"Y\"/>"
     "<KW id=\"101..E2..205\" minOccurs=\"1\"/></KEYWORDS>",
     0,
     "<Donnees><KW name=\"KW\" id=\"345\"><VALUE>(K1A) 0B1-X2</VALUE></KW>"
     "<KW name=\"KW\" id=\"101..E2..205\"><VALUE/></KW></Donnees>"},
    {"three values in reader order, each named as the reader qualified it",
     "<KEYWORDS type=\"\"><KW id=\"540\"/></KEYWORDS>", 0,
     "<KEYWORDS><KW name=\"KW\" id=\"540..E1\"><VALUE>one</VALUE></KW>"
     "<KW name=\"KW\" id=\"540..E2\"><VALUE>two</VALUE></KW>"
     "<KW name=\"KW\" id=\"540..E3\"><VALUE>three</VALUE></KW></KEYWORDS>"},
    {"untagged values of the tagged list carry their specifier",
     "<KEYWORDS type=\"kwtag\"><KW id=\"540..E2\" tag=\"\"/><KW id=\"540\" tag=\"N\"/></KEYWORDS>", 0,
     "<KEYWORDS><KW id=\"540..E2\">two</KW><N>one</N><N>two</N><N>three</N></KEYWORDS>"},
    {"minOccurs: 3 gives one empty element, 0 and absent none",
     "<KEYWORDS type=\"kwtag\"><KW id=\"346\" minOccurs=\"3\"/><KW id=\"347\" minOccurs=\"0\"/>"
     "<KW id=\"348\"/><KW id=\"349\" minOccurs=\"x\"/></KEYWORDS>",
     0, "<KEYWORDS><KW id=\"346\"/></KEYWORDS>"},
    {"nosep: yes and true strip, no and 1 do not",
     "<KEYWORDS type=\"kwtag\"><KW id=\"345\" tag=\"a\" nosep=\"yes\"/><KW id=\"345\" tag=\"b\" nosep=\"true\"/>"
     "<KW id=\"345\" tag=\"c\" nosep=\"no\"/><KW id=\"345\" tag=\"d\" nosep=\"1\"/></KEYWORDS>",
     0,
     "<KEYWORDS><a>K1A0B1X2</a><b>K1A0B1X2</b><c>(K1A) 0B1-X2</c><d>(K1A) 0B1-X2</d></KEYWORDS>"},
    {"the keyword list ignores nosep and tag",
     "<KEYWORDS type=\"\"><KW id=\"345\" tag=\"a\" nosep=\"Y\"/></KEYWORDS>", 0,
     "<KEYWORDS><KW name=\"KW\" id=\"345\"><VALUE>(K1A) 0B1-X2</VALUE></KW></KEYWORDS>"},
    {"values are prepared and escaped",
     "<KEYWORDS type=\"kwtag\"><KW id=\"530\" tag=\"V\"/></KEYWORDS>", 0,
     "<KEYWORDS><V>12 &#38; &#233;</V></KEYWORDS>"},
    {"children without an identifier, other elements and unconvertible specifiers give nothing",
     "<KEYWORDS type=\"\"><KW/><KW id=\"\"/><OTHER id=\"345\"/><KW id=\"XYZ\"/><KW id=\"..E2\"/></KEYWORDS>",
     0, "<KEYWORDS/>"},
    {"no children: an empty section", "<KEYWORDS type=\"\"/>", 0, "<KEYWORDS/>"},
    {"an empty tag puts the keywords into the client element",
     "<KEYWORDS type=\"kwtag\" tag=\"\"><KW id=\"102\" tag=\"Nom\"/></KEYWORDS>", 0,
     "<Nom>Tremblay</Nom>"},
    {"a tag of 30 characters names the section",
     "<KEYWORDS type=\"\" tag=\"ABCDEFGHIJKLMNOPQRSTUVWXYZ1234\"/>", 0,
     "<ABCDEFGHIJKLMNOPQRSTUVWXYZ1234/>"},
    {"a tag of 31 characters is ignored",
     "<KEYWORDS type=\"\" tag=\"ABCDEFGHIJKLMNOPQRSTUVWXYZ12345\"/>", 0, "<KEYWORDS/>"},
    {"a type outside the list leaves the section empty",
     "<KEYWORDS type=\"xml\"><KW id=\"345\"/></KEYWORDS>", 0, "<KEYWORDS/>"},
    {"the plan's return is read",
     "<KEYWORDS type=\"kwtag\"><KW id=\"345\" tag=\"P\"/></KEYWORDS>", 1,
     "<KEYWORDS><P>plan A phone</P></KEYWORDS>"},
};

// Run is left to expect true, so a template that yields nothing, such as one with an unknown type
// or no children, must still succeed with an empty section.
TEST_F(KwSection, Lists) {
  for (const ListCase &c : kListCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, Run(c.templ, c.plan));
  }
}

// The fixed keywords in their order (704 without a name), then the whole
// permanent record, then the plan's record.
const char kPermExport[] =
    "<KW name=\"LASTNAME\" id=\"102\"><VALUE>Tremblay</VALUE></KW>"
    "<KW name=\"FIRSTNAME\" id=\"103\"><VALUE>H&#233;l&#232;ne</VALUE></KW>"
    "<KW name=\"ADDR&#38;LINE1\" id=\"701\"><VALUE>1 rue A</VALUE></KW>"
    "<KW name=\"\" id=\"704\"><VALUE>QC</VALUE></KW>"
    "<KW name=\"ADDR&#38;LINE1\" id=\"701\"><VALUE>1 rue A</VALUE></KW>"
    "<KW name=\"LASTNAME\" id=\"102\"><VALUE>Tremblay</VALUE></KW>"
    "<KW id=\"704\"><VALUE>QC</VALUE></KW>"
    "<KW name=\"FIRSTNAME\" id=\"103\"><VALUE>H&#233;l&#232;ne</VALUE></KW>"
    "<KW name=\"REVIEWED\" id=\"500\"><VALUE>X</VALUE></KW>";

struct PlanCase {
  int plan;
  const char *planRecord;  // what the plan's record adds
};

// Plans 0, 1 and 2 look for record type 22 with the plan as selector, while 7 takes record 23 and
// 8 takes record 24. A missing record, as for plan 2, adds nothing and the export still returns
// true.
const PlanCase kPlanCases[] = {
    {0, "<KW name=\"PLANNAME\" id=\"600\"><VALUE>plan none</VALUE></KW>"},
    {1, "<KW name=\"PLANNAME\" id=\"600\"><VALUE>plan A</VALUE></KW>"},
    {2, ""},  // no record 22 with selector 2
    {7, "<KW name=\"PLANG\" id=\"610\"><VALUE>plan G</VALUE></KW>"},
    {8, "<KW name=\"PLANH\" id=\"620\"><VALUE>plan H</VALUE></KW>"},
};

TEST_F(KwSection, FullExportByPlan) {
  for (const PlanCase &c : kPlanCases) {
    SCOPED_TRACE(testing::Message() << "plan " << c.plan);
    // A template without a type attribute asks for the full export. Its KW child is ignored:
    // keyword 345 has a stored value, yet it is absent from the expected text.
    EXPECT_EQ(std::string("<KEYWORDS type=\"exportimport\">") + kPermExport + c.planRecord +
                  "</KEYWORDS>",
              Run("<KEYWORDS><KW id=\"345\"/></KEYWORDS>", c.plan));
  }
  // Naming the type gives the same content as leaving it out, and the tag only renames the section
  // element. The plan defaults to 0, hence the first plan record.
  EXPECT_EQ(std::string("<K type=\"exportimport\">") + kPermExport + kPlanCases[0].planRecord + "</K>",
            Run("<KEYWORDS type=\"exportimport\" tag=\"K\"/>"));
}

// With an empty tag the full export writes into the client element and
// marks that element.
TEST_F(KwSection, FullExportIntoClientElement) {
  // Run would not do here: it dumps only the children and then cleans the element, so the type
  // attribute on the client element itself could not be checked.
  FM_XMLNode *keywords = LoadTemplate("<KEYWORDS tag=\"\"/>");
  ASSERT_NE(nullptr, keywords);
  int error = 0;
  EXPECT_TRUE(peer.ExportClientKwSection(&client, db.HH(), 0, keywords, &error));
  delete keywords;
  EXPECT_STREQ("exportimport", client.GetAttrib("type"));
  EXPECT_EQ(std::string(kPermExport) + kPlanCases[0].planRecord, DumpChildren(&client));
}

TEST_F(KwSection, Failures) {
  FM_XMLNode *keywords = LoadTemplate("<KEYWORDS type=\"\"><KW id=\"345\"/></KEYWORDS>");
  ASSERT_NE(nullptr, keywords);
  // 55 is an arbitrary mark: where it survives a call, the export failed without setting error.
  int error = 55;
  // A missing client element or family member is refused before anything is added, and error keeps
  // its old value. Callers must therefore go by the return value, not by error.
  EXPECT_FALSE(peer.ExportClientKwSection(nullptr, db.HH(), 0, keywords, &error));
  EXPECT_FALSE(peer.ExportClientKwSection(&client, nullptr, 0, keywords, &error));
  EXPECT_EQ(55, error);
  EXPECT_EQ("", DumpChildren(&client));

  // The reader cannot start on a plan that has no return: false, the
  // reader's error, and the section element stays.
  EXPECT_FALSE(peer.ExportClientKwSection(&client, db.HH(), 5, keywords, &error));
  EXPECT_NE(55, error);
  EXPECT_EQ("<KEYWORDS/>", DumpChildren(&client));
  // The section element left by the failed start has to go, or the next check for an empty client
  // would fail.
  client.Clean();

  // Ready is never called on this object. The export then fails before it makes a section and
  // leaves error alone, unlike the failed reader start above.
  KwPeer uninitialised;
  error = 55;
  EXPECT_FALSE(uninitialised.ExportClientKwSection(&client, db.HH(), 0, keywords, &error));
  EXPECT_EQ(55, error);
  EXPECT_EQ("", DumpChildren(&client));
  delete keywords;

  // The full export needs the dictionary for the record walk.
  FM_XMLNode *full = LoadTemplate("<KEYWORDS/>");
  ASSERT_NE(nullptr, full);
  // The pointer is cleared after the delete so that the export sees a null dictionary and not
  // freed memory. This step comes last because peer cannot do a full export afterwards.
  delete peer.m_pKwList;
  peer.m_pKwList = nullptr;
  EXPECT_FALSE(peer.ExportClientKwSection(&client, db.HH(), 0, full, &error));
  EXPECT_EQ(-1, error);
  delete full;
}

// A stored value longer than the 1024-byte value area, with every byte
// value, markers and carets: cut by the reader, escaped whole, well-formed.
TEST(KwSectionClient, LongOddValue) {
  std::string hex;
  static const char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < 3000; ++i) {
    // The bytes run from 1 to 255 and start again, so 0, which would end the text, never occurs.
    // The marker 0xF1 is 241 and first comes at index 240, well within the 1024-byte area.
    int b = 1 + i % 255;
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  FamilyDb db("<perm><k n=\"102\">x</k></perm><ret v=\"0\"><v q=\"345\" hex=\"" + hex +
              "\"/></ret>");
  ASSERT_TRUE(db.Ok()) << db.Error();
  KwPeer peer;
  ASSERT_TRUE(peer.Ready());
  // Both children read the same value. The first is stripped and named T, its lower-case y
  // counting like Y; the second has no tag and becomes a KW element.
  FM_XMLNode *keywords = LoadTemplate("<KEYWORDS type=\"kwtag\"><KW id=\"345\" tag=\"T\" nosep=\"y\"/>"
                                      "<KW id=\"345\"/></KEYWORDS>");
  ASSERT_NE(nullptr, keywords);
  FM_XMLNode client("CLIENT", nullptr, nullptr);
  int error = 0;
  EXPECT_TRUE(peer.ExportClientKwSection(&client, db.HH(), 0, keywords, &error));
  delete keywords;
  FM_XMLPOS pos = nullptr;
  FM_XMLNode *section = client.GetFirst("KEYWORDS", nullptr, &pos);
  ASSERT_NE(nullptr, section);
  FM_XMLNode *tagged = section->GetFirst("T", nullptr, &pos);
  ASSERT_NE(nullptr, tagged);
  ASSERT_NE(nullptr, tagged->GetData());
  // Cut at the first value marker (byte 0xF1), the separators stripped, the
  // rest escaped whole: no overflow marker.
  std::string kept;
  // 240 bytes lie before the marker, and taking out the five separators leaves 235. The loop must
  // not start at 0, since strchr would find that byte as the terminator of the set. The caret
  // stays in the expected text; here it follows a closing bracket, not a digit as in 1^2.
  for (int b = 1; b < 0xF1; ++b)
    if (strchr(" -/()", b) == nullptr) kept += static_cast<char>(b);
  // An escaped byte takes at most 6 characters, so 8 per byte plus 2 leaves room to spare: 1882
  // bytes for 235.
  std::string escaped(8 * kept.size() + 2, '\0');
  ASSERT_TRUE(EscapeXmlText(kept.c_str(), &escaped[0], static_cast<int>(escaped.size())));
  EXPECT_STREQ(escaped.c_str(), tagged->GetData());
  EXPECT_NE(nullptr, section->GetFirst("KW", nullptr, &pos));
  EXPECT_XML_WELL_FORMED(kwtest::Serialized(&client));
}

TEST(KwSectionClient, WithoutPermanentRecord) {
  FamilyDb db("<ret v=\"0\"><v q=\"345\">x</v></ret>");
  ASSERT_TRUE(db.Ok()) << db.Error();
  KwPeer peer;
  ASSERT_TRUE(peer.Ready());
  FM_XMLNode *keywords = LoadTemplate("<KEYWORDS type=\"\"><KW id=\"345\"/></KEYWORDS>");
  ASSERT_NE(nullptr, keywords);
  FM_XMLNode client("CLIENT", nullptr, nullptr);
  int error = 55;
  // Even the keyword list, which prints nothing from the permanent record, is refused without one.
  // The refusal comes before the section element is made, and error stays at 55.
  EXPECT_FALSE(peer.ExportClientKwSection(&client, db.HH(), 0, keywords, &error));
  EXPECT_EQ(55, error);
  EXPECT_EQ("", DumpChildren(&client));
  delete keywords;
}

}  // namespace
