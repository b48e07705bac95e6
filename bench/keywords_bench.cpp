// Keyword export: escaping of client text beside memcpy, one escaped value
// with its buffer beside malloc/memcpy/free, a specifier conversion beside
// the dictionary lookups it needs, and a full keyword export of one client
// beside building the same elements with bare element calls.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "reference/writer/DictSource.h"
#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "FamFile.h"
#include "FamMem.h"
#include "KwList.h"
#include "QualifiedKeyword.h"
#include "SysFileIn.h"
#include "ZpDb.h"
#include "keywords/EscapeXml.h"

#include "AllocCounter.h"
#include "Paired.h"

namespace {

// The machine is shared with other work: each benchmark runs five times and
// reports its fastest run beside the median, so that a figure and its
// baseline are compared under the same, least disturbed conditions.
void Repeated(benchmark::internal::Benchmark *b) {
  // The lambda receives one value per repetition, five in all, and its result is reported as "min"
  // next to the library's own aggregates. ReportAggregatesOnly leaves out the five separate runs.
  b->Repetitions(5)->ReportAggregatesOnly(true)->ComputeStatistics(
      "min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
}

// 1 MB of client-like text: words of letters and digits, spaces, about one
// accented letter (Windows-1252 or DOS) in forty bytes.
std::string ClientText(size_t size) {
  std::string text;
  text.reserve(size + 1);
  // A fixed seed gives the same text on every call, so the escape and memcpy benchmarks work on
  // identical bytes. The unsigned arithmetic wraps, which the generator relies on.
  unsigned seed = 12345;
  while (text.size() < size) {
    seed = seed * 1103515245u + 12345u;
    // Takes bits 16 to 30, giving 0 to 32767. The low bits of such a generator repeat after short
    // periods and would make the text too regular.
    unsigned r = (seed >> 16) & 0x7FFF;
    if (r % 40 == 0)
      text += (r & 1) ? '\xE9' : '\x82';
    else if (r % 7 == 0)
      text += ' ';
    else if (r % 5 == 0)
      text += static_cast<char>('0' + r % 10);
    else
      text += static_cast<char>('a' + r % 26);
  }
  text.resize(size);
  return text;
}

const size_t kMegabyte = 1 << 20;

void BM_EscapeMegabyte(benchmark::State &state) {
  std::string text = ClientText(kMegabyte);
  // Eight output bytes per input byte plus 2, 8,388,610 in all, which still fits the int size
  // passed below. It is allocated once, outside the timed loop.
  std::vector<char> out(8 * kMegabyte + 2);
  for (auto _ : state) {
    EscapeXmlText(text.c_str(), out.data(), static_cast<int>(out.size()));
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler assume the output is read, so the writes of one iteration can't be
    // dropped because the next overwrites them.
    benchmark::ClobberMemory();
  }
  // Counts input bytes, not the escaped output, so that the throughput can be set directly against
  // that of BM_MemcpyMegabyte.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMegabyte));
}
BENCHMARK(BM_EscapeMegabyte)->Apply(Repeated);

void BM_MemcpyMegabyte(benchmark::State &state) {
  std::string text = ClientText(kMegabyte);
  // As large as the buffer of the escape benchmark although only the text and its terminator are
  // written, so that both start from the same allocation.
  std::vector<char> out(8 * kMegabyte + 2);
  for (auto _ : state) {
    memcpy(out.data(), text.c_str(), kMegabyte + 1);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMegabyte));
}
BENCHMARK(BM_MemcpyMegabyte)->Apply(Repeated);

// One 20-byte value as the builders escape it: its length measured, a
// buffer of 8 bytes per byte plus 2, escaped into, freed.
const char *volatile g_pValue20 = "Tremblay 1234 Montr\xE9";

void BM_EscapeValue20(benchmark::State &state) {
  // The pointer is volatile, so the compiler must load it here and can't work out the string's
  // length at compile time.
  const char *value = g_pValue20;
  for (auto _ : state) {
    size_t length = strlen(value);
    // For the 20-byte value this is 8 * 20 + 2 = 162 bytes.
    int size = static_cast<int>(8 * length + 2);
    char *buffer = static_cast<char *>(malloc(static_cast<size_t>(size)));
    EscapeXmlTextLength(value, length, buffer, size);
    // Lets the pointer escape; otherwise the compiler could remove the malloc and free pair
    // together with the work between them.
    benchmark::DoNotOptimize(buffer);
    free(buffer);
  }
}
BENCHMARK(BM_EscapeValue20)->Apply(Repeated);

// The baseline: the same length measured, a buffer of the same size, the
// value copied into it, freed.
void BM_MallocCopyValue20(benchmark::State &state) {
  const char *value = g_pValue20;
  for (auto _ : state) {
    size_t length = strlen(value);
    size_t size = 8 * length + 2;
    char *buffer = static_cast<char *>(malloc(size));
    memcpy(buffer, value, length + 1);
    benchmark::DoNotOptimize(buffer);
    free(buffer);
  }
}
BENCHMARK(BM_MallocCopyValue20)->Apply(Repeated);

// A dictionary of 3,640 entries (the most the file format holds): ids 1 ...
// 3639 step 2 plus the three the specifier names.
class Dictionary {
 public:
  // Builds the dictionary in memory, writes it to a temporary file and loads it back through
  // SysFileIn. A failure on the way returns early with m_bLoaded still false, which Get() turns
  // into null.
  Dictionary() {
    CDictSource source;
    source.m_nYear = 23;
    for (int i = 1; i < 3640; ++i) {
      CDictSource::Keyword kw;
      // Indexes 101, 205 and 345 keep their own number as id, the ones the specifier asks for. The
      // others get 4000 + 2 * i, from 4002 to 11278, so no id repeats and all fit in 16 bits.
      int id = i == 101 ? 101 : i == 205 ? 205 : i == 345 ? 345 : 4000 + 2 * i;
      kw.entry.id = static_cast<int16_t>(id);
      char name[16];
      snprintf(name, sizeof(name), "K%04d", id);
      kw.szName = name;
      source.m_keywords.push_back(kw);
    }
    std::vector<unsigned char> bytes;
    std::string error;
    if (!source.BuildFile(&bytes, &error)) {
      fprintf(stderr, "dictionary: %s\n", error.c_str());
      return;
    }
    char path[] = "/tmp/zpwkw-bench-dict-XXXXXX";
    // mkstemp writes the final name into path, which is why path is a modifiable array and not a
    // literal.
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      if (fd >= 0) close(fd);
      return;
    }
    close(fd);
    SysFileIn file;
    int err = 0;
    if (file.Init(path, "T1KW", 0, 0, 0)) m_bLoaded = m_list.Init(&file, &err);
    // Removed only after both Init calls have run, since they need the file by name.
    unlink(path);
  }
  CKwList *Get() { return m_bLoaded ? &m_list : nullptr; }

