// The quick parse of family files gives what expat alone gives: the same
// family for every file it takes, the same message for every file it hands
// on (among them those it cannot tell from good ones by the scan alone).
#include <gtest/gtest.h>

#include <string>

#include "host/FamilyDataCompare.h"
#include "host/FamilyFileParser.h"

namespace {

struct LoadCase {
  const char *what;
  std::string text;
};

std::string Family(const std::string &content) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<family id=\"7\" year=\"2023\" spouse=\"71\">\n"
         "<client id=\"70\" type=\"1\">\n" + content + "\n</client>\n<client id=\"71\" type=\"2\"/>\n</family>\n";
}

// Each case loads, or fails, as it does with expat alone, with the same
// family or the same message: those the quick parse reads, and those it
// hands to expat after the scan passed them (what the reader refuses: a '<'
// in an attribute value, an attribute twice, a processing instruction, two
// document elements, text outside the element, ...; a damaged family).
TEST(FamilyFileParserTest, LoadsAsExpatAloneLoads) {
  const LoadCase cases[] = {
      {"texts with references, CDATA and comments",
       Family("<perm><k n=\"102\">a &amp; b &#233;&#x20AC; &lt;c&gt;</k><k n=\"103\"><![CDATA[x <y> & z]]>t</k>"
              "<k n=\"104\"> </k><k n=\"105\">a<!-- c -->b</k><k n=\"106\"></k></perm>")},
      {"white space in texts and attributes, CR LF",
       Family("<perm><k n=\"1\">a&#9;b&#10;c&#13;d\r\ne\rf</k></perm>\r\n<ret v=\"0\">"
              "<page code=\"A&#9;B\tC\r\nD\" form=\"X\"><table name=\" t\n\"><row><f n=\"1\" t=\"11\">"
              "00012</f></row></table></page><v q=\"101..E2..205\">v</v><sd n=\"1\">s</sd></ret>")},
      {"Unicode text becomes Windows-1252",
       Family("<perm><k n=\"102\">H\xC3\xA9l\xC3\xA8ne \xE2\x82\xAC \xE2\x80\x9A \xE4\xB8\xAD</k></perm>")},
      {"hex forms", Family("<perm><k n=\"1\" hex=\"41420D0A43\"/></perm><rec type=\"19\"><text hex=\"3C613E\"/></rec>")},
      {"a byte order mark", "\xEF\xBB\xBF" + Family("<perm/>")},
      {"white space as CDATA among elements", Family("<perm><![CDATA[ ]]></perm>")},
      {"an ISO-8859-1 file",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<family id=\"7\" year=\"2023\"><client id=\"70\" "
       "type=\"1\"><perm><k n=\"1\">R\xE9" "al</k></perm></client></family>"},
      {"a processing instruction", Family("<?pi x?>")},
      {"a declaration after white space", " " + Family("<perm/>")},
      {"'<' in an attribute value", Family("<ret v=\"0\"><page code=\"a<b\"/></ret>")},
      {"an attribute twice", Family("<perm><k n=\"1\" n=\"2\">x</k></perm>")},
      {"two document elements",
       "<family id=\"7\" year=\"2023\"></family><family id=\"7\" year=\"2023\"></family>"},
      {"text before the element", "x" + Family("<perm/>")},
      {"text after the element", Family("<perm/>") + "x"},
      {"tag text after an empty element", "<family id=\"7\" year=\"2023\"/>junk/>"},
      {"an empty family element", "<family id=\"7\" year=\"2023\"/>"},
      {"an empty text", ""},
      {"the text ends inside an element", Family("<perm/>").substr(0, 120)},
      {"an end tag that is not the open one", Family("<perm></rec>")},
      {"a name that is not ASCII", Family("<perm><k\xC3\xA9 n=\"1\"/></perm>")},
      {"attributes without white space between", Family("<perm><k n=\"1\"hex=\"41\"/></perm>")},
      {"a damaged family", Family("<perm><k n=\"x\">1</k></perm>")},
      {"text where elements belong", Family("<perm>x</perm>")},
  };
  for (const LoadCase &c : cases) {
    SCOPED_TRACE(c.what);
    dodazez::CFamilyFileParser::Expect expect;
    dodazez::FamilyData quick, expat;
    std::string quickError, expatError;
    int quickErrno = 0, expatErrno = 0;
    bool quickLoaded = dodazez::CFamilyFileParser::LoadText(
        "f.xml", c.text.data(), c.text.size(), expect, &quick, &quickError, &quickErrno);
    bool expatLoaded = dodazez::CFamilyFileParser::LoadTextWithExpat(
        "f.xml", c.text.data(), c.text.size(), expect, &expat, &expatError, &expatErrno);
    EXPECT_EQ(expatLoaded, quickLoaded);
    EXPECT_EQ(expatError, quickError);
    EXPECT_EQ(expatErrno, quickErrno);
    EXPECT_TRUE(dodazez::SameContent(quick, expat));
  }
}

}  // namespace
