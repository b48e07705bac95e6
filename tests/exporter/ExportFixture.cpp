// The exporter tests' fixture: family files, dictionary folder, serialising.
#include "ExportFixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <regex>

#include "ZpDb.h"

namespace exptest {

namespace {
// Collect is given no context pointer, so the string it fills is passed through this variable. It
// is set only while Serialized runs, so two calls must not overlap.
std::string *s_pSink = nullptr;
// Appends by length, so a piece needs no closing zero byte, and reports the full length as taken.
int Collect(int, const void *bytes, unsigned int length) {
  s_pSink->append(static_cast<const char *>(bytes), length);
  return static_cast<int>(length);
}
void CollectMessage(void *context, int kind, const char *text) {
  static_cast<std::vector<std::pair<int, std::string>> *>(context)->emplace_back(kind, text);
}
}  // namespace

std::string Masked(const std::string &document) {
  std::string s = document;
  if (s.compare(0, 5, "<?xml") == 0) s.erase(0, s.find("?>") + 2);
  // The time differs from run to run. Only digits are masked, so any other text in the element
  // stays and shows up in a comparison.
  s = std::regex_replace(s, std::regex("<TIMESTART>[0-9]*</TIMESTART>"), "<TIMESTART>T</TIMESTART>");
  return Compact(s);
}

std::string Compact(const std::string &xml) {
  // White space goes first so that the last step sees the element as empty: <A x="1"> </A> becomes
  // <A x="1"></A> and then <A x="1"/>.
  std::string s = std::regex_replace(std::regex_replace(xml, std::regex(">\\s+<"), "><"),
                                     std::regex("^\\s+|\\s+$"), "");
  // An element with empty text and one without text read alike.
  return std::regex_replace(s, std::regex("<([A-Za-z_][^ >/]*)([^>]*[^/])?></\\1>"), "<$1$2/>");
}

std::string Serialized(FM_XMLNode *root) {
  std::string out;
  s_pSink = &out;
  root->Serialize(0, Collect, true, 0);
  s_pSink = nullptr;
  // Checked before masking, while the document is still as the serialiser wrote it.
  EXPECT_XML_WELL_FORMED(out);
  return Masked(out);
}

std::unique_ptr<FM_XMLNode> Tree(const std::string &xml) {
  std::unique_ptr<FM_XMLNode> tree(new FM_XMLNode());
  int error = 0;
  if (!tree->Load(xml.c_str(), nullptr, &error)) return nullptr;
  return tree;
}

void ExportFixture::SetUp() {
  // Saved and cleared so that a test depends on the default year only if it sets one itself.
  m_savedDefaultYear = g_nDefaultYear;
  g_nDefaultYear = 0;
  ZPWKW_SetMessageHandler(CollectMessage, &m_messages);
  // Must come before chdir, since TearDown returns to this folder.
  ASSERT_NE(getcwd(m_oldCwd, sizeof m_oldCwd), nullptr);
  std::string dict = zpwkw_test::ReadFile(zpwkw_test::SampleRefsDir() + "/ZP1W1_23.ZPE");
  ASSERT_FALSE(dict.empty()) << "sample dictionary missing";
  ASSERT_TRUE(zpwkw_test::WriteFile(m_refs.File("ZP1W1_23.ZPE"), dict));
  ASSERT_EQ(chdir(m_refs.Path().c_str()), 0);
  int error = 0;
  ASSERT_TRUE(m_exporter.Init(1, 2023, &error)) << error;
}

void ExportFixture::TearDown() {
  // The handler's context is a member of this fixture, so it must be detached before the fixture
  // is destroyed.
  ZPWKW_SetMessageHandler(nullptr, nullptr);
  CZpDb::CloseDatabase();
  g_nDefaultYear = m_savedDefaultYear;
  ASSERT_EQ(chdir(m_oldCwd), 0);
}

// Attributes and body go in as raw XML, unescaped, which lets a test write a damaged family on
// purpose.
void ExportFixture::AddFamily(long no, const std::string &attributes, const std::string &body, int year) {
  char name[64];
  snprintf(name, sizeof name, "F%ld_%d.xml", no, year);
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<family id=\"" + std::to_string(no) +
                     "\" year=\"" + std::to_string(year) + "\" " + attributes + ">" + body + "</family>\n";
  ASSERT_TRUE(zpwkw_test::WriteFile(m_db.File(name), text));
}

void ExportFixture::OpenDb() {
  int error = 0;
  ASSERT_TRUE(CZpDb::OpenDatabase(m_db.Path().c_str(), &error)) << error;
}

// A request that does not load fails the test and gives "", with *result left untouched. A failed
// Export still returns the response built so far.
std::string ExportFixture::Walk(const std::string &request, bool *result, int *error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  std::unique_ptr<FM_XMLNode> tree = Tree(request);
  EXPECT_NE(tree, nullptr) << request;
  if (tree == nullptr) return "";
  FM_XMLNode response("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
  *result = m_exporter.Export(&response, tree.get(), error);
  return Serialized(&response);
}

}  // namespace exptest
