// Keyword specifier texts: the tokenizer, text to record (structure rules, J
// adjustment, messages) and record to text. Cases that need names or number
// checks run on a small dictionary in KeywordSpecifierDictTest.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QualifiedKeyword.h"
#include "keywords/KeywordSpecifier.h"

namespace {

struct TokenCase {
  const char *text;
  const char *tokens;  // kind:text pairs separated by "|", ending with the end or error token
};

// Runs the tokenizer to its end or error token and joins what it returned. The token text is added
// for an error as well, so the tokenizer must leave a terminated partial text there.
std::string Tokens(const char *text, int size = kSpecifierTokenSize) {
  std::string out;
  int position = 0;
  // The buffer is 8 bytes larger than the default size that the tokenizer is told about.
  char token[kSpecifierTokenSize + 8];
  // The bound keeps a tokenizer that fails to advance from looping for ever. Twenty tokens are
  // more than any row here yields.
  for (int i = 0; i < 20; ++i) {
    int kind = NextSpecifierToken(text, &position, token, size);
    if (!out.empty()) out += "|";
    out += std::to_string(kind) + ":" + token;
    if (kind == SPEC_TOKEN_END || kind == SPEC_TOKEN_ERROR) break;
  }
  return out;
}

// A letter E, J, F or P counts as a marker only with digits behind it, so 123..E gives a name E.
// The digits end the token, which is why E2abc gives 2 and then a name abc. The KW prefix is
// dropped only in capitals and before a number: KW12.5 becomes 12.5, while KW12X and kw345 stay
// whole. With three dots after a name, the first belongs to the name, so NO...E2 starts with
// "NO.".
const TokenCase kTokenCases[] = {
    {"", "0:"},
    {"345", "1:345|0:"},
    {"101..E2..205..E1..345..J2", "1:101|2:2|1:205|2:1|1:345|3:2|0:"},
    {"345..f2..p7", "1:345|10:2|100:7|0:"},
    {"KW345..E2", "1:345|2:2|0:"},
    {"KW12.5", "1:12.5|0:"},
    {"KW12X", "1:KW12X|0:"},
    {"kw345", "1:kw345|0:"},
    {"NO...E2", "1:NO.|2:2|0:"},
    {"123..E", "1:123|1:E|0:"},
    {"123..Ex", "1:123|1:Ex|0:"},
    {"345.5", "1:345.5|0:"},
    {"345.", "1:345.|0:"},
    {"345..", "1:345|0:"},
    {".345", "-1:"},
    {"345..E2abc", "1:345|2:2|1:abc|0:"},
    {"....", "0:"},
    {"...X", "1:.X|0:"},
};

TEST(NextSpecifierToken, Tokens) {
  for (const TokenCase &c : kTokenCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.tokens, Tokens(c.text));
  }
}

// One byte of the size is kept for the terminating null. A text of 63 characters fits in 64 bytes;
// with 64 characters the call returns the error token and leaves the first 63 in the buffer.
TEST(NextSpecifierToken, TokenLimitIsSizeMinusOne) {
  std::string name63(63, 'a'), name64(64, 'a');
  EXPECT_EQ("1:" + name63 + "|0:", Tokens(name63.c_str()));
  EXPECT_EQ("-1:" + name63, Tokens(name64.c_str()));
  // The limit holds for the digits after a marker letter as well, not just for names.
  std::string digits = "1..E" + std::string(64, '7');
  EXPECT_EQ("1:1|-1:" + std::string(63, '7'), Tokens(digits.c_str()));
  EXPECT_EQ("-1:ab", Tokens("abc", 3));
}

TEST(NextSpecifierToken, SizeZeroMovesNothing) {
  int position = 0;
  char token[2] = {'X', 'X'};
  // With no room even for a terminating null, the call must fail without touching the buffer or
  // the position.
  EXPECT_EQ(SPEC_TOKEN_ERROR, NextSpecifierToken("345", &position, token, 0));
  EXPECT_EQ(0, position);
  EXPECT_EQ('X', token[0]);
}

// Each row goes both ways: text to record, then that same record back to text. The way back is
// checked for failed rows too, with whatever they stored.
struct ConvertCase {
  const char *text;
  int type;
  bool result;
  QualifiedKeyword_t record;
  // This can differ from text, since the writer knows only the record: 345..J3 of type 3 is stored
  // with J 2 and comes back as 345..J2.
  const char *back;     // record written back as text
  bool structureMessage;
};

