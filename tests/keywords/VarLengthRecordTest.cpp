// Keywords of variable-length records: the marker state machine with groups,
// subgroups and jurisdictions, the value/description split, dropped pairs,
// missing arguments.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "FM_XMLNode.h"
#include "FamMem.h"
#include "KwTestUtil.h"
#include "MemRec.h"

using kwtest::DumpChildren;
using kwtest::FamilyDb;
using kwtest::KwElement;
using kwtest::KwPeer;

namespace {

// Each case is a list of keyword number and value pairs, written in order into a one-client family
// file, read back through the household head's permanent record, exported, and compared as text.
// PermOf builds the record body, Export makes the round trip, and Kw spells out the element a
// plain keyword should become. Export opens a new database, exporter and parent node on every
// call, so no state passes from one case to the next. The pairs are a vector because order matters
// and numbers repeat: a marker such as 9998 or 9951 acts on its neighbours.
typedef std::vector<std::pair<int, std::string>> Pairs;

std::string PermOf(const Pairs &pairs) {
  std::string body = "<perm>";
  for (const auto &p : pairs) body += KwElement(p.first, p.second);
  return body + "</perm>";
}

// Exports the household head's permanent record under a fresh parent and
// returns the parent's children, dumped.
std::string Export(const Pairs &pairs, int txMode = 1) {
  // This helper returns a string, so ASSERT macros cannot be used in it; each set-up failure is
  // recorded with EXPECT and followed by an early return. The empty string returned then matches
  // none of the callers' expectations.
  FamilyDb db(PermOf(pairs));
  EXPECT_TRUE(db.Ok()) << db.Error();
  if (!db.Ok()) return "";
  KwPeer peer;
  EXPECT_TRUE(peer.Ready(txMode));
  CMemRecPerm *perm = db.HH()->GetPermRec();
  EXPECT_NE(nullptr, perm);
  if (perm == nullptr) return "";
  perm->LoadRec();
  FM_XMLNode parent("KEYWORDS", nullptr, nullptr);
  // A successful export must leave the caller's error code alone. Starting from 7 rather than 0
  // also catches a call that writes 0 on success.
  int error = 7;
  EXPECT_TRUE(peer.AddKeywordsFromVarLengthRecordAsXmlToXMLNode(peer.m_pKwList, &parent, perm, &error));
  EXPECT_EQ(7, error);
  EXPECT_XML_WELL_FORMED(kwtest::Serialized(&parent));
  return DumpChildren(&parent);
}

// Name, value and extra go in verbatim, so callers pass text that is already escaped. A null name
// leaves the attribute out, as for numbers unknown to the dictionary, and an empty value gives
// <VALUE/>. The extra part follows VALUE inside the same KW.
std::string Kw(const char *name, int id, const char *value, const char *extra = "") {
  std::string out = "<KW";
  if (name != nullptr) out += std::string(" name=\"") + name + "\"";
  out += " id=\"" + std::to_string(id) + "\">";
  out += *value != '\0' ? std::string("<VALUE>") + value + "</VALUE>" : "<VALUE/>";
  return out + extra + "</KW>";
}

// After 9998 the next keyword, 510, names the GROUP and is also its first KW. 9956 adds 300.00 to
// the keyword before it, 511. 520 opens the SUBGROUP in the same double role, 9988 sends 530 into
// it, and 9989 and 9999 close the two levels, so 540 lands under the parent again.
TEST(VarLengthRecord, WorkedExample) {
  Pairs pairs = {{500, "X"},      {9998, ""},     {510, "Employer A"}, {511, "1200.00"},
                 {9956, "300.00"}, {520, "Box 14"}, {9988, ""},          {530, "85.50"},
                 {9989, ""},       {9999, ""},     {540, "Y"}};
  std::string expected =
      Kw("REVIEWED", 500, "X") +
      "<GROUP name=\"EMPLOYER\" id=\"510\">" + Kw("EMPLOYER", 510, "Employer A") +
      Kw("T4BOX14", 511, "1200.00", "<VALUE_ON>300.00</VALUE_ON>") +
      "<SUBGROUP name=\"OTHERINFO\" id=\"520\">" + Kw("OTHERINFO", 520, "Box 14") +
      Kw("OTHERAMT", 530, "85.50") + "</SUBGROUP></GROUP>" + Kw("NOTES", 540, "Y");
  EXPECT_EQ(expected, Export(pairs));
  // The jurisdiction table follows the exporter's tx mode.
  std::string other = Export(pairs, 2);
  // The same number 9956 gave VALUE_ON in mode 1; in the walks below, which run in mode 1,
  // VALUE_NS comes from 9954 instead.
  EXPECT_NE(std::string::npos, other.find("<VALUE_NS>300.00</VALUE_NS>")) << other;
}

// The expected text is the whole dump, so a pair that should be dropped, or an element out of
// place, fails the case.
struct WalkCase {
  const char *what;
  Pairs pairs;
  std::string expected;
};

// Some expectations are easy to misread. 9951 then 9962 both attach to 102, yet NT is expected
// before QC. 531 splits at its first space into 12 and a DESC, while 533 and 102 keep their
// spaces. A caret vanishes, so 12^5 becomes 125, and byte F1 ends the value, so only ab is left of
// the text around it.
const std::vector<WalkCase> &WalkCases() {
  static const std::vector<WalkCase> cases = {
      {"no markers: record order, directly under the parent",
       {{103, "B"}, {102, "A"}, {777, "u"}},
       Kw("FIRSTNAME", 103, "B") + Kw("LASTNAME", 102, "A") + Kw(nullptr, 777, "u")},
      {"skipped numbers",
       {{9990, "a"}, {9995, "b"}, {9930, "c"}, {9931, "d"}, {0, "e"}, {-5, "f"}, {102, "A"}},
       Kw("LASTNAME", 102, "A")},
      {"jurisdiction after a keyword outside any group",
       {{102, "A"}, {9951, "q"}, {9962, "n"}},
       Kw("LASTNAME", 102, "A", "<VALUE_NT>n</VALUE_NT><VALUE_QC>q</VALUE_QC>")},
      {"jurisdiction with nothing before it", {{9951, "q"}, {102, "A"}}, Kw("LASTNAME", 102, "A")},
      {"9950 after a keyword is a plain keyword",
       {{102, "A"}, {9950, "z"}},
       Kw("LASTNAME", 102, "A") + Kw(nullptr, 9950, "z")},
      {"jurisdiction right after 9998 is dropped",
       {{9998, ""}, {9952, "x"}, {510, "E"}},
       "<GROUP name=\"EMPLOYER\" id=\"510\">" + Kw("EMPLOYER", 510, "E") + "</GROUP>"},
      {"jurisdiction right after the heading is dropped",
       {{9998, ""}, {510, "E"}, {9952, "x"}},
       "<GROUP name=\"EMPLOYER\" id=\"510\">" + Kw("EMPLOYER", 510, "E") + "</GROUP>"},
      {"jurisdiction right after 9988 is dropped",
       {{9998, ""}, {510, "E"}, {520, "S"}, {9988, ""}, {9953, "x"}, {530, "1"}, {9954, "y"}},
       "<GROUP name=\"EMPLOYER\" id=\"510\">" + Kw("EMPLOYER", 510, "E") +
           "<SUBGROUP name=\"OTHERINFO\" id=\"520\">" + Kw("OTHERINFO", 520, "S") +
           Kw("OTHERAMT", 530, "1", "<VALUE_NS>y</VALUE_NS>") + "</SUBGROUP></GROUP>"},
      {"jurisdiction after 9999 is dropped",
       {{102, "A"}, {9999, ""}, {9951, "q"}},
       Kw("LASTNAME", 102, "A")},
      {"subgroup heading outside any group drops what follows until a marker",
       {{520, "S"}, {102, "A"}, {9998, ""}, {510, "E"}},
       "<GROUP name=\"EMPLOYER\" id=\"510\">" + Kw("EMPLOYER", 510, "E") + "</GROUP>"},
      {"heading unknown to the dictionary",
       {{9998, ""}, {777, "v"}, {102, "A"}},
       "<GROUP id=\"777\">" + Kw(nullptr, 777, "v") + Kw("LASTNAME", 102, "A") + "</GROUP>"},
      {"subgroup keywords without a subgroup are dropped",
       {{9998, ""}, {510, "E"}, {9988, ""}, {530, "1"}, {9989, ""}, {102, "A"}},
       "<GROUP name=\"EMPLOYER\" id=\"510\">" + Kw("EMPLOYER", 510, "E") +
           Kw("LASTNAME", 102, "A") + "</GROUP>"},
      {"two groups, then back outside",
       {{9998, ""}, {510, "E1"}, {9999, ""}, {9998, ""}, {510, "E2"}, {9999, ""}, {102, "A"}},
       "<GROUP name=\"EMPLOYER\" id=\"510\">" + Kw("EMPLOYER", 510, "E1") + "</GROUP>" +
           "<GROUP name=\"EMPLOYER\" id=\"510\">" + Kw("EMPLOYER", 510, "E2") + "</GROUP>" +
           Kw("LASTNAME", 102, "A")},
      {"value and description",
       {{531, "12 Employment income"}, {532, "12"}, {533, "12 kept whole"}, {102, "a b"}},
       Kw("OTHERCODE", 531, "12", "<DESC>Employment income</DESC>") + Kw("INCOMECODE", 532, "12") +
           Kw("NOSPLIT", 533, "12 kept whole") + Kw("LASTNAME", 102, "a b")},
      {"client text is prepared and escaped",
       {{102, "A&B\xE9<"}, {103, "12^5"}, {106, "ab\xF1zz"}},
       Kw("LASTNAME", 102, "A&#38;B&#233;&#60;") + Kw("FIRSTNAME", 103, "125") +
           Kw("INITIAL", 106, "ab")},
      {"names are escaped", {{701, "x"}}, Kw("ADDR&#38;LINE1", 701, "x")},
  };
  return cases;
}

// EXPECT lets the remaining cases run after a mismatch, and the trace also labels failures raised
// inside Export.
TEST(VarLengthRecord, Walks) {
  for (const WalkCase &c : WalkCases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, Export(c.pairs));
  }
}

