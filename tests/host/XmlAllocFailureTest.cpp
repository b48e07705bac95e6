// Out of memory in the XML element tree: with the n-th allocation failing,
// for every n in turn, each operation either succeeds as it does with all
// the memory it wants, or fails by its contract and counts the failure in
// the process-wide count; nothing crashes, nothing leaks (sanitizer build),
// and the element is left as it was. The seam fails malloc-style calls of
// the tree (XmlAllocFailAfter) and, through the replacement of operator new
// below, the containers' allocations too.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>

#include "FM_XMLNode.h"
#include "XmlNodeTestUtil.h"
#include "ZPFlat.h"
#include "host/XmlAlloc.h"

// operator new of this test program asks the seam first; delete matches.
// Optimised, g++ sees free() meet the pointer of an operator new that it
// inlined and takes the pair for a mismatch: both sides are malloc's here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t n) {
  void *p = XmlAllocShouldFail() ? nullptr : std::malloc(n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void *operator new[](std::size_t n) { return operator new(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
  return XmlAllocShouldFail() ? nullptr : std::malloc(n != 0 ? n : 1);
}
void *operator new[](std::size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

using xmltest::Describe;

namespace {

const char kRequest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZEPRA_EXPORT_REQUEST><YEAR>2023</YEAR>"
    "<FAMILY id=\"1234\"/><CLIENTTEMPLATE echo=\"yes\"><KEYWORDS type=\"kwtag\">"
    "<KW id=\"101..E2..205\" tag=\"N&#233;\" minOccurs=\"1\">text <I/> more</KW>"
    "<KW id=\"102\"><![CDATA[<&>]]></KW></KEYWORDS></CLIENTTEMPLATE>"
    "<!-- end --></ZEPRA_EXPORT_REQUEST>\n";

// A tree with what makes each piece of the writer allocate (names to
// rewrite, a non-ASCII name, depth) and an element for tagged content.
FM_XMLNode *SampleTree() {
  FM_XMLNode *root = new FM_XMLNode();
  int error = 0;
  std::string text = kRequest;
  if (!root->Load(text.c_str(), nullptr, &error)) abort();
  FM_XMLNode *kw = root->MakeChildEnd("\xC3\xA9t\xC3\xA9", "7");
  kw->SetAttrib("a b", "1");
  kw->SetAttrib("a:b", "2");
  root->MakeChildEnd("CRAT1DATA", nullptr)->SetData("kept");
  FM_XMLNode *deep = root->MakeChildEnd("DEEP", nullptr);
  for (int i = 0; i < 100; ++i) deep = deep->MakeChildEnd("D", nullptr);
  deep->SetData(std::string(5000, 'x').c_str());
  return root;
}

std::string g_sink;
int ToSink(int, const void *bytes, unsigned int length) {
  g_sink.append(static_cast<const char *>(bytes), length);
  return static_cast<int>(length);
}

const std::string g_long(3000, 'v');

// What an operation works on; made before the seam is armed, so that only
// the host's own allocations meet it.
struct Context {
  FM_XMLNode *root;              // the sample tree
  FM_XMLNode fresh;              // an element without a tag
  std::optional<FM_XMLNode> copy;
  int nErrno = 0;                // errno after a failed operation
  int nError = 0;                // Load's error code
};

struct Operation {
  const char *name;
  std::function<bool(Context &)> run;      // the operation; whether it reported success
  std::function<std::string(Context &)> state;  // what it left, seen with the seam off
  bool bReportsFailure;  // false for what cannot report (a constructor, Clean)
};

std::string Tree(Context &c) { return Describe(c.root); }

// Runs op with the n-th allocation failing, for every n until it runs
// without a failure; one-shot and persistent failures alike.
void Sweep(const Operation &op) {
  SCOPED_TRACE(op.name);
  std::string before, expected;  // the sample tree, and what op leaves with all the memory it wants
  {
    Context c;
    c.root = SampleTree();
    before = Tree(c);
    unsigned long failures = ZPFlat_GetAllocFailures();
    ASSERT_TRUE(op.run(c));
    ASSERT_EQ(ZPFlat_GetAllocFailures(), failures);
    expected = op.state(c);
    delete c.root;
  }
  for (bool bPersistent : {false, true}) {
    for (long n = 0;; ++n) {
      std::string trace = std::string(bPersistent ? "persistent, " : "once, ") + "after " +
                          std::to_string(n) + " allocations";
      SCOPED_TRACE(trace);
      Context c;
      c.root = SampleTree();
      unsigned long failures = ZPFlat_GetAllocFailures();
      XmlAllocFailAfter(n, bPersistent);
      bool ok = op.run(c);
      bool bInjected = XmlAllocSeen() > static_cast<unsigned long>(n);
      XmlAllocFailAfter(-1, false);
      bool bCounted = ZPFlat_GetAllocFailures() != failures;
      std::string state = op.state(c);
      if (!bInjected) {
        EXPECT_TRUE(ok);
        EXPECT_FALSE(bCounted);
        EXPECT_EQ(state, expected);
        delete c.root;
        break;
      }
      EXPECT_TRUE(bCounted);
      if (op.bReportsFailure) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(state, before);  // left as it was
      }
      delete c.root;
      if (::testing::Test::HasFailure() || n > 100000) return;
    }
  }
}

}  // namespace

TEST(XmlAllocFailure, EveryOperationFailsCleanlyAndCounts) {
  const Operation operations[] = {
      {"MakeChildEnd",
       [](Context &c) { return c.root->MakeChildEnd("A_NEW_TAG_NAME", "ident of the new child") != nullptr; },
       Tree, true},
      {"MakeChildAfter",
       [](Context &c) {
         FM_XMLNode *after = c.root->GetFirst("YEAR", nullptr, nullptr);
         return c.root->MakeChildAfter("ANOTHER_NEW_TAG", "9", after) != nullptr;
       },
       Tree, true},
      {"SetData, first",
       [](Context &c) { return c.root->GetFirst("YEAR", nullptr, nullptr)->SetData(g_long.c_str()); },
       Tree, true},
      {"SetData, replaced",
       [](Context &c) {
         return c.root->GetFirst("CRAT1DATA", nullptr, nullptr)->SetData(g_long.c_str());
       },
       Tree, true},
      {"SetAttrib",
       [](Context &c) {
         return c.root->GetFirst("YEAR", nullptr, nullptr)->SetAttrib("a_new_name", g_long.c_str());
       },
       Tree, true},
      {"SetAttrib on the root",
       [](Context &c) { return c.root->SetAttrib("rootAttribute", g_long.c_str()); }, Tree, true},
      {"copy constructor",
       [](Context &c) {
         c.copy.emplace(c.root);
         return true;
       },
       [](Context &c) { return Describe(&*c.copy); }, false},
      {"Load of a document",
       [](Context &c) { return c.fresh.Load(kRequest, sizeof kRequest - 1, nullptr, &c.nError); },
       [](Context &c) {
         // On failure: code 2002 and nothing of the document in the element.
         if (c.nError != 0 && (c.nError != 2002 || Describe(&c.fresh) != "<null>"))
           return "error " + std::to_string(c.nError) + ": " + Describe(&c.fresh);
         return c.nError == 0 ? Describe(&c.fresh) : Tree(c);
       },
       true},
      {"Load into a tagged element",
       [](Context &c) {
         return c.root->GetFirst("CRAT1DATA", nullptr, nullptr)
             ->Load("<SLIPS><T4 id=\"1\">a &amp; b</T4></SLIPS>tail", nullptr, &c.nError);
       },
       Tree, true},
      {"Serialize",
       [](Context &c) {
         g_sink.clear();
         errno = 0;
         int written = c.root->Serialize(0, ToSink, true, 0);
         if (written == 0) c.nErrno = errno;
         return written != 0;
       },
       [](Context &c) {
         // On failure: ENOMEM, and the tree as it was.
         if (c.nErrno == 0) return g_sink;
         return c.nErrno == ENOMEM ? Tree(c) : "errno " + std::to_string(c.nErrno);
       },
       true},
      {"Clean",
       [](Context &c) {
         c.root->Clean();
         return true;
       },
       Tree, false},
  };
  for (const Operation &op : operations) Sweep(op);
}