// Types 2, 3 and 4 store J3 as 2, while types 1 and 5 keep the 3. A J or F part ends the reading,
// so the E5 behind it is ignored without an error. A number is read up to its first other
// character, so 12ab gives 12, and one too large for an int is held at 2147483647. Without a
// dictionary a name gives id 0 but still moves the earlier id outward, as in 345..E1...5. A second
// E overwrites the first before the row fails, which leaves 2.
const ConvertCase kConvertCases[] = {
    {"345", 1, true, {0, 0, 0, 0, 345, 0, 0}, "345", false},
    {"345..E2", 1, true, {0, 0, 0, 0, 345, 2, 0}, "345..E2", false},
    {"101..E2..205..E1..345..J2", 1, true, {101, 2, 205, 1, 345, 0, 2},
     "101..E2..205..E1..345..J2", false},
    {"205..345", 1, true, {0, 0, 205, 0, 345, 0, 0}, "205..345", false},
    {"KW345..E2", 1, true, {0, 0, 0, 0, 345, 2, 0}, "345..E2", false},
    {"345..J3", 1, true, {0, 0, 0, 0, 345, 0, 3}, "345..J3", false},
    {"345..J3", 3, true, {0, 0, 0, 0, 345, 0, 2}, "345..J2", false},
    {"345..J3", 2, true, {0, 0, 0, 0, 345, 0, 2}, "345..J2", false},
    {"345..J3", 4, true, {0, 0, 0, 0, 345, 0, 2}, "345..J2", false},
    {"345..J3", 5, true, {0, 0, 0, 0, 345, 0, 3}, "345..J3", false},
    {"345..J1", 3, true, {0, 0, 0, 0, 345, 0, 1}, "345..J1", false},
    {"345..E4..J2", 1, true, {0, 0, 0, 0, 345, 4, 2}, "345..E4..J2", false},
    {"345..J2..E5", 1, true, {0, 0, 0, 0, 345, 0, 2}, "345..J2", false},
    {"345..F2..E5", 1, true, {0, 0, 0, 0, 345, 0, 0}, "345", false},
    {"345.5", 1, true, {0, 0, 0, 0, 345, 0, 0}, "345", false},
    {"345.", 1, true, {0, 0, 0, 0, 345, 0, 0}, "345", false},
    {"12ab", 1, true, {0, 0, 0, 0, 12, 0, 0}, "12", false},
    {"", 1, true, {0, 0, 0, 0, 0, 0, 0}, "", false},
    {"345..E1...5", 1, true, {0, 0, 345, 1, 0, 0, 0}, "345..E1", false},  // a name ".5"
    {"99999999999", 1, true, {0, 0, 0, 0, 2147483647, 0, 0}, "2147483647", false},
    // Failures keep what was stored up to the error.
    {"..E2", 1, false, {0, 0, 0, 0, 0, 2, 0}, "", true},
    {"..J1", 1, false, {0, 0, 0, 0, 0, 0, 1}, "", true},
    {"345..E1..E2", 1, false, {0, 0, 0, 0, 345, 2, 0}, "345..E2", true},
    {"1..2..3..4", 1, false, {1, 0, 2, 0, 3, 0, 0}, "1..2..3", true},
    {".345", 1, false, {0, 0, 0, 0, 0, 0, 0}, "", true},
    {"345..E1.5", 1, false, {0, 0, 0, 0, 345, 1, 0}, "345..E1", true},
};

// Compares the raw bytes, which works while the struct has no padding. A field of another size
// could bring in padding bytes that differ between equal records.
bool SameRecord(const QualifiedKeyword_t &a, const QualifiedKeyword_t &b) {
  return memcmp(&a, &b, sizeof(a)) == 0;
}

// Prints the fields in the order of the table initialisers, so a failure can be compared with its
// row directly: 101,2,205,1,345,0,2.
std::string Show(const QualifiedKeyword_t &r) {
  return std::to_string(r.outerId) + "," + std::to_string(r.outerOccurrence) + "," +
         std::to_string(r.middleId) + "," + std::to_string(r.middleOccurrence) + "," +
         std::to_string(r.keywordId) + "," + std::to_string(r.keywordOccurrence) + "," +
         std::to_string(r.jNumber);
}

TEST(ConvertSpecifier, WithoutDictionary) {
  for (const ConvertCase &c : kConvertCases) {
    SCOPED_TRACE(testing::Message() << c.text << " type " << c.type);
    QualifiedKeyword_t record;
    // A field that the conversion forgets to write would show up as 1431655765, which is 0x55 in
    // all four bytes, instead of passing as a zero.
    memset(&record, 0x55, sizeof(record));
    char message[256];
    memset(message, 'X', sizeof(message));
    EXPECT_EQ(c.result, ConvertExternalKeywordSpecifierStringToInternal(c.type, nullptr, c.text,
                                                                        &record, nullptr, message));
    EXPECT_TRUE(SameRecord(c.record, record)) << Show(record);
    // Without a dictionary a failure here is a matter of structure, so there is one message to
    // expect. On success the X filling must have been replaced by an empty string.
    std::string expected =
        c.structureMessage ? "Problem with structure of " + std::string(c.text) + " \n" : "";
    EXPECT_EQ(expected, message);

    char back[256];
    EXPECT_TRUE(ConvertInternalQualifiedKeywordToExternalString(c.type, nullptr, back,
                                                                sizeof(back), &record, nullptr));
    EXPECT_STREQ(c.back, back);
  }
}

