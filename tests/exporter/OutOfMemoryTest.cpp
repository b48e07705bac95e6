// A lack of memory during an export fails the whole export with ENOMEM: it is
// never read as a rule of the walk (a family without a head, a client that
// does not load), no response file is written or replaced, and no exception
// leaves the library.
#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <vector>

#include "AllocSeam.h"
#include "ExportFixture.h"
#include "ZPFlat.h"

using exptest::ExportFixture;
using zpwkw_test::FileExists;
using zpwkw_test::ReadFile;
using zpwkw_test::WriteFile;

namespace {

// Numbers a callback hands out in turn: families, or pairs of family and
// client. What it throws instead, if anything.
struct Feed {
  std::vector<long> numbers;
  size_t next = 0;
  int calls = 0;
  int throwAt = -1;       // the call (0 = first) that throws
  bool throwBadAlloc = true;
};

void MaybeThrow(Feed *f) {
  if (f->calls++ != f->throwAt) return;
  if (f->throwBadAlloc) throw std::bad_alloc();
  throw std::runtime_error("callback failed");
}

int NextFamily(void *data, long *family, bool, int *) {
  Feed *f = static_cast<Feed *>(data);
  MaybeThrow(f);
  if (f->next >= f->numbers.size()) return 1;
  *family = f->numbers[f->next++];
  return 0;
}

int NextClient(void *data, long *family, long *client, bool, int *) {
  Feed *f = static_cast<Feed *>(data);
  MaybeThrow(f);
  if (f->next + 1 >= f->numbers.size()) return 1;
  *family = f->numbers[f->next];
  *client = f->numbers[f->next + 1];
  f->next += 2;
  return 0;
}

std::vector<std::string> Names(const std::string &folder) { return zpwkw_test::FolderEntries(folder); }

class OutOfMemory : public ExportFixture {
 protected:
  void SetUp() override {
    ExportFixture::SetUp();
    AddFamily(1, "", R"(<client id="11" type="1"><dbrec f0="11" f32="2023"/></client><client id="12" type="2"/>)");
    AddFamily(2, "", R"(<client id="21" type="1"><dbrec f0="21" f32="2023"/></client>)");
    OpenDb();
    m_request = m_work.File("request.xml");
    m_folder = m_work.File("out");
    ASSERT_EQ(mkdir(m_folder.c_str(), 0777), 0);
  }
  void TearDown() override {
    allocseam::Reset();
    ExportFixture::TearDown();
  }
  zpwkw_test::TempDir m_work;
  std::string m_request, m_folder;
  Feed m_feed;
};

const char kTwoFamilies[] =
    "<R><YEAR>2023</YEAR><CLIENTTEMPLATE/><FAMILIES><FAMILY id=\"1\"/><FAMILY id=\"2\"/></FAMILIES></R>";

}  // namespace

