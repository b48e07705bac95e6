// DOS-style file calls and the error banner.
#include "DosFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "MessageCapture.h"
#include "RefFixtures.h"
#include "TestSupport.h"
#include "reference/ErrorReport.h"

namespace {

// Runs the DOS-style calls on real files in a temporary folder and checks both the returned error
// number and what is left in the output argument. Errors come back as the return value itself,
// except that closing a descriptor that is not open gives all bits set. The steps of a test build
// on each other: one fd variable is reused from open to close, and the last checks need it closed.
// The banner tests capture standard output, with or without a message handler, and compare the
// text exactly.
class DosFileTest : public ::testing::Test {
 protected:
  zpwkw_test::TempDir m_dir;
};

TEST_F(DosFileTest, OpenFailuresReturnTheErrorNumber) {
  struct Case {
    const char *name;
    // One signature fits all three calls, so one table can drive them. For _dos_creat the second
    // argument is a file attribute and not an open mode.
    unsigned int (*open)(const char *, unsigned int, int *);
    std::string path;
    unsigned int mode;
    unsigned int expect;
  };
  // The folder row asks for write access because POSIX refuses that with EISDIR, while it lets a
  // folder be opened for reading.
  const Case cases[] = {
      {"missing file", _dos_open, m_dir.File("absent"), DOS_SH_DENYNO, ENOENT},
      {"missing file without the create bit", _dos_open_or_create, m_dir.File("absent"), DOS_O_RDWR, ENOENT},
      {"missing folder", _dos_creat, m_dir.File("no/such"), 0, ENOENT},
      {"a folder opened for writing", _dos_open, m_dir.Path(), DOS_O_RDWR, EISDIR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Neither a likely descriptor nor -1, so the check below proves that the failed call stored
    // -1.
    int fd = 123;
    errno = 0;
    EXPECT_EQ(c.expect, c.open(c.path.c_str(), c.mode, &fd));
    EXPECT_EQ(-1, fd);
  }
}

TEST_F(DosFileTest, CreateReadWriteAndClose) {
  std::string path = m_dir.File("f.bin");
  // Starts with 100 bytes, so the final size of 6 shows that creating the file emptied it;
  // otherwise it would still be 100.
  ASSERT_TRUE(reftest::WriteBytes(path, reftest::Bytes(100, 'x')));
  int fd = -1;
  ASSERT_EQ(0u, _dos_creat(path.c_str(), 0x20, &fd));  // existing file: emptied
  char text[] = "abcdef";
  unsigned int done = 99;
  EXPECT_EQ(0u, _dos_write(fd, text, 6, &done));
  EXPECT_EQ(6u, done);
  EXPECT_EQ(0u, _dos_close(fd));
  EXPECT_EQ(6, static_cast<int>(zpwkw_test::ReadFile(path).size()));

  ASSERT_EQ(0u, _dos_open(path.c_str(), DOS_O_RDONLY | DOS_SH_DENYNO, &fd));
  char buf[16];
  EXPECT_EQ(0u, _dos_read(fd, buf, sizeof buf, &done));
  EXPECT_EQ(6u, done);  // short count at the end of the file
  EXPECT_EQ(0u, _dos_read(fd, buf, sizeof buf, &done));
  EXPECT_EQ(0u, done);  // at the end: 0 and nothing read
  // Set again because the last read left 0 here; only a failing write that stores 0 itself passes
  // the check.
  done = 99;
  EXPECT_EQ(static_cast<unsigned>(EBADF), _dos_write(fd, text, 1, &done));  // opened read-only
  EXPECT_EQ(0u, done);
  EXPECT_EQ(0u, _dos_close(fd));
  // Access value 1 is not "read and write": only the bit of value 2 is.
  ASSERT_EQ(0u, _dos_open(path.c_str(), 1 | DOS_SH_DENYWR, &fd));
  EXPECT_EQ(static_cast<unsigned>(EBADF), _dos_write(fd, text, 1, &done));
  EXPECT_EQ(0u, _dos_close(fd));
  ASSERT_EQ(0u, _dos_open(path.c_str(), DOS_O_RDWR | DOS_SH_DENYRW, &fd));
  EXPECT_EQ(0u, _dos_write(fd, text, 1, &done));
  EXPECT_EQ(0u, _dos_close(fd));
  // Closing a descriptor that is not open gives the close result, all bits set.
  EXPECT_EQ(0xFFFFFFFFu, _dos_close(fd));
  done = 99;
  EXPECT_EQ(static_cast<unsigned>(EBADF), _dos_read(fd, buf, 1, &done));
  EXPECT_EQ(0u, done);
}

TEST_F(DosFileTest, OpenOrCreateMakesAReadOnlyFile) {
  std::string path = m_dir.File("new.bin");
  int fd = -1;
  ASSERT_EQ(0u, _dos_open_or_create(path.c_str(), DOS_O_RDWR | DOS_SH_DENYNO | DOS_O_CREATE, &fd));
  unsigned int done = 0;
  char c = 'z';
  // POSIX checks permission bits when a file is opened and not at each write, so mode 0444 does
  // not stop this descriptor.
  EXPECT_EQ(0u, _dos_write(fd, &c, 1, &done));  // the creating descriptor may write
  EXPECT_EQ(0u, _dos_close(fd));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0444u, st.st_mode & 0777);
  // Existing file: opened, not truncated.
  ASSERT_EQ(0u, _dos_open_or_create(path.c_str(), DOS_O_CREATE, &fd));
  EXPECT_EQ(0u, _dos_close(fd));
  EXPECT_EQ("z", zpwkw_test::ReadFile(path));
}

TEST(ErrorReportTest, BannerText) {
  const std::string stars = std::string(41, '*') + "\n";
  struct Case {
    std::string text;
    std::string expectLine;  // after the asterisk
  };
  const std::string longPath(200, 'p');
  // These 41 characters count toward the limit, but the asterisk before them does not. A line cut
  // to 119 therefore keeps 78 letters of longPath.
  const std::string prefix = "Got err 1807, ErrObject = 1, ErrType =2, ";
  const Case cases[] = {
      {"ZP1W1_23.ZPE", prefix + "ZP1W1_23.ZPE"},
      {longPath, (prefix + longPath).substr(0, 119)},  // cut to 119 characters
      {"", prefix},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.size());
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, ReportSysErr(1807, 1, 2, c.text.c_str()));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("\n" + stars + stars + "*" + c.expectLine + "\n" + stars + stars, out);
  }
  testing::internal::CaptureStdout();
  LogError("ignored", 5);  // does nothing
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

