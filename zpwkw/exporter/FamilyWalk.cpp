// The family walk: the feed read on the calling thread, each family built
// there or by the pool's workers (their events and messages captured), and
// every outcome applied on the calling thread in the feed's order, exactly
// as one thread would: the events and messages, the error code, the
// family's output, the end of the list (later work is dropped). A family
// whose work started from another error code than the one the walk has when
// its turn comes is exported again on the calling thread.
#include "exporter/FamilyWalk.h"

#include <cerrno>
#include <cstring>

#include "FamFile.h"
#include "ZPFlat.h"
#include "exporter/ExporterInternal.h"
#include "exporter/FamilyPool.h"
#include "exporter/FamilyPrefetch.h"
#include "keywords/EntryGuard.h"
#include "reference/LibraryMessage.h"
#include "platform/HostExtensions.h"
#include "exporter/ThreadPool.h"

using zpwkw_platform::HostStream;
using zpwkw_guard::RanOutOfMemory;

namespace zpwkw_exporter {

FamilyLoad_t LoadFamily(CFamFile &family, long familyNo, unsigned long since) {
  if (family.InitializeFromFile(false)) return kFamilyLoaded;
  int code = errno;
  if (RanOutOfMemory(since)) return kFamilyNoMemory;
  if (zpwkw_events::Wanted())
    zpwkw_events::EmitEvent(ZPWKW_EV_FAMILY_NOT_LOADED, familyNo, 0, code, 0, "", zpwkw_platform::FamilyLoadError(&family));
  return kFamilyNotLoaded;
}

bool CFamilySink::Given(long /*familyNo*/, CFamFile **loaded, bool *hold) {
  *loaded = nullptr;
  *hold = false;
  return true;
}

void CFamilySink::TakeEvents(std::vector<zpwkw_events::StoredEvent_t> &events) { ReplayEvents(events); }

bool CFamilySink::EndTurn(bool /*last*/, bool *stop) {
  *stop = false;
  return true;
}

bool CFamilyWalk::BuildsOnPool(bool sinkBuildsAhead, const CFamilyFeed &feed) {
  // Families are built ahead only where the sink can, the feed may be read
  // ahead, the host can hand a family's elements over as bytes, and the
  // messages go to a handler (output of their own would come from the
  // workers); a list too short to give a worker its families runs on the
  // calling thread alone.
  const size_t count = feed.Count();
  return CThreadPool::Jobs() > 1 && sinkBuildsAhead && feed.MayReadAhead() && count >= 2 * kFamiliesPerWake &&
         zpwkw_platform::CHostExtensions::HasStream() && zpwkw_reference::HasMessageHandler();
}

bool CFamilyWalk::Run(CFamilyFeed &feed, CFamilySink &sink, int *error) {
  if (BuildsOnPool(sink.BuildsAhead(), feed)) {
    // Jobs threads build in all, the calling thread one of them.
    const size_t count = feed.Count();
    size_t workers = static_cast<size_t>(CThreadPool::Jobs() - 1);
    if (count != CFamilyFeed::kUnknownCount && workers > count / kFamiliesPerWake) workers = count / kFamiliesPerWake;
    CFamilyPool pool(workers + 1, kFamiliesPerWorker, BuildOnWorker, &sink);
    pool.SetError(*error);
    // A worker with no family to build parses family files ahead for the
    // store, where an order is told.
    const IdleWork_t parseAhead = {CFamilyPrefetch::Step, CFamilyPrefetch::Waiting};
    // A pool without a worker has not read the feed: the calling thread does.
    if (pool.Start(workers, &parseAhead) > 0) return RunOnPool(pool, feed, sink, error);
  }
  return RunOnCallingThread(feed, sink, error);
}

bool CFamilyWalk::RunOnCallingThread(CFamilyFeed &feed, CFamilySink &sink, int *error) {
  feed.PrefetchAhead();
  for (;;) {
    sink.BeginTurn();
    long familyNo = 0;
    const bool more = feed.Next(&familyNo, error);
    bool ends = !more, stop = false;
    if (more) {
      if (RanOutOfMemory(m_nSince)) return false;
      if (!sink.ExportHere(familyNo, error, &ends)) return false;
    } else {
      m_bFeedEnded = true;
    }
    if (!sink.EndTurn(ends, &stop)) return false;
    if (ends || stop) return true;
  }
}

bool CFamilyWalk::RunOnPool(CFamilyPool &pool, CFamilyFeed &feed, CFamilySink &sink, int *error) {
  size_t given = 0;         // families handed to the pool
  int endCode = kNoCode;    // what the call that ended the list set
  size_t heldAt = 0;        // the feed is not read past family heldAt...
  bool held = false;        // ...while held
  for (size_t i = 0;; ++i) {
    // Keep every slot of the pool busy: the feed runs ahead of the walk.
    if (held && i > heldAt) held = false;
    while (!m_bFeedEnded && !held && given < i + pool.Window()) {
      ListedFamily_t family = {0, kNoCode};
      const bool more = feed.Next(&family.nFamily, &family.nCode);
      if (RanOutOfMemory(m_nSince)) return false;
      if (!more) {
        m_bFeedEnded = true;
        endCode = family.nCode;
        break;
      }
      bool hold = false;
      if (!sink.Given(family.nFamily, &family.pFamily, &hold)) return false;
      if (!pool.Add(family)) {
        delete family.pFamily;  // still ours
        return false;
      }
      if (hold) {
        held = true;
        heldAt = given;
      }
      ++given;
    }
    bool ends = false, stop = false;
    if (i == given) {
      if (endCode != kNoCode) *error = endCode;
      return sink.EndTurn(true, &stop);
    }
    const ListedFamily_t family = pool.Family(i);
    if (family.nCode != kNoCode) {
      *error = family.nCode;
      pool.SetError(*error);
    }
    FamilyTask_t &task = pool.Await(i);
    sink.BeginTurn();
    if (task.nErrorBefore != *error) {
      // The work started from another error code: built again here.
      pool.Release(i);
      if (!sink.ExportHere(family.nFamily, error, &ends)) return false;
    } else {
      sink.TakeEvents(task.events);
      zpwkw_reference::ReplayMessages(task.messages);
      *error = task.nErrorAfter;
      if (task.bNoMemory) zpwkw_guard::NoteFailureAgain();
      char name[sizeof task.szName];
      memcpy(name, task.szName, sizeof name);
      const BuiltFamily_t built = {family.nFamily, task.bNotLoaded, task.bResult, task.pBytes, name};
      task.pBytes = nullptr;
      pool.Release(i);  // a worker may take the slot while the sink puts the family out
      if (RanOutOfMemory(m_nSince)) {
        if (built.pBytes != nullptr) (void)HostStream().pfnStreamEnd(built.pBytes, 0);
        return false;
      }
      if (!sink.TakeBuilt(built, error, &ends)) return false;
    }
    pool.SetError(*error);
    if (!sink.EndTurn(ends, &stop)) return false;
    if (ends || stop) {
      m_nNotTaken = given - i - 1;
      return true;
    }
  }
}

void CFamilyWalk::BuildOnWorker(void *sink, FamilyTask_t &task) { static_cast<CFamilySink *>(sink)->Build(task); }

}  // namespace zpwkw_exporter
