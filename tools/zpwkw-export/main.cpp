// zpwkw-export: exports a request file from a client database folder, with
// the keyword dictionary and tax forms tables of a reference folder, to one
// response file or to one file per family.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FM_XMLNode.h"
#include "FamFile.h"
#include "LibraryMessages.h"
#include "Messages.h"
#include "Supervisor.h"
#include "ZpDb.h"
#include "zpwkw.h"

#ifndef ZPWKW_TOOL_VERSION
#define ZPWKW_TOOL_VERSION "unknown"
#endif

namespace {

const char kUsage[] =
    "Usage: zpwkw-export --db DIR --refs DIR (--out FILE | --per-family DIR) [OPTION]... REQUEST\n";

const char kHelp[] =
    "Export the clients that a request names from a client database to XML.\n"
    "\n"
    "  -d, --db DIR            client database folder (family files)\n"
    "  -r, --refs DIR          reference folder: keyword dictionary, tax forms tables\n"
    "  -o, --out FILE          write the whole response to FILE\n"
    "  -p, --per-family DIR    write one response file per family into DIR\n"
    "  -t, --txmode N          tx mode 1 to 4 for the dictionary (default: from PRODUCT)\n"
    "  -y, --year YEAR         tax year of the dictionary (default: the request's YEAR)\n"
    "  -f, --families WHICH    take families from the database, 'all' or 'marked',\n"
    "                          instead of the request's FAMILY list (also what the\n"
    "                          types zepralist and zepramarked then deliver)\n"
    "  -H, --header            write the response header (VERSION, USER_HDR) first\n"
    "  -q, --quiet             drop the warnings (failures are always shown)\n"
    "  -v, --verbose           also show each tax forms table the library opens\n"
    "  -h, --help              show this help and exit\n"
    "  -V, --version           show the version and exit\n"
    "\n"
    "Relative paths are taken from the current folder. The response file is\n"
    "replaced only when the whole export succeeded. Exit status: 0 success,\n"
    "1 the export failed, 2 usage error.\n";

struct Options {
  std::string db, refs, out, perFamily, request, families;
  int txMode = 0;  // 0: from the request's PRODUCT
  int year = 0;    // 0: from the request's YEAR
  bool header = false;
  bool quiet = false;
  bool verbose = false;  // show the tax forms table names
};

// Family callback state: families from the open database, with progress.
struct FamilySource {
  int year = 0;
  int txMode = 1;
  bool markedOnly = false;
  bool validate = false;       // load each family first (per-family files)
  bool progress = false;
  long done = 0;
  long total = -1;
  time_t lastShown = 0;
  std::vector<long> delivered;
  std::string damage;          // load error of a damaged family file
};

struct Job {
  Options options;
  FamilySource source;
};

int UsageError(const char *message) {
  fprintf(stderr, "zpwkw-export: %s\n%s", message, kUsage);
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

int TxModeForProduct(const char *product) {
  if (strcasecmp(product, "ZAVIDA2") == 0) return 2;
  if (strcasecmp(product, "ZUVEDE3") == 0) return 3;
  if (strcasecmp(product, "RADUZE5013") == 0) return 4;
  return 1;
}

const char *ChildText(const FM_XMLNode *parent, const char *tag) {
  FM_XMLPOS pos = nullptr;
  const FM_XMLNode *child = parent->GetFirst(tag, nullptr, &pos);
  const char *text = child != nullptr ? child->GetData() : nullptr;
  return text != nullptr ? text : "";
}

int ListType(const FM_XMLNode *list) {
  char message[512] = "";
  return FM_XMLNode_CheckAttribute(message, 'E', list, "type", "", "xmllist", "all", "xmlfilter",
                                   "zepralist", "zepramarked", static_cast<const char *>(nullptr));
}

bool SameFile(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string FolderOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// A request whose name is one the per-family export writes into its folder.
bool IsPerFamilyName(const std::string &name) {
  if (name == "XXXXXXXXXXX.XML") return true;
  int a = 0, b = 0, n = 0;
  return sscanf(name.c_str(), "%d_%d.XML%n", &a, &b, &n) == 2 && n == static_cast<int>(name.size());
}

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

// --families decides what the callback delivers; the library's "marked" (a
// zepramarked request, or always with per-family files) does not narrow it.
int NextFamily(void *data, long *family, bool /*marked*/, int *error) {
  FamilySource *source = static_cast<FamilySource *>(data);
  bool markedOnly = source->markedOnly;
  if (source->total < 0) source->total = g_pCZpDb->CountFamilies(source->year, markedOnly);
  source->done = static_cast<long>(source->delivered.size());
  ShowProgress(source, false);
  if (!g_pCZpDb->NextFamily(family, source->year, markedOnly, error)) return 1;
  if (source->validate) {
    CFamFile check(*family, source->year, source->txMode, false);
    if (!check.InitializeFromFile(false)) {
      source->damage = check.GetLoadError();
      if (source->damage.empty()) source->damage = "family " + std::to_string(*family) + ": cannot be loaded";
      return 1;
    }
  }
  source->delivered.push_back(*family);
  return 0;
}

bool ReadWholeFile(const std::string &path, std::string *text, int *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = errno != 0 ? errno : ENOENT;
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

void Warn(const Options &options, const std::string &message) {
  if (!options.quiet) fprintf(stderr, "zpwkw-export: warning: %s\n", message.c_str());
}

std::set<std::string> ExportedIds(FM_XMLNode *response, const char *part, const char *entry) {
  std::set<std::string> ids;
  FM_XMLPOS pos = nullptr;
  FM_XMLNode *list = response->GetFirst(part, nullptr, &pos);
  if (list == nullptr) return ids;
  FM_XMLPOS cursor = nullptr;
  for (FM_XMLNode *e = list->GetFirst(entry, nullptr, &cursor); e != nullptr;
       e = list->GetNext(entry, nullptr, &cursor)) {
    const char *id = e->GetIdent();
    if (id != nullptr) ids.insert(id);
  }
  return ids;
}

// A family that the walk passed over: damaged (an error), missing or ending
// the list (a warning). Returns false for a damaged family file.
bool ExplainMissingFamily(const Options &options, long family, int year, int txMode) {
  CFamFile check(family, year, txMode, false);
  if (check.InitializeFromFile(false)) {
    Warn(options, "family " + std::to_string(family) +
                      " not exported (a family without a household head ends the family list)");
    return true;
  }
  char path[4096] = "";
  struct stat st;
  if (g_pCZpDb->GetFamilyPath(family, year, path, sizeof path) && stat(path, &st) == 0) {
    std::string problem = check.GetLoadError();
    fprintf(stderr, "zpwkw-export: %s\n",
            problem.empty() ? (std::string(path) + ": damaged family file").c_str() : problem.c_str());
    return false;
  }
  Warn(options, "family " + std::to_string(family) + ": no family file for " + std::to_string(year) +
                    "; skipped");
  return true;
}

// Checks what the walk left out and reports it. False when a family file
// was damaged, which fails the export.
bool CheckExported(Job *job, FM_XMLNode *request, FM_XMLNode *response, int walkYear, int walkTxMode) {
  const Options &options = job->options;
  bool sound = true;
  std::set<std::string> families = ExportedIds(response, "FAMILIES", "FAMILY");
  std::vector<long> asked;
  if (!options.families.empty()) {
    asked = job->source.delivered;
  } else {
    FM_XMLPOS pos = nullptr;
    FM_XMLNode *list = request->GetFirst("FAMILIES", nullptr, &pos);
    int type = ListType(list);
    if (list != nullptr && (type == 0 || type == 1 || type == 2)) {
      FM_XMLPOS cursor = nullptr;
      for (FM_XMLNode *e = list->GetFirst("FAMILY", nullptr, &cursor); e != nullptr;
           e = list->GetNext("FAMILY", nullptr, &cursor))
        asked.push_back(atol(e->GetIdent() != nullptr ? e->GetIdent() : ""));
    }
  }
  for (long family : asked)
    if (families.count(std::to_string(family)) == 0)
      sound = ExplainMissingFamily(options, family, walkYear, walkTxMode) && sound;

  if (!options.families.empty()) return sound;
  FM_XMLPOS pos = nullptr;
  FM_XMLNode *list = request->GetFirst("CLIENTS", nullptr, &pos);
  int type = ListType(list);
  if (list == nullptr) return sound;
  if (type == 5 || type == 6) {
    Warn(options, "CLIENTS of type zepralist or zepramarked need a client callback; no clients exported");
    return sound;
  }
  if (type != 0 && type != 1 && type != 2) return sound;
  std::set<std::string> clients = ExportedIds(response, "CLIENTS", "CLIENT");
  FM_XMLPOS cursor = nullptr;
  for (FM_XMLNode *e = list->GetFirst("CLIENT", nullptr, &cursor); e != nullptr;
       e = list->GetNext("CLIENT", nullptr, &cursor)) {
    long client = atol(e->GetIdent() != nullptr ? e->GetIdent() : "");
    if (clients.count(std::to_string(client)) != 0) continue;
    long family = 0;
    int error = 0;
    if (!g_pCZpDb->GetFileId(client, &family, &error)) {
      Warn(options, "client " + std::to_string(client) +
                        " is not in the database; the client list ends there");
      break;
    }
    CFamFile check(family, walkYear, walkTxMode, false);
    if (!check.InitializeFromFile(false)) {
      sound = ExplainMissingFamily(options, family, walkYear, walkTxMode) && sound;
      continue;
    }
    Warn(options, "client " + std::to_string(client) + " not exported");
  }
  return sound;
}

int WriteResponse(FM_XMLNode *response, const std::string &path) {
  int handle = FM_XMLNode_OpenOutputFileHandle(path.c_str());
  if (handle < 0) {
    fprintf(stderr, "zpwkw-export: %s: %s\n", path.c_str(), DescribeCode(errno).c_str());
    return 1;
  }
  errno = 0;
  bool written = response->Serialize(handle, FM_XMLNode_OutputToFileHandle, true, 0) != 0;
  int writeErrno = errno;
  if (FM_XMLNode_CloseOutputFileHandle(handle) < 0 || !written) {
    int code = errno != 0 ? errno : (writeErrno != 0 ? writeErrno : EIO);
    fprintf(stderr, "zpwkw-export: %s: %s\n", path.c_str(), DescribeCode(code).c_str());
    return 1;
  }
  return 0;
}

int Work(void *data) {
  Job *job = static_cast<Job *>(data);
  Options &options = job->options;

  // The library's messages go to standard error, one line each; standard
  // output stays clean.
  ShowLibraryMessages(options.verbose, options.quiet, !options.quiet && isatty(2), options.refs);

  std::string text;
  int error = 0;
  if (!ReadWholeFile(options.request, &text, &error)) {
    fprintf(stderr, "zpwkw-export: %s: %s\n", options.request.c_str(), DescribeCode(error).c_str());
    return 1;
  }
  if (text.empty()) {
    fprintf(stderr, "zpwkw-export: %s: the request file is empty\n", options.request.c_str());
    return 1;
  }
  FM_XMLNode request;
  const char *end = nullptr;
  if (!request.Load(text.c_str(), &end, &error)) {
    int line = 0, column = 0;
    const char *problem = FM_XMLNode_GetLastLoadError(&line, &column);
    fprintf(stderr, "zpwkw-export: %s:%d:%d: not well-formed XML: %s (code %d)\n",
            options.request.c_str(), line, column, problem != nullptr ? problem : "", error);
    return 1;
  }
  FM_XMLPOS pos = nullptr;
  if (request.GetFirst("CLIENTTEMPLATE", nullptr, &pos) == nullptr) {
    fprintf(stderr, "zpwkw-export: %s: the request has no CLIENTTEMPLATE element\n",
            options.request.c_str());
    return 1;
  }
  const char *product = ChildText(&request, "PRODUCT");
  int requestYear = atoi(ChildText(&request, "YEAR"));
  int year = options.year != 0 ? options.year : requestYear;
  if (year == 0) {
    fprintf(stderr, "zpwkw-export: %s: the request has no YEAR; give --year\n", options.request.c_str());
    return 1;
  }
  int txMode = options.txMode != 0 ? options.txMode : TxModeForProduct(product);
  int walkYear = requestYear != 0 ? requestYear : year;
  if (options.families.empty() && options.perFamily.empty()) {
    pos = nullptr;
    int type = ListType(request.GetFirst("FAMILIES", nullptr, &pos));
    if (type == 5 || type == 6) {
      fprintf(stderr,
              "zpwkw-export: %s: FAMILIES of type zepralist or zepramarked take families from the "
              "database: give --families all or --families marked\n",
              options.request.c_str());
      return 1;
    }
  }

  ZPWKW_Init_t settings = {options.refs.c_str(), 1, year};
  ZPWKW_init(&settings);
  error = 0;
  if (!CZpDb::OpenDatabase(options.db.c_str(), &error)) {
    fprintf(stderr, "zpwkw-export: %s: cannot open the client database: %s\n", options.db.c_str(),
            DescribeCode(error).c_str());
    return 1;
  }
  if (chdir(options.refs.c_str()) != 0) {
    fprintf(stderr, "zpwkw-export: %s: %s\n", options.refs.c_str(), DescribeCode(errno).c_str());
    CZpDb::CloseDatabase();
    return 1;
  }
  CExportKwXML exporter;
  error = 0;
  if (!exporter.Init(txMode, year, &error)) {
    char name[32];
    snprintf(name, sizeof name, "ZP%cW1_%.2d.ZPE", '0' + txMode, year % 100);
    fprintf(stderr, "zpwkw-export: %s/%s: %s\n", options.refs.c_str(), name, DescribeCode(error).c_str());
    CZpDb::CloseDatabase();
    return 1;
  }

  FamilySource &source = job->source;
  source.year = walkYear;
  source.txMode = TxModeForProduct(product);
  source.markedOnly = options.families == "marked";
  source.progress = !options.quiet && isatty(2);
  if (!options.families.empty() || !options.perFamily.empty())
    exporter.SetNextFamilyCallBack(&source, NextFamily);

  int status = 0;
  error = 0;
  if (!options.perFamily.empty()) {
    source.validate = true;
    bool ok = exporter.ExportFilePerFamily(options.perFamily.c_str(), 0, options.request.c_str(), &error);
    ShowProgress(&source, true);
    if (!source.damage.empty()) {
      fprintf(stderr, "zpwkw-export: %s\n", source.damage.c_str());
      status = 1;
    } else if (!ok) {
      fprintf(stderr, "zpwkw-export: %s: %s\n", options.perFamily.c_str(), DescribeCode(error).c_str());
      status = 1;
    }
  } else {
    FM_XMLNode response("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
    if (options.header) exporter.ExportHeader(&response, &request, &error);
    bool ok = exporter.Export(&response, &request, &error);
    ShowProgress(&source, true);
    if (!ok) {
      fprintf(stderr, "zpwkw-export: %s: the export failed: %s\n", options.request.c_str(),
              DescribeCode(error).c_str());
      status = 1;
    } else if (!CheckExported(job, &request, &response, walkYear, TxModeForProduct(product))) {
      fprintf(stderr, "zpwkw-export: %s: not written\n", options.out.c_str());
      status = 1;
    } else {
      // A code that a section set on the way (a client without a snapshot,
      // say) is part of a successful export, as the library keeps partial
      // output: it is not reported.
      status = WriteResponse(&response, options.out);
    }
  }
  CZpDb::CloseDatabase();
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  static const struct option kLong[] = {
      {"db", required_argument, nullptr, 'd'},       {"refs", required_argument, nullptr, 'r'},
      {"out", required_argument, nullptr, 'o'},      {"per-family", required_argument, nullptr, 'p'},
      {"txmode", required_argument, nullptr, 't'},   {"year", required_argument, nullptr, 'y'},
      {"families", required_argument, nullptr, 'f'}, {"header", no_argument, nullptr, 'H'},
      {"quiet", no_argument, nullptr, 'q'},          {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},        {"verbose", no_argument, nullptr, 'v'},
      {nullptr, 0, nullptr, 0}};
  Job job;
  Options &options = job.options;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":d:r:o:p:t:y:f:HqvhV", kLong, nullptr)) != -1) {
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
      case 'v': options.verbose = true; break;
      case 'h': fputs(kUsage, stdout); fputs(kHelp, stdout); return 0;
      case 'V': printf("zpwkw-export %s\n", ZPWKW_TOOL_VERSION); return 0;
      case ':': {
        std::string m = std::string("option '") + argv[optind - 1] + "' needs an argument";
        return UsageError(m.c_str());
      }
      default: {
        std::string m = optopt != 0 ? std::string("unknown option '-") + static_cast<char>(optopt) + "'"
                                    : std::string("unknown option '") + argv[optind - 1] + "'";
        return UsageError(m.c_str());
      }
    }
  }
  if (optind + 1 != argc)
    return UsageError(optind == argc ? "no request file given" : "give exactly one request file");
  options.request = argv[optind];
  if (options.db.empty()) return UsageError("--db DIR is missing");
  if (options.refs.empty()) return UsageError("--refs DIR is missing");
  if (options.out.empty() == options.perFamily.empty())
    return UsageError("give either --out FILE or --per-family DIR");
  if (options.header && !options.perFamily.empty())
    return UsageError("--header goes with --out only");

  // The program changes into the reference folder: fix every path first.
  options.db = Absolute(options.db);
  options.refs = Absolute(options.refs);
  options.request = Absolute(options.request);
  if (!options.out.empty()) {
    options.out = Absolute(options.out);
    if (SameFile(options.out, options.request)) return UsageError("--out names the request file");
  }
  if (!options.perFamily.empty()) {
    options.perFamily = Absolute(options.perFamily);
    struct stat st;
    if (stat(options.perFamily.c_str(), &st) != 0 && mkdir(options.perFamily.c_str(), 0777) != 0) {
      fprintf(stderr, "zpwkw-export: %s: %s\n", options.perFamily.c_str(), DescribeCode(errno).c_str());
      return 1;
    }
    std::string name = options.request.substr(options.request.rfind('/') + 1);
    if (SameFile(FolderOf(options.request), options.perFamily) && IsPerFamilyName(name))
      return UsageError("the request file has a per-family file name inside --per-family DIR");
  }
  std::string folder = !options.out.empty() ? FolderOf(options.out) : options.perFamily;
  return RunSupervised(Work, &job, folder);
}
