// The response file handle: the document appears under its name only when
// every write, the flush and the rename succeeded; otherwise no file is left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FM_XMLNode.h"
#include "TestSupport.h"
#include "XmlNodeTestUtil.h"
#include "ZPFlat.h"
#include "host/XmlAlloc.h"
#include "host/XmlOutputFile.h"
#include "host/XmlParallelWriter.h"

using zpwkw_test::FileExists;
using zpwkw_test::FolderEntries;
using zpwkw_test::ReadFile;
using zpwkw_test::TempDir;
using zpwkw_test::WriteFile;

namespace {

// A response tree of about bytes bytes.
FM_XMLNode *BigTree(size_t bytes) {
  FM_XMLNode *root = new FM_XMLNode("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
  std::string value(200, 'v');
  // An element with its 200 bytes of data counts as 220, so BigTree(1 << 20) makes 4,767 children
  // and BigTree(400000 * 220) makes 400,000. The caller owns the root.
  for (size_t n = 0; n < bytes; n += 220) root->MakeChildEnd("KW", "1")->SetData(value.c_str());
  return root;
}

// Restores the real system calls at the end of a test.
struct CallsGuard {
  // The table of calls is shared by the whole process. The copy is taken when the guard is
  // constructed, so the guard has to stand before the first change to the table; the destructor
  // then restores it even when an ASSERT leaves the test early.
  XmlOutputFileOps saved = XmlOutputFileCalls();
  ~CallsGuard() { XmlOutputFileCalls() = saved; }
};

// Counts calls, not bytes, and has to be set before FailingWrite is installed. It goes on falling
// below zero, so once the fault has struck, later writes fail too.
int g_writesLeft;  // successful writes before the fault
ssize_t FailingWrite(int fd, const void *b, size_t n) {
  if (g_writesLeft-- <= 0) {
    errno = ENOSPC;
    return -1;
  }
  return write(fd, b, n);
}
// Takes at most 7 bytes a call, so a text of 1,000 bytes needs at least 143 calls: 142 of 7 bytes
// and one of the last 6.
ssize_t ShortWrite(int fd, const void *b, size_t n) { return write(fd, b, n > 7 ? 7 : n); }
int FailingFsync(int) {
  errno = EIO;
  return -1;
}
// EXDEV is what rename reports between two file systems. Neither name is touched here, so the
// temporary file still exists and the handle has to remove it itself.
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
  std::vector<std::string> during = FolderEntries(dir.Path());
  ASSERT_EQ(during.size(), 2u);
  std::string temp = during[0] == "response.xml" ? during[1] : during[0];
  EXPECT_EQ(temp.rfind(".response.xml.tmp-" + std::to_string(getpid()) + "-", 0), 0u) << temp;
  EXPECT_EQ(FM_XMLNode_CloseOutputFileHandle(h), 0);
  std::string doc = ReadFile(path);
  EXPECT_EQ(doc, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<ZEPRA_EXPORT_RESPONSE><YEAR>2023</YEAR></ZEPRA_EXPORT_RESPONSE>\n");
  EXPECT_XML_WELL_FORMED(doc);
  EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"response.xml"});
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
  EXPECT_TRUE(FolderEntries(dir.Path()).empty());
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
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"1234_2023.XML"});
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
  // The caller must see the full length, although the system call underneath took 7 bytes at a
  // time.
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
  EXPECT_TRUE(FolderEntries(dir.Path()).empty());
}

