// Client data store: loading every family of a 10,000-family database made
// by zpwkw-gendb into the store, one after the other, beside parsing the
// same files with bare expat (a start-element counter). BM_StoreVsExpat
// alternates the two passes and reports their ratio (target at most 1.6).
// The database is made once in $TMPDIR/zpwkw-store-bench-<N> (N from
// ZPWKW_BENCH_FAMILIES, default 10000) and kept for later runs.
#include <benchmark/benchmark.h>

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FamFile.h"
#include "FamMem.h"
#include "ZpDb.h"

namespace {

const int kYear = 2023;

long Families() {
  const char *n = getenv("ZPWKW_BENCH_FAMILIES");
  long v = n != nullptr ? atol(n) : 0;
  return v > 0 ? v : 10000;
}

// The database folder, made by zpwkw-gendb when it is not there yet.
const std::string &Database() {
  static std::string folder;
  if (!folder.empty()) return folder;
  const char *tmp = getenv("TMPDIR");
  folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zpwkw-store-bench-" +
           std::to_string(Families());
  struct stat st;
  if (stat((folder + "/zpdb.idx").c_str(), &st) != 0) {
    std::string command = std::string(ZPWKW_BIN_DIR) + "/zpwkw-gendb --quiet --seed 1 --year 2023 --families " +
                          std::to_string(Families()) + " --out " + folder;
    if (system(command.c_str()) != 0) {
      fprintf(stderr, "store_bench: cannot make the database: %s\n", command.c_str());
      exit(1);
    }
  }
  return folder;
}

std::vector<std::string> Paths() {
  std::vector<std::string> paths;
  for (long f = 1; f <= Families(); ++f)
    paths.push_back(Database() + "/F" + std::to_string(f) + "_" + std::to_string(kYear) + ".xml");
  return paths;
}

void XMLCALL CountStart(void *count, const XML_Char *, const XML_Char **) { ++*static_cast<long *>(count); }

// One pass of bare expat over every family file; the number of elements.
long ExpatPass(const std::vector<std::string> &paths) {
  long elements = 0;
  for (const std::string &path : paths) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &elements);
    XML_SetStartElementHandler(parser, CountStart);
    int fd = open(path.c_str(), O_RDONLY);
    for (;;) {
      void *buf = XML_GetBuffer(parser, 64 * 1024);
      ssize_t n = read(fd, buf, 64 * 1024);
      if (n < 0 || XML_ParseBuffer(parser, static_cast<int>(n), n == 0) != XML_STATUS_OK || n == 0) break;
    }
    close(fd);
    XML_ParserFree(parser);
  }
  return elements;
}

// One pass of the store: every family of the year, loaded and released.
long StorePass() {
  int error = 0;
  long members = 0;
  for (long f = 0; g_pCZpDb->NextFamily(&f, kYear, false, &error);) {
    CFamFile family(f, kYear, 1, false);
    if (!family.InitializeFromFile(false)) {
      fprintf(stderr, "store_bench: %s\n", family.GetLoadError());
      exit(1);
    }
    members += family.GetHH() != nullptr;
  }
  return members;
}

void OpenDb() {
  int error = 0;
  if (!CZpDb::OpenDatabase(Database().c_str(), &error)) {
    fprintf(stderr, "store_bench: cannot open %s\n", Database().c_str());
    exit(1);
  }
}

void BM_BareExpat(benchmark::State &state) {
  std::vector<std::string> paths = Paths();
  ExpatPass(paths);  // the files into the page cache
  long elements = 0;
  for (auto _ : state) elements = ExpatPass(paths);
  state.counters["families"] = static_cast<double>(paths.size());
  state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_BareExpat)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StoreLoad(benchmark::State &state) {
  OpenDb();
  StorePass();
  for (auto _ : state) benchmark::DoNotOptimize(StorePass());
  state.counters["families"] = static_cast<double>(Families());
  CZpDb::CloseDatabase();
}
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// Both passes in turn, so that both see the same machine state.
void BM_StoreVsExpat(benchmark::State &state) {
  std::vector<std::string> paths = Paths();
  OpenDb();
  ExpatPass(paths);
  double expat = 0, store = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ExpatPass(paths));
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(StorePass());
    auto t2 = std::chrono::steady_clock::now();
    expat += std::chrono::duration<double>(t1 - t0).count();
    store += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["expat_s"] = expat / static_cast<double>(state.iterations());
  state.counters["store_s"] = store / static_cast<double>(state.iterations());
  state.counters["ratio"] = store / expat;
  CZpDb::CloseDatabase();
}
BENCHMARK(BM_StoreVsExpat)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
