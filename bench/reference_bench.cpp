// Reference files: keyword dictionary load and lookups on a full dictionary
// (3,640 entries, 12-character names) and tax forms description lookups, each
// beside a baseline measured in the same run. The "allocs" counter counts
// malloc calls per iteration (interposed below): lookups must show 0.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "KwList.h"
#include "reference/TaxForms.h"
#include "reference/writer/DictSource.h"
#include "reference/writer/FormsSource.h"

#include "AllocCounter.h"
#include "Paired.h"

namespace {

struct Fixture {
  std::string dir;
  std::vector<int16_t> ids;         // sorted, for the lower_bound baseline
  std::vector<int> queryIds;        // ids in random order
  std::vector<std::string> queryNames;
  std::vector<std::string> formKeys;

  Fixture() {
    char templ[] = "/tmp/zpwkw-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr) abort();
    dir = templ;
    std::mt19937 rng(2023);
    CDictSource dict;
    dict.m_nVersion = 9;
    dict.m_nYear = 23;
    dict.m_categories.push_back({1, "ALL"});
    std::vector<int> all(32000);
    for (int i = 0; i < 32000; ++i) all[i] = i + 1;
    std::shuffle(all.begin(), all.end(), rng);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int i = 0; i < 3639; ++i) {
      CDictSource::Keyword k;
      k.entry.id = static_cast<int16_t>(all[i]);
      k.entry.yearBits = 0xFF;
      char name[13];
      snprintf(name, sizeof name, "K%04d", i);  // unique prefix, then random letters
      for (int c = 5; c < 12; ++c) name[c] = alphabet[rng() % 36];
      name[12] = '\0';
      k.szName = name;
      dict.m_keywords.push_back(k);
      ids.push_back(k.entry.id);
      queryIds.push_back(k.entry.id);
      queryNames.push_back(k.szName);
    }
    std::sort(ids.begin(), ids.end());
    std::shuffle(queryIds.begin(), queryIds.end(), rng);
    std::shuffle(queryNames.begin(), queryNames.end(), rng);
    for (std::string &s : queryNames) std::transform(s.begin(), s.end(), s.begin(), ::tolower);
    std::vector<unsigned char> bytes;
    std::string error;
    if (!dict.BuildFile(&bytes, &error)) abort();
    Write(dir + "/" + CDictSource::FileName(1, 2023, 'E'), bytes);

    CFormsSource forms;
    forms.m_nValue = 1;
    for (int i = 0; i < 200; ++i) {
      CFormsSource::Form f;
      char code[4];
      snprintf(code, sizeof code, "%c%02d", 'A' + i / 100, i % 100);
      f.szCode = code;
      f.nStore = i % 4 == 0 ? CFormsSource::kStoreHeader : CFormsSource::kStoreRecords;
      f.szEnglish = "English description " + f.szCode;
      f.szFrench = "Description fran\xE7" "aise " + f.szCode;
      forms.m_forms.push_back(f);
      formKeys.push_back(f.szCode + (i % 2 ? "E" : "F"));
    }
    std::shuffle(formKeys.begin(), formKeys.end(), rng);
    if (!forms.BuildFile(&bytes, &error)) abort();
    Write(dir + "/ZP1WFO23", bytes);
    if (chdir(dir.c_str()) != 0) abort();
  }
  static void Write(const std::string &path, const std::vector<unsigned char> &b) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(b.data(), 1, b.size(), f) != b.size()) abort();
    fclose(f);
  }
};

Fixture &Fix() {
  static Fixture f;
  return f;
}

void Allocs(benchmark::State &state, size_t before) {
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(g_nAllocations - before),
                                                benchmark::Counter::kAvgIterations);
}

// Baseline of the load: one open, one read of the whole file, one close,
// into a page-aligned buffer. The buffer's place matters on this machine: the
// kernel copies with rep movsb, which runs about five times slower when the
// destination lies 4 to 31 bytes past the source's offset in a 4 KiB page
// (a std::vector of 1 MiB lies 16 bytes past a page boundary, where this read
// took 51 to 55 us instead of 10). The baseline is the fastest honest form.
char *LoadBuffer() {
  static char *buffer = static_cast<char *>(aligned_alloc(4096, 1 << 20));
  return buffer;
}

