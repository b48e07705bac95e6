// Platform shim: descriptor calls, case-insensitive compare, path joining,
// byte order and the fault seam.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "TestSupport.h"
#include "platform/ByteOrder.h"
#include "platform/FaultSeam.h"
#include "platform/WinIo.h"
#include "platform/WinPath.h"
#include "platform/WinString.h"

namespace {

// Feeds tables of inputs to the text, path and byte-order helpers and compares the results with
// values worked out by hand, while the descriptor calls run on real files in a temporary folder.
// Output buffers are filled with 'X' first, so a write past the expected end shows as a changed
// byte. Sign reduces a comparison result to -1, 0 or 1, because the tables fix its direction and
// not its size. An armed fault outlives the call that set it, so the WinIoTest fixture resets it
// after each of its tests.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(WinStringTest, StrnicmpFoldsAsciiAndComparesUnsigned) {
  struct Case {
    const char *a, *b;
    size_t n;
    int expect;
  };
  // "abc" and "abcd" are equal at n = 3, but at n = 4 the ending zero byte meets 'd' and gives -1.
  // Byte 0xE9 must count as 233, above 'e' at 101; taken as a signed char it would be negative and
  // reverse the result.
  const Case cases[] = {
      {"abc", "ABC", 3, 0},        {"abc", "ABD", 3, -1},    {"abd", "ABC", 10, 1},
      {"abc", "abcd", 3, 0},       {"abc", "abcd", 4, -1},   {"abcd", "abc", 10, 1},
      {"abc", "xyz", 0, 0},        {"", "", 5, 0},           {"[", "A", 1, -1},  // A folds to a (0x61), above [ (0x5B)
      {"\xE9", "e", 1, 1},         {"\xC9", "\xE9", 1, -1},  // no folding beyond ASCII
      {"ab\0x", "ab\0y", 4, 0},    // the end of both texts ends the comparison
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " / " << c.b << " / " << c.n);
    EXPECT_EQ(c.expect, Sign(_strnicmp(c.a, c.b, c.n)));
  }
  EXPECT_EQ(0, _stricmp("Keyword", "KEYWORD"));
}

TEST(WinPathTest, MakePath) {
  struct Case {
    const char *drive, *dir, *fname, *ext, *expect;
  };
  // A separator is added only after a non-empty dir that does not already end in a slash of either
  // kind. The colon and the dot are also added only when missing: "C" and "C:" both give "C:",
  // "XML" and ".XML" both give ".XML". Null parts count as empty.
  const Case cases[] = {
      {nullptr, "out", "417_0", "XML", "out\\417_0.XML"},
      {nullptr, "out\\", "417_0", "XML", "out\\417_0.XML"},
      {nullptr, "out/", "417_0", ".XML", "out/417_0.XML"},
      {nullptr, "", "417_0", "XML", "417_0.XML"},
      {"C", "\\tax", "f", "", "C:\\tax\\f"},
      {"C:", nullptr, "f", nullptr, "C:f"},
      {nullptr, nullptr, nullptr, nullptr, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expect);
    char path[268];
    memset(path, 'X', sizeof path);
    EXPECT_EQ(0, _makepath_s(path, 260, c.drive, c.dir, c.fname, c.ext));
    EXPECT_STREQ(c.expect, path);
    EXPECT_EQ('X', path[strlen(c.expect) + 1]);
  }
  // Too long: refused and emptied, never cut.
  char path[16];
  memset(path, 'X', sizeof path);
  // The joined path has 6 + 1 + 4 + 1 + 4 = 16 characters, so the ending zero would need a 17th
  // byte. One letter less fills the buffer exactly.
  EXPECT_EQ(ERANGE, _makepath_s(path, sizeof path, nullptr, "folder", "name", "XMLX"));
  EXPECT_STREQ("", path);
  EXPECT_EQ(0, _makepath_s(path, sizeof path, nullptr, "folder", "name", "XML"));  // 15 characters fit
  EXPECT_STREQ("folder\\name.XML", path);
  std::string longDir(300, 'd');
  char big[260];
  EXPECT_EQ(ERANGE, _makepath_s(big, sizeof big, nullptr, longDir.c_str(), "f", "XML"));
  EXPECT_STREQ("", big);
  EXPECT_EQ(EINVAL, _makepath_s(big, 0, nullptr, "d", "f", "XML"));
}

class WinIoTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends the test early, so a fault that has not fired cannot reach a
  // later test.
  void TearDown() override { ZpFaultReset(); }
  zpwkw_test::TempDir m_dir;
};

