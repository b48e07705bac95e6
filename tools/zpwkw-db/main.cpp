// zpwkw-db: lists the families and clients of a client database folder,
// checks that every family file loads, and rewrites the folder's index. It
// reads the folder through the host's client store, exactly as an export
// does, so what it reports is what an export will meet.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ToolUsage.h"
#include "FamFile.h"
#include "FamMem.h"
#include "FamilyFiles.h"
#include "MemRec.h"
#include "PQPageRdr.h"
#include "RequestRules.h"
#include "ZpDb.h"

#ifndef ZPWKW_TOOL_VERSION
// Stands in when the build defines no version; -V prints it.
#define ZPWKW_TOOL_VERSION "unknown"
#endif

namespace {

const char kUsage[] = "Usage: zpwkw-db [OPTION]... (list | check | index) DIR\n";

const char kHelp[] =
    "List, check or index a client database folder (family files F<n>_<year>.xml).\n"
    "\n"
    "Commands:\n"
    "  list DIR             one line per client: family, year, marked, client,\n"
    "                       type, return versions, name\n"
    "  check DIR            load every family file; print each problem as\n"
    "                       FILE:LINE: PROBLEM\n"
    "  index DIR            rewrite the index DIR/zpdb.idx from the family files;\n"
    "                       refused when a family file is damaged\n"
    "\n"
    "Options:\n"
    "  -y, --year YEAR      only the family files of that tax year (list, check)\n"
    "  -m, --marked         only marked families (list)\n"
    "  -f, --force          write the index even when family files are damaged\n"
    "  -q, --quiet          no summary line (check)\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Exit status: 0 success, 1 a damaged family file or a failure, 2 usage error.\n";

const char kTool[] = "zpwkw-db";

// The parsed command line. main fills it and refuses wrong combinations before a command runs, so
// List, Check and Index do not test them again.
struct Options {
  std::string command, folder;
  int year = 0;  // 0: every year
  bool marked = false;
  bool force = false;
  bool quiet = false;
};

int UsageError(const std::string &message) { return ::UsageError(kTool, kUsage, message); }

// Takes a whole decimal number from 1900 to 2100 and leaves *year alone on failure. errno is
// cleared first because strtol sets it on overflow but does not reset it on success. end == text
// catches text without digits, and *end catches a tail, as in "2023x".
bool ParseYear(const char *text, int *year) {
  char *end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 1900 || v > 2100) return false;
  *year = static_cast<int>(v);
  return true;
}

