// zpwkw-export: exports a request file from a client database folder, with
// the keyword dictionary and tax forms tables of a reference folder, to one
// response file or to one file per family.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "FM_XMLNode.h"
#include "LibraryMessages.h"
#include "Messages.h"
#include "RequestCheck.h"
#include "RequestFile.h"
#include "RequestYear.h"
#include "ExportEvents.h"
#include "ExportReport.h"
#include "Supervisor.h"
#include "ToolUsage.h"
#include "ZPFlat.h"
#include "ZpDb.h"
#include "zpwkw.h"

#ifndef ZPWKW_TOOL_VERSION
#define ZPWKW_TOOL_VERSION "unknown"
#endif

namespace {

const char kUsage[] =
    "Usage: zpwkw-export --db DIR --refs DIR (--out FILE | --per-family DIR) [OPTION]... REQUEST\n";

// What the program is doing, for the one line that a lack of memory prints.
const char *g_szDoing = "reading the command line";
// Allocation failures of the process when the export began: every failed
// allocation of the library, the host and this program counts, so a change
// means that what was built is incomplete, whatever the calls returned.
unsigned long g_nAllocFailuresAtStart = 0;

bool RanOutOfMemory() { return ZPFlat_GetAllocFailures() != g_nAllocFailuresAtStart; }

// The one line of a lack of memory (it allocates nothing); exit status 1.
// Then nothing else is written, the report neither.
bool g_bOutOfMemory = false;
int OutOfMemory() {
  g_bOutOfMemory = true;
  fprintf(stderr, "zpwkw-export: out of memory while %s\n", g_szDoing);
  return 1;
}

const char kHelp[] =
    "   or: zpwkw-export --check [--refs DIR] [--db DIR [--families WHICH]] [--txmode N] [--year YEAR]\n"
    "                            [--report FILE] REQUEST\n"
    "Export the clients that a request names from a client database to XML.\n"
    "REQUEST '-' reads the request from standard input.\n"
    "\n"
    "  -d, --db DIR            client database folder (family files)\n"
    "  -r, --refs DIR          reference folder: keyword dictionary, tax forms tables\n"
    "  -o, --out FILE          write the whole response to FILE ('-': standard output)\n"
    "  -p, --per-family DIR    write one response file per family into DIR\n"
    "  -t, --txmode N          tx mode 1 to 4 for the dictionary (default: from PRODUCT)\n"
    "  -y, --year YEAR         tax year of the dictionary (default: the request's YEAR)\n"
    "  -f, --families WHICH    take families from the database, 'all' or 'marked',\n"
    "                          instead of the request's FAMILY list (also what the\n"
    "                          types zepralist and zepramarked then deliver)\n"
    "  -H, --header            write the response header (VERSION, USER_HDR) first\n"
    "  -q, --quiet             drop the warnings (failures are always shown)\n"
    "  -v, --verbose           also show each tax forms table the library opens\n"
    "                          (not with --quiet)\n"
    "  -j, --jobs N            threads of the export, 1 to 1024, or 0 (the\n"
    "                          default) for the processors available to the\n"
    "                          process; 1 is the single-threaded export; the\n"
    "                          response is the same\n"
    "      --report FILE       also write the end-of-export report to FILE as\n"
    "                          JSON ('-': standard output), also when the export\n"
    "                          fails; with --check, the check's findings (schema:\n"
    "                          share/zpwkw/schema/report.schema.json)\n"
    "      --check             only check the request: print what the export would\n"
    "                          not read or read otherwise, as FILE:LINE:COLUMN\n"
    "                          warnings (keyword names too, with --refs; the\n"
    "                          clients without a return, with --db); exit 0\n"
    "                          when there is nothing to say, 1 when there is\n"
    "      --strict            fail the export, writing nothing, when the check\n"
    "                          of the request gives any warning\n"
    "  -h, --help              show this help and exit\n"
    "  -V, --version           show the version and exit\n"
    "\n"
    "After an export, a short report on standard error says what was written\n"
    "and what was left out, by cause (not with --quiet).\n"
    "Relative paths are taken from the current folder. The response file is\n"
    "replaced only when the whole export succeeded. Exit status: 0 success,\n"
    "1 the export failed, 2 usage error.\n";

struct Options {
  // The paths as typed (messages name them so); the program changes folder,
  // so what it opens is made absolute first: requestPath, out, perFamily,
  // report.
  std::string db, refs, out, perFamily, request, families;
  std::string requestPath, outShown, perFamilyShown, reportShown;
  int txMode = 0;  // 0: from the request's PRODUCT
  int year = 0;    // 0: from the request's YEAR
  bool header = false;
  bool quiet = false;
  bool verbose = false;  // show the tax forms table names
  bool check = false;   // --check: the request check alone
  bool strict = false;  // --strict: a warning of the check fails the export
  int jobs = 0;         // --jobs: threads of the export (0: the processors available)
  std::string report;   // --report: the end-of-export report as JSON ("-": standard output)
};

// A message for the user, printed once the export is known not to have run
// out of memory (which then is the only thing said).
struct Report {
  bool bError;  // else a warning
  std::string sText;
};

// Family callback state: families from the open database, with progress.
struct FamilySource {
  const Options *options = nullptr;
  int year = 0;
  bool markedOnly = false;
  bool stopAtDamage = false;   // a damaged family file ends the list (per-family files)
  const bool *damaged = nullptr;  // a damaged family file was met
  bool progress = false;
  long done = 0;
  long total = -1;
  time_t lastShown = 0;
};

struct Job {
  Options options;
  FamilySource source;
  std::vector<Report> reports;  // in the order they arose
  int nOutFd = -1;              // standard output as it was, for --out -
  int walkYear = 0;             // the year the walk loads family files for
  bool damaged = false;         // a family file that does not parse was met
  std::set<long> damagedFamilies;  // each reported once
  CExportReport report;
  CClientReturns returns;       // clients without a return the walk meets, when the check left them to it
  std::vector<RequestWarning_t> warnings;  // of the request check, for the JSON report
  std::string requestName;      // the request in messages
  bool runsHere = false;        // the export runs in the program's own process (RunHere)
  std::string folder;           // where its temporary files go
};

// The one line of a failed export; the JSON report says it too.
int Failed(Job *job, const std::string &line) {
  fprintf(stderr, "zpwkw-export: %s\n", line.c_str());
  job->report.SetFailure(line.c_str());
  return 1;
}

int UsageError(const std::string &message) { return ::UsageError("zpwkw-export", kUsage, message); }

// A command line that names something the program must not write: one line.
int Refuse(const std::string &message) {
  fprintf(stderr, "zpwkw-export: %s\n", message.c_str());
  return 2;
}

std::string Absolute(const std::string &path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

bool ParseInt(const char *text, int low, int high, int *value) {
  char *end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  *value = static_cast<int>(v);
  return true;
}

// What the walk does with a FAMILIES or CLIENTS element (null: absent), asked
// of the library: ZPWKW_LIST_FROM_REQUEST, _FROM_CALLBACK or _SELECTS_NOTHING.
int ListSource(const FM_XMLNode *list) { return ZPWKW_ListTypeSource(ZPWKW_CheckListType(list)); }

std::string FolderOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// A name the per-family export may write into its folder: "XXXXXXXXXXX.XML"
// or "<a>_<b>.XML", either perhaps with "-<family>" before ".XML" (a clash).
bool IsPerFamilyName(const std::string &name) {
  const std::string ext = ".XML";
  if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
    return false;
  std::string base = name.substr(0, name.size() - ext.size());
  size_t dash = base.rfind('-');
  if (dash != std::string::npos && dash > 0 && dash + 1 < base.size() &&
      base.find_first_not_of("0123456789", dash + 1) == std::string::npos)
    base.resize(dash);
  if (base == "XXXXXXXXXXX") return true;
  int a = 0, b = 0, n = 0;
  return sscanf(base.c_str(), "%d_%d%n", &a, &b, &n) == 2 && n == static_cast<int>(base.size());
}

// The path that writing to path reaches: symbolic links followed (also a
// dangling last one), so the folder of the result is where a response file
// goes. path is absolute.
std::string ResolveTarget(const std::string &path) {
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {
    char link[PATH_MAX];
    ssize_t n = readlink(target.c_str(), link, sizeof link - 1);
    if (n < 0) break;
    link[n] = '\0';
    target = link[0] == '/' ? std::string(link) : FolderOf(target) + "/" + link;
  }
  char real[PATH_MAX];
  if (realpath(target.c_str(), real) != nullptr) return real;
  // A name that does not exist yet: its folder resolved, the name kept.
  std::string folder = FolderOf(target);
  if (realpath(folder.c_str(), real) != nullptr)
    return std::string(real) + (real[1] == '\0' ? "" : "/") + target.substr(target.rfind('/') + 1);
  return target;
}

// Device and inode of what path names (links followed).
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId &o) const { return dev == o.dev && ino == o.ino; }
};

