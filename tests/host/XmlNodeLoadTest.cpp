// FM_XMLNode::Load: the two forms (document element, tagged content), what
// counts as data, encodings, error codes with line and column, hostile input.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FM_XMLNode.h"
#include "TestSupport.h"
#include "XmlNodeTestUtil.h"
#include "ZPFlat.h"
#include "host/XmlLoader.h"

using xmltest::Describe;

namespace {

// Describe(tree) after loading text into an untagged element, or "ERR <code>".
std::string LoadDescribe(const std::string &text) {
  // The element has no tag, so Load takes the text as a whole document. Failures come back as
  // strings too, which lets one comparison in the tables cover both outcomes.
  FM_XMLNode tree;
  int error = 0;
  const char *end = nullptr;
  if (!tree.Load(text.c_str(), &end, &error)) return "ERR " + std::to_string(error);
  // On success the end pointer must have passed everything, including a newline or comment after
  // the document element. Because the text goes in as a C string, a NUL inside it would make this
  // check fail.
  if (end != text.c_str() + text.size()) return "END not at the text's end";
  return Describe(&tree);
}

// ascii as UTF-16 units, without a byte order mark.
std::string Utf16(const std::string &ascii, bool bBigEndian) {
  std::string wide;
  // Each byte becomes one unit with a zero high byte, so values up to 0xFF stand for the code
  // point of the same number: E9 becomes U+00E9, stored as E9 00 or, in big-endian order, 00 E9.
  // The result is twice as long as the input.
  for (unsigned char ch : ascii) {
    char hi = 0, lo = static_cast<char>(ch);
    wide += bBigEndian ? std::string(1, hi) + lo : std::string(1, lo) + hi;
  }
  return wide;
}

// A heap block of exactly the bytes given, nothing behind them, so that the
// sanitizer build reports any read past their end.
struct ExactText {
  // An empty text still allocates one byte, since malloc(0) may return null, but n stays 0 and is
  // the length the tests pass on.
  explicit ExactText(const std::string &bytes)
      : p(static_cast<char *>(malloc(bytes.size() != 0 ? bytes.size() : 1))), n(bytes.size()) {
    if (n != 0) memcpy(p, bytes.data(), n);
  }
  ~ExactText() { free(p); }
  // The destructor frees p, so a copy would free the same block twice.
  ExactText(const ExactText &) = delete;
  ExactText &operator=(const ExactText &) = delete;
  char *p;
  size_t n;
};

}  // namespace

