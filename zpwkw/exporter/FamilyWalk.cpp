// The family walk: the feed read on the calling thread, each family built
// there or by the pool's workers (into a parentless parent serialised into
// memory, its events and messages captured), and every outcome applied on
// the calling thread in the feed's order, exactly as one thread would: the
// events and messages, the error code, the family's elements, and the end
// of the list at a family without a head (later work is dropped). A family
// whose work started from another error code than the one the walk has when
// its turn comes is exported again on the calling thread.
#include "exporter/FamilyWalk.h"

#include <cerrno>
#include <new>
#include <optional>

#include "ExportKwXML.h"
#include "FamFile.h"
#include "ZPFlat.h"
#include "exporter/ExporterInternal.h"
#include "exporter/FamilyPool.h"
#include "exporter/FamilyPrefetch.h"
#include "keywords/EntryGuard.h"
#include "keywords/EventReport.h"
#include "reference/LibraryMessage.h"

using zpwkw_guard::RanOutOfMemory;

namespace zpwkw_exporter {

FamilyLoad_t LoadFamily(CFamFile &family, long familyNo, unsigned long since) {
  if (family.InitializeFromFile(false)) return kFamilyLoaded;
  int code = errno;
  if (RanOutOfMemory(since)) return kFamilyNoMemory;
  if (zpwkw_events::Wanted())
    zpwkw_events::EmitEvent(ZPWKW_EV_FAMILY_NOT_LOADED, familyNo, 0, code, 0, "", family.GetLoadError());
  return kFamilyNotLoaded;
}

CFamilyWalk::CFamilyWalk(CExportKwXML &exporter, int year, FM_XMLNode *clientTemplate, unsigned long since)
    : m_exporter(exporter), m_nYear(year), m_pTemplate(clientTemplate), m_nSince(since) {}

bool CFamilyWalk::Run(CFamilyFeed &feed, CFamilySink &sink, bool *result, int *error) {
  // Families are built ahead only where the sink takes bytes, the feed may
  // be read ahead, and the messages go to a handler (output of their own
  // would come from the workers), with two families at least.
  const int jobs = JobsInUse();
  const size_t count = feed.Count();
  if (jobs > 1 && sink.TakesBytes() && feed.MayReadAhead() && count >= 2 &&
      zpwkw_reference::HasMessageHandler()) {
    size_t workers = static_cast<size_t>(jobs);
    if (workers > count) workers = count;
    CFamilyPool pool(workers, kFamiliesPerWorker, BuildFamilyBytes, this);
    pool.SetError(*error);
    // A pool without a worker has not read the feed: the calling thread does.
    if (pool.Start(workers) > 0) return RunOnPool(pool, feed, sink, result, error);
  }
  return RunOnCallingThread(feed, sink, result, error);
}

bool CFamilyWalk::RunOnCallingThread(CFamilyFeed &feed, CFamilySink &sink, bool *result, int *error) {
  // The store parses a request list's family files ahead of the walk.
  std::optional<CFamilyPrefetch> prefetch;
  if (feed.PrefetchList() != nullptr) prefetch.emplace(feed.PrefetchList(), m_nYear, m_exporter.m_nTxMode);
  long familyNo = 0;
  while (feed.Next(&familyNo, error)) {
    if (RanOutOfMemory(m_nSince)) return false;
    bool loaded = false, familyResult = false;
    if (!ExportHere(familyNo, sink, &loaded, &familyResult, error)) return false;
    if (!TakeResult(feed, familyNo, loaded, familyResult, result)) break;
  }
  return true;
}

bool CFamilyWalk::RunOnPool(CFamilyPool &pool, CFamilyFeed &feed, CFamilySink &sink, bool *result, int *error) {
  size_t given = 0;  // families handed to the pool
  bool more = true;
  int endCode = kNoCode;  // what the call that ended the list set
  for (size_t i = 0;; ++i) {
    // Keep every slot of the pool busy: the feed runs ahead of the walk.
    while (more && given < i + pool.Window()) {
      ListedFamily_t family = {0, kNoCode};
      more = feed.Next(&family.nFamily, &family.nCode);
      if (RanOutOfMemory(m_nSince)) return false;
      if (!more) {
        endCode = family.nCode;
        break;
      }
      if (!pool.Add(family)) return false;
      ++given;
    }
    if (i == given) {
      if (endCode != kNoCode) *error = endCode;
      return true;
    }
    const ListedFamily_t family = pool.Family(i);
    if (family.nCode != kNoCode) {
      *error = family.nCode;
      pool.SetError(*error);
    }
    FamilyTask_t &task = pool.Await(i);
    bool loaded = false, familyResult = false;
    if (task.nErrorBefore != *error) {
      // The work started from another error code: built again here.
      pool.Release(i);
      if (!ExportHere(family.nFamily, sink, &loaded, &familyResult, error)) return false;
    } else {
      ReplayEvents(task.events);
      zpwkw_reference::ReplayMessages(task.messages);
      *error = task.nErrorAfter;
      loaded = !task.bNotLoaded;
      familyResult = task.bResult;
      if (task.bNoMemory) zpwkw_guard::NoteFailureAgain();
      if (RanOutOfMemory(m_nSince)) return false;
      FM_XMLStream *bytes = task.pBytes;
      task.pBytes = nullptr;
      pool.Release(i);
      if (loaded && !sink.PutBytes(bytes, error)) return false;
    }
    pool.SetError(*error);
    if (!TakeResult(feed, family.nFamily, loaded, familyResult, result)) return true;
  }
}

bool CFamilyWalk::ExportHere(long familyNo, CFamilySink &sink, bool *loaded, bool *familyResult, int *error) {
  CFamFile family(familyNo, m_nYear, m_exporter.m_nTxMode, false);
  FamilyLoad_t load = LoadFamily(family, familyNo, m_nSince);
  if (load == kFamilyNoMemory) return false;
  *loaded = load == kFamilyLoaded;
  if (!*loaded) return true;
  *familyResult = m_exporter.ExportFamily(sink.ItemParent(), &family, m_pTemplate, error);
  return !RanOutOfMemory(m_nSince) && sink.PutItem(error);
}

bool CFamilyWalk::TakeResult(CFamilyFeed &feed, long familyNo, bool loaded, bool familyResult, bool *result) {
  if (!loaded) {
    if (feed.SkippedCountsAsDone()) *result = true;
    return true;
  }
  *result = familyResult;
  if (familyResult) return true;
  if (zpwkw_events::Wanted())
    zpwkw_events::EmitEventF(ZPWKW_EV_LIST_ENDED, familyNo, 0, 0, 0, "FAMILIES", "family %ld has no household head",
                             familyNo);
  return false;
}

void CFamilyWalk::BuildFamilyBytes(void *context, FamilyTask_t &task) {
  const CFamilyWalk &walk = *static_cast<const CFamilyWalk *>(context);
  int error = task.nErrorBefore;
  CFamFile family(task.nFamily, walk.m_nYear, walk.m_exporter.m_nTxMode, false);
  FamilyLoad_t load = LoadFamily(family, task.nFamily, walk.m_nSince);
  task.bNotLoaded = load != kFamilyLoaded;  // lack of memory: the calling thread sees the count
  if (load == kFamilyLoaded) {
    FM_XMLNode *parent = new (std::nothrow) FM_XMLNode("FAMILIES", nullptr, nullptr);
    if (parent == nullptr) ZPFlat_NoteAllocFailure();
    task.bResult = walk.m_exporter.ExportFamily(parent, &family, walk.m_pTemplate, &error);
    FM_XMLPOS pos = nullptr;
    FM_XMLNode *child = parent != nullptr ? parent->GetFirst(nullptr, nullptr, &pos) : nullptr;
    if (child != nullptr) {
      task.pBytes = FM_XMLStream_BeginMemory();
      for (; child != nullptr && task.pBytes != nullptr; child = parent->GetNext(nullptr, nullptr, &pos))
        if (FM_XMLStream_Element(task.pBytes, child) == 0) break;  // no memory: counted
    }
    delete parent;
  }
  task.nErrorAfter = error;
}

}  // namespace zpwkw_exporter