bool IdOf(const std::string &path, FileId *id, struct stat *st = nullptr) {
  struct stat s;
  if (stat(path.c_str(), &s) != 0) return false;
  id->dev = s.st_dev;
  id->ino = s.st_ino;
  if (st != nullptr) *st = s;
  return true;
}

// The inputs the export must never write over: the request, and every file
// of the database and the reference folders, compared by device and inode.
class CInputs {
 public:
  explicit CInputs(const Options &options) : m_options(options) {
    m_bRequest = IdOf(options.requestPath, &m_request);
    m_bDb = IdOf(options.db, &m_db);
    m_bRefs = IdOf(options.refs, &m_refs);
  }
  // "the database folder" or "the reference folder" when folder is one of
  // them, else null.
  const char *FolderName(const std::string &folder) const {
    FileId id;
    if (!IdOf(folder, &id)) return nullptr;
    if (m_bDb && id == m_db) return "the database folder";
    if (m_bRefs && id == m_refs) return "the reference folder";
    return nullptr;
  }
  // What an output path would write over, or null: "the request file", "a
  // file of the database folder", "a file of the reference folder". A new
  // name counts as a file of the folder it would be made in. path is absolute.
  std::string Clash(const std::string &path) const {
    FileId id;
    struct stat st = {};
    bool exists = IdOf(path, &id, &st);
    if (exists && m_bRequest && id == m_request) return "the request file";
    // The folder that holds the name, and the one that holds the file it
    // leads to (a symbolic link is followed).
    for (const std::string &folder : {FolderOf(path), FolderOf(ResolveTarget(path))})
      if (const char *name = FolderName(folder)) return std::string("a file of ") + name;
    // A hard link elsewhere to a file of either folder.
    if (exists && S_ISREG(st.st_mode) && st.st_nlink > 1) {
      if (m_bDb && Holds(m_options.db, id)) return "a file of the database folder";
      if (m_bRefs && Holds(m_options.refs, id)) return "a file of the reference folder";
    }
    return std::string();
  }