TEST(XmlNodeLoad, UntaggedElementBecomesTheDocumentElement) {
  // In the expected strings square brackets hold attributes, braces hold data and parentheses hold
  // children. The pieces of text around a child are joined: "lead " and " tail" give "lead  tail"
  // with both spaces kept.
  struct Case {
    const char *text;
    const char *expected;
  } cases[] = {
      {"<R/>", "R"},
      {"<?xml version=\"1.0\"?>\n<!-- c --><R a='1' id=\"x\"><FAMILY id=\"1234\"/></R>\n",
       "R[a=1,id=x](FAMILY[id=1234])"},
      // Whitespace between child elements is layout; other text is kept exactly.
      {"<R>\n  <A>  x  </A>\n  <B> </B>\n</R>", "R(A{  x  } B{ })"},
      {"<R>lead <A/> tail</R>", "R{lead  tail}(A)"},
      {"<R><![CDATA[<&>]]>&lt;&#233;&amp;</R>", "R{<&><\xC3\xA9&}"},
      {"<R>a\r\nb</R>", "R{a\nb}"},
      {"<!DOCTYPE R [<!ENTITY e \"ent\">]><R v=\"&e;\">&e;</R>", "R[v=ent]{ent}"},
      {"<R><?pi data?><A/><!-- x --></R>", "R(A)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LoadDescribe(c.text), c.expected);
  }
}

TEST(XmlNodeLoad, TaggedElementReceivesTheTextAsContent) {
  const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  // As long as the declaration it replaces, so that the text after it keeps its position.
  const std::string blank(decl.size(), ' ');
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {decl + "<SLIPS><T4 id=\"1\"/></SLIPS>", "CRAT1DATA(SLIPS(T4[id=1]))"},
      // Two documents glued together, their declarations blanked to spaces.
      {blank + "<A>1</A>\n" + blank + "<B>2</B>", "CRAT1DATA(A{1} B{2})"},
      {"text <A/> more<!-- c -->", "CRAT1DATA{text  more}(A)"},
      {blank, "CRAT1DATA{" + blank + "}"},  // only spaces: kept as the element's data
      {"", "CRAT1DATA"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1252\"?><N>\xE9</N>",
       "CRAT1DATA(N{\xC3\xA9})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The tag given here is what selects the content form: the text is added beneath the element,
    // so several top-level elements, bare text or nothing at all are accepted, where an untagged
    // element would refuse them.
    FM_XMLNode outer("CRAT1DATA", nullptr, nullptr);
    int error = 0;
    EXPECT_TRUE(outer.Load(c.text.c_str(), nullptr, &error)) << error;
    // In the last row the UTF-8 mark and the declaration disagree. A lone E9 is not valid UTF-8,
    // so getting an e with an acute accent shows that the declared windows-1252 wins.
    EXPECT_EQ(Describe(&outer), c.expected);
  }
  // Content is appended after what the element holds already.
  FM_XMLNode outer("CRANOADATA", nullptr, nullptr);
  outer.MakeChildEnd("FIRST", nullptr);
  int error = 0;
  ASSERT_TRUE(outer.Load("<SECOND/>", nullptr, &error));
  EXPECT_EQ(Describe(&outer), "CRANOADATA(FIRST SECOND)");
}

TEST(XmlNodeLoad, AcceptsTheRequestEncodingsAndKeepsUtf8) {
  // All four texts must give one and the same tree in UTF-8. The euro sign is written as a
  // character reference where the encoding has no byte for it, and as byte 80 in windows-1252.
  struct Case {
    const char *name;
    std::string text;
  } cases[] = {
      {"utf-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><N a=\"\xC3\xA9\">\xC3\xA9\xE2\x82\xAC</N>"},
      {"iso-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><N a=\"\xE9\">\xE9&#8364;</N>"},
      {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><N a=\"\xE9\">\xE9\x80</N>"},
      {"us-ascii", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><N a=\"&#233;\">&#xE9;&#8364;</N>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadDescribe(c.text), "N[a=\xC3\xA9]{\xC3\xA9\xE2\x82\xAC}");
  }
  // UTF-16 in both byte orders, with its length; a 16-bit NUL ends it early.
  const std::string ascii = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><N a=\"x\">\xE9</N>";
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "utf-16be" : "utf-16le");
    std::string wide = (big ? "\xFE\xFF" : "\xFF\xFE") + Utf16(ascii, big);
    // The second text continues with a 16-bit NUL and "junk". Both must give the same tree and an
    // end pointer just behind the real document, so the junk is neither parsed nor reported.
    for (const std::string &text : {wide, wide + std::string(2, '\0') + "junk"}) {
      FM_XMLNode tree;
      int error = 0;
      const char *end = nullptr;
      ASSERT_TRUE(tree.Load(text.data(), text.size(), &end, &error)) << error;
      EXPECT_EQ(Describe(&tree), "N[a=x]{\xC3\xA9}");
      EXPECT_EQ(end, text.data() + wide.size());
    }
    // Without a length nothing past the first zero byte is read, so UTF-16
    // is refused there.
    std::string terminated = wide + std::string(2, '\0');
    FM_XMLNode tree;
    int error = 0;
    // This overload gets no length. In UTF-16 the first '<' already contains a zero byte, so the
    // text cannot be followed beyond it and has to be refused.
    EXPECT_FALSE(tree.Load(terminated.data(), nullptr, &error));
    EXPECT_EQ(error, kXmlLoadEncoding);
  }
  EXPECT_EQ(LoadDescribe("<?xml version=\"1.0\" encoding=\"EBCDIC-X\"?><N/>"),
            "ERR " + std::to_string(kXmlLoadEncoding));
}

