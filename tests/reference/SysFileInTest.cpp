// Sectioned system file reader: header checks and their reports, section
// positioning, and the variable-length record table, on hand-made files.
#include "SysFileIn.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "RefFixtures.h"
#include "TestSupport.h"

using reftest::AddSection;
using reftest::Bytes;
using reftest::Put16;
using reftest::Put32;
using reftest::RecordingReader;
using reftest::SysHeader;

namespace {

// Section 5 holds "hello world". Section 3 is a record index over data
// section 7: N = 3, record 0 absent, 1 = 20 bytes, 2 = 30 bytes, 3 = 5 bytes;
// behind the last index entry lies a fifth offset that a reader must never use.
Bytes SampleFile(int32_t version = 9) {
  Bytes b = SysHeader("TEST", version);
  AddSection(&b, 5, Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  Bytes data(1, 0xEE);  // records start after one byte, so no record offset is 0
  uint32_t offsets[4] = {0, 0, 0, 0};
  const unsigned lengths[4] = {0, 20, 30, 5};
  for (int r = 1; r < 4; ++r) {
    offsets[r] = static_cast<uint32_t>(data.size());
    Put16(&data, data.size(), lengths[r]);
    for (unsigned i = 0; i < lengths[r]; ++i) data.push_back(static_cast<unsigned char>('a' + r * 10 + i % 10));
  }
  Bytes index;
  Put16(&index, 0, 7);
  Put16(&index, 2, 3);
  for (int r = 0; r < 4; ++r) Put32(&index, 4 + 4 * r, offsets[r]);
  Put32(&index, 20, offsets[1]);  // entry "4": beyond N
  AddSection(&b, 3, index);
  AddSection(&b, 7, data);
  return b;
}

int OpenDescriptors() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

class SysFileInTest : public ::testing::Test {
 protected:
  std::string Write(const Bytes &b, const std::string &name = "test.sys") {
    std::string path = m_dir.File(name);
    EXPECT_TRUE(reftest::WriteBytes(path, b));
    return path;
  }
  zpwkw_test::TempDir m_dir;
};

TEST_F(SysFileInTest, NewReaderIsEmpty) {
  RecordingReader r;
  EXPECT_EQ(0, r.GetVersion());
  unsigned char buf[4] = {1, 2, 3, 4};
  EXPECT_FALSE(r.Read(buf, 4));
  EXPECT_EQ(0, buf[0] | buf[1] | buf[2] | buf[3]);
  EXPECT_FALSE(r.SetPosInSection(0));
  EXPECT_FALSE(r.AdvancePos(0));
  EXPECT_EQ(-1, r.BytesLeft());
}

// Init's header checks: each failure reports once, with the documented numbers,
// and leaves no file open (a section can no longer be found).
TEST_F(SysFileInTest, InitChecksMagicAndVersion) {
  struct Case {
    const char *name;
    int32_t fileVersion;
    const char *magic;
    long minVersion, maxVersion;
    int expectErr;  // 0: Init succeeds
    int expectType;
  };
  const Case cases[] = {
      {"no version check", 9, "TEST", 0, 0, 0, 0},
      {"min above max accepts any", 9, "TEST", 5, 3, 0, 0},
      {"lowest of range", 5, "TEST", 5, 8, 0, 0},
      {"highest of range", 8, "TEST", 5, 8, 0, 0},
      {"below range", 4, "TEST", 5, 8, 1809, 103},
      {"above range", 9, "TEST", 5, 8, 1809, 103},
      {"negative min accepts any", -3, "TEST", -1, 8, 0, 0},
      {"other magic", 9, "T1KW", 0, 0, 1808, 101},
      {"magic differs in last byte", 9, "TESU", 0, 0, 1808, 101},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Write(SampleFile(c.fileVersion));
    RecordingReader r;
    bool ok = r.Init(path.c_str(), c.magic, c.minVersion, c.maxVersion, 17);
    EXPECT_EQ(c.expectErr == 0, ok);
    if (c.expectErr == 0) {
      EXPECT_TRUE(r.reports.empty());
      EXPECT_EQ(c.fileVersion, r.GetVersion());
      EXPECT_TRUE(r.OpenSectionRead(5));
      continue;
    }
    ASSERT_EQ(1u, r.reports.size());
    EXPECT_EQ(c.expectErr, r.reports[0].err);
    EXPECT_EQ(1, r.reports[0].errObject);
    EXPECT_EQ(c.expectType, r.reports[0].errType);
    EXPECT_EQ(path, r.reports[0].text);
    EXPECT_FALSE(r.OpenSectionRead(5));  // header cleared, no file
  }
}

TEST_F(SysFileInTest, MissingFileReportsTheOpenError) {
  RecordingReader r;
  std::string path = m_dir.File("absent.sys");
  EXPECT_FALSE(r.Init(path.c_str(), "TEST", 0, 0, 0));
  ASSERT_EQ(1u, r.reports.size());
  EXPECT_EQ(1807, r.reports[0].err);
  EXPECT_EQ(ENOENT, r.reports[0].errType);
  EXPECT_EQ(path, r.reports[0].text);
}

// Section messages name the file by its last 12 characters; paths may use '\'.
TEST_F(SysFileInTest, SectionReportNamesTheShortName) {
  ASSERT_EQ(0, mkdir(m_dir.File("C:").c_str(), 0755));
  ASSERT_EQ(0, mkdir(m_dir.File("C:/tax").c_str(), 0755));
  Write(SampleFile(), "C:/tax/ZP1W1_23.ZPE");
  Write(SampleFile(), "a.sys");
  reftest::ScopedChdir in(m_dir.Path());
  struct Case {
    const char *path;
    const char *shortName;
  };
  const Case cases[] = {
      {"C:\\tax\\ZP1W1_23.ZPE", "ZP1W1_23.ZPE"},
      {"./C:/tax/ZP1W1_23.ZPE", "ZP1W1_23.ZPE"},
      {"a.sys", "a.sys"},
      {"./././a.sys", "./././a.sys"},  // exactly 12 characters: kept whole
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    RecordingReader r;
    ASSERT_TRUE(r.Init(c.path, "TEST", 0, 0, 0));
    EXPECT_FALSE(r.OpenSectionRead(9));
    ASSERT_EQ(1u, r.reports.size());
    EXPECT_EQ(1810, r.reports[0].err);
    EXPECT_EQ(1, r.reports[0].errObject);
    EXPECT_EQ(102, r.reports[0].errType);
    EXPECT_EQ(c.shortName, r.reports[0].text);
  }
}

TEST_F(SysFileInTest, ShortFileOpensWithAbsentSections) {
  Bytes b = SampleFile();
  b.resize(100);  // magic, version and the first 22 directory entries, all 0 for sections 0-2
  std::string path = Write(b);
  RecordingReader r;
  ASSERT_TRUE(r.Init(path.c_str(), "TEST", 0, 0, 0));
  EXPECT_FALSE(r.OpenSectionRead(2));
  ASSERT_EQ(1u, r.reports.size());
  EXPECT_EQ(1810, r.reports[0].err);
  unsigned char buf[8];
  memset(buf, 'X', sizeof buf);
  EXPECT_FALSE(r.Read(buf, sizeof buf));  // no section open: zeros, nothing read
  for (unsigned char c : buf) EXPECT_EQ(0, c);
  EXPECT_TRUE(r.Read(buf, 0));
}

TEST_F(SysFileInTest, PositionsWithinASection) {
  std::string path = Write(SampleFile());
  RecordingReader r;
  ASSERT_TRUE(r.Init(path.c_str(), "TEST", 0, 0, 0));
  EXPECT_FALSE(r.SetPosInSection(0));  // no section named since Init
  EXPECT_FALSE(r.AdvancePos(1));
  char buf[16] = {0};
  ASSERT_TRUE(r.OpenSectionRead(5));
  EXPECT_TRUE(r.Read(buf, 5));
  EXPECT_STREQ("hello", buf);
  EXPECT_TRUE(r.SetPosInSection(6));
  EXPECT_TRUE(r.Read(buf, 5));
  EXPECT_STREQ("world", buf);
  EXPECT_TRUE(r.AdvancePos(-4));
  EXPECT_TRUE(r.Read(buf, 2));
  EXPECT_EQ(0, memcmp("or", buf, 2));
  EXPECT_TRUE(r.SetPosInSection(100000));  // seeking past the end succeeds, reading fails
  EXPECT_FALSE(r.Read(buf, 2));
  r.CloseSection();
  EXPECT_TRUE(r.SetPosInSection(0));  // the section number stays after CloseSection
  memset(buf, 'X', sizeof buf);
  EXPECT_FALSE(r.Read(buf, 3));
  EXPECT_EQ(0, buf[0] | buf[1] | buf[2]);
  EXPECT_EQ('X', buf[3]);
  EXPECT_TRUE(r.reports.empty());
}

TEST_F(SysFileInTest, ReadSeqVarLenCases) {
  std::string path = Write(SampleFile());
  RecordingReader r;
  ASSERT_TRUE(r.Init(path.c_str(), "TEST", 0, 0, 0));
  EXPECT_EQ(3u, r.SeqVarLenGetRecCount(3));
  EXPECT_EQ(0u, r.SeqVarLenGetRecCount(8));  // absent section
  r.reports.clear();
  struct Case {
    const char *name;
    unsigned record;
    unsigned short bufferSize;
    bool expectOk;
    unsigned expectLength;
    char firstByte;
  };
  const Case cases[] = {
      {"absent record (offset 0)", 0, 64, false, 0, 'X'},
      {"record fits exactly", 1, 20, true, 20, 'k'},
      {"record longer than the buffer", 2, 20, false, 20, 'u'},
      {"record N is addressable", 3, 64, true, 5, '\x7f'},
      {"record above N is refused before its index entry", 4, 64, false, 0, 'X'},
      {"zero-sized buffer", 1, 0, false, 0, 'X'},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char buf[80];
    memset(buf, 'X', sizeof buf);
    unsigned length = 999;
    EXPECT_EQ(c.expectOk, r.ReadSeqVarLen(3, c.record, buf, &length, c.bufferSize));
    EXPECT_EQ(c.expectLength, length);
    EXPECT_EQ(c.firstByte, buf[0]);
    EXPECT_EQ('X', buf[c.expectLength]);  // nothing written past what was read
    EXPECT_FALSE(r.Read(buf, 1));         // no section left open
  }
  EXPECT_TRUE(r.reports.empty());
}

// A directory entry must point after the header and inside the file; 0 is absent.
TEST_F(SysFileInTest, DirectoryEntriesOutsideTheFileAreAbsent) {
  Bytes good = SampleFile();
  const uint32_t size = static_cast<uint32_t>(good.size());
  struct Case {
    uint32_t entry;
    bool opens;
  };
  const Case cases[] = {{0, false}, {4015, false}, {size - 1, true}, {size, true}, {size + 1, false}, {0xFFFFFFFF, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entry);
    Bytes b = good;
    Put32(&b, 12 + 4 * 5, c.entry);
    std::string path = Write(b);
    RecordingReader r;
    ASSERT_TRUE(r.Init(path.c_str(), "TEST", 0, 0, 0));
    EXPECT_EQ(c.opens, r.OpenSectionRead(5));
    EXPECT_EQ(c.opens ? 0u : 1u, r.reports.size());
    char buf[2];
    EXPECT_FALSE(r.Read(buf, 2));  // at most one byte is there
  }
}

TEST_F(SysFileInTest, SectionNumbersAboveTheDirectoryAreAbsent) {
  std::string path = Write(SampleFile());
  RecordingReader r;
  ASSERT_TRUE(r.Init(path.c_str(), "TEST", 0, 0, 0));
  EXPECT_FALSE(r.OpenSectionRead(1001));
  EXPECT_FALSE(r.OpenSectionRead(0xFFFFFFFF));
  EXPECT_EQ(2u, r.reports.size());
  EXPECT_FALSE(r.SetPosInSection(0));
}

// A second Init closes the first file; destruction closes the last.
TEST_F(SysFileInTest, InitAgainAndDestructionCloseTheFile) {
  std::string a = Write(SampleFile(9), "a.sys");
  std::string b = Write(SampleFile(5), "b.sys");
  int before = OpenDescriptors();
  {
    RecordingReader r;
    ASSERT_TRUE(r.Init(a.c_str(), "TEST", 0, 0, 0));
    ASSERT_TRUE(r.Init(b.c_str(), "TEST", 0, 0, 0));
    EXPECT_EQ(5, r.GetVersion());
    EXPECT_EQ(before + 1, OpenDescriptors());
    EXPECT_FALSE(r.Init(a.c_str(), "NOPE", 0, 0, 0));
    EXPECT_EQ(before, OpenDescriptors());
    ASSERT_TRUE(r.Init(a.c_str(), "TEST", 0, 0, 0));
  }
  EXPECT_EQ(before, OpenDescriptors());
}

}  // namespace