 private:
  static bool Holds(const std::string &folder, const FileId &id) {
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (struct dirent *e = readdir(dir)) {
      struct stat st;
      if (fstatat(dirfd(dir), e->d_name, &st, 0) == 0 && st.st_dev == id.dev && st.st_ino == id.ino) {
        found = true;
        break;
      }
    }
    closedir(dir);
    return found;
  }

  const Options &m_options;
  FileId m_request, m_db, m_refs;
  bool m_bRequest, m_bDb, m_bRefs;
};

void ShowProgress(FamilySource *source, bool last) {
  if (!source->progress) return;
  time_t now = time(nullptr);
  if (!last && now == source->lastShown) return;
  source->lastShown = now;
  if (last)
    fprintf(stderr, "\r\033[K");
  else
    fprintf(stderr, "\rzpwkw-export: %ld of %ld families", source->done, source->total);
  fflush(stderr);
}

void Warn(std::vector<Report> *reports, const std::string &message) {
  reports->push_back(Report{false, message});
}

void Fail(std::vector<Report> *reports, const std::string &message) {
  reports->push_back(Report{true, message});
}

// Prints the reports of the export: errors always, warnings unless --quiet.
void PrintReports(const Options &options, const std::vector<Report> &reports) {
  for (const Report &r : reports) {
    if (r.bError)
      fprintf(stderr, "zpwkw-export: %s\n", r.sText.c_str());
    else if (!options.quiet)
      fprintf(stderr, "zpwkw-export: warning: %s\n", r.sText.c_str());
  }
}

// The library's messages (name clashes, files not written) join the reports.
void OnLibraryMessage(void *context, int kind, const char *text) {
  if (text == nullptr) return;
  if (kind != ZPWKW_MSG_WARNING && kind != ZPWKW_MSG_ERROR) {
    ShowLibraryMessage(kind, text);
    return;
  }
  try {
    static_cast<std::vector<Report> *>(context)->push_back(Report{kind == ZPWKW_MSG_ERROR, text});
  } catch (const std::bad_alloc &) {
    ZPFlat_NoteAllocFailure();  // the export then fails as out of memory
  }
}

std::string NoFamilyFile(long family, int year) {
  return "family " + std::to_string(family) + ": no family file for " + std::to_string(year) +
         "; skipped";
}

// --families decides what the callback delivers; the library's "marked" (a
// zepramarked request, or always with per-family files) does not narrow it.
// The library loads each family it is given and reports through the export
// events what it met; a damaged family file ends the list of a per-family
// export, which fails.
int NextFamily(void *data, long *family, bool /*marked*/, int *error) {
  FamilySource *source = static_cast<FamilySource *>(data);
  if (source->stopAtDamage && *source->damaged) return 1;
  bool markedOnly = source->markedOnly;
  if (source->total < 0) source->total = g_pCZpDb->CountFamilies(source->year, markedOnly);
  ShowProgress(source, false);
  if (!g_pCZpDb->NextFamily(family, source->year, markedOnly, error)) return 1;
  ++source->done;
  return 0;
}

// What the export events say, as the program's messages: a family without a
// file is skipped with a warning; a damaged family file is an error (once per
// family), and the export then fails; a list that ended early is a warning.
// Everything else is counted for the report only.
void TakeEventMessage(Job *job, const ZPWKW_Event_t *e) {
  const std::string family = std::to_string(e->nFamily);
  const std::string client = std::to_string(e->nClient);
  switch (e->nKind) {
    case ZPWKW_EV_FAMILY_NOT_LOADED:
      if (e->nCode == ENOENT) {
        Warn(&job->reports, NoFamilyFile(e->nFamily, job->walkYear));
        break;
      }
      job->damaged = true;
      if (!job->damagedFamilies.insert(e->nFamily).second) break;
      Fail(&job->reports, *e->pszText != '\0' ? std::string(e->pszText)
                                               : "family " + family + ": the family file cannot be loaded (" +
                                                     DescribeCode(e->nCode) + ")");
      break;
    case ZPWKW_EV_CLIENT_NOT_FOUND:
      if (e->nFamily != 0) Warn(&job->reports, "client " + client + " is not in family " + family + "; skipped");
      break;
    case ZPWKW_EV_LIST_ENDED:
      if (strcmp(e->pszName, "FAMILIES") == 0) {
        Warn(&job->reports, "family " + family + " not exported (a family without a household head ends the family list)");
      } else if (strstr(e->pszText, "is not in the database") != nullptr) {
        // The database indexes the clients of the family files that parse:
        // after a damaged one, the client may well be in it.
        if (job->damaged)
          Warn(&job->reports, "client " + client + " is in no family file that parses (the clients of a damaged "
                              "family file, as above, are not indexed); the client list ends there");
        else
          Warn(&job->reports, "client " + client + " is not in the database; the client list ends there");
      } else if (strstr(e->pszText, "export of client") != nullptr) {
        Warn(&job->reports, "client " + client + " not exported (its export failed); the client list ends there");
      } else {
        Warn(&job->reports, std::string("the client list ends at client ") + client + ": " + e->pszText);
      }
      break;
    default: break;
  }
}