TEST(XmlNodeLoad, MalformedTextFailsWithCodeLineAndColumn) {
  // Line and column count from 1 and point to where the trouble starts. In <R a='1' a='2'/> the
  // second a is the tenth character; in <R><A></R the unfinished end tag begins at column 7.
  struct Case {
    const char *text;
    int code;
    int line, column;
  } cases[] = {
      {"", kXmlLoadIncomplete, 1, 1},
      {"<R>\n  <A>\n</R>", kXmlLoadTagMismatch, 3, 3},
      {"<R a='1' a='2'/>", kXmlLoadDuplicateAttribute, 1, 10},
      {"<R/><S/>", kXmlLoadJunkAfterElement, 1, 5},
      {"<R>&nope;</R>", kXmlLoadUndefinedEntity, 1, 4},
      {"<R>&#0;</R>", kXmlLoadBadCharRef, 1, 4},
      {" <?xml version=\"1.0\"?><R/>", kXmlLoadMisplacedDecl, 1, 2},
      {"<R><A></R", kXmlLoadIncomplete, 1, 7},
      {"<R", kXmlLoadIncomplete, 1, 1},
      {"<1R/>", kXmlLoadSyntax, 1, 2},
      {"<!DOCTYPE R [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><R>&a;</R>",
       kXmlLoadRecursiveEntity, 1, 53},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    FM_XMLNode tree;
    int error = 0;
    EXPECT_FALSE(tree.Load(c.text, nullptr, &error));
    EXPECT_EQ(error, c.code);
    int line = 0, column = 0;
    // The position and message belong to the load that failed last, so they are fetched before
    // another load can replace them.
    const char *message = FM_XMLNode_GetLastLoadError(&line, &column);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(column, c.column);
    // The message may say more than the general text for the code, but must contain it.
    EXPECT_NE(strstr(message, XmlLoadErrorText(c.code)), nullptr) << message;
    // After a failure the element still has neither tag nor children, even where the parser had
    // already met valid start tags.
    EXPECT_EQ(tree.GetXmlTag(), nullptr);
    EXPECT_EQ(tree.GetFirst(nullptr, nullptr, nullptr), nullptr);
  }
  int error = 0;
  FM_XMLNode tree;
  // A null text has a code of its own, unlike the empty text in the table, which counts as
  // incomplete.
  EXPECT_FALSE(tree.Load(nullptr, nullptr, &error));
  EXPECT_EQ(error, kXmlLoadNoText);
}

// Each thread reads the error of its own last failed Load, whatever other
// threads load meanwhile.
TEST(XmlNodeLoad, LastLoadErrorIsTheCallingThreads) {
  const char *texts[2] = {"<A>", "<A/>\n\n<B/>"};  // line 1 and line 3
  const int lines[2] = {1, 3};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        FM_XMLNode tree;
        int error = 0, line = 0, column = 0;
        if (tree.Load(texts[t], nullptr, &error)) ++wrong;
        const char *text = FM_XMLNode_GetLastLoadError(&line, &column);
        if (line != lines[t] || strncmp(text, "line ", 5) != 0 || atoi(text + 5) != lines[t]) ++wrong;
      }
    });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(XmlNodeLoad, FailedLoadLeavesTheElementAsItWas) {
  FM_XMLNode outer("CRAT1DATA", "kept", nullptr);
  outer.SetAttrib("a", "1");
  outer.MakeChildEnd("OLD", nullptr);
  int error = 0;
  // NEW is complete before the unclosed BROKEN is met, so this shows that parts already parsed are
  // not left behind in the element.
  EXPECT_FALSE(outer.Load("<NEW><DEEP>text</DEEP></NEW><BROKEN>", nullptr, &error));
  EXPECT_EQ(Describe(&outer), "CRAT1DATA[a=1]{kept}(OLD)");
  // A declaration that was not blanked, in the middle of the content.
  EXPECT_FALSE(outer.Load("<A/><?xml version=\"1.0\"?><B/>", nullptr, &error));
  EXPECT_EQ(error, kXmlLoadMisplacedDecl);
  int line = 0, column = 0;
  FM_XMLNode_GetLastLoadError(&line, &column);
  // <A/> takes the first four columns, so the declaration after it starts at 5.
  EXPECT_EQ(column, 5);  // columns are those of the text, not of any wrapper
  EXPECT_EQ(Describe(&outer), "CRAT1DATA[a=1]{kept}(OLD)");
}

