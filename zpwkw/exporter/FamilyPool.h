// Worker threads that build families ahead of the calling thread, which
// takes them in list order. Each family's work depends only on the family,
// the request, the dictionary and the error code it starts from; what a
// worker does for a family is the owner's (a build function), with its
// events and library messages captured so that the calling thread can hand
// them on in the walk's order.
#ifndef ZPWKW_EXPORTER_FAMILYPOOL_H
#define ZPWKW_EXPORTER_FAMILYPOOL_H

#include <climits>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "keywords/EventReport.h"
#include "reference/LibraryMessage.h"

#include "BatchedWake.h"
#include "FM_XMLNode.h"

class CFamFile;

namespace zpwkw_exporter {

const int kNoCode = INT_MIN;  // the family callback did not set the error code
// Families built ahead of the calling thread, per worker (the callback is
// asked that far ahead).
const size_t kFamiliesPerWorker = 4;

// Containers hold the library's own (hidden) types only, so that none of
// their code is exported.
struct ListedFamily_t {
  long nFamily;
  int nCode;                     // the code the family callback set when it gave this family
  CFamFile *pFamily = nullptr;   // loaded already (the pool owns it from Add on), or null
};
struct PoolWorker_t {
  std::thread thread;
};

// One family's work, filled by a worker, read by the calling thread once
// Await returned it.
struct FamilyTask_t {
  long nFamily = 0;
  int nErrorBefore = 0;  // the error code the work started from
  int nErrorAfter = 0;
  bool bResult = false;
  bool bNoMemory = false;           // a capture could not keep something, or the work ran out
  bool bNotLoaded = false;          // the family file did not load
  FM_XMLStream *pBytes = nullptr;   // the FAMILY element (one response file) or the
                                    // family's document (one file per family) in memory
  FM_XMLNode *pDocument = nullptr;  // that document while it is built
  CFamFile *pFamily = nullptr;      // the family loaded by the calling thread, if it was
  char szName[64] = {};             // that document's file name
  std::vector<zpwkw_events::StoredEvent_t> events;
  std::vector<zpwkw_reference::StoredMessage_t> messages;
  int nState = 0;  // 0 free, 1 claimed, 2 done (under the pool's mutex)
  size_t nIndex = 0;

  void Reset();
};

// What a worker does for one family (task.nFamily, from task.nErrorBefore);
// called with the task's events and messages captured, exceptions caught.
typedef void (*FamilyBuildFn)(void *context, FamilyTask_t &task);

class CFamilyPool {
 public:
  // Room for tasksPerWorker families per worker ahead of the calling thread.
  CFamilyPool(size_t workers, size_t tasksPerWorker, FamilyBuildFn build, void *context);
  ~CFamilyPool();
  CFamilyPool(const CFamilyPool &) = delete;
  CFamilyPool &operator=(const CFamilyPool &) = delete;

  // Starts up to n workers; how many started.
  size_t Start(size_t n);
  // Families the calling thread may have given ahead of the one it waits for.
  size_t Window() const { return m_tasks.size(); }
  // The next family of the list, from the calling thread; false when there is
  // no room for it (counted as an allocation failure; its pFamily stays the
  // caller's).
  bool Add(const ListedFamily_t &family);
  // Family i as it was added (its pFamily may be the task's by now: not to
  // be used).
  ListedFamily_t Family(size_t i);
  // The error code the walk has now: work claimed from here on starts from it.
  void SetError(int error);
  // Waits for family i (in list order) and hands its task.
  FamilyTask_t &Await(size_t i);
  // Family i has been put out: its slot takes the next family.
  void Release(size_t i);
  void Stop();

  // A worker's loop (Start runs it on each thread).
  void Work();

 private:
  void Build(FamilyTask_t &task);
  // Families a worker could claim now (under the mutex).
  size_t Claimable() const;

  const FamilyBuildFn m_pfnBuild;
  void *const m_pContext;
  std::vector<ListedFamily_t> m_families;  // the list so far, in order
  std::vector<FamilyTask_t> m_tasks;       // a ring: family i in slot i % size
  std::vector<PoolWorker_t> m_workers;
  std::mutex m_mutex;
  std::condition_variable m_done;  // a task is done
  CBatchedWake m_wakes;            // when the calling thread wakes a worker
  size_t m_nNext = 0;              // the next family to claim
  size_t m_nApplied = 0;           // families put out so far
  int m_nError = 0;
  bool m_bStop = false;
};

// Hands captured events on, as they were emitted.
void ReplayEvents(const std::vector<zpwkw_events::StoredEvent_t> &events);

}  // namespace zpwkw_exporter

#endif