// The export events: counted for the report, and turned into messages. A
// lack of memory here is counted, which fails the export as out of memory.
void OnExportEvent(void *context, const ZPWKW_Event_t *event) {
  Job *job = static_cast<Job *>(context);
  if (event == nullptr) return;
  // A damaged family file met again (a client list naming one of its
  // clients) counts and is reported once.
  if (event->nKind == ZPWKW_EV_FAMILY_NOT_LOADED && event->nCode != ENOENT &&
      job->damagedFamilies.count(event->nFamily) != 0)
    return;
  job->report.Take(event);
  if (event->nKind == ZPWKW_EV_FILE_WRITTEN) {
    struct stat st;
    if (event->nCount >= 0) {
      job->report.AddFileBytes(event->nCount);
    } else if (stat(event->pszName, &st) == 0) {
      job->report.AddFileBytes(st.st_size);
    }
  }
  try {
    TakeEventMessage(job, event);
    job->returns.TakeEvent(event);
  } catch (const std::bad_alloc &) {
    ZPFlat_NoteAllocFailure();
  }
}

// Serialize's writer for a file descriptor: short writes are retried.
int WriteToDescriptor(int fd, const void *bytes, unsigned int length) {
  const char *p = static_cast<const char *>(bytes);
  unsigned int done = 0;
  while (done < length) {
    ssize_t n = write(fd, p + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return -1;
    }
    done += static_cast<unsigned int>(n);
  }
  return static_cast<int>(done);
}

// The response's writers count what they write for the report, and keep the
// errno of a failed write, which tells a failed write from a failed walk.
CExportReport *g_pWriteReport = nullptr;
int g_nWriteErrno = 0;

std::mutex g_writeMutex;  // a writer may be called from the library's workers

int CountWritten(int result, const void *bytes) {
  std::lock_guard<std::mutex> lock(g_writeMutex);
  if (result < 0) {
    if (g_nWriteErrno == 0) g_nWriteErrno = errno != 0 ? errno : EIO;
  } else if (g_pWriteReport != nullptr) {
    g_pWriteReport->CountBytes(bytes, static_cast<unsigned int>(result));
  }
  return result;
}

int WriteToResponseFile(int handle, const void *bytes, unsigned int length) {
  return CountWritten(ZPWKW_WriteResponseBytes(handle, bytes, length), bytes);
}

int WriteToStandardOutput(int fd, const void *bytes, unsigned int length) {
  return CountWritten(WriteToDescriptor(fd, bytes, length), bytes);
}

// The first error among the reports ("" when none).
std::string FirstError(const std::vector<Report> &reports) {
  for (const Report &r : reports)
    if (r.bError) return r.sText;
  return "";
}

