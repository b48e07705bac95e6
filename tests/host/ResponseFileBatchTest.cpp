// The response file batch: results in submission order whatever the
// threads, every file whole or absent, no temporary file and no thread left
// behind, and never more files in hand than there are response file handles.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FM_XMLNode.h"
#include "ResponseFileBatch.h"
#include "TestSupport.h"
#include "XmlNodeTestUtil.h"
#include "ZPFlat.h"
#include "host/XmlOutputFile.h"

using zpwkw_test::FolderEntries;
using zpwkw_test::ReadFile;
using zpwkw_test::TempDir;
using zpwkw_test::WriteFile;

namespace {

size_t Temporaries(const std::string &folder) {
  size_t n = 0;
  for (const std::string &name : FolderEntries(folder)) n += name.find(".tmp-") != std::string::npos;
  return n;
}

// Threads of the process, once any a sanitizer starts with the first other
// thread are there.
size_t ThreadsOfProcess() {
  std::thread([] {}).join();
  return FolderEntries("/proc/self/task").size();
}

// The thread count once it is at most limit (a thread that was joined may
// stay listed for a moment), or what it is after a second.
size_t ThreadsSettledAtMost(size_t limit) {
  size_t n = ThreadsOfProcess();
  for (int i = 0; i < 100 && n > limit; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = FolderEntries("/proc/self/task").size();
  }
  return n;
}

FM_XMLNode *Document(int i) {
  FM_XMLNode *root = new FM_XMLNode("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
  root->MakeChildEnd("FAMILY", std::to_string(i).c_str())->SetData(std::string(3000, 'a' + i % 26).c_str());
  return root;
}

std::string Expected(int i) {
  std::unique_ptr<FM_XMLNode> root(Document(i));
  return xmltest::Serialized(root.get());
}

// Restores the real system calls and the thread setting at the end of a test.
struct Restore {
  XmlOutputFileOps saved = XmlOutputFileCalls();
  ~Restore() {
    XmlOutputFileCalls() = saved;
    ZPFlat_SetThreads(0);
  }
};

struct Outcome_t {
  std::vector<int> errors;  // of each file, in submission order
  int window = 0;
};

// Submits count documents, the i-th to path(i), collecting the oldest
// whenever the batch holds its window, as the per-family export does. Every
// other document goes as a tree, the rest serialised into memory first: both
// must give the bytes Serialize writes.
template <typename PathFn>
Outcome_t RunBatch(int threads, int count, PathFn path) {
  ZPFlat_SetThreads(threads);
  Outcome_t out;
  CResponseFileBatch batch;
  out.window = batch.Window();
  for (int i = 0; i < count; ++i) {
    if (i % 2 == 0) {
      EXPECT_TRUE(batch.Submit(Document(i), path(i).c_str(), false));
    } else {
      std::unique_ptr<FM_XMLNode> root(Document(i));
      FM_XMLStream *memory = FM_XMLStream_BeginMemory();
      EXPECT_NE(FM_XMLStream_Element(memory, root.get()), 0);
      EXPECT_TRUE(batch.SubmitMemory(memory, path(i).c_str()));
    }
    while (batch.Pending() >= batch.Window()) out.errors.push_back(batch.CollectOldest(nullptr));
  }
  while (batch.Pending() > 0) out.errors.push_back(batch.CollectOldest(nullptr));
  EXPECT_EQ(batch.SyncFolders(), 0);
  return out;
}

}  // namespace

// Every seventh file goes to a missing folder: its error comes back in its
// place, the others stand whole, and nothing is left behind, at every thread
// count (more files than the window, so the workers are kept busy).
TEST(ResponseFileBatch, ResultsInSubmissionOrder) {
  Restore restore;
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    TempDir dir;
    const size_t threadsBefore = ThreadsOfProcess();
    const int kFiles = 150;
    auto path = [&](int i) {
      return (i % 7 == 3 ? dir.File("missing") : dir.Path()) + "/f" + std::to_string(i) + ".xml";
    };
    Outcome_t out = RunBatch(threads, kFiles, path);
    EXPECT_LE(ThreadsSettledAtMost(threadsBefore), threadsBefore);  // no worker outlives the batch
    if (threads == 1) {
      EXPECT_EQ(out.window, 1);
    } else {
      EXPECT_GT(out.window, 8);  // more files in hand than processors
    }
    ASSERT_EQ(out.errors.size(), static_cast<size_t>(kFiles));
    for (int i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(i);
      if (i % 7 == 3) {
        EXPECT_EQ(out.errors[i], ENOENT);
      } else {
        EXPECT_EQ(out.errors[i], 0);
        EXPECT_EQ(ReadFile(path(i)), Expected(i));
      }
    }
    EXPECT_EQ(Temporaries(dir.Path()), 0u);
  }
}

