// The XML element tree against bare baselines on a response-like document of
// about 120 MB (ZPWKW_XML_BENCH_MB overrides the size): Load beside expat
// counting elements, Serialize to a file beside fwrite of the same bytes in
// 64 KiB pieces (each pair timed back to back, medians reported), and peak
// resident bytes per element of a loaded tree, measured in a forked child.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FM_XMLNode.h"

namespace {

const std::string &Document() {
  static std::string doc;
  if (!doc.empty()) return doc;
  size_t mb = 120;
  if (const char *e = getenv("ZPWKW_XML_BENCH_MB")) mb = strtoul(e, nullptr, 10);
  size_t target = mb << 20;
  doc.reserve(target + 4096);
  doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZEPRA_EXPORT_RESPONSE>"
        "<TIMESTART>20240101120000</TIMESTART><YEAR>2023</YEAR><PRODUCT>1</PRODUCT><FAMILIES>";
  static const char *const kNames[] = {"FIRSTNAME", "LASTNAME", "SIN", "ADDRESS", "CITY",
                                       "PROVINCE", "POSTALCODE", "BIRTHDATE", "INCOME", "TAX"};
  char buf[256];
  for (unsigned family = 1; doc.size() < target; ++family) {
    snprintf(buf, sizeof(buf), "<FAMILY id=\"%u\" marked=\"0\">", family);
    doc += buf;
    for (int client = 0; client < 3; ++client) {
      snprintf(buf, sizeof(buf),
               "<CLIENT id=\"%u\" type=\"%d\" year=\"2023\"><KEYWORDS>", family * 10 + client,
               client + 1);
      doc += buf;
      for (int kw = 0; kw < 40; ++kw) {
        snprintf(buf, sizeof(buf), "<KW id=\"%d..E%d..%d\" name=\"%s\">Ren&#233;e %u</KW>",
                 100 + kw, kw % 3, 200 + kw, kNames[kw % 10], family + kw);
        doc += buf;
      }
      doc += "</KEYWORDS><TAXRETURN><PAGE id=\"T1P1\"><FIELD id=\"100\">12345.67</FIELD>"
             "<FIELD id=\"101\">0.00</FIELD></PAGE></TAXRETURN></CLIENT>";
    }
    doc += "</FAMILY>";
  }
  doc += "</FAMILIES></ZEPRA_EXPORT_RESPONSE>\n";
  return doc;
}

size_t g_elements = 0;

void XMLCALL CountStart(void *user, const XML_Char *, const XML_Char **) {
  ++*static_cast<size_t *>(user);
}

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Bare expat over the text, counting elements; the same 256 KiB pieces as
// Load (expat copies its input; a whole 120 MB text at once would cost both
// sides a second copy).
size_t ExpatCount(const std::string &doc) {
  size_t count = 0;
  XML_Parser p = XML_ParserCreate(nullptr);
  XML_SetUserData(p, &count);
  XML_SetStartElementHandler(p, CountStart);
  const size_t kPiece = 256u << 10;
  for (size_t at = 0; at < doc.size(); at += kPiece) {
    size_t n = doc.size() - at < kPiece ? doc.size() - at : kPiece;
    if (XML_Parse(p, doc.data() + at, static_cast<int>(n), at + n == doc.size()) != XML_STATUS_OK)
      count = 0;
  }
  XML_ParserFree(p);
  return count;
}

// Each iteration runs the baseline and then the tree, back to back, so that
// both see the same state of a shared machine; the counters are medians over
// the iterations, ratio = tree / baseline.
void BM_LoadBesideExpat(benchmark::State &state) {
  const std::string &doc = Document();
  std::vector<double> expat, load, ratio;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    g_elements = ExpatCount(doc);
    Clock::time_point t1 = Clock::now();
    FM_XMLNode *tree = new FM_XMLNode();
    int error = 0;
    if (!tree->Load(doc.c_str(), nullptr, &error)) state.SkipWithError("Load failed");
    Clock::time_point t2 = Clock::now();
    delete tree;
    expat.push_back(Ms(t0, t1));
    load.push_back(Ms(t1, t2));
    ratio.push_back(Ms(t1, t2) / Ms(t0, t1));
  }
  state.counters["expat_ms"] = Median(expat);
  state.counters["load_ms"] = Median(load);
  state.counters["ratio"] = Median(ratio);
  state.counters["elements"] = static_cast<double>(g_elements);
  state.counters["MB"] = static_cast<double>(doc.size()) / (1 << 20);
}

int g_fd = -1;
int WriteFd(int, const void *bytes, unsigned int length) {
  ssize_t n = write(g_fd, bytes, length);
  return n < 0 ? -1 : static_cast<int>(n);
}

std::string OutPath() {
  const char *dir = getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/zpwkw-xml-bench.xml";
}