void LoadBaseline() {
  int fd = open("ZP1W1_23.ZPE", O_RDONLY);
  ssize_t n = read(fd, LoadBuffer(), 1 << 20);
  close(fd);
  benchmark::DoNotOptimize(n);
}

bool LoadKwList() {
  CKwList kw;
  int error = 0;
  bool ok = kw.Init(1, 2023, 'E', &error);
  benchmark::DoNotOptimize(kw.GetCount());
  return ok;
}

void BM_Load_Baseline_OpenReadClose(benchmark::State &state) {
  Fix();
  for (auto _ : state) LoadBaseline();
}
BENCHMARK(BM_Load_Baseline_OpenReadClose);

void BM_Load_KwListInit(benchmark::State &state) {
  Fix();
  for (auto _ : state)
    if (!LoadKwList()) state.SkipWithError("load failed");
}
BENCHMARK(BM_Load_KwListInit);

// The two side by side: 301 rounds of 20 loads each (see Paired.h); the
// ratio counter is the figure that counts (target: at most 3).
void BM_Load_KwListInitBesideBaseline(benchmark::State &state) {
  Fix();
  if (!LoadKwList()) state.SkipWithError("load failed");
  paired::Rounds(state, 20, LoadBaseline, [] { (void)LoadKwList(); });
}
BENCHMARK(BM_Load_KwListInitBesideBaseline)->Iterations(301);

// Baseline of the lookups: std::lower_bound over 3,640 sorted 16-bit ids.
void BM_Lookup_Baseline_LowerBound(benchmark::State &state) {
  Fixture &f = Fix();
  size_t i = 0;
  for (auto _ : state) {
    int id = f.queryIds[i++ % f.queryIds.size()];
    auto it = std::lower_bound(f.ids.begin(), f.ids.end(), static_cast<int16_t>(id));
    benchmark::DoNotOptimize(it);
  }
}
BENCHMARK(BM_Lookup_Baseline_LowerBound);

void BM_Lookup_IsForId(benchmark::State &state) {
  Fixture &f = Fix();
  CKwList kw;
  int error = 0;
  if (!kw.Init(1, 2023, 'E', &error)) state.SkipWithError("load failed");
  size_t i = 0;
  size_t before = g_nAllocations;
  for (auto _ : state) benchmark::DoNotOptimize(kw.IsForId(f.queryIds[i++ % f.queryIds.size()]));
  Allocs(state, before);
}
BENCHMARK(BM_Lookup_IsForId);

void BM_Lookup_IdForKeywordString(benchmark::State &state) {
  Fixture &f = Fix();
  CKwList kw;
  int error = 0;
  if (!kw.Init(1, 2023, 'E', &error)) state.SkipWithError("load failed");
  size_t i = 0;
  size_t before = g_nAllocations;
  for (auto _ : state) benchmark::DoNotOptimize(kw.IdForKeywordString(f.queryNames[i++ % f.queryNames.size()].c_str()));
  Allocs(state, before);
}
BENCHMARK(BM_Lookup_IdForKeywordString);

void BM_Forms_GetDescription(benchmark::State &state) {
  Fixture &f = Fix();
  CTaxForms forms;
  FILE *saved = stdout;  // Open writes the table name to standard output
  stdout = fopen("/dev/null", "w");
  int value = forms.Open(1, 2023, ' ', nullptr);
  fclose(stdout);
  stdout = saved;
  if (value == 0) state.SkipWithError("open failed");
  size_t i = 0;
  size_t before = g_nAllocations;
  for (auto _ : state) benchmark::DoNotOptimize(forms.GetDescription(f.formKeys[i++ % f.formKeys.size()].c_str()));
  Allocs(state, before);
}
BENCHMARK(BM_Forms_GetDescription);

}  // namespace

BENCHMARK_MAIN();