TEST(XmlOutputFile, KeepsTheModeOfTheFileItReplaces) {
  TempDir dir;
  std::string path = dir.File("r.xml");
  ASSERT_TRUE(WriteFile(path, "old"));
  // Set by chmod because the mode given at creation is cut by the umask. The document arrives in a
  // new file that is renamed over this one, so the mode has to be carried across.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  int h = FM_XMLNode_OpenOutputFileHandle(path.c_str());
  ASSERT_GE(h, 0);
  EXPECT_EQ(FM_XMLNode_OutputToFileHandle(h, "<a/>", 4), 4);
  EXPECT_EQ(FM_XMLNode_CloseOutputFileHandle(h), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

namespace {

const char kDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZEPRA_EXPORT_RESPONSE><YEAR>2023</YEAR>"
    "</ZEPRA_EXPORT_RESPONSE>\n";

// Writes kDocument's tree to path through a handle; the result of Close.
int WriteDocument(const std::string &path) {
  // The results tell the steps apart: -2 when the open is refused, -3 when Serialize fails,
  // otherwise what the close returns. After -2 the callers read errno for the reason.
  FM_XMLNode root("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
  root.MakeChildEnd("YEAR", nullptr)->SetData("2023");
  int h = FM_XMLNode_OpenOutputFileHandle(path.c_str());
  if (h < 0) return -2;
  if (root.Serialize(h, FM_XMLNode_OutputToFileHandle, true, 0) != 1) return -3;
  return FM_XMLNode_CloseOutputFileHandle(h);
}

// What a folder's entries are: name, then "->target" for a link, "|" for a
// FIFO, "/" for a folder, "=content" for a file.
std::string Listing(const std::string &folder) {
  std::vector<std::string> names = FolderEntries(folder);
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string &name : names) {
    std::string path = folder + "/" + name;
    struct stat st;
    lstat(path.c_str(), &st);
    out += out.empty() ? "" : " ";
    out += name;
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
      out += "->" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISFIFO(st.st_mode)) {
      out += "|";
    } else if (S_ISDIR(st.st_mode)) {
      out += "/(" + Listing(path) + ")";
    } else {
      out += "=" + (ReadFile(path) == kDocument ? std::string("DOC") : ReadFile(path));
    }
  }
  return out;
}

// Follows links, so a link gives the mode of its target. The mask keeps the set-id and sticky bits
// besides the permissions, and a path that can't be examined gives 0.
mode_t ModeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(XmlOutputFile, EachKindOfTargetIsReplacedWrittenThroughOrRefused) {
  struct Case {
    const char *name;
    std::function<void(const TempDir &)> make;  // sets up "out" (and "real/")
    // Here -1 stands for a refused open, which WriteDocument reports as -2; the loop below
    // translates it.
    int result;                                  // of Close, or -1 with err from Open
    int err;
    const char *after;                           // Listing of the folder afterwards
  } cases[] = {
      {"regular file", [](const TempDir &d) { WriteFile(d.File("out"), "old"); }, 0, 0,
       "out=DOC real/()"},
      {"missing", [](const TempDir &) {}, 0, 0, "out=DOC real/()"},
      {"link to a file",
       [](const TempDir &d) {
         WriteFile(d.File("real/file"), "old");
         symlink("real/file", d.File("out").c_str());
       },
       0, 0, "out->real/file real/(file=DOC)"},
      {"link to a link to a file",
       [](const TempDir &d) {
         WriteFile(d.File("real/file"), "old");
         symlink("file", d.File("real/hop").c_str());
         symlink(d.File("real/hop").c_str(), d.File("out").c_str());
       },
       0, 0, ""},  // checked below: the links stay, the file holds the document
      {"dangling link",
       [](const TempDir &d) { symlink("real/new", d.File("out").c_str()); }, 0, 0,
       "out->real/new real/(new=DOC)"},
      {"link to /dev/null", [](const TempDir &d) { symlink("/dev/null", d.File("out").c_str()); }, 0,
       0, "out->/dev/null real/()"},
      {"folder", [](const TempDir &d) { mkdir(d.File("out").c_str(), 0755); }, -1, EISDIR,
       "out/() real/()"},
      {"link to a folder", [](const TempDir &d) { symlink("real", d.File("out").c_str()); }, -1,
       EISDIR, "out->real real/()"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Made before each case's own set-up, which may put files into it or link to it. That is why
    // "real/" appears in each listing.
    ASSERT_EQ(mkdir(dir.File("real").c_str(), 0755), 0);
    c.make(dir);
    errno = 0;
    int result = WriteDocument(dir.File("out"));
    if (c.result == -1) {
      EXPECT_EQ(result, -2);
      EXPECT_EQ(errno, c.err);
    } else {
      EXPECT_EQ(result, c.result);
    }
    if (*c.after != '\0') {
      EXPECT_EQ(Listing(dir.Path()), c.after);
    } else {
      // Here "out" points at an absolute path inside the temporary folder, so the expected text
      // can be put together only at run time. Both links must be left as they were, with the
      // document in the file at the end of the chain.
      EXPECT_EQ(Listing(dir.Path()), "out->" + dir.File("real/hop") + " real/(file=DOC hop->file)");
    }
  }
  // If the handle had put a file in place of the device, /dev/null would now be a regular file for
  // the whole machine.
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(XmlOutputFile, FifoIsWrittenThrough) {
  TempDir dir;
  std::string fifo = dir.File("out");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader is there first; the document fits the pipe's buffer.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // Opening a FIFO for writing can wait for a reader. The one above is already open, so writing
  // and reading can take place one after the other on this thread.
  EXPECT_EQ(WriteDocument(fifo), 0);
  std::string got;
  char buf[4096];
  // read returns 0 once the pipe is empty and no writer has it open, which the close above brings
  // about.
  for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(reader);
  EXPECT_EQ(got, kDocument);
  EXPECT_EQ(Listing(dir.Path()), "out|");
}

TEST(XmlOutputFile, WrittenThroughTargetsFlushWithoutFsync) {
  // fsync of a device says EINVAL: that is no failure; any other error is.
  // (/dev/null is reached through a link of a test folder, so that a handle
  // that wrongly replaced its target would replace only the link.)
  TempDir dir;
  std::string path = dir.File("null");
  ASSERT_EQ(symlink("/dev/null", path.c_str()), 0);
  CallsGuard guard;
  // Stands in for a device that can't be synced: the handle gets EINVAL and the close must still
  // return 0.
  XmlOutputFileCalls().pfnFsync = [](int) {
    errno = EINVAL;
    return -1;
  };
  EXPECT_EQ(WriteDocument(path), 0);
  // The same target with a different error: EIO must reach the caller through the close.
  XmlOutputFileCalls().pfnFsync = FailingFsync;
  errno = 0;
  EXPECT_EQ(WriteDocument(path), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(Listing(dir.Path()), "null->/dev/null");
}

TEST(XmlOutputFile, ModeOfTheReplacedFileOrOfANewOne) {
  TempDir dir;
  // The umask belongs to the whole process, so the old value is kept and put back at the end.
  // Fixing it here makes the modes expected for new files independent of how the tests were
  // started.
  mode_t old = umask(022);
  ASSERT_TRUE(WriteFile(dir.File("real"), "old"));
  // 0604 is not what a new file would get under this umask, so finding it afterwards proves that
  // it was taken from the replaced file.
  ASSERT_EQ(chmod(dir.File("real").c_str(), 0604), 0);
  ASSERT_EQ(symlink("real", dir.File("link").c_str()), 0);
  EXPECT_EQ(WriteDocument(dir.File("link")), 0);
  EXPECT_EQ(ReadFile(dir.File("real")), kDocument);
  // The document was written through the link, so the mode to keep is that of the file behind it.
  EXPECT_EQ(ModeOf(dir.File("real")), 0604u);
  EXPECT_EQ(WriteDocument(dir.File("new")), 0);
  // A new file gets 0666 without the bits of the umask: 0666 less 022 is 0644, and below, 0666
  // less 077 is 0600.
  EXPECT_EQ(ModeOf(dir.File("new")), 0644u);
  umask(077);
  EXPECT_EQ(WriteDocument(dir.File("private")), 0);
  EXPECT_EQ(ModeOf(dir.File("private")), 0600u);
  umask(old);
}

TEST(XmlOutputFile, DiscardKeepsTheOldFile) {
  struct Case {
    const char *name;
    const char *old;  // null: no file, "FIFO": a FIFO with a reader
    const char *after;
  } cases[] = {
      {"regular file", "old", "out=old"},
      {"missing", nullptr, ""},
      {"FIFO", "FIFO", "out|"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.File("out");
    int reader = -1;
    if (c.old != nullptr && std::string(c.old) == "FIFO") {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      // The reader has to exist before the handle opens the FIFO, and it stays open until the
      // handle is discarded so that the bytes can be written.
      reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    } else if (c.old != nullptr) {
      ASSERT_TRUE(WriteFile(path, c.old));
    }
    int h = FM_XMLNode_OpenOutputFileHandle(path.c_str());
    ASSERT_GE(h, 0);
    EXPECT_EQ(FM_XMLNode_OutputToFileHandle(h, "<partial", 8), 8);
    EXPECT_EQ(FM_XMLNode_DiscardOutputFileHandle(h), 0);
    // Bytes already sent into a FIFO can't be taken back, so there the check is only that the FIFO
    // itself survives. For the other two the folder must look as it did before the open.
    EXPECT_EQ(Listing(dir.Path()), c.after);
    // The slot is free again.
    EXPECT_EQ(FM_XMLNode_DiscardOutputFileHandle(h), -1);
    EXPECT_EQ(errno, EBADF);
    if (reader >= 0) close(reader);
  }
}

TEST(XmlOutputFile, SerializeThatFailsByItselfKeepsTheOldFile) {
  // A response made of 400,000 elements takes the parallel writer; a small
  // one the one-thread writer. The seam fails an allocation of the writer:
  // the first (its buffer), or one half-way through (a worker's block).
  FM_XMLNode small("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
  small.MakeChildEnd("YEAR", nullptr)->SetData("2023");
  std::unique_ptr<FM_XMLNode> large(BigTree(400000 * 220));
  ASSERT_TRUE(CXmlParallelWriter::Suits(large.get()));
  // Allocations of a whole parallel Serialize.
  {
    std::string &sink = xmltest::Sink(21);
    sink.clear();
    XmlAllocFailAfter(LONG_MAX, false);
    xmltest::Lender lender;
    const FM_XMLThreads_t threads = lender.Threads();
    ASSERT_EQ(FM_XMLNode_SerializeWith(large.get(), 21, xmltest::WriteToSink, 1, &threads), 1);
    sink.clear();
  }
  long halfway = static_cast<long>(XmlAllocSeen() / 2);
  XmlAllocFailAfter(-1, false);
  ASSERT_GT(halfway, 4);
  struct Case {
    const char *name;
    FM_XMLNode *tree;
    long successes;  // allocations before the one that fails
    bool bDiscard;   // the caller discards; else it closes all the same
  } cases[] = {
      {"one thread, buffer, discarded", &small, 0, true},
      {"one thread, buffer, closed", &small, 0, false},
      {"parallel, a worker's block, discarded", large.get(), halfway, true},
      {"parallel, a worker's block, closed", large.get(), halfway, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.File("response.xml");
    std::string good(17584, 'g');
    ASSERT_TRUE(WriteFile(path, good));
    int h = FM_XMLNode_OpenOutputFileHandle(path.c_str());
    ASSERT_GE(h, 0);
    unsigned long failures = ZPFlat_GetAllocFailures();
    errno = 0;
    XmlAllocFailAfter(c.successes, false);
    xmltest::Lender lender;
    const FM_XMLThreads_t threads = lender.Threads();
    int written = FM_XMLNode_SerializeWith(c.tree, h, FM_XMLNode_OutputToFileHandle, 1, &threads);
    XmlAllocFailAfter(-1, false);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_GT(ZPFlat_GetAllocFailures(), failures);
    if (c.bDiscard) {
      EXPECT_EQ(FM_XMLNode_DiscardOutputFileHandle(h), 0);
    } else {
      errno = 0;
      EXPECT_EQ(FM_XMLNode_CloseOutputFileHandle(h), -1);
      EXPECT_EQ(errno, ENOMEM);
    }
    EXPECT_TRUE(ReadFile(path) == good);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"response.xml"});
  }
}

TEST(XmlOutputFile, PreCreatedTemporaryNamesDoNotStopIt) {
  // Another user who can write to the folder pre-creates the names that a
  // suffix made from the clock, the process id and a counter would take:
  // 8,000 counter values for this second and the next. Random names pass.
  TempDir dir;
  const std::string name = "response.xml";
  std::string prefix = dir.File("." + name + ".tmp-" + std::to_string(getpid()) + "-");
  unsigned now = static_cast<unsigned>(time(nullptr));
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (unsigned second = now; second <= now + 1; ++second) {
    for (unsigned counter = 1; counter <= 8000; ++counter) {
      unsigned mix = second * 2654435761u ^ (counter * 40503u) ^ static_cast<unsigned>(getpid()) << 8;
      char suffix[7];
      for (int i = 0; i < 6; ++i, mix /= 36) suffix[i] = kLetters[mix % 36];
      suffix[6] = '\0';
      int fd = open((prefix + suffix).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) close(fd);
    }
  }
  size_t planted = FolderEntries(dir.Path()).size();
  ASSERT_GT(planted, 15000u);
  EXPECT_EQ(WriteDocument(dir.File(name)), 0);
  EXPECT_EQ(ReadFile(dir.File(name)), kDocument);
  EXPECT_EQ(FolderEntries(dir.Path()).size(), planted + 1);
}

TEST(XmlOutputFile, LongNamesGetAShortenedTemporaryName) {
  // Every length the folder accepts works; the temporary name stays one
  // that the cleanup after a killed process recognises.
  const std::string marker = ".tmp-" + std::to_string(getpid()) + "-";
  for (size_t length : {200u, 236u, 250u, 255u}) {
    SCOPED_TRACE(length);
    TempDir dir;
    std::string name(length, 'n');
    name[length - 1] = 'X';
    if (length == 250) name.replace(length - 40, 2, "\xC3\xA9");  // cut at a letter's boundary
    std::string path = dir.File(name);
    int h = FM_XMLNode_OpenOutputFileHandle(path.c_str());
    ASSERT_GE(h, 0) << strerror(errno);
    std::vector<std::string> during = FolderEntries(dir.Path());
    ASSERT_EQ(during.size(), 1u);
    const std::string &temp = during[0];
    EXPECT_EQ(temp[0], '.');
    EXPECT_NE(temp.find(marker), std::string::npos) << temp;
    EXPECT_LE(temp.size(), 255u);
    EXPECT_EQ(FM_XMLNode_OutputToFileHandle(h, "<a/>", 4), 4);
    EXPECT_EQ(FM_XMLNode_CloseOutputFileHandle(h), 0);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{name});
    EXPECT_EQ(ReadFile(path), "<a/>");
  }
}

// Handles opened, written and closed on several threads at once (run under
// ThreadSanitizer too): each file whole, every handle given back.
TEST(XmlOutputFile, HandlesOnSeveralThreadsAtOnce) {
  TempDir dir;
  const int kThreads = 8, kFiles = 40;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFiles; ++i)
        if (WriteDocument(dir.File("t" + std::to_string(t) + "-" + std::to_string(i) + ".xml")) != 0)
          ++failures[t];
    });
  for (std::thread &t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  std::vector<std::string> names = FolderEntries(dir.Path());
  EXPECT_EQ(names.size(), static_cast<size_t>(kThreads * kFiles));
  for (const std::string &name : names) EXPECT_EQ(ReadFile(dir.File(name)), kDocument) << name;
  // None of the 64 handles stays taken.
  std::vector<int> open;
  for (int i = 0; i < 64; ++i) {
    int h = FM_XMLNode_OpenOutputFileHandle(dir.File("h" + std::to_string(i)).c_str());
    EXPECT_GE(h, 0) << i;
    open.push_back(h);
  }
  for (int h : open)
    if (h >= 0) FM_XMLNode_DiscardOutputFileHandle(h);
}