// Each element below, made impossible by a failed allocation, used to leave
// a shorter response that the walk reported as a success.
TEST_F(OutOfMemory, AnElementThatCannotBeMadeFailsTheWalk) {
  struct Case {
    const char *what;
    const char *request;
    char callback;  // 'f' family, 'c' client, 0 none
    std::vector<long> numbers;
    const char *tag;
    int skip;
  } cases[] = {
      {"FAMILY of the family list (read as: no household head)", kTwoFamilies, 0, {}, "FAMILY", 1},
      {"FAMILY from the family callback", "<R><YEAR>2023</YEAR><CLIENTTEMPLATE/></R>", 'f', {1, 2}, "FAMILY", 1},
      {"a member's CLIENT of a family", kTwoFamilies, 0, {}, "CLIENT", 1},
      {"CLIENT of the client list",
       "<R><YEAR>2023</YEAR><CLIENTTEMPLATE/><CLIENTS><CLIENT id=\"11\"/><CLIENT id=\"21\"/></CLIENTS></R>", 0, {},
       "CLIENT", 1},
      {"CLIENT from the client callback", "<R><YEAR>2023</YEAR><CLIENTTEMPLATE/></R>", 'c', {1, 11, 2, 21},
       "CLIENT", 1},
      {"a tax return section (read as: that section failed)",
       "<R><YEAR>2023</YEAR><CLIENTTEMPLATE><TAXRETURN tag=\"RET\"/><STATUSES/></CLIENTTEMPLATE>"
       "<FAMILIES><FAMILY id=\"2\"/></FAMILIES></R>",
       0, {}, "RET", 0},
      {"YEAR of the response", kTwoFamilies, 0, {}, "YEAR", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Feed feed;
    feed.numbers = c.numbers;
    if (c.callback == 'f') m_exporter.SetNextFamilyCallBack(&feed, NextFamily);
    if (c.callback == 'c') m_exporter.SetNextClientCallBack(&feed, NextClient);
    if (c.callback == 0) m_exporter.SetNextFamilyCallBack(nullptr, nullptr);
    m_exporter.m_bUseFamilyCallBack = c.callback == 'f';
    allocseam::FailElements(c.tag, c.skip);
    bool result = true;
    int error = 0;
    Walk(c.request, &result, &error);
    EXPECT_EQ(allocseam::RefusedElements(), 1);
    allocseam::Reset();
    EXPECT_FALSE(result);
    EXPECT_EQ(error, ENOMEM);
  }
}

TEST_F(OutOfMemory, FileToFileKeepsTheOldResponse) {
  ASSERT_TRUE(WriteFile(m_request, kTwoFamilies));
  std::string response = m_folder + "/response.xml";
  ASSERT_TRUE(WriteFile(response, "<old/>"));
  allocseam::FailElements("FAMILY", 1);
  int error = 0;
  EXPECT_FALSE(m_exporter.Export(response.c_str(), m_request.c_str(), &error));
  EXPECT_EQ(error, ENOMEM);
  EXPECT_EQ(ReadFile(response), "<old/>");
  EXPECT_EQ(Names(m_folder), (std::vector<std::string>{"response.xml"}));  // no temporary file
  EXPECT_EQ(m_exporter.m_pResponseRoot, nullptr);
}

// The family whose document ran out of memory gets no file and ends the
// call; the files written before it stay, each whole.
TEST_F(OutOfMemory, PerFamilyWritesNoFileForThatFamilyAndStops) {
  ASSERT_TRUE(WriteFile(m_request, "<R><YEAR>2023</YEAR><CLIENTTEMPLATE/></R>"));
  m_feed.numbers = {1, 2, 1};
  m_exporter.SetNextFamilyCallBack(&m_feed, NextFamily);
  allocseam::FailElements("FAMILY", 1);
  int error = 0;
  EXPECT_FALSE(m_exporter.ExportFilePerFamily(m_folder.c_str(), 0, m_request.c_str(), &error));
  EXPECT_EQ(error, ENOMEM);
  EXPECT_EQ(Names(m_folder), (std::vector<std::string>{"2023_11.XML"}));
  EXPECT_XML_WELL_FORMED(ReadFile(m_folder + "/2023_11.XML"));
  EXPECT_EQ(m_feed.calls, 2);  // not asked for a family after the failure
}

// The library counts a failed allocation of its own: the CRA document's text
// area that cannot be had used to leave the section empty.
TEST_F(OutOfMemory, TheLibrarysOwnAllocationsCount) {
  const size_t kCraTextArea = 393210;
  allocseam::FailMallocOfSize(kCraTextArea);
  for (const char *section : {"CRAT1DATA", "CRANOADATA", "CRAT1EFILEDATA"}) {
    SCOPED_TRACE(section);
    unsigned long before = ZPFlat_GetAllocFailures();
    bool result = true;
    int error = 0;
    Walk(std::string("<R><YEAR>2023</YEAR><CLIENTTEMPLATE><") + section +
             "/></CLIENTTEMPLATE><FAMILIES><FAMILY id=\"2\"/></FAMILIES></R>",
         &result, &error);
    EXPECT_FALSE(result);
    EXPECT_EQ(error, ENOMEM);
    EXPECT_GT(ZPFlat_GetAllocFailures(), before);
  }
}

// What is thrown beneath an entry point (by the host, the standard library or
// a callback) is caught there, counted and reported as ENOMEM.
TEST_F(OutOfMemory, NoExceptionLeavesTheLibrary) {
  ASSERT_TRUE(WriteFile(m_request, "<R><YEAR>2023</YEAR><CLIENTTEMPLATE/></R>"));
  std::string response = m_folder + "/response.xml";
  struct Case {
    const char *what;
    int throwAt;         // callback call that throws; -1: none
    bool badAlloc;
    bool elementThrows;  // the second FAMILY's creation throws std::bad_alloc
  } cases[] = {
      {"callback throws std::bad_alloc", 1, true, false},
      {"callback throws something else", 1, false, false},
      {"element creation throws std::bad_alloc", -1, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int entry = 0; entry < 2; ++entry) {
      SCOPED_TRACE(entry == 0 ? "Export to a file" : "ExportFilePerFamily");
      ASSERT_TRUE(WriteFile(response, "<old/>"));
      Feed feed;
      feed.numbers = {1, 2};
      feed.throwAt = c.throwAt;
      feed.throwBadAlloc = c.badAlloc;
      m_exporter.SetNextFamilyCallBack(&feed, NextFamily);
      if (c.elementThrows) allocseam::FailElements("FAMILY", 1, allocseam::kThrowBadAlloc);
      unsigned long before = ZPFlat_GetAllocFailures();
      int error = 0;
      bool result = true;
      EXPECT_NO_THROW(result = entry == 0
                                   ? m_exporter.Export(response.c_str(), m_request.c_str(), &error)
                                   : m_exporter.ExportFilePerFamily(m_folder.c_str(), 0, m_request.c_str(),
                                                                    &error));
      allocseam::Reset();
      EXPECT_FALSE(result);
      EXPECT_EQ(error, ENOMEM);
      EXPECT_GT(ZPFlat_GetAllocFailures(), before);
      EXPECT_EQ(ReadFile(response), "<old/>");
      EXPECT_FALSE(FileExists(m_folder + "/2023_21.XML"));
      EXPECT_EQ(m_exporter.m_pResponseRoot, nullptr);
    }
  }
}
