// Helpers shared by the test programs.
#include "TestSupport.h"

#include <dirent.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace zpwkw_test {

// Runs shell commands with their output caught in temporary files, and builds other helpers on
// that: a temporary folder is removed with rm -rf, and a document is checked by writing it to such
// a folder and giving its path to xmllint. When the folder cannot be created its path stays empty,
// and the destructor then removes nothing.
TempDir::TempDir() {
  const char *base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/zpwkw-test-XXXXXX";
  char buf[4096];
  snprintf(buf, sizeof buf, "%s", templ.c_str());
  if (mkdtemp(buf) != nullptr) m_path = buf;
}

TempDir::~TempDir() {
  if (!m_path.empty()) RunCommand("rm -rf '" + m_path + "'");
}

bool WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool FileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

static std::string Slurp(const std::string &path) {
  std::string s = ReadFile(path);
  unlink(path.c_str());
  return s;
}

int RunCommand(const std::string &command, std::string *out, std::string *err) {
  char outPath[] = "/tmp/zpwkw-cmd-out-XXXXXX";
  char errPath[] = "/tmp/zpwkw-cmd-err-XXXXXX";
  int fo = mkstemp(outPath);
  int fe = mkstemp(errPath);
  // Only the names are needed from here on: the shell opens both files again through its
  // redirections.
  if (fo >= 0) close(fo);
  if (fe >= 0) close(fe);
  // The parentheses make the redirections cover a whole list or pipeline, not just its last
  // command.
  std::string full = "( " + command + " ) >'" + outPath + "' 2>'" + errPath + "'";
  int status = system(full.c_str());
  std::string o = Slurp(outPath), e = Slurp(errPath);
  if (out) *out = o;
  if (err) *err = e;
  if (status == -1) return -1;
  // A shell ended by a signal gives 128 plus the signal number, so signal 9 gives 137; -1 means
  // that system itself failed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool XmlLintAcceptsFile(const std::string &path, std::string *diagnostic) {
  std::string out, err;
  int rc = RunCommand(std::string(ZPWKW_XMLLINT) + " --noout --nonet '" + path + "'", &out, &err);
  if (diagnostic) *diagnostic = err + out;
  return rc == 0;
}

bool XmlLintAccepts(const std::string &document, std::string *diagnostic) {
  // Must outlive the xmllint run below, as its destructor deletes the document.
  TempDir dir;
  std::string path = dir.File("doc.xml");
  if (!WriteFile(path, document)) return false;
  return XmlLintAcceptsFile(path, diagnostic);
}

std::string SourceDir() { return ZPWKW_SOURCE_DIR; }
std::string BinDir() {
  const char *e = getenv("ZPWKW_BIN_DIR");
  return e && *e ? e : ZPWKW_BIN_DIR;
}
std::string SampleRefsDir() { return ZPWKW_SAMPLE_REFS; }

std::vector<std::string> FolderEntries(const std::string &folder) {
  std::vector<std::string> names;
  if (DIR *dir = opendir(folder.c_str())) {
    while (dirent *e = readdir(dir))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(dir);
  }
  return names;
}

}  // namespace zpwkw_test