 private:
  CKwList m_list;
  bool m_bLoaded = false;
};

// Built on the first call and then shared by all repetitions. Callers fetch it before their timed
// loop, so the build is never part of a figure.
Dictionary &SharedDictionary() {
  static Dictionary dictionary;
  return dictionary;
}

void BM_ConvertSpecifier(benchmark::State &state) {
  CKwList *list = SharedDictionary().Get();
  if (list == nullptr || list->GetCount() != 3640) {
    state.SkipWithError("dictionary not built");
    return;
  }
  QualifiedKeyword_t record;
  char message[256];
  // Taken after the setup, so that only allocations made from here on are counted.
  size_t before = g_nAllocations;
  for (auto _ : state) {
    bool ok = ConvertExternalKeywordSpecifierStringToInternal(1, list, "101..E2..205..E1..345..J2",
                                                              &record, nullptr, message);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(record);
  }
  // kAvgIterations divides the difference by the iteration count: 2,000 allocations over 1,000
  // iterations would show as 2.
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(g_nAllocations - before),
                         benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ConvertSpecifier)->Apply(Repeated);

void BM_ThreeIsForId(benchmark::State &state) {
  CKwList *list = SharedDictionary().Get();
  if (list == nullptr) {
    state.SkipWithError("dictionary not built");
    return;
  }
  for (auto _ : state) {
    int a = list->IsForId(101), b = list->IsForId(205), c = list->IsForId(345);
    // Adding the three results lets one sink keep all three lookups alive.
    benchmark::DoNotOptimize(a + b + c);
  }
}
BENCHMARK(BM_ThreeIsForId)->Apply(Repeated);

