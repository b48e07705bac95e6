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
#include <cstdlib>
#include <new>
#include <vector>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "FamFile.h"
#include "ZPFlat.h"
#include "exporter/ExporterInternal.h"
#include "exporter/FamilyPool.h"
#include "exporter/ResponseStream.h"
#include "keywords/EntryGuard.h"
#include "keywords/EventReport.h"
#include "reference/LibraryMessage.h"

using zpwkw_guard::RanOutOfMemory;

namespace zpwkw_exporter {

namespace {

// What a worker needs to build one family of the response file.
struct OneFileBuild_t {
  CExportKwXML *pExporter;
  int nYear;
  FM_XMLNode *pTemplate;
  unsigned long nSince;
};

// What the walk does for one family, into a parentless parent serialised
// into memory.
void BuildFamilyBytes(void *context, FamilyTask_t &task) {
  const OneFileBuild_t &build = *static_cast<const OneFileBuild_t *>(context);
  int error = task.nErrorBefore;
  CFamFile family(task.nFamily, build.nYear, build.pExporter->m_nTxMode, false);
  if (!family.InitializeFromFile(false)) {
    int code = errno;
    task.bResult = true;  // a family that does not load is skipped
    if (!RanOutOfMemory(build.nSince))
      zpwkw_events::EmitEvent(ZPWKW_EV_FAMILY_NOT_LOADED, task.nFamily, 0, code, 0, "", family.GetLoadError());
  } else {
    FM_XMLNode *parent = new (std::nothrow) FM_XMLNode("FAMILIES", nullptr, nullptr);
    if (parent == nullptr) ZPFlat_NoteAllocFailure();
    task.bResult = build.pExporter->ExportFamily(parent, &family, build.pTemplate, &error);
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
  OneFileBuild_t build = {&exporter, year, clientTemplate, since};
  CFamilyPool pool(workers, kFamiliesPerWorker, BuildFamilyBytes, &build);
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
