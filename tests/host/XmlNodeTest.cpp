// The XML element tree's own operations: children, ident, attributes, data,
// copy, ownership, Clean and FM_XMLNode_CheckAttribute.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FM_XMLNode.h"
#include "TestSupport.h"
#include "XmlNodeTestUtil.h"

using xmltest::Body;
using xmltest::Describe;

TEST(XmlNode, BuildsElementsWithIdentFirstAndAttributesInOrderSet) {
  FM_XMLNode root("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
  FM_XMLNode *kw = root.MakeChildEnd("KW", "101..E2..205");
  ASSERT_NE(kw, nullptr);
  EXPECT_TRUE(kw->SetAttrib("minOccurs", "1"));
  EXPECT_TRUE(kw->SetAttrib("name", "FIRST"));
  EXPECT_TRUE(kw->SetAttrib("minOccurs", "2"));  // replaced where it stands
  EXPECT_TRUE(kw->SetAttrib("id", "7"));          // the ident is the id attribute
  EXPECT_TRUE(kw->SetData("Jean"));
  EXPECT_STREQ(kw->GetIdent(), "7");
  EXPECT_STREQ(kw->GetAttrib("minOccurs"), "2");
  EXPECT_EQ(kw->GetAttrib("absent"), nullptr);
  EXPECT_EQ(kw->GetParent(), &root);
  ASSERT_NE(root.MakeChildEnd("EMPTY", nullptr), nullptr);
  std::string body = Body(&root);
  EXPECT_EQ(body,
            "<ZEPRA_EXPORT_RESPONSE><KW id=\"7\" minOccurs=\"2\" name=\"FIRST\">Jean</KW>"
            "<EMPTY/></ZEPRA_EXPORT_RESPONSE>");
  EXPECT_XML_WELL_FORMED(xmltest::Serialized(&root));
}

TEST(XmlNode, CopiesTextsPassedIn) {
  FM_XMLNode root("R", nullptr, nullptr);
  char buf[16];
  strcpy(buf, "TAG");
  FM_XMLNode *e = root.MakeChildEnd(buf, buf);
  strcpy(buf, "value");
  e->SetAttrib(buf, buf);
  e->SetData(buf);
  memset(buf, 'X', sizeof(buf));
  EXPECT_EQ(Describe(&root), "R(TAG[id=TAG,value=value]{value})");
  // A value read back from the element itself may be set again.
  EXPECT_TRUE(e->SetAttrib("copy", e->GetAttrib("id")));
  EXPECT_TRUE(e->SetData(e->GetData()));
  EXPECT_EQ(Describe(&root), "R(TAG[id=TAG,value=value,copy=TAG]{value})");
}

// Attributes of elements inside a tree live in its arena and grow in place
// while the element's block is the newest; interleaved and repeated sets
// must still keep each element's own attributes, also once replacements
// have used up the arena's allowance and go to the heap.
TEST(XmlNode, InterleavedAndRepeatedAttributeSetsKeepEachElementsOwn) {
  FM_XMLNode root("R", nullptr, nullptr);
  FM_XMLNode *a = root.MakeChildEnd("A", "1");
  FM_XMLNode *b = root.MakeChildEnd("B", nullptr);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  EXPECT_TRUE(b->SetAttrib("x", "bx"));
  EXPECT_TRUE(a->SetAttrib("x", "ax"));  // a's block is no longer the newest
  EXPECT_TRUE(b->SetAttrib("y", "by"));
  EXPECT_TRUE(a->SetAttrib("id", "one"));
  EXPECT_TRUE(a->SetData("d"));
  EXPECT_TRUE(b->SetAttrib("z", b->GetAttrib("x")));  // a value from b's own block
  const std::string value(200, 'v');
  for (int i = 0; i < 30000; ++i) {  // about 6 MB of replaced blocks
    std::string v = value + std::to_string(i);
    ASSERT_TRUE(a->SetAttrib("x", v.c_str()));
    ASSERT_TRUE(b->SetAttrib("n", std::to_string(i).c_str()));
  }
  EXPECT_EQ(Describe(&root), "R(A[id=one,x=" + value + "29999]{d} B[x=bx,y=by,z=bx,n=29999])");
  EXPECT_XML_WELL_FORMED(xmltest::Serialized(&root));
  root.Clean();
  EXPECT_EQ(Body(&root), "<R/>");
}

TEST(XmlNode, RefusesMissingArguments) {
  FM_XMLNode root("R", nullptr, nullptr);
  EXPECT_EQ(root.MakeChildEnd(nullptr, "x"), nullptr);
  EXPECT_FALSE(root.SetAttrib(nullptr, "v"));
  EXPECT_FALSE(root.SetAttrib("n", nullptr));
  EXPECT_FALSE(root.SetXmlTag(nullptr));
  EXPECT_EQ(root.GetAttrib(nullptr), nullptr);
  EXPECT_TRUE(root.SetData("d"));
  EXPECT_TRUE(root.SetData(nullptr));  // clears
  EXPECT_EQ(root.GetData(), nullptr);
  FM_XMLNode empty;
  EXPECT_EQ(empty.GetXmlTag(), nullptr);
  EXPECT_EQ(empty.GetIdent(), nullptr);
  EXPECT_EQ(empty.GetFirst(nullptr, nullptr, nullptr), nullptr);
}

TEST(XmlNode, GetFirstAndGetNextFilterByTagAndIdent) {
  FM_XMLNode root("R", nullptr, nullptr);
  root.MakeChildEnd("FAMILY", "1");
  root.MakeChildEnd("CLIENT", "417 B");
  root.MakeChildEnd("FAMILY", "2");
  root.MakeChildEnd("FAMILY", nullptr);
  root.MakeChildEnd("CLIENT", "417 B");
  struct Case {
    const char *tag;
    const char *ident;
    const char *expected;  // idents in order, "-" for none
  } cases[] = {
      {nullptr, nullptr, "1,417 B,2,-,417 B"},
      {"FAMILY", nullptr, "1,2,-"},
      {"CLIENT", "417 B", "417 B,417 B"},
      {nullptr, "2", "2"},
      {"family", nullptr, ""},  // tags compare exactly
      {"NONE", nullptr, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.tag ? c.tag : "null") + "/" + (c.ident ? c.ident : "null"));
    std::string seen;
    FM_XMLPOS pos = reinterpret_cast<FM_XMLPOS>(0x1);  // GetFirst ignores what it holds
    for (FM_XMLNode *n = root.GetFirst(c.tag, c.ident, &pos); n != nullptr;
         n = root.GetNext(c.tag, c.ident, &pos)) {
      if (!seen.empty()) seen += ",";
      seen += n->GetIdent() ? n->GetIdent() : "-";
    }
    EXPECT_EQ(seen, c.expected);
    EXPECT_EQ(root.GetNext(c.tag, c.ident, &pos), nullptr);  // stays at the end
  }
  EXPECT_NE(root.GetFirst("CLIENT", nullptr, nullptr), nullptr);
  // A cursor over another element's children gives nothing.
  FM_XMLPOS pos = nullptr;
  FM_XMLNode *family = root.GetFirst("FAMILY", nullptr, &pos);
  family->MakeChildEnd("CLIENT", "9");
  FM_XMLPOS inner = nullptr;
  family->GetFirst(nullptr, nullptr, &inner);
  EXPECT_EQ(root.GetNext(nullptr, nullptr, &inner), nullptr);
}

