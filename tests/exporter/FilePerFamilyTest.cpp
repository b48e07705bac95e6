// One file per family from the family callback: names, folder joining,
// the document of each file, and every way the loop fails.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "AllocSeam.h"
#include "ExportEvents.h"
#include "ExportFixture.h"
#include "ZPFlat.h"

using exptest::Compact;
using exptest::ExportFixture;
using zpwkw_test::ReadFile;
using zpwkw_test::WriteFile;

namespace {

struct Families {
  std::vector<long> numbers;
  size_t next = 0;
  std::vector<bool> marked;
};

int NextFamily(void *data, long *family, bool marked, int *) {
  Families *f = static_cast<Families *>(data);
  f->marked.push_back(marked);
  if (f->next >= f->numbers.size()) return 1;
  *family = f->numbers[f->next++];
  return 0;
}

int NoClient(void *, long *, long *, bool, int *) { return 1; }

std::vector<std::string> Names(const std::string &folder) {
  std::vector<std::string> names = zpwkw_test::FolderEntries(folder);
  std::sort(names.begin(), names.end());
  return names;
}

const char kRequest[] = R"(<R><YEAR>2023</YEAR><PRODUCT>ZPT1</PRODUCT><CLIENTTEMPLATE echo="y"><STATUSES/></CLIENTTEMPLATE>
    <FAMILIES type="xmllist"><FAMILY id="2"/></FAMILIES></R>)";

class FilePerFamily : public ExportFixture {
 protected:
  void SetUp() override {
    ExportFixture::SetUp();
    AddFamily(1, "", R"(<client id="11" type="1"><dbrec f0="11" f32="2023"/><summary byte2="1"/></client>
                        <client id="12" type="2"/>)");
    AddFamily(2, "", R"(<client id="21" type="1"><dbrec f0="21" f32="2023"/></client>)");
    AddFamily(3, "", R"(<client id="31" type="2"/>)");  // no household head
    AddFamily(4, "", R"(<client id="41" type="1"/>)");  // head without database record
    OpenDb();
    m_request = m_work.File("request.xml");
    ASSERT_TRUE(WriteFile(m_request, kRequest));
    m_folder = m_work.File("out");
    ASSERT_EQ(mkdir(m_folder.c_str(), 0777), 0);
    m_exporter.SetNextFamilyCallBack(&m_families, NextFamily);
  }
  bool Run(const std::string &folder, int *error) {
    return m_exporter.ExportFilePerFamily(folder.c_str(), 0, m_request.c_str(), error);
  }
  zpwkw_test::TempDir m_work;
  std::string m_request, m_folder;
  Families m_families;
};

}  // namespace

