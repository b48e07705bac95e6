// The family files of a client database folder as the open database
// (g_pCZpDb) enumerates them, and the names that look like family files but
// that the database passes over.
#ifndef ZPWKW_TOOLS_FAMILYFILES_H
#define ZPWKW_TOOLS_FAMILYFILES_H

#include <string>
#include <vector>

struct FamilyFile_t {
  long nFileNo;       // family file number
  int nYear;          // tax year of the file
  std::string sPath;  // path as the database gives it (folder/F<n>_<year>.xml)
};

class CFamilyFiles {
 public:
  // Reads the folder of the open database. onlyYear 0 takes every year.
  // False, with errno in *error, when the folder cannot be read.
  bool Read(int onlyYear, int *error);

  const std::vector<FamilyFile_t> &Files() const { return m_files; }   // by year, then number
  const std::vector<std::string> &Ignored() const { return m_ignored; }  // paths, sorted

 private:
  std::vector<FamilyFile_t> m_files;
  std::vector<std::string> m_ignored;
};

#endif
