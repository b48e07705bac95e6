// Damaged family files: each row breaks one thing of a small valid family;
// the load fails with "file:line: problem" and leaves the family empty.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "FamFile.h"
#include "FamMem.h"
#include "StoreTestSupport.h"
#include "host/FamilyFileParser.h"

namespace {

// Line 1 the family, line 2 the client, line 3 its content, line 4 the end.
std::string Family(const std::string &familyAttrs, const std::string &clientAttrs,
                   const std::string &content, const std::string &tail = "</client>\n</family>\n") {
  // The line breaks here fix the line numbers that the cases expect. Attributes need a leading
  // space, as in " colour=...", and content goes in unescaped so that it can break the markup.
  return "<family id=\"7\" year=\"2023\"" + familyAttrs + ">\n<client id=\"70\" type=\"1\"" +
         clientAttrs + ">\n" + content + "\n" + tail;
}

struct DamageCase {
  const char *what;
  // A std::string and not a char pointer, because some rows contain a NUL byte at which a C string
  // would end.
  std::string text;
  int line;
  const char *problem;  // part of the message
};

TEST_F(ScratchDb, DamagedFilesFailWithTheirLine) {
  const DamageCase cases[] = {
      {"not XML", "this is not a family file\n", 1, "syntax error"},
      {"empty file", "", 1, "no element found"},
      {"another document element", "<families/>", 1, "unknown element <families>"},
      {"family id missing", "<family year=\"2023\"/>", 1, "<family> has no id"},
      {"family id not numeric", "<family id=\"7a\" year=\"2023\"/>", 1, "id '7a' is not a number"},
      {"another family in the file", "<family id=\"8\" year=\"2023\"/>", 1, "holds family 8"},
      {"another year", "<family id=\"7\" year=\"2022\"/>", 1, "tax year 2022"},
      {"client type out of range", "<family id=\"7\" year=\"2023\">\n<client id=\"70\" type=\"5\"/></family>", 2,
       "type '5' is not a number from 1 to 4"},
      {"client number missing", "<family id=\"7\" year=\"2023\">\n<client type=\"1\"/></family>", 2,
       "<client> has no id"},
      {"client twice", Family("", "", "</client><client id=\"70\" type=\"3\">"), 3,
       "client 70 appears twice"},
      {"two household heads", Family("", "", "</client><client id=\"71\" type=\"1\">"), 3,
       "second household head"},
      {"unknown element", Family("", "", "<perm><kw n=\"1\">x</kw></perm>"), 3,
       "unknown element <kw> in <perm>"},
      {"unknown attribute", Family("", " colour=\"red\"", ""), 2, "unknown attribute 'colour'"},
      {"keyword number out of range", Family("", "", "<perm><k n=\"40000\">x</k></perm>"), 3,
       "not a number from -32768 to 32767"},
      {"text where elements belong", Family("", "", "<perm>loose</perm>"), 3, "text in <perm>"},
      {"element inside a text", Family("", "", "<perm><k n=\"1\"><b/></k></perm>"), 3,
       "holds text only"},
      {"hex and text", Family("", "", "<perm><k n=\"1\" hex=\"41\">A</k></perm>"), 3,
       "both hex and text"},
      {"odd hex", Family("", "", "<perm><k n=\"1\" hex=\"414\"/></perm>"), 3, "odd number"},
      {"hex zero byte", Family("", "", "<perm><k n=\"1\" hex=\"4100\"/></perm>"), 3, "byte 00"},
      {"bad return version", Family("", "", "<ret v=\"41\"/>"), 3, "not a return version"},
      {"return version twice", Family("", "", "<ret v=\"0\"/><ret v=\"0\"/>"), 3,
       "two returns of version 0"},
      {"form code too long", Family("", "", "<ret v=\"0\"><page code=\"P\" form=\"T1AB\"/></ret>"),
       3, "longer than 3"},
      {"page without code", Family("", "", "<ret v=\"0\"><page form=\"T1\"/></ret>"), 3,
       "<page> has no code"},
      {"bad qualifier", Family("", "", "<ret v=\"0\"><v q=\"345..E1..E2\">x</v></ret>"), 3,
       "not a numeric keyword specifier"},
      {"qualifier by name", Family("", "", "<ret v=\"0\"><v q=\"PHONE\">x</v></ret>"), 3,
       "not a numeric keyword specifier"},
      {"bad date", Family("", "", "<summary created=\"2023-02-30T00:00:00Z\"/>"), 3, "not a date"},
      {"status word too large", Family("", "", "<summary word1=\"0x100000000\"/>"), 3,
       "unsigned 32-bit"},
      {"record twice", Family("", "", "<rec type=\"22\" sel=\"1\"/><rec type=\"22\" sel=\"1\"/>"), 3,
       "two records of type 22"},
      {"row outside a table", Family("", "", "<ret v=\"0\"><page code=\"P\"><row/></page></ret>"), 3,
       "unknown element <row> in <page>"},
      {"DOCTYPE", "<!DOCTYPE family [<!ENTITY a \"aaaa\">]>\n<family id=\"7\" year=\"2023\"/>", 1,
       "DOCTYPE is not allowed"},
      {"cut short", Family("", "", "<perm><k n=\"1\">x</k>", ""), 4, "the file ends inside an element (no element found)"},
      {"cut inside a tag", Family("", "", "<perm><k n=\"1\">x</k><k", ""), 3,
       "the file ends inside an element (unclosed token)"},
      // U+0000 never reaches a text, whichever way it is written.
      {"character reference to U+0000", Family("", "", "<perm><k n=\"1\">a&#0;</k></perm>"), 3,
       "reference to invalid character number"},
      {"NUL byte in a text", Family("", "", std::string("<perm><k n=\"1\">a\0</k></perm>", 26)), 3,
       "invalid token"},
      {"NUL byte in a windows-1252 text",
       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n" +
           Family("", "", std::string("<perm><k n=\"1\">a\0</k></perm>", 26)),
       4, "invalid token"},
  };
  for (const DamageCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = Put(7, 2023, c.text);
    CFamFile family(7, 2023, 1, false);
    errno = 0;
    EXPECT_FALSE(family.InitializeFromFile(false));
    EXPECT_EQ(EINVAL, errno);  // damaged, not a lack of memory
    std::string expected = path + ":" + std::to_string(c.line) + ": ";
    std::string error = family.GetLoadError();
    EXPECT_EQ(0u, error.find(expected)) << error;
    EXPECT_NE(std::string::npos, error.find(c.problem)) << error;
    EXPECT_EQ(nullptr, family.GetHH());
    EXPECT_EQ(nullptr, family.GetMemberById(70));
    long spouse = 0;
    EXPECT_FALSE(family.GetFamilySpouseId(&spouse));
  }
}

TEST_F(ScratchDb, MissingFileNamesTheFile) {
  // No file is put in place for this family, so the load fails when it opens the file and not when
  // it parses it.
  CFamFile family(404, 2023, 1, false);
  errno = 0;
  EXPECT_FALSE(family.InitializeFromFile(false));
  // ENOENT tells a missing file from a damaged one, which gives EINVAL.
  EXPECT_EQ(ENOENT, errno);
  std::string error = family.GetLoadError();
  // The line is 0 because no line was ever read; the message keeps the same "file:line: problem"
  // form.
  EXPECT_NE(std::string::npos, error.find("F404_2023.xml:0: cannot open")) << error;
}

// Entities that expand without bound never get a chance: the DOCTYPE that
// declares them is refused before any expansion.
TEST_F(ScratchDb, EntityExpansionIsRefused) {
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE family [\n<!ENTITY l0 \"ha\">\n";
  // Each entity holds the one before it twice, so l29 would grow to 2^29 copies of "ha", which is
  // 1 GiB of text.
  for (int i = 1; i < 30; ++i)
    laughs += "<!ENTITY l" + std::to_string(i) + " \"&l" + std::to_string(i - 1) + ";&l" +
              std::to_string(i - 1) + ";\">\n";
  laughs += "]>\n<family id=\"7\" year=\"2023\"><client id=\"70\" type=\"1\"><perm><k n=\"1\">&l29;"
            "</k></perm></client></family>\n";
  Put(7, 2023, laughs);
  CFamFile family(7, 2023, 1, false);
  EXPECT_FALSE(family.InitializeFromFile(false));
  // Checks the reason as well: a failure from running out of memory or from some limit on
  // expansion would not mention DOCTYPE.
  EXPECT_NE(nullptr, strstr(family.GetLoadError(), "DOCTYPE"));
}

// Every prefix of a valid family file fails cleanly; only the whole loads.
TEST(FamilyFilePrefixes, EveryPrefixFailsCleanlyOrLoads) {
  // Calls the parser on text in memory, so a prefix needs no file of its own and no CFamFile is
  // involved.
  std::string text = zpwkw_test::ReadFile(SampleDbDir() + "/F1001_2023.xml");
  ASSERT_FALSE(text.empty());
  // The offset just after the closing root tag. Whatever follows it, such as a final line break,
  // is not needed for a load, so success is expected from here on and not only at the full length.
  size_t end = text.rfind("</family>") + strlen("</family>");
  dodazez::CFamilyFileParser::Expect expect;
  // Runs from the empty text up to and including the whole one.
  for (size_t n = 0; n <= text.size(); ++n) {
    dodazez::FamilyData family;
    std::string error;
    // The bytes after n are the valid rest of the file and no terminator marks the cut, so a
    // parser that read past n could succeed too early. The name is only a label for messages.
    bool loaded = dodazez::CFamilyFileParser::LoadText("F1001_2023.xml", text.data(), n, expect,
                                                       &family, &error);
    // Stops at the first wrong prefix instead of reporting a failure for each length that follows.
    ASSERT_EQ(n >= end, loaded) << "prefix of " << n << " bytes: " << error;
    if (loaded) {
      ASSERT_EQ(1u, family.members.size());
    } else {
      ASSERT_EQ(0u, error.find("F1001_2023.xml:")) << error;
      // Holds even for a prefix that ends right after </client>: the member is complete by then,
      // but the family is not, so nothing is handed out.
      ASSERT_TRUE(family.members.empty());
    }
  }
}

}  // namespace
