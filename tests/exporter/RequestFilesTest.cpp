// Request and response files: reading the request, writing the response
// whole or not at all, and the error codes of each failure.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "ExportFixture.h"
#include "FamFile.h"
#include "platform/FaultSeam.h"

using exptest::ExportFixture;
using zpwkw_test::FileExists;
using zpwkw_test::ReadFile;
using zpwkw_test::WriteFile;

namespace {

const char kRequest[] = R"(<R><YEAR>2023</YEAR><CLIENTTEMPLATE><STATUSES/></CLIENTTEMPLATE>
    <FAMILIES><FAMILY id="1"/></FAMILIES></R>)";

// Files in folder whose name starts with a dot (the output's temporary files).
int HiddenFiles(const std::string &folder) {
  int n = 0;
  if (DIR *dir = opendir(folder.c_str())) {
    while (dirent *e = readdir(dir))
      if (e->d_name[0] == '.' && strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++n;
    closedir(dir);
  }
  return n;
}

class RequestFiles : public ExportFixture {
 protected:
  void SetUp() override {
    ExportFixture::SetUp();
    AddFamily(1, "", R"(<client id="11" type="1"><summary byte2="2"/></client>)");
    OpenDb();
    m_request = m_out.File("request.xml");
    m_response = m_out.File("response.xml");
    ASSERT_TRUE(WriteFile(m_request, kRequest));
  }
  zpwkw_test::TempDir m_out;
  std::string m_request, m_response;
};

}  // namespace