// Client text is single-byte Windows-1252; the terminal wants UTF-8.
std::string Utf8From1252(const char *text) {
  static const unsigned short kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
    unsigned c = *p;
    // Windows-1252 differs from Unicode only in this range; from 0xA0 up the byte is already the
    // code point. So 0xE9 skips the table and becomes the two bytes C3 A9 below, and only values
    // from the table can need three bytes.
    if (c >= 0x80 && c < 0xA0) c = kHigh[c - 0x80];
    if (c < 0x20 || c == 0x7F) {
      out += '?';  // control bytes would upset the columns
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// "Last, First" from keywords 102 and 103 of the permanent record; "-" when
// the client has neither.
std::string ClientName(CFamMem *client) {
  // The record has to be loaded before its keywords are asked for. A client without a record, or
  // whose record does not load, keeps both names empty and ends as "-".
  CMemRecPerm *perm = client->GetPermRec();
  char last[64] = "", first[64] = "";
  if (perm != nullptr && perm->LoadRec()) {
    // A failed read may leave anything in the buffer, so it is emptied again.
    if (!perm->GetKwValue(102, last, sizeof last)) last[0] = '\0';
    if (!perm->GetKwValue(103, first, sizeof first)) first[0] = '\0';
  }
  std::string name = Utf8From1252(last);
  // The comma goes in only between two names: "Smith" and "Ann" give "Smith, Ann", while a first
  // name alone gives just "Ann".
  if (first[0] != '\0') name += (name.empty() ? "" : ", ") + Utf8From1252(first);
  return name.empty() ? "-" : name;
}

// The return versions the page reader can start on, in the words of a
// request: production, snapfed, snapque (TAXRETURN source) and the plan
// letters A to Z (CLIENT id="417 A"); "-" for none.
std::string ReturnVersions(void *reader, const FamilyFile_t &file, CFamMem *client) {
  // kVersions and kNames run in parallel, and the first loop's bound of 3 must follow their
  // length. The plan letters are their own numbers, 1 for A up to 26 for Z.
  static const int kVersions[] = {0, 40, 50};
  static const char *const kNames[] = {"production", "snapfed", "snapque"};
  std::string out;
  // Required by the calls but not looked at: a version that cannot be started is simply not
  // listed. A client with the production return and plan A gives "production,A".
  int error = 0;
  long id = client->GetClientId();
  int year = client->GetTaxYear();
  for (int i = 0; i < 3; ++i)
    if (DODAzez_PQPageRdr_StartClient_File(reader, file.sPath.c_str(), id, kVersions[i], year, &error))
      out += std::string(out.empty() ? "" : ",") + kNames[i];
  for (int plan = 1; plan <= 26; ++plan)
    if (DODAzez_PQPageRdr_StartClient_File(reader, file.sPath.c_str(), id, plan, year, &error))
      out += std::string(out.empty() ? "" : ",") + static_cast<char>('A' + plan - 1);
  return out.empty() ? "-" : out;
}

// Members in the order a family export writes them: household head,
// spouse, the head's dependants, the spouse's dependants.
std::vector<CFamMem *> Members(CFamFile *family) {
  // The pointers come from the family object and are not freed here. List uses them only while
  // that object is alive.
  std::vector<CFamMem *> members;
  if (CFamMem *head = family->GetHH()) members.push_back(head);
  long spouseId = 0;
  if (family->GetFamilySpouseId(&spouseId))
    if (CFamMem *spouse = family->GetMemberById(spouseId)) members.push_back(spouse);
  // One cursor serves both walks, one after the other. Each walk begins with its First call, which
  // is handed the cursor before any Next call uses it.
  int cursor = 0;
  for (CFamMem *m = family->GetHHDepFirst(&cursor); m != nullptr; m = family->GetHHDepNext(&cursor))
    members.push_back(m);
  for (CFamMem *m = family->GetSpsDepFirst(&cursor); m != nullptr; m = family->GetSpsDepNext(&cursor))
    members.push_back(m);
  return members;
}

// Prints a damaged family file's load error as FILE:LINE: PROBLEM.
void PrintLoadError(FILE *to, const FamilyFile_t &file, const CFamFile &family) {
  // The family's own text is printed as it is, with no file name put before it. Only when there is
  // none does the fallback build the FILE:LINE form itself, with 0 for the line.
  const char *problem = family.GetLoadError();
  if (problem != nullptr && *problem != '\0')
    fprintf(to, "%s\n", problem);
  else
    fprintf(to, "%s:0: the family file does not load\n", file.sPath.c_str());
}

// The fault lies in the name and not in a line of the file, so the line number is 0; this keeps
// the form of the other problems.
void PrintIgnored(FILE *to, const std::string &path) {
  fprintf(to, "%s:0: not a family file name (F<family>_<year>.xml, a regular file); "
              "the database reads nothing from it\n", path.c_str());
}

// Opens the database and then lists its files. The order matters because CFamilyFiles::Read works
// on the open database, and || skips it when the opening failed. Both report through the same
// error variable, so one message serves for either.
bool ReadFolder(const Options &options, CFamilyFiles *files) {
  int error = 0;
  if (!CZpDb::OpenDatabase(options.folder.c_str(), &error) || !files->Read(options.year, &error)) {
    fprintf(stderr, "%s: %s: cannot read the database folder: %s\n", kTool, options.folder.c_str(),
            strerror(error));
    return false;
  }
  return true;
}

int List(const Options &options) {
  CFamilyFiles files;
  if (!ReadFolder(options, &files)) return 1;
  void *reader = DODAzez_GetPQPageRdrHandle();
  if (reader == nullptr) {
    fprintf(stderr, "%s: no memory for a page reader\n", kTool);
    return 1;
  }
  int status = 0;
  printf("%-10s %-4s %-6s %-10s %-7s %-20s %s\n", "FAMILY", "YEAR", "MARKED", "CLIENT", "TYPE",
         "RETURNS", "NAME");
  for (const FamilyFile_t &file : files.Files()) {
    CFamFile family(file.nFileNo, file.nYear, 0, false);
    if (!family.InitializeFromFile(false)) {
      fflush(stdout);
      PrintLoadError(stderr, file, family);
      status = 1;
      continue;
    }
    if (options.marked && !family.IsMarked()) continue;
    const char *marked = family.IsMarked() ? "yes" : "no";
    std::vector<CFamMem *> members = Members(&family);
    if (members.empty())
      printf("%-10ld %-4d %-6s %-10s %-7s %-20s %s\n", file.nFileNo, file.nYear, marked, "-", "-", "-", "-");
    for (CFamMem *m : members)
      printf("%-10ld %-4d %-6s %-10ld %-7s %-20s %s\n", file.nFileNo, file.nYear, marked, m->GetClientId(),
             ZPWKW_ClientTypeName(m->GetClientType()), ReturnVersions(reader, file, m).c_str(), ClientName(m).c_str());
  }
  DODAzez_ReleasePQPageRdrHandle(reader);
  if (fflush(stdout) != 0) {
    fprintf(stderr, "%s: standard output: %s\n", kTool, strerror(errno));
    return 1;
  }
  return status;
}

// Loads every family file; prints each problem to the given stream and
// returns their count.
long CheckFiles(const CFamilyFiles &files, FILE *to) {
  // Counts files that do not load and names that only look like family files alike.
  long problems = 0;
  for (const FamilyFile_t &file : files.Files()) {
    CFamFile family(file.nFileNo, file.nYear, 0, false);
    if (!family.InitializeFromFile(false)) {
      PrintLoadError(to, file, family);
      ++problems;
    }
  }
  // One misnamed file such as F1001-2023.xml is therefore enough to make check exit with 1 and to
  // hold back index without --force, even when every real family file loads.
  for (const std::string &path : files.Ignored()) {
    PrintIgnored(to, path);
    ++problems;
  }
  return problems;
}

// The problems go to standard output and the summary to standard error, so output sent to a file
// or a pipe holds nothing but problem lines. --quiet drops the summary and leaves the exit status
// as it is.
int Check(const Options &options) {
  CFamilyFiles files;
  if (!ReadFolder(options, &files)) return 1;
  long problems = CheckFiles(files, stdout);
  // Flushed before the summary, so that the problem lines come first and a failed write is not
  // followed by a count.
  if (fflush(stdout) != 0) {
    fprintf(stderr, "%s: standard output: %s\n", kTool, strerror(errno));
    return 1;
  }
  if (!options.quiet)
    fprintf(stderr, "%s: %s: %zu family file%s, %ld problem%s\n", kTool, options.folder.c_str(),
            files.Files().size(), files.Files().size() == 1 ? "" : "s", problems,
            problems == 1 ? "" : "s");
  return problems == 0 ? 0 : 1;
}

// Every family file is loaded before anything is written, so a refusal leaves the existing index
// as it was. Standard output stays unused: the problems go to standard error too.
int Index(const Options &options) {
  CFamilyFiles files;
  if (!ReadFolder(options, &files)) return 1;
  long problems = CheckFiles(files, stderr);
  if (problems != 0 && !options.force) {
    fprintf(stderr, "%s: %s: %ld problem%s; the index is not written (--force writes it anyway)\n",
            kTool, options.folder.c_str(), problems, problems == 1 ? "" : "s");
    return 1;
  }
  int error = 0;
  if (!CZpDb::WriteIndex(options.folder.c_str(), &error)) {
    fprintf(stderr, "%s: %s: cannot write the index: %s\n", kTool, options.folder.c_str(),
            strerror(error));
    return 1;
  }
  // With --force the problems are mentioned again, but the status is 0 because the index was
  // written.
  if (problems != 0)
    fprintf(stderr, "%s: %s: index written despite %ld problem%s (--force)\n", kTool,
            options.folder.c_str(), problems, problems == 1 ? "" : "s");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  static const option kOptions[] = {
      {"year", required_argument, nullptr, 'y'}, {"marked", no_argument, nullptr, 'm'},
      {"force", no_argument, nullptr, 'f'},      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},       {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0}};
  Options options;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":y:mfqhV", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'y':
        if (!ParseYear(optarg, &options.year))
          return UsageError(std::string("--year: '") + optarg + "' is not a year from 1900 to 2100");
        break;
      case 'm': options.marked = true; break;
      case 'f': options.force = true; break;
      case 'q': options.quiet = true; break;
      case 'h': fputs(kUsage, stdout); fputs("\n", stdout); fputs(kHelp, stdout); return 0;
      case 'V': printf("%s %s\n", kTool, ZPWKW_TOOL_VERSION); return 0;
      default: return UsageError(OptionError(c, argv));
    }
  }
  if (argc - optind != 2)
    return UsageError(argc == optind ? "no command given" : argc - optind == 1 ? "no database folder given"
                                                                              : "give one command and one folder");
  options.command = argv[optind];
  options.folder = argv[optind + 1];
  if (options.folder.empty()) return UsageError("the database folder is empty");
  if (options.marked && options.command != "list") return UsageError("--marked goes with list only");
  if (options.force && options.command != "index") return UsageError("--force goes with index only");
  int status;
  if (options.command == "list") {
    status = List(options);
  } else if (options.command == "check") {
    status = Check(options);
  } else if (options.command == "index") {
    if (options.year != 0) return UsageError("index covers every year; --year does not apply");
    status = Index(options);
  } else {
    return UsageError(("unknown command '" + options.command + "'").c_str());
  }
  CZpDb::CloseDatabase();
  return status;
}
