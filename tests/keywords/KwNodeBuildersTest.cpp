// The keyword node builders: element shapes and attribute order, value
// preparation (value marker, caret), escaping, jurisdiction tables and
// placement, tag names; ReplaceCharsFromSet.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FM_XMLNode.h"
#include "KwTestUtil.h"
#include "TestSupport.h"
#include "keywords/KwText.h"

using kwtest::Dump;
using kwtest::DumpChildren;
using kwtest::KwPeer;

namespace {

// A writable copy of a text, as the builders change values in place.
struct Buf {
  // The copy takes in the terminating null, and the text must not be null.
  explicit Buf(const char *text) : bytes(text, text + strlen(text) + 1) {}
  char *get() { return bytes.data(); }
  std::vector<char> bytes;
};

// The tests build their elements under one root, without calling Ready on the peer, so the
// builders must work with no dictionary loaded.
class Builders : public testing::Test {
 protected:
  Builders() : root("ROOT", nullptr, nullptr) {}
  // Runs after each test and checks the whole tree at once, including elements whose own dump was
  // not compared.
  void TearDown() override { EXPECT_XML_WELL_FORMED(kwtest::Serialized(&root)); }
  KwPeer peer;
  FM_XMLNode root;
};

// An absent name or description is a null pointer, which is not the same as an empty one: an empty
// name still gives an empty attribute.
struct KwCase {
  const char *name;  // null: no name
  const char *value;
  const char *description;  // null: none
  const char *expected;
};

// One caret is removed if the text before it is numeric or empty: 1^2^3 becomes 12^3, while A1^2
// stays. The byte 0xF1 cuts the value, except that the first one becomes a space when two spaces
// follow, so three spaces remain. The cut comes before the caret step. An empty description gives
// no DESC, but one that is empty only after the cut gives an empty DESC. The literal before D is
// split because D would otherwise be read as part of the hex escape.
const KwCase kKwCases[] = {
    {"Nom", "Tremblay", nullptr, "<KW name=\"Nom\" id=\"102\"><VALUE>Tremblay</VALUE></KW>"},
    {nullptr, "x", nullptr, "<KW id=\"102\"><VALUE>x</VALUE></KW>"},
    {"", "x", nullptr, "<KW name=\"\" id=\"102\"><VALUE>x</VALUE></KW>"},
    {"Nom", "", "", "<KW name=\"Nom\" id=\"102\"><VALUE/></KW>"},
    {"N\xE9<", "A&B\x82", "D\xE8s", "<KW name=\"N&#233;&#60;\" id=\"102\"><VALUE>A&#38;B&#233;</VALUE>"
                                   "<DESC>D&#232;s</DESC></KW>"},
    // Value preparation.
    {"n", "12^56", nullptr, "<KW name=\"n\" id=\"102\"><VALUE>1256</VALUE></KW>"},
    {"n", "-12.5^", nullptr, "<KW name=\"n\" id=\"102\"><VALUE>-12.5</VALUE></KW>"},
    {"n", "^7", nullptr, "<KW name=\"n\" id=\"102\"><VALUE>7</VALUE></KW>"},
    {"n", "A1^2", nullptr, "<KW name=\"n\" id=\"102\"><VALUE>A1^2</VALUE></KW>"},
    {"n", "1^2^3", nullptr, "<KW name=\"n\" id=\"102\"><VALUE>12^3</VALUE></KW>"},
    {"n", "ab\xF1xyz", nullptr, "<KW name=\"n\" id=\"102\"><VALUE>ab</VALUE></KW>"},
    {"n", "AB\xF1  C\xF1" "D", nullptr, "<KW name=\"n\" id=\"102\"><VALUE>AB   C</VALUE></KW>"},
    {"n", "A\xF1  B\xF1  C", nullptr, "<KW name=\"n\" id=\"102\"><VALUE>A   B</VALUE></KW>"},
    {"n", "\xF1", nullptr, "<KW name=\"n\" id=\"102\"><VALUE/></KW>"},
    {"n", "12\xF1^3", nullptr, "<KW name=\"n\" id=\"102\"><VALUE>12</VALUE></KW>"},
    {"n", "\t1\r\n", nullptr, "<KW name=\"n\" id=\"102\"><VALUE> 1  </VALUE></KW>"},
    // A description is cut at its marker but keeps its caret.
    {"n", "5", "a^b\xF1z", "<KW name=\"n\" id=\"102\"><VALUE>5</VALUE><DESC>a^b</DESC></KW>"},
    {"n", "5", "\xF1z", "<KW name=\"n\" id=\"102\"><VALUE>5</VALUE><DESC/></KW>"},
};

TEST_F(Builders, KwNodeShapes) {
  for (const KwCase &c : kKwCases) {
    SCOPED_TRACE(c.expected);
    // A new buffer for each row, since the builder shortens the text it is given.
    Buf value(c.value);
    Buf desc(c.description != nullptr ? c.description : "");
    FM_XMLNode *kw = peer.BuildKwNode(&root, c.name, "102", value.get(),
                                      c.description != nullptr ? desc.get() : nullptr);
    ASSERT_NE(nullptr, kw);
    EXPECT_EQ(c.expected, Dump(kw));
  }
}

TEST_F(Builders, KwNodeIntegerIdAndInPlacePreparation) {
  // The cut at the marker leaves 12^5, and removing the caret then gives 125. The id goes through
  // the integer overload, here with the smallest int.
  Buf value("12^5\xF1junk");
  FM_XMLNode *kw = peer.BuildKwNode(&root, "n", -2147483647 - 1, value.get(), nullptr);
  EXPECT_EQ("<KW name=\"n\" id=\"-2147483648\"><VALUE>125</VALUE></KW>", Dump(kw));
  EXPECT_STREQ("125", value.get());  // the caller's buffer holds the cut text
  // Without a parent there is nowhere to put the element, so the builder returns null.
  EXPECT_EQ(nullptr, peer.BuildKwNode(nullptr, "n", 1, value.get(), nullptr));
}

// A name or value whose plain start is copied before the rest is escaped:
// for every length of that start (around the 4, 8 and 16 byte moves) the
// element holds the escape of the whole text.
TEST_F(Builders, EscapedTextsWithEveryPlainStart) {
  for (size_t length = 1; length <= 40; ++length) {
    // One accented byte is put at each position of each length, 820 texts in all. For length 5 and
    // position 2 the text is ab, the byte, de, and the expected result is ab&#233;de.
    for (size_t at = 0; at < length; ++at) {
      std::string text;
      for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
      text[at] = '\xE9';
      std::string expected = text.substr(0, at) + "&#233;" + text.substr(at + 1);
      Buf value(text.c_str());
      // The same text is used as name and as value, so both escaping paths meet each position.
      FM_XMLNode *kw = peer.BuildKwNode(&root, text.c_str(), 1, value.get(), nullptr);
      ASSERT_NE(nullptr, kw);
      FM_XMLPOS pos = nullptr;
      ASSERT_EQ(expected, kw->GetAttrib("name")) << length << " " << at;
      ASSERT_EQ(expected, kw->GetFirst("VALUE", nullptr, &pos)->GetData()) << length << " " << at;
    }
  }
}

// Long values: every buffer is sized from the text, so nothing overflows
// into asterisks, whatever the bytes.
TEST_F(Builders, LongValuesAreWhole) {
  // Each byte grows to the six characters of its escape, so 20000 bytes become 120000. A buffer
  // sized by the length of the input alone would be far too small.
  std::string text(20000, '\xE9');
  Buf value(text.c_str());
  Buf desc(text.c_str());
  FM_XMLNode *kw = peer.BuildKwNode(&root, text.c_str(), 1, value.get(), desc.get());
  std::string escaped;
  for (int i = 0; i < 20000; ++i) escaped += "&#233;";
  FM_XMLPOS pos = nullptr;
  EXPECT_EQ(escaped, kw->GetAttrib("name"));
  EXPECT_EQ(escaped, kw->GetFirst("VALUE", nullptr, &pos)->GetData());
  EXPECT_EQ(escaped, kw->GetFirst("DESC", nullptr, &pos)->GetData());
  // New buffers again, because the first pair has already been through a builder that may change
  // its input.
  Buf tagged(text.c_str());
  Buf desc2(text.c_str());
  FM_XMLNode *t = peer.BuildTaggedKwNode(&root, "KW", "T", "", tagged.get(), desc2.get());
  // The tagged form joins value and description with a space in a single text, so its buffer must
  // hold both escaped lengths and one character more.
  EXPECT_EQ(escaped + " " + escaped, t->GetData());
}

struct JurCase {
  int txMode;
  int code;
  const char *tag;
};

// The transmission mode selects the numbering: code 6 is ON in mode 1 but NS in mode 2, and QC is
// 1 in the first and 2 in the second. A code without a jurisdiction, whether negative, in a gap or
// far too large, gives two spaces instead of letters. The tree still parses, since XML allows
// white space before the end of a tag.
const JurCase kJurCases[] = {
    {1, 0, "VALUE_  "},  {1, 1, "VALUE_QC"},  {1, 6, "VALUE_ON"},  {1, 12, "VALUE_NT"},
    {1, 13, "VALUE_  "}, {1, 17, "VALUE_  "}, {1, 18, "VALUE_NU"}, {1, 19, "VALUE_  "},
    {1, -1, "VALUE_  "}, {2, 1, "VALUE_  "},  {2, 2, "VALUE_QC"},  {2, 6, "VALUE_NS"},
    {3, 4, "VALUE_NL"},  {4, 16, "VALUE_NU"}, {2, 17, "VALUE_  "}, {0, 9, "VALUE_ON"},
    {2, 1000000, "VALUE_  "},
};

TEST_F(Builders, JurisdictionTables) {
  for (const JurCase &c : kJurCases) {
    SCOPED_TRACE(testing::Message() << "tx mode " << c.txMode << " code " << c.code);
    Buf value("1");
    // Each row needs its own KW element, as the jurisdiction element is added to it and the whole
    // element is compared.
    FM_XMLNode *kw = peer.BuildKwNode(&root, nullptr, "1", value.get(), nullptr);
    // The jurisdiction value gets the same preparation as a plain one: the cut drops everything
    // from the marker on, and without its caret 3^00 is 300.
    Buf jurValue("3^00\xF1x&");
    FM_XMLNode *jur = peer.BuildKwJurNode(c.txMode, kw, c.code, jurValue.get());
    ASSERT_NE(nullptr, jur);
    EXPECT_EQ(std::string("<KW id=\"1\"><VALUE>1</VALUE><") + c.tag + ">300</" + c.tag + "></KW>",
              Dump(kw));
  }
}

// Each jurisdiction element goes right after VALUE: reverse order of the
// calls, and before DESC.
TEST_F(Builders, JurisdictionPlacement) {
  Buf value("1"), desc("d"), qc("q"), on("o");
  FM_XMLNode *kw = peer.BuildKwNode(&root, nullptr, "1", value.get(), desc.get());
  EXPECT_NE(nullptr, peer.BuildKwJurNode(1, kw, 1, qc.get()));
  EXPECT_NE(nullptr, peer.BuildKwJurNode(1, kw, 6, on.get()));
  EXPECT_EQ("<KW id=\"1\"><VALUE>1</VALUE><VALUE_ON>o</VALUE_ON><VALUE_QC>q</VALUE_QC>"
            "<DESC>d</DESC></KW>",
            Dump(kw));

  Buf v("x");
  EXPECT_EQ(nullptr, peer.BuildKwJurNode(1, nullptr, 1, v.get()));
  FM_XMLNode *bare = root.MakeChildEnd("KW", nullptr);
  // The new element is placed relative to VALUE, so a KW without a VALUE is refused and, as the
  // next line shows, left unchanged.
  EXPECT_EQ(nullptr, peer.BuildKwJurNode(1, bare, 1, v.get()));
  EXPECT_EQ("<KW/>", Dump(bare));
}

// A null or empty tag selects the default tag. An empty id writes no id attribute.
struct TaggedCase {
  const char *tag;  // null: none
  const char *id;
  const char *value;
  const char *description;  // null: none
  const char *expected;
};

// 126 characters is the longest tag that is used, and at 127 the builder falls back to the
// default. The strings are named objects because the table keeps only their c_str pointers, and
// they must be defined before it.
const std::string kTag126(126, 't');
const std::string kTag127(127, 't');

// Each replaced character gives its own underscore, so the space and bracket in the phone tag
// become two. A null description adds nothing, while an empty one still adds the joining space.
// Value and description are both cut at the marker, but the caret is removed from the value.
const TaggedCase kTaggedCases[] = {
    {"Phone (home)", "", "613-555-01", nullptr, "<Phone__home_>613-555-01</Phone__home_>"},
    {"a+b/c", "", "1", nullptr, "<a_b_c>1</a_b_c>"},
    {" +#%&*()>@?/", "", "1", nullptr, "<____________>1</____________>"},
    {"", "345", "1", nullptr, "<KW id=\"345\">1</KW>"},
    {nullptr, "345", "1", nullptr, "<KW id=\"345\">1</KW>"},
    {kTag126.c_str(), "", "1", nullptr, nullptr},  // expected built below
    {kTag127.c_str(), "", "1", nullptr, "<KW>1</KW>"},
    {"T", "", "5", "x", "<T>5 x</T>"},
    {"T", "", "5", "", "<T>5 </T>"},
    {"T", "", "1^2\xF1z", "d\xE9\xF1q", "<T>12 d&#233;</T>"},
    {"T", "", "", nullptr, "<T/>"},
};

TEST_F(Builders, TaggedShapes) {
  for (const TaggedCase &c : kTaggedCases) {
    std::string expected = c.expected != nullptr ? c.expected : "<" + kTag126 + ">1</" + kTag126 + ">";
    SCOPED_TRACE(expected);
    Buf value(c.value);
    Buf desc(c.description != nullptr ? c.description : "");
    // KW is the default tag passed for all rows, so it appears in the output only when the row's
    // own tag is missing or too long.
    FM_XMLNode *node = peer.BuildTaggedKwNode(&root, "KW", c.tag, c.id, value.get(),
                                              c.description != nullptr ? desc.get() : nullptr);
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(expected, Dump(node));
  }
  Buf v("1");
  EXPECT_EQ(nullptr, peer.BuildTaggedKwNode(nullptr, "KW", "T", "", v.get(), nullptr));
  // A default tag too long for the 128-byte name buffer is refused, not cut.
  std::string tooLong(128, 'd');
  EXPECT_EQ(nullptr, peer.BuildTaggedKwNode(&root, tooLong.c_str(), nullptr, "", v.get(), nullptr));
}

// A null character as replacement means removal: the text closes up and becomes shorter. Any other
// character is put in place and keeps the length.
struct ReplaceCase {
  const char *text;
  const char *set;
  char replacement;
  const char *expected;
};

const ReplaceCase kReplaceCases[] = {
    {"(K1A) 0B1-X2", " -/()", '\0', "K1A0B1X2"},
    {"a b/c", " /", '_', "a_b_c"},
    {"", " ", '\0', ""},
    {"   ", " ", '\0', ""},
    {"abc", "", '_', "abc"},
};

TEST(ReplaceCharsFromSet, Table) {
  for (const ReplaceCase &c : kReplaceCases) {
    SCOPED_TRACE(c.text);
    Buf text(c.text);
    // The text is changed in its own buffer, so it must be writable and cannot be a string
    // literal.
    ReplaceCharsFromSet(text.get(), c.set, c.replacement);
    EXPECT_STREQ(c.expected, text.get());
  }
}

}  // namespace
