// Our stand-in for the host library's page reader: only what zpwkw uses.
// Reads the return versions of a loaded family; a live family (one that the
// export holds) is reused, any other is loaded and owned by the reader. A
// start may throw std::bad_alloc; the exported calls catch it.
#include "host/PageReader.h"

#include <cerrno>
#include <cstring>

#include "ZpDb.h"
#include "host/FamilyFileParser.h"
#include "host/FamilyRegistry.h"

namespace dodazez {
namespace {

// Callers must pass a size of at least 1: for 0, size - 1 turns into a huge size_t and the cut no
// longer bounds the copy. With size 4, "12345" arrives as "123" and its terminator.
void CopyCut(const std::string &text, char *value, int size) {
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  memcpy(value, text.data(), n);
  value[n] = '\0';
}

// The result points into the given vector, so it lives only as long as the family data does. If a
// number occurs twice, the first entry wins.
const FieldData *FindField(const std::vector<FieldData> &fields, int number) {
  for (const FieldData &f : fields)
    if (f.nNumber == number) return &f;
  return nullptr;
}

// One listed field in one row is enough. Numbers of 0 or below are skipped, so a list holding
// nothing else matches no table.
bool TableHasAny(const TableData &table, const int *fields, int count) {
  for (const RowData &row : table.rows)
    for (int i = 0; i < count; ++i)
      if (fields[i] > 0 && FindField(row.fields, fields[i]) != nullptr) return true;
  return false;
}

std::shared_ptr<const FamilyData> LoadOwn(const char *path, long fileNo, int year, int *error) {
  CFamilyFileParser::Expect expect;
  expect.nFileNo = fileNo;
  expect.nYear = year;
  FamilyData loaded;
  std::string problem;
  int err = 0;
  if (!CFamilyFileParser::Load(path, expect, &loaded, &problem, &err)) {
    // A load can fail without an errno, for which err stays 0; EINVAL then keeps the caller from
    // reading the failure as success.
    if (error != nullptr) *error = err != 0 ? err : EINVAL;
    return nullptr;
  }
  return CFamilyRegistry::Adopt(std::move(loaded));
}

}  // namespace

// Looks up member and return before it changes anything, so on ENOENT the fields stay as the
// caller left them. That is why both start methods clear m_family and m_ret first.
bool CPageReader::StartOn(std::shared_ptr<const FamilyData> family, long clientId, int version,
                          int *error) {
  const MemberData *member = family->FindMember(clientId);
  const ReturnData *ret = member != nullptr ? member->FindReturn(version) : nullptr;
  if (ret == nullptr) {
    if (error != nullptr) *error = ENOENT;
    return false;
  }
  // ret points inside the family. Moving the shared_ptr does not move that object, and holding it
  // here is what keeps m_ret valid.
  m_family = std::move(family);
  m_ret = ret;
  m_nPage = -1;
  m_nTable = -1;
  m_bRowMode = false;
  m_nRow = -1;
  // Drops the pattern of an earlier return, so a keyword walk on the new one cannot go on with it.
  m_bHasPattern = false;
  m_nNextValue = 0;
  return true;
}

bool CPageReader::StartByPath(const char *path, long clientId, int version, int *error) {
  m_family.reset();
  m_ret = nullptr;
  if (path == nullptr || *path == '\0') {
    if (error != nullptr) *error = EINVAL;
    return false;
  }
  std::shared_ptr<const FamilyData> family = CFamilyRegistry::FindByPath(path);
  // A path alone gives no file number or year to expect, so zeros are passed for both.
  if (family == nullptr) family = LoadOwn(path, 0, 0, error);
  return family != nullptr && StartOn(std::move(family), clientId, version, error);
}

bool CPageReader::StartByNumber(long fileNo, long clientId, int version, int year, int *error) {
  m_family.reset();
  m_ret = nullptr;
  std::shared_ptr<const FamilyData> family = CFamilyRegistry::FindByNumber(fileNo, year);
  if (family == nullptr) {
    char path[4096];
    // Only a family not found in the registry needs the data store, which turns number and year
    // into a path to load.
    if (g_pCZpDb == nullptr || !g_pCZpDb->GetFamilyPath(fileNo, year, path, sizeof path)) {
      if (error != nullptr) *error = ENOENT;
      return false;
    }
    family = LoadOwn(path, fileNo, year, error);
  }
  return family != nullptr && StartOn(std::move(family), clientId, version, error);
}

// "*" matches every page; "<code>" a page of that code; "<code>:<table>" a
// page of that code that has that table, which becomes the current table.
bool CPageReader::Matches(const PageData &page, const char *code, int *table) const {
  *table = -1;
  if (code[0] == '*' && code[1] == '\0') return true;
  size_t n = page.sCode.size();
  // This compares only as many characters as the page's code has, so the character after them
  // decides. For a page "A1", the code "A10" passes here but fails below, as code[2] is neither
  // the end nor a colon.
  if (strncmp(code, page.sCode.c_str(), n) != 0) return false;
  if (code[n] == '\0') return true;
  if (code[n] != ':') return false;
  for (size_t t = 0; t < page.tables.size(); ++t) {
    if (page.tables[t].sName == code + n + 1) {
      *table = static_cast<int>(t);
      return true;
    }
  }
  return false;
}

// Any page seek, even one that fails, ends row mode, so GetField reads page fields again until the
// next SeekRowFirst.
bool CPageReader::SeekPage(const char *code, bool first, bool tableOnly) {
  if (m_ret == nullptr) return false;
  m_bRowMode = false;
  m_nRow = -1;
  const std::vector<PageData> &pages = m_ret->pages;
  // After a start m_nPage is -1, so a Next begins at page 0 just as a First does. A null code is
  // treated as a search that has run out.
  long from = first ? 0 : m_nPage + 1;
  if (code == nullptr || from < 0) from = static_cast<long>(pages.size());
  for (long i = from; i < static_cast<long>(pages.size()); ++i) {
    int table;
    if (!Matches(pages[static_cast<size_t>(i)], code, &table)) continue;
    // Without a table named in the code, a table seek settles on the page's first table and passes
    // over pages that have none.
    if (tableOnly && table < 0) {
      if (pages[static_cast<size_t>(i)].tables.empty()) continue;
      table = 0;
    }
    m_nPage = i;
    m_nTable = table;
    return true;
  }
  m_nPage = static_cast<long>(pages.size());  // past the end: Next stays false
  m_nTable = -1;
  return false;
}

bool CPageReader::SeekRowFirst(const int *fields, int count, int *cursor) {
  if (m_ret == nullptr || m_nPage < 0 || m_nPage >= static_cast<long>(m_ret->pages.size()))
    return false;
  const PageData &page = m_ret->pages[static_cast<size_t>(m_nPage)];
  // Row mode is set before a table is found. If this seek then fails, GetField finds no row and
  // returns false instead of falling back to the page's fields, except for field -1.
  m_bRowMode = true;
  m_nRow = -1;
  // The choice goes into a separate member so that m_nTable keeps what the page seek named, and a
  // later call with other fields can pick another table of the same page.
  m_nRowTable = m_nTable;
  if (fields == nullptr || count < 0) count = 0;
  if (m_nRowTable < 0) {
    // The field list tells which table of the page is meant.
    for (size_t t = 0; t < page.tables.size() && m_nRowTable < 0; ++t)
      if (count == 0 || TableHasAny(page.tables[t], fields, count)) m_nRowTable = static_cast<int>(t);
  }
  if (m_nRowTable < 0 || page.tables[static_cast<size_t>(m_nRowTable)].rows.empty()) return false;
  m_nRow = 0;
  if (cursor != nullptr) *cursor = 0;
  return true;
}

// The cursor is only written, never read; the position is m_nRow. With two rows, First gives 0,
// Next gives 1, and the following Next fails.
bool CPageReader::SeekRowNext(int *cursor) {
  if (m_ret == nullptr || !m_bRowMode || m_nRow < 0) return false;
  const TableData &table =
      m_ret->pages[static_cast<size_t>(m_nPage)].tables[static_cast<size_t>(m_nRowTable)];
  if (m_nRow + 1 >= static_cast<long>(table.rows.size())) {
    // Without a current row, further Next calls and row field reads fail until SeekRowFirst is
    // called again.
    m_nRow = -1;
    return false;
  }
  ++m_nRow;
  if (cursor != nullptr) *cursor = static_cast<int>(m_nRow);
  return true;
}

bool CPageReader::GetField(int field, char *value, int size, int *type) const {
  if (m_ret == nullptr || value == nullptr || size <= 0 || m_nPage < 0 ||
      m_nPage >= static_cast<long>(m_ret->pages.size()))
    return false;
  const PageData &page = m_ret->pages[static_cast<size_t>(m_nPage)];
  // Field -1 asks for the page's form, in row mode too, and reports type 0.
  if (field == -1) {
    if (page.sForm.empty()) return false;
    CopyCut(page.sForm, value, size);
    if (type != nullptr) *type = 0;
    return true;
  }
  const FieldData *f;
  if (m_bRowMode) {
    if (m_nRow < 0) return false;
    const TableData &table = page.tables[static_cast<size_t>(m_nRowTable)];
    f = FindField(table.rows[static_cast<size_t>(m_nRow)].fields, field);
  } else {
    f = FindField(page.fields, field);
  }
  if (f == nullptr) return false;
  CopyCut(f->sValue, value, size);
  if (type != nullptr) *type = f->nType;
  return true;
}

namespace {
// Every non-zero field of the pattern must equal the stored one; a pattern
// without a keyword number names nothing.
bool QualifierMatches(const QualifiedKeyword_t &p, const QualifiedKeyword_t &s) {
  if (p.keywordId == 0) return false;
  // Zero is a wildcard in the pattern only: outerId 0 accepts a stored 7, but outerId 7 does not
  // accept a stored 0.
  return (p.outerId == 0 || p.outerId == s.outerId) &&
         (p.outerOccurrence == 0 || p.outerOccurrence == s.outerOccurrence) &&
         (p.middleId == 0 || p.middleId == s.middleId) &&
         (p.middleOccurrence == 0 || p.middleOccurrence == s.middleOccurrence) &&
         p.keywordId == s.keywordId &&
         (p.keywordOccurrence == 0 || p.keywordOccurrence == s.keywordOccurrence) &&
         (p.jNumber == 0 || p.jNumber == s.jNumber);
}
}  // namespace

// Needs a started reader, which the callers check. A from at or behind the end gives -1.
int CPageReader::FindValue(const QualifiedKeyword_t &pattern, size_t from) const {
  const std::vector<QValue> &values = m_ret->values;
  for (size_t i = from; i < values.size(); ++i)
    if (QualifierMatches(pattern, values[i].q)) return static_cast<int>(i);
  return -1;
}

bool CPageReader::GetKeywordData(const QualifiedKeyword_t *keyword, char *value, int size) const {
  if (m_ret == nullptr || keyword == nullptr || value == nullptr || size <= 0) return false;
  // The search starts at 0 each time, so a loosely qualified keyword yields the earliest stored
  // match and does not disturb a First/Next walk.
  int i = FindValue(*keyword, 0);
  if (i < 0) return false;
  CopyCut(m_ret->values[static_cast<size_t>(i)].sValue, value, size);
  return true;
}

bool CPageReader::GetSystemData(int number, char *value, int size) const {
  if (m_ret == nullptr || value == nullptr || size <= 0) return false;
  for (const SysDatum &d : m_ret->sysData) {
    if (d.nNumber == number) {
      CopyCut(d.sValue, value, size);
      return true;
    }
  }
  return false;
}

// First: the pattern is *keyword, kept for the Next calls, since the record
// is overwritten with each match's full qualification. *state is the index
// behind the last match.
bool CPageReader::GetQKeywordData(QualifiedKeyword_t *keyword, char *value, int size, int *state,
                                  bool first) {
  if (m_ret == nullptr || keyword == nullptr || value == nullptr || size <= 0) return false;
  // A Next with no First since the start takes its own keyword as the pattern.
  if (first || !m_bHasPattern) {
    m_pattern = *keyword;
    m_bHasPattern = true;
  }
  size_t from = 0;
  // The caller's state goes before m_nNextValue, but the pattern is shared, so two walks with
  // different patterns cannot be interleaved on one reader.
  if (!first) from = state != nullptr ? (*state > 0 ? static_cast<size_t>(*state) : 0) : m_nNextValue;
  int i = FindValue(m_pattern, from);
  if (i < 0) {
    // Both positions go to the end, so repeated Next calls keep failing; keyword and value are
    // left untouched.
    m_nNextValue = m_ret->values.size();
    if (state != nullptr) *state = static_cast<int>(m_nNextValue);
    return false;
  }
  const QValue &v = m_ret->values[static_cast<size_t>(i)];
  *keyword = v.q;
  CopyCut(v.sValue, value, size);
  // A match at index 2 stores 3, where the next search begins.
  m_nNextValue = static_cast<size_t>(i) + 1;
  if (state != nullptr) *state = i + 1;
  return true;
}

}  // namespace dodazez
