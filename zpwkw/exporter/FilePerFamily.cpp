// One response document per family, for the families that the family
// callback delivers, each written whole into a folder as "<a>_<b>.XML"
// ("<a>_<b>-<family>.XML" when an earlier family of the call had that name).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "FamFile.h"
#include "FamMem.h"
#include "RequestRules.h"
#include "ZPFlat.h"
#include "ZpDbRec.h"
#include "exporter/ExporterInternal.h"
#include "exporter/FamilyFileSink.h"
#include "exporter/FamilyPool.h"
#include "exporter/FamilyPrefetch.h"
#include "keywords/EntryGuard.h"
#include "keywords/EventReport.h"
#include "reference/LibraryMessage.h"

using namespace zpwkw_exporter;
using zpwkw_guard::RanOutOfMemory;
using zpwkw_guard::RunEntryPoint;

namespace {

const int kNoFamilyCallBack = ZPWKW_ERR_NO_FAMILY_CALLBACK;
const size_t kPathSize = 256;  // the path buffer; longer paths are refused
const size_t kNameSize = 64;   // "%d_%d" or eleven X, "-" and a family number

// The names used in one call, each with the family that used it first. The
// key type is this file's own, which keeps the map's code inside the library,
// out of its exported symbols.
struct FileName_t {
  char szName[kNameSize];
};
struct NameOrder {
  bool operator()(const FileName_t &a, const FileName_t &b) const { return strcmp(a.szName, b.szName) < 0; }
};
typedef std::map<FileName_t, long, NameOrder> UsedNames;

// "<field at 32>_<field at 0>" of the household head's database record, or
// eleven X when the family has no head or the head no record.
void FamilyFileName(CFamFile *family, char *name, size_t size) {
  CFamMem *head = family->GetHH();
  CZpDbRec *dbRec = head != nullptr ? head->GetCZpDbRec() : nullptr;
  const ZpDbRec_t *rec = dbRec != nullptr ? dbRec->GetZpDbRec() : nullptr;
  if (rec != nullptr)
    snprintf(name, size, "%d_%d", static_cast<int>(rec->nField32), static_cast<int>(rec->nField0));
  else
    snprintf(name, size, "XXXXXXXXXXX");
}

// Reports one line: before, the family file's path by the rule of
// MakeFamilyFilePath (also when it does not fit the path buffer: a message
// names the whole file), then after.
void ReportFileMessage(int kind, const char *before, const char *folder, const char *name,
                       const char *after) {
  size_t folderLength = strlen(folder);
  size_t size = strlen(before) + folderLength + strlen(name) + strlen(after) + 8;
  char *text = static_cast<char *>(malloc(size));
  if (text == nullptr) {
    ZPFlat_NoteAllocFailure();
    return;
  }
  bool separator = folderLength > 0 && folder[folderLength - 1] != '\\' && folder[folderLength - 1] != '/';
  size_t start = strlen(before);
  snprintf(text, size, "%s%s%s%s.XML%s", before, folder, separator ? "/" : "", name, after);
  for (char *p = text + start; p < text + start + folderLength; ++p)
    if (*p == '\\') *p = '/';
  ReportMessage(kind, text);
  free(text);
}

// One family's turn of the loop, until its file is collected.
struct FamilyTurn_t {
  std::vector<zpwkw_events::StoredEvent_t> events;  // emitted during the turn, held back
  long nFamily = 0;
  bool bFile = false;       // a file was made for the family
  bool bNotLoaded = false;  // the family file did not load
  bool bSubmitted = false;  // handed to the workers (else nWriteError holds why not)
  bool bCollected = false;
  int nWriteError = 0;
  long long nBytes = -1;    // the file's size once it was written
  bool bClash = false;      // the name was taken: a warning before events[nClashAt]
  size_t nClashAt = 0;
  char szClash[kNameSize * 2 + 96];
  char szName[kNameSize];
  char szPath[kPathSize];
};

// The capture of one turn's events, added to the turn's when the turn ends,
// however it ends.
struct CaptureInto {
  explicit CaptureInto(FamilyTurn_t *turn) : pTurn(turn) {}
  ~CaptureInto() {
    if (capture == nullptr) return;
    try {
      const std::vector<zpwkw_events::StoredEvent_t> &taken = capture->Events();
      pTurn->events.insert(pTurn->events.end(), taken.begin(), taken.end());
    } catch (const std::bad_alloc &) {
      ZPFlat_NoteAllocFailure();
    }
  }
  CaptureInto(const CaptureInto &) = delete;
  CaptureInto &operator=(const CaptureInto &) = delete;
  FamilyTurn_t *pTurn;
  std::unique_ptr<zpwkw_events::CEventCapture> capture;
};

// Whether a file's error is one of its destination (the folder or the disk
// it is on), which every later file would meet too, rather than of the file
// alone (its name, its size, a name race).
bool DestinationError(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EIO:
    case ENOENT:   // the folder is gone
    case ENOTDIR:
    case EACCES:   // the folder is not writable
    case EPERM:
    case EMFILE:   // no descriptor for any file
    case ENFILE:
      return true;
    default:
      return false;
  }
}

