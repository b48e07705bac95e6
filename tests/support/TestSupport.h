// Helpers shared by the test programs: temporary folders, whole-file reads and
// writes, the independent well-formedness check with xmllint.
#ifndef ZPWKW_TESTS_TESTSUPPORT_H
#define ZPWKW_TESTS_TESTSUPPORT_H

#include <string>
#include <vector>

namespace zpwkw_test {

// A fresh folder under $TMPDIR, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &Path() const { return m_path; }
  std::string File(const std::string &name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

bool WriteFile(const std::string &path, const std::string &bytes);
std::string ReadFile(const std::string &path);
// The names in folder, "." and ".." left out, in the order the folder gives
// them; none when it cannot be read.
std::vector<std::string> FolderEntries(const std::string &folder);
bool FileExists(const std::string &path);

// True when xmllint --noout accepts the document; *diagnostic gets its output.
bool XmlLintAccepts(const std::string &document, std::string *diagnostic = nullptr);
bool XmlLintAcceptsFile(const std::string &path, std::string *diagnostic = nullptr);

// Runs a shell command, returns its exit status; stdout and stderr captured.
int RunCommand(const std::string &command, std::string *out = nullptr, std::string *err = nullptr);

// Paths of the build.
std::string SourceDir();
std::string BinDir();
std::string SampleRefsDir();

}  // namespace zpwkw_test

// Asserts that a serialised document is well-formed by an independent parser.
#define EXPECT_XML_WELL_FORMED(doc)                                              \
  do {                                                                           \
    std::string _zpwkw_diag;                                                     \
    EXPECT_TRUE(zpwkw_test::XmlLintAccepts((doc), &_zpwkw_diag)) << _zpwkw_diag; \
  } while (0)

#endif