namespace {

int FailingFsync(int) {
  errno = EIO;
  return -1;
}

std::atomic<int> g_nSlowFlushes{0};
int SlowFsync(int fd) {
  ++g_nSlowFlushes;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return fsync(fd);
}
int SlowSyncfs(int fd) {
  ++g_nSlowFlushes;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return syncfs(fd);
}

}  // namespace

// A flush that fails (each file's fsync without workers, the file system's
// flush with them) keeps each old file, makes no new one and leaves no
// temporary file, named or unnamed (no descriptor stays open); the failure
// comes back for every file.
TEST(ResponseFileBatch, FailedFlushKeepsTheOldFiles) {
  Restore restore;
  for (int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    TempDir dir;
    const int kFiles = 30;
    auto path = [&](int i) { return dir.File("f" + std::to_string(i) + ".xml"); };
    for (int i = 0; i < kFiles; i += 2) ASSERT_TRUE(WriteFile(path(i), "old"));
    const size_t descriptors = FolderEntries("/proc/self/fd").size();
    XmlOutputFileCalls().pfnFsync = FailingFsync;
    XmlOutputFileCalls().pfnSyncfs = FailingFsync;
    Outcome_t out = RunBatch(threads, kFiles, path);
    XmlOutputFileCalls() = XmlOutputFileDefaultCalls();
    ASSERT_EQ(out.errors.size(), static_cast<size_t>(kFiles));
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(out.errors[i], EIO) << i;
      EXPECT_EQ(ReadFile(path(i)), i % 2 == 0 ? "old" : "") << i;
    }
    EXPECT_EQ(FolderEntries(dir.Path()).size(), static_cast<size_t>(kFiles / 2));
    EXPECT_EQ(Temporaries(dir.Path()), 0u);
    EXPECT_EQ(FolderEntries("/proc/self/fd").size(), descriptors);
  }
}

// With many threads and a slow disk many files are in hand at once, more
// than there are response file handles: only the writers hold one, so none
// is refused, and the files waiting share the flushes.
TEST(ResponseFileBatch, SlowFlushesAreSharedAndNoHandleRunsOut) {
  Restore restore;
  TempDir dir;
  g_nSlowFlushes = 0;
  XmlOutputFileCalls().pfnFsync = SlowFsync;
  XmlOutputFileCalls().pfnSyncfs = SlowSyncfs;
  auto path = [&](int i) { return dir.File("f" + std::to_string(i) + ".xml"); };
  Outcome_t out = RunBatch(200, 400, path);
  XmlOutputFileCalls() = XmlOutputFileDefaultCalls();
  EXPECT_GT(out.window, 64);
  ASSERT_EQ(out.errors.size(), 400u);
  for (int i = 0; i < 400; ++i) EXPECT_EQ(out.errors[i], 0) << i;
  EXPECT_LT(g_nSlowFlushes.load(), 200);  // one flush for many files
  EXPECT_GE(g_nSlowFlushes.load(), 2);
  EXPECT_EQ(FolderEntries(dir.Path()).size(), 400u);
  for (int i : {0, 199, 399}) EXPECT_EQ(ReadFile(path(i)), Expected(i)) << i;
}

namespace {

// What the flushers did, in order: a name given ("name <path>") or the start
// of a flush of the file system ("flush").
std::mutex g_logMutex;
std::vector<std::string> g_log;
void Log(const std::string &entry) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log.push_back(entry);
}
int LoggedSyncfs(int fd) {
  Log("flush");
  return syncfs(fd);
}
int LoggedLink(int fd, const char *to) {
  int result = XmlOutputFileDefaultCalls().pfnLink(fd, to);
  if (result == 0) Log(std::string("name ") + to);
  return result;
}
int LoggedRename(const char *from, const char *to) {
  int result = rename(from, to);
  if (result == 0) Log(std::string("name ") + to);
  return result;
}

