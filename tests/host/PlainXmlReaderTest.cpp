// The quick parse's reader: on every text it takes it gives the events expat
// gives (the character data of a run joined, since expat splits it as it
// likes), and it refuses what expat refuses or what it does not take.
#include <gtest/gtest.h>

#include <expat.h>

#include <string>

#include "host/PlainXmlReader.h"

namespace {

// The events as one string: <name a="v" ...>, [character data], </>.
struct Trace {
  std::string sEvents;
  std::string sText;  // character data not yet closed into sEvents
  void Flush() {
    if (!sText.empty()) sEvents += "[" + sText + "]";
    sText.clear();
  }
  void Start(const char *name, const char **atts) {
    Flush();
    sEvents += std::string("<") + name;
    for (int i = 0; atts[i] != nullptr; i += 2) sEvents += std::string(" ") + atts[i] + "=\"" + atts[i + 1] + "\"";
    sEvents += ">";
  }
  void End() {
    Flush();
    sEvents += "</>";
  }
};

// The reader alone, on texts whose characters and references are good (what
// the scan checks) and that need not end with </family> as the scan asks.
bool ReadQuick(const std::string &text, std::string *events) {
  dodazez::PlainXml found;
  found.bDeclaration = text.compare(0, 6, "<?xml ") == 0;
  Trace trace;
  dodazez::PlainXmlHandlers_t h;
  h.pUser = &trace;
  h.pStart = [](void *t, const char *name, const char **atts) {
    static_cast<Trace *>(t)->Start(name, atts);
    return true;
  };
  h.pText = [](void *t, const char *s, int len) {
    EXPECT_GT(len, 0);
    static_cast<Trace *>(t)->sText.append(s, static_cast<size_t>(len));
    return true;
  };
  h.pEnd = [](void *t) {
    static_cast<Trace *>(t)->End();
    return true;
  };
  dodazez::CPlainXmlReader reader;
  bool read = reader.Read(text.data(), text.size(), found, h);
  trace.Flush();
  *events = trace.sEvents;
  return read;
}

bool ReadExpat(const std::string &text, std::string *events) {
  Trace trace;
  XML_Parser p = XML_ParserCreate(nullptr);
  XML_SetUserData(p, &trace);
  XML_SetElementHandler(
      p, [](void *t, const XML_Char *name, const XML_Char **atts) { static_cast<Trace *>(t)->Start(name, atts); },
      [](void *t, const XML_Char *) { static_cast<Trace *>(t)->End(); });
  XML_SetCharacterDataHandler(p, [](void *t, const XML_Char *s, int len) {
    static_cast<Trace *>(t)->sText.append(s, static_cast<size_t>(len));
  });
  bool ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(p);
  trace.Flush();
  *events = trace.sEvents;
  return ok;
}

struct ReadCase {
  const char *what;
  std::string text;
  const char *events;  // what the reader and expat both give
};

TEST(PlainXmlReaderTest, GivesExpatsEvents) {
  const ReadCase cases[] = {
      {"declaration, empty element, end tag with white space",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<family a='1'><k/><k n=\"2\" /></family\n>\n",
       "<family a=\"1\"><k></><k n=\"2\"></></>"},
      {"line ends in text and CDATA", "<a>x\r\ny\rz\n\r\r\n<![CDATA[p\r\nq\rr]]></a>", "<a>[x\ny\nz\n\n\np\nq\nr]</>"},
      {"line ends and white space in attribute values",
       "<a v=\"x\r\ny\rz\nw\tq\" u='\r\r\n'></a>", "<a v=\"x y z w q\" u=\"  \"></>"},
      {"references in attribute values stay as they are",
       "<a v=\"&#9;&#10;&#13;&#x20;&lt;&amp;&gt;&apos;&quot;\"/>", "<a v=\"\t\n\r <&>'\"\"></>"},
      {"references in text, to UTF-8",
       "<a>&#65;&#xe9;&#x20AC;&#128512;&#13;&lt;x&gt;&amp;&apos;&quot;</a>",
       "<a>[A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\r<x>&'\"]</>"},
      {"markup in CDATA, comments give nothing",
       "<!-- a -->\n<a><![CDATA[<b> &amp; ]] ]>]]><!-- c <d> --><![CDATA[]]>e</a><!-- f -->",
       "<a>[<b> &amp; ]] ]>e]</>"},
      {"'=' with white space, '>' in a value, names of every allowed character",
       "<A_b:c.d-9 x1 \n=\t'>' _y:z = \"2\"></A_b:c.d-9>", "<A_b:c.d-9 x1=\">\" _y:z=\"2\"></>"},
      {"UTF-8 in text and values", "<a v=\"\xC3\xA9\">\xE2\x82\xAC</a>", "<a v=\"\xC3\xA9\">[\xE2\x82\xAC]</>"},
  };
  for (const ReadCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::string quick, expat;
    EXPECT_TRUE(ReadQuick(c.text, &quick)) << c.text;
    EXPECT_TRUE(ReadExpat(c.text, &expat)) << c.text;
    EXPECT_EQ(c.events, quick);
    EXPECT_EQ(c.events, expat);
  }
}

// Texts the scan passes that the reader refuses, each what expat refuses or
// what the reader leaves to it.
TEST(PlainXmlReaderTest, RefusesWhatItDoesNotTake) {
  const ReadCase cases[] = {
      {"'<' in an attribute value", "<a v=\"<\"/>", nullptr},
      {"an attribute twice", "<a v=\"1\" v=\"2\"/>", nullptr},
      {"no white space between attributes", "<a v=\"1\"w=\"2\"/>", nullptr},
      {"an attribute without a value", "<a v/>", nullptr},
      {"an unquoted value", "<a v=1/>", nullptr},
      {"another end tag", "<a><b></a></b>", nullptr},
      {"an end tag with a longer name", "<a></ab>", nullptr},
      {"a name that is not ASCII", "<a><\xC3\xA9/></a>", nullptr},
      {"a processing instruction", "<a><?pi x?></a>", nullptr},
      {"white space after '<'", "<a>< b/></a>", nullptr},
      {"CDATA outside the element", "<![CDATA[x]]><a/>", nullptr},
      {"an end tag outside the element", "<a/></a>", nullptr},
      {"two document elements", "<a/><a/>", nullptr},
      {"the text ends inside the element", "<a><b/>", nullptr},
      {"no element", "<!-- a -->", nullptr},
      {"'/' without '>'", "<a/ >", nullptr},
  };
  for (const ReadCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::string quick;
    EXPECT_FALSE(ReadQuick(c.text, &quick)) << c.text;
  }
}

}  // namespace
