// The streamed response: ExportToHandle and Export(file, file) write the
// bytes that Export into a tree and Serialize write, with the same result
// and code, whatever the request's parts hold; a failed write fails it.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ExportEvents.h"
#include "AllocSeam.h"
#include "ExportFixture.h"
#include "ZpDb.h"

using exptest::ExportFixture;
using exptest::Tree;

namespace {

std::string *s_pSink = nullptr;
long s_nFailAfter = -1;  // bytes the writer accepts before it fails; -1 never

int Collect(int, const void *bytes, unsigned int length) {
  if (s_nFailAfter >= 0 && static_cast<long>(s_pSink->size() + length) > s_nFailAfter) {
    errno = ENOSPC;
    return -1;
  }
  s_pSink->append(static_cast<const char *>(bytes), length);
  return static_cast<int>(length);
}

// The time stamps of two runs may differ by a second; nothing else may.
std::string MaskStamps(const std::string &document) {
  return std::regex_replace(document, std::regex("<TIMESTART>[0-9]*</TIMESTART>"), "<TIMESTART>T</TIMESTART>");
}

const char kTemplate[] = "<CLIENTTEMPLATE echo=\"yes\"><KEYWORDS type=\"kwtag\"><KW id=\"102\"/></KEYWORDS>"
                         "<TAXRETURN><FORMLIST/></TAXRETURN><STATUSES/></CLIENTTEMPLATE>";

std::string Request(const std::string &parts) {
  return std::string("<R><YEAR>2023</YEAR><PRODUCT>ZPT1</PRODUCT><USER_HDR tag=\"Batch\">7</USER_HDR>") +
         kTemplate + parts + "</R>";
}

// Families handed out by the family callback, from a list; 0 ends it.
struct FamilyList {
  std::vector<long> families;
  size_t next = 0;
  std::vector<size_t> bytesAtCall;  // what the writer had received at each call
};

int NextFamily(void *data, long *family, bool, int *) {
  FamilyList *list = static_cast<FamilyList *>(data);
  list->bytesAtCall.push_back(s_pSink != nullptr ? s_pSink->size() : 0);
  if (list->next >= list->families.size()) return 1;
  *family = list->families[list->next++];
  return 0;
}

class StreamExport : public ExportFixture {
 protected:
  void SetUp() override {
    ExportFixture::SetUp();
    std::string forms = zpwkw_test::ReadFile(zpwkw_test::SampleRefsDir() + "/ZP1WFO23");
    ASSERT_FALSE(forms.empty());
    ASSERT_TRUE(zpwkw_test::WriteFile(m_refs.File("ZP1WFO23"), forms));
    int error = 0;
    ASSERT_TRUE(CZpDb::OpenDatabase((std::string(ZPWKW_SOURCE_DIR) + "/data/sample/db").c_str(), &error)) << error;
  }
  void TearDown() override {
    s_pSink = nullptr;
    s_nFailAfter = -1;
    ExportFixture::TearDown();
  }

