// Durable files: every failing call keeps the old file and leaves nothing
// behind, the folder sync counts, links and files that appear under the name
// are followed or give their mode, and a refused link falls back to a named
// temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/DurableFile.h"
#include "platform/FaultSeam.h"

using zpwkw_test::FolderEntries;
using zpwkw_test::ReadFile;
using zpwkw_test::TempDir;
using zpwkw_test::WriteFile;

namespace {

const std::string kDocument(100000, 'd');

struct SeamReset {
  ~SeamReset() { ZpFaultReset(); }
};

bool WriteWhole(CDurableFile &file, const std::string &path, bool syncFolder = true) {
  return file.Open(path.c_str()) && file.Write(kDocument.data(), kDocument.size()) && file.Commit(syncFolder);
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Each call failing in turn, over an old file and over a new name: the call
// fails with its errno, the old file (or nothing) stays, nothing else is
// left. A close that fails after the file was named leaves it whole.
TEST(DurableFile, EveryFailingCallKeepsTheOldFileAndLeavesNothing) {
  struct Case {
    const char *what;
    int call;
    unsigned nth;
    int err;
    bool namedBeforeFailure;  // the new document stands even so
  };
  const Case cases[] = {
      {"open", ZPFAULT_OPEN, 1, EMFILE, false},      {"first write", ZPFAULT_WRITE, 1, ENOSPC, false},
      {"file fsync", ZPFAULT_FSYNC, 1, EIO, false},  {"link", ZPFAULT_LINK, 1, EIO, false},
      {"folder fsync", ZPFAULT_FSYNC, 2, EIO, true}, {"close", ZPFAULT_CLOSE, 1, EIO, true},
  };
  for (bool existing : {true, false}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (existing ? ", over an old file" : ", a new name"));
      SeamReset reset;
      TempDir dir;
      const std::string path = dir.File("r.xml");
      if (existing) {
        ASSERT_TRUE(WriteFile(path, "old"));
      }
      ZpFaultArm(c.call, c.nth, c.err);
      CDurableFile file;
      errno = 0;
      EXPECT_FALSE(WriteWhole(file, path));
      EXPECT_EQ(errno, c.err);
      EXPECT_EQ(file.Error(), c.err);
      if (c.namedBeforeFailure) {
        EXPECT_EQ(ReadFile(path), kDocument);
      } else if (existing) {
        EXPECT_EQ(ReadFile(path), "old");
      }
      // The old file, or the whole new one, or nothing; no temporary file.
      std::vector<std::string> left = FolderEntries(dir.Path());
      EXPECT_LE(left.size(), 1u);
      for (const std::string &name : left) EXPECT_EQ(name, "r.xml");
      if (!existing && !c.namedBeforeFailure) {
        EXPECT_TRUE(left.empty());
      }
    }
  }
}

// The file stands only once committed, with the mode of the file it
// replaced (a new one: 0666 less the umask); folders are refused.
TEST(DurableFile, NothingUnderTheNameUntilCommittedAndTheModeKept) {
  TempDir dir;
  const std::string path = dir.File("r.xml");
  ASSERT_TRUE(WriteFile(path, "old"));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  CDurableFile file;
  ASSERT_TRUE(file.Open(path.c_str()));
  ASSERT_TRUE(file.Write(kDocument.data(), kDocument.size()));
  EXPECT_EQ(ReadFile(path), "old");
  EXPECT_EQ(FolderEntries(dir.Path()).size(), 1u);  // unnamed, or one temporary file
  ASSERT_TRUE(file.Commit(true));
  EXPECT_EQ(ReadFile(path), kDocument);
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"r.xml"});

  const mode_t mask = umask(022);
  CDurableFile fresh;
  EXPECT_TRUE(WriteWhole(fresh, dir.File("new.xml")));
  umask(mask);
  EXPECT_EQ(ModeOf(dir.File("new.xml")), 0644u);

  CDurableFile folder;
  EXPECT_FALSE(folder.Open(dir.Path().c_str()));
  EXPECT_EQ(errno, EISDIR);
}

// A link or a file that appears under the name between the open and the
// commit: the link is followed (it stays, the file it names is replaced)
// and a file gives its mode; a folder there fails the file alone.
TEST(DurableFile, WhatAppearsUnderTheNameIsFollowedOrGivesItsMode) {
  enum Appears { kLink, kFile, kFolder };
  for (Appears appears : {kLink, kFile, kFolder}) {
    SCOPED_TRACE(appears);
    TempDir dir;
    const std::string path = dir.File("r.xml"), other = dir.File("other.xml");
    CDurableFile file;
    ASSERT_TRUE(file.Open(path.c_str()));
    ASSERT_TRUE(file.Write(kDocument.data(), kDocument.size()));
    if (appears == kLink) {
      ASSERT_TRUE(WriteFile(other, "other"));
      ASSERT_EQ(chmod(other.c_str(), 0600), 0);
      ASSERT_EQ(symlink("other.xml", path.c_str()), 0);
    } else if (appears == kFile) {
      ASSERT_TRUE(WriteFile(path, "intruder"));
      ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    } else {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    const bool committed = file.Commit(true);
    if (appears == kFolder) {
      EXPECT_FALSE(committed);
      EXPECT_EQ(errno, EISDIR);
      EXPECT_EQ(Sorted(FolderEntries(dir.Path())), std::vector<std::string>{"r.xml"});
      continue;
    }
    ASSERT_TRUE(committed);
    if (appears == kLink) {
      struct stat st;
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      EXPECT_EQ(ReadFile(other), kDocument);
      EXPECT_EQ(ModeOf(other), 0600u);
      EXPECT_EQ(Sorted(FolderEntries(dir.Path())), (std::vector<std::string>{"other.xml", "r.xml"}));
    } else {
      EXPECT_EQ(ReadFile(path), kDocument);
      EXPECT_EQ(ModeOf(path), 0604u);
      EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"r.xml"});
    }
  }
}

// Written through a writer callback by its handle, as the serialiser does.
TEST(DurableFile, WriterHandleWritesTheFile) {
  TempDir dir;
  CDurableFile file;
  ASSERT_TRUE(file.Open(dir.File("h.xml").c_str()));
  const int handle = file.Handle();
  ASSERT_GE(handle, 0);
  EXPECT_EQ(CDurableFile::WriteToHandle(handle, "<a/>", 4), 4);
  EXPECT_EQ(CDurableFile::WriteToHandle(handle + 1, "x", 1), -1);
  ASSERT_TRUE(file.Commit(true));
  EXPECT_EQ(ReadFile(dir.File("h.xml")), "<a/>");
  EXPECT_EQ(file.Written(), 4);
}

// Last: a refused link turns the process to named temporary files. Each
// refusal that a file system or sandbox gives leaves the file whole under
// its name and no temporary file.
TEST(DurableFile, RefusedLinkFallsBackToANamedTemporaryFile) {
  for (int err : {EPERM, EXDEV, EMLINK}) {
    SCOPED_TRACE(err);
    SeamReset reset;
    TempDir dir;
    ZpFaultArm(ZPFAULT_LINK, 1, err);
    CDurableFile file;
    EXPECT_TRUE(WriteWhole(file, dir.File("r.xml")));
    EXPECT_EQ(ReadFile(dir.File("r.xml")), kDocument);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"r.xml"});
    // Later files are named from the start.
    CDurableFile next;
    EXPECT_TRUE(WriteWhole(next, dir.File("s.xml")));
    EXPECT_EQ(Sorted(FolderEntries(dir.Path())), (std::vector<std::string>{"r.xml", "s.xml"}));
  }
}

}  // namespace
