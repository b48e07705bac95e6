// Page-field groups on the fixture return: each row is a PAGEFIELDS request
// and the section element it leaves, whole.
#include <gtest/gtest.h>

#include <string>

#include "TaxReturnFixture.h"

namespace trtest {
namespace {

struct Case {
  const char *request;
  const char *section;
};

class PageFieldsTest : public TaxReturnTest {
 protected:
  // The section element after DoPageFields with request.
  std::string Run(const std::string &request, int txMode = 1) {
    void *reader = StartReader(kHead);
    EXPECT_NE(nullptr, reader);
    std::unique_ptr<FM_XMLNode> group = Parse(request);
    if (group == nullptr || reader == nullptr) return "";
    FM_XMLNode section("TAXRETURN", nullptr, nullptr);
    TaxReturnPeer exporter(txMode);
    EXPECT_TRUE(exporter.DoPageFields(reader, group.get(), &section));
    EXPECT_XML_WELL_FORMED(Serialized(&section));
    return Dump(&section);
  }
  template <size_t N>
  void RunCases(const Case (&cases)[N]) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.request);
      EXPECT_EQ(c.section, Run(c.request));
    }
  }
};


TEST_F(PageFieldsTest, GroupsAndComputedFields) {
  const std::string tag30(30, 'g');
  const std::string group30 = "<PAGEFIELDS tag=\"" + tag30 + "\"/>";
  const std::string group31 = "<PAGEFIELDS tag=\"" + tag30 + "h\"/>";
  const std::string named30 = "<TAXRETURN><" + tag30 + "/></TAXRETURN>";
  const Case cases[] = {
      // Free attributes are copied; tag and id (any case) are not.
      {"<PAGEFIELDS id=\"g\" kind=\"sum\" Tag=\"x\" ID=\"y\" b=\"2\"/>",
       "<TAXRETURN><PAGEFIELDS kind=\"sum\" b=\"2\"/></TAXRETURN>"},
      // An empty tag writes into the enclosing element, attributes included.
      {"<PAGEFIELDS tag=\"\" kind=\"sum\"><PAGEFIELD id=\"T1P1:100\"/></PAGEFIELDS>",
       "<TAXRETURN kind=\"sum\"><PAGEFIELD id=\"T1P1:100\">second</PAGEFIELD></TAXRETURN>"},
      {group30.c_str(), named30.c_str()},
      {group31.c_str(), "<TAXRETURN><PAGEFIELDS/></TAXRETURN>"},
      // Empty values: written only with minOccurs > 0.
      {"<PAGEFIELDS tag=\"\"><PAGEFIELD id=\"NOPE:1\"/><PAGEFIELD id=\"NOPE:2\" minOccurs=\"-1\"/>"
       "<PAGEFIELD id=\"NOPE:3\" minOccurs=\"1\"/></PAGEFIELDS>",
       "<TAXRETURN><PAGEFIELD id=\"NOPE:3\"/></TAXRETURN>"},
      // An expression error is an empty value.
      {"<PAGEFIELDS tag=\"\"><PAGEFIELD id=\"(1 - 2)\" minOccurs=\"1\"/>"
       "<PAGEFIELD id=\"'a' 'b'\"/></PAGEFIELDS>",
       "<TAXRETURN><PAGEFIELD id=\"(1 - 2)\"/></TAXRETURN>"},
      // A PAGEFIELD without id has no expression.
      {"<PAGEFIELDS tag=\"\"><PAGEFIELD minOccurs=\"2\" x=\"1\"/><PAGEFIELD/></PAGEFIELDS>",
       "<TAXRETURN><PAGEFIELD x=\"1\"/></TAXRETURN>"},
      // tag names the element (no length limit); only further attributes are copied.
      {"<PAGEFIELDS tag=\"\"><PAGEFIELD id=\"T1P1:100\" tag=\"NameOfTheClientAsWrittenOnPageOne\""
       " minOccurs=\"0\" unit=\"text\" MINOCCURS=\"5\"/></PAGEFIELDS>",
       "<TAXRETURN><NameOfTheClientAsWrittenOnPageOne unit=\"text\">second"
       "</NameOfTheClientAsWrittenOnPageOne></TAXRETURN>"},
      {"<PAGEFIELDS tag=\"Sums\"><PAGEFIELD id=\"(T1P1:200 + S2:100)\" tag=\"Total\"/>"
       "<PAGEFIELD id=\"(T1P1:200 = 234.06) ? 'yes' : 'no'\" tag=\"Match\"/>"
       "<PAGEFIELD id=\"KW(345) + ' / ' + SD(12)\" tag=\"Joined\"/></PAGEFIELDS>",
       "<TAXRETURN><Sums><Total>235.06</Total><Match>yes</Match>"
       "<Joined>613-555-0101 / twelve</Joined></Sums></TAXRETURN>"},
      // Nested groups, names in any case, other children ignored.
      {"<PAGEFIELDS tag=\"Outer\"><other id=\"T1P1:100\"/><pagefields tag=\"Inner\" n=\"1\">"
       "<PageField id=\"'x'\"/><PAGEFIELDS tag=\"\" deep=\"y\"><pagefield id=\"'z'\"/></PAGEFIELDS>"
       "</pagefields><PAGEFIELD id=\"'after'\"/></PAGEFIELDS>",
       "<TAXRETURN><Outer><Inner n=\"1\" deep=\"y\"><PAGEFIELD id=\"'x'\">x</PAGEFIELD>"
       "<PAGEFIELD id=\"'z'\">z</PAGEFIELD></Inner><PAGEFIELD id=\"'after'\">after</PAGEFIELD>"
       "</Outer></TAXRETURN>"},
  };
  RunCases(cases);
}