TEST(XmlNode, MakeChildAfterInsertsRightAfterTheSibling) {
  FM_XMLNode root("R", nullptr, nullptr);
  FM_XMLNode *a = root.MakeChildEnd("A", nullptr);
  FM_XMLNode *c = root.MakeChildEnd("C", nullptr);
  ASSERT_NE(root.MakeChildAfter("B", "b", a), nullptr);
  ASSERT_NE(root.MakeChildAfter("D", nullptr, c), nullptr);  // after the last: new last
  root.MakeChildEnd("E", nullptr);
  EXPECT_EQ(Describe(&root), "R(A B[id=b] C D E)");
  EXPECT_EQ(root.GetSize(), 5);
  FM_XMLNode other("O", nullptr, nullptr);
  FM_XMLNode *foreign = other.MakeChildEnd("X", nullptr);
  EXPECT_EQ(root.MakeChildAfter("F", nullptr, foreign), nullptr);
  EXPECT_EQ(root.MakeChildAfter("F", nullptr, nullptr), nullptr);
  EXPECT_EQ(root.GetSize(), 5);
}

TEST(XmlNode, CopyIsDeepAndIndependent) {
  FM_XMLNode tmpl("CLIENTTEMPLATE", nullptr, nullptr);
  tmpl.SetAttrib("echo", "yes");
  FM_XMLNode *kws = tmpl.MakeChildEnd("KEYWORDS", nullptr);
  kws->MakeChildEnd("KW", "101")->SetData("x");
  kws->SetAttrib("type", "kwtag");
  FM_XMLNode copy(&tmpl);
  EXPECT_EQ(copy.GetParent(), nullptr);
  EXPECT_EQ(Describe(&copy), Describe(&tmpl));
  kws->SetAttrib("type", "changed");
  kws->MakeChildEnd("KW", "102");
  EXPECT_EQ(Describe(&copy), "CLIENTTEMPLATE[echo=yes](KEYWORDS[type=kwtag](KW[id=101]{x}))");
  FM_XMLNode none(static_cast<const FM_XMLNode *>(nullptr));
  EXPECT_EQ(none.GetXmlTag(), nullptr);
}

