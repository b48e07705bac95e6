// Request and response files: reading the request, writing the response
// whole or not at all, and the error codes of each failure.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "ExportFixture.h"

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
  struct Case {
    std::string request, response;
    int error;  // expected code; -1: any non-zero code
  } cases[] = {
      // An empty file keeps errno as it was before the call (set to EDOM here).
      {m_out.File("empty.xml"), m_response, EDOM},
      {m_out.File("missing.xml"), m_response, ENOENT},
      {m_out.Path(), m_response, EISDIR},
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
