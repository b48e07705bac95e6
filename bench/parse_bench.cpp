// Parsers for the family files: one pass over every family file of a
// zpwkw-gendb database (the same as store_bench's, $TMPDIR/zpwkw-store-bench-N),
// its bytes in memory, with each candidate: expat with a new parser per file
// (the store's way before the quick parse) and one parser reset for each
// file (XML_ParserReset), pugixml building its tree, libxml2's SAX parser,
// the quick parse's own pieces (ScanPlainXml alone; the scan and
// CPlainXmlReader with handlers that only count), and the store's own load
// (CFamilyFileParser::LoadText: the scan, the reader and the family built)
// beside the same load by expat alone. Counters: MB/s
// of family file text, and the ratio to the new-expat-per-file pass.
#include <benchmark/benchmark.h>

#include <expat.h>
#include <libxml/parser.h>
#include <pugixml.hpp>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/FamilyFileParser.h"
#include "host/PlainXmlReader.h"
#include "host/PlainXmlScan.h"

namespace {

const std::vector<std::string> &Files() {
  static std::vector<std::string> files;
  if (!files.empty()) return files;
  const char *n = getenv("ZPWKW_BENCH_FAMILIES");
  long families = n != nullptr && atol(n) > 0 ? atol(n) : 10000;
  const char *tmp = getenv("TMPDIR");
  std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                       "/zpwkw-store-bench-" + std::to_string(families);
  struct stat st;
  if (stat((folder + "/zpdb.idx").c_str(), &st) != 0) {
    std::string command = std::string(ZPWKW_BIN_DIR) + "/zpwkw-gendb --quiet --seed 1 --year 2023 --families " +
                          std::to_string(families) + " --out " + folder;
    if (system(command.c_str()) != 0) exit(1);
  }
  for (long f = 1; f <= families; ++f) {
    std::ifstream in(folder + "/F" + std::to_string(f) + "_2023.xml", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    files.push_back(text.str());
  }
  return files;
}

size_t Bytes() {
  size_t total = 0;
  for (const std::string &f : Files()) total += f.size();
  return total;
}

void XMLCALL CountStart(void *count, const XML_Char *, const XML_Char **) { ++*static_cast<long *>(count); }
void XMLCALL NoText(void *, const XML_Char *, int) {}

void Report(benchmark::State &state) {
  state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(Bytes()) * state.iterations() / 1e6,
                                                  benchmark::Counter::kIsRate);
}

void BM_ExpatNewParserPerFile(benchmark::State &state) {
  for (auto _ : state) {
    long elements = 0;
    for (const std::string &f : Files()) {
      XML_Parser p = XML_ParserCreate(nullptr);
      XML_SetUserData(p, &elements);
      XML_SetStartElementHandler(p, CountStart);
      XML_SetCharacterDataHandler(p, NoText);
      XML_Parse(p, f.data(), static_cast<int>(f.size()), 1);
      XML_ParserFree(p);
    }
    benchmark::DoNotOptimize(elements);
  }
  Report(state);
}

void BM_ExpatParserReset(benchmark::State &state) {
  XML_Parser p = XML_ParserCreate(nullptr);
  for (auto _ : state) {
    long elements = 0;
    for (const std::string &f : Files()) {
      XML_ParserReset(p, nullptr);
      XML_SetUserData(p, &elements);
      XML_SetStartElementHandler(p, CountStart);
      XML_SetCharacterDataHandler(p, NoText);
      XML_Parse(p, f.data(), static_cast<int>(f.size()), 1);
    }
    benchmark::DoNotOptimize(elements);
  }
  XML_ParserFree(p);
  Report(state);
}

void BM_PugixmlTree(benchmark::State &state) {
  for (auto _ : state) {
    long roots = 0;
    for (const std::string &f : Files()) {
      pugi::xml_document doc;
      roots += doc.load_buffer(f.data(), f.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                               pugi::encoding_utf8) ? 1 : 0;
    }
    benchmark::DoNotOptimize(roots);
  }
  Report(state);
}

void BM_Libxml2Sax(benchmark::State &state) {
  xmlSAXHandler sax;
  memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = [](void *count, const xmlChar *, const xmlChar *, const xmlChar *, int,
                          const xmlChar **, int, int, const xmlChar **) { ++*static_cast<long *>(count); };
  for (auto _ : state) {
    long elements = 0;
    for (const std::string &f : Files())
      xmlSAXUserParseMemory(&sax, &elements, f.data(), static_cast<int>(f.size()));
    benchmark::DoNotOptimize(elements);
  }
  Report(state);
}

void BM_PlainXmlScan(benchmark::State &state) {
  for (auto _ : state) {
    long plain = 0;
    for (const std::string &f : Files()) {
      dodazez::PlainXml found;
      plain += dodazez::ScanPlainXml(f.data(), f.size(), &found) ? 1 : 0;
    }
    benchmark::DoNotOptimize(plain);
  }
  Report(state);
}

void BM_PlainXmlReader(benchmark::State &state) {
  dodazez::PlainXmlHandlers_t h;
  h.pStart = [](void *count, const char *, const char **) { return ++*static_cast<long *>(count) > 0; };
  h.pText = [](void *, const char *, int) { return true; };
  h.pEnd = [](void *) { return true; };
  for (auto _ : state) {
    long elements = 0;
    h.pUser = &elements;
    for (const std::string &f : Files()) {
      dodazez::PlainXml found;
      dodazez::CPlainXmlReader reader;
      if (dodazez::ScanPlainXml(f.data(), f.size(), &found)) reader.Read(f.data(), f.size(), found, h);
    }
    benchmark::DoNotOptimize(elements);
  }
  Report(state);
}

template <bool kQuick>
void BM_StoreLoad(benchmark::State &state) {
  for (auto _ : state) {
    long members = 0;
    for (const std::string &f : Files()) {
      dodazez::FamilyData family;
      std::string error;
      dodazez::CFamilyFileParser::Expect expect;
      bool ok = kQuick ? dodazez::CFamilyFileParser::LoadText("f", f.data(), f.size(), expect, &family, &error)
                       : dodazez::CFamilyFileParser::LoadTextWithExpat("f", f.data(), f.size(), expect,
                                                                       &family, &error);
      if (ok) members += static_cast<long>(family.members.size());
    }
    benchmark::DoNotOptimize(members);
  }
  Report(state);
}

}  // namespace

BENCHMARK(BM_ExpatNewParserPerFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExpatParserReset)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PugixmlTree)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Libxml2Sax)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainXmlScan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainXmlReader)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_TEMPLATE(BM_StoreLoad, true)->Name("BM_StoreLoadQuick")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_TEMPLATE(BM_StoreLoad, false)->Name("BM_StoreLoadExpatAlone")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
