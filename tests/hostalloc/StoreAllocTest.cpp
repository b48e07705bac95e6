// The client data store when memory runs out: every call of the store is run
// again and again with its N-th allocation failing, N = 1, 2, ... until a run
// sees no failure. Each run must give the right answer, or fail as a lack of
// memory (ENOMEM, or null) with the failure counted in ZPFlat_GetAllocFailures;
// no exception may leave the store, and nothing may leak (sanitizer build).
// This program replaces the global operator new, so it is a test program of
// its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <string>

#include "FamFile.h"
#include "FamMem.h"
#include "PQPageRdr.h"
#include "TestSupport.h"
#include "ZPFlat.h"
#include "ZpDb.h"

namespace {

std::atomic<long> g_nCountdown{0};  // > 0: the allocation that brings it to 0 fails
std::atomic<bool> g_bFired{false};

void *Allocate(size_t size) {
  if (g_nCountdown.load() > 0 && g_nCountdown.fetch_sub(1) == 1) {
    g_bFired = true;
    return nullptr;
  }
  return malloc(size != 0 ? size : 1);
}

}  // namespace

void *operator new(size_t size) {
  void *p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void *operator new[](size_t size) { return operator new(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return Allocate(size); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return Allocate(size); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }

namespace {

// The example family of docs/family-file.md (family 1005, marked, clients
// 5001 to 5003) and an unmarked family 1006.
class StoreAlloc : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(zpwkw_test::SourceDir() + "/docs/family-file.md");
    std::stringstream doc;
    doc << in.rdbuf();
    std::string text = doc.str();
    size_t begin = text.find("```xml\n", text.find("## A complete example"));
    ASSERT_NE(std::string::npos, begin);
    begin += 7;
    ASSERT_TRUE(zpwkw_test::WriteFile(m_dir.File("F1005_2023.xml"),
                                      text.substr(begin, text.find("```", begin) - begin)));
    ASSERT_TRUE(zpwkw_test::WriteFile(
        m_dir.File("F1006_2023.xml"),
        "<family id=\"1006\" year=\"2023\"><client id=\"6001\" type=\"1\"/></family>"));
  }
  void TearDown() override { CZpDb::CloseDatabase(); }

  // Runs step with its N-th allocation failing for N = 1, 2, ...; prepare
  // runs before each, without failures. step returns "right", "no memory"
  // (a failure it reported as such) or anything else (a wrong answer).
  void Sweep(const char *name, const std::function<void()> &prepare,
             const std::function<std::string()> &step) {
    for (long n = 1; n < 100000; ++n) {
      SCOPED_TRACE(std::string(name) + ", allocation " + std::to_string(n));
      prepare();
      unsigned long before = ZPFlat_GetAllocFailures();
      g_bFired = false;
      g_nCountdown = n;
      std::string outcome;
      try {
        outcome = step();
      } catch (...) {
        outcome = "an exception";
      }
      g_nCountdown = 0;
      bool counted = ZPFlat_GetAllocFailures() != before;
      if (!g_bFired) {
        EXPECT_EQ("right", outcome);
        EXPECT_FALSE(counted);
        return;  // every allocation of the step has failed once
      }
      EXPECT_TRUE(outcome == "right" || outcome == "no memory") << outcome;
      EXPECT_TRUE(counted) << "the failed allocation was not counted (" << outcome << ")";
      if (HasFailure()) return;
    }
    FAIL() << name << ": no end of allocations";
  }

  void Open() {
    int error = 0;
    ASSERT_TRUE(CZpDb::OpenDatabase(m_dir.Path().c_str(), &error)) << error;
  }

  zpwkw_test::TempDir m_dir;
};

std::string NoMemoryIf(bool ok, int error) {
  if (ok) return "right";
  return error == ENOMEM ? "no memory" : "failed with " + std::to_string(error);
}

TEST_F(StoreAlloc, OpeningTheDatabase) {
  Sweep("OpenDatabase", [] { CZpDb::CloseDatabase(); },
        [this] {
          int error = 0;
          bool ok = CZpDb::OpenDatabase(m_dir.Path().c_str(), &error);
          if (ok != (g_pCZpDb != nullptr)) return std::string("g_pCZpDb does not match the result");
          return NoMemoryIf(ok, error);
        });
}

TEST_F(StoreAlloc, FindingClientsAndFamilies) {
  // Each run reads the folder afresh, so the family files are scanned again.
  auto prepare = [this] { Open(); };
  Sweep("GetFileId", prepare, [] {
    long family = 0;
    int error = 0;
    bool ok = g_pCZpDb->GetFileId(5003, &family, &error);
    if (ok && family != 1005) return "family " + std::to_string(family);
    return NoMemoryIf(ok, error);
  });
  Sweep("NextFamily, marked", prepare, [] {
    long family = 0;
    int error = 0;
    bool ok = g_pCZpDb->NextFamily(&family, 2023, true, &error);
    if (ok && family != 1005) return "family " + std::to_string(family);
    if (!ok && error == 0) return std::string("the marked family was not found");
    return NoMemoryIf(ok, error);
  });
  Sweep("CountFamilies, marked", prepare, [] {
    long n = g_pCZpDb->CountFamilies(2023, true);
    return n == 1 ? "right" : n == -1 ? "no memory" : "counted " + std::to_string(n);
  });
  Sweep("WriteIndex", [] {}, [this] {
    int error = 0;
    bool ok = CZpDb::WriteIndex(m_dir.Path().c_str(), &error);
    g_nCountdown = 0;  // the check below is the test's own
    if (ok && zpwkw_test::ReadFile(m_dir.File("zpdb.idx")).find("2023 1005 1 5001 5002 5003\n") ==
                  std::string::npos)
      return std::string("the index lacks family 1005");
    return NoMemoryIf(ok, error);
  });
}

TEST_F(StoreAlloc, LoadingAFamilyAndItsRecords) {
  Open();
  Sweep("InitializeFromFile", [] {}, [] {
    CFamFile family(1005, 2023, 1, false);
    errno = 0;
    if (!family.InitializeFromFile(false)) {
      if (errno != ENOMEM) return "failed with errno " + std::to_string(errno);
      if (std::string(family.GetLoadError()).find("out of memory") == std::string::npos)
        return "load error " + std::string(family.GetLoadError());
      return std::string("no memory");
    }
    CFamMem *head = family.GetHH();
    return std::string(head != nullptr && head->GetClientId() == 5001 ? "right" : "no head");
  });

  CFamFile loaded(1005, 2023, 1, false);
  ASSERT_TRUE(loaded.InitializeFromFile(false)) << loaded.GetLoadError();
  Sweep("records", [] {}, [] {
    // A new family object each run: its record objects are made on first use.
    CFamFile family(1005, 2023, 1, false);
    if (!family.InitializeFromFile(false)) return std::string(errno == ENOMEM ? "no memory" : "load");
    CFamMem *head = family.GetHH();
    if (head->GetPermRec() == nullptr || head->GetRec(22, 1, false) == nullptr ||
        head->GetCSummaryRec() == nullptr || head->GetCZpDbRec() == nullptr)
      return std::string("no memory");  // null, told apart by the count
    return std::string("right");
  });
}

TEST_F(StoreAlloc, StartingAPageReader) {
  Open();
  Sweep("page reader", [] {}, [] {
    void *reader = DODAzez_GetPQPageRdrHandle();
    if (reader == nullptr) return std::string("no memory");
    int error = 0;
    bool ok = DODAzez_PQPageRdr_StartClientEx(reader, 1005, 5001, 0, 2023, &error);
    std::string outcome = NoMemoryIf(ok, error);
    if (ok && !DODAzez_PQPageRdr_SeekPageFirst(reader, "S3:TA", 0, 0, nullptr)) outcome = "no page";
    DODAzez_ReleasePQPageRdrHandle(reader);
    return outcome;
  });
}

}  // namespace
