// Threads that build families ahead of the calling thread, which takes them
// in list order and builds families itself while it waits, so that jobs
// threads in all build. Each family's work depends only on the family, the
// request, the dictionary and the error code it starts from; what is done
// for a family is the owner's (a build function), with its events and
// library messages captured so that the calling thread can hand them on in
// the walk's order.
//
// Thread safety: Add, Family, SetError, Await and Release are the calling
// thread's (the one that owns the pool); the workers touch a task only while
// it is claimed, and every other member under m_mutex.
#ifndef ZPWKW_EXPORTER_FAMILYPOOL_H
#define ZPWKW_EXPORTER_FAMILYPOOL_H

#include <climits>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "keywords/EventReport.h"
#include "reference/LibraryMessage.h"

#include "exporter/BatchedWake.h"
#include "FM_XMLNode.h"
#include "exporter/ThreadPool.h"

class CFamFile;

namespace zpwkw_exporter {

const int kNoCode = INT_MIN;  // the family callback did not set the error code
// Families built ahead of the calling thread, per worker (the callback is
// asked that far ahead).
const size_t kFamiliesPerWorker = 4;
// Families waiting for each worker the calling thread wakes (see
// CBatchedWake), and given for each worker started.
const size_t kFamiliesPerWake = 4;

// Containers hold the library's own (hidden) types only, so that none of
// their code is exported.
struct ListedFamily_t {
  long nFamily;
  int nCode;                     // the code the family callback set when it gave this family
  CFamFile *pFamily = nullptr;   // loaded already (the pool owns it from Add on), or null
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
  enum State_t { kFree, kClaimed, kDone };
  State_t nState = kFree;  // under the pool's mutex
  size_t nIndex = 0;

  void Reset();
};

// What a worker does for one family (task.nFamily, from task.nErrorBefore);
// called with the task's events and messages captured, exceptions caught.
typedef void (*FamilyBuildFn)(void *context, FamilyTask_t &task);
// Other work a worker does before it claims a family (bounded work that the
// calling thread needs first): true when it did some; and how much of it
// waits (for the wakes).
struct IdleWork_t {
  bool (*pfnStep)();
  size_t (*pfnWaiting)();
};

class CFamilyPool {
 public:
  // Room for tasksPerWorker families per thread (workers and the calling
  // thread) ahead of the calling thread.
  CFamilyPool(size_t workers, size_t tasksPerWorker, FamilyBuildFn build, void *context);
  ~CFamilyPool();
  CFamilyPool(const CFamilyPool &) = delete;
  CFamilyPool &operator=(const CFamilyPool &) = delete;

  // Lets up to n workers start (fewer when the jobs setting leaves fewer):
  // one more for every kFamiliesPerWake families given, so that a short
  // list runs on few threads. How many may start; with none the caller
  // builds on its own. idle, when given, is what a worker does first.
  size_t Start(size_t n, const IdleWork_t *idle = nullptr);
  // Families the calling thread may have given ahead of the one it waits for.
  size_t Window() const { return m_tasks.size(); }
  // The next family of the list, from the calling thread, at most Window()
  // families past the last one released; false when there is no room for it
  // (counted as an allocation failure; its pFamily stays the caller's).
  bool Add(const ListedFamily_t &family);
  // Family i as it was added, until it is released (its pFamily may be the
  // task's by now: not to be used).
  ListedFamily_t Family(size_t i);
  // The error code the walk has now: work claimed from here on starts from it.
  void SetError(int error);
  // Waits for family i (in list order) and hands its task; builds the
  // families that no worker claimed yet meanwhile.
  FamilyTask_t &Await(size_t i);
  // Family i has been put out: its slot takes the next family.
  void Release(size_t i);
  void Stop();

  // A worker's loop (Start runs it on each thread).
  void Work();

 private:
  // Claims the next family (under the mutex).
  FamilyTask_t &Claim();
  void Build(FamilyTask_t &task);
  // Families a worker could claim now (under the mutex).
  size_t Claimable() const;

  const FamilyBuildFn m_pfnBuild;
  void *const m_pContext;
  // Rings of the same size: family i in slot i % size. The list is given
  // at most that far ahead of the family put out last, so only that much
  // of it is held, however long the list.
  std::vector<ListedFamily_t> m_families;  // as given
  std::vector<FamilyTask_t> m_tasks;
  size_t m_nGiven = 0;                     // families added so far
  CThreadPool m_threads;
  size_t m_nWanted = 0;  // workers that may start
  IdleWork_t m_idle = {nullptr, nullptr};
  std::mutex m_mutex;
  std::condition_variable m_done;  // a task is done
  CBatchedWake m_wakes;            // when the calling thread wakes a worker
  // Guarded by m_mutex: m_families, m_nGiven, task states, and the members below.
  size_t m_nNext = 0;              // the next family to claim
  size_t m_nApplied = 0;           // families put out so far
  int m_nError = 0;
  bool m_bStop = false;
};

// Hands captured events on, as they were emitted.
void ReplayEvents(const std::vector<zpwkw_events::StoredEvent_t> &events);

}  // namespace zpwkw_exporter

#endif
