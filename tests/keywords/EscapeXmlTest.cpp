// EscapeXmlText: pieces for every kind of byte, the size - 1 rule, the
// overflow marker, and that what it writes stays inside the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "keywords/EscapeXml.h"
#include "keywords/KwText.h"

namespace {

struct EscapeCase {
  const char *input;
  int size;
  const char *expected;
  bool result;
};

const EscapeCase kCases[] = {
    {"", 1, "", true},
    {"Fish & Chips <b>", 64, "Fish &#38; Chips &#60;b&#62;", true},
    {"\r\n", 8, "  ", true},
    {"a\tb\x1f" "c", 8, "a b c", true},
    {"\"'\x7f", 8, "\"'\x7f", true},
    {"\x82", 8, "&#233;", true},   // DOS é
    {"\xE9", 8, "&#233;", true},   // Windows-1252 é
    {"\x80", 8, "&#199;", true},
    {"\x81", 8, "&#129;", true},   // DOS ü is not in the table
    {"\xA4", 8, "&#164;", true},
    {"\xAE\xAF", 16, "&#171;&#187;", true},
    {"\xB0", 8, "&#176;", true},
    {"\xC0\xFC", 16, "&#192;&#252;", true},
    {"\xF1", 8, "&#241;", true},
    {"\xFF", 8, "&#255;", true},
    {"&", 6, "&#38;", true},       // exactly size - 1 bytes
    {"&", 5, "***", false},
    {"abc", 4, "abc", true},
    {"abcd", 4, "**", false},
    {"abc", 1, "", false},
    {"abc", 2, "", false},
    {"a&", 7, "a&#38;", true},
    {"a&", 6, "****", false},
};

TEST(EscapeXmlText, PiecesAndSizes) {
  for (const EscapeCase &c : kCases) {
    SCOPED_TRACE(testing::Message() << "input \"" << c.input << "\" size " << c.size);
    char out[64];
    memset(out, 'X', sizeof(out));
    EXPECT_EQ(c.result, EscapeXmlText(c.input, out, c.size));
    EXPECT_STREQ(c.expected, out);
    // Nothing is written behind the size.
    for (int i = c.size; i < static_cast<int>(sizeof(out)); ++i) ASSERT_EQ('X', out[i]) << i;
  }
}

TEST(EscapeXmlText, MissingBufferWritesNothing) {
  char out[4] = {'X', 'X', 'X', 'X'};
  EXPECT_FALSE(EscapeXmlText("a", nullptr, 4));
  EXPECT_FALSE(EscapeXmlText("a", out, 0));
  EXPECT_FALSE(EscapeXmlText("a", out, -3));
  EXPECT_EQ('X', out[0]);
}

TEST(EscapeXmlText, NullSourceIsEmptyText) {
  char out[4] = {'X', 'X', 'X', 'X'};
  EXPECT_TRUE(EscapeXmlText(nullptr, out, 4));
  EXPECT_STREQ("", out);
}

TEST(EscapeXmlText, FiftyAccentedLettersOverflowTo254Asterisks) {
  std::string input(50, '\xE9');
  char out[300];
  memset(out, 'X', sizeof(out));
  EXPECT_FALSE(EscapeXmlText(input.c_str(), out, 256));
  EXPECT_EQ(std::string(254, '*'), std::string(out));
  EXPECT_EQ('X', out[256]);
}

// Every byte value, in a buffer of the size callers use (8 per byte plus 2):
// plain ASCII only, and a parser takes it as element text and as attribute.
TEST(EscapeXmlText, EveryByteGivesXmlSafeAscii) {
  std::string input;
  for (int b = 1; b < 256; ++b) input += static_cast<char>(b);
  std::string out(8 * input.size() + 2, 'X');
  ASSERT_TRUE(EscapeXmlText(input.c_str(), &out[0], static_cast<int>(out.size())));
  out.resize(strlen(out.c_str()));
  EXPECT_LE(out.size(), 6 * input.size());
  for (char c : out) {
    ASSERT_GE(static_cast<unsigned char>(c), 0x20);
    ASSERT_LE(static_cast<unsigned char>(c), 0x7F);
  }
  // Quotes pass unescaped, so only element text is claimed here; attribute
  // values rely on the serialiser escaping the quote.
  EXPECT_XML_WELL_FORMED("<a>" + out + "</a>");
}

// Long plain runs are copied at once: the boundary where the run no longer
// fits must still give the marker, not a cut text.
TEST(EscapeXmlText, LongRunAtTheBoundary) {
  std::string input(1000, 'a');
  std::string out(1002, 'X');
  EXPECT_TRUE(EscapeXmlText(input.c_str(), &out[0], 1001));
  EXPECT_EQ(input, std::string(out.c_str()));
  EXPECT_FALSE(EscapeXmlText(input.c_str(), &out[0], 1000));
  EXPECT_EQ(std::string(998, '*'), std::string(out.c_str()));
}

// Buffers of 6 * length + 2 bytes or more take the word-at-a-time path;
// smaller ones check every piece. Both must write the same text, for every
// length around the word size and specials at every place.
TEST(EscapeXmlText, WordPathMatchesCheckedPath) {
  const std::string pieces[] = {"a", "&", "\xE9", "\x82", "\t", "<", ">", "\x7f", "Z"};
  for (size_t length = 0; length <= 40; ++length) {
    for (size_t at = 0; at < length; at += 3) {
      for (const std::string &special : pieces) {
        std::string input;
        for (size_t i = 0; i < length; ++i)
          input += i == at || i == length - 1 ? special : std::string(1, 'a' + i % 26);
        SCOPED_TRACE(testing::Message() << "length " << length << " special at " << at);
        std::string roomy(6 * input.size() + 2, 'X');
        ASSERT_TRUE(EscapeXmlText(input.c_str(), &roomy[0], static_cast<int>(roomy.size())));
        std::string expected(roomy.c_str());
        // The checked path with exactly the room the result needs.
        std::string tight(expected.size() + 1, 'X');
        ASSERT_TRUE(EscapeXmlText(input.c_str(), &tight[0], static_cast<int>(tight.size())));
        EXPECT_EQ(expected, std::string(tight.c_str()));
        std::string ref;
        for (char c : input) {
          unsigned char b = static_cast<unsigned char>(c);
          if (c == '&') ref += "&#38;";
          else if (c == '<') ref += "&#60;";
          else if (c == '>') ref += "&#62;";
          else if (b == 0xE9) ref += "&#233;";
          else if (b == 0x82) ref += "&#233;";
          else if (b < 0x20) ref += " ";
          else ref += c;
        }
        EXPECT_EQ(ref, expected);
      }
    }
  }
}


// PlainXmlPrefix reads 16 or 8 bytes at a time: for every length around
// those sizes and a byte of every kind at every place, it gives the place of
// the first byte that is not plain, and reads nothing outside the text (the
// text lies in a heap block of exactly its length, which the sanitizer build
// checks).
TEST(PlainXmlPrefix, FirstSpecialByteAtEveryPlace) {
  const unsigned char specials[] = {0x00, 0x01, 0x1F, '&', '<', '>', 0x80, 0xE9, 0xF1, 0xFF};
  auto reference = [](const std::vector<char> &t) {
    for (size_t i = 0; i < t.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(t[i]);
      if (b < 0x20 || b >= 0x80 || b == '&' || b == '<' || b == '>') return i;
    }
    return t.size();
  };
  for (size_t length = 0; length <= 48; ++length) {
    std::vector<char> plain(length);
    for (size_t i = 0; i < length; ++i) plain[i] = static_cast<char>(0x20 + (i * 7) % 0x60);  // ' ' ... DEL
    for (char &c : plain)
      if (c == '&' || c == '<' || c == '>') c = 'x';
    EXPECT_EQ(length, PlainXmlPrefix(plain.data(), length)) << length;
    for (size_t at = 0; at < length; ++at) {
      for (unsigned char special : specials) {
        std::vector<char> text(plain);
        text[at] = static_cast<char>(special);
        if (at + 3 < length) text[at + 3] = '&';  // a second one later changes nothing
        ASSERT_EQ(reference(text), PlainXmlPrefix(text.data(), length))
            << "length " << length << " byte " << int(special) << " at " << at;
        EXPECT_EQ(reference(text) == length, IsPlainXmlText(text.data(), length));
      }
    }
  }
}

TEST(FormatDecimal, EveryDigitCountAndSign) {
  const struct {
    int number;
    const char *text;
  } cases[] = {{0, "0"}, {7, "7"}, {10, "10"}, {99, "99"}, {100, "100"}, {909, "909"},
               {1000, "1000"}, {9950, "9950"}, {12345, "12345"}, {100000, "100000"},
               {-1, "-1"}, {-10, "-10"}, {-345, "-345"}, {2147483647, "2147483647"},
               {-2147483647 - 1, "-2147483648"}};
  for (const auto &c : cases) {
    char text[kDecimalSize];
    memset(text, 'X', sizeof text);
    EXPECT_EQ(static_cast<int>(strlen(c.text)), FormatDecimal(c.number, text)) << c.number;
    EXPECT_STREQ(c.text, text);
  }
}


// PrepareStoredValue first looks for the marker or a caret in one pass of 16
// or 8 bytes at a time: one at every place of texts around those sizes must
// still be found (cut at the marker; a caret after digits only removed).
TEST(PrepareStoredValue, MarkerAndCaretAtEveryPlace) {
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (char special : {kValueMarker, '^'}) {
        std::string text(length, '7');
        text[at] = special;
        std::string expected = special == kValueMarker ? text.substr(0, at)
                                                       : text.substr(0, at) + text.substr(at + 1);
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        size_t got = PrepareStoredValue(buffer.data(), length);
        ASSERT_EQ(expected, std::string(buffer.data())) << "length " << length << " at " << at;
        EXPECT_EQ(expected.size(), got);
      }
    }
    std::string plain(length, 'a');
    EXPECT_EQ(length, PrepareStoredValue(&plain[0], length));
  }
}

}  // namespace