// A long value with a value marker, carets and every byte value still stays
// within the record's 256-byte text area.
TEST(VarLengthRecord, LongAndOddValues) {
  // The counter is an int because a one-byte type could never reach 256 and the loop would not
  // end. Zero is left out, giving 255 bytes.
  std::string odd;
  for (int b = 1; b < 256; ++b) odd += static_cast<char>(b);
  std::string dump = Export({{102, odd}, {103, std::string(600, 'x')}});
  // Only the start of each value is pinned down, not where it is cut. The bytes 1 to 31 precede
  // the space in the input, but the exported text must begin with a space.
  EXPECT_NE(std::string::npos, dump.find("<KW name=\"LASTNAME\" id=\"102\"><VALUE> "));
  EXPECT_NE(std::string::npos, dump.find("<KW name=\"FIRSTNAME\" id=\"103\"><VALUE>x"));
}

// Each argument is null in turn, and error is reset to 0 in between so that an earlier -1 cannot
// pass for a new one. The last call has no error pointer either and must still just return false.
// The parent must end up without children.
TEST(VarLengthRecord, MissingArguments) {
  FamilyDb db(PermOf({{102, "A"}}));
  ASSERT_TRUE(db.Ok()) << db.Error();
  KwPeer peer;
  ASSERT_TRUE(peer.Ready());
  CMemRec *perm = db.HH()->GetPermRec();
  FM_XMLNode parent("KEYWORDS", nullptr, nullptr);
  int error = 0;
  EXPECT_FALSE(peer.AddKeywordsFromVarLengthRecordAsXmlToXMLNode(nullptr, &parent, perm, &error));
  EXPECT_EQ(-1, error);
  error = 0;
  EXPECT_FALSE(peer.AddKeywordsFromVarLengthRecordAsXmlToXMLNode(peer.m_pKwList, nullptr, perm, &error));
  EXPECT_EQ(-1, error);
  error = 0;
  EXPECT_FALSE(peer.AddKeywordsFromVarLengthRecordAsXmlToXMLNode(peer.m_pKwList, &parent, nullptr, &error));
  EXPECT_EQ(-1, error);
  EXPECT_FALSE(peer.AddKeywordsFromVarLengthRecordAsXmlToXMLNode(nullptr, &parent, perm, nullptr));
  EXPECT_EQ("", DumpChildren(&parent));
}

}  // namespace