  // The document of a tree export (header first when asked) and of the
  // streamed one, with their results and codes.
  struct Outcome {
    std::string document;
    bool result;
    int error;
  };
  Outcome FromTree(FM_XMLNode *request, bool header) {
    FM_XMLNode root("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
    Outcome out{"", false, 0};
    if (header) (void)m_exporter.ExportHeader(&root, request, &out.error);
    out.result = m_exporter.Export(&root, request, &out.error);
    s_pSink = &out.document;
    EXPECT_NE(root.Serialize(0, Collect, true, 0), 0);
    s_pSink = nullptr;
    return out;
  }
  Outcome Streamed(FM_XMLNode *request, bool header) {
    Outcome out{"", false, 0};
    s_pSink = &out.document;
    out.result = m_exporter.ExportToHandle(0, Collect, request, header, &out.error);
    s_pSink = nullptr;
    return out;
  }
  void ExpectSameBytes(const std::string &requestText, const std::string &what) {
    std::unique_ptr<FM_XMLNode> request = Tree(requestText);
    ASSERT_NE(request, nullptr) << what;
    for (bool header : {false, true}) {
      Outcome tree = FromTree(request.get(), header);
      Outcome stream = Streamed(request.get(), header);
      SCOPED_TRACE(what + (header ? " with header" : ""));
      EXPECT_EQ(stream.result, tree.result);
      EXPECT_EQ(stream.error, tree.error);
      if (!tree.result) continue;  // a failed walk writes no document to compare
      EXPECT_EQ(MaskStamps(stream.document), MaskStamps(tree.document));
      EXPECT_XML_WELL_FORMED(stream.document);
    }
  }
};

}  // namespace

TEST_F(StreamExport, SampleRequestsGiveTheTreesBytes) {
  for (const char *name : {"request.xml", "requests/keywords-full.xml", "requests/keywords-list.xml"}) {
    std::string text = zpwkw_test::ReadFile(std::string(ZPWKW_SOURCE_DIR) + "/data/sample/" + name);
    ASSERT_FALSE(text.empty()) << name;
    ExpectSameBytes(text, name);
  }
}

TEST_F(StreamExport, PartsOfEveryShapeGiveTheTreesBytes) {
  const struct {
    const char *what;
    std::string request;
  } cases[] = {
      {"no list part", Request("")},
      {"empty parts", Request("<FAMILIES type=\"xmllist\"/><CLIENTS type=\"xmllist\"/>")},
      {"unknown list types", Request("<FAMILIES type=\"other\"><FAMILY id=\"1001\"/></FAMILIES>"
                                     "<CLIENTS type=\"other\"><CLIENT id=\"1001\"/></CLIENTS>")},
      {"families only", Request("<FAMILIES type=\"xmllist\"><FAMILY id=\"1002\"/><FAMILY id=\"1001\"/></FAMILIES>")},
      {"clients only", Request("<CLIENTS type=\"xmllist\"><CLIENT id=\"2002\"/><CLIENT id=\"1001 A\"/></CLIENTS>")},
      // A family that does not load is passed over; one without a head ends
      // the list, as does a client the database does not hold.
      {"lists ended", Request("<FAMILIES type=\"xmllist\"><FAMILY id=\"9999\"/><FAMILY id=\"1003\"/>"
                              "<FAMILY id=\"1004\"/><FAMILY id=\"1001\"/></FAMILIES>"
                              "<CLIENTS type=\"xmllist\"><CLIENT id=\"3001\"/><CLIENT id=\"777\"/>"
                              "<CLIENT id=\"2001\"/></CLIENTS>")},
      {"first family has no head", Request("<FAMILIES type=\"xmllist\"><FAMILY id=\"1004\"/></FAMILIES>"
                                           "<CLIENTS type=\"xmllist\"><CLIENT id=\"4001\"/></CLIENTS>")},
      {"no template", "<R><YEAR>2023</YEAR><FAMILIES type=\"xmllist\"><FAMILY id=\"1001\"/></FAMILIES></R>"},
  };
  for (const auto &c : cases) ExpectSameBytes(c.request, c.what);
}

TEST_F(StreamExport, FamilyCallbackGivesTheTreesBytes) {
  std::unique_ptr<FM_XMLNode> request = Tree(Request("<FAMILIES type=\"zepramarked\"/>"));
  ASSERT_NE(request, nullptr);
  for (const std::vector<long> &families :
       {std::vector<long>{}, std::vector<long>{1001, 9999, 1002}, std::vector<long>{1003, 1004, 1001}}) {
    FamilyList a{families, 0, {}}, b{families, 0, {}};
    m_exporter.SetNextFamilyCallBack(&a, NextFamily);
    Outcome tree = FromTree(request.get(), false);
    m_exporter.SetNextFamilyCallBack(&b, NextFamily);
    Outcome stream = Streamed(request.get(), false);
    EXPECT_EQ(stream.result, tree.result);
    EXPECT_EQ(stream.error, tree.error);
    EXPECT_EQ(MaskStamps(stream.document), MaskStamps(tree.document));
    EXPECT_EQ(b.next, a.next);  // the callback was called as often
  }
  m_exporter.SetNextFamilyCallBack(nullptr, nullptr);
}

// The document goes to the writer while the walk goes, not at its end.
TEST_F(StreamExport, FamiliesReachTheWriterDuringTheWalk) {
  std::unique_ptr<FM_XMLNode> request = Tree(Request("<FAMILIES type=\"zepramarked\"/>"));
  ASSERT_NE(request, nullptr);
  FamilyList list;
  for (int i = 0; i < 400; ++i) list.families.push_back(1001 + i % 3);
  m_exporter.SetNextFamilyCallBack(&list, NextFamily);
  Outcome stream = Streamed(request.get(), false);
  m_exporter.SetNextFamilyCallBack(nullptr, nullptr);
  ASSERT_TRUE(stream.result) << stream.error;
  ASSERT_EQ(list.bytesAtCall.size(), 401u);
  EXPECT_GT(list.bytesAtCall[200], 0u);
  EXPECT_LT(list.bytesAtCall[200], stream.document.size() * 3 / 4);
}

// A writer that fails at any point fails the export with its errno.
TEST_F(StreamExport, FailedWriteFailsTheExport) {
  std::string text = zpwkw_test::ReadFile(std::string(ZPWKW_SOURCE_DIR) + "/data/sample/request.xml");
  std::unique_ptr<FM_XMLNode> request = Tree(text);
  ASSERT_NE(request, nullptr);
  Outcome whole = Streamed(request.get(), true);
  ASSERT_TRUE(whole.result);
  for (long limit : {0L, 10L, static_cast<long>(whole.document.size()) - 1}) {
    s_nFailAfter = limit;
    Outcome cut = Streamed(request.get(), true);
    s_nFailAfter = -1;
    EXPECT_FALSE(cut.result) << limit;
    EXPECT_EQ(cut.error, ENOSPC) << limit;
  }
}

// The file export writes what the writer got, under its name.
TEST_F(StreamExport, FileExportWritesTheStreamedBytes) {
  std::string requestPath = std::string(ZPWKW_SOURCE_DIR) + "/data/sample/request.xml";
  std::unique_ptr<FM_XMLNode> request = Tree(zpwkw_test::ReadFile(requestPath));
  ASSERT_NE(request, nullptr);
  Outcome stream = Streamed(request.get(), false);
  ASSERT_TRUE(stream.result);
  zpwkw_test::TempDir out;
  int error = 0;
  ASSERT_TRUE(m_exporter.Export(out.File("r.xml").c_str(), requestPath.c_str(), &error)) << error;
  EXPECT_EQ(MaskStamps(zpwkw_test::ReadFile(out.File("r.xml"))), MaskStamps(stream.document));
}

// The jobs setting as given; 0 stands for the processors, negative for 0.
TEST(ExportJobs, SettingReadsBackAsGiven) {
  for (int jobs : {1, 3, 0}) {
    ZPWKW_SetJobs(jobs);
    EXPECT_EQ(ZPWKW_GetJobs(), jobs);
  }
  ZPWKW_SetJobs(-4);
  EXPECT_EQ(ZPWKW_GetJobs(), 0);
}

namespace {

struct Seen {
  std::vector<std::string> events;
};

void CollectEvent(void *context, const ZPWKW_Event_t *e) {
  char line[1400];
  snprintf(line, sizeof line, "%d %ld %ld %d %d %s|%s", e->nKind, e->nFamily, e->nClient, e->nCode, e->nCount,
           e->pszName, e->pszText);
  static_cast<Seen *>(context)->events.push_back(line);
}

// Runs of one export at the thread counts jobs[0..count) agree with the
// first (one thread): result, code, document (time stamps masked), events
// and messages.
template <typename Run>
void ExpectOneThreadOutcome(const Run *runs, const int *jobs, int count) {
  for (int k = 1; k < count; ++k) {
    SCOPED_TRACE(jobs[k]);
    EXPECT_EQ(runs[k].outcome.result, runs[0].outcome.result);
    EXPECT_EQ(runs[k].outcome.error, runs[0].outcome.error);
    EXPECT_TRUE(MaskStamps(runs[k].outcome.document) == MaskStamps(runs[0].outcome.document));
    EXPECT_EQ(runs[k].seen.events, runs[0].seen.events);
    EXPECT_EQ(runs[k].messages, runs[0].messages);
  }
}

}  // namespace

// Families built on several threads give what one thread gives: the bytes,
// the result and code, the events and the messages, in the same order; a
// family without a head still ends the list.
TEST_F(StreamExport, ParallelFamiliesGiveTheOneThreadOutcome) {
  std::string list;
  for (int i = 0; i < 15; ++i) list += "<FAMILY id=\"1001\"/><FAMILY id=\"1002\"/><FAMILY id=\"9999\"/><FAMILY id=\"1003\"/>";
  const std::string shapes[] = {
      "<FAMILIES type=\"xmllist\">" + list + "</FAMILIES>",
      "<FAMILIES type=\"xmllist\">" + list + "<FAMILY id=\"1004\"/>" + list + "</FAMILIES>"
      "<CLIENTS type=\"xmllist\"><CLIENT id=\"2002\"/></CLIENTS>",
      "<FAMILIES type=\"xmllist\"><FAMILY id=\"1004\"/>" + list + "</FAMILIES>",
  };
  std::string sample = zpwkw_test::ReadFile(std::string(ZPWKW_SOURCE_DIR) + "/data/sample/request.xml");
  size_t from = sample.find("<FAMILIES"), to = sample.find("</CLIENTS>") + 10;
  ASSERT_NE(from, std::string::npos);
  for (const std::string &parts : shapes) {
    std::unique_ptr<FM_XMLNode> request = Tree(sample.substr(0, from) + parts + sample.substr(to));
    ASSERT_NE(request, nullptr);
    struct Run {
      Outcome outcome;
      Seen seen;
      std::vector<std::pair<int, std::string>> messages;
    } runs[3];
    const int jobs[] = {1, 4, 15};
    for (int k = 0; k < 3; ++k) {
      ZPWKW_SetJobs(jobs[k]);
      m_messages.clear();
      ZPWKW_SetEventHandler(CollectEvent, &runs[k].seen);
      runs[k].outcome = Streamed(request.get(), true);
      ZPWKW_SetEventHandler(nullptr, nullptr);
      runs[k].messages = m_messages;
    }
    ZPWKW_SetJobs(0);
    ExpectOneThreadOutcome(runs, jobs, 3);
    EXPECT_FALSE(runs[0].seen.events.empty());
    EXPECT_XML_WELL_FORMED(runs[0].outcome.document);
  }
}

namespace {

// Families from the callback, asked ahead when the library may: codes the
// callback sets at some calls, and at the end.
struct CodedList {
  std::vector<long> families;
  size_t next = 0;
  size_t calls = 0;
};

int NextCodedFamily(void *data, long *family, bool, int *error) {
  CodedList *list = static_cast<CodedList *>(data);
  ++list->calls;
  if (list->next >= list->families.size()) {
    *error = 5;
    return 1;
  }
  *family = list->families[list->next++];
  if (*family == 1003) *error = 77;  // the walk must have it from this family on
  return 0;
}

}  // namespace

// Families of the family callback, asked ahead and built on workers, give
// what one thread gives, family 1004 (no household head) ending the list and
// the codes the callback set arriving when the walk reaches their families.
TEST_F(StreamExport, CallbackFamiliesAskedAheadGiveTheOneThreadOutcome) {
  std::vector<long> cycle = {1001, 1002, 9999, 1003};
  std::vector<std::vector<long>> lists(3);
  for (int i = 0; i < 40; ++i) lists[0].insert(lists[0].end(), cycle.begin(), cycle.end());
  lists[1] = lists[0];
  lists[1].insert(lists[1].begin() + 37, 1004);  // ends the list, later families dropped
  lists[2] = {1002};                               // fewer families than workers
  std::unique_ptr<FM_XMLNode> request = Tree(Request("<FAMILIES type=\"zepralist\"/>"));
  ASSERT_NE(request, nullptr);
  ZPWKW_SetFamilyLookAhead(1);
  for (const std::vector<long> &families : lists) {
    struct Run {
      Outcome outcome;
      Seen seen;
      std::vector<std::pair<int, std::string>> messages;
      size_t calls;
    } runs[3];
    const int jobs[] = {1, 4, 15};
    for (int k = 0; k < 3; ++k) {
      ZPWKW_SetJobs(jobs[k]);
      CodedList list;
      list.families = families;
      m_exporter.SetNextFamilyCallBack(&list, NextCodedFamily);
      m_messages.clear();
      ZPWKW_SetEventHandler(CollectEvent, &runs[k].seen);
      runs[k].outcome = Streamed(request.get(), true);
      ZPWKW_SetEventHandler(nullptr, nullptr);
      runs[k].messages = m_messages;
      runs[k].calls = list.calls;
    }
    ExpectOneThreadOutcome(runs, jobs, 3);
    for (int k = 1; k < 3; ++k) EXPECT_GE(runs[k].calls, runs[0].calls) << jobs[k];
    EXPECT_EQ(runs[0].calls, families.size() == 161 ? 38u : families.size() + 1);
    EXPECT_XML_WELL_FORMED(runs[0].outcome.document);
  }
  ZPWKW_SetFamilyLookAhead(0);
  ZPWKW_SetJobs(0);
}

// Without leave to ask ahead, the callback is asked for one family at a
// time, each after the one before was exported.
namespace {
Seen *s_pSeenAtCall = nullptr;
std::vector<size_t> s_eventsAtCall;

int NextFamilyAfterEvents(void *data, long *family, bool marked, int *error) {
  s_eventsAtCall.push_back(s_pSeenAtCall->events.size());
  return NextFamily(data, family, marked, error);
}
}  // namespace

TEST_F(StreamExport, CallbackIsNotAskedAheadByDefault) {
  EXPECT_EQ(ZPWKW_GetFamilyLookAhead(), 0);
  std::unique_ptr<FM_XMLNode> request = Tree(Request("<FAMILIES type=\"zepralist\"/>"));
  ASSERT_NE(request, nullptr);
  ZPWKW_SetJobs(8);
  FamilyList list;
  list.families = {1001, 1002, 1003, 1001, 1002, 1003};
  Seen seen;
  s_pSeenAtCall = &seen;
  s_eventsAtCall.clear();
  m_exporter.SetNextFamilyCallBack(&list, NextFamilyAfterEvents);
  ZPWKW_SetEventHandler(CollectEvent, &seen);
  Outcome out = Streamed(request.get(), false);
  ZPWKW_SetEventHandler(nullptr, nullptr);
  ZPWKW_SetJobs(0);
  ASSERT_TRUE(out.result);
  ASSERT_EQ(s_eventsAtCall.size(), 7u);
  for (size_t i = 1; i < s_eventsAtCall.size(); ++i) EXPECT_GT(s_eventsAtCall[i], s_eventsAtCall[i - 1]);
}

// Memory that runs out on a worker fails the whole export with ENOMEM, as on
// one thread, and the file export keeps the old file; thrown or returned.
TEST_F(StreamExport, ParallelFamiliesOutOfMemoryFailTheExport) {
  std::string list;
  for (int i = 0; i < 15; ++i) list += "<FAMILY id=\"1001\"/><FAMILY id=\"1002\"/><FAMILY id=\"1003\"/>";
  std::string text = Request("<FAMILIES type=\"xmllist\">" + list + "</FAMILIES>");
  std::unique_ptr<FM_XMLNode> request = Tree(text);
  ASSERT_NE(request, nullptr);
  zpwkw_test::TempDir out;
  std::string requestPath = out.File("request.xml"), response = out.File("r.xml");
  ASSERT_TRUE(zpwkw_test::WriteFile(requestPath, text));
  ASSERT_TRUE(zpwkw_test::WriteFile(response, "<old/>"));
  ZPWKW_SetJobs(4);
  for (allocseam::Mode_t mode : {allocseam::kReturnNull, allocseam::kThrowBadAlloc}) {
    for (int skip : {0, 7, 60}) {
      SCOPED_TRACE(skip);
      allocseam::FailElements("CLIENT", skip, mode);
      Outcome cut = Streamed(request.get(), false);
      EXPECT_GT(allocseam::RefusedElements(), 0);
      allocseam::Reset();
      EXPECT_FALSE(cut.result);
      EXPECT_EQ(cut.error, ENOMEM);
      allocseam::FailElements("CLIENT", skip, mode);
      int error = 0;
      EXPECT_FALSE(m_exporter.Export(response.c_str(), requestPath.c_str(), &error));
      allocseam::Reset();
      EXPECT_EQ(error, ENOMEM);
      EXPECT_EQ(zpwkw_test::ReadFile(response), "<old/>");
    }
  }
  ZPWKW_SetJobs(0);
  int error = 0;
  EXPECT_TRUE(m_exporter.Export(response.c_str(), requestPath.c_str(), &error)) << error;
}

// A caller's own prefetch: the store told the order of every family, parsed
// on threads the caller lends.
struct LentThreads {
  std::vector<std::thread> threads;
  LentThreads(int n, int window) {
    int error = 0;
    EXPECT_EQ(ZPFlat_PrefetchInOrder(2023, 0, 1, window, &error), 1) << error;
    for (int i = 0; i < n; ++i) threads.emplace_back([] { (void)ZPFlat_PrefetchWork(1); });
  }
  void Stop() {
    ZPFlat_StopPrefetch();
    for (std::thread &t : threads) t.join();
    threads.clear();
  }
  ~LentThreads() { Stop(); }
};

// A caller that told the store an order of its own keeps it through a
// streamed export on several jobs: the workers load their families
// themselves (the store answers only the thread that told the order), and
// the export neither replaces nor stops that order.
// A database of count one-client families 1..count, opened; their FAMILY
// list.
std::string OpenFamilies(const zpwkw_test::TempDir &db, long count) {
  std::string list;
  for (long id = 1; id <= count; ++id) {
    const std::string n = std::to_string(id);
    EXPECT_TRUE(zpwkw_test::WriteFile(db.File("F" + n + "_2023.xml"),
                                      "<family id=\"" + n + "\" year=\"2023\">\n<client id=\"" + n +
                                          "0\" type=\"1\">\n<perm><k n=\"102\">v" + n + "</k></perm>\n</client>\n</family>\n"));
    list += "<FAMILY id=\"" + n + "\"/>";
  }
  int error = 0;
  EXPECT_TRUE(CZpDb::OpenDatabase(db.Path().c_str(), &error)) << error;
  return list;
}

int ThreadsOfProcess() {
  int n = 0;
  DIR *dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (struct dirent *e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

// The most threads seen at any event of an export.
void SampleThreads(void *context, const ZPWKW_Event_t *) {
  int *most = static_cast<int *>(context);
  const int now = ThreadsOfProcess();
  if (now > *most) *most = now;
}

// An export on jobs N runs N threads in all, the calling thread included,
// whichever way it builds (in parallel, or alone with the store parsing
// ahead); a short list runs on the calling thread alone.
TEST_F(StreamExport, JobsCountsEveryThreadOfTheExport) {
  zpwkw_test::TempDir db;
  const std::string list = OpenFamilies(db, 300);
  std::unique_ptr<FM_XMLNode> request = Tree(Request("<FAMILIES type=\"xmllist\">" + list + "</FAMILIES>"));
  std::unique_ptr<FM_XMLNode> shortList =
      Tree(Request("<FAMILIES type=\"xmllist\"><FAMILY id=\"1\"/><FAMILY id=\"2\"/><FAMILY id=\"3\"/></FAMILIES>"));
  ASSERT_NE(request, nullptr);
  ASSERT_NE(shortList, nullptr);
  const int alone = ThreadsOfProcess();
  for (bool handler : {true, false}) {
    if (!handler) ZPWKW_SetMessageHandler(nullptr, nullptr);  // no parallel build: the store parses ahead
    for (int jobs : {1, 2, 4, 15}) {
      SCOPED_TRACE(std::to_string(jobs) + (handler ? " in parallel" : " alone"));
      ZPWKW_SetJobs(jobs);
      int most = 0;
      ZPWKW_SetEventHandler(SampleThreads, &most);
      EXPECT_TRUE(Streamed(request.get(), true).result);
      EXPECT_LE(most, alone + jobs - 1);
      if (jobs > 1) {
        EXPECT_GT(most, alone);  // the helpers did start
      }
      // A thread that was joined may stay listed for a moment.
      for (int i = 0; i < 200 && ThreadsOfProcess() != alone; ++i) usleep(5000);
      most = 0;
      EXPECT_TRUE(Streamed(shortList.get(), true).result);
      EXPECT_EQ(most, alone);
      ZPWKW_SetEventHandler(nullptr, nullptr);
    }
  }
  // One file per family: beside them at most the one thread that flushes.
  ZPWKW_SetMessageHandler([](void *, int, const char *) {}, nullptr);
  zpwkw_test::TempDir out;
  ASSERT_TRUE(zpwkw_test::WriteFile(out.File("request.xml"), Request("<FAMILIES type=\"zepralist\"/>")));
  ZPWKW_SetFamilyLookAhead(1);
  for (int jobs : {1, 2, 4, 15}) {
    SCOPED_TRACE(std::to_string(jobs) + " per family");
    ZPWKW_SetJobs(jobs);
    FamilyList families;
    for (long id = 1; id <= 300; ++id) families.families.push_back(id);
    m_exporter.SetNextFamilyCallBack(&families, NextFamily);
    int most = 0, error = 0;
    ZPWKW_SetEventHandler(SampleThreads, &most);
    EXPECT_TRUE(m_exporter.ExportFilePerFamily(out.Path().c_str(), 0, out.File("request.xml").c_str(), &error)) << error;
    ZPWKW_SetEventHandler(nullptr, nullptr);
    EXPECT_LE(most, alone + jobs);
    for (int i = 0; i < 200 && ThreadsOfProcess() != alone; ++i) usleep(5000);
  }
  ZPWKW_SetFamilyLookAhead(0);
  ZPWKW_SetJobs(0);
  CZpDb::CloseDatabase();
}

TEST_F(StreamExport, CallersPrefetchOrderSurvivesAParallelExport) {
  zpwkw_test::TempDir db;
  const std::string list = OpenFamilies(db, 300);
  int error = 0;
  std::unique_ptr<FM_XMLNode> request = Tree(Request("<FAMILIES type=\"xmllist\">" + list + "</FAMILIES>"));
  ASSERT_NE(request, nullptr);
  ZPWKW_SetJobs(1);
  const Outcome alone = Streamed(request.get(), true);
  ASSERT_TRUE(alone.result);
  for (int round = 0; round < 5; ++round) {
    ZPWKW_SetJobs(4);
    LentThreads lent(2, 300);
    const Outcome shared = Streamed(request.get(), true);
    EXPECT_TRUE(ZPFlat_IsPrefetching());
    lent.Stop();
    ZPWKW_SetJobs(0);
    EXPECT_EQ(shared.result, alone.result);
    EXPECT_EQ(shared.error, alone.error);
    EXPECT_EQ(MaskStamps(shared.document), MaskStamps(alone.document));
  }
  // One file per family, from the family callback: the same holds.
  zpwkw_test::TempDir out;
  ASSERT_TRUE(zpwkw_test::WriteFile(out.File("request.xml"), Request("<FAMILIES type=\"zepralist\"/>")));
  FamilyList families;
  for (long id = 1; id <= 300; ++id) families.families.push_back(id);
  ZPWKW_SetJobs(4);
  LentThreads lent(2, 300);
  m_exporter.SetNextFamilyCallBack(&families, NextFamily);
  error = 0;
  EXPECT_TRUE(m_exporter.ExportFilePerFamily(out.Path().c_str(), 0, out.File("request.xml").c_str(), &error)) << error;
  EXPECT_TRUE(ZPFlat_IsPrefetching());
  lent.Stop();
  ZPWKW_SetJobs(0);
  size_t files = 0;
  if (DIR *dir = opendir(out.Path().c_str())) {
    while (struct dirent *e = readdir(dir)) files += strstr(e->d_name, ".XML") != nullptr;
    closedir(dir);
  }
  EXPECT_EQ(files, 300u);
  CZpDb::CloseDatabase();
}