TEST_F(WinIoTest, OpenWithBackslashesSharingAndPermissions) {
  ASSERT_EQ(0, mkdir(m_dir.File("sub").c_str(), 0755));
  // On POSIX a backslash is an ordinary character in a file name, so the open has to turn it into
  // a slash. The later check for sub/file.bin fails if it does not.
  std::string winPath = m_dir.Path() + "\\sub\\file.bin";
  int fd = _sopen(winPath.c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _SH_DENYWR, _S_IREAD | _S_IWRITE);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(5, _write(fd, "hello", 5));
  EXPECT_EQ(5, _filelength(fd));
  EXPECT_EQ(1, _lseek(fd, 1, SEEK_SET));
  char buf[8] = {0};
  EXPECT_EQ(3, _read(fd, buf, 3));
  EXPECT_STREQ("ell", buf);
  EXPECT_EQ(-1, _lseek(fd, -10, SEEK_SET));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(0, _close(fd));
  EXPECT_TRUE(zpwkw_test::FileExists(m_dir.File("sub/file.bin")));
  struct stat st;
  ASSERT_EQ(0, stat(m_dir.File("sub/file.bin").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0600);

  // Created without write permission: mode 0444.
  fd = _sopen(m_dir.File("ro.bin").c_str(), _O_WRONLY | _O_CREAT, _SH_DENYNO, _S_IREAD);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(0, _close(fd));
  ASSERT_EQ(0, stat(m_dir.File("ro.bin").c_str(), &st));
  EXPECT_EQ(0444u, st.st_mode & 0777);

  struct Bad {
    const char *path;
    int shflag;
    int expect;
  };
  // This test creates no file "x", so trying to open it would give ENOENT; EINVAL shows that the
  // sharing flag was refused first.
  const Bad bad[] = {{"x", 0, EINVAL}, {"x", 0x50, EINVAL}, {nullptr, _SH_DENYNO, EINVAL}};
  for (const Bad &b : bad) {
    errno = 0;
    EXPECT_EQ(-1, _sopen(b.path, _O_RDONLY, b.shflag, 0));
    EXPECT_EQ(b.expect, errno);
  }
  // fd still holds the number closed after ro.bin was made, so both calls get a descriptor that is
  // no longer open.
  EXPECT_EQ(-1, _close(fd));
  EXPECT_EQ(-1, _filelength(fd));
}

TEST_F(WinIoTest, FaultSeamFailsTheNthWrite) {
  std::string a = m_dir.File("a");
  int fd = _sopen(a.c_str(), _O_WRONLY | _O_CREAT, _SH_DENYNO, _S_IREAD | _S_IWRITE);
  ASSERT_GE(fd, 0);
  ZpFaultArm(ZPFAULT_WRITE, 2, ENOSPC);
  EXPECT_EQ(1, _write(fd, "1", 1));
  errno = 0;
  EXPECT_EQ(-1, _write(fd, "2", 1));
  EXPECT_EQ(ENOSPC, errno);
  EXPECT_EQ(1, _write(fd, "3", 1));  // disarmed after it fired
  EXPECT_EQ(0, _close(fd));
  // The failed write must leave no byte behind, so "3" follows "1" directly.
  EXPECT_EQ("13", zpwkw_test::ReadFile(a));
}

TEST(ByteOrderTest, LittleEndianWhateverTheMachine) {
  // The low byte comes first: B0 0F is 0x0FB0 = 15 * 256 + 176 = 4016.
  const struct {
    unsigned char bytes[4];
    uint16_t low16;
    uint32_t all32;
  } cases[] = {
      {{0x01, 0x02, 0x03, 0x04}, 0x0201, 0x04030201u},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFFFFFFu},
      {{0x00, 0x80, 0x00, 0x80}, 0x8000, 0x80008000u},  // high bits stay unsigned
      {{0xB0, 0x0F, 0x00, 0x00}, 4016, 4016u},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.all32);
    EXPECT_EQ(c.low16, DecodeFixed16(c.bytes));
    EXPECT_EQ(c.all32, DecodeFixed32(c.bytes));
    unsigned char out[6];
    memset(out, 'X', sizeof out);
    // Offset 1 leaves a guard byte on each side: the value fills out[1] to out[4], and out[0] and
    // out[5] must keep their fill.
    EncodeFixed32(out + 1, c.all32);
    EXPECT_EQ(0, memcmp(out + 1, c.bytes, 4));
    EXPECT_EQ('X', out[0]);
    EXPECT_EQ('X', out[5]);
    memset(out, 'X', sizeof out);
    EncodeFixed16(out + 1, c.low16);
    EXPECT_EQ(0, memcmp(out + 1, c.bytes, 2));
    EXPECT_EQ('X', out[3]);
  }
}

}  // namespace