// One client of about 200 keywords: the ten fixed keywords, plain keywords,
// and groups of eight keywords with a jurisdiction and a subgroup each.
class ClientFixture {
 public:
  // Writes a small database and dictionary to a temporary folder, then loads both. Any failing
  // step returns early, and m_pClient, set last, stays null; the benchmarks test for that and
  // skip.
  ClientFixture() {
    char folder[] = "/tmp/zpwkw-bench-db-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    m_folder = folder;
    std::string dict = "version 9\nyear 23\nwidth 12\ncategory 0 yeartest=1\n";
    for (int id = 100; id < 300; ++id)
      dict += "keyword " + std::to_string(id) + " KEYWORD" + std::to_string(id) +
              (id % 50 == 5 ? " attr=0x0200" : id % 10 == 3 ? " attr=0x0001" : "") + "\n";
    for (int id : {701, 702, 704, 705, 706})
      dict += "keyword " + std::to_string(id) + " ADDRESS" + std::to_string(id) + "\n";
    std::string perm;
    int fixed[] = {102, 103, 106, 107, 108, 701, 702, 704, 705, 706};
    for (int id : fixed) perm += Pair(id, "Tremblay-Gagn\xC3\xA9 " + std::to_string(id));
    // Starts at 10 because the fixed keywords are already in. The 99xx pairs added below are not
    // counted.
    int pairs = 10;
    // Each id divisible by 25 opens a group that advances id itself: 125 takes 125 to 132, the
    // inner loop leaves id at 133, and the outer increment resumes at 134.
    for (int id = 110; pairs < 200; ++id) {
      if (id % 25 == 0) {
        perm += Pair(9998, "");
        for (int k = 0; k < 8 && pairs < 200; ++k, ++pairs, ++id) {
          perm += Pair(id, "12 Employment income " + std::to_string(id));
          if (k == 2) perm += Pair(9956, "300.00");
          if (k == 4) perm += Pair(9988, "");
        }
        perm += Pair(9989, "") + Pair(9999, "");
      } else {
        // The literal is split before "al" because a hex escape takes every hex digit that
        // follows, and the a would become part of it.
        perm += Pair(id, "Value " + std::to_string(id) + " Montr\xC3\xA9" "al");
        ++pairs;
      }
    }
    std::string family = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<family id=\"1\" year=\"2023\"><client id=\"1\" type=\"1\"><perm>" +
                         perm + "</perm></client></family>\n";
    // The name carries the same family id and year, 1 and 2023, that CFamFile is given below.
    FILE *f = fopen((m_folder + "/F1_2023.xml").c_str(), "wb");
    if (f == nullptr) return;
    fwrite(family.data(), 1, family.size(), f);
    fclose(f);

    CDictSource source;
    std::string error;
    std::vector<unsigned char> bytes;
    if (!source.ParseText(dict, &error) || !source.BuildFile(&bytes, &error)) {
      fprintf(stderr, "bench dictionary: %s\n", error.c_str());
      return;
    }
    std::string dictPath = m_folder + "/dict.ZPE";
    f = fopen(dictPath.c_str(), "wb");
    if (f == nullptr) return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    SysFileIn file;
    // On the heap because TakeList() later hands it to the exporter.
    m_pList = new CKwList;
    int code = 0;
    if (!file.Init(dictPath.c_str(), "T1KW", 0, 0, 0) || !m_pList->Init(&file, &code)) return;
    if (!CZpDb::OpenDatabase(m_folder.c_str(), &code)) return;
    m_pFamily = new CFamFile(1, 2023, 1, false);
    if (!m_pFamily->InitializeFromFile(false)) return;
    m_pClient = m_pFamily->GetHH();
  }
  // The family goes before the database is closed. Both files must be removed before rmdir, which
  // takes only an empty folder. An empty m_folder means that mkdtemp failed and there is nothing
  // to remove.
  ~ClientFixture() {
    delete m_pFamily;
    CZpDb::CloseDatabase();
    if (!m_folder.empty()) {
      unlink((m_folder + "/F1_2023.xml").c_str());
      unlink((m_folder + "/dict.ZPE").c_str());
      rmdir(m_folder.c_str());
    }
  }
  CFamMem *Client() { return m_pClient; }
  // Gives the list away: the fixture forgets the pointer and a second call returns null.
  // SharedExporter() therefore calls it just once, from its static initializer.
  CKwList *TakeList() {
    CKwList *list = m_pList;
    m_pList = nullptr;
    return list;
  }

