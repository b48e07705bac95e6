// Tax return export: one-shot evaluation of computed-field expressions beside
// muParser on the same arithmetic, and a whole TAXRETURN section beside
// reading the same fields straight through the page reader.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "FamFile.h"
#include "FamMem.h"
#include "PQPageRdr.h"
#include "ZpDb.h"
#include "taxreturn/expr/ExpEval.h"

#include <unistd.h>

#ifdef ZPWKW_HAVE_MUPARSER
#include <muParser.h>
#endif

#include "AllocCounter.h"
#include "Paired.h"

namespace {

// About 30 characters each, no references.
const char *const kExpressions[] = {
    "(1200.50 + 35.25 | 0) ? 'Y' : 'N'",
    "(100.25 + 200.50 = 300.75) ? 'Y'",
    "(12.5 + 7.5 + 80 | 1) ? 'A' : 'B'",
};
// The same arithmetic for muParser: | (first non-zero) as a logical or of the
// same operands, the result tested the same way.
const char *const kMuExpressions[] = {
    "((1200.50 + 35.25) || 0) ? 1 : 0",
    "(abs(100.25 + 200.50 - 300.75) < 0.005) ? 1 : 0",
    "((12.5 + 7.5 + 80) || 1) ? 1 : 0",
};

void BM_ExpEvalOneShot(benchmark::State &state) {
  const char *expression = kExpressions[state.range(0)];
  char result[ExpEval::TEXT_SIZE];
  size_t before = g_nAllocations;
  for (auto _ : state) {
    ExpEval eval;
    int errorPos = 0;
    int error = eval.Evaluate(1, nullptr, expression, result, &errorPos);
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(result[0]);
  }
  state.counters["allocs_per_eval"] =
      static_cast<double>(g_nAllocations - before) / static_cast<double>(state.iterations());
  state.SetLabel(expression);
}
BENCHMARK(BM_ExpEvalOneShot)->DenseRange(0, 2);

#ifdef ZPWKW_HAVE_MUPARSER
void BM_MuParserOneShot(benchmark::State &state) {
  const char *expression = kMuExpressions[state.range(0)];
  size_t before = g_nAllocations;
  for (auto _ : state) {
    mu::Parser parser;
    parser.SetExpr(expression);
    double value = parser.Eval();
    benchmark::DoNotOptimize(value);
  }
  state.counters["allocs_per_eval"] =
      static_cast<double>(g_nAllocations - before) / static_cast<double>(state.iterations());
  state.SetLabel(expression);
}
BENCHMARK(BM_MuParserOneShot)->DenseRange(0, 2);
#endif

// A TAXRETURN section for one client: 20 pages of 20 fields dumped through
// PAGECODE, and 10 computed fields of two references each.
const int kPages = 20;
const int kFieldsPerPage = 20;
const int kComputed = 10;
const long kFamilyNo = 9001;
const int kYear = 2023;

std::string PageCode(int p) { return "P" + std::to_string(100 + p); }

struct SectionFixture {
  std::string folder;
  CFamFile *family = nullptr;
  CFamMem *client = nullptr;
  FM_XMLNode request;

