// The families of the FAMILIES part, from the request's list or from the
// family callback asked ahead, built on worker threads and put out in order
// on the calling thread. Each family's response depends only on the
// family, the request, the dictionary and the error code it starts from;
// workers build it into a parentless parent and serialise it into memory,
// with its events and messages captured. The calling thread takes the
// families in list order and applies exactly what the one-thread walk does:
// the events and messages, the error code, the bytes, and the end of the
// list at a family without a head (later work is dropped). A family whose
// work started from another error code than the one the walk has when its
// turn comes is exported again on the calling thread, as the walk would.
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "FamFile.h"
#include "ZPFlat.h"
#include "exporter/ExporterInternal.h"
#include "exporter/ResponseStream.h"
#include "keywords/EntryGuard.h"
#include "keywords/EventReport.h"
#include "reference/LibraryMessage.h"

using zpwkw_guard::RanOutOfMemory;

namespace zpwkw_exporter {

namespace {

const size_t kTasksPerWorker = 4;  // families built ahead of the writer, per worker

const int kNoCode = INT_MIN;  // the callback did not set the error code

// Containers hold the library's own (hidden) types only, so that none of
// their code is exported.
struct ListedFamily_t {
  long nFamily;
  int nCode;  // the code the family callback set when it gave this family
};
struct Worker_t {
  std::thread thread;
};

// One family's work, filled by a worker, read by the calling thread once
// nState says it is done.
struct FamilyTask_t {
  long nFamily = 0;
  int nErrorBefore = 0;  // the error code the work started from
  int nErrorAfter = 0;
  bool bResult = false;
  bool bNoMemory = false;           // a capture could not keep something
  FM_XMLStream *pBytes = nullptr;   // the FAMILY element, when one was made
  std::vector<zpwkw_events::StoredEvent_t> events;
  std::vector<zpwkw_reference::StoredMessage_t> messages;
  int nState = 0;  // 0 free, 1 claimed, 2 done (under the pool's mutex)
  size_t nIndex = 0;

  void Reset() {
    if (pBytes != nullptr) (void)FM_XMLStream_End(pBytes, 0);
    pBytes = nullptr;
    events.clear();
    messages.clear();
    bNoMemory = false;
    nState = 0;
  }
};

class CFamilyPool {
 public:
  CFamilyPool(CExportKwXML &exporter, int year, FM_XMLNode *clientTemplate, unsigned long since,
              size_t workers)
      : m_exporter(exporter), m_nYear(year), m_pTemplate(clientTemplate), m_nSince(since),
        m_tasks(workers * kTasksPerWorker) {}
  ~CFamilyPool() { Stop(); }
  CFamilyPool(const CFamilyPool &) = delete;
  CFamilyPool &operator=(const CFamilyPool &) = delete;

  // Starts up to n workers; how many started.
  size_t Start(size_t n) {
    // The room comes first: a thread that started must never be dropped by a
    // list that cannot grow (a joinable thread destroyed ends the process).
    try {
      m_workers.reserve(n);
    } catch (...) {
      return 0;
    }
    for (size_t i = 0; i < n; ++i) {
      try {
        m_workers.emplace_back(Worker_t{std::thread(&CFamilyPool::Work, this)});
      } catch (...) {
        break;  // fewer workers still do
      }
    }
    return m_workers.size();
  }

  // Families the calling thread may have given ahead of the one it waits for.
  size_t Window() const { return m_tasks.size(); }

  // The next family of the list, from the calling thread; false when there is
  // no room for it (counted as an allocation failure).
  bool Add(const ListedFamily_t &family) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      try {
        m_families.push_back(family);
      } catch (...) {
        ZPFlat_NoteAllocFailure();
        return false;
      }
    }
    m_work.notify_one();
    return true;
  }

