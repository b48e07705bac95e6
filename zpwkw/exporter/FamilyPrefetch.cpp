// Tells the client store the order of a walk's family loads and lends it
// threads (FamilyPrefetch.h).
#include "exporter/FamilyPrefetch.h"

#include <cstdlib>

#include "FM_XMLNode.h"
#include "ZPFlat.h"
#include "ZpDb.h"
#include "platform/HostExtensions.h"
#include "reference/AllocFailures.h"

namespace zpwkw_exporter {

using zpwkw_platform::CHostExtensions;
using zpwkw_platform::HostExtensions_t;

namespace {

// Families each lent thread may hold parsed ahead of the walk.
const int kFamiliesAheadPerThread = 4;
// The same for the family pool's workers, which parse between the families
// they build: the pool holds its own window of families loaded from these
// already, so one each ahead of it keeps them parsing (four held 10 MB
// more at fifteen jobs, for no time saved).
const int kFamiliesAheadPerWorker = 1;

void RunPrefetch(void *) { (void)CHostExtensions::Get().pfnPrefetchWork(1); }

// Whether the store can prefetch and no order is told yet.
bool StoreIsFree() {
  return g_pCZpDb != nullptr && CHostExtensions::HasPrefetch() && CHostExtensions::Get().pfnIsPrefetching() == 0;
}

}  // namespace

CFamilyPrefetch::CFamilyPrefetch(FM_XMLNode *familyList, int year, int txMode) {
  if (familyList == nullptr || CThreadPool::Available(1) == 0 || !StoreIsFree()) return;
  long count = 0;
  FM_XMLPOS cursor = nullptr;
  for (FM_XMLNode *e = familyList->GetFirst("FAMILY", nullptr, &cursor); e != nullptr;
       e = familyList->GetNext("FAMILY", nullptr, &cursor))
    ++count;
  // A thread for every few families of the list: a short list is read on
  // the calling thread alone.
  const size_t threads = CThreadPool::Available(static_cast<size_t>(count / kFamiliesAheadPerThread));
  if (threads == 0) return;
  long *order = static_cast<long *>(malloc(sizeof(long) * static_cast<size_t>(count)));
  if (order == nullptr) {
    zpwkw_reference::NoteAllocFailure();  // the walk sees it and fails for lack of memory
    return;
  }
  long n = 0;
  cursor = nullptr;
  for (FM_XMLNode *e = familyList->GetFirst("FAMILY", nullptr, &cursor); e != nullptr && n < count;
       e = familyList->GetNext("FAMILY", nullptr, &cursor)) {
    const char *ident = e->GetIdent();
    order[n++] = atoi(ident != nullptr ? ident : "");  // as the walk reads it
  }
  int error = 0;
  const int window = kFamiliesAheadPerThread * static_cast<int>(threads);
  m_bTold = CHostExtensions::Get().pfnPrefetchFamilies(order, n, year, txMode, window, &error) != 0 &&
            CHostExtensions::Get().pfnIsPrefetching() != 0;  // a failure is counted
  free(order);
  Lend(threads);
}

CFamilyPrefetch::CFamilyPrefetch(int year, int txMode, size_t threads) {
  const size_t lent = CThreadPool::Available(threads);
  const size_t ahead = lent > 0 ? lent : CThreadPool::Available(CThreadPool::Jobs());
  if (ahead == 0 || !StoreIsFree()) return;
  int error = 0;
  const int perThread = lent > 0 ? kFamiliesAheadPerThread : kFamiliesAheadPerWorker;
  const int window = perThread * static_cast<int>(ahead);
  m_bTold = CHostExtensions::Get().pfnPrefetchInOrder(year, 0, txMode, window, &error) != 0 &&
            CHostExtensions::Get().pfnIsPrefetching() != 0;
  Lend(lent);
}

void CFamilyPrefetch::Lend(size_t threads) {
  if (m_bTold && threads > 0) (void)m_threads.Start(threads, RunPrefetch, nullptr);
}

CFamilyPrefetch::~CFamilyPrefetch() {
  if (m_bTold) CHostExtensions::Get().pfnStopPrefetch();  // every lent thread returns
  m_threads.Join();
}

bool CFamilyPrefetch::Step() {
  return CHostExtensions::HasPrefetch() && CHostExtensions::Get().pfnPrefetchWork(0) != 0;
}

size_t CFamilyPrefetch::Waiting() {
  if (!CHostExtensions::HasPrefetch()) return 0;
  const long waiting = CHostExtensions::Get().pfnPrefetchWaiting();
  return waiting > 0 ? static_cast<size_t>(waiting) : 0;
}

}  // namespace zpwkw_exporter
