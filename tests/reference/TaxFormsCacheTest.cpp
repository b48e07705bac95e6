// The export's shared tax forms tables: one open per export, and the table's
// name told once, where the first user in the calling thread's order asks for
// it, whichever thread opened it and whatever was dropped on the way.
#include "reference/TaxFormsCache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MessageCapture.h"
#include "RefFixtures.h"
#include "TestSupport.h"
#include "ZpwkwMessages.h"
#include "reference/LibraryMessage.h"
#include "reference/TaxForms.h"

namespace {

int g_nOpens = 0;  // opens of the running case (under the cache's lock)

void OpenTable(CTaxForms *forms, int txMode, int year) {
  ++g_nOpens;
  (void)forms->OpenUntold(txMode, year, ' ', nullptr);
}

// One user of the table: tells a warning with its name, then asks for the
// table, on a thread of its own under a capture (as a worker builds a
// family) or on the calling thread.
struct User {
  const char *name;
  bool onWorker;
};

using Stored = std::vector<zpwkw_reference::StoredMessage_t>;

void Use(const char *name, CTaxForms **table) {
  (void)zpwkw_reference::HandMessage(ZPWKW_MSG_WARNING, name);
  *table = CTaxFormsCache::Table(1, 2023, &OpenTable);
}

Stored UseOnWorker(const char *name, CTaxForms **table) {
  Stored stored;
  std::thread worker([&] {
    zpwkw_reference::CMessageCapture capture;
    Use(name, table);
    EXPECT_TRUE(capture.TakeMessages(stored));
  });
  worker.join();
  return stored;
}

}  // namespace

// Workers run in the order given; the calling thread then replays the
// workers' messages in the order given (a worker left out is dropped, as a
// family asked ahead and not taken is) and, last, its own users ask.
TEST(TaxFormsCache, NameToldOnceWhereTheFirstUserInOrderAsks) {
  reftest::ScopedChdir in(zpwkw_test::SampleRefsDir());
  struct Case {
    const char *what;
    std::vector<const char *> workers;      // in the order they ask
    std::vector<size_t> replayed;           // workers, by index, in replay order
    std::vector<const char *> callers;      // on the calling thread, after the replay
    std::vector<std::pair<int, std::string>> expect;
  };
  const int W = ZPWKW_MSG_WARNING, N = ZPWKW_MSG_NOTICE;
  const Case cases[] = {
      {"replayed as opened", {"a", "b"}, {0, 1}, {}, {{W, "a"}, {N, "ZP1WFO23"}, {W, "b"}}},
      {"the opener replayed later", {"a", "b"}, {1, 0}, {}, {{W, "b"}, {N, "ZP1WFO23"}, {W, "a"}}},
      {"the opener dropped", {"a", "b"}, {1}, {}, {{W, "b"}, {N, "ZP1WFO23"}}},
      {"every worker dropped", {"a", "b"}, {}, {"c"}, {{W, "c"}, {N, "ZP1WFO23"}}},
      {"calling thread after a worker", {"a"}, {0}, {"c"}, {{W, "a"}, {N, "ZP1WFO23"}, {W, "c"}}},
      {"calling thread alone", {}, {}, {"c", "d"}, {{W, "c"}, {N, "ZP1WFO23"}, {W, "d"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_nOpens = 0;
    zpwkw_test::CMessageCapture handler;
    std::vector<CTaxForms *> tables;
    {
      CTaxFormsCache::CExportScope scope;
      std::vector<Stored> stored;
      for (const char *name : c.workers) {
        CTaxForms *table = nullptr;
        stored.push_back(UseOnWorker(name, &table));
        tables.push_back(table);
      }
      for (size_t i : c.replayed) zpwkw_reference::ReplayMessages(stored[i]);
      for (const char *name : c.callers) {
        CTaxForms *table = nullptr;
        Use(name, &table);
        tables.push_back(table);
      }
      for (CTaxForms *table : tables) {
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table, tables[0]);  // one table for the export
        EXPECT_TRUE(table->IsOpen());
      }
    }
    EXPECT_EQ(g_nOpens, 1);
    EXPECT_EQ(handler.m_messages, c.expect);
  }
}

// Without a handler the name goes to standard output, once, when the first
// user in order is replayed; each export opens and tells it afresh.
TEST(TaxFormsCache, NameOnStandardOutputWhenReplayed) {
  reftest::ScopedChdir in(zpwkw_test::SampleRefsDir());
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    g_nOpens = 0;
    CTaxFormsCache::CExportScope scope;
    CTaxForms *first = nullptr, *second = nullptr;
    testing::internal::CaptureStdout();
    Stored dropped = UseOnWorker("a", &first);
    Stored kept = UseOnWorker("b", &second);
    const std::string before = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    zpwkw_reference::ReplayMessages(kept);
    zpwkw_reference::ReplayMessages(kept);  // told already
    const std::string after = testing::internal::GetCapturedStdout();
    EXPECT_EQ(before, "");
    EXPECT_EQ(after, "ZP1WFO23");
    EXPECT_EQ(g_nOpens, 1);
    EXPECT_EQ(first, second);
  }
}

// Outside an export there is no shared table: the caller opens its own.
TEST(TaxFormsCache, NoTableOutsideAnExport) {
  g_nOpens = 0;
  EXPECT_EQ(CTaxFormsCache::Table(1, 2023, &OpenTable), nullptr);
  EXPECT_EQ(g_nOpens, 0);
}
