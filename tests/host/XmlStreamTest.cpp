// FM_XMLStream: a document written piece by piece has the bytes Serialize
// writes for the same tree; a failed write or a document given up fails it
// and keeps the old response file.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "FM_XMLNode.h"
#include "TestSupport.h"
#include "XmlNodeTestUtil.h"

namespace {

int FailingWriter(int, const void *, unsigned int) {
  errno = ENOSPC;
  return -1;
}

}  // namespace

TEST(XmlStream, PiecesGiveSerializesBytes) {
  // The whole tree: a header element, a list part with two items, an empty
  // part, an element with data and children, a name that is rewritten.
  FM_XMLNode whole("ROOT", nullptr, nullptr);
  whole.MakeChildEnd("YEAR", nullptr)->SetData("2023 & <more>");
  FM_XMLNode *part = whole.MakeChildEnd("FAMILIES", nullptr);
  part->MakeChildEnd("FAMILY", "1")->MakeChildEnd("CLIENT", "11")->SetAttrib("bad name", "x\"y");
  FM_XMLNode *second = part->MakeChildEnd("FAMILY", "2");
  second->SetData("text");
  second->MakeChildEnd("EMPTY", nullptr);
  whole.MakeChildEnd("CLIENTS", nullptr);

  // The same pieces, each item in a parentless parent of its own.
  FM_XMLNode year("YEAR", "2023 & <more>", nullptr);
  FM_XMLNode families("FAMILIES", nullptr, nullptr), clients("CLIENTS", nullptr, nullptr);
  FM_XMLNode first("FAMILIES", nullptr, nullptr), next("FAMILIES", nullptr, nullptr);
  first.MakeChildEnd("FAMILY", "1")->MakeChildEnd("CLIENT", "11")->SetAttrib("bad name", "x\"y");
  FM_XMLNode *item = next.MakeChildEnd("FAMILY", "2");
  item->SetData("text");
  item->MakeChildEnd("EMPTY", nullptr);
  FM_XMLNode root("ROOT", nullptr, nullptr);

  std::string &sink = xmltest::Sink(7);
  sink.clear();
  FM_XMLStream *stream = FM_XMLStream_Begin(7, xmltest::WriteToSink);
  ASSERT_NE(stream, nullptr);
  EXPECT_NE(FM_XMLStream_Open(stream, &root), 0);
  EXPECT_NE(FM_XMLStream_Element(stream, &year), 0);
  EXPECT_NE(FM_XMLStream_Open(stream, &families), 0);
  EXPECT_NE(FM_XMLStream_Element(stream, first.GetFirst(nullptr, nullptr, nullptr)), 0);
  EXPECT_NE(FM_XMLStream_Element(stream, next.GetFirst(nullptr, nullptr, nullptr)), 0);
  EXPECT_NE(FM_XMLStream_Close(stream, &families), 0);
  EXPECT_NE(FM_XMLStream_Element(stream, &clients), 0);
  EXPECT_NE(FM_XMLStream_Close(stream, &root), 0);
  EXPECT_TRUE(sink.empty());  // gathered until 64 KiB or the end
  EXPECT_NE(FM_XMLStream_End(stream, 1), 0);
  EXPECT_EQ(sink, xmltest::Serialized(&whole));
  EXPECT_NE(sink.find("<CLIENTS/>"), std::string::npos);
}

TEST(XmlStream, FailedWriteFailsEveryLaterPiece) {
  FM_XMLNode big("BIG", nullptr, nullptr);
  big.SetData(std::string(200000, 'x').c_str());
  FM_XMLStream *stream = FM_XMLStream_Begin(0, FailingWriter);
  ASSERT_NE(stream, nullptr);
  errno = 0;
  EXPECT_EQ(FM_XMLStream_Element(stream, &big), 0);  // more than a buffer: handed on, and refused
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(FM_XMLStream_Element(stream, &big), 0);
  EXPECT_EQ(FM_XMLStream_End(stream, 1), 0);
  EXPECT_EQ(errno, ENOSPC);
  // A writer that fails only at the end.
  stream = FM_XMLStream_Begin(0, FailingWriter);
  ASSERT_NE(stream, nullptr);
  FM_XMLNode small("SMALL", "s", nullptr);
  EXPECT_NE(FM_XMLStream_Element(stream, &small), 0);
  errno = 0;
  EXPECT_EQ(FM_XMLStream_End(stream, 1), 0);
  EXPECT_EQ(errno, ENOSPC);
}

TEST(XmlStream, GivenUpDocumentKeepsTheOldFile) {
  zpwkw_test::TempDir dir;
  std::string path = dir.File("r.xml");
  ASSERT_TRUE(zpwkw_test::WriteFile(path, "old"));
  FM_XMLNode root("ROOT", "data", nullptr);
  int handle = FM_XMLNode_OpenOutputFileHandle(path.c_str());
  ASSERT_GE(handle, 0);
  FM_XMLStream *stream = FM_XMLStream_Begin(handle, FM_XMLNode_OutputToFileHandle);
  ASSERT_NE(stream, nullptr);
  EXPECT_NE(FM_XMLStream_Open(stream, &root), 0);
  EXPECT_EQ(FM_XMLStream_End(stream, 0), 0);
  EXPECT_LT(FM_XMLNode_CloseOutputFileHandle(handle), 0);  // even a Close keeps it
  EXPECT_EQ(zpwkw_test::ReadFile(path), "old");
}
