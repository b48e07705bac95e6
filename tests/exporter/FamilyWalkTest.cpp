// The family walk's contract with its feed and sink, on the calling thread
// and on the pool: families taken in the feed's order, the end of the list
// and a stop obeyed, the feed held after a family the sink asks to hold,
// the error codes of a feed read ahead arriving with their families, and the
// count of families read and not taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExportKwXML.h"
#include "exporter/FamilyPool.h"
#include "exporter/FamilyWalk.h"

using zpwkw_exporter::BuiltFamily_t;
using zpwkw_exporter::CFamilyFeed;
using zpwkw_exporter::CFamilySink;
using zpwkw_exporter::CFamilyWalk;
using zpwkw_exporter::FamilyTask_t;
using zpwkw_exporter::kNoCode;

namespace {

// Families 1..count; the call that gives family codeAt sets code 70 + it.
class CNumberFeed : public CFamilyFeed {
 public:
  CNumberFeed(long count, long codeAt, std::vector<std::string> *log)
      : m_nCount(count), m_nCodeAt(codeAt), m_pLog(log) {}
  bool Next(long *family, int *code) override {
    ++m_nCalls;
    if (m_nNext > m_nCount) return false;
    *family = m_nNext++;
    m_pLog->push_back("next " + std::to_string(*family));
    if (*family == m_nCodeAt) *code = 70 + static_cast<int>(*family);
    return true;
  }
  size_t Count() const override { return static_cast<size_t>(m_nCount); }
  bool MayReadAhead() const override { return true; }
  bool SkippedCountsAsDone() const override { return true; }
  long Given() const { return m_nNext - 1; }

 private:
  const long m_nCount;
  const long m_nCodeAt;
  std::vector<std::string> *m_pLog;
  long m_nNext = 1;
  long m_nCalls = 0;
};

// Takes every family as built; ends the list after endAt, stops after
// stopAt, holds the feed after holdAt. Records each family taken with the
// error code the walk had then.
class CRecordingSink : public CFamilySink {
 public:
  CRecordingSink(long endAt, long stopAt, long holdAt, std::vector<std::string> *log)
      : m_nEndAt(endAt), m_nStopAt(stopAt), m_nHoldAt(holdAt), m_pLog(log) {}
  bool BuildsAhead() const override { return true; }
  bool Given(long familyNo, CFamFile **loaded, bool *hold) override {
    *loaded = nullptr;
    *hold = familyNo == m_nHoldAt;
    return true;
  }
  bool ExportHere(long familyNo, int *error, bool *ends) override { return Take(familyNo, *error, ends); }
  void Build(FamilyTask_t &task) override {
    task.bResult = true;
    task.nErrorAfter = task.nErrorBefore;
  }
  bool TakeBuilt(const BuiltFamily_t &built, int *error, bool *ends) override {
    return Take(built.nFamily, *error, ends);
  }
  bool EndTurn(bool last, bool *stop) override {
    *stop = !m_taken.empty() && m_taken.back() == m_nStopAt;
    if (!last && !m_taken.empty()) m_pLog->push_back("end " + std::to_string(m_taken.back()));
    return true;
  }
  std::vector<long> m_taken;
  std::vector<std::string> m_codes;  // "family:code" as taken

 private:
  bool Take(long familyNo, int error, bool *ends) {
    m_taken.push_back(familyNo);
    m_codes.push_back(std::to_string(familyNo) + ":" + std::to_string(error));
    *ends = familyNo == m_nEndAt;
    return true;
  }
  const long m_nEndAt, m_nStopAt, m_nHoldAt;
  std::vector<std::string> *m_pLog;
};

void IgnoreMessage(void *, int, const char *) {}

struct Case {
  const char *name;
  long count, endAt, stopAt, holdAt, codeAt;
  long taken;  // families taken
};

}  // namespace

TEST(FamilyWalk, OrderEndsStopsHoldsAndCodes) {
  const Case cases[] = {
      {"whole list", 40, 0, 0, 0, 0, 40},
      {"the list ends", 40, 17, 0, 0, 0, 17},
      {"the sink stops", 40, 0, 23, 0, 0, 23},
      {"a hold", 40, 0, 0, 9, 0, 40},
      {"a code set ahead", 40, 0, 0, 0, 12, 40},
      {"a short list", 3, 0, 0, 0, 2, 3},
  };
  ZPWKW_SetMessageHandler(IgnoreMessage, nullptr);  // the pool builds only with a handler
  for (const Case &c : cases) {
    std::vector<std::string> codesAt1;
    for (int jobs : {1, 4}) {
      SCOPED_TRACE(std::string(c.name) + ", jobs " + std::to_string(jobs));
      ZPWKW_SetJobs(jobs);
      std::vector<std::string> log;
      CNumberFeed feed(c.count, c.codeAt, &log);
      CRecordingSink sink(c.endAt, c.stopAt, c.holdAt, &log);
      CFamilyWalk walk(0);
      int error = 5;
      ASSERT_TRUE(walk.Run(feed, sink, &error));
      ASSERT_EQ(static_cast<long>(sink.m_taken.size()), c.taken);
      for (size_t i = 0; i < sink.m_taken.size(); ++i) EXPECT_EQ(sink.m_taken[i], static_cast<long>(i + 1));
      // Every family read from the feed was taken or is counted as not taken.
      EXPECT_EQ(static_cast<long>(walk.NotTaken()) + c.taken, feed.Given());
      EXPECT_EQ(walk.FeedEnded(), c.taken == c.count);
      // The codes are those of one thread at every thread count.
      if (jobs == 1) codesAt1 = sink.m_codes;
      EXPECT_EQ(sink.m_codes, codesAt1);
      // Nothing is read from the feed past a held family until its turn ended.
      if (c.holdAt != 0) {
        bool held = false;
        for (const std::string &line : log) {
          if (line == "next " + std::to_string(c.holdAt)) {
            held = true;
          } else if (line == "end " + std::to_string(c.holdAt)) {
            held = false;
          } else if (held) {
            EXPECT_NE(line.rfind("next ", 0), 0u) << line << " read while held";
          }
        }
      }
    }
  }
  ZPWKW_SetJobs(0);
  ZPWKW_SetMessageHandler(nullptr, nullptr);
}
