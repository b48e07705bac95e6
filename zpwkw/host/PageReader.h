// Our stand-in for the host library's page reader: only what zpwkw uses. One
// reader stands on one client's return in one version: a page instance,
// optionally a table of it and a row of that table (docs/page-reader.md).
#ifndef DODAZEZ_PAGEREADER_H
#define DODAZEZ_PAGEREADER_H

#include <memory>

#include "host/FamilyData.h"

namespace dodazez {

class CPageReader {
 public:
  CPageReader() = default;
  CPageReader(const CPageReader &) = delete;
  CPageReader &operator=(const CPageReader &) = delete;

  // Puts the reader on a client's return; a failed start leaves it on none.
  bool StartByPath(const char *path, long clientId, int version, int *error);
  bool StartByNumber(long fileNo, long clientId, int version, int year, int *error);

  bool SeekPage(const char *code, bool first, bool tableOnly);
  bool SeekRowFirst(const int *fields, int count, int *cursor);
  bool SeekRowNext(int *cursor);
  bool GetField(int field, char *value, int size, int *type) const;
  bool GetKeywordData(const QualifiedKeyword_t *keyword, char *value, int size) const;
  bool GetSystemData(int number, char *value, int size) const;
  bool GetQKeywordData(QualifiedKeyword_t *keyword, char *value, int size, int *state, bool first);

 private:
  bool StartOn(std::shared_ptr<const FamilyData> family, long clientId, int version, int *error);
  bool Matches(const PageData &page, const char *code, int *table) const;
  int FindValue(const QualifiedKeyword_t &pattern, size_t from) const;

  std::shared_ptr<const FamilyData> m_family;  // keeps the family alive while started
  const ReturnData *m_ret = nullptr;           // null when not started
  long m_nPage = -1;                           // current page instance, -1 before the first
  int m_nTable = -1;                           // table named by the page code sought, or -1
  bool m_bRowMode = false;                     // a row seek since the last page seek
  int m_nRowTable = -1;                        // table whose rows are walked
  long m_nRow = -1;                            // current row, -1 for none
  QualifiedKeyword_t m_pattern{};              // what GetQKeywordDataFirst was asked
  bool m_bHasPattern = false;
  size_t m_nNextValue = 0;                     // behind the last match, for a null state
};

}  // namespace dodazez

#endif
