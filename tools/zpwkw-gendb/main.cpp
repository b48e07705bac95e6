// zpwkw-gendb: writes a synthetic client database of N families for one tax
// year, deterministic from the seed, with its index, optionally with families
// without a household head and damaged family files at given numbers; or
// rewrites the index of an existing database folder.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "ToolUsage.h"
#include "FamilyGenerator.h"
#include "ZpDb.h"

#ifndef ZPWKW_TOOL_VERSION
// Fallback for a build that does not define the version itself; --version then prints "zpwkw-gendb
// unknown".
#define ZPWKW_TOOL_VERSION "unknown"
#endif

namespace {

const char kUsage[] =
    "Usage: zpwkw-gendb (--out DIR [--families N] [--seed S] [--year YEAR] [--headless LIST] "
    "[--damaged LIST] | --index DIR) [--quiet]\n";

// Printed after kUsage for --help. The defaults named here are plain text, so they have to be kept
// in step with the initial values in main, and the order of the damage kinds with kCycle.
const char kHelp[] =
    "Write a synthetic client database (family files F<n>_<year>.xml and the\n"
    "index zpdb.idx) for benchmarks and load tests, or rewrite the index of an\n"
    "existing database folder.\n"
    "\n"
    "  -o, --out DIR        folder to write (created if missing; existing family\n"
    "                       files of the same numbers and year are replaced)\n"
    "  -n, --families N     number of families, numbered 1 to N (default 100)\n"
    "  -s, --seed S         seed; the same seed gives the same files (default 1)\n"
    "  -y, --year YEAR      tax year of the families (default 2023)\n"
    "  -H, --headless LIST  these families have no household head: the head is\n"
    "                       written as a dependant (type 3), all else unchanged\n"
    "  -D, --damaged LIST   write these family files damaged, each item N or\n"
    "                       N:KIND; KIND is one of\n"
    "                         truncated  only the first half of the file's bytes\n"
    "                         element    an unknown element <kw> in the head's <perm>\n"
    "                         type       the last client's type is 5\n"
    "                         empty      an empty file\n"
    "                       an item without KIND (a range is one item) takes the\n"
    "                       kind of its place in the list: 1st truncated, 2nd\n"
    "                       element, 3rd type, 4th empty, 5th truncated, ...\n"
    "  -i, --index DIR      only rewrite the index of the database folder DIR\n"
    "  -q, --quiet          no progress line\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "A LIST is family numbers from 1 to N separated by commas, with ranges A-B:\n"
    "--headless 1600,1601 --damaged 1603,1700:empty,1990-1992. Every other family\n"
    "file is the same as without these options.\n"
    "\n"
    "Each family has 1 to 5 clients (about 3), each client about 200 keywords in\n"
    "its permanent record with groups, and heads and spouses a production return\n"
    "of about 20 pages of about 20 fields with a few table pages.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// Reads a whole decimal number within lo to hi, both included. On failure *out keeps its old
// value, so a caller's default survives.
bool ParseNumber(const char *text, long long lo, long long hi, long long *out) {
  char *end;
  errno = 0;
  long long v = strtoll(text, &end, 10);
  // errno catches overflow, which is why it is cleared before the call: strtoll leaves it alone on
  // success. end == text catches text without digits, and the check of *end refuses trailing
  // characters such as "12x".
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Parses a LIST (N, A-B, N:KIND, A-B:KIND, separated by commas) of family
// numbers 1 to families into *items; KIND only where kinds is true. False,
// with a message in *problem, for anything else.
bool ParseFamilyList(const std::string &text, long long families, bool kinds,
                     std::map<long, CFamilyGenerator::EDamage> *items, std::string *problem) {
  static const CFamilyGenerator::EDamage kCycle[] = {CFamilyGenerator::kTruncated, CFamilyGenerator::kElement,
                                                     CFamilyGenerator::kType, CFamilyGenerator::kEmpty};
  // place counts the items of the list, not the families, so a range such as 3-9 uses up one step
  // of the cycle.
  size_t start = 0, place = 0;
  if (text.empty()) {
    *problem = "the list is empty";
    return false;
  }
  // The <= lets a trailing comma produce one last empty item, which ParseNumber then refuses: for
  // "1," start becomes 2, equal to the size. After the real last item start is size + 1, which
  // ends the loop.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? text.size() + 1 : comma + 1;
    // The place advances even when the item names its own kind: in "5,6:empty,7" family 5 is
    // truncated and family 7, in third place, gets kType.
    CFamilyGenerator::EDamage kind = kCycle[place++ % 4];
    size_t colon = item.find(':');
    if (colon != std::string::npos) {
      // kNoDamage doubles as the error value here: DamageNamed gives it for an unknown word, and a
      // list that takes no kinds gets it for any colon.
      kind = kinds ? CFamilyGenerator::DamageNamed(item.substr(colon + 1)) : CFamilyGenerator::kNoDamage;
      if (kind == CFamilyGenerator::kNoDamage) {
        *problem = "'" + item + "': " + (kinds ? "the kind is not truncated, element, type or empty"
                                               : "no kind is taken here, only family numbers");
        return false;
      }
      item.resize(colon);
    }
    size_t dash = item.find('-');
    long long lo = 0, hi = 0;
    // A single number becomes a range of one; the comma expression sets hi and yields true. For a
    // range, lo is the lower bound of the second number, so "7-3" is refused and "4-4" is
    // accepted. With 0 families no number passes.
    bool ok = dash == std::string::npos
                  ? ParseNumber(item.c_str(), 1, families, &lo) && (hi = lo, true)
                  : ParseNumber(item.substr(0, dash).c_str(), 1, families, &lo) &&
                        ParseNumber(item.substr(dash + 1).c_str(), lo, families, &hi);
    if (!ok) {
      *problem = "'" + item + "' is not a family number from 1 to " + std::to_string(families) +
                 " or a range A-B of them";
      return false;
    }
    // A number given twice keeps the kind of its last item: "3,3:empty" leaves family 3 empty.
    for (long long f = lo; f <= hi; ++f) (*items)[static_cast<long>(f)] = kind;
  }
  return true;
}

int UsageError(const std::string &message) { return ::UsageError("zpwkw-gendb", kUsage, message); }

// Replaces the file at path with exactly these bytes. Empty text succeeds and leaves a file of
// zero bytes, which the kind "empty" relies on.
bool WriteWhole(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered bytes may reach the disk only in fclose, so a full disk can show up here after fwrite
  // reported success.
  if (fclose(f) != 0) ok = false;
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  static const option kOptions[] = {
      {"out", required_argument, nullptr, 'o'},   {"families", required_argument, nullptr, 'n'},
      {"seed", required_argument, nullptr, 's'},  {"year", required_argument, nullptr, 'y'},
      {"index", required_argument, nullptr, 'i'}, {"quiet", no_argument, nullptr, 'q'},
      {"headless", required_argument, nullptr, 'H'}, {"damaged", required_argument, nullptr, 'D'},
      {"help", no_argument, nullptr, 'h'},        {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0}};
  std::string out, index, headlessList, damagedList;
  bool haveHeadless = false, haveDamaged = false;
  long long families = 100, seed = 1, year = 2023;
  bool quiet = false;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":o:n:s:y:i:H:D:qhV", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'o': out = optarg; break;
      case 'i': index = optarg; break;
      case 'q': quiet = true; break;
      case 'H': headlessList = optarg; haveHeadless = true; break;
      case 'D': damagedList = optarg; haveDamaged = true; break;
      case 'n':
        if (!ParseNumber(optarg, 0, 10000000, &families))
          return UsageError(std::string("--families: '") + optarg + "' is not a number from 0 to 10000000");
        break;
      case 's':
        if (!ParseNumber(optarg, 0, INT64_MAX, &seed))
          return UsageError(std::string("--seed: '") + optarg + "' is not a number of 0 or more");
        break;
      case 'y':
        if (!ParseNumber(optarg, 1900, 2100, &year))
          return UsageError(std::string("--year: '") + optarg + "' is not a year from 1900 to 2100");
        break;
      case 'h': fputs(kUsage, stdout); fputs("\n", stdout); fputs(kHelp, stdout); return 0;
      case 'V': printf("zpwkw-gendb %s\n", ZPWKW_TOOL_VERSION); return 0;
      default: return UsageError(OptionError(c, argv));
    }
  }
  if (optind != argc) return UsageError(std::string("unexpected argument '") + argv[optind] + "'");
  if (out.empty() == index.empty()) return UsageError("give either --out DIR or --index DIR");
  if (!index.empty() && (haveHeadless || haveDamaged)) return UsageError("--headless and --damaged go with --out only");
  std::map<long, CFamilyGenerator::EDamage> headless, damaged;
  std::string problem;
  if (haveHeadless && !ParseFamilyList(headlessList, families, false, &headless, &problem))
    return UsageError("--headless: " + problem);
  if (haveDamaged && !ParseFamilyList(damagedList, families, true, &damaged, &problem))
    return UsageError("--damaged: " + problem);

  int error = 0;
  if (!index.empty()) {
    if (!CZpDb::WriteIndex(index.c_str(), &error)) {
      fprintf(stderr, "zpwkw-gendb: %s: cannot write the index: %s\n", index.c_str(), strerror(error));
      return 1;
    }
    return 0;
  }

  if (mkdir(out.c_str(), 0777) != 0 && errno != EEXIST) {
    fprintf(stderr, "zpwkw-gendb: %s: %s\n", out.c_str(), strerror(errno));
    return 1;
  }
  bool progress = !quiet && isatty(STDERR_FILENO);
  CFamilyGenerator generator(static_cast<uint64_t>(seed), static_cast<int>(year));
  for (long long f = 1; f <= families; ++f) {
    char name[64];
    (void)CZpDb::FamilyFileName(static_cast<long>(f), static_cast<int>(year), name, sizeof name);  // in range
    std::string path = out + "/" + name;
    auto hurt = damaged.find(static_cast<long>(f));
    std::string text = generator.Family(static_cast<long>(f), headless.count(static_cast<long>(f)) != 0,
                                        hurt != damaged.end() ? hurt->second : CFamilyGenerator::kNoDamage);
    if (!WriteWhole(path, text)) {
      if (progress) fputs("\n", stderr);
      fprintf(stderr, "zpwkw-gendb: %s: %s\n", path.c_str(), strerror(errno));
      return 1;
    }
    if (progress && (f % 100 == 0 || f == families))
      fprintf(stderr, "\rzpwkw-gendb: %lld of %lld families", f, families);
  }
  if (progress) fputs("\n", stderr);
  if (!CZpDb::WriteIndex(out.c_str(), &error)) {
    fprintf(stderr, "zpwkw-gendb: %s: cannot write the index: %s\n", out.c_str(), strerror(error));
    return 1;
  }
  return 0;
}