TEST_F(PageFieldsTest, NumberFormatFollowsTheTxMode) {
  EXPECT_EQ("<TAXRETURN><PAGEFIELDS><PAGEFIELD id=\"(T1P1:200 + 0.5)\">235</PAGEFIELD>"
            "</PAGEFIELDS></TAXRETURN>",
            Run("<PAGEFIELDS><PAGEFIELD id=\"(T1P1:200 + 0.5)\"/></PAGEFIELDS>", 2));
}

TEST_F(PageFieldsTest, Tables) {
  const Case cases[] = {
      // Rows that all read empty, no minOccurs: no table element at all.
      {"<PAGEFIELDS tag=\"\"><PAGETABLE id=\"T4:TA\"><TABLEROW><ROWFIELD id=\"99\"/>"
       "</TABLEROW></PAGETABLE></PAGEFIELDS>",
       "<TAXRETURN/>"},
      // minOccurs -1 writes the field in every row; the first instance only.
      {"<PAGEFIELDS tag=\"\"><PAGETABLE id=\"T4:TA\" tag=\"Slips\"><TABLEROW tag=\"Slip\">"
       "<ROWFIELD id=\"99\" minOccurs=\"-1\"/><ROWFIELD id=\"22\" tag=\"Tax\"/></TABLEROW>"
       "</PAGETABLE></PAGEFIELDS>",
       "<TAXRETURN><Slips><Slip><ROWFIELD id=\"99\"/><Tax>9120</Tax></Slip>"
       "<Slip><ROWFIELD id=\"99\"/></Slip><Slip><ROWFIELD id=\"99\"/><Tax>5</Tax></Slip>"
       "</Slips></TAXRETURN>"},
      // Default names; a ROWFIELD with id 0 or none is never read or written;
      // a second TABLEROW is ignored; the field list picks the page's table.
      {"<PAGEFIELDS tag=\"\"><pagetable id=\"T4\"><tablerow><rowfield id=\" +14x\"/>"
       "<ROWFIELD id=\"0\" minOccurs=\"1\"/><ROWFIELD minOccurs=\"1\"/></tablerow>"
       "<TABLEROW><ROWFIELD id=\"16\"/></TABLEROW></pagetable></PAGEFIELDS>",
       "<TAXRETURN><PAGETABLE id=\"T4\"><TABLEROW><ROWFIELD id=\" +14x\">52000.00</ROWFIELD>"
       "</TABLEROW><TABLEROW><ROWFIELD id=\" +14x\">1000.00</ROWFIELD></TABLEROW>"
       "<TABLEROW><ROWFIELD id=\" +14x\">7.25</ROWFIELD></TABLEROW></PAGETABLE></TAXRETURN>"},
      // No such page, no TABLEROW: nothing.
      {"<PAGEFIELDS tag=\"\"><PAGETABLE id=\"NOPE\"><TABLEROW><ROWFIELD id=\"1\" minOccurs=\"1\"/>"
       "</TABLEROW></PAGETABLE><PAGETABLE id=\"T4:TA\"/><PAGETABLE/></PAGEFIELDS>",
       "<TAXRETURN/>"},
      // Every row of every instance, straight into the group.
      {"<PAGEFIELDS tag=\"\"><PAGEFIELDTABLE id=\"T4:TA\"><FIELD id=\"14\" tag=\"A\"/>"
       "<FIELD id=\"16\" tag=\"B\"/></PAGEFIELDTABLE></PAGEFIELDS>",
       "<TAXRETURN><A>52000.00</A><B>a1</B><A>1000.00</A><B>a2</B><A>7.25</A><B>a3</B>"
       "<A>88.00</A><B>b1</B><A>99.00</A><B>b2</B><A>11.00</A><B>b3</B></TAXRETURN>"},
      // A required empty value is written as 0; default name: the page code as ident.
      {"<PAGEFIELDS tag=\"\"><pagefieldtable id=\"T4:TA\"><field id=\"22\" minOccurs=\"1\"/>"
       "<FIELD id=\"0\" minOccurs=\"1\"/></pagefieldtable></PAGEFIELDS>",
       "<TAXRETURN><PAGEFIELD id=\"T4:TA\">9120</PAGEFIELD><PAGEFIELD id=\"T4:TA\">0</PAGEFIELD>"
       "<PAGEFIELD id=\"T4:TA\">5</PAGEFIELD><PAGEFIELD id=\"T4:TA\">1</PAGEFIELD>"
       "<PAGEFIELD id=\"T4:TA\">0</PAGEFIELD><PAGEFIELD id=\"T4:TA\">0</PAGEFIELD></TAXRETURN>"},
      {"<PAGEFIELDS tag=\"\"><PAGEFIELDTABLE id=\"NOPE\"><FIELD id=\"1\" minOccurs=\"1\"/>"
       "</PAGEFIELDTABLE></PAGEFIELDS>",
       "<TAXRETURN/>"},
  };
  RunCases(cases);
}