// True when the log names path and a flush started after that.
bool NamedThenFlushed(const std::string &path) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  bool named = false;
  for (const std::string &entry : g_log) {
    if (entry == "name " + path) named = true;
    if (named && entry == "flush") return true;
  }
  return false;
}

}  // namespace

// A file comes back written only once its name lasts: after it was named
// (linked when it was written unnamed, renamed over the old file when there
// was one), a flush of its file system started. Each round's flush serves
// the names of the round before.
TEST(ResponseFileBatch, FilesComeBackOnlyOnceTheirNamesAreFlushed) {
  Restore restore;
  TempDir dir;
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.clear();
  }
  auto path = [&](int i) { return dir.File("f" + std::to_string(i) + ".xml"); };
  const int kFiles = 300;
  for (int i = 0; i < kFiles; i += 3) ASSERT_TRUE(WriteFile(path(i), "old"));
  XmlOutputFileCalls().pfnSyncfs = LoggedSyncfs;
  XmlOutputFileCalls().pfnLink = LoggedLink;
  XmlOutputFileCalls().pfnRename = LoggedRename;
  ZPFlat_SetThreads(6);
  {
    CResponseFileBatch batch;
    int collected = 0;
    auto collect = [&] {
      SCOPED_TRACE(collected);
      EXPECT_EQ(batch.CollectOldest(nullptr), 0);
      EXPECT_TRUE(NamedThenFlushed(path(collected)));
      EXPECT_EQ(ReadFile(path(collected)), Expected(collected));
      ++collected;
    };
    for (int i = 0; i < kFiles; ++i) {
      ASSERT_TRUE(batch.Submit(Document(i), path(i).c_str(), false));
      while (batch.Pending() >= batch.Window()) collect();
      if (i % 50 == 49) collect();  // a caller waiting now and then
    }
    while (batch.Pending() > 0) collect();
  }
  XmlOutputFileCalls() = XmlOutputFileDefaultCalls();
  EXPECT_EQ(Temporaries(dir.Path()), 0u);
  EXPECT_EQ(FolderEntries(dir.Path()).size(), static_cast<size_t>(kFiles));
}

// Files written unnamed hold their descriptors until they are named: under a
// low limit on descriptors the batch holds fewer files, and every file is
// still written.
TEST(ResponseFileBatch, TheWindowLeavesDescriptorsToOthers) {
  Restore restore;
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const rlim_t kLimit = 64 + 2 * 40;  // a window of 40
  if (saved.rlim_max < kLimit || FolderEntries("/proc/self/fd").size() > 32) GTEST_SKIP() << "descriptors in use";
  struct rlimit low = saved;
  low.rlim_cur = kLimit;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  TempDir dir;
  auto path = [&](int i) { return dir.File("f" + std::to_string(i) + ".xml"); };
  Outcome_t out = RunBatch(8, 300, path);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(out.window, 40);
  ASSERT_EQ(out.errors.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(out.errors[i], 0) << i;
  EXPECT_EQ(FolderEntries(dir.Path()).size(), 300u);
}

// The workers look up only the names that were in the folder when its first
// file was written: a file that was there keeps its mode and a new one gets
// the mode of a new file, whichever way each was opened.
TEST(ResponseFileBatch, FilesThatWereThereKeepTheirMode) {
  Restore restore;
  TempDir dir;
  const mode_t mask = umask(022);
  auto path = [&](int i) { return dir.File("f" + std::to_string(i) + ".xml"); };
  for (int i = 0; i < 40; i += 4) {
    ASSERT_TRUE(WriteFile(path(i), "old"));
    ASSERT_EQ(chmod(path(i).c_str(), 0640), 0);
  }
  Outcome_t out = RunBatch(4, 40, path);
  umask(mask);
  ASSERT_EQ(out.errors.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out.errors[i], 0);
    EXPECT_EQ(ReadFile(path(i)), Expected(i));
    struct stat st;
    ASSERT_EQ(stat(path(i).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, i % 4 == 0 ? 0640u : 0644u);
  }
  EXPECT_EQ(Temporaries(dir.Path()), 0u);
}