  ListedFamily_t Family(size_t i) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_families[i];
  }

  // The error code the walk has now: work claimed from here on starts from it.
  void SetError(int error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nError = error;
  }

  // Waits for family i (in list order) and hands its task.
  FamilyTask_t &Await(size_t i) {
    std::unique_lock<std::mutex> lock(m_mutex);
    FamilyTask_t &task = m_tasks[i % m_tasks.size()];
    m_done.wait(lock, [&] { return task.nState == 2 && task.nIndex == i; });
    return task;
  }

  // Family i has been put out: its slot takes the next family.
  void Release(size_t i) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_tasks[i % m_tasks.size()].Reset();
      m_nApplied = i + 1;
    }
    m_work.notify_one();  // one slot is free
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bStop = true;
    }
    m_work.notify_all();
    for (Worker_t &worker : m_workers) worker.thread.join();
    m_workers.clear();
    for (FamilyTask_t &task : m_tasks) task.Reset();
  }

 private:
  void Work() {
    for (;;) {
      FamilyTask_t *task;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_work.wait(lock, [&] {
          return m_bStop || (m_nNext < m_families.size() && m_nNext < m_nApplied + m_tasks.size());
        });
        if (m_bStop) return;
        size_t i = m_nNext++;
        task = &m_tasks[i % m_tasks.size()];
        task->nIndex = i;
        task->nState = 1;
        task->nFamily = m_families[i].nFamily;
        task->nErrorBefore = m_nError;
      }
      Build(*task);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        task->nState = 2;
      }
      m_done.notify_one();  // only the calling thread waits for it
    }
  }

  // What the walk does for one family, captured.
  void Build(FamilyTask_t &task) {
    try {
      zpwkw_events::CEventCapture events;
      zpwkw_reference::CMessageCapture messages;
      int error = task.nErrorBefore;
      {
        CFamFile family(task.nFamily, m_nYear, m_exporter.m_nTxMode, false);
        if (!family.InitializeFromFile(false)) {
          int code = errno;
          task.bResult = true;  // a family that does not load is skipped
          if (!RanOutOfMemory(m_nSince))
            zpwkw_events::EmitEvent(ZPWKW_EV_FAMILY_NOT_LOADED, task.nFamily, 0, code, 0, "",
                                    family.GetLoadError());
        } else {
          FM_XMLNode *parent = new (std::nothrow) FM_XMLNode("FAMILIES", nullptr, nullptr);
          if (parent == nullptr) ZPFlat_NoteAllocFailure();
          task.bResult = m_exporter.ExportFamily(parent, &family, m_pTemplate, &error);
          FM_XMLPOS pos = nullptr;
          FM_XMLNode *child = parent != nullptr ? parent->GetFirst(nullptr, nullptr, &pos) : nullptr;
          if (child != nullptr) {
            task.pBytes = FM_XMLStream_BeginMemory();
            for (; child != nullptr && task.pBytes != nullptr; child = parent->GetNext(nullptr, nullptr, &pos))
              if (FM_XMLStream_Element(task.pBytes, child) == 0) break;  // no memory: counted
          }
          delete parent;
        }
      }
      task.nErrorAfter = error;
      task.events = events.Events();
      if (!messages.TakeMessages(task.messages) || messages.Lost()) task.bNoMemory = true;
    } catch (...) {
      task.bNoMemory = true;
    }
  }

  CExportKwXML &m_exporter;
  std::vector<ListedFamily_t> m_families;  // the list so far, in order
  const int m_nYear;
  FM_XMLNode *const m_pTemplate;
  const unsigned long m_nSince;
  std::vector<FamilyTask_t> m_tasks;  // a ring: family i in slot i % size
  std::vector<Worker_t> m_workers;
  std::mutex m_mutex;
  std::condition_variable m_work;  // a slot is free or the pool stops
  std::condition_variable m_done;  // a task is done
  size_t m_nNext = 0;              // the next family to claim
  size_t m_nApplied = 0;           // families put out so far
  int m_nError = 0;
  bool m_bStop = false;
};

void ReplayEvents(const std::vector<zpwkw_events::StoredEvent_t> &events) {
  for (const zpwkw_events::StoredEvent_t &stored : events)
    zpwkw_events::EmitEvent(stored.event.nKind, stored.event.nFamily, stored.event.nClient, stored.event.nCode,
                            stored.event.nCount, stored.szName, stored.szText);
}

// Where the families come from, read on the calling thread only.
class CFamilyFeed {
 public:
  virtual ~CFamilyFeed() = default;
  // The next family: true with *family and the callback's code (kNoCode when
  // it set none), false at the end of the list.
  virtual bool Next(long *family, int *code) = 0;
  // The code the last call set when it ended the list (kNoCode: none).
  virtual int EndCode() const { return kNoCode; }
};

// The FAMILY entries of a request list.
class CListFeed : public CFamilyFeed {
 public:
  explicit CListFeed(FM_XMLNode *requested) : m_pList(requested) {}
  bool Next(long *family, int *code) override {
    FM_XMLNode *entry = m_bStarted ? m_pList->GetNext("FAMILY", nullptr, &m_cursor)
                                   : m_pList->GetFirst("FAMILY", nullptr, &m_cursor);
    m_bStarted = true;
    if (entry == nullptr) return false;
    const char *ident = entry->GetIdent();
    *family = atoi(ident != nullptr ? ident : "");
    *code = kNoCode;
    return true;
  }

 private:
  FM_XMLNode *m_pList;
  FM_XMLPOS m_cursor = nullptr;
  bool m_bStarted = false;
};