// Serialize to a file (a writer over write(2)) beside fwrite of the very
// bytes it wrote, in 64 KiB pieces, unbuffered. Each side writes a new file:
// the old one is removed and the dirty pages written back before the clock
// starts, so that neither pays for truncating or flushing the other's bytes.
void BM_SerializeBesideFwrite(benchmark::State &state) {
  FM_XMLNode tree;
  int error = 0;
  tree.Load(Document().c_str(), nullptr, &error);
  std::string path = OutPath();
  std::string bytes;
  std::vector<double> fw, ser, ratio;
  auto fresh = [&] {
    unlink(path.c_str());
    sync();
  };
  for (auto _ : state) {
    if (bytes.empty()) {
      g_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      tree.Serialize(0, WriteFd, true, 0);
      close(g_fd);
      FILE *f = fopen(path.c_str(), "rb");
      fseek(f, 0, SEEK_END);
      bytes.resize(static_cast<size_t>(ftell(f)));
      fseek(f, 0, SEEK_SET);
      if (fread(&bytes[0], 1, bytes.size(), f) != bytes.size()) state.SkipWithError("read");
      fclose(f);
    }
    fresh();
    Clock::time_point t0 = Clock::now();
    FILE *f = fopen(path.c_str(), "wb");
    setvbuf(f, nullptr, _IONBF, 0);
    for (size_t at = 0; at < bytes.size(); at += 65536) {
      size_t n = bytes.size() - at < 65536 ? bytes.size() - at : 65536;
      fwrite(bytes.data() + at, 1, n, f);
    }
    fclose(f);
    Clock::time_point t1 = Clock::now();
    fresh();
    Clock::time_point t1b = Clock::now();
    g_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (tree.Serialize(0, WriteFd, true, 0) == 0) state.SkipWithError("Serialize failed");
    close(g_fd);
    Clock::time_point t2 = Clock::now();
    fw.push_back(Ms(t0, t1));
    ser.push_back(Ms(t1b, t2));
    ratio.push_back(Ms(t1b, t2) / Ms(t0, t1));
  }
  state.counters["fwrite_ms"] = Median(fw);
  state.counters["serialize_ms"] = Median(ser);
  state.counters["ratio"] = Median(ratio);
  state.counters["MB"] = static_cast<double>(bytes.size()) / (1 << 20);
  unlink(path.c_str());
}

// Serialize through the response file handle (temporary file, fsync, rename).
void BM_SerializeResponseFile(benchmark::State &state) {
  FM_XMLNode tree;
  int error = 0;
  tree.Load(Document().c_str(), nullptr, &error);
  for (auto _ : state) {
    int h = FM_XMLNode_OpenOutputFileHandle(OutPath().c_str());
    if (tree.Serialize(h, FM_XMLNode_OutputToFileHandle, true, 0) == 0 ||
        FM_XMLNode_CloseOutputFileHandle(h) != 0)
      state.SkipWithError("response file failed");
  }
  unlink(OutPath().c_str());
}

long StatusKb(const char *field) {
  FILE *f = fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  size_t n = strlen(field);
  while (fgets(line, sizeof(line), f))
    if (strncmp(line, field, n) == 0) kb = strtol(line + n, nullptr, 10);
  fclose(f);
  return kb;
}

// Peak resident growth of a Load, per element, in a fresh child process:
// the child starts with the text in memory, resets its peak, loads, and
// reports (peak - resident before) / elements through a pipe.
void BM_LoadPeakBytesPerElement(benchmark::State &state) {
  const std::string &doc = Document();
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) state.SkipWithError("pipe");
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      int clear = open("/proc/self/clear_refs", O_WRONLY);
      if (clear >= 0) {
        if (write(clear, "5", 1) != 1) _exit(3);  // resets the peak to the current size
        close(clear);
      }
      // Touch the text so that it is resident before the baseline is read.
      size_t sum = 0;
      for (size_t i = 0; i < doc.size(); i += 4096) sum += static_cast<unsigned char>(doc[i]);
      benchmark::DoNotOptimize(sum);
      long before = StatusKb("VmRSS:");
      FM_XMLNode *tree = new FM_XMLNode();
      int error = 0;
      bool ok = tree->Load(doc.c_str(), nullptr, &error);
      long peak = StatusKb("VmHWM:");
      long after = StatusKb("VmRSS:");
      double result[3] = {ok ? 1.0 : 0.0, static_cast<double>(peak - before) * 1024.0,
                          static_cast<double>(after - before) * 1024.0};
      if (write(fds[1], result, sizeof(result)) != sizeof(result)) _exit(2);
      _exit(0);
    }
    close(fds[1]);
    double result[3] = {0, 0, 0};
    if (read(fds[0], result, sizeof(result)) != sizeof(result) || result[0] != 1.0)
      state.SkipWithError("child failed");
    close(fds[0]);
    waitpid(child, nullptr, 0);
    size_t elements = g_elements != 0 ? g_elements : ExpatCount(doc);
    state.counters["peak_bytes_per_element"] = result[1] / static_cast<double>(elements);
    state.counters["resident_bytes_per_element"] = result[2] / static_cast<double>(elements);
    state.counters["elements"] = static_cast<double>(elements);
  }
}

}  // namespace

BENCHMARK(BM_LoadBesideExpat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SerializeBesideFwrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
BENCHMARK(BM_SerializeResponseFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoadPeakBytesPerElement)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