TEST(XmlNodeLoad, NeverReadsOutsideTheText) {
  zpwkw_test::TempDir dir;
  std::string secret = dir.File("secret.txt");
  // The files really exist and can be read, so the loads below cannot fail merely because there
  // was nothing to open.
  ASSERT_TRUE(zpwkw_test::WriteFile(secret, "SECRET"));
  std::string dtd = dir.File("ents.dtd");
  ASSERT_TRUE(zpwkw_test::WriteFile(dtd, "<!ENTITY s \"SECRET\">"));
  // Three ways to reach an outside file: an entity with a file of its own, a DTD named by the
  // DOCTYPE that would define the entity, and a parameter entity that pulls in that DTD.
  const std::string texts[] = {
      "<!DOCTYPE R [<!ENTITY s SYSTEM \"file://" + secret + "\">]><R>&s;</R>",
      "<!DOCTYPE R SYSTEM \"file://" + dtd + "\"><R>&s;</R>",
      "<!DOCTYPE R [<!ENTITY % p SYSTEM \"file://" + dtd + "\"> %p;]><R>&s;</R>",
  };
  for (const std::string &t : texts) {
    SCOPED_TRACE(t);
    FM_XMLNode tree;
    int error = 0;
    EXPECT_FALSE(tree.Load(t.c_str(), nullptr, &error));
    EXPECT_EQ(error, kXmlLoadExternalEntity);
  }
  // A DOCTYPE naming an external DTD is fine as long as nothing needs it.
  EXPECT_EQ(LoadDescribe("<!DOCTYPE R SYSTEM \"file://" + dtd + "\"><R>x</R>"), "R{x}");
}

TEST(XmlNodeLoad, RefusesBillionLaughsQuickly) {
  // Every level refers ten times to the one below, so &l9; stands for a billion copies of l0
  // although the text itself is under a kilobyte. The attribute uses l4, which is ten thousand
  // copies.
  std::string text = "<!DOCTYPE R [<!ENTITY l0 \"lollollollollollollollollollol\">";
  for (int i = 1; i <= 9; ++i) {
    text += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) text += "&l" + std::to_string(i - 1) + ";";
    text += "\">";
  }
  text += "]><R a=\"&l4;\">&l9;</R>";
  // A steady clock does not jump when the system time is set. The bound of one second means the
  // limit has to stop the expansion early, not after all the text has been produced.
  auto start = std::chrono::steady_clock::now();
  FM_XMLNode tree;
  int error = 0;
  EXPECT_FALSE(tree.Load(text.c_str(), nullptr, &error));
  EXPECT_EQ(error, kXmlLoadEntityLimit);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(XmlNodeLoad, EveryPrefixOfADocumentFailsCleanlyOrLoads) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZEPRA_EXPORT_REQUEST>"
      "<YEAR>2023</YEAR><CLIENTTEMPLATE echo=\"yes\"><KEYWORDS type=\"kwtag\">"
      "<KW id=\"101..E2..205\" tag=\"N&#233;\"/></KEYWORDS><![CDATA[x]]></CLIENTTEMPLATE>"
      "<!-- end --></ZEPRA_EXPORT_REQUEST>\n";
  // Runs from the empty prefix up to and including the full text.
  for (size_t n = 0; n <= doc.size(); ++n) {
    std::string prefix = doc.substr(0, n);
    FM_XMLNode tree;
    int error = 0;
    bool loaded = tree.Load(prefix.c_str(), nullptr, &error);
    // A prefix is a whole document as soon as the root's end tag is complete. Only a newline
    // follows it, so just the last two prefixes may load.
    bool complete = prefix.find("</ZEPRA_EXPORT_REQUEST>") != std::string::npos;
    EXPECT_EQ(loaded, complete) << n;
    if (!loaded) {
      // The code must come from the loader's own range, which is taken to begin at kXmlLoadNoText;
      // an error still at 0 would fail.
      EXPECT_GE(error, kXmlLoadNoText) << n;
    }
  }
}