  SectionFixture() {
    char dir[] = "/tmp/taxreturn_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    folder = dir;
    std::string file = "<family id=\"9001\" year=\"2023\"><client id=\"9001\" type=\"1\">"
                       "<ret v=\"0\" recs=\"30\">";
    for (int p = 0; p < kPages; ++p) {
      file += "<page code=\"" + PageCode(p) + "\" form=\"T1A\">";
      for (int f = 1; f <= kFieldsPerPage; ++f)
        file += "<f n=\"" + std::to_string(f) + "\" t=\"1\">" + std::to_string(p * 100 + f) + ".25</f>";
      file += "</page>";
    }
    file += "</ret></client></family>";
    std::string path = folder + "/F9001_2023.xml";
    FILE *out = fopen(path.c_str(), "wb");
    if (out == nullptr || fwrite(file.data(), 1, file.size(), out) != file.size()) abort();
    fclose(out);
    int error = 0;
    if (!CZpDb::OpenDatabase(folder.c_str(), &error)) abort();
    family = new CFamFile(kFamilyNo, kYear, 1, false);
    if (!family->InitializeFromFile(false) || (client = family->GetHH()) == nullptr) abort();

    std::string text = "<TAXRETURN><PAGEFIELDS tag=\"Computed\">";
    for (int c = 0; c < kComputed; ++c)
      text += "<PAGEFIELD id=\"(" + PageCode(c) + ":1 + " + PageCode(c) + ":2)\" tag=\"C" +
              std::to_string(c) + "\"/>";
    text += "</PAGEFIELDS>";
    for (int p = 0; p < kPages; ++p) {
      text += "<PAGECODE id=\"" + PageCode(p) + "\">";
      for (int f = 1; f <= kFieldsPerPage; ++f) text += "<FIELD id=\"" + std::to_string(f) + "\"/>";
      text += "</PAGECODE>";
    }
    text += "</TAXRETURN>";
    if (!request.Load(text.c_str(), nullptr, &error)) abort();
  }
  ~SectionFixture() {
    delete family;
    CZpDb::CloseDatabase();
    std::string path = folder + "/F9001_2023.xml";
    unlink(path.c_str());
    rmdir(folder.c_str());
  }
};

SectionFixture &Fixture() {
  static SectionFixture fixture;
  return fixture;
}

// One TAXRETURN section through the library.
bool Section(CExportKwXML *exporter, SectionFixture &fx) {
  FM_XMLNode clientNode("CLIENT", nullptr, nullptr);
  int error = 0;
  bool ok = exporter->ExportClientTaxReturn(&clientNode, fx.client, 0, &fx.request, &error);
  benchmark::DoNotOptimize(ok);
  return ok;
}

void BM_TaxReturnSection(benchmark::State &state) {
  SectionFixture &fx = Fixture();
  CExportKwXML exporter;
  exporter.m_bInitialized = true;  // no dictionary: the section needs none here
  exporter.m_nTxMode = 1;
  for (auto _ : state) Section(&exporter, fx);
  exporter.m_bInitialized = false;
}
BENCHMARK(BM_TaxReturnSection);

// The same reads straight through the page reader into bare element calls:
// every dumped field, and the two fields of each computed value, with one
// element per computed value.
struct DirectReads {
  std::string codes[kPages];
  std::string numbers[kFieldsPerPage + 1];
  DirectReads() {
    for (int p = 0; p < kPages; ++p) codes[p] = PageCode(p);
    for (int f = 1; f <= kFieldsPerPage; ++f) numbers[f] = std::to_string(f);
  }
  void Run(SectionFixture &fx) {
    char value[512];
    int error = 0;
    FM_XMLNode clientNode("CLIENT", nullptr, nullptr);
    void *reader = DODAzez_GetPQPageRdrHandle();
    DODAzez_PQPageRdr_StartClient_File(reader, fx.family->GetStorage()->GetFilePath(), 9001, 0,
                                       kYear, &error);
    FM_XMLNode *section = clientNode.MakeChildEnd("TAXRETURN", nullptr);
    FM_XMLNode *group = section->MakeChildEnd("Computed", nullptr);
    for (int c = 0; c < kComputed; ++c) {
      // Each referenced field as a reference reads it: every instance of its
      // page, the last value kept; one element per computed field.
      for (int f = 1; f <= 2; ++f) {
        int type = 0;
        for (bool found = DODAzez_PQPageRdr_SeekPageFirst(reader, codes[c].c_str(), 0, 0, nullptr);
             found; found = DODAzez_PQPageRdr_SeekPageNext(reader, codes[c].c_str(), 0, 0, nullptr))
          DODAzez_PQPageRdr_GetFieldAndType(reader, f, value, 128, &type);
      }
      group->MakeChildEnd("C", nullptr)->SetData(value);
    }
    for (int p = 0; p < kPages; ++p) {
      // Every instance of the page, as a page dump reads it.
      for (bool found = DODAzez_PQPageRdr_SeekPageFirst(reader, codes[p].c_str(), 0, 0, nullptr);
           found; found = DODAzez_PQPageRdr_SeekPageNext(reader, codes[p].c_str(), 0, 0, nullptr)) {
        FM_XMLNode *page = section->MakeChildEnd("PAGECODE", codes[p].c_str());
        for (int f = 1; f <= kFieldsPerPage; ++f) {
          if (DODAzez_PQPageRdr_GetField(reader, f, value, sizeof value, false))
            page->MakeChildEnd("FIELD", numbers[f].c_str())->SetData(value);
        }
      }
    }
    DODAzez_ReleasePQPageRdrHandle(reader);
    benchmark::DoNotOptimize(section);
  }
};

void BM_TaxReturnDirectReads(benchmark::State &state) {
  SectionFixture &fx = Fixture();
  DirectReads direct;
  for (auto _ : state) direct.Run(fx);
}
BENCHMARK(BM_TaxReturnDirectReads);

// The two side by side in paired rounds (see Paired.h): 401 rounds of 20
// sections each; the ratio counter is the figure that counts (target: at
// most 1.5).
void BM_TaxReturnSectionBesideDirectReads(benchmark::State &state) {
  SectionFixture &fx = Fixture();
  CExportKwXML exporter;
  exporter.m_bInitialized = true;
  exporter.m_nTxMode = 1;
  DirectReads direct;
  paired::Rounds(state, 20, [&] { direct.Run(fx); }, [&] { Section(&exporter, fx); });
  exporter.m_bInitialized = false;
}
BENCHMARK(BM_TaxReturnSectionBesideDirectReads)->Iterations(401);

}  // namespace

BENCHMARK_MAIN();