 private:
  // The value goes into the XML unescaped, so callers must not pass markup characters such as & or
  // <.
  static std::string Pair(int id, const std::string &value) {
    return "<k n=\"" + std::to_string(id) + "\">" + value + "</k>";
  }
  std::string m_folder;
  CKwList *m_pList = nullptr;
  CFamFile *m_pFamily = nullptr;
  CFamMem *m_pClient = nullptr;
};

ClientFixture &SharedClient() {
  static ClientFixture fixture;
  return fixture;
}

// Sets the base class's fields directly instead of calling Init, so that the export uses the
// fixture's dictionary. A null list leaves it uninitialized, which the benchmarks check.
class Exporter : public CExportKwXML {
 public:
  explicit Exporter(CKwList *list) {
    m_pKwList = list;
    m_nTxMode = 1;
    m_nYear = 2023;
    m_bInitialized = list != nullptr;
  }
};

// One element of a built tree, in document order, for the baseline.
struct Element {
  // 0 for a direct child of the flattened root. The replay loops use it as the index of the parent
  // in their stack.
  int depth;
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string data;
  // Keeps null data apart from an empty string, which data alone can't do.
  bool hasData;
};

// Walks the children depth first and records each before its own children. The replay depends on
// this order, since a parent must exist before anything is added to it. The root itself is not
// recorded.
void Flatten(const FM_XMLNode *node, int depth, std::vector<Element> *out) {
  FM_XMLPOS pos = nullptr;
  for (FM_XMLNode *c = node->GetFirst(nullptr, nullptr, &pos); c != nullptr;
       c = node->GetNext(nullptr, nullptr, &pos)) {
    // Copies the strings, so the list stays valid after the tree is destroyed.
    Element e{depth, c->GetXmlTag(), {}, c->GetData() != nullptr ? c->GetData() : "",
              c->GetData() != nullptr};
    FM_XMLPOS apos = nullptr;
    const char *name = nullptr, *value = nullptr;
    for (bool ok = c->GetAttribFirst(&apos, &name, &value); ok;
         ok = c->GetAttribNext(&apos, &name, &value))
      e.attributes.emplace_back(name, value);
    out->push_back(e);
    Flatten(c, depth + 1, out);
  }
}

Exporter &SharedExporter() {
  // The fixture is finished before the exporter is, so at program exit the exporter is destroyed
  // first, while the database is still open.
  static Exporter exporter(SharedClient().TakeList());
  return exporter;
}

void BM_FullKeywordExport(benchmark::State &state) {
  CFamMem *client = SharedClient().Client();
  Exporter &exporter = SharedExporter();
  // Both tests are needed: the fixture creates the list before the steps that load the client, so
  // a list can exist without a client.
  if (client == nullptr || !exporter.m_bInitialized) {
    state.SkipWithError("client not loaded");
    return;
  }
  FM_XMLNode keywords("KEYWORDS", nullptr, nullptr);
  size_t elements = 0;
  for (auto _ : state) {
    // Created and destroyed inside the loop, so the time includes freeing the tree. The baseline
    // does the same.
    FM_XMLNode clientNode("CLIENT", nullptr, nullptr);
    int error = 0;
    bool ok = exporter.ExportClientKwSection(&clientNode, client, 0, &keywords, &error);
    benchmark::DoNotOptimize(ok);
    // Flattens the result only until a count is known, normally in the first iteration.
    if (elements == 0) {
      std::vector<Element> flat;
      Flatten(&clientNode, 0, &flat);
      elements = flat.size();
    }
  }
  state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_FullKeywordExport)->Apply(Repeated);

// The same elements with bare MakeChildEnd/SetAttrib/SetData calls, from a
// list made once before the loop.
void BM_BareElementCalls(benchmark::State &state) {
  CFamMem *client = SharedClient().Client();
  Exporter &exporter = SharedExporter();
  if (client == nullptr || !exporter.m_bInitialized) {
    state.SkipWithError("client not loaded");
    return;
  }
  std::vector<Element> flat;
  {
    FM_XMLNode keywords("KEYWORDS", nullptr, nullptr);
    FM_XMLNode clientNode("CLIENT", nullptr, nullptr);
    int error = 0;
    exporter.ExportClientKwSection(&clientNode, client, 0, &keywords, &error);
    Flatten(&clientNode, 0, &flat);
  }
  // stack[d] holds the current parent for depth d. An element at depth d writes slot d + 1, so 16
  // slots allow depths up to 14.
  std::vector<FM_XMLNode *> stack(16);
  for (auto _ : state) {
    FM_XMLNode clientNode("CLIENT", nullptr, nullptr);
    stack[0] = &clientNode;
    for (const Element &e : flat) {
      // A depth 0 element hangs under stack[0] and is stored in stack[1], where its depth 1
      // children find it. The next depth 0 element overwrites that slot.
      FM_XMLNode *node = stack[e.depth]->MakeChildEnd(e.tag.c_str(), nullptr);
      for (const auto &a : e.attributes) node->SetAttrib(a.first.c_str(), a.second.c_str());
      if (e.hasData) node->SetData(e.data.c_str());
      stack[e.depth + 1] = node;
    }
    benchmark::DoNotOptimize(stack[1]);
  }
  state.counters["elements"] = static_cast<double>(flat.size());
}
BENCHMARK(BM_BareElementCalls)->Apply(Repeated);

