// The scan that sends a family file to the quick parse or to expat: plain
// texts pass, and every text whose characters, declaration, references or
// comments expat refuses (or reads in another encoding) is refused, so
// expat names it; the structure is the reader's (PlainXmlReaderTest).
#include <gtest/gtest.h>

#include <string>

#include "host/PlainXmlScan.h"

namespace {

struct ScanCase {
  const char *what;
  std::string text;
};

const char kBody[] = "<family id=\"1\" year=\"2023\"><client id=\"1\" type=\"1\"/></family>";

std::string Body(const std::string &inside) {
  return "<family id=\"1\" year=\"2023\">" + inside + "</family>";
}

TEST(PlainXmlScanTest, PlainTextsPass) {
  const ScanCase cases[] = {
      {"no declaration", kBody},
      {"declaration", std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") + kBody + "\n"},
      {"declaration, upper case, standalone", std::string("<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>") + kBody},
      {"byte order mark", std::string("\xEF\xBB\xBF") + kBody},
      {"comments before and after", std::string("<!-- a -->\n<!---->") + kBody + "<!-- b -->\n"},
      {"references", Body("a&amp;b&lt;&gt;&apos;&quot;&#233;&#x20AC;&#9;&#10;&#13;&#x10FFFF;")},
      {"CDATA with markup and ampersands", Body("<![CDATA[<?xml x?> & ]] ]>]]>")},
      {"comment with markup", Body("<!-- <a> & ]]> -->")},
      {"UTF-8 of every length", Body("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD")},
      {"tab, line feed, carriage return", Body("\t\n\r\n")},
      {"end tag with white space", "<family id=\"1\" year=\"2023\"></family >"},
      {"empty text", ""},
  };
  for (const ScanCase &c : cases) {
    SCOPED_TRACE(c.what);
    dodazez::PlainXml found;
    EXPECT_TRUE(dodazez::ScanPlainXml(c.text.data(), c.text.size(), &found)) << c.text;
  }
  dodazez::PlainXml found;
  std::string marked = std::string("\xEF\xBB\xBF<?xml version=\"1.0\"?>") + kBody;
  ASSERT_TRUE(dodazez::ScanPlainXml(marked.data(), marked.size(), &found));
  EXPECT_EQ(3u, found.nSkip);
  EXPECT_TRUE(found.bDeclaration);
}

TEST(PlainXmlScanTest, TextsForExpatAreRefused) {
  const ScanCase cases[] = {
      {"another encoding declared", std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>") + kBody},
      {"another version", std::string("<?xml version=\"1.1\"?>") + kBody},
      {"declaration without white space", std::string("<?xml version=\"1.0\"encoding=\"utf-8\"?>") + kBody},
      {"DOCTYPE", std::string("<!DOCTYPE family [<!ENTITY e \"x\">]>") + kBody},
      {"Latin-1 byte", Body("R\xE9" "al")},
      {"overlong UTF-8", Body("\xC0\xAF")},
      {"surrogate in UTF-8", Body("\xED\xA0\x80")},
      {"U+FFFE", Body("\xEF\xBF\xBE")},
      {"past U+10FFFF", Body("\xF4\x90\x80\x80")},
      {"cut sequence at the end", std::string(kBody) + "\xE2\x82"},
      {"control character", Body("a\x01" "b")},
      {"NUL byte", Body(std::string("a\0b", 3))},
      {"undefined entity", Body("&nbsp;")},
      {"bare ampersand", Body("a & b")},
      {"reference to U+0000", Body("&#0;")},
      {"reference to a control", Body("&#1;")},
      {"reference past U+10FFFF", Body("&#x110000;")},
      {"upper-case X reference", Body("&#X41;")},
      {"reference without semicolon", Body("&#65")},
      {"]]> in text", Body("a]]>b")},
      {"-- in a comment", Body("<!-- a -- b -->")},
      {"comment ending in ---", Body("<!-- a --->")},
      {"unclosed comment", Body("<!-- a")},
      {"unclosed CDATA", Body("<![CDATA[ a")},
  };
  for (const ScanCase &c : cases) {
    SCOPED_TRACE(c.what);
    dodazez::PlainXml found;
    EXPECT_FALSE(dodazez::ScanPlainXml(c.text.data(), c.text.size(), &found)) << c.text;
  }
}

}  // namespace
