// The exported request rules agree with the walk and the sections: the
// vocabulary table holds exactly the names the section sources read, every
// attribute value check goes through an exported list, and the lists drive
// what the walk does.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "ExportFixture.h"
#include "FM_XMLNode.h"
#include "RequestRules.h"

namespace {

// The sources that read the request.
const char *const kSectionSources[] = {
    "zpwkw/exporter/RequestWalk.cpp",     "zpwkw/exporter/ExportHelpers.cpp",
    "zpwkw/exporter/ResponseHeader.cpp",  "zpwkw/exporter/ClientExport.cpp",
    "zpwkw/exporter/FilePerFamily.cpp",   "zpwkw/keywords/ClientKwSection.cpp",
    "zpwkw/taxreturn/TaxReturnSection.cpp", "zpwkw/taxreturn/PageFields.cpp",
    "zpwkw/taxreturn/FormList.cpp",       "zpwkw/exporter/FamilyFeed.cpp",
};

std::string Source(const std::string &path) {
  std::ifstream in(std::string(ZPWKW_SOURCE_DIR) + "/" + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every element and attribute name of the vocabulary.
std::set<std::string> VocabularyNames() {
  std::set<std::string> names;
  for (int kind = 0; kind < ZPWKW_REQ_KIND_COUNT; ++kind) {
    const RequestElement_t *e = ZPWKW_GetRequestElement(kind);
    if (e->pszName != nullptr) names.insert(e->pszName);
    for (const char *const *a = e->ppszAttributes; *a != nullptr; ++a) names.insert(*a);
  }
  return names;
}

TEST(RequestRules, TableRowsStandAtTheirKinds) {
  for (int kind = 0; kind < ZPWKW_REQ_KIND_COUNT; ++kind) {
    SCOPED_TRACE(kind);
    const RequestElement_t *e = ZPWKW_GetRequestElement(kind);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->nKind, kind);
    for (const int *c = e->pnChildren; *c >= 0; ++c)
      EXPECT_EQ(ZPWKW_FindRequestChild(kind, ZPWKW_GetRequestElement(*c)->pszName), *c);
  }
  EXPECT_EQ(ZPWKW_GetRequestElement(ZPWKW_REQ_KIND_COUNT), nullptr);
  EXPECT_EQ(ZPWKW_GetRequestElement(-1), nullptr);
}

// The check's columns speak only of attributes the element reads.
TEST(RequestRules, CheckColumnsNameAttributesTheElementReads) {
  for (int kind = 0; kind < ZPWKW_REQ_KIND_COUNT; ++kind) {
    const RequestElement_t *e = ZPWKW_GetRequestElement(kind);
    SCOPED_TRACE(e->pszName != nullptr ? e->pszName : "root");
    std::set<std::string> read;
    for (const char *const *a = e->ppszAttributes; *a != nullptr; ++a) read.insert(*a);
    if (e->pValues != nullptr) {
      EXPECT_EQ(read.count(e->pValues->pszAttribute), 1u);
    }
    EXPECT_EQ(e->nTag != ZPWKW_TAG_NONE, read.count("tag") == 1);
    if (e->nId != ZPWKW_ID_NONE) {
      EXPECT_EQ(read.count("id"), 1u);
    }
    if (e->pszNoId != nullptr || e->pszNoNumber != nullptr) {
      EXPECT_NE(e->nId, ZPWKW_ID_NONE);
    }
    for (const char *const *n = e->ppszNumbers; *n != nullptr; ++n) EXPECT_EQ(read.count(*n), 1u) << *n;
  }
}

TEST(RequestRules, ChildNamesCompareAsTheSectionsFindThem) {
  struct Case {
    int parent;
    const char *name;
    int kind;
  } cases[] = {
      {ZPWKW_REQ_ROOT, "CLIENTTEMPLATE", ZPWKW_REQ_CLIENTTEMPLATE},
      {ZPWKW_REQ_ROOT, "clienttemplate", -1},
      {ZPWKW_REQ_CLIENTTEMPLATE, "TAXRETURN", ZPWKW_REQ_TAXRETURN},
      {ZPWKW_REQ_TAXRETURN, "pagefields", -1},
      {ZPWKW_REQ_PAGEFIELDS, "pagefield", ZPWKW_REQ_PAGEFIELD},
      {ZPWKW_REQ_PAGETABLE, "tablerow", ZPWKW_REQ_TABLEROW},
      {ZPWKW_REQ_PAGEFIELDTABLE, "field", ZPWKW_REQ_TABLE_FIELD},
      {ZPWKW_REQ_PAGECODE, "field", -1},
      {ZPWKW_REQ_PAGECODE, "FIELD", ZPWKW_REQ_PAGECODE_FIELD},
      {ZPWKW_REQ_KEYWORDS, "KW", ZPWKW_REQ_KW},
      {ZPWKW_REQ_KW, "KW", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZPWKW_FindRequestChild(c.parent, c.name), c.kind);
  }
}

// Each name a section source reads is in the vocabulary, and each name of the
// vocabulary is read by a section (or through an exported value list).
// YEAR and PRODUCT as the walk, the header and the program read them.
TEST(RequestRules, RequestChildTextIsTheFirstChildsText) {
  struct Case {
    const char *request, *name, *text;
  } cases[] = {
      {"<R><YEAR>2023</YEAR></R>", "YEAR", "2023"},
      {"<R><YEAR>2022</YEAR><YEAR>2023</YEAR></R>", "YEAR", "2022"},
      {"<R><YEAR/></R>", "YEAR", ""},
      {"<R><PRODUCT>ZAVIDA2</PRODUCT></R>", "YEAR", ""},
      {"<R><X><YEAR>2023</YEAR></X></R>", "YEAR", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    std::unique_ptr<FM_XMLNode> tree = exptest::Tree(c.request);
    ASSERT_NE(tree, nullptr);
    EXPECT_STREQ(ZPWKW_RequestChildText(tree.get(), c.name), c.text);
  }
  EXPECT_STREQ(ZPWKW_RequestChildText(nullptr, "YEAR"), "");
}

TEST(RequestRules, VocabularyIsWhatTheSectionsRead) {
  std::regex call(
      R"re((?:GetFirst|GetNext|GetAttrib|FirstNamed|NextNamed|EqualNoCase|strcmp|ChildText|Section)\([^;"]*"([^"]+)")re");
  std::set<std::string> read;
  for (const char *path : kSectionSources) {
    std::string text = Source(path);
    ASSERT_FALSE(text.empty()) << path;
    for (std::sregex_iterator m(text.begin(), text.end(), call), end; m != end; ++m)
      read.insert((*m)[1]);
  }
  for (const RequestValueList_t *list : {&g_EchoValues, &g_ListTypeValues, &g_KeywordsTypeValues, &g_SourceValues})
    read.insert(list->pszAttribute);
  std::set<std::string> known = VocabularyNames();
  for (const std::string &name : read) EXPECT_TRUE(known.count(name)) << name << " is read but not in the table";
  for (const std::string &name : known) EXPECT_TRUE(read.count(name)) << name << " is in the table but not read";
}