TEST(XmlNodeLoad, ReadsNothingPastTheLengthOrTheNul) {
  // Each text in a heap block of exactly its size: with a length, or (where
  // the block ends with its NUL) without one.
  const std::string bom = "\xFF\xFE";
  // 21 characters of two bytes each, so the mark in front of them makes 44.
  const std::string request = Utf16("<R><YEAR>3</YEAR></R>", false);  // 42 bytes
  // Texts with a NUL inside are built with an explicit length, as the constructor would otherwise
  // stop at the NUL. The rows with an odd byte count, and the one ending in the lone high
  // surrogate D801, tempt the decoder to fetch a second half that is not there.
  struct Case {
    const char *name;
    std::string bytes;
    bool bWithLength;
    int code;           // 0: loads
    size_t endOffset;   // where *end points on success
  } cases[] = {
      {"UTF-16LE request of 44 bytes", bom + request, true, 0, 44},
      {"UTF-16LE request of 45 bytes (odd)", bom + request + "\n", true, kXmlLoadEncoding, 0},
      {"UTF-16LE without a mark, odd", request + "<", true, kXmlLoadEncoding, 0},
      {"UTF-16BE odd", "\xFE\xFF" + Utf16("<R/>", true) + "x", true, kXmlLoadEncoding, 0},
      {"UTF-16LE high surrogate at the end", bom + Utf16("<R>", false) + "\x01\xD8", true,
       kXmlLoadEncoding, 0},
      {"a mark alone", bom, true, kXmlLoadIncomplete, 0},
      {"'<' and a NUL, with its length", std::string("<\0", 2), true, kXmlLoadIncomplete, 0},
      {"'<' with its length", "<", true, kXmlLoadIncomplete, 0},
      {"malloc'd \"<\"", std::string("<\0", 2), false, kXmlLoadIncomplete, 0},
      {"malloc'd mark", bom + std::string(1, '\0'), false, kXmlLoadEncoding, 0},
      {"8-bit text without a NUL", "<R>x</R>", true, 0, 8},
      {"8-bit text ends at a NUL", std::string("<R/>\0<S", 7), true, 0, 4},
      {"empty, with its length", "", true, kXmlLoadIncomplete, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExactText text(c.bytes);
    FM_XMLNode tree;
    int error = 0;
    const char *end = nullptr;
    // Where no length is passed, the block has to contain a NUL, because that is the only thing
    // that ends the reading.
    bool loaded = c.bWithLength ? tree.Load(text.p, text.n, &end, &error)
                                : tree.Load(text.p, &end, &error);
    EXPECT_EQ(loaded, c.code == 0);
    if (c.code != 0) {
      EXPECT_EQ(error, c.code);
      EXPECT_EQ(Describe(&tree), "<null>");
    } else {
      EXPECT_EQ(end, text.p + c.endOffset);
    }
    // Checked after failures too: end starts as null, so a failed load must also set it to a place
    // inside the block.
    EXPECT_TRUE(end >= text.p && end <= text.p + text.n);
  }
  // A tagged element reads UTF-16 content with its length too.
  ExactText content(bom + Utf16("<A/>text", false));
  FM_XMLNode outer("CRAT1DATA", nullptr, nullptr);
  int error = 0;
  ASSERT_TRUE(outer.Load(content.p, content.n, nullptr, &error)) << error;
  EXPECT_EQ(Describe(&outer), "CRAT1DATA{text}(A)");
}

TEST(XmlNodeLoad, TooManyAttributesSayWhichLimit) {
  // The attributes are named a0, a1 and so on. Each name must be different, or the load would stop
  // at a duplicate attribute before reaching the limit.
  auto element = [](const char *tag, unsigned attributes) {
    std::string t = std::string("<") + tag;
    for (unsigned i = 0; i < attributes; ++i) t += " a" + std::to_string(i) + "=\"\"";
    return t + "/>";
  };
  // 65,535 attributes on one element still load, while 70,000 do not. The limit is tried on the
  // document element and on a child.
  struct Case {
    const char *name;
    std::string text;
    bool bLoads;
  } cases[] = {
      {"70,000 on a child", "<R>" + element("KW", 70000) + "</R>", false},
      {"70,000 on the document element", element("R", 70000), false},
      {"65,535 on a child", "<R>" + element("KW", 65535) + "</R>", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FM_XMLNode tree;
    int error = 0;
    // Taken before the load so that only a change is judged, whatever the process has counted
    // earlier.
    unsigned long failures = ZPFlat_GetAllocFailures();
    EXPECT_EQ(tree.Load(c.text.data(), c.text.size(), nullptr, &error), c.bLoads);
    EXPECT_EQ(ZPFlat_GetAllocFailures(), failures);  // a limit, not a lack of memory
    // The message checks that follow make sense only after a failure.
    if (c.bLoads) continue;
    EXPECT_EQ(error, kXmlLoadTooManyAttributes);
    int line = 0, column = 0;
    std::string message = FM_XMLNode_GetLastLoadError(&line, &column);
    EXPECT_NE(message.find("more than 65535 attributes"), std::string::npos) << message;
    // The user must not be told of a lack of memory when the cause is a fixed limit; this goes
    // with the unchanged failure count above.
    EXPECT_EQ(message.find("memory"), std::string::npos) << message;
  }
}
