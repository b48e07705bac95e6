// One response document per family, for the families that the family
// callback delivers, each written whole into a folder as "<a>_<b>.XML"
// ("<a>_<b>-<family>.XML" when an earlier family of the call had that name).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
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
#include "exporter/FamilyWalk.h"
#include "keywords/EntryGuard.h"
#include "keywords/EventReport.h"
#include "reference/LibraryMessage.h"
#include "reference/TaxFormsCache.h"
#include "reference/AllocFailures.h"
#include "platform/HostExtensions.h"
#include "exporter/ThreadPool.h"
#include "exporter/UsedNames.h"

using zpwkw_platform::HostStream;
using namespace zpwkw_exporter;
using zpwkw_guard::RanOutOfMemory;
using zpwkw_guard::RunEntryPoint;

namespace {

const int kNoFamilyCallBack = ZPWKW_ERR_NO_FAMILY_CALLBACK;
const size_t kPathSize = 256;  // the path buffer; longer paths are refused
const size_t kNameSize = 64;
// Files told after one folder sync at most (unless the call ends, a file
// fails or a family did not load first).
const int kFilesPerFolderSync = 32;   // "%d_%d" or eleven X, "-" and a family number

static_assert(kNameSize == CUsedNames::kMaxName + 1, "every file name fits the used-name set");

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
    zpwkw_reference::NoteAllocFailure();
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
      zpwkw_reference::NoteAllocFailure();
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
    int year = ZPWKW_RequestYear(build.pYearText, g_nDefaultYear, nullptr);
    own.reset(new (std::nothrow) CFamFile(familyNo, year, build.pExporter->m_nTxMode, false));
    if (own == nullptr) {
      zpwkw_reference::NoteAllocFailure();
      return false;
    }
    familyFile = own.get();
    if (!familyFile->InitializeFromFile(false)) {
      int code = errno;
      if (RanOutOfMemory(failures)) return false;
      *notLoaded = true;
      if (zpwkw_events::Wanted())
        zpwkw_events::EmitEvent(ZPWKW_EV_FAMILY_NOT_LOADED, familyNo, 0, code, 0, "", zpwkw_platform::FamilyLoadError(familyFile));
      return true;
    }
  }
  CFamFile &family = *familyFile;
  std::unique_ptr<FM_XMLNode> response(new (std::nothrow) FM_XMLNode("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr));
  if (response == nullptr) {
    zpwkw_reference::NoteAllocFailure();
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
void BuildFamilyTask(const FamilyDocument_t &build, FamilyTask_t &task) {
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
    task.pBytes = HostStream().pfnStreamBeginMemory();
    if (task.pBytes != nullptr && HostStream().pfnStreamElement(task.pBytes, task.pDocument) == 0) {
      (void)HostStream().pfnStreamEnd(task.pBytes, 0);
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
  void operator()(FM_XMLStream *memory) const { (void)HostStream().pfnStreamEnd(memory, 0); }
};
using MemoryDocument = std::unique_ptr<FM_XMLStream, MemoryRelease>;

// The per-family files as a sink of the family walk. Each family's turn
// keeps what it did until its file is collected: its events (held back so
// that they still come in family order), the name clash and the file's
// outcome. Writers write and flush the files; they are collected in family
// order. An error of the destination ends the loop after that file; an
// error of one file alone fails that file, and the loop goes on.
class CPerFamilySink : public CFamilySink {
 public:
  // writers: the threads that write and flush the files.
  CPerFamilySink(CExportKwXML &exporter, const char *folder, const FamilyDocument_t &build,
                 unsigned long since, int writers)
      : m_exporter(exporter), m_pszFolder(folder), m_build(build), m_nSince(since),
        m_bCapture(zpwkw_events::Wanted()), m_batch(writers) {}

  bool BuildsAhead() const override { return m_build.pTemplate != nullptr; }
  bool Given(long familyNo, CFamFile **loaded, bool *hold) override;
  void BeginTurn() override;
  bool ExportHere(long familyNo, int *error, bool *ends) override;
  void Build(FamilyTask_t &task) override { BuildFamilyTask(m_build, task); }
  void TakeEvents(std::vector<zpwkw_events::StoredEvent_t> &events) override;
  bool TakeBuilt(const BuiltFamily_t &built, int *error, bool *ends) override;
  bool EndTurn(bool last, bool *stop) override;

  // After a walk that failed for lack of memory: the files of the families
  // before are still written and told, as when each was written in its
  // turn; then the call fails.
  void Abandon();
  // The call's result once the walk is done: false, with the error of the
  // first file that could not be written, when one could not.
  bool Result(int *error) const;
  // Whether a destination error ended the loop.
  bool Stopped() const { return m_loop.bStopped; }
  // After that: the files in hand are collected and told, the families the
  // feed has still are counted (notTaken read from it already; ended: it
  // ended its list), and the one message says how many were not exported.
  // False, with the destination's error in *error.
  bool EndLoop(CFamilyFeed &feed, size_t notTaken, bool ended, int *error);

 private:
  // Hands on the turns whose outcome is known (Settle's comment).
  bool Settle(bool all);
  // The open turn's captured events added to the turn's own.
  void CloseCapture();
  // Gives a family's document (a tree, or its bytes in memory) its file.
  bool PlaceFile(FamilyTurn_t &turn, FM_XMLNode *document, FM_XMLStream *memory, const char *familyName,
                 long fileId);
  // The family's turn built on the calling thread.
  bool BuildHere(FamilyTurn_t &turn, long familyNo, int *error);
  // Without a template the loop ends at the first family that loads.
  bool LoadOnly(FamilyTurn_t &turn, long familyNo, bool *ends);

  CExportKwXML &m_exporter;
  const char *const m_pszFolder;
  const FamilyDocument_t &m_build;
  const unsigned long m_nSince;  // allocation failures before the entry point
  const bool m_bCapture;    // events are wanted: held in the turns
  CFamilyFileSink m_batch;          // writers write and flush the files
  std::deque<FamilyTurn_t> m_turns;  // oldest first; the open turn last
  std::unique_ptr<zpwkw_events::CEventCapture> m_pCapture;  // the open turn's
  bool m_bTurnOpen = false;
  bool m_bTxModeSet = false;    // the request's product applied for the workers
  bool m_bSettleFailed = false; // a turn could not be told (no memory)
  CUsedNames m_used;            // names used in this call, with the family that used each first
  LoopFailures_t m_loop;
  int m_nUnsynced = 0;          // files collected, not yet told: their folder not yet synced
};

bool CPerFamilySink::Given(long familyNo, CFamFile **loaded, bool *hold) {
  *loaded = nullptr;
  *hold = false;
  if (!m_bTxModeSet) {
    // Set once, before any worker reads it.
    m_exporter.m_nTxMode = ZPWKW_TxModeForProduct(m_build.pProduct);
    m_bTxModeSet = true;
  }
  // Each family is loaded here, as soon as it is given (the store parsed it
  // ahead on its workers), and built on a worker; one that does not load is
  // left to a worker to load again and report in its turn, and the feed is
  // not read past it until it has been told: a caller may end its list
  // there, as it would one family at a time.
  int year = ZPWKW_RequestYear(m_build.pYearText, g_nDefaultYear, nullptr);
  std::unique_ptr<CFamFile> family(new (std::nothrow) CFamFile(familyNo, year, m_exporter.m_nTxMode, false));
  if (family == nullptr) {
    zpwkw_reference::NoteAllocFailure();
    return false;
  }
  if (!family->InitializeFromFile(false)) {
    if (RanOutOfMemory(m_nSince)) return false;
    *hold = true;
    return true;
  }
  *loaded = family.release();
  return true;
}

void CPerFamilySink::BeginTurn() {
  m_turns.emplace_back();
  m_bTurnOpen = true;
  if (m_bCapture) m_pCapture.reset(new zpwkw_events::CEventCapture());
}

void CPerFamilySink::CloseCapture() {
  if (m_pCapture == nullptr) return;
  try {
    const std::vector<zpwkw_events::StoredEvent_t> &taken = m_pCapture->Events();
    m_turns.back().events.insert(m_turns.back().events.end(), taken.begin(), taken.end());
  } catch (const std::bad_alloc &) {
    zpwkw_reference::NoteAllocFailure();
  }
  m_pCapture.reset();
}

bool CPerFamilySink::ExportHere(long familyNo, int *error, bool *ends) {
  FamilyTurn_t &turn = m_turns.back();
  turn.nFamily = familyNo;
  // Every family, the first included, is opened with the request's product;
  // a call that gets no family leaves the tx mode alone. Once workers read
  // it (Given set it), it is not written again.
  if (!m_bTxModeSet) m_exporter.m_nTxMode = ZPWKW_TxModeForProduct(m_build.pProduct);
  if (m_build.pTemplate == nullptr) return LoadOnly(turn, familyNo, ends);
  return BuildHere(turn, familyNo, error);
}

bool CPerFamilySink::LoadOnly(FamilyTurn_t &turn, long familyNo, bool *ends) {
  int year = ZPWKW_RequestYear(m_build.pYearText, g_nDefaultYear, nullptr);
  CFamFile family(familyNo, year, m_exporter.m_nTxMode, false);
  if (family.InitializeFromFile(false)) {
    *ends = true;
    return true;
  }
  int code = errno;
  if (RanOutOfMemory(m_nSince)) return false;
  turn.bNotLoaded = true;
  if (zpwkw_events::Wanted())
    zpwkw_events::EmitEvent(ZPWKW_EV_FAMILY_NOT_LOADED, familyNo, 0, code, 0, "", zpwkw_platform::FamilyLoadError(&family));
  return true;
}

bool CPerFamilySink::BuildHere(FamilyTurn_t &turn, long familyNo, int *error) {
  bool notLoaded = false;
  FM_XMLNode *document = nullptr;
  char name[kNameSize];
  if (!BuildFamilyDocument(m_build, familyNo, error, m_nSince, &notLoaded, &document, name)) return false;
  if (notLoaded) {
    turn.bNotLoaded = true;
    return true;
  }
  return PlaceFile(turn, document, nullptr, name, familyNo);
}

void CPerFamilySink::TakeEvents(std::vector<zpwkw_events::StoredEvent_t> &events) {
  // The worker's events are the turn's first ones (the capture adds what the
  // rest of the turn emits).
  if (m_bCapture)
    m_turns.back().events.swap(events);
  else
    ReplayEvents(events);
}

bool CPerFamilySink::TakeBuilt(const BuiltFamily_t &built, int * /*error*/, bool * /*ends*/) {
  MemoryDocument bytes(built.pBytes);
  FamilyTurn_t &turn = m_turns.back();
  turn.nFamily = built.nFamily;
  if (built.bNotLoaded) {
    turn.bNotLoaded = true;
    return true;
  }
  if (bytes == nullptr) return true;
  return PlaceFile(turn, nullptr, bytes.release(), built.pszName, built.nFamily);
}

bool CPerFamilySink::EndTurn(bool last, bool *stop) {
  *stop = false;
  bool notLoaded = false;
  if (m_bTurnOpen) {
    CloseCapture();
    notLoaded = m_turns.back().bNotLoaded;
    m_bTurnOpen = false;
  }
  // A family that did not load is told, with every family before it, before
  // the callback is asked again: a caller may end its list there (a damaged
  // file), as it would have one family at a time.
  if (!Settle(last || notLoaded)) return false;
  *stop = m_loop.bStopped;
  return true;
}

// Hands on the turns whose outcome is known, oldest first: all of them
// (waiting for their files) when all is set; else, once the workers hold a
// window of files, the oldest (waited for) and those done behind it. The
// files collected are told once a folder sync serves enough of them (or a
// file failed, or all are wanted): each folder sync is a flush of the disk.
// Turns without a file go as soon as the files before them went. False when
// memory ran out; m_loop.bStopped once a destination error ended the loop.
bool CPerFamilySink::Settle(bool all) {
  const bool collect = all || m_batch.Pending() >= m_batch.Window();
  bool waited = false;
  size_t ready = 0;
  bool failed = false;
  while (ready < m_turns.size()) {
    FamilyTurn_t &turn = m_turns[ready];
    if (turn.bSubmitted && !turn.bCollected) {
      if (!collect) break;
      if (!all && waited && !m_batch.OldestDone()) break;
      turn.nWriteError = m_batch.CollectOldest(&turn.nBytes);
      turn.bCollected = true;
      waited = true;
      if (turn.nWriteError == 0) ++m_nUnsynced;
      failed = failed || turn.nWriteError != 0;
    }
    ++ready;
  }
  if (!all && !failed && m_nUnsynced > 0 && m_nUnsynced < kFilesPerFolderSync) return true;
  // One folder sync for the files collected since the last, before they are
  // told: a file is told as written only once its name lasts.
  const int syncError = m_nUnsynced > 0 ? m_batch.SyncFolders() : 0;
  m_nUnsynced = 0;
  if (syncError != 0)
    for (size_t k = 0; k < ready; ++k)
      if (m_turns[k].bCollected && m_turns[k].nWriteError == 0) m_turns[k].nWriteError = syncError;
  for (; ready > 0; --ready) {
    FamilyTurn_t &turn = m_turns.front();
    if (TellTurn(turn, m_pszFolder, m_nSince, &m_loop) == kTurnNoMemory) {
      m_bSettleFailed = true;
      return false;
    }
    m_turns.pop_front();
  }
  return true;
}

// The family's own number is added to the name when an earlier family of the
// call had it; the path is the folder's. False when memory ran out (the
// document is freed either way).
bool CPerFamilySink::PlaceFile(FamilyTurn_t &turn, FM_XMLNode *document, FM_XMLStream *memory,
                               const char *familyName, long fileId) {
  std::unique_ptr<FM_XMLNode> response(document);
  MemoryDocument bytes(memory);
  char name[kNameSize];
  snprintf(name, sizeof name, "%s", familyName);
  char taken[kNameSize];
  long firstFamily = 0;
  const bool clash = m_used.Find(name, &firstFamily);
  if (clash) {
    // The name was used in this call: this family's own number keeps
    // both files.
    memcpy(taken, name, sizeof taken);
    snprintf(name, sizeof name, "%.40s-%ld", taken, fileId);
  }
  // A clash name is itself checked: a family given again gets a number
  // more, so that no file of the call is written over.
  for (int again = 2; clash && m_used.Find(name, nullptr); ++again)
    snprintf(name, sizeof name, "%.40s-%ld-%d", taken, fileId, again);
  if (!m_used.Add(name, fileId)) return false;  // counted
  memcpy(turn.szName, name, sizeof turn.szName);
  if (clash) {
    turn.bClash = true;
    turn.nClashAt = turn.events.size() + (m_pCapture != nullptr ? m_pCapture->Events().size() : 0);
    snprintf(turn.szClash, sizeof turn.szClash,
             "families %ld and %ld share the name %s.XML: family %ld written to ", firstFamily, fileId, taken,
             fileId);
  }
  const bool fits = MakeFamilyFilePath(turn.szPath, sizeof turn.szPath, m_pszFolder, name);
  if (!fits) turn.szPath[0] = '\0';
  if (clash && zpwkw_events::Wanted())
    zpwkw_events::EmitEvent(ZPWKW_EV_FILE_NAME_CLASH, fileId, 0, 0, static_cast<int>(firstFamily),
                            fits ? turn.szPath : name, "");

  // A file that cannot be written fails the call, and the loop goes on
  // with the next family: each file that is written is whole.
  if (!fits) {
    turn.nWriteError = ENAMETOOLONG;
  } else if (bytes != nullptr ? !m_batch.SubmitMemory(bytes.release(), turn.szPath)
                              : !m_batch.Submit(response.release(), turn.szPath)) {
    return false;  // no memory to queue it (counted)
  } else {
    turn.bSubmitted = true;
  }
  turn.bFile = true;
  return true;
}

void CPerFamilySink::Abandon() {
  if (m_bTurnOpen) {
    CloseCapture();
    m_bTurnOpen = false;
  }
  if (m_bSettleFailed) return;  // counted when its turn could not be told
  (void)Settle(true);
  zpwkw_guard::NoteFailureAgain();  // as what it was: memory, or the system
}

bool CPerFamilySink::Result(int *error) const {
  if (m_loop.bFailed) *error = m_loop.nFirstError;
  return !m_loop.bFailed;
}

bool CPerFamilySink::EndLoop(CFamilyFeed &feed, size_t notTaken, bool ended, int *error) {
  (void)Settle(true);  // a lack of memory meanwhile fails the call too
  m_loop.nNotExported += static_cast<long>(notTaken);
  long familyNo = 0;
  int code = 0;
  while (!ended && feed.Next(&familyNo, &code)) ++m_loop.nNotExported;
  EndLoopMessage(m_loop, m_pszFolder);
  *error = m_loop.nStopError;
  return false;
}

// The body of ExportFilePerFamily, inside the entry point's guard.
bool ExportFamilyFiles(CExportKwXML &exporter, const char *folder, const char *requestPath, int *err,
                       unsigned long since) {
  std::unique_ptr<FM_XMLNode> request(LoadRequestFile(requestPath, err));
  if (request == nullptr) return false;
  if (exporter.m_pfnNextFamily == nullptr) {
    *err = kNoFamilyCallBack;
    return false;
  }
  const char *yearText = ZPWKW_RequestChildText(request.get(), "YEAR");
  const char *product = ZPWKW_RequestChildText(request.get(), "PRODUCT");
  FM_XMLPOS pos = nullptr;
  FM_XMLNode *clientTemplate = request->GetFirst("CLIENTTEMPLATE", nullptr, &pos);
  if (folder == nullptr) folder = "";

  CFamilyCallbackFeed feed(exporter, true);
  const bool onPool = CFamilyWalk::BuildsOnPool(clientTemplate != nullptr, feed);
  // The store parses the family files ahead of the loop, in its own order
  // (unless the caller told it one): on the threads the jobs leave the
  // calling thread, or, with the families built on the pool, between the
  // families the workers build.
  int prefetchYear = ZPWKW_RequestYear(yearText, g_nDefaultYear, nullptr);
  CFamilyPrefetch prefetch(prefetchYear, ZPWKW_TxModeForProduct(product),
                           onPool ? 0 : static_cast<size_t>(CThreadPool::Jobs() - 1));

  // The files' writers: the pool's flushing thread, and half the jobs
  // beside it, the rest building families (a writer mostly waits for its
  // files' flushes, and flushes made at once cost the disk about one).
  const FamilyDocument_t build = {&exporter, yearText, product, clientTemplate};
  CPerFamilySink files(exporter, folder, build, since, onPool ? 1 + CThreadPool::Jobs() / 2 : 1);
  CFamilyWalk walk(since);
  if (!walk.Run(feed, files, err)) {
    files.Abandon();
    return false;
  }
  if (files.Stopped()) return files.EndLoop(feed, walk.NotTaken(), walk.FeedEnded(), err);
  return files.Result(err);
}

}  // namespace

bool CExportKwXML::ExportFilePerFamily(const char *folder, int /*reserved*/, const char *requestPath,
                                       int *error) {
  return RunEntryPoint(error, [&](int *err, unsigned long &since) {
    CTaxFormsCache::CExportScope formsTables;  // one forms table for every family's clients
    return ExportFamilyFiles(*this, folder, requestPath, err, since);
  });
}
