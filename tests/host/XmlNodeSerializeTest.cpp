// FM_XMLNode::Serialize: exact output, escaping only what would break the
// document, names made into XML names, round trips, deep trees, writer faults.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "FM_XMLNode.h"
#include "TestSupport.h"
#include "XmlNodeTestUtil.h"
#include "host/XmlWriter.h"

using xmltest::Body;
using xmltest::Describe;
using xmltest::Serialized;

TEST(XmlNodeSerialize, WritesDeclarationAndTreeExactly) {
  FM_XMLNode root("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
  root.MakeChildEnd("YEAR", nullptr)->SetData("2023");
  FM_XMLNode *family = root.MakeChildEnd("FAMILIES", nullptr)->MakeChildEnd("FAMILY", "1234");
  family->MakeChildEnd("CLIENT", "417 B")->SetAttrib("type", "1");
  family->SetData("");
  EXPECT_EQ(Serialized(&root),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ZEPRA_EXPORT_RESPONSE><YEAR>2023</YEAR><FAMILIES><FAMILY id=\"1234\">"
            "<CLIENT id=\"417 B\" type=\"1\"/></FAMILY></FAMILIES></ZEPRA_EXPORT_RESPONSE>\n");
  // The flag does not change the document.
  std::string &sink = xmltest::Sink(3);
  sink.clear();
  ASSERT_NE(root.Serialize(3, xmltest::WriteToSink, false, 0), 0);
  EXPECT_EQ(sink, Serialized(&root));
}

TEST(XmlNodeSerialize, EscapesOnlyWhatWouldBreakTheDocument) {
  struct Case {
    const char *stored;
    const char *asData;
    const char *asAttribute;
  } cases[] = {
      // What the library's own escaping produced passes unchanged.
      {"Ren&#233;e &#38; co &#60;x&#62;", "Ren&#233;e &#38; co &#60;x&#62;",
       "Ren&#233;e &#38; co &#60;x&#62;"},
      {"&amp;&lt;&gt;&quot;&apos;&#x1F600;", "&amp;&lt;&gt;&quot;&apos;&#x1F600;",
       "&amp;&lt;&gt;&quot;&apos;&#x1F600;"},
      // References with more digits than any code point needs are text.
      {"&#x00e0;&#0000233;|&#x00000e0;&#00000233;", "&#x00e0;&#0000233;|&amp;#x00000e0;&amp;#00000233;",
       "&#x00e0;&#0000233;|&amp;#x00000e0;&amp;#00000233;"},
      // Anything else that is markup is escaped.
      {"a<b & c>d", "a&lt;b &amp; c>d", "a&lt;b &amp; c>d"},
      {"]]> and ]>", "]]&gt; and ]>", "]]&gt; and ]>"},
      {"&#0; &#xD800; &#; &nbsp; &", "&amp;#0; &amp;#xD800; &amp;#; &amp;nbsp; &amp;",
       "&amp;#0; &amp;#xD800; &amp;#; &amp;nbsp; &amp;"},
      {"say \"hi\" 'x'", "say \"hi\" 'x'", "say &quot;hi&quot; 'x'"},
      // Layout characters survive a reload; other controls become spaces.
      {"a\tb\nc\rd\x01" "e\x1F", "a\tb\nc&#13;d e ", "a&#9;b&#10;c&#13;d e "},
      // Valid UTF-8 is kept; other high bytes are Windows-1252 letters.
      {"H\xC3\xA9l\xE8ne \x80 \x9D \xC3", "H\xC3\xA9l&#232;ne &#8364; &#157; &#195;",
       "H\xC3\xA9l&#232;ne &#8364; &#157; &#195;"},
      {"\xEF\xBF\xBE|\xED\xA0\x80|\xF4\x90\x80\x80", " |&#237;&#160;&#8364;|&#244;&#144;&#8364;&#8364;",
       " |&#237;&#160;&#8364;|&#244;&#144;&#8364;&#8364;"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    FM_XMLNode e("E", c.stored, nullptr);
    e.SetAttrib("a", c.stored);
    EXPECT_EQ(Body(&e), std::string("<E a=\"") + c.asAttribute + "\">" + c.asData + "</E>");
    EXPECT_STREQ(e.GetData(), c.stored);  // the tree keeps what was set
    EXPECT_XML_WELL_FORMED(Serialized(&e));
  }
}

TEST(XmlNodeSerialize, EscapesAlikeAtEveryPositionAndLength) {
  // Texts are scanned many bytes at a time: a special character at each
  // position of texts of each length around those steps, against the
  // byte-by-byte escaper.
  const char *const kSpecials[] = {"<", "&", "&amp;", ">", "]]>", "\"", "\t", "\n", "\r", "\x01",
                                   "\xC3\xA9", "\xE9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBF\xBE"};
  FM_XMLNode root("e", nullptr, nullptr);
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (const char *special : kSpecials) {
        std::string text = std::string(at, 'a') + special + std::string(length - at - 1, 'b');
        root.SetData(text.c_str());
        root.SetAttrib("a", text.c_str());
        std::string data, attr;
        CXmlWriter::EscapeText(text.c_str(), false, data);
        CXmlWriter::EscapeText(text.c_str(), true, attr);
        ASSERT_EQ(Body(&root), "<e a=\"" + attr + "\">" + data + "</e>") << length << " " << at;
      }
    }
  }
}