// The family callback, asked ahead of the walk. It sets a code of its own,
// which the walk takes when it reaches the family the call gave.
class CCallbackFeed : public CFamilyFeed {
 public:
  CCallbackFeed(CExportKwXML &exporter, bool marked) : m_exporter(exporter), m_bMarked(marked) {}
  bool Next(long *family, int *code) override {
    *code = kNoCode;
    // As in the walk, each call finds the family the last one gave (a store's
    // cursor, for one).
    if (m_exporter.m_pfnNextFamily(m_exporter.m_pCallBackData, &m_nFamily, m_bMarked, code) != 0) {
      m_nEndCode = *code;
      return false;
    }
    *family = m_nFamily;
    return true;
  }
  int EndCode() const override { return m_nEndCode; }

 private:
  CExportKwXML &m_exporter;
  const bool m_bMarked;
  long m_nFamily = 0;
  int m_nEndCode = kNoCode;
};

// Builds the families of feed on up to workers threads and puts them out in
// list order, as the walk would.
int RunFamilies(CExportKwXML &exporter, CFamilyFeed &feed, size_t workers, int year, FM_XMLNode *clientTemplate,
                int *error, unsigned long since, CResponseStream *stream, bool *result,
                const FamilyFallback_t &fallback) {
  CFamilyPool pool(exporter, year, clientTemplate, since, workers);
  pool.SetError(*error);
  if (pool.Start(workers) == 0) return kParallelNotRun;  // the feed was not read yet
  size_t given = 0;  // families handed to the pool
  bool more = true;
  for (size_t i = 0;; ++i) {
    // Keep every slot of the pool busy: the feed runs ahead of the walk.
    while (more && given < i + pool.Window()) {
      ListedFamily_t family = {0, kNoCode};
      more = feed.Next(&family.nFamily, &family.nCode);
      if (RanOutOfMemory(since)) return kParallelFailed;
      if (!more) break;
      if (!pool.Add(family)) return kParallelFailed;
      ++given;
    }
    if (i == given) {
      if (feed.EndCode() != kNoCode) *error = feed.EndCode();
      break;
    }
    const ListedFamily_t family = pool.Family(i);
    if (family.nCode != kNoCode) {
      *error = family.nCode;
      pool.SetError(*error);
    }
    FamilyTask_t &task = pool.Await(i);
    if (task.nErrorBefore != *error) {
      // The work started from another error code: the walk's own path.
      pool.Release(i);
      if (!fallback.pfnRun(fallback.pContext, family.nFamily, result)) return kParallelFailed;
    } else {
      ReplayEvents(task.events);
      zpwkw_reference::ReplayMessages(task.messages);
      *error = task.nErrorAfter;
      *result = task.bResult;
      if (task.bNoMemory) ZPFlat_NoteAllocFailure();
      if (RanOutOfMemory(since)) return kParallelFailed;
      FM_XMLStream *bytes = task.pBytes;
      task.pBytes = nullptr;
      pool.Release(i);
      if (bytes != nullptr && !stream->PutMemory(bytes)) {
        *error = stream->Errno();
        return kParallelFailed;
      }
    }
    pool.SetError(*error);
    if (!*result) {
      if (zpwkw_events::Wanted())
        zpwkw_events::EmitEventF(ZPWKW_EV_LIST_ENDED, family.nFamily, 0, 0, 0, "FAMILIES",
                                 "family %ld has no household head", family.nFamily);
      break;
    }
  }
  return kParallelDone;
}

}  // namespace

int ExportFamiliesInParallel(CExportKwXML &exporter, FM_XMLNode *requested, int year,
                             FM_XMLNode *clientTemplate, int *error, unsigned long since,
                             CResponseStream *stream, int jobs, bool *result,
                             const FamilyFallback_t &fallback) {
  size_t listed = 0;
  FM_XMLPOS cursor = nullptr;
  for (FM_XMLNode *entry = requested->GetFirst("FAMILY", nullptr, &cursor); entry != nullptr;
       entry = requested->GetNext("FAMILY", nullptr, &cursor))
    ++listed;
  if (listed < 2) return kParallelNotRun;
  size_t workers = static_cast<size_t>(jobs);
  if (workers > listed) workers = listed;
  CListFeed feed(requested);
  return RunFamilies(exporter, feed, workers, year, clientTemplate, error, since, stream, result, fallback);
}

int ExportCallbackFamiliesInParallel(CExportKwXML &exporter, bool marked, int year, FM_XMLNode *clientTemplate,
                                     int *error, unsigned long since, CResponseStream *stream, int jobs,
                                     bool *result, const FamilyFallback_t &fallback) {
  CCallbackFeed feed(exporter, marked);
  return RunFamilies(exporter, feed, static_cast<size_t>(jobs), year, clientTemplate, error, since, stream, result,
                     fallback);
}

}  // namespace zpwkw_exporter