TEST_F(RequestFiles, FileToFile) {
  int error = 0;
  ASSERT_TRUE(m_exporter.Export(m_response.c_str(), m_request.c_str(), &error));
  EXPECT_EQ(m_exporter.m_pResponseRoot, nullptr);
  std::string doc = ReadFile(m_response);
  EXPECT_XML_WELL_FORMED(doc);
  EXPECT_EQ(exptest::Masked(doc), exptest::Compact(R"(<ZEPRA_EXPORT_RESPONSE><TIMESTART>T</TIMESTART>
      <YEAR>2023</YEAR><PRODUCT/><FAMILIES><FAMILY id="1"><CLIENT file="F1_2023.xml" id="11" type="HH">
      <STATUSES><STATUS_FEDERAL>2</STATUS_FEDERAL><STATUS_LAST_ACTIVITY>19700101000000</STATUS_LAST_ACTIVITY>
      <STATUS_CREATE_TIME>19700101000000</STATUS_CREATE_TIME></STATUSES></CLIENT></FAMILY></FAMILIES>
      </ZEPRA_EXPORT_RESPONSE>)"));
  EXPECT_EQ(HiddenFiles(m_out.Path()), 0);
}

TEST_F(RequestFiles, FileToTree) {
  int error = 0;
  FM_XMLNode response("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
  ASSERT_TRUE(m_exporter.Export(&response, m_request.c_str(), &error));
  EXPECT_NE(exptest::Serialized(&response).find("<FAMILY id=\"1\">"), std::string::npos);
}

TEST_F(RequestFiles, FailuresLeaveTheOldResponseAndGiveTheirCode) {
  ASSERT_TRUE(WriteFile(m_out.File("empty.xml"), ""));
  ASSERT_TRUE(WriteFile(m_out.File("notxml.xml"), "<R><CLIENTTEMPLATE></R>"));
  ASSERT_TRUE(WriteFile(m_out.File("notemplate.xml"), "<R><YEAR>2023</YEAR></R>"));
  ASSERT_EQ(0, mkfifo(m_out.File("fifo.xml").c_str(), 0644));
  struct Case {
    std::string request, response;
    int error;  // expected code; -1: any non-zero code
  } cases[] = {
      // An empty file keeps errno as it was before the call (set to EDOM here).
      {m_out.File("empty.xml"), m_response, EDOM},
      {m_out.File("missing.xml"), m_response, ENOENT},
      {m_out.Path(), m_response, EISDIR},
      // Not a regular file: refused without waiting for a writer.
      {m_out.File("fifo.xml"), m_response, EINVAL},
      {m_out.File("notxml.xml"), m_response, -1},
      // The walk fails: no file, the code stays as it was.
      {m_out.File("notemplate.xml"), m_response, EDOM},
      // The walk runs, the response folder does not exist.
      {m_request, m_out.File("no/such/folder/response.xml"), ENOENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request + " -> " + c.response);
    ASSERT_TRUE(WriteFile(m_response, "<old/>"));
    errno = EDOM;
    int error = EDOM;
    EXPECT_FALSE(m_exporter.Export(c.response.c_str(), c.request.c_str(), &error));
    if (c.error == -1) {
      EXPECT_NE(error, 0);
      EXPECT_NE(error, EDOM);
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(ReadFile(m_response), "<old/>");
    EXPECT_EQ(m_exporter.m_pResponseRoot, nullptr);
    EXPECT_EQ(HiddenFiles(m_out.Path()), 0);
  }
}

// The write that Export and the program share: a whole document replaces the
// old file; a failure keeps it, with its code; null arguments are refused.
TEST_F(RequestFiles, WriteResponseFileWholeOrNotAtAll) {
  std::unique_ptr<FM_XMLNode> doc = exptest::Tree("<ZEPRA_EXPORT_RESPONSE><YEAR>2023</YEAR></ZEPRA_EXPORT_RESPONSE>");
  ASSERT_NE(doc, nullptr);
  struct Case {
    FM_XMLNode *root;
    const char *path;
    int error;  // 0: written
  } cases[] = {
      {doc.get(), m_response.c_str(), 0},
      {nullptr, m_response.c_str(), EINVAL},
      {doc.get(), nullptr, EINVAL},
      {doc.get(), m_out.Path().c_str(), EISDIR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path != nullptr ? c.path : "(null path)");
    ASSERT_TRUE(WriteFile(m_response, "<old/>"));
    int error = 0;
    EXPECT_EQ(ZPWKW_WriteResponseFile(c.root, c.path, true, &error), c.error == 0);
    EXPECT_EQ(error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(exptest::Masked(ReadFile(m_response)), exptest::Serialized(doc.get()));
      EXPECT_XML_WELL_FORMED(ReadFile(m_response));
    } else {
      EXPECT_EQ(ReadFile(m_response), "<old/>");
    }
    EXPECT_EQ(ZPWKW_WriteResponseFile(c.root, c.path, true, nullptr), c.error == 0);
    EXPECT_EQ(HiddenFiles(m_out.Path()), 0);
  }
}

TEST_F(RequestFiles, WriteFailingPartWayLeavesNoFile) {
  // A file size limit cuts the write short: EFBIG, no response, no temporary.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = {200, 200};
    setrlimit(RLIMIT_FSIZE, &limit);
    int error = 0;
    bool result = m_exporter.Export(m_response.c_str(), m_request.c_str(), &error);
    _exit(!result && error == EFBIG && !FileExists(m_response) && HiddenFiles(m_out.Path()) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The folder sync after the response was named counts: a failing one fails
// the export with its error, though the new document stands whole (its name
// may not last); a failing fsync of the file keeps the old file.
TEST_F(RequestFiles, FileAndFolderSyncFailuresFailTheExport) {
  struct Case {
    const char *what;
    unsigned nth;  // which fsync fails: the file's, then the folder's
    bool replaced;
  } cases[] = {{"file fsync", 1, false}, {"folder fsync", 2, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(m_response, "<old/>"));
    ZpFaultArm(ZPFAULT_FSYNC, c.nth, EIO);
    int error = 0;
    EXPECT_FALSE(m_exporter.Export(m_response.c_str(), m_request.c_str(), &error));
    ZpFaultReset();
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(ReadFile(m_response) != "<old/>", c.replaced);
    EXPECT_EQ(HiddenFiles(m_out.Path()), 0);
  }
}

// A request file too large for the one text buffer (a sparse file costs no
// disk) fails with 999 before anything is allocated or read; the old
// response stays.
TEST_F(RequestFiles, RequestTooLargeForMemoryGives999) {
  const long long kGiB = 1024LL * 1024 * 1024;
  for (long long size : {4 * kGiB, 2 * kGiB + 1}) {
    SCOPED_TRACE(size);
    std::string huge = m_out.File("huge.xml");
    ASSERT_TRUE(WriteFile(huge, "<R/>"));
    if (truncate(huge.c_str(), static_cast<off_t>(size)) != 0) GTEST_SKIP() << "no sparse file: " << strerror(errno);
    ASSERT_TRUE(WriteFile(m_response, "<old/>"));
    int error = 0;
    EXPECT_FALSE(m_exporter.Export(m_response.c_str(), huge.c_str(), &error));
    EXPECT_EQ(error, 999);
    EXPECT_EQ(ReadFile(m_response), "<old/>");
    unlink(huge.c_str());
  }
}

// A null error pointer is tolerated by every entry point, also on the paths
// where it writes a code.
TEST_F(RequestFiles, NullErrorPointerAtEveryEntryPoint) {
  AddFamily(2, "", R"(<client id="21" type="1"/>)");  // no return: TAXRETURN sets ENOENT
  std::unique_ptr<FM_XMLNode> request = exptest::Tree(
      "<R><YEAR>2023</YEAR><CLIENTTEMPLATE><TAXRETURN/></CLIENTTEMPLATE><FAMILIES><FAMILY id=\"2\"/></FAMILIES></R>");
  CFamFile family(2, 2023, 1, false);
  ASSERT_TRUE(family.InitializeFromFile(false));
  FM_XMLPOS pos = nullptr;
  FM_XMLNode *tmpl = request->GetFirst("CLIENTTEMPLATE", nullptr, &pos);
  FM_XMLNode response("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
  struct Case {
    const char *what;
    bool result;
    std::function<bool(int *)> call;
  } cases[] = {
      {"Export to a file, request missing", false,
       [&](int *e) { return m_exporter.Export(m_response.c_str(), m_out.File("missing.xml").c_str(), e); }},
      {"Export to a tree, request missing", false,
       [&](int *e) { return m_exporter.Export(&response, m_out.File("missing.xml").c_str(), e); }},
      {"ExportFilePerFamily without callback", false,
       [&](int *e) { return m_exporter.ExportFilePerFamily(m_out.Path().c_str(), 0, m_request.c_str(), e); }},
      {"the walk", true, [&](int *e) { return m_exporter.Export(&response, request.get(), e); }},
      {"ExportFamily", true, [&](int *e) { return m_exporter.ExportFamily(&response, &family, tmpl, e); }},
      {"ExportHeader", true, [&](int *e) { return m_exporter.ExportHeader(&response, request.get(), e); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int error = 0;
    EXPECT_EQ(c.call(&error), c.result);
    EXPECT_EQ(c.call(nullptr), c.result);
    if (std::string(c.what) != "ExportHeader") {
      EXPECT_NE(error, 0);  // the path wrote a code
    }
  }
}
