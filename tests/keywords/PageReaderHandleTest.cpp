// The page reader handle of the sections: it starts on the client's own
// return in the version asked for, and the exporter's StartPageReader, kept
// for callers of the exported interface, starts it the same way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FamMem.h"
#include "KwTestUtil.h"
#include "PQPageRdr.h"
#include "keywords/PageReaderHandle.h"

namespace {

const char kClient[] =
    "<ret v=\"0\"><v q=\"345\">production phone</v></ret>"
    "<ret v=\"1\"><v q=\"345\">plan A phone</v></ret>"
    "<ret v=\"40\"><v q=\"345\">snapshot phone</v></ret>";

// The value of keyword 345 that the reader serves; "-" when it has none.
std::string Phone(void *reader) {
  QualifiedKeyword_t keyword;
  memset(&keyword, 0, sizeof keyword);
  keyword.keywordId = 345;
  char value[64] = "";
  int state = 0;
  if (!DODAzez_PQPageRdr_GetQKeywordDataFirst(reader, &keyword, value, sizeof value, &state)) return "-";
  return value;
}

class StartPeer : public CExportKwXML {
 public:
  using CExportKwXML::StartPageReader;
};

TEST(PageReaderHandleTest, StartsOnTheClientsReturnInTheVersionAskedFor) {
  kwtest::FamilyDb db(kClient);
  ASSERT_TRUE(db.Ok()) << db.Error();
  const struct {
    int version;
    const char *phone;
  } cases[] = {{0, "production phone"}, {1, "plan A phone"}, {40, "snapshot phone"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    CPageReaderHandle handle;
    ASSERT_NE(nullptr, handle.Get());
    int error = 0;
    ASSERT_TRUE(handle.Start(db.HH(), c.version, &error)) << error;
    EXPECT_EQ(c.phone, Phone(handle.Get()));

    CPageReaderHandle other;
    StartPeer peer;
    ASSERT_TRUE(peer.StartPageReader(other.Get(), db.HH(), c.version, &error)) << error;
    EXPECT_EQ(c.phone, Phone(other.Get()));
  }
}

}  // namespace
