// zpwkw-gendb: writes a synthetic client database of N families for one tax
// year, deterministic from the seed, with its index; or rewrites the index
// of an existing database folder.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FamilyGenerator.h"
#include "ZpDb.h"

#ifndef ZPWKW_TOOL_VERSION
#define ZPWKW_TOOL_VERSION "unknown"
#endif

namespace {

const char kUsage[] =
    "Usage: zpwkw-gendb (--out DIR [--families N] [--seed S] [--year YEAR] | --index DIR) [--quiet]\n";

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
    "  -i, --index DIR      only rewrite the index of the database folder DIR\n"
    "  -q, --quiet          no progress line\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "\n"
    "Each family has 1 to 5 clients (about 3), each client about 200 keywords in\n"
    "its permanent record with groups, and heads and spouses a production return\n"
    "of about 20 pages of about 20 fields with a few table pages.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

bool ParseNumber(const char *text, long long lo, long long hi, long long *out) {
  char *end;
  errno = 0;
  long long v = strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

int Usage() {
  fputs(kUsage, stderr);
  return 2;
}

bool WriteWhole(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  if (fclose(f) != 0) ok = false;
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  static const option kOptions[] = {
      {"out", required_argument, nullptr, 'o'},   {"families", required_argument, nullptr, 'n'},
      {"seed", required_argument, nullptr, 's'},  {"year", required_argument, nullptr, 'y'},
      {"index", required_argument, nullptr, 'i'}, {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},        {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0}};
  std::string out, index;
  long long families = 100, seed = 1, year = 2023;
  bool quiet = false;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "o:n:s:y:i:qhV", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'o': out = optarg; break;
      case 'i': index = optarg; break;
      case 'q': quiet = true; break;
      case 'n':
        if (!ParseNumber(optarg, 0, 10000000, &families)) {
          fprintf(stderr, "zpwkw-gendb: --families: '%s' is not a number from 0 to 10000000\n", optarg);
          return 2;
        }
        break;
      case 's':
        if (!ParseNumber(optarg, 0, INT64_MAX, &seed)) {
          fprintf(stderr, "zpwkw-gendb: --seed: '%s' is not a number of 0 or more\n", optarg);
          return 2;
        }
        break;
      case 'y':
        if (!ParseNumber(optarg, 1900, 2100, &year)) {
          fprintf(stderr, "zpwkw-gendb: --year: '%s' is not a year from 1900 to 2100\n", optarg);
          return 2;
        }
        break;
      case 'h': fputs(kUsage, stdout); fputs("\n", stdout); fputs(kHelp, stdout); return 0;
      case 'V': printf("zpwkw-gendb %s\n", ZPWKW_TOOL_VERSION); return 0;
      default: return Usage();
    }
  }
  if (optind != argc || (out.empty() == index.empty())) return Usage();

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
    std::string path = out + "/F" + std::to_string(f) + "_" + std::to_string(year) + ".xml";
    if (!WriteWhole(path, generator.Family(static_cast<long>(f)))) {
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
