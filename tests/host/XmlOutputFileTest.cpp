// The response file handle: the document appears under its name only when
// every write, the flush and the rename succeeded; otherwise no file is left.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "../../zpwkw/host/XmlOutputFile.h"
#include "FM_XMLNode.h"
#include "TestSupport.h"

using zpwkw_test::FileExists;
using zpwkw_test::ReadFile;
using zpwkw_test::TempDir;
using zpwkw_test::WriteFile;

namespace {

std::vector<std::string> Entries(const std::string &folder) {
  std::vector<std::string> names;
  DIR *d = opendir(folder.c_str());
  if (d == nullptr) return names;
  while (dirent *e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(d);
  return names;
}

// A response tree of about bytes bytes.
FM_XMLNode *BigTree(size_t bytes) {
  FM_XMLNode *root = new FM_XMLNode("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
  std::string value(200, 'v');
  for (size_t n = 0; n < bytes; n += 220) root->MakeChildEnd("KW", "1")->SetData(value.c_str());
  return root;
}

// Restores the real system calls at the end of a test.
struct CallsGuard {
  XmlOutputFileOps saved = XmlOutputFileCalls();
  ~CallsGuard() { XmlOutputFileCalls() = saved; }
};

int g_writesLeft;  // successful writes before the fault
ssize_t FailingWrite(int fd, const void *b, size_t n) {
  if (g_writesLeft-- <= 0) {
    errno = ENOSPC;
    return -1;
  }
  return write(fd, b, n);
}
ssize_t ShortWrite(int fd, const void *b, size_t n) { return write(fd, b, n > 7 ? 7 : n); }
int FailingFsync(int) {
  errno = EIO;
  return -1;
}
int FailingRename(const char *, const char *) {
  errno = EXDEV;
  return -1;
}

}  // namespace

TEST(XmlOutputFile, DocumentAppearsOnlyWhenClosed) {
  TempDir dir;
  std::string path = dir.File("response.xml");
  ASSERT_TRUE(WriteFile(path, "old"));
  FM_XMLNode root("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
  root.MakeChildEnd("YEAR", nullptr)->SetData("2023");
  int h = FM_XMLNode_OpenOutputFileHandle(path.c_str());
  ASSERT_GE(h, 0);
  ASSERT_EQ(root.Serialize(h, FM_XMLNode_OutputToFileHandle, true, 0), 1);
  EXPECT_EQ(ReadFile(path), "old");
  std::vector<std::string> during = Entries(dir.Path());
  ASSERT_EQ(during.size(), 2u);
  std::string temp = during[0] == "response.xml" ? during[1] : during[0];
  EXPECT_EQ(temp.rfind(".response.xml.tmp-" + std::to_string(getpid()) + "-", 0), 0u) << temp;
  EXPECT_EQ(FM_XMLNode_CloseOutputFileHandle(h), 0);
  std::string doc = ReadFile(path);
  EXPECT_EQ(doc, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<ZEPRA_EXPORT_RESPONSE><YEAR>2023</YEAR></ZEPRA_EXPORT_RESPONSE>\n");
  EXPECT_XML_WELL_FORMED(doc);
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"response.xml"});
  // Handles are released: a closed one is refused.
  EXPECT_EQ(FM_XMLNode_CloseOutputFileHandle(h), -1);
  EXPECT_EQ(FM_XMLNode_OutputToFileHandle(h, "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(XmlOutputFile, OpenFailsWithErrno) {
  TempDir dir;
  struct Case {
    std::string path;
    int err;
  } cases[] = {
      {dir.File("missing/response.xml"), ENOENT},
      {dir.Path(), EISDIR},
      {dir.Path() + "/", EISDIR},
      {"", ENOENT},
      {std::string(5000, 'a'), ENAMETOOLONG},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    EXPECT_LT(FM_XMLNode_OpenOutputFileHandle(c.path.c_str()), 0);
    EXPECT_EQ(errno, c.err);
  }
  EXPECT_LT(FM_XMLNode_OpenOutputFileHandle(nullptr), 0);
  EXPECT_TRUE(Entries(dir.Path()).empty());
}

TEST(XmlOutputFile, FailureLeavesTheOldFileAndNoTemporary) {
  struct Case {
    const char *name;
    XmlOutputFileOps calls;
    int err;
  } cases[] = {
      {"write fails part-way", {FailingWrite, nullptr, nullptr}, ENOSPC},
      {"flush fails", {nullptr, FailingFsync, nullptr}, EIO},
      {"rename fails", {nullptr, nullptr, FailingRename}, EXDEV},
  };
  std::unique_ptr<FM_XMLNode> tree(BigTree(1 << 20));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CallsGuard guard;
    XmlOutputFileOps calls = XmlOutputFileDefaultCalls();
    if (c.calls.pfnWrite) calls.pfnWrite = c.calls.pfnWrite;
    if (c.calls.pfnFsync) calls.pfnFsync = c.calls.pfnFsync;
    if (c.calls.pfnRename) calls.pfnRename = c.calls.pfnRename;
    XmlOutputFileCalls() = calls;
    g_writesLeft = 3;
    TempDir dir;
    std::string path = dir.File("1234_2023.XML");
    ASSERT_TRUE(WriteFile(path, "old"));
    int h = FM_XMLNode_OpenOutputFileHandle(path.c_str());
    ASSERT_GE(h, 0);
    int written = tree->Serialize(h, FM_XMLNode_OutputToFileHandle, false, 0);
    EXPECT_EQ(written, c.calls.pfnWrite ? 0 : 1);
    errno = 0;
    EXPECT_LT(FM_XMLNode_CloseOutputFileHandle(h), 0);
    EXPECT_EQ(errno, c.err);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"1234_2023.XML"});
  }
}

TEST(XmlOutputFile, ShortWritesAreCarriedOn) {
  CallsGuard guard;
  XmlOutputFileCalls().pfnWrite = ShortWrite;
  TempDir dir;
  std::string path = dir.File("r.xml");
  int h = FM_XMLNode_OpenOutputFileHandle(path.c_str());
  ASSERT_GE(h, 0);
  std::string text(1000, 'x');
  EXPECT_EQ(FM_XMLNode_OutputToFileHandle(h, text.data(), 1000), 1000);
  EXPECT_EQ(FM_XMLNode_CloseOutputFileHandle(h), 0);
  EXPECT_EQ(ReadFile(path), text);
}

TEST(XmlOutputFile, FileSizeLimitLeavesNoFile) {
  TempDir dir;
  std::string path = dir.File("response.xml");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A real short write: the kernel stops the file at 100 KiB.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100 * 1024, 100 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    FM_XMLNode *tree = BigTree(1 << 20);
    int h = FM_XMLNode_OpenOutputFileHandle(path.c_str());
    if (h < 0) _exit(10);
    if (tree->Serialize(h, FM_XMLNode_OutputToFileHandle, true, 0) != 0) _exit(11);
    if (FM_XMLNode_CloseOutputFileHandle(h) != -1) _exit(12);
    _exit(errno == EFBIG ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Entries(dir.Path()).empty());
}

TEST(XmlOutputFile, KeepsTheModeOfTheFileItReplaces) {
  TempDir dir;
  std::string path = dir.File("r.xml");
  ASSERT_TRUE(WriteFile(path, "old"));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  int h = FM_XMLNode_OpenOutputFileHandle(path.c_str());
  ASSERT_GE(h, 0);
  EXPECT_EQ(FM_XMLNode_OutputToFileHandle(h, "<a/>", 4), 4);
  EXPECT_EQ(FM_XMLNode_CloseOutputFileHandle(h), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}
