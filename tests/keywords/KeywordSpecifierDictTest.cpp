// Keyword specifiers with a dictionary: names resolved to numbers, numbers
// and names checked, and the "not recognized" message.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "KwList.h"
#include "KwTestUtil.h"
#include "QualifiedKeyword.h"

namespace {

// The expected record is compared on failure as well as on success, so each failing row also fixes
// what was stored before the conversion stopped.
struct DictCase {
  const char *text;
  bool result;
  QualifiedKeyword_t record;
  const char *message;  // %s filled in by the test: token, then the whole text
  const char *token;
};

// The token fills the first %s and the whole specifier the second. The structure message takes the
// specifier alone, so its rows have a null token.
const char kUnknown[] = "%s in %s not recognized as a valid keyword\n";
const char kStructure[] = "Problem with structure of %s \n";

// Each new id moves the earlier ones outward: in 101..999..E2 the 101 has moved to the middle
// place when 999 is stored and refused, and E2 is not reached. In 1..2..3..4 the very first number
// is unknown, so 1 is still in the keyword place. Names match in either case, but the KW prefix
// does not.
const DictCase kDictCases[] = {
    {"345", true, {0, 0, 0, 0, 345, 0, 0}, "", nullptr},
    {"PHONENUMBER", true, {0, 0, 0, 0, 345, 0, 0}, "", nullptr},
    {"phonenumber..E2", true, {0, 0, 0, 0, 345, 2, 0}, "", nullptr},
    {"CONTACTINFO..E2..PHONELIST..E1..PHONENUMBER..J2", true, {101, 2, 205, 1, 345, 0, 2}, "",
     nullptr},
    {"KW345..E2", true, {0, 0, 0, 0, 345, 2, 0}, "", nullptr},
    {"1..2..3..4", false, {0, 0, 0, 0, 1, 0, 0}, kUnknown, "1"},  // stored all the same
    {"101..205..345..102", false, {101, 0, 205, 0, 345, 0, 0}, kStructure, nullptr},
    {"XYZ", false, {0, 0, 0, 0, 0, 0, 0}, kUnknown, "XYZ"},
    {"kw345", false, {0, 0, 0, 0, 0, 0, 0}, kUnknown, "kw345"},
    {"101..999..E2", false, {0, 0, 101, 0, 999, 0, 0}, kUnknown, "999"},
    {"0", false, {0, 0, 0, 0, 0, 0, 0}, kUnknown, "0"},
};

std::string Fill(const char *format, const char *token, const char *text) {
  char out[256];
  // The two formats take different numbers of arguments, and the null token tells which one is in
  // use.
  if (token != nullptr)
    snprintf(out, sizeof(out), format, token, text);
  else
    snprintf(out, sizeof(out), format, text);
  return out;
}

TEST(ConvertSpecifier, WithDictionary) {
  std::string error;
  std::unique_ptr<CKwList> list(kwtest::LoadDictionary(kwtest::kDictionaryText, &error));
  ASSERT_NE(nullptr, list) << error;
  for (const DictCase &c : kDictCases) {
    SCOPED_TRACE(c.text);
    QualifiedKeyword_t record;
    char message[256];
    EXPECT_EQ(c.result, ConvertExternalKeywordSpecifierStringToInternal(1, list.get(), c.text,
                                                                        &record, nullptr, message));
    // The record is not initialised before the call, so this match needs the conversion to write
    // all seven fields, on the failing paths too.
    EXPECT_EQ(0, memcmp(&c.record, &record, sizeof(record)));
    std::string expected = *c.message != '\0' ? Fill(c.message, c.token, c.text) : "";
    EXPECT_EQ(expected, message);
  }
}

// A name over the token limit and a very long specifier: the message is cut
// to its area, never longer.
TEST(ConvertSpecifier, UnknownLongNameMessageIsCut) {
  std::string error;
  std::unique_ptr<CKwList> list(kwtest::LoadDictionary(kwtest::kDictionaryText, &error));
  ASSERT_NE(nullptr, list) << error;
  // The 60-letter name fits in a token and is simply not in the dictionary, so the conversion
  // stops there and the long second part is seen only through the quoted specifier.
  std::string text = std::string(60, 'N') + ".." + std::string(3000, 'x');
  QualifiedKeyword_t record;
  char message[300];
  memset(message, 'X', sizeof(message));
  EXPECT_FALSE(ConvertExternalKeywordSpecifierStringToInternal(1, list.get(), text.c_str(), &record,
                                                               nullptr, message));
  // 255 characters and the terminating null fill the 256-byte area exactly. The bytes from index
  // 256 on are a guard that must keep its X.
  EXPECT_EQ(255u, strlen(message));
  // 67 is the 60 letters, the 4 characters of " in " and the first 3 letters of the repeated
  // specifier.
  EXPECT_EQ(0, strncmp(message, (std::string(60, 'N') + " in NNN").c_str(), 67));
  EXPECT_EQ('X', message[256]);
}

}  // namespace