// How the per-family loop goes on after a turn was told.
enum TurnOutcome {
  kTurnTold,      // the loop goes on
  kTurnNoMemory,  // the file was lost for lack of memory: the call fails
  kTurnEndsLoop   // its destination failed: no more files are made
};

// The loop's failures so far.
struct LoopFailures_t {
  bool bFailed = false;      // a file could not be written
  int nFirstError = 0;       // the error of the first such file
  bool bStopped = false;     // a destination error ended the loop
  int nStopError = 0;        // that error
  char szStopName[kNameSize] = {};  // the file it was met on
  long nNotExported = 0;     // families given and not exported since
};

// Hands on what a turn did, as the loop did when it wrote each file itself:
// its events with the clash warning among them, then the file's outcome.
// Once the loop has ended, a file that fails is only counted: the one
// message that ended the loop speaks for all of them.
TurnOutcome TellTurn(const FamilyTurn_t &turn, const char *folder, unsigned long since, LoopFailures_t *loop) {
  size_t i = 0;
  for (; i < turn.nClashAt && i < turn.events.size(); ++i) zpwkw_events::EmitStoredEvent(turn.events[i]);
  if (turn.bClash) ReportFileMessage(ZPWKW_MSG_WARNING, turn.szClash, folder, turn.szName, "");
  for (; i < turn.events.size(); ++i) zpwkw_events::EmitStoredEvent(turn.events[i]);
  if (!turn.bFile) return kTurnTold;
  const int writeError = turn.nWriteError;
  if (turn.bSubmitted && writeError != 0 && (writeError == ENOMEM || RanOutOfMemory(since))) {
    if (writeError == ENOMEM) {
      ZPFlat_NoteAllocFailure();
    } else {
      zpwkw_guard::NoteFailureAgain();  // as what it was: memory, or the system
    }
    return kTurnNoMemory;
  }
  if (writeError == 0) {
    if (zpwkw_events::Wanted()) {
      const int size = turn.nBytes >= 0 && turn.nBytes <= INT32_MAX ? static_cast<int>(turn.nBytes) : -1;
      zpwkw_events::EmitEvent(ZPWKW_EV_FILE_WRITTEN, turn.nFamily, 0, 0, size, turn.szPath, "");
    }
    return kTurnTold;
  }
  if (zpwkw_events::Wanted())
    zpwkw_events::EmitEvent(ZPWKW_EV_FILE_FAILED, turn.nFamily, 0, writeError, 0,
                            turn.szPath[0] != '\0' ? turn.szPath : turn.szName, "");
  if (!loop->bFailed) loop->nFirstError = writeError;
  loop->bFailed = true;
  if (loop->bStopped) {
    ++loop->nNotExported;
    return kTurnEndsLoop;
  }
  if (DestinationError(writeError)) {
    // Told once the families left are counted (EndLoopMessage).
    loop->bStopped = true;
    loop->nStopError = writeError;
    memcpy(loop->szStopName, turn.szName, sizeof loop->szStopName);
    return kTurnEndsLoop;
  }
  char after[128];
  snprintf(after, sizeof after, ": %s", strerror(writeError));
  ReportFileMessage(ZPWKW_MSG_ERROR, "", folder, turn.szName, after);
  return kTurnTold;
}