TEST_F(FilePerFamily, OneWholeDocumentPerFamily) {
  m_families.numbers = {1, 9, 2, 3, 4};  // 9 has no file and is skipped
  int error = 0;
  EXPECT_TRUE(Run(m_folder, &error));
  EXPECT_EQ(Names(m_folder), (std::vector<std::string>{"2023_11.XML", "2023_21.XML", "XXXXXXXXXXX-4.XML",
                                                       "XXXXXXXXXXX.XML"}));
  std::string doc = ReadFile(m_folder + "/2023_11.XML");
  EXPECT_XML_WELL_FORMED(doc);
  EXPECT_EQ(exptest::Masked(doc), Compact(R"(<ZEPRA_EXPORT_RESPONSE><YEAR>2023</YEAR><PRODUCT>ZPT1</PRODUCT>
      <CLIENTTEMPLATE echo="y"><STATUSES/></CLIENTTEMPLATE><FAMILIES><FAMILY id="1">
      <CLIENT file="F1_2023.xml" id="11" type="HH"><STATUSES><STATUS_FEDERAL>1</STATUS_FEDERAL>
      <STATUS_LAST_ACTIVITY>19700101000000</STATUS_LAST_ACTIVITY><STATUS_CREATE_TIME>19700101000000</STATUS_CREATE_TIME>
      </STATUSES></CLIENT><CLIENT file="F1_2023.xml" id="12" type="SPS"><STATUSES/></CLIENT>
      </FAMILY></FAMILIES></ZEPRA_EXPORT_RESPONSE>)"));
  // The list in the request is not read. The family without a head gets an
  // empty FAMILIES under the name of eleven X; the head without a database
  // record, which would have the same name, gets its family number behind it.
  const char kHeader[] = R"(<ZEPRA_EXPORT_RESPONSE><YEAR>2023</YEAR><PRODUCT>ZPT1</PRODUCT>
      <CLIENTTEMPLATE echo="y"><STATUSES/></CLIENTTEMPLATE>)";
  EXPECT_EQ(exptest::Masked(ReadFile(m_folder + "/XXXXXXXXXXX.XML")),
            Compact(std::string(kHeader) + "<FAMILIES/></ZEPRA_EXPORT_RESPONSE>"));
  EXPECT_EQ(exptest::Masked(ReadFile(m_folder + "/XXXXXXXXXXX-4.XML")),
            Compact(std::string(kHeader) + R"(<FAMILIES><FAMILY id="4">
      <CLIENT file="F4_2023.xml" id="41" type="HH"><STATUSES/></CLIENT></FAMILY></FAMILIES>
      </ZEPRA_EXPORT_RESPONSE>)"));
  EXPECT_TRUE(std::all_of(m_families.marked.begin(), m_families.marked.end(), [](bool b) { return b; }));
}

// No family's file is lost to a name clash: within one call the first family
// keeps the name, each later one gets its family number behind it, and each
// clash is reported once. A new call starts with every name free.
TEST_F(FilePerFamily, NameClashesKeepEveryFamily) {
  AddFamily(6, "", R"(<client id="61" type="1"><dbrec f0="11" f32="2023"/></client>)");
  AddFamily(7, "", R"(<client id="71" type="1"/>)");
  m_families.numbers = {4, 1, 6, 3, 7};
  int error = 0;
  EXPECT_TRUE(Run(m_folder, &error));
  EXPECT_EQ(Names(m_folder), (std::vector<std::string>{"2023_11-6.XML", "2023_11.XML", "XXXXXXXXXXX-3.XML",
                                                       "XXXXXXXXXXX-7.XML", "XXXXXXXXXXX.XML"}));
  EXPECT_NE(ReadFile(m_folder + "/XXXXXXXXXXX.XML").find("<FAMILY id=\"4\">"), std::string::npos);
  EXPECT_NE(ReadFile(m_folder + "/2023_11.XML").find("<FAMILY id=\"1\">"), std::string::npos);
  EXPECT_NE(ReadFile(m_folder + "/2023_11-6.XML").find("<FAMILY id=\"6\">"), std::string::npos);
  EXPECT_NE(ReadFile(m_folder + "/XXXXXXXXXXX-7.XML").find("<FAMILY id=\"7\">"), std::string::npos);
  typedef std::pair<int, std::string> Message;
  EXPECT_EQ(m_messages,
            (std::vector<Message>{
                {ZPWKW_MSG_WARNING, "families 1 and 6 share the name 2023_11.XML: family 6 written to " + m_folder +
                                        "/2023_11-6.XML"},
                {ZPWKW_MSG_WARNING, "families 4 and 3 share the name XXXXXXXXXXX.XML: family 3 written to " +
                                        m_folder + "/XXXXXXXXXXX-3.XML"},
                {ZPWKW_MSG_WARNING, "families 4 and 7 share the name XXXXXXXXXXX.XML: family 7 written to " +
                                        m_folder + "/XXXXXXXXXXX-7.XML"}}));

  m_families = Families();
  m_families.numbers = {6};
  m_messages.clear();
  EXPECT_TRUE(Run(m_folder, &error));
  EXPECT_NE(ReadFile(m_folder + "/2023_11.XML").find("<FAMILY id=\"6\">"), std::string::npos);
  EXPECT_TRUE(m_messages.empty());
}

// A failed allocation that loses only a message (the clash warning) fails
// the call, also when files are told after it: the count of failures the
// call ends with is the one it started from, never moved past a file.
TEST_F(FilePerFamily, AllocationFailureAfterAFileStoodStillFailsTheCall) {
  AddFamily(6, "", R"(<client id="61" type="1"><dbrec f0="11" f32="2023"/></client>)");
  m_families.numbers = {1, 6, 2};
  const std::string before = "families 1 and 6 share the name 2023_11.XML: family 6 written to ";
  allocseam::FailMallocOfSize(before.size() + m_folder.size() + strlen("2023_11-6") + 8);
  int error = 0;
  EXPECT_FALSE(Run(m_folder, &error));
  allocseam::Reset();
  EXPECT_EQ(error, ENOMEM);
  EXPECT_TRUE(m_messages.empty());  // the warning was the one lost
}

// A clash name is checked against the names used too: a family given three
// times leaves three files, and no file of the call is written over.
TEST_F(FilePerFamily, ClashNamesAreCheckedAgainstTheNamesUsed) {
  AddFamily(6, "", R"(<client id="61" type="1"><dbrec f0="11" f32="2023"/></client>)");
  m_families.numbers = {1, 6, 1, 1};
  int error = 0;
  EXPECT_TRUE(Run(m_folder, &error));
  const std::vector<std::pair<std::string, int>> files = {
      {"2023_11-1-2.XML", 1}, {"2023_11-1.XML", 1}, {"2023_11-6.XML", 6}, {"2023_11.XML", 1}};
  std::vector<std::string> names;
  for (const auto &f : files) {
    names.push_back(f.first);
    EXPECT_NE(ReadFile(m_folder + "/" + f.first).find("<FAMILY id=\"" + std::to_string(f.second) + "\">"),
              std::string::npos)
        << f.first;
  }
  EXPECT_EQ(Names(m_folder), names);
  EXPECT_EQ(m_messages.size(), 3u);
}

TEST_F(FilePerFamily, FolderJoining) {
  for (std::string suffix : {"", "/", "\\"}) {
    SCOPED_TRACE("folder ending in '" + suffix + "'");
    m_families = Families();
    m_families.numbers = {2};
    int error = 0;
    EXPECT_TRUE(Run(m_folder + suffix, &error));
    EXPECT_EQ(Names(m_folder), (std::vector<std::string>{"2023_21.XML"}));
    unlink((m_folder + "/2023_21.XML").c_str());
  }
}

TEST_F(FilePerFamily, NoFamiliesOrNoTemplateWriteNothingAndSucceed) {
  int error = 0;
  EXPECT_TRUE(Run(m_folder, &error));
  ASSERT_TRUE(WriteFile(m_request, "<R><YEAR>2023</YEAR></R>"));
  m_families.numbers = {1, 2};
  EXPECT_TRUE(Run(m_folder, &error));
  EXPECT_TRUE(Names(m_folder).empty());
}

TEST_F(FilePerFamily, WithoutFamilyCallback) {
  m_exporter.SetNextClientCallBack(nullptr, NoClient);
  int error = 0;
  EXPECT_FALSE(Run(m_folder, &error));
  EXPECT_EQ(error, -98);
  // A request that cannot be read reports that first.
  error = 0;
  EXPECT_FALSE(m_exporter.ExportFilePerFamily(m_folder.c_str(), 0, "missing.xml", &error));
  EXPECT_EQ(error, ENOENT);
}

TEST_F(FilePerFamily, FirstFamilyIsOpenedWithTheRequestsProduct) {
  AddFamily(5, "txmode=\"2\"", R"(<client id="51" type="1"><dbrec f0="51" f32="7"/></client>)");
  ASSERT_TRUE(WriteFile(m_request, "<R><YEAR>2023</YEAR><PRODUCT>ZAVIDA2</PRODUCT><CLIENTTEMPLATE/></R>"));
  m_families.numbers = {5};
  int error = 0;
  EXPECT_TRUE(Run(m_folder, &error));
  EXPECT_EQ(Names(m_folder), (std::vector<std::string>{"7_51.XML"}));
  EXPECT_EQ(m_exporter.m_nTxMode, 2);
}

// The request's product applies once a family has come: a call that gets
// none leaves the tx mode, and a later Init with it keeps the dictionary.
TEST_F(FilePerFamily, NoFamilyLeavesTheTxMode) {
  ASSERT_TRUE(WriteFile(m_request, "<R><YEAR>2023</YEAR><PRODUCT>ZAVIDA2</PRODUCT><CLIENTTEMPLATE/></R>"));
  int error = 0;
  EXPECT_TRUE(Run(m_folder, &error));
  EXPECT_EQ(m_exporter.m_nTxMode, 1);
  ASSERT_EQ(unlink("ZP1W1_23.ZPE"), 0);  // a reload would fail now
  EXPECT_TRUE(m_exporter.Init(1, 2023, &error));
}

// Without a YEAR in the request, or with one that is not a year, families are
// opened for the library's default year.
TEST_F(FilePerFamily, YearFallsBackToTheDefaultYear) {
  AddFamily(8, "", R"(<client id="81" type="1"><dbrec f0="81" f32="2021"/></client>)", 2021);
  g_nDefaultYear = 2021;
  for (const char *year : {"", "<YEAR>0</YEAR>", "<YEAR>x</YEAR>"}) {
    SCOPED_TRACE(year);
    ASSERT_TRUE(WriteFile(m_request, std::string("<R>") + year + "<CLIENTTEMPLATE/></R>"));
    m_families = Families();
    m_families.numbers = {8};
    int error = 0;
    EXPECT_TRUE(Run(m_folder, &error));
    std::string doc = ReadFile(m_folder + "/2021_81.XML");
    EXPECT_NE(doc.find(R"(<CLIENT file="F8_2021.xml" id="81" type="HH"/>)"), std::string::npos) << doc;
    unlink((m_folder + "/2021_81.XML").c_str());
  }
}

// A file that cannot be written fails the call with its error. An error of
// the file alone names it in a message and the loop goes on with the next
// family; an error of the destination (the folder is gone) ends the loop
// after that file with one message that counts the families not exported.
TEST_F(FilePerFamily, FailedFilesFailTheCallAndTheLoopGoesOnOrEnds) {
  std::string longFolder = m_folder + "/" + std::string(240, 'd');
  ASSERT_EQ(mkdir(longFolder.c_str(), 0777), 0);
  struct Case {
    std::string folder;
    int error;
    std::vector<std::string> messages;
  } cases[] = {
      {m_work.File("missing"), ENOENT,
       {m_work.File("missing") + "/2023_11.XML: " + strerror(ENOENT) + "; the export stops: 2 families not exported"}},
      // A path of 256 characters or more is refused, never cut.
      {longFolder, ENAMETOOLONG,
       {longFolder + "/2023_11.XML: " + strerror(ENAMETOOLONG), longFolder + "/2023_21.XML: " + strerror(ENAMETOOLONG),
        longFolder + "/XXXXXXXXXXX.XML: " + strerror(ENAMETOOLONG)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.folder);
    m_families = Families();
    m_families.numbers = {1, 2, 4};
    m_messages.clear();
    int error = 0;
    EXPECT_FALSE(Run(c.folder, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(m_families.marked.size(), 4u);  // every family asked for, once
    EXPECT_TRUE(Names(longFolder).empty());
    std::vector<std::string> texts;
    for (const auto &m : m_messages) {
      EXPECT_EQ(m.first, static_cast<int>(ZPWKW_MSG_ERROR));
      texts.push_back(m.second);
    }
    EXPECT_EQ(texts, c.messages);
  }
}

// The first family's file fails, the second's is written: the call fails
// with the first failure's error, and the second file is there, whole.
TEST_F(FilePerFamily, FirstFileFailsAndTheNextIsWritten) {
  // A folder path of 241 characters: "/XXXXXXXXXXX.XML" makes 257, too long;
  // "/2023_21.XML" makes 253.
  std::string nearLimit = m_work.Path() + "/";
  nearLimit += std::string(241 - nearLimit.size(), 'n');
  ASSERT_EQ(nearLimit.size(), 241u);
  ASSERT_EQ(mkdir(nearLimit.c_str(), 0777), 0);
  // A folder where the first family's name is taken by a folder.
  std::string blocked = m_work.File("blocked");
  ASSERT_EQ(mkdir(blocked.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((blocked + "/2023_11.XML").c_str(), 0777), 0);
  struct Case {
    std::string folder;
    long first;
    std::string failedName;
    int error;  // 0: whatever the C runtime said, named in the message
  } cases[] = {
      {nearLimit, 4, "XXXXXXXXXXX.XML", ENAMETOOLONG},
      {blocked, 1, "2023_11.XML", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.folder);
    m_families = Families();
    m_families.numbers = {c.first, 2};
    m_messages.clear();
    int error = 0;
    EXPECT_FALSE(Run(c.folder, &error));
    if (c.error != 0) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_NE(error, 0);
    std::string doc = ReadFile(c.folder + "/2023_21.XML");
    EXPECT_XML_WELL_FORMED(doc);
    EXPECT_NE(doc.find("<FAMILY id=\"2\">"), std::string::npos) << doc;
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], std::make_pair(static_cast<int>(ZPWKW_MSG_ERROR),
                                            c.folder + "/" + c.failedName + ": " + strerror(error)));
  }
}

TEST_F(FilePerFamily, WriteFailingPartWayFailsTheCall) {
  m_families.numbers = {1, 2};
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = {100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    int error = 0;
    bool result = Run(m_folder, &error);
    _exit(!result && error == EFBIG && Names(m_folder).empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {

void RecordEvent(void *context, const ZPWKW_Event_t *e) {
  std::string line = std::to_string(e->nKind) + " " + std::to_string(e->nFamily) + "/" +
                     std::to_string(e->nClient) + " " + std::to_string(e->nCode) + " " +
                     std::to_string(e->nCount) + " [" + e->pszName + "] " + e->pszText;
  static_cast<std::vector<std::string> *>(context)->push_back(line);
}

}  // namespace

// Files written by workers: the same files, events and messages, in the same
// order, as when the calling thread writes each file itself; among them a
// damaged family, a missing one, name clashes and a file that cannot be
// written (its name is taken by a folder).
TEST_F(FilePerFamily, WorkersWriteWhatOneThreadWrites) {
  AddFamily(5, "", R"(<client id="51" type="1">)");  // damaged
  AddFamily(6, "", R"(<client id="61" type="1"><dbrec f0="11" f32="2023"/></client>)");
  for (long f = 10; f < 30; ++f)
    AddFamily(f, "", "<client id=\"" + std::to_string(f * 10) + "\" type=\"1\"><dbrec f0=\"" +
                         std::to_string(f * 10) + "\" f32=\"2023\"/></client>");
  ASSERT_EQ(mkdir((m_folder + "/2023_21.XML").c_str(), 0777), 0);
  const std::vector<long> order = {1, 5, 9, 4, 2, 10, 3, 6, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                   20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 1};
  struct Outcome {
    bool result;
    int error;
    std::vector<std::string> events, names, documents;
    std::vector<std::pair<int, std::string>> messages;
  } outcome[2];
  const int threads[2] = {1, 4};
  for (int run = 0; run < 2; ++run) {
    for (const std::string &name : Names(m_folder)) {
      if (name != "2023_21.XML") {
        ASSERT_EQ(unlink((m_folder + "/" + name).c_str()), 0);
      }
    }
    ZPWKW_SetJobs(threads[run]);
    ZPWKW_SetEventHandler(RecordEvent, &outcome[run].events);
    m_families = Families();
    m_families.numbers = order;
    m_messages.clear();
    outcome[run].error = 0;
    outcome[run].result = Run(m_folder, &outcome[run].error);
    ZPWKW_SetEventHandler(nullptr, nullptr);
    ZPWKW_SetJobs(0);
    outcome[run].messages = m_messages;
    // Each file written is told with its size.
    for (const std::string &line : outcome[run].events) {
      if (line.compare(0, 2, "9 ") != 0) continue;
      const size_t open = line.find('['), close = line.find(']');
      const std::string size = line.substr(line.rfind(' ', open - 2) + 1, open - 1 - (line.rfind(' ', open - 2) + 1));
      struct stat st;
      ASSERT_EQ(stat(line.substr(open + 1, close - open - 1).c_str(), &st), 0) << line;
      EXPECT_EQ(size, std::to_string(st.st_size)) << line;
    }
    outcome[run].names = Names(m_folder);
    for (const std::string &name : outcome[run].names)
      if (name != "2023_21.XML") outcome[run].documents.push_back(exptest::Masked(ReadFile(m_folder + "/" + name)));
  }
  EXPECT_FALSE(outcome[0].result);
  EXPECT_EQ(outcome[0].error, EISDIR);
  EXPECT_EQ(outcome[1].result, outcome[0].result);
  EXPECT_EQ(outcome[1].error, outcome[0].error);
  EXPECT_EQ(outcome[1].events, outcome[0].events);
  EXPECT_EQ(outcome[1].messages, outcome[0].messages);
  EXPECT_EQ(outcome[1].names, outcome[0].names);
  EXPECT_EQ(outcome[1].documents, outcome[0].documents);
  EXPECT_EQ(outcome[0].names.size(), 26u);  // 25 files (two families do not load, one fails) and the folder
  EXPECT_EQ(outcome[0].messages.size(), 4u);  // clashes of 6, 3 and 1, the failure of 2
}