// A file in memory holding bytes, its descriptor; -1 with errno.
int InMemoryFile(const std::string &bytes) {
  int fd = memfd_create("request", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (WriteToDescriptor(fd, bytes.data(), static_cast<unsigned>(bytes.size())) < 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// Writes the --report file (if asked for); status becomes 1 when it cannot be.
int WriteReportFile(const Options &options, const CExportReport &report, int status) {
  if (options.report.empty()) return status;
  std::string problem;
  if (!WriteReportJson(report, options.report, options.reportShown, &problem)) {
    fprintf(stderr, "zpwkw-export: %s\n", problem.c_str());
    return 1;
  }
  return status;
}

int Work(Job *job) {
  Options &options = job->options;
  job->report.SetOutcome(false, !options.perFamily.empty() ? options.perFamilyShown.c_str() : options.outShown.c_str());

  g_szDoing = "reading the request";
  g_nAllocFailuresAtStart = ZPFlat_GetAllocFailures();
  // The library's warnings and errors join the program's reports; its other
  // messages go to standard error at once, one line each, and standard
  // output stays clean.
  ConfigureLibraryMessages(options.verbose, options.quiet, !options.quiet && isatty(2), options.refs);
  ZPWKW_SetMessageHandler(OnLibraryMessage, &job->reports);
  job->source.options = &options;
  if (options.out == "-") job->nOutFd = fcntl(1, F_DUPFD_CLOEXEC, 3);

  CRequestFile requestFile(options.request, options.requestPath);
  job->requestName = requestFile.Name();
  {
    std::string problem;
    if (!requestFile.Load(&problem)) {
      if (requestFile.Error() == ENOMEM || RanOutOfMemory()) return OutOfMemory();
      return Failed(job, problem);
    }
  }
  const std::string &text = requestFile.Bytes();
  const std::string &requestName = requestFile.Name();
  FM_XMLNode &request = requestFile.Tree();
  int error = 0;
  FM_XMLPOS pos = nullptr;
  if (request.GetFirst("CLIENTTEMPLATE", nullptr, &pos) == nullptr)
    return Failed(job, requestName + ": the request has no CLIENTTEMPLATE element");
  const char *product = ZPWKW_RequestChildText(&request, "PRODUCT");
  // YEAR as the walk reads it; --year is the dictionary's year and the
  // default year of the walk.
  const CRequestYear years(ZPWKW_RequestChildText(&request, "YEAR"), options.year);
  if (!years.Usable()) return Failed(job, requestName + ": " + years.Failure());
  const int year = years.DictionaryYear();
  int txMode = options.txMode != 0 ? options.txMode : ZPWKW_TxModeForProduct(product);
  const int walkYear = years.FamilyYear();
  job->walkYear = walkYear;
  if (options.families.empty() && options.perFamily.empty()) {
    pos = nullptr;
    if (ListSource(request.GetFirst("FAMILIES", nullptr, &pos)) == ZPWKW_LIST_FROM_CALLBACK)
      return Failed(job, requestName + ": FAMILIES of type zepralist or zepramarked take families from the "
                                       "database: give --families all or --families marked");
    pos = nullptr;
    if (ListSource(request.GetFirst("CLIENTS", nullptr, &pos)) == ZPWKW_LIST_FROM_CALLBACK)
      Warn(&job->reports, "CLIENTS of type zepralist or zepramarked need a client callback; no clients exported");
  }

  // The dictionary first: a missing one is said before the database is read.
  g_szDoing = "loading the keyword dictionary";
  ZPWKW_Init_t settings = {options.refs.c_str(), 1, year};
  ZPWKW_init(&settings);
  ZPWKW_SetJobs(options.jobs);
  if (chdir(options.refs.c_str()) != 0)
    return Failed(job, options.refs + ": the reference folder (--refs) cannot be entered: " + DescribeCode(errno));
  CExportKwXML exporter;
  error = 0;
  // What the dictionary's reader says of its file is held back: a missing
  // dictionary is one line.
  HoldLibraryBanners(true);
  const bool loaded = exporter.Init(txMode, year, &error);
  HoldLibraryBanners(false);
  if (!loaded) {
    if (error == ENOMEM || RanOutOfMemory()) return OutOfMemory();
    char name[32];
    snprintf(name, sizeof name, "ZP%cW1_%.2d.ZPE", '0' + txMode, year % 100);
    struct stat st;
    if (stat(name, &st) != 0 && errno == ENOENT) {
      DropHeldBanners();
      return Failed(job, "the keyword dictionary for tx mode " + std::to_string(txMode) + " and year " +
                             std::to_string(year) + " is " + name + ", which the reference folder " + options.refs +
                             " does not hold; build it from its text with 'zpwkw-dict -o " + options.refs + "/" +
                             name + " SOURCE' (docs/dictionary-text.md)");
    }
    ShowHeldBanners();
    return Failed(job, options.refs + "/" + name + ": " + DescribeCode(error));
  }
  ShowHeldBanners();
  g_szDoing = "opening the client database";
  error = 0;
  if (!CZpDb::OpenDatabase(options.db.c_str(), &error)) {
    if (error == ENOMEM || RanOutOfMemory()) return OutOfMemory();
    return Failed(job, options.db + ": cannot open the client database: " + DescribeCode(error));
  }

  // The check sees the database too: a CLIENT it does not hold ends the
  // client list, which the check says at that CLIENT's line, and so do the
  // clients without the return a section reads (the families of the
  // database only with --strict; else the walk tells them).
  CheckScope_t scope;
  scope.nOptionYear = options.year;
  scope.families = options.families;
  scope.bPerFamily = !options.perFamily.empty();
  scope.bScanDatabase = options.strict;
  scope.bLookUpClients = !options.quiet || options.strict;  // the warnings are read, or fail the export
  std::string problem;
  const bool checked = CheckBeforeExport(requestName, text, &request, exporter.m_pKwList, options.quiet, scope,
                                         &job->returns, &job->warnings, &problem);
  job->report.SetWarnings(&job->requestName, &job->warnings);
  if (!checked) {
    CZpDb::CloseDatabase();
    return Failed(job, problem);
  }
  const size_t warnings = job->warnings.size();
  if (options.strict && warnings > 0) {
    CZpDb::CloseDatabase();
    return Failed(job, requestName + ": " + std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings") +
                           " and --strict: nothing written");
  }


  FamilySource &source = job->source;
  source.year = walkYear;
  source.markedOnly = options.families == "marked";
  source.progress = !options.quiet && isatty(2);
  source.damaged = &job->damaged;
  if (!options.families.empty() || !options.perFamily.empty())
    exporter.SetNextFamilyCallBack(&source, NextFamily);
  // What the walk met comes through the events, on this thread.
  ZPWKW_SetEventHandler(OnExportEvent, job);

  // The family callback only hands out the store's family numbers: the
  // library may ask it ahead and build the families on its workers (not past
  // a family that did not load, at which a per-family export ends).
  ZPWKW_SetFamilyLookAhead(1);

  int status = 0;
  error = 0;
  bool oom = false;
  if (!options.perFamily.empty()) {
    g_szDoing = "exporting one file per family";
    source.stopAtDamage = true;
    job->report.SetElementsKnown(false);
    // The library reads the request by name: from standard input, it reads
    // the bytes the check read, from a file in memory.
    std::string requestPath = options.requestPath;
    if (requestFile.IsStandardInput()) {
      int memory = InMemoryFile(text);
      if (memory < 0) {
        if (errno == ENOMEM) return OutOfMemory();
        CZpDb::CloseDatabase();
        return Failed(job, "standard input: the request cannot be kept for the per-family export: " +
                               DescribeCode(errno));
      }
      requestPath = "/proc/self/fd/" + std::to_string(memory);
    }
    bool ok = exporter.ExportFilePerFamily(options.perFamily.c_str(), 0, requestPath.c_str(), &error);
    ShowProgress(&source, true);
    if (error == ENOMEM || RanOutOfMemory()) {
      oom = true;
      status = OutOfMemory();
    } else {
      PrintReports(options, job->reports);
      PrintWalkReturns(requestName, &job->returns, options.quiet);
      if (job->damaged) {
        status = 1;
        job->report.SetFailure(FirstError(job->reports).c_str());
      } else if (!ok) {
        status = Failed(job, options.perFamilyShown + ": " + DescribeCode(error));
      }
      job->report.SetOutcome(ok && !job->damaged, options.perFamilyShown.c_str());
    }
  } else {
    // The response goes out as the walk makes it: to an unnamed (or
    // temporary) file that replaces --out only when the whole export succeeded and no family file
    // was damaged, or straight to standard output.
    g_szDoing = "exporting the request";
    // The elements are counted only for a report that is shown or written.
    if (options.quiet && options.report.empty()) job->report.SetElementsKnown(false);
    const bool toStandardOutput = options.out == "-";
    int handle = job->nOutFd;
    if (!toStandardOutput) {
      handle = ZPWKW_OpenResponseFile(options.out.c_str());
      if (handle < 0) {
        int code = errno;
        if (code == ENOMEM || RanOutOfMemory()) return OutOfMemory();
        CZpDb::CloseDatabase();
        return Failed(job, options.outShown + ": " + DescribeCode(code));
      }
      // A response written under a temporary name (no unnamed files in its
      // folder) is left to a supervisor, which removes it after an interrupt.
      if (job->runsHere && ZPWKW_ResponseFileIsNamed(handle) == 1) SuperviseFromHere(job->folder);
    }
    g_pWriteReport = &job->report;
    g_nWriteErrno = handle < 0 ? EBADF : 0;
    bool ok = handle >= 0 && exporter.ExportToHandle(handle, toStandardOutput ? WriteToStandardOutput : WriteToResponseFile,
                                                     &request, options.header, &error);
    g_pWriteReport = nullptr;
    ShowProgress(&source, true);
    oom = error == ENOMEM || RanOutOfMemory();
    bool keep = ok && !oom && !job->damaged;
    int closeError = 0;
    if (!toStandardOutput) {
      if (!keep) {
        ZPWKW_DiscardResponseFile(handle);
      } else {
        // Named over an old file, the response has a temporary name for a
        // moment: an interrupt waits until it stands under its own.
        HoldInterrupts(true);
        closeError = ZPWKW_CommitResponseFile(handle);
        HoldInterrupts(false);
      }
      if (closeError == ENOMEM) oom = true;
    }
    oom = oom || RanOutOfMemory();
    // Nothing may allocate once the response stands, unless the export failed.
    const char *shown = toStandardOutput ? "standard output" : options.outShown.c_str();
    if (oom) {
      status = OutOfMemory();
    } else {
      PrintReports(options, job->reports);
      PrintWalkReturns(requestName, &job->returns, options.quiet);
      // A code that a section set on the way (a client without a snapshot,
      // say) is part of a successful export, as the library keeps partial
      // output: it is in the report, and does not fail the export.
      if (!ok && g_nWriteErrno != 0) {
        status = Failed(job, std::string(shown) + ": " + DescribeCode(g_nWriteErrno));
      } else if (!ok) {
        status = Failed(job, requestName + ": the export failed: " + DescribeCode(error));
      } else if (job->damaged) {
        job->report.SetFailure(FirstError(job->reports).c_str());
        status = Failed(job, toStandardOutput ? "standard output: the response written there lacks the damaged families"
                                              : options.outShown + ": not written");
      } else if (closeError != 0) {
        status = Failed(job, std::string(shown) + ": " + DescribeCode(closeError));
      }
      job->report.SetOutcome(status == 0, toStandardOutput ? "-" : options.outShown.c_str());
    }
  }
  ZPWKW_SetEventHandler(nullptr, nullptr);
  CZpDb::CloseDatabase();
  if (oom) return status;
  if (!options.quiet) job->report.Print(stderr);
  return status;
}

// The export (in the supervised child, or here): a lack of memory anywhere
// ends it with one line, and no response file is written or replaced. Else
// the JSON report is written, also when the export failed (it says why).
int ExportWork(void *data) {
  Job *job = static_cast<Job *>(data);
  int status = 1;
  try {
    status = Work(job);
  } catch (const std::bad_alloc &) {
    ZPFlat_NoteAllocFailure();
    return OutOfMemory();
  }
  if (g_bOutOfMemory) return status;
  return WriteReportFile(job->options, job->report, status);
}

}  // namespace

// Whether folder (where what names goes) exists and may be written; says
// why not, naming role, when it does not.
static bool WritableFolder(const std::string &what, const char *role, const std::string &folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "zpwkw-export: %s: %s, %s, does not exist; nothing exported\n", what.c_str(), role,
            folder.c_str());
    return false;
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    fprintf(stderr, "zpwkw-export: %s: %s, %s, cannot be written (%s); nothing exported\n", what.c_str(), role,
            folder.c_str(), DescribeCode(errno).c_str());
    return false;
  }
  return true;
}