// No section checks an attribute's value against a list of its own.
TEST(RequestRules, SectionsCheckValuesThroughTheExportedLists) {
  for (const char *path : kSectionSources) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Source(path).find("FM_XMLNode_CheckAttribute"), std::string::npos);
  }
}

// What the walk does for each value of the lists, as the rules say.
class RequestRulesWalk : public exptest::ExportFixture {
 protected:
  void SetUp() override {
    ExportFixture::SetUp();
    AddFamily(1, "", "<client id=\"11\" type=\"1\"/>");
    OpenDb();
  }
  std::string Run(const std::string &request) {
    bool result = false;
    return Walk(request, &result);
  }
};

TEST_F(RequestRulesWalk, EchoAndListTypeValues) {
  const RequestValueList_t &echo = g_EchoValues;
  for (int k = 0; echo.apszValues[k] != nullptr; ++k) {
    std::string value = echo.apszValues[k];
    SCOPED_TRACE("echo=" + value);
    std::string request = "<Q><CLIENTTEMPLATE echo=\"" + value + "\"/></Q>";
    std::unique_ptr<FM_XMLNode> tree = exptest::Tree(request);
    ASSERT_NE(tree, nullptr);
    FM_XMLPOS pos = nullptr;
    bool copies = ZPWKW_IsEchoRequested(tree->GetFirst("CLIENTTEMPLATE", nullptr, &pos));
    EXPECT_EQ(Run(request).find("<CLIENTTEMPLATE") != std::string::npos, copies);
  }
  const RequestValueList_t &type = g_ListTypeValues;
  for (int k = 0; type.apszValues[k] != nullptr; ++k) {
    std::string value = type.apszValues[k];
    SCOPED_TRACE("type=" + value);
    std::string out = Run("<Q><YEAR>2023</YEAR><CLIENTTEMPLATE/><FAMILIES type=\"" + value + "\"><FAMILY id=\"1\"/></FAMILIES></Q>");
    EXPECT_EQ(ZPWKW_CheckListType(nullptr), ZPWKW_LIST_ABSENT);
    bool fromRequest = ZPWKW_ListTypeSource(k + 1) == ZPWKW_LIST_FROM_REQUEST;
    EXPECT_EQ(out.find("<FAMILY id=\"1\"") != std::string::npos, fromRequest) << out;
  }
}

}  // namespace
