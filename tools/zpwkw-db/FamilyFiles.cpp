// The family files of the open database, year by year through
// CZpDb::NextFamily. The folder listing only says which years to ask for and
// which names resemble a family file without being one the database reads
// (F1001-2023.xml, f1001_2023.xml, F01001_2023.xml, a folder named like a
// file): the database itself decides what a family file is.
#include "FamilyFiles.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "ZpDb.h"

namespace {

bool EndsWithNoCase(const char *text, const char *suffix) {
  size_t n = strlen(text), m = strlen(suffix);
  return n >= m && strcasecmp(text + n - m, suffix) == 0;
}

// "F" or "f", a digit, anything, ".xml" in any case: a name someone meant as
// a family file.
bool LooksLikeFamilyFile(const char *name) {
  return (name[0] == 'F' || name[0] == 'f') && name[1] >= '0' && name[1] <= '9' &&
         EndsWithNoCase(name, ".xml");
}

// The year of a name "...<4 digits>.xml", or 0.
int YearOfName(const char *name) {
  size_t n = strlen(name);
  if (n < 9) return 0;
  const char *y = name + n - 8;
  int year = 0;
  for (int i = 0; i < 4; ++i) {
    if (y[i] < '0' || y[i] > '9') return 0;
    year = year * 10 + (y[i] - '0');
  }
  return year;
}

const char *BaseName(const std::string &path) {
  size_t slash = path.rfind('/');
  return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace

bool CFamilyFiles::Read(int onlyYear, int *error) {
  m_files.clear();
  m_ignored.clear();
  if (g_pCZpDb == nullptr) {
    *error = EINVAL;
    return false;
  }
  const std::string folder = g_pCZpDb->GetFolder();
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) {
    *error = errno;
    return false;
  }
  std::set<int> years;
  std::set<std::string> lookalikes;
  while (struct dirent *e = readdir(dir)) {
    if (!LooksLikeFamilyFile(e->d_name)) continue;
    lookalikes.insert(e->d_name);
    int year = YearOfName(e->d_name);
    if (year != 0 && (onlyYear == 0 || year == onlyYear)) years.insert(year);
  }
  closedir(dir);

  std::set<std::string> read;
  char path[4096];
  for (int year : years) {
    long fileNo = 0;
    int err = 0;
    while (g_pCZpDb->NextFamily(&fileNo, year, false, &err)) {
      if (!g_pCZpDb->GetFamilyPath(fileNo, year, path, sizeof path)) continue;
      m_files.push_back(FamilyFile_t{fileNo, year, path});
      read.insert(BaseName(m_files.back().sPath));
    }
    if (err != 0) {
      *error = err;
      return false;
    }
  }
  for (const std::string &name : lookalikes) {
    if (read.count(name) != 0) continue;
    int year = YearOfName(name.c_str());
    if (onlyYear != 0 && year != onlyYear) continue;
    m_ignored.push_back(folder + "/" + name);
  }
  return true;
}