TEST(XmlNode, AddObjHandsOverAParentlessElement) {
  FM_XMLNode *root = new FM_XMLNode("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
  root->MakeChildEnd("TIMESTART", nullptr);
  FM_XMLNode tmpl("CLIENTTEMPLATE", nullptr, nullptr);
  tmpl.MakeChildEnd("STATUSES", nullptr);
  FM_XMLNode *copy = new FM_XMLNode(&tmpl);
  ASSERT_TRUE(root->AddObj(copy));
  copy->SetParent(root);
  copy->MakeChildEnd("MORE", nullptr);  // still usable; root owns it now
  root->MakeChildEnd("FAMILIES", nullptr);
  EXPECT_EQ(Describe(root), "ZEPRA_EXPORT_RESPONSE(TIMESTART CLIENTTEMPLATE(STATUSES MORE) FAMILIES)");
  // Refused: null, itself, an element already owned, an ancestor.
  EXPECT_FALSE(root->AddObj(nullptr));
  EXPECT_FALSE(root->AddObj(root));
  EXPECT_FALSE(root->AddObj(copy));
  EXPECT_FALSE(root->AddObj(root->GetFirst("TIMESTART", nullptr, nullptr)));
  FM_XMLNode *leaf = copy->MakeChildEnd("LEAF", nullptr);
  EXPECT_FALSE(leaf->AddObj(root));
  // The constructor with a parent hands the new element over as well.
  new FM_XMLNode("USER_HDR", "x", root);
  EXPECT_STREQ(root->GetFirst("USER_HDR", nullptr, nullptr)->GetData(), "x");
  delete root;  // frees the copy and the constructed child (checked by the sanitizer build)
}

TEST(XmlNode, CleanLeavesTheTagOnly) {
  FM_XMLNode *response = new FM_XMLNode("ZEPRA_EXPORT_RESPONSE", "d", nullptr);
  FM_XMLNode tmpl("T", nullptr, nullptr);
  for (int family = 0; family < 50; ++family) {
    response->SetAttrib("n", "1");
    FM_XMLNode *f = response->MakeChildEnd("FAMILY", std::to_string(family).c_str());
    for (int i = 0; i < 20; ++i) f->MakeChildEnd("CLIENT", "1")->SetData("some text");
    ASSERT_TRUE(response->AddObj(new FM_XMLNode(&tmpl)));
    response->Clean();
    EXPECT_EQ(Body(response), "<ZEPRA_EXPORT_RESPONSE/>");
  }
  FM_XMLNode *inner = response->MakeChildEnd("FAMILIES", nullptr);
  inner->MakeChildEnd("FAMILY", "1")->MakeChildEnd("CLIENT", "2");
  inner->SetData("x");
  inner->Clean();
  EXPECT_EQ(Body(response), "<ZEPRA_EXPORT_RESPONSE><FAMILIES/></ZEPRA_EXPORT_RESPONSE>");
  EXPECT_TRUE(response->SetXmlTag("OTHER"));
  EXPECT_EQ(Body(response), "<OTHER><FAMILIES/></OTHER>");
  delete response;
}

TEST(XmlNode, AttributeCursorWalksInOrder) {
  FM_XMLNode e("E", nullptr, nullptr);
  FM_XMLPOS pos = nullptr;
  const char *name = nullptr, *value = nullptr;
  EXPECT_FALSE(e.GetAttribFirst(&pos, &name, &value));
  e.SetAttrib("b", "2");
  e.SetAttrib("a", "1");
  ASSERT_TRUE(e.GetAttribFirst(&pos, &name, &value));
  EXPECT_STREQ(name, "b");
  ASSERT_TRUE(e.GetAttribNext(&pos, &name, &value));
  EXPECT_STREQ(name, "a");
  EXPECT_STREQ(value, "1");
  EXPECT_FALSE(e.GetAttribNext(&pos, &name, &value));
  EXPECT_FALSE(e.GetAttribNext(&pos, &name, &value));
}

TEST(XmlNode, CheckAttributeMatchesCandidatesIgnoringAsciiCase) {
  FM_XMLNode e("TAXRETURN", nullptr, nullptr);
  struct Case {
    const char *value;  // null: attribute absent
    int expected;
  } cases[] = {
      {nullptr, 0}, {"", 1}, {"production", 2}, {"SnapFed", 3}, {"prodorsnapque", 4},
      {"snapfedx", -1}, {"PRODUCTIÖN", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "absent");
    FM_XMLNode n("TAXRETURN", nullptr, nullptr);
    if (c.value) n.SetAttrib("source", c.value);
    char message[512];
    message[0] = '\0';
    EXPECT_EQ(FM_XMLNode_CheckAttribute(message, 'E', &n, "source", "", "production", "snapfed",
                                        "prodorsnapque", nullptr),
              c.expected);
    EXPECT_LT(strlen(message), sizeof(message));
  }
  char message[512] = "";
  EXPECT_EQ(FM_XMLNode_CheckAttribute(message, 'E', nullptr, "type", "", "kwtag", nullptr), 0);
  // A long value never runs past the message area.
  std::string longValue(2000, 'v');
  e.SetAttrib("type", longValue.c_str());
  memset(message, 'X', sizeof(message));
  EXPECT_EQ(FM_XMLNode_CheckAttribute(message, 'E', &e, "type", "", nullptr), -1);
  EXPECT_EQ(strlen(message), sizeof(message) - 1);
}
