// Serialize of a large tree on several threads: the very bytes of the
// one-thread writer whatever the tree's shape, the writer function called
// from the calling thread only, a failed write stopping everything.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "FM_XMLNode.h"
#include "TestSupport.h"
#include "XmlNodeTestUtil.h"
#include "host/XmlParallelWriter.h"
#include "host/XmlWriter.h"

namespace {

// Text of a tree of at least the parallel writer's node count, in one of
// three shapes: a wide element below a few levels (like a response), a wide
// document element, and a chain far deeper than the writer plans.
std::string ShapedText(int shape) {
  std::string t;
  const size_t nodes = CXmlParallelWriter::kMinNodes + 1000;
  if (shape == 2) {
    for (size_t i = 0; i < nodes; ++i) t += i % 1000 == 0 ? "<d a=\"&lt;\">x" : "<d>";
    for (size_t i = 0; i < nodes; ++i) t += "</d>";
    return t;
  }
  t = shape == 0 ? "<R><TIMESTART>20240101</TIMESTART><FAMILIES>" : "<R>";
  for (size_t family = 0; family * 40 < nodes; ++family) {
    t += "<FAMILY id=\"" + std::to_string(family) + "\">Donn&#233;es";
    for (int kw = 0; kw < 38; ++kw)
      t += "<KW id=\"" + std::to_string(100 + kw) + "..E2..205\" name=\"H&#233;l&#232;ne &amp; &quot;x&quot;\">" +
           (kw % 7 == 0 ? "a ]]&gt; b &lt; c" : "Ren&#233;e " + std::to_string(kw)) + "</KW>";
    t += "<EMPTY/></FAMILY>";
  }
  t += shape == 0 ? "</FAMILIES><END/></R>" : "</R>";
  return t;
}

std::string OneThread(const FM_XMLNode *root) {
  std::string &sink = xmltest::Sink(11);
  sink.clear();
  CXmlWriter w(11, xmltest::WriteToSink);
  return w.Write(root) ? sink : "(failed)";
}

std::thread::id g_caller;
bool g_otherThread = false;
size_t g_failAfter = SIZE_MAX;
size_t g_written = 0;
size_t g_callsAfterFailure = 0;
bool g_failed = false;

int CheckingWriter(int handle, const void *bytes, unsigned int length) {
  if (std::this_thread::get_id() != g_caller) g_otherThread = true;
  if (g_failed) ++g_callsAfterFailure;
  if (g_written + length > g_failAfter) {
    g_failed = true;
    errno = ENOSPC;
    return -1;
  }
  g_written += length;
  return xmltest::WriteToSink(handle, bytes, length);
}

using xmltest::Lender;

}  // namespace

TEST(XmlParallelWriter, WritesTheOneThreadBytesWhateverTheShape) {
  for (int shape = 0; shape < 3; ++shape) {
    SCOPED_TRACE(shape);
    FM_XMLNode root;
    int error = 0;
    ASSERT_TRUE(root.Load(ShapedText(shape).c_str(), nullptr, &error)) << error;
    // What no parser gives: bytes that are not UTF-8, names to rewrite.
    if (shape != 2) {
      FM_XMLNode *wide = shape == 0 ? root.GetFirst("FAMILIES", nullptr, nullptr) : &root;
      FM_XMLNode *family = wide->GetFirst("FAMILY", "17", nullptr);
      ASSERT_NE(family, nullptr);
      family->SetData("H\xE9l\xE8ne \x01");
      family->SetAttrib("1 bad name", "v");
      family->SetXmlTag("FAM ILY");
    }
    ASSERT_TRUE(CXmlParallelWriter::Suits(&root));
    std::string expected = OneThread(&root);
    g_caller = std::this_thread::get_id();
    g_otherThread = false;
    g_failAfter = SIZE_MAX;
    g_written = 0;
    g_failed = false;
    xmltest::Sink(12).clear();
    Lender lender;
    const FM_XMLThreads_t threads = lender.Threads();
    ASSERT_EQ(FM_XMLNode_SerializeWith(&root, 12, CheckingWriter, 1, &threads), 1);
    EXPECT_GT(lender.started, 0u);
    EXPECT_FALSE(g_otherThread);
    EXPECT_TRUE(xmltest::Sink(12) == expected) << "the documents differ";
    // xmllint refuses the chain for its depth alone.
    std::string diagnostic;
    if (shape != 2) {
      EXPECT_TRUE(zpwkw_test::XmlLintAccepts(xmltest::Sink(12), &diagnostic)) << diagnostic;
    }
  }
}

TEST(XmlParallelWriter, StopsAtTheFirstFailedWrite) {
  FM_XMLNode root;
  int error = 0;
  ASSERT_TRUE(root.Load(ShapedText(0).c_str(), nullptr, &error)) << error;
  ASSERT_TRUE(CXmlParallelWriter::Suits(&root));
  g_caller = std::this_thread::get_id();
  for (size_t failAfter : {size_t(0), size_t(1) << 20}) {
    SCOPED_TRACE(failAfter);
    g_failAfter = failAfter;
    g_written = 0;
    g_failed = false;
    g_callsAfterFailure = 0;
    errno = 0;
    Lender lender;
    const FM_XMLThreads_t threads = lender.Threads();
    EXPECT_EQ(FM_XMLNode_SerializeWith(&root, 13, CheckingWriter, 1, &threads), 0);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(g_failed);
    EXPECT_EQ(g_callsAfterFailure, 0u);
  }
}

// Serialize itself starts no thread: without lent threads the calling
// thread writes the whole document.
TEST(XmlParallelWriter, SerializeAloneKeepsTheCallingThread) {
  FM_XMLNode root;
  int error = 0;
  ASSERT_TRUE(root.Load(ShapedText(0).c_str(), nullptr, &error)) << error;
  ASSERT_TRUE(CXmlParallelWriter::Suits(&root));
  const std::string expected = OneThread(&root);
  g_caller = std::this_thread::get_id();
  g_otherThread = false;
  g_failAfter = SIZE_MAX;
  g_written = 0;
  xmltest::Sink(14).clear();
  EXPECT_EQ(root.Serialize(14, CheckingWriter, true, 0), 1);
  EXPECT_TRUE(xmltest::Sink(14) == expected) << "the documents differ";
}