// The one message of a loop that a destination error ended.
void EndLoopMessage(const LoopFailures_t &loop, const char *folder) {
  char after[192];
  snprintf(after, sizeof after, ": %s; the export stops: %ld famil%s not exported", strerror(loop.nStopError),
           loop.nNotExported, loop.nNotExported == 1 ? "y" : "ies");
  ReportFileMessage(ZPWKW_MSG_ERROR, "", folder, loop.szStopName, after);
}

// Everything that one family's file needs from the family itself: the
// family loaded, its document built and its file name, on the calling
// thread or on a worker. The file's place among the others (name clashes,
// path) is the calling thread's.
struct FamilyDocument_t {
  CExportKwXML *pExporter;
  const char *pYearText;
  const char *pProduct;
  FM_XMLNode *pTemplate;  // not null
};

// Loads family familyNo (unless loaded holds it loaded already, which stays
// the caller's) and builds its document into *document with its file name
// into name (kNameSize bytes); *notLoaded when the family file did not load
// (told as an event). False when memory ran out since failures (nothing
// kept).
bool BuildFamilyDocument(const FamilyDocument_t &build, long familyNo, int *err, unsigned long failures,
                         bool *notLoaded, FM_XMLNode **document, char *name, CFamFile *loaded = nullptr) {
  *notLoaded = false;
  *document = nullptr;
  std::unique_ptr<CFamFile> own;
  CFamFile *familyFile = loaded;
  if (familyFile == nullptr) {
    int year = atoi(build.pYearText);
    if (year == 0) year = g_nDefaultYear;
    own.reset(new (std::nothrow) CFamFile(familyNo, year, build.pExporter->m_nTxMode, false));
    if (own == nullptr) {
      ZPFlat_NoteAllocFailure();
      return false;
    }
    familyFile = own.get();
    if (!familyFile->InitializeFromFile(false)) {
      int code = errno;
      if (RanOutOfMemory(failures)) return false;
      *notLoaded = true;
      if (zpwkw_events::Wanted())
        zpwkw_events::EmitEvent(ZPWKW_EV_FAMILY_NOT_LOADED, familyNo, 0, code, 0, "", familyFile->GetLoadError());
      return true;
    }
  }
  CFamFile &family = *familyFile;
  std::unique_ptr<FM_XMLNode> response(new (std::nothrow) FM_XMLNode("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr));
  if (response == nullptr) {
    ZPFlat_NoteAllocFailure();
    return false;
  }
  AppendTextChild(response.get(), "YEAR", build.pYearText);
  AppendTextChild(response.get(), "PRODUCT", build.pProduct);
  if (ZPWKW_IsEchoRequested(build.pTemplate)) AppendTemplateCopy(response.get(), build.pTemplate);
  FM_XMLNode *families = response->MakeChildEnd("FAMILIES", nullptr);
  // A family that its rules leave out (no head) still gets its file.
  if (families != nullptr) (void)build.pExporter->ExportFamily(families, &family, build.pTemplate, err);
  // A document cut short by a lack of memory is never written.
  if (RanOutOfMemory(failures)) return false;
  FamilyFileName(&family, name, kNameSize);
  // A head whose record could not be read for lack of memory is not a head
  // without a record: no name is made up for it.
  if (RanOutOfMemory(failures)) return false;
  *document = response.release();
  return true;
}

// A worker's part of one family's turn.
void BuildFamilyTask(void *context, FamilyTask_t &task) {
  const FamilyDocument_t &build = *static_cast<const FamilyDocument_t *>(context);
  const unsigned long failures = zpwkw_guard::FailureCount();
  int error = task.nErrorBefore;
  bool notLoaded = false;
  if (!BuildFamilyDocument(build, task.nFamily, &error, failures, &notLoaded, &task.pDocument, task.szName,
                           task.pFamily))
    task.bNoMemory = true;
  task.bNotLoaded = notLoaded;
  task.nErrorAfter = error;
  if (task.pDocument != nullptr) {
    // Serialised here, so that the tree is freed by the thread that built it
    // (freed on a writer, each of its blocks would go back to this thread's
    // allocator arena under that arena's lock) and only its bytes, a
    // fraction of its size, wait for a writer.
    task.pBytes = FM_XMLStream_BeginMemory();
    if (task.pBytes != nullptr && FM_XMLStream_Element(task.pBytes, task.pDocument) == 0) {
      (void)FM_XMLStream_End(task.pBytes, 0);
      task.pBytes = nullptr;
    }
    if (task.pBytes == nullptr) task.bNoMemory = true;  // counted already
    delete task.pDocument;
    task.pDocument = nullptr;
  }
  // Freed here rather than on the calling thread, which every family waits for.
  delete task.pFamily;
  task.pFamily = nullptr;
}

// Releases a document serialised into memory that was not handed on.
struct MemoryRelease {
  void operator()(FM_XMLStream *memory) const { (void)FM_XMLStream_End(memory, 0); }
};
using MemoryDocument = std::unique_ptr<FM_XMLStream, MemoryRelease>;

}  // namespace

bool CExportKwXML::ExportFilePerFamily(const char *folder, int /*reserved*/, const char *requestPath,
                                       int *error) {
  return RunEntryPoint(error, [&](int *err, unsigned long &since) {
    std::unique_ptr<FM_XMLNode> request(LoadRequestFile(requestPath, err));
    if (request == nullptr) return false;
    if (m_pfnNextFamily == nullptr) {
      *err = kNoFamilyCallBack;
      return false;
    }

    const char *yearText = ZPWKW_RequestChildText(request.get(), "YEAR");
    const char *product = ZPWKW_RequestChildText(request.get(), "PRODUCT");
    FM_XMLPOS pos = nullptr;
    FM_XMLNode *clientTemplate = request->GetFirst("CLIENTTEMPLATE", nullptr, &pos);
    if (folder == nullptr) folder = "";

    // The store parses the family files ahead of the loop, in its own order
    // (unless the caller told it the callback's).
    int prefetchYear = atoi(yearText);
    if (prefetchYear == 0) prefetchYear = g_nDefaultYear;
    CFamilyPrefetch prefetch(prefetchYear, ZPWKW_TxModeForProduct(product));
    // Writers write and flush the files; they are collected in family order.
    CFamilyFileSink batch(JobsInUse());
    // What each family's turn did, until its file is collected: its events
    // (held back so that they still come in family order), the name clash
    // and the file's outcome.
    std::deque<FamilyTurn_t> turns;
    const bool capture = zpwkw_events::Wanted();

    // Names used in this call, with the family that used each first.
    UsedNames used;
    LoopFailures_t loop;

    // Hands on the turns whose outcome is known, oldest first: all of them
    // (waiting for their files) when all is set; else, once the writers hold
    // a window of files, the oldest (waited for) and those done behind it,
    // so that one folder sync serves many files. Turns without a file go
    // as soon as the files before them went. False when memory ran out;
    // loop.bStopped once a destination error ended the loop.
    auto settle = [&](bool all) -> bool {
      const bool collect = all || batch.Pending() >= batch.Window();
      bool waited = false;
      size_t ready = 0;
      bool written = false;
      while (ready < turns.size()) {
        FamilyTurn_t &turn = turns[ready];
        if (turn.bSubmitted && !turn.bCollected) {
          if (!collect) break;
          if (!all && waited && !batch.OldestDone()) break;
          turn.nWriteError = batch.CollectOldest(&turn.nBytes);
          turn.bCollected = true;
          waited = true;
          written = written || turn.nWriteError == 0;
        }
        ++ready;
      }
      // One folder sync for the files collected now, before they are told:
      // a file is told as written only once its name lasts.
      const int syncError = written ? batch.SyncFolders() : 0;
      if (syncError != 0)
        for (size_t k = 0; k < ready; ++k)
          if (turns[k].bCollected && turns[k].nWriteError == 0) turns[k].nWriteError = syncError;
      for (; ready > 0; --ready) {
        FamilyTurn_t &turn = turns.front();
        if (TellTurn(turn, folder, since, &loop) == kTurnNoMemory) return false;
        turns.pop_front();
      }
      return true;
    };

    // After a destination error: the files in hand are collected and told,
    // the families the callback has still are counted, and the one message
    // says how many were not exported. given: families taken from the
    // callback and not yet put in a turn; ended: the callback ended its list.
    long familyNo = 0;
    auto endLoop = [&](long given, bool ended) -> bool {
      const bool settled = settle(true);
      loop.nNotExported += given;
      int code = 0;
      while (!ended && m_pfnNextFamily(m_pCallBackData, &familyNo, true, &code) == 0) ++loop.nNotExported;
      EndLoopMessage(loop, folder);
      *err = loop.nStopError;
      (void)settled;  // a lack of memory meanwhile fails the call too
      return false;
    };

    const FamilyDocument_t build = {this, yearText, product, clientTemplate};

    // Gives a family's document its file: its name (the family's own number
    // added when an earlier family of the call had it), its path, and the
    // workers to write it. The document is a tree (document) or its bytes
    // (memory). False when memory ran out (the document is freed either
    // way).
    auto placeFile = [&](FamilyTurn_t &turn, zpwkw_events::CEventCapture *events, FM_XMLNode *document,
                         FM_XMLStream *memory, const char *familyName, long fileId) -> bool {
      std::unique_ptr<FM_XMLNode> response(document);
      MemoryDocument bytes(memory);
      FileName_t name;
      snprintf(name.szName, sizeof name.szName, "%s", familyName);
      char taken[kNameSize];
      long firstFamily = 0;
      auto first = used.find(name);
      const bool clash = first != used.end();
      if (clash) {
        // The name was used in this call: this family's own number keeps
        // both files.
        firstFamily = first->second;
        memcpy(taken, name.szName, sizeof taken);
        snprintf(name.szName, sizeof name.szName, "%.40s-%ld", taken, fileId);
      }
      // A clash name is itself checked: a family given again gets a number
      // more, so that no file of the call is written over.
      for (int again = 2; clash && used.count(name) != 0; ++again)
        snprintf(name.szName, sizeof name.szName, "%.40s-%ld-%d", taken, fileId, again);
      used.emplace(name, fileId);
      memcpy(turn.szName, name.szName, sizeof turn.szName);
      if (clash) {
        turn.bClash = true;
        turn.nClashAt = turn.events.size() + (events != nullptr ? events->Events().size() : 0);
        snprintf(turn.szClash, sizeof turn.szClash,
                 "families %ld and %ld share the name %s.XML: family %ld written to ", firstFamily, fileId, taken,
                 fileId);
      }
      const bool fits = MakeFamilyFilePath(turn.szPath, sizeof turn.szPath, folder, name.szName);
      if (!fits) turn.szPath[0] = '\0';
      if (clash && zpwkw_events::Wanted())
        zpwkw_events::EmitEvent(ZPWKW_EV_FILE_NAME_CLASH, fileId, 0, 0, static_cast<int>(firstFamily),
                                fits ? turn.szPath : name.szName, "");

      // A file that cannot be written fails the call, and the loop goes on
      // with the next family: each file that is written is whole.
      if (!fits) {
        turn.nWriteError = ENAMETOOLONG;
      } else if (bytes != nullptr ? !batch.SubmitMemory(bytes.release(), turn.szPath)
                                  : !batch.Submit(response.release(), turn.szPath)) {
        return false;  // no memory to queue it (counted)
      } else {
        turn.bSubmitted = true;
      }
      turn.bFile = true;
      return true;
    };

    // A family's turn built on the calling thread, inside its capture.
    auto buildTurn = [&](FamilyTurn_t &turn, zpwkw_events::CEventCapture *events, long familyNo) -> bool {
      bool notLoaded = false;
      FM_XMLNode *document = nullptr;
      char name[kNameSize];
      if (!BuildFamilyDocument(build, familyNo, err, since, &notLoaded, &document, name)) return false;
      if (notLoaded) {
        turn.bNotLoaded = true;
        return true;
      }
      return placeFile(turn, events, document, nullptr, name, familyNo);
    };

    // One family's turn: asks the callback for the family, loads it, builds
    // its document and hands it to the writers, its events held in the turn.
    // False when memory ran out (the turn then has no file); *more false at
    // the end of the list.
    auto takeTurn = [&](FamilyTurn_t &turn, bool *more) -> bool {
        CaptureInto into(&turn);
        if (capture) into.capture.reset(new zpwkw_events::CEventCapture());
        zpwkw_events::CEventCapture *events = into.capture.get();
        *more = m_pfnNextFamily(m_pCallBackData, &familyNo, true, err) == 0;
        if (*more) {
          if (RanOutOfMemory(since)) return false;
          turn.nFamily = familyNo;
          // Every family, the first included, is opened with the request's
          // product; a call that gets no family leaves the tx mode alone.
          m_nTxMode = ZPWKW_TxModeForProduct(product);
          if (clientTemplate == nullptr) {
            // Without a template the loop ends at the first family that loads.
            int year = atoi(yearText);
            if (year == 0) year = g_nDefaultYear;
            CFamFile family(familyNo, year, m_nTxMode, false);
            if (family.InitializeFromFile(false)) {
              *more = false;
            } else {
              int code = errno;
              if (RanOutOfMemory(since)) return false;
              turn.bNotLoaded = true;
              if (zpwkw_events::Wanted())
                zpwkw_events::EmitEvent(ZPWKW_EV_FAMILY_NOT_LOADED, familyNo, 0, code, 0, "",
                                        family.GetLoadError());
            }
            return true;
          }
          return buildTurn(turn, events, familyNo);
        }
        return true;
    };

    // A caller whose callback may be asked ahead (ZPWKW_SetFamilyLookAhead),
    // with threads to spare and the messages going to a handler (output of
    // their own would come from the workers), gets its families' documents
    // built on workers. The calling thread takes them in the callback's
    // order and does the rest of each turn as the loop below does; a
    // family whose work started from another error code than the one the
    // loop has when its turn comes is built again on the calling thread.
    const int jobs = LookAheadAllowed() ? JobsInUse() : 1;
    if (jobs > 1 && clientTemplate != nullptr && zpwkw_reference::HasMessageHandler()) {
      CFamilyPool pool(static_cast<size_t>(jobs), kFamiliesPerWorker, BuildFamilyTask,
                       const_cast<FamilyDocument_t *>(&build));
      pool.SetError(*err);
      if (pool.Start(static_cast<size_t>(jobs)) > 0) {
        size_t given = 0;  // families handed to the pool
        bool more = true;
        int endCode = kNoCode;
        bool txModeSet = false;
        bool blocked = false;  // a family given did not load and is not yet told
        size_t blockedAt = 0;
        int year = atoi(yearText);
        if (year == 0) year = g_nDefaultYear;
        auto outOfMemory = [&] {
          // As below: the files of the families before are still told.
          (void)settle(true);
          zpwkw_guard::NoteFailureAgain();
          return false;
        };
        for (size_t i = 0;; ++i) {
          // Keep every slot of the pool busy: the callback runs ahead, but
          // not past a family that did not load until that family has been
          // told: a caller may end its list there, as it would one family
          // at a time. So each family is loaded here, as soon as it is given
          // (the store parsed it ahead on its workers), and built on a
          // worker; one that does not load is left to a worker to load
          // again and report in its turn.
          if (blocked && i > blockedAt) blocked = false;
          while (more && !blocked && given < i + pool.Window()) {
            int code = kNoCode;
            more = m_pfnNextFamily(m_pCallBackData, &familyNo, true, &code) == 0;
            if (!more) {
              endCode = code;
              break;
            }
            if (RanOutOfMemory(since)) return outOfMemory();
            if (!txModeSet) {
              // Set once, before any worker reads it.
              m_nTxMode = ZPWKW_TxModeForProduct(product);
              txModeSet = true;
            }
            std::unique_ptr<CFamFile> family(new (std::nothrow) CFamFile(familyNo, year, m_nTxMode, false));
            if (family == nullptr) {
              ZPFlat_NoteAllocFailure();
              return outOfMemory();
            }
            const bool loaded = family->InitializeFromFile(false);
            if (!loaded && RanOutOfMemory(since)) return outOfMemory();
            if (!loaded) family.reset();
            if (!pool.Add(ListedFamily_t{familyNo, code, family.get()})) return outOfMemory();
            (void)family.release();  // the pool's now
            if (!loaded) {
              blocked = true;
              blockedAt = given;
            }
            ++given;
          }
          if (i == given) {
            if (endCode != kNoCode) *err = endCode;
            break;
          }
          const ListedFamily_t family = pool.Family(i);
          if (family.nCode != kNoCode) {
            *err = family.nCode;
            pool.SetError(*err);
          }
          FamilyTask_t &task = pool.Await(i);
          turns.emplace_back();
          FamilyTurn_t &turn = turns.back();
          turn.nFamily = family.nFamily;
          bool ok = true;
          {
            CaptureInto into(&turn);
            if (capture) into.capture.reset(new zpwkw_events::CEventCapture());
            zpwkw_events::CEventCapture *events = into.capture.get();
            if (task.nErrorBefore != *err) {
              pool.Release(i);
              ok = buildTurn(turn, events, family.nFamily);
            } else {
              // The worker's events are the turn's first ones (the capture
              // adds what the rest of the turn emits).
              if (capture) {
                turn.events.swap(task.events);
              } else {
                ReplayEvents(task.events);
              }
              zpwkw_reference::ReplayMessages(task.messages);
              *err = task.nErrorAfter;
              if (task.bNoMemory) zpwkw_guard::NoteFailureAgain();
              MemoryDocument bytes(task.pBytes);
              task.pBytes = nullptr;
              char name[kNameSize];
              memcpy(name, task.szName, sizeof name);
              const bool notLoaded = task.bNotLoaded;
              pool.Release(i);
              if (RanOutOfMemory(since)) {
                ok = false;
              } else if (notLoaded) {
                turn.bNotLoaded = true;
              } else if (bytes != nullptr) {
                ok = placeFile(turn, events, nullptr, bytes.release(), name, family.nFamily);
              }
            }
          }
          if (!ok) return outOfMemory();
          pool.SetError(*err);
          // A family that did not load is told with every family before it.
          if (!settle(turn.bNotLoaded)) return false;
          if (loop.bStopped) return endLoop(static_cast<long>(given - i - 1), !more);
        }
        if (!settle(true)) return false;
        if (loop.bStopped) return endLoop(0, true);
        if (loop.bFailed) *err = loop.nFirstError;
        return !loop.bFailed;
      }
    }

    while (true) {
      turns.emplace_back();
      bool more = true;
      if (!takeTurn(turns.back(), &more)) {
        // Memory ran out: the files of the families before are still
        // written and told, as when each was written in its turn; then the
        // call fails.
        (void)settle(true);
        zpwkw_guard::NoteFailureAgain();
        return false;
      }
      // A family that did not load is told, with every family before it,
      // before the callback is asked again: a caller may end its list there
      // (a damaged file), as it would have one family at a time.
      const bool notLoaded = turns.back().bNotLoaded;
      if (!settle(!more || notLoaded)) return false;
      if (loop.bStopped) return endLoop(0, !more);
      if (!more) break;
    }
    if (loop.bFailed) *err = loop.nFirstError;
    return !loop.bFailed;
  });
}