static int Run(int argc, char **argv) {
  enum { kOptCheck = 1000, kOptStrict, kOptReport };  // long options without a short form
  static const struct option kLong[] = {
      {"db", required_argument, nullptr, 'd'},       {"refs", required_argument, nullptr, 'r'},
      {"out", required_argument, nullptr, 'o'},      {"per-family", required_argument, nullptr, 'p'},
      {"txmode", required_argument, nullptr, 't'},   {"year", required_argument, nullptr, 'y'},
      {"families", required_argument, nullptr, 'f'}, {"header", no_argument, nullptr, 'H'},
      {"quiet", no_argument, nullptr, 'q'},          {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},        {"check", no_argument, nullptr, kOptCheck},
      {"strict", no_argument, nullptr, kOptStrict},  {"verbose", no_argument, nullptr, 'v'},
      {"jobs", required_argument, nullptr, 'j'},     {"report", required_argument, nullptr, kOptReport},
      {nullptr, 0, nullptr, 0}};
  Job job;
  Options &options = job.options;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":d:r:o:p:t:y:f:j:HqvhV", kLong, nullptr)) != -1) {
    switch (c) {
      case 'd': options.db = optarg; break;
      case 'r': options.refs = optarg; break;
      case 'o': options.out = optarg; break;
      case 'p': options.perFamily = optarg; break;
      case 't':
        if (!ParseInt(optarg, 1, 4, &options.txMode)) return UsageError("--txmode takes 1, 2, 3 or 4");
        break;
      case 'y':
        if (!ParseInt(optarg, 1, 9999, &options.year)) return UsageError("--year takes a year such as 2023");
        break;
      case 'f':
        options.families = optarg;
        if (options.families != "all" && options.families != "marked")
          return UsageError("--families takes 'all' or 'marked'");
        break;
      case 'H': options.header = true; break;
      case 'q': options.quiet = true; break;
      case kOptCheck: options.check = true; break;
      case kOptStrict: options.strict = true; break;
      case kOptReport: options.report = optarg; break;
      case 'j':
        if (!ParseInt(optarg, 0, 1024, &options.jobs)) return UsageError("--jobs takes a number from 0 to 1024");
        break;
      case 'v': options.verbose = true; break;
      case 'h': fputs(kUsage, stdout); fputs(kHelp, stdout); return 0;
      case 'V': printf("zpwkw-export %s\n", ZPWKW_TOOL_VERSION); return 0;
      default: return UsageError(OptionError(c, argv));
    }
  }
  if (optind + 1 != argc)
    return UsageError(optind == argc ? "no request file given" : "give exactly one request file");
  options.request = argv[optind];
  if (options.quiet && options.verbose) return UsageError("--quiet and --verbose do not go together");
  if (options.perFamily == "-") return UsageError("--per-family takes a folder; '-' is none");
  if (options.report == "-" && options.out == "-")
    return UsageError("--report - and --out - both name standard output; give one of them a file");
  if (options.check) {
    // The check's report never goes over an input either.
    if (!options.report.empty() && options.report != "-") {
      options.requestPath = options.request;
      std::string clash = CInputs(options).Clash(Absolute(options.report));
      if (!clash.empty()) return Refuse(options.report + ": --report names " + clash + ", an input of the check");
    }
    return RunCheckCommand(options.request, options.refs, options.db, options.txMode, options.year, options.families,
                           !options.perFamily.empty(), options.report);
  }
  if (options.db.empty()) return UsageError("--db DIR is missing");
  if (options.refs.empty()) return UsageError("--refs DIR is missing");
  if (options.out.empty() == options.perFamily.empty())
    return UsageError("give either --out FILE or --per-family DIR");
  if (options.header && !options.perFamily.empty())
    return UsageError("--header goes with --out only");

  // The program changes into the reference folder: fix every path first.
  options.db = Absolute(options.db);
  options.refs = Absolute(options.refs);
  options.requestPath = options.request == "-" ? "-" : Absolute(options.request);
  options.outShown = options.out;
  options.perFamilyShown = options.perFamily;
  options.reportShown = options.report == "-" ? "standard output" : options.report;
  if (options.jobs == 0) {  // every processor, counted where the library counts them
    ZPWKW_SetJobs(0);
    options.jobs = ZPWKW_GetJobsInUse();
  }
  // What must hold before any work: the reference folder exists, and the
  // folders that the response and the report go to exist and can be written.
  {
    struct stat st;
    if (stat(options.refs.c_str(), &st) != 0) {
      fprintf(stderr, "zpwkw-export: %s: the reference folder (--refs) %s\n", options.refs.c_str(),
              errno == ENOENT ? "does not exist" : DescribeCode(errno).c_str());
      return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
      fprintf(stderr, "zpwkw-export: %s: the reference folder (--refs) is not a folder\n", options.refs.c_str());
      return 1;
    }
  }
  CInputs inputs(options);
  std::string folder;  // where the temporary files go
  if (options.out == "-") {
    // Standard output: written through, no temporary file.
  } else if (!options.out.empty()) {
    options.out = Absolute(options.out);
    struct stat st;
    if (stat(options.out.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return Refuse(options.out + ": --out names a folder; give a file name (or - for standard output)");
    std::string clash = inputs.Clash(options.out);
    if (clash == "the request file") return Refuse("--out names the request file");
    if (!clash.empty()) return Refuse(options.out + ": --out names " + clash + ", an input of the export");
    // A symbolic link is followed: the file it leads to is replaced, its
    // temporary file beside it.
    folder = FolderOf(ResolveTarget(options.out));
    if (!WritableFolder(options.out, "the folder of --out", folder)) return 1;
  } else {
    // "out/" is the folder out: its parent is the one that must exist.
    while (options.perFamily.size() > 1 && options.perFamily.back() == '/') options.perFamily.pop_back();
    options.perFamily = Absolute(options.perFamily);
    if (const char *name = inputs.FolderName(options.perFamily))
      return Refuse(options.perFamily + ": --per-family names " + name +
                    "; its files would land among the inputs");
    struct stat st;
    if (stat(options.perFamily.c_str(), &st) != 0) {
      if (!WritableFolder(options.perFamily, "the folder that holds --per-family", FolderOf(options.perFamily)))
        return 1;
      if (mkdir(options.perFamily.c_str(), 0777) != 0) {
        fprintf(stderr, "zpwkw-export: %s: %s\n", options.perFamily.c_str(), DescribeCode(errno).c_str());
        return 1;
      }
    } else if (!S_ISDIR(st.st_mode)) {
      return Refuse(options.perFamily + ": --per-family names a file; give a folder");
    } else if (!WritableFolder(options.perFamily, "the --per-family folder", options.perFamily)) {
      return 1;
    }
    // A file the export may write in the folder that is (or leads to) an input.
    if (DIR *dir = opendir(options.perFamily.c_str())) {
      // Closed on every way out, a failed allocation included.
      struct DirScope {
        DIR *p;
        ~DirScope() { closedir(p); }
      } scope{dir};
      std::string refused;
      while (struct dirent *e = readdir(dir)) {
        if (!IsPerFamilyName(e->d_name)) continue;
        std::string clash = inputs.Clash(options.perFamily + "/" + e->d_name);
        if (clash == "the request file") {
          refused = "the request file has a per-family file name inside --per-family DIR";
          break;
        }
        if (!clash.empty()) {
          refused = options.perFamily + "/" + e->d_name + ": a per-family file name that is " + clash;
          break;
        }
      }
      if (!refused.empty()) return Refuse(refused);
    }
    folder = options.perFamily;
  }
  if (!options.report.empty() && options.report != "-") {
    options.report = Absolute(options.report);
    std::string clash = inputs.Clash(options.report);
    if (!clash.empty()) return Refuse(options.report + ": --report names " + clash + ", an input of the export");
    if (options.report == options.out) return Refuse("--report and --out name the same file");
    struct stat st;
    if (stat(options.report.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return Refuse(options.report + ": --report names a folder; give a file name");
    if (!WritableFolder(options.report, "the folder of --report", FolderOf(ResolveTarget(options.report))))
      return 1;
  }
  // Only the one-file export without a report file writes nothing under a
  // temporary name where the folder takes unnamed files: it runs here,
  // without the supervisor's fork (a third of a millisecond), unless its
  // response gets a temporary name after all (SuperviseFromHere).
  job.folder = folder;
  if (options.perFamily.empty() && (options.report.empty() || options.report == "-")) {
    job.runsHere = true;
    return RunHere(ExportWork, &job);
  }
  return RunSupervised(ExportWork, &job, folder);
}

int main(int argc, char **argv) {
  // A closed standard error (or output) must not end the export: writes to
  // it fail instead, and the exit status tells how the export went.
  signal(SIGPIPE, SIG_IGN);
  // A file that passes the size limit (ulimit -f) fails with EFBIG and is named.
  signal(SIGXFSZ, SIG_IGN);
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc &) {
    ZPFlat_NoteAllocFailure();
    return OutOfMemory();
  }
}
