// Platform shim: descriptor calls, case-insensitive compare, path splitting
// and joining, and the fault seam.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "TestSupport.h"
#include "platform/FaultSeam.h"
#include "platform/WinIo.h"
#include "platform/WinPath.h"
#include "platform/WinString.h"

namespace {

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(WinStringTest, StrnicmpFoldsAsciiAndComparesUnsigned) {
  struct Case {
    const char *a, *b;
    size_t n;
    int expect;
  };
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

TEST(WinPathTest, SplitPath) {
  struct Case {
    const char *path, *drive, *dir, *fname, *ext;
  };
  const Case cases[] = {
      {"C:\\tax\\ZP1W1_23.ZPE", "C:", "\\tax\\", "ZP1W1_23", ".ZPE"},
      {"/tmp/out/417_0.XML", "", "/tmp/out/", "417_0", ".XML"},
      {"name", "", "", "name", ""},
      {"a.b.c", "", "", "a.b", ".c"},
      {"dir.d/name", "", "dir.d/", "name", ""},
      {"mixed\\and/seps\\f.x", "", "mixed\\and/seps\\", "f", ".x"},
      {"", "", "", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    char drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
    memset(dir, 'X', sizeof dir);
    _splitpath(c.path, drive, dir, fname, ext);
    EXPECT_STREQ(c.drive, drive);
    EXPECT_STREQ(c.dir, dir);
    EXPECT_STREQ(c.fname, fname);
    EXPECT_STREQ(c.ext, ext);
    EXPECT_EQ('X', dir[strlen(c.dir) + 1]);  // nothing written past the terminator
  }
  char small[4];
  char fname[_MAX_FNAME];
  memset(small, 'X', sizeof small);
  EXPECT_EQ(ERANGE, _splitpath_s("/long/dir/f.x", nullptr, 0, small, sizeof small, fname, sizeof fname, nullptr, 0));
  EXPECT_STREQ("", small);
  EXPECT_STREQ("", fname);
  EXPECT_EQ(EINVAL, _splitpath_s(nullptr, nullptr, 0, small, sizeof small, nullptr, 0, nullptr, 0));
}

TEST(WinPathTest, MakePath) {
  struct Case {
    const char *drive, *dir, *fname, *ext, *expect;
  };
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
    char path[_MAX_PATH + 8];
    memset(path, 'X', sizeof path);
    _makepath(path, c.drive, c.dir, c.fname, c.ext);
    EXPECT_STREQ(c.expect, path);
    EXPECT_EQ('X', path[strlen(c.expect) + 1]);
  }
  // Too long: refused and emptied, never cut.
  char path[16];
  memset(path, 'X', sizeof path);
  EXPECT_EQ(ERANGE, _makepath_s(path, sizeof path, nullptr, "folder", "name", "XMLX"));
  EXPECT_STREQ("", path);
  EXPECT_EQ(0, _makepath_s(path, sizeof path, nullptr, "folder", "name", "XML"));  // 15 characters fit
  EXPECT_STREQ("folder\\name.XML", path);
  std::string longDir(300, 'd');
  char big[_MAX_PATH];
  _makepath(big, nullptr, longDir.c_str(), "f", "XML");
  EXPECT_STREQ("", big);
}

class WinIoTest : public ::testing::Test {
 protected:
  void TearDown() override { ZpFaultReset(); }
  zpwkw_test::TempDir m_dir;
};

TEST_F(WinIoTest, OpenWithBackslashesSharingAndPermissions) {
  ASSERT_EQ(0, mkdir(m_dir.File("sub").c_str(), 0755));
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
  EXPECT_EQ(0, _commit(fd));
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
  const Bad bad[] = {{"x", 0, EINVAL}, {"x", 0x50, EINVAL}, {nullptr, _SH_DENYNO, EINVAL}};
  for (const Bad &b : bad) {
    errno = 0;
    EXPECT_EQ(-1, _sopen(b.path, _O_RDONLY, b.shflag, 0));
    EXPECT_EQ(b.expect, errno);
  }
  EXPECT_EQ(-1, _close(fd));
  EXPECT_EQ(-1, _filelength(fd));
}

TEST_F(WinIoTest, FaultSeamFailsTheNthCall) {
  std::string a = m_dir.File("a"), b = m_dir.File("b");
  int fd = _sopen(a.c_str(), _O_WRONLY | _O_CREAT, _SH_DENYNO, _S_IREAD | _S_IWRITE);
  ASSERT_GE(fd, 0);
  ZpFaultArm(ZPFAULT_WRITE, 2, ENOSPC);
  EXPECT_EQ(1, _write(fd, "1", 1));
  errno = 0;
  EXPECT_EQ(-1, _write(fd, "2", 1));
  EXPECT_EQ(ENOSPC, errno);
  EXPECT_EQ(1, _write(fd, "3", 1));  // disarmed after it fired
  ZpFaultArm(ZPFAULT_COMMIT, 1, EIO);
  EXPECT_EQ(-1, _commit(fd));
  EXPECT_EQ(EIO, errno);
  EXPECT_EQ(0, _close(fd));
  EXPECT_EQ("13", zpwkw_test::ReadFile(a));

  ZpFaultArm(ZPFAULT_RENAME, 1, EXDEV);
  EXPECT_EQ(-1, ZpRename(a.c_str(), b.c_str()));
  EXPECT_EQ(EXDEV, errno);
  EXPECT_TRUE(zpwkw_test::FileExists(a));
  EXPECT_EQ(0, ZpRename(a.c_str(), b.c_str()));
  EXPECT_TRUE(zpwkw_test::FileExists(b));
  EXPECT_EQ(0, ZpSyncFolderOf(b.c_str()));
  EXPECT_EQ(0, _unlink(b.c_str()));
  EXPECT_FALSE(zpwkw_test::FileExists(b));
}

}  // namespace