// The full export beside the bare element calls in paired rounds (see
// Paired.h): 401 rounds of 20 clients each; the ratio counter is the figure
// that counts (target: at most 1.5). The bare calls are given each distinct
// element and attribute name as one pointer, as the builders pass their
// literals, so that both sides find names the same way.
void BM_FullKeywordExportBesideBareCalls(benchmark::State &state) {
  CFamMem *client = SharedClient().Client();
  Exporter &exporter = SharedExporter();
  if (client == nullptr || !exporter.m_bInitialized) {
    state.SkipWithError("client not loaded");
    return;
  }
  FM_XMLNode keywords("KEYWORDS", nullptr, nullptr);
  std::vector<Element> flat;
  {
    FM_XMLNode clientNode("CLIENT", nullptr, nullptr);
    int error = 0;
    exporter.ExportClientKwSection(&clientNode, client, 0, &keywords, &error);
    Flatten(&clientNode, 0, &flat);
  }
  // One pointer per distinct name, as a program passing literals has.
  std::vector<std::string> names;
  // Returns the stored copy's pointer, so equal names give the same address. The linear search is
  // not timed.
  auto intern = [&names](const std::string &n) {
    for (const std::string &s : names)
      if (s == n) return s.c_str();
    names.push_back(n);
    return names.back().c_str();
  };
  // Must come before the first intern call. If the vector grew, its strings would move, and short
  // ones keep their characters inside the object, so pointers already returned would dangle. This
  // holds for up to 64 distinct names.
  names.reserve(64);
  // Owns no text: names point into names, values and data into flat. Both must stay alive and
  // unchanged while the rounds run.
  struct Bare {
    int depth;
    const char *tag;
    std::vector<std::pair<const char *, const char *>> attributes;
    const char *data;
  };
  std::vector<Bare> bare;
  for (const Element &e : flat) {
    Bare b{e.depth, intern(e.tag), {}, e.hasData ? e.data.c_str() : nullptr};
    for (const auto &a : e.attributes) b.attributes.emplace_back(intern(a.first), a.second.c_str());
    bare.push_back(b);
  }
  std::vector<FM_XMLNode *> stack(16);
  // The order of the two lambdas matters: the first is the baseline, the second the operation. An
  // export of 90 us beside bare calls of 60 us gives a ratio of 1.5.
  paired::Rounds(
      state, 20,
      [&] {
        FM_XMLNode clientNode("CLIENT", nullptr, nullptr);
        stack[0] = &clientNode;
        for (const Bare &e : bare) {
          FM_XMLNode *node = stack[e.depth]->MakeChildEnd(e.tag, nullptr);
          for (const auto &a : e.attributes) node->SetAttrib(a.first, a.second);
          if (e.data != nullptr) node->SetData(e.data);
          stack[e.depth + 1] = node;
        }
        benchmark::DoNotOptimize(stack[1]);
      },
      [&] {
        FM_XMLNode clientNode("CLIENT", nullptr, nullptr);
        int error = 0;
        bool ok = exporter.ExportClientKwSection(&clientNode, client, 0, &keywords, &error);
        benchmark::DoNotOptimize(ok);
      });
  state.counters["elements"] = static_cast<double>(flat.size());
}
// Fixes the number of rounds instead of letting the library choose it. With 401, Quantile picks
// index 200 for the median and 100 and 300 for the quartiles. Repeated is not applied, as the
// medians are already taken within the run.
BENCHMARK(BM_FullKeywordExportBesideBareCalls)->Iterations(401);

}  // namespace

BENCHMARK_MAIN();