// With a message handler the banner is one line that starts with the file
// name, and nothing goes to standard output.
TEST(ErrorReportTest, BannerToAHandler) {
  struct Case {
    // With err 1807 errType is an errno value and is worded as the system's error text; with 1808
    // to 1810 it is a code from 101 to 103 that has its own wording.
    int err, errType;
    std::string text;
    std::string expect;
  };
  // Must be at least kErrReportLineSize - 1 letters long. With a shorter path the words after it
  // would fit in the line and the last row would no longer match.
  const std::string longPath(700, 'p');
  const Case cases[] = {
      {1807, ENOENT, "ZP1W1_23.ZPE",
       "ZP1W1_23.ZPE: cannot be opened: No such file or directory (err 1807, ErrObject 1, ErrType 2)"},
      {1808, 101, "dict.bin",
       "dict.bin: is not a file of the kind expected (its magic differs) (err 1808, ErrObject 1, ErrType 101)"},
      {1809, 103, "d", "d: has a version outside the range accepted (err 1809, ErrObject 1, ErrType 103)"},
      {1810, 102, "d", "d: a section is absent or lies outside the file (err 1810, ErrObject 1, ErrType 102)"},
      {1807, EINVAL, "", "(no file name): cannot be opened: Invalid argument (err 1807, ErrObject 1, ErrType 22)"},
      {1807, ENOENT, longPath, longPath.substr(0, kErrReportLineSize - 1)},  // cut, never overrun
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expect.substr(0, 40));
    // Has to exist before the report, since a handler is what turns the banner away from standard
    // output. A new one for each row keeps the expected count at 1.
    zpwkw_test::CMessageCapture capture;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, ReportSysErr(c.err, 1, c.errType, c.text.c_str()));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    // An ASSERT, because the next lines read the first message and must not run on an empty list.
    ASSERT_EQ(1u, capture.m_messages.size());
    EXPECT_EQ(ZPWKW_MSG_BANNER, capture.m_messages[0].first);
    EXPECT_EQ(c.expect, capture.m_messages[0].second);
  }
}

}  // namespace