// More than 99 field numbers: the list stays within its fixed area, and the
// fields behind the 99th are still read in every row.
TEST_F(PageFieldsTest, LongFieldListsStayBounded) {
  std::string request = "<PAGEFIELDS tag=\"\"><PAGETABLE id=\"T4:TA\" tag=\"T\"><TABLEROW tag=\"R\">";
  for (int i = 0; i < 150; ++i) request += "<ROWFIELD id=\"" + std::to_string(1000 + i) + "\"/>";
  request += "<ROWFIELD id=\"16\" tag=\"F\"/></TABLEROW></PAGETABLE></PAGEFIELDS>";
  EXPECT_EQ("<TAXRETURN><T><R><F>a1</F></R><R><F>a2</F></R><R><F>a3</F></R></T></TAXRETURN>",
            Run(request));
}

// Groups nest to any depth: the levels past 256 are exported with all they
// hold, and a request nested 200,000 deep does not exhaust the stack.
TEST_F(PageFieldsTest, NestingHasNoLimit) {
  auto nested = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += i == 0 ? "<PAGEFIELDS tag=\"G\">" : "<PAGEFIELDS tag=\"\">";
    text += "<PAGEFIELD id=\"'deep'\" tag=\"V\"/>";
    for (int i = 0; i < levels; ++i) text += "</PAGEFIELDS>";
    return text;
  };
  for (int levels : {256, 257, 200000}) {
    SCOPED_TRACE(levels);
    EXPECT_EQ("<TAXRETURN><G><V>deep</V></G></TAXRETURN>", Run(nested(levels)));
  }
}

// Every one of 300 levels answers its children in order, before and after
// the group nested in it; the levels past 256 included. (Groups with an empty
// tag write into the outermost element, so the response stays shallow.)
TEST_F(PageFieldsTest, DeepLevelsKeepTheirContentAndOrder) {
  const int kLevels = 300;
  std::string request, expected = "<TAXRETURN><G>";
  for (int i = 1; i <= kLevels; ++i) {
    std::string n = std::to_string(i);
    request += std::string(i == 1 ? "<PAGEFIELDS tag=\"G\">" : "<PAGEFIELDS tag=\"\">") +
               "<PAGEFIELD id=\"'" + n + "'\" tag=\"V\"/>";
    expected += "<V>" + n + "</V>";
  }
  request += "<PAGEFIELDS tag=\"Innermost\" level=\"301\"/>";
  expected += "<Innermost level=\"301\"/>";
  for (int i = kLevels; i >= 1; --i) {
    std::string n = std::to_string(i);
    request += "<PAGEFIELD id=\"'after " + n + "'\" tag=\"A\"/></PAGEFIELDS>";
    expected += "<A>after " + n + "</A>";
  }
  expected += "</G></TAXRETURN>";
  EXPECT_EQ(expected, Run(request));
}

}  // namespace
}  // namespace trtest
