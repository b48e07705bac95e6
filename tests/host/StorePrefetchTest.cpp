// The family prefetch: loads give what a load on the calling thread gives at
// that moment, whatever happened to the file since the worker parsed it; the
// workers stop with the prefetch, the database and the host library.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FamFile.h"
#include "FamMem.h"
#include "StoreTestSupport.h"
#include "ZPFlat.h"
#include "host/FamImpl.h"
#include "host/FamPrefetch.h"

namespace {

std::string Family(long id, long client, const std::string &value) {
  return "<family id=\"" + std::to_string(id) + "\" year=\"2023\">\n<client id=\"" +
         std::to_string(client) + "\" type=\"1\">\n<perm><k n=\"12833\">" + value +
         "</k></perm>\n</client>\n</family>\n";
}

// Everything a caller can tell of one load: its outcome and the family.
std::string DescribeData(bool ok, int err, const std::string &error, const dodazez::FamilyData *data) {
  std::string out = (ok ? "loaded" : "failed errno " + std::to_string(err)) + " [" + error + "]";
  if (ok && data != nullptr) {
    out += " size " + std::to_string(data->nSize);
    for (const dodazez::MemberData &m : data->members) {
      out += " client " + std::to_string(m.nClientId) + " type " + std::to_string(m.nType);
      for (const dodazez::KwPair &kw : m.perm.kws) out += " kw " + std::to_string(kw.nId) + "=" + kw.sValue;
    }
  }
  return out;
}

std::string Describe(long fileNo) {
  CFamFile family(fileNo, 2023, 1, false);
  errno = 0;
  bool ok = family.InitializeFromFile(false);
  const int err = errno;
  return DescribeData(ok, err, family.GetLoadError(), CFamFileAccess::Impl(&family)->data.get());
}

int ThreadsOfProcess() {
  int n = 0;
  DIR *dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (struct dirent *e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n;
}

// The thread count once it has settled at expected (a thread that was
// joined may stay listed for a moment), or what it is after a second.
int ThreadsSettledAt(int expected) {
  int n = ThreadsOfProcess();
  for (int i = 0; i < 100 && n != expected; ++i) {
    usleep(10000);
    n = ThreadsOfProcess();
  }
  return n;
}

// Sets a file's modification time an hour back (its change time stays now).
bool HourAgo(const std::string &path) {
  struct timespec times[2];
  if (clock_gettime(CLOCK_REALTIME, &times[0]) != 0) return false;
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

class StorePrefetch : public ScratchDb {
 protected:
  void TearDown() override {
    ZPFlat_StopPrefetch();
    ScratchDb::TearDown();
  }
  std::string PathOf(long family) { return m_dir.File("F" + std::to_string(family) + "_2023.xml"); }
  dodazez::CFamPrefetch *Prefetch() { return dodazez::PrefetchOf(g_pCZpDb); }
};

struct PrefetchCase {
  const char *what;
  // The file when the workers parse it: "good", "old" (good, last written an
  // hour ago), "damaged", "wrong-year", "" for none.
  const char *before;
  // What happens next: "", "rewrite", "same-size", "same-size-old-time"
  // (its modification time put back after), "delete", "create", "damage".
  const char *after;
  bool taken;          // the load takes the worker's result
};

TEST_F(StorePrefetch, LoadsAreTheSameWithAndWithoutPrefetch) {
  const PrefetchCase cases[] = {
      {"good", "good", "", true},
      {"damaged", "damaged", "", true},
      {"wrong year", "wrong-year", "", true},
      {"missing", "", "", false},
      {"replaced after prefetch", "good", "rewrite", false},
      {"rewritten in place, same size", "good", "same-size", false},
      {"old", "old", "", true},
      {"old, rewritten in place with its time put back", "old", "same-size-old-time", false},
      {"deleted after prefetch", "good", "delete", false},
      {"created after prefetch", "", "create", false},
      {"damaged after prefetch", "good", "damage", false},
      {"mended after prefetch", "damaged", "rewrite", false},
  };
  std::vector<long> order;
  long id = 100;
  for (const PrefetchCase &c : cases) {
    const std::string before = c.before;
    if (before == "good" || before == "old") Put(id, 2023, Family(id, id * 10, "AAAA"));
    if (before == "old") {
      ASSERT_TRUE(HourAgo(PathOf(id))) << c.what;
    }
    if (before == "damaged") Put(id, 2023, Family(id, id * 10, "AAAA").substr(0, 40));
    if (before == "wrong-year") Put(id, 2023, "<family id=\"" + std::to_string(id) + "\" year=\"2022\"/>");
    order.push_back(id++);
  }
  // The whole order ahead, parsed on this thread, one file a step.
  int error = 0;
  ASSERT_EQ(1, ZPFlat_PrefetchFamilies(order.data(), static_cast<long>(order.size()), 2023, 1, 12, &error));
  ASSERT_EQ(1, ZPFlat_IsPrefetching());
  EXPECT_EQ(ZPFlat_PrefetchWaiting(), static_cast<long>(order.size()));
  while (ZPFlat_PrefetchWork(0) != 0) {
  }
  EXPECT_EQ(ZPFlat_PrefetchWaiting(), 0);
  id = 100;
  for (const PrefetchCase &c : cases) {
    const std::string after = c.after;
    if (after == "rewrite") {  // a new file renamed over the old one
      std::string temp = m_dir.File("new.tmp");
      ASSERT_TRUE(zpwkw_test::WriteFile(temp, Family(id, id * 10 + 1, "BBBBBB")));
      ASSERT_EQ(0, rename(temp.c_str(), PathOf(id).c_str()));
    }
    bool done = true;
    if (after == "same-size" || after == "same-size-old-time")
      done = zpwkw_test::WriteFile(PathOf(id), Family(id, id * 10, "CCCC"));
    if (after == "same-size-old-time") done = done && HourAgo(PathOf(id));
    if (after == "delete") done = unlink(PathOf(id).c_str()) == 0;
    if (after == "create") Put(id, 2023, Family(id, id * 10, "DDDD"));
    if (after == "damage") done = zpwkw_test::WriteFile(PathOf(id), "<family");
    ASSERT_TRUE(done) << c.what;
    ++id;
  }
  // What a load finds: the prefetch's result, or (none usable) the file.
  std::vector<std::string> with;
  std::vector<bool> taken;
  for (long f : order) {
    dodazez::FamilyData parsed;
    std::shared_ptr<const dodazez::FamilyData> kept;
    int err = 0;
    std::string text;
    const dodazez::CFamPrefetch::TakeResult result =
        Prefetch()->Take(f, 2023, 1, PathOf(f).c_str(), &parsed, &kept, &err, &text);
    taken.push_back(result != dodazez::CFamPrefetch::kNone);
    if (result == dodazez::CFamPrefetch::kNone) {
      with.push_back(Describe(f));
    } else {
      const bool ok = result != dodazez::CFamPrefetch::kFailed;
      with.push_back(DescribeData(ok, ok ? 0 : err, text, result == dodazez::CFamPrefetch::kKept ? kept.get() : &parsed));
    }
  }
  ZPFlat_StopPrefetch();
  EXPECT_EQ(0, ZPFlat_IsPrefetching());
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(Describe(order[i]), with[i]);
    EXPECT_EQ(cases[i].taken, taken[i]);
  }
  EXPECT_NE(std::string::npos, with[0].find("kw 12833=AAAA"));
  EXPECT_NE(std::string::npos, with[5].find("kw 12833=CCCC"));
  EXPECT_NE(std::string::npos, with[7].find("kw 12833=CCCC"));
}

TEST_F(StorePrefetch, AWalkOutsideTheOrderLoadsItself) {
  for (long f = 1; f <= 6; ++f) Put(f, 2023, Family(f, f * 10, "X"));
  const long order[] = {1, 2, 3, 4, 5, 6};
  int error = 0;
  ASSERT_EQ(1, ZPFlat_PrefetchFamilies(order, 6, 2023, 1, 4, &error));
  std::thread lent([] { (void)ZPFlat_PrefetchWork(1); });
  // Part of the order (every other family), then one it does not hold, then
  // one the walk has passed already, then the same family twice.
  const long walk[] = {2, 4, 99, 1, 6, 6};
  std::vector<std::string> with;
  for (long f : walk) with.push_back(Describe(f));
  ZPFlat_StopPrefetch();
  lent.join();
  for (size_t i = 0; i < with.size(); ++i) EXPECT_EQ(Describe(walk[i]), with[i]) << walk[i];
  EXPECT_EQ(std::string::npos, with[0].find("failed"));
}

// Loads on a thread other than the one that told the order find nothing of
// it and read their files; several such threads at once leave the order to
// its own walk.
TEST_F(StorePrefetch, OnlyTheThreadThatToldTheOrderTakes) {
  std::vector<long> order;
  for (long f = 1; f <= 60; ++f) {
    Put(f, 2023, Family(f, f * 10, "V" + std::to_string(f)));
    order.push_back(f);
  }
  int error = 0;
  ASSERT_EQ(1, ZPFlat_PrefetchFamilies(order.data(), 60, 2023, 1, 60, &error));
  while (ZPFlat_PrefetchWork(0) != 0) {
  }
  std::vector<std::thread> others;
  std::vector<std::string> seen(4 * order.size());
  for (size_t t = 0; t < 4; ++t)
    others.emplace_back([&, t] {
      for (size_t i = 0; i < order.size(); ++i) seen[t * order.size() + i] = Describe(order[i]);
    });
  for (std::thread &t : others) t.join();
  for (size_t i = 0; i < seen.size(); ++i)
    EXPECT_NE(seen[i].find("=V" + std::to_string(order[i % order.size()])), std::string::npos) << seen[i];
  // Everything the workers parsed is still there for the walk.
  EXPECT_EQ(0, ZPFlat_PrefetchWaiting());
  dodazez::FamilyData parsed;
  std::shared_ptr<const dodazez::FamilyData> kept;
  int err = 0;
  std::string text;
  EXPECT_EQ(dodazez::CFamPrefetch::kParsed, Prefetch()->Take(30, 2023, 1, PathOf(30).c_str(), &parsed, &kept, &err, &text));
}

// The store starts no thread; the threads lent to it come back when the
// order ends: by hand, by CloseDatabase, by ZPFlat_Close, or by a new order
// replacing the old one.
TEST_F(StorePrefetch, LentThreadsComeBackWhenTheOrderEnds) {
  for (long f = 1; f <= 40; ++f) Put(f, 2023, Family(f, f * 10, std::string(2000, 'x')));
  const int alone = ThreadsOfProcess();
  int error = 0;
  for (int way = 0; way < 4; ++way) {
    SCOPED_TRACE(way);
    if (g_pCZpDb == nullptr) {
      ASSERT_TRUE(CZpDb::OpenDatabase(m_dir.Path().c_str(), &error));
    }
    ASSERT_EQ(1, ZPFlat_PrefetchInOrder(2023, 0, 1, 16, &error));
    EXPECT_EQ(alone, ThreadsSettledAt(alone));  // the order started none
    std::vector<std::thread> lent;
    for (int i = 0; i < 4; ++i) lent.emplace_back([] { (void)ZPFlat_PrefetchWork(1); });
    EXPECT_EQ(std::string::npos, Describe(1).find("failed"));
    if (way == 0) ZPFlat_StopPrefetch();
    if (way == 1) CZpDb::CloseDatabase();
    if (way == 2) ZPFlat_Close();
    if (way == 3) {
      // Threads that had joined the old order return; those that had not
      // yet join the new one, until it ends too.
      ASSERT_EQ(1, ZPFlat_PrefetchInOrder(2023, 0, 1, 16, &error));
      EXPECT_EQ(1, ZPFlat_IsPrefetching());
      ZPFlat_StopPrefetch();
    }
    for (std::thread &t : lent) t.join();
    EXPECT_EQ(0, ZPFlat_IsPrefetching());
  }
  EXPECT_EQ(alone, ThreadsSettledAt(alone));
}

}  // namespace