TEST(XmlNodeSerialize, MakesNamesIntoXmlNames) {
  struct Case {
    const char *stored;
    const char *written;
  } cases[] = {
      {"KW", "KW"},          {"x:y-z.1", "x_y-z.1"}, {"1ST", "_1ST"},     {"-a", "_-a"},
      {":a", "_a"},          {"a:", "a_"},
      {"two words", "two_words"}, {"a<b>", "a_b_"},   {"", "_"},          {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"bad\xE9", "bad_"},   {"\xCC\x80x", "_\xCC\x80x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    FM_XMLNode e(c.stored, nullptr, nullptr);
    e.SetAttrib(c.stored, "v");
    std::string w = c.written;
    EXPECT_EQ(Body(&e), "<" + w + " " + w + "=\"v\"/>");
    EXPECT_XML_WELL_FORMED(Serialized(&e));
  }
  // Names that meet once rewritten stay distinct attributes.
  FM_XMLNode e("E", nullptr, nullptr);
  e.SetAttrib("a b", "1");
  e.SetAttrib("a_b", "2");
  e.SetAttrib("a<b", "3");
  e.SetAttrib("a_b_2", "4");
  EXPECT_EQ(Body(&e), "<E a_b_3=\"1\" a_b=\"2\" a_b_4=\"3\" a_b_2=\"4\"/>");
  EXPECT_XML_WELL_FORMED(Serialized(&e));
  FM_XMLNode untagged;
  EXPECT_EQ(Body(&untagged), "<_/>");
}

TEST(XmlNodeSerialize, NamesAreNamespaceClean) {
  // A colon in a name would make the document XML 1.0 that namespace-aware
  // readers refuse (an unbound prefix); it is written as '_'.
  FM_XMLNode root("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
  FM_XMLNode *kw = root.MakeChildEnd("a:b", "101");
  kw->SetAttrib("c:d", "1");
  kw->SetAttrib("xmlns:p", "2");
  kw->SetAttrib("c_d", "3");
  kw->SetData("x");
  EXPECT_EQ(Body(&root), "<ZEPRA_EXPORT_RESPONSE><a_b id=\"101\" c_d_2=\"1\" xmlns_p=\"2\" c_d=\"3\">x"
                         "</a_b></ZEPRA_EXPORT_RESPONSE>");
  // The tree keeps what was set.
  EXPECT_STREQ(kw->GetXmlTag(), "a:b");
  EXPECT_STREQ(kw->GetAttrib("c:d"), "1");

  zpwkw_test::TempDir dir;
  std::string path = dir.File("response.xml");
  ASSERT_TRUE(zpwkw_test::WriteFile(path, Serialized(&root)));
  std::string diagnostic;
  EXPECT_TRUE(zpwkw_test::XmlLintAcceptsFile(path, &diagnostic));
  EXPECT_EQ(diagnostic, "");  // xmllint reports namespace errors without failing
  std::string out, err;
  int rc = zpwkw_test::RunCommand(
      "python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' '" + path + "'",
      &out, &err);
  if (rc == 127) GTEST_SKIP() << "no python3";
  EXPECT_EQ(rc, 0) << err;
}

TEST(XmlNodeSerialize, LoadedDocumentRoundTrips) {
  const char *text =
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
      "<ZEPRA_EXPORT_REQUEST version=\"2\">\n  <FAMILIES>\n    <FAMILY id=\"1234\"/>\n"
      "  </FAMILIES>\n  <N a=\"t&#9;ab&#10;&quot;\">\xE9&amp;#233; &lt;x&gt; ]]&gt; &#13;</N>\n"
      "  <M>mixed <I>in</I> text</M>\n</ZEPRA_EXPORT_REQUEST>\n";
  FM_XMLNode first;
  int error = 0;
  ASSERT_TRUE(first.Load(text, nullptr, &error)) << error;
  std::string doc = Serialized(&first);
  EXPECT_XML_WELL_FORMED(doc);
  FM_XMLNode second;
  ASSERT_TRUE(second.Load(doc.c_str(), nullptr, &error)) << error;
  // Equal but for the reference the text held as data: "&#233;" passes
  // through as a reference, so it reads back as the letter.
  std::string a = Describe(&first), b = Describe(&second);
  size_t at = a.find("&#233;");
  ASSERT_NE(at, std::string::npos);
  a.replace(at, 6, "\xC3\xA9");
  EXPECT_EQ(a, b);
  FM_XMLNode copy(&second);
  EXPECT_EQ(Serialized(&copy), Serialized(&second));
}

TEST(XmlNodeSerialize, DeepTreesNeedNoDeepStack) {
  const int kDepth = 100000;
  std::string text;
  for (int i = 0; i < kDepth; ++i) text += "<d>";
  text += "x";
  for (int i = 0; i < kDepth; ++i) text += "</d>";
  FM_XMLNode *tree = new FM_XMLNode();
  int error = 0;
  ASSERT_TRUE(tree->Load(text.c_str(), nullptr, &error)) << error;
  FM_XMLNode *copy = new FM_XMLNode(tree);
  std::string doc = Serialized(copy);
  EXPECT_EQ(doc, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + text + "\n");
  EXPECT_EQ(Describe(copy), Describe(tree));
  delete tree;
  delete copy;
  // Built element by element, and cleaned, too.
  FM_XMLNode built("d", nullptr, nullptr);
  FM_XMLNode *at = &built;
  for (int i = 1; i < kDepth; ++i) at = at->MakeChildEnd("d", nullptr);
  at->SetData("x");
  EXPECT_EQ(Serialized(&built), doc);
  built.Clean();
}

namespace {

struct WriterLog {
  std::vector<unsigned> calls;  // length of each call
  size_t failAfter = SIZE_MAX;  // bytes accepted before failing
  unsigned maxPiece = ~0u;      // short writes: at most this much per call
  size_t total = 0;
};
WriterLog g_log;

int LoggingWriter(int, const void *, unsigned int length) {
  g_log.calls.push_back(length);
  if (g_log.total >= g_log.failAfter) {
    errno = ENOSPC;
    return -1;
  }
  unsigned n = length < g_log.maxPiece ? length : g_log.maxPiece;
  g_log.total += n;
  return static_cast<int>(n);
}

}  // namespace

TEST(XmlNodeSerialize, BuffersOutputAndReportsWriterFailures) {
  FM_XMLNode root("R", nullptr, nullptr);
  std::string value(100, 'v');
  for (int i = 0; i < 5000; ++i) root.MakeChildEnd("KW", "101")->SetData(value.c_str());
  size_t size = Serialized(&root).size();
  ASSERT_GT(size, 3 * CXmlWriter::kBufferSize);

  g_log = WriterLog();
  ASSERT_EQ(root.Serialize(0, LoggingWriter, true, 0), 1);
  EXPECT_EQ(g_log.total, size);
  for (size_t i = 0; i + 1 < g_log.calls.size(); ++i) EXPECT_EQ(g_log.calls[i], CXmlWriter::kBufferSize);

  g_log = WriterLog();
  g_log.maxPiece = 1000;  // short writes are carried on
  ASSERT_EQ(root.Serialize(0, LoggingWriter, true, 0), 1);
  EXPECT_EQ(g_log.total, size);

  g_log = WriterLog();
  g_log.failAfter = 2 * CXmlWriter::kBufferSize;
  errno = 0;
  EXPECT_EQ(root.Serialize(0, LoggingWriter, true, 0), 0);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(g_log.calls.size(), 3u);  // nothing more after the failure

  EXPECT_EQ(root.Serialize(0, nullptr, true, 0), 0);
}