TEST(ConvertSpecifier, NullTextIsEmpty) {
  QualifiedKeyword_t record;
  memset(&record, 0x55, sizeof(record));
  // The old text must be gone after the call, since callers may show the message whatever the
  // result.
  char message[256] = "old";
  EXPECT_TRUE(
      ConvertExternalKeywordSpecifierStringToInternal(1, nullptr, nullptr, &record, nullptr, message));
  EXPECT_TRUE(SameRecord(QualifiedKeyword_t{0, 0, 0, 0, 0, 0, 0}, record));
  EXPECT_STREQ("", message);
}

// Any length of specifier: the message is cut to its 256-byte area.
TEST(ConvertSpecifier, LongSpecifierMessageIsCut) {
  // The occurrence without a keyword makes this a structure failure, and the long tail only serves
  // to overfill the message.
  std::string text = "..E2" + std::string(5000, 'x');
  QualifiedKeyword_t record;
  char message[300];
  memset(message, 'X', sizeof(message));
  EXPECT_FALSE(ConvertExternalKeywordSpecifierStringToInternal(1, nullptr, text.c_str(), &record,
                                                               nullptr, message));
  EXPECT_EQ(255u, strlen(message));
  // 33 is the 26 characters of the fixed start and the first 7 of the specifier.
  EXPECT_EQ(0, strncmp(message, "Problem with structure of ..E2xxx", 33));
  EXPECT_EQ('X', message[256]);
  // This one fails in the tokenizer, as the name is far over the token limit. The cut must hold on
  // that path too.
  std::string longName(5000, 'n');
  EXPECT_FALSE(ConvertExternalKeywordSpecifierStringToInternal(1, nullptr, longName.c_str(),
                                                               &record, nullptr, message));
  EXPECT_EQ(255u, strlen(message));
}

// The size counts the terminating null, so 345 needs 4 bytes. A text that does not fit gives false
// and an empty string, not a shortened specifier.
struct WriteCase {
  QualifiedKeyword_t record;
  int size;
  const char *expected;
  bool result;
};

// Zero means absent, so an occurrence or J is written only if its id is there, while negative
// numbers are written like others. The smallest int is spelled as a subtraction because 2147483648
// does not fit in an int. The row full of them gives 93 characters: seven numbers of 11, four
// letters and six separators of 2.
const WriteCase kWriteCases[] = {
    {{0, 0, 0, 0, 345, 0, 0}, 3, "", false},
    {{0, 0, 0, 0, 345, 0, 0}, 4, "345", true},
    {{0, 0, 0, 0, 0, 3, 0}, 16, "", true},        // occurrence without keyword
    {{0, 0, 0, 0, 0, 0, 5}, 16, "", true},        // J without keyword
    {{0, 7, 0, 0, 345, 0, 0}, 16, "345", true},   // outer occurrence without outer id
    {{101, 2, 0, 0, 345, 0, 0}, 16, "101..E2..345", true},
    {{0, 0, -5, 0, 345, -1, 0}, 16, "-5..345..E-1", true},
    {{-2147483647 - 1, -2147483647 - 1, -2147483647 - 1, -2147483647 - 1, -2147483647 - 1,
      -2147483647 - 1, -2147483647 - 1},
     256,
     "-2147483648..E-2147483648..-2147483648..E-2147483648..-2147483648..E-2147483648.."
     "J-2147483648",
     true},
};

TEST(ConvertRecordToText, FitsOrEmpty) {
  for (const WriteCase &c : kWriteCases) {
    SCOPED_TRACE(testing::Message() << c.expected << " size " << c.size);
    // The array is larger than the largest size in the table, so the byte just past the permitted
    // area can be checked for every row.
    char out[300];
    memset(out, 'X', sizeof(out));
    EXPECT_EQ(c.result, ConvertInternalQualifiedKeywordToExternalString(1, nullptr, out, c.size,
                                                                        &c.record, nullptr));
    EXPECT_STREQ(c.expected, out);
    EXPECT_EQ('X', out[c.size]);
  }
  char untouched = 'X';
  QualifiedKeyword_t r{0, 0, 0, 0, 345, 0, 0};
  // With size 0 even the terminating null must not be written.
  EXPECT_FALSE(ConvertInternalQualifiedKeywordToExternalString(1, nullptr, &untouched, 0, &r, nullptr));
  EXPECT_EQ('X', untouched);
}

}  // namespace
