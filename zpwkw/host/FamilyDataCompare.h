// Our stand-in for the host library's client data store: only what zpwkw
// uses. Whether two loaded families hold the same content (everything but
// the file's path, time and size): the quick parse of a family file is held
// against expat's by it (the fuzz target, tests).
#ifndef DODAZEZ_FAMILYDATACOMPARE_H
#define DODAZEZ_FAMILYDATACOMPARE_H

#include <cstring>
#include <vector>

#include "host/FamilyData.h"

namespace dodazez {

inline bool SameKws(const std::vector<KwPair> &a, const std::vector<KwPair> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].nId != b[i].nId || a[i].sValue != b[i].sValue) return false;
  return true;
}

inline bool SameRecord(const RecordData &a, const RecordData &b) {
  return a.nType == b.nType && a.nSelector == b.nSelector && SameKws(a.kws, b.kws) &&
         a.bHasText == b.bHasText && a.sText == b.sText;
}

inline bool SameFields(const std::vector<FieldData> &a, const std::vector<FieldData> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].nNumber != b[i].nNumber || a[i].nType != b[i].nType || a[i].sValue != b[i].sValue)
      return false;
  return true;
}

inline bool SamePage(const PageData &a, const PageData &b) {
  if (a.sCode != b.sCode || a.sForm != b.sForm || !SameFields(a.fields, b.fields) ||
      a.tables.size() != b.tables.size())
    return false;
  for (size_t i = 0; i < a.tables.size(); ++i) {
    const TableData &x = a.tables[i], &y = b.tables[i];
    if (x.sName != y.sName || x.rows.size() != y.rows.size()) return false;
    for (size_t r = 0; r < x.rows.size(); ++r)
      if (!SameFields(x.rows[r].fields, y.rows[r].fields)) return false;
  }
  return true;
}

inline bool SameReturn(const ReturnData &a, const ReturnData &b) {
  if (a.nVersion != b.nVersion || a.recTypes != b.recTypes || a.pages.size() != b.pages.size() ||
      a.values.size() != b.values.size() || a.sysData.size() != b.sysData.size())
    return false;
  for (size_t i = 0; i < a.pages.size(); ++i)
    if (!SamePage(a.pages[i], b.pages[i])) return false;
  for (size_t i = 0; i < a.values.size(); ++i)
    if (memcmp(&a.values[i].q, &b.values[i].q, sizeof a.values[i].q) != 0 ||
        a.values[i].sValue != b.values[i].sValue)
      return false;
  for (size_t i = 0; i < a.sysData.size(); ++i)
    if (a.sysData[i].nNumber != b.sysData[i].nNumber || a.sysData[i].sValue != b.sysData[i].sValue)
      return false;
  return true;
}

inline bool SameMember(const MemberData &a, const MemberData &b) {
  if (a.nClientId != b.nClientId || a.nType != b.nType || a.nTaxYear != b.nTaxYear ||
      a.nFileNo != b.nFileNo || a.bHasDbRec != b.bHasDbRec ||
      memcmp(&a.dbRec, &b.dbRec, sizeof a.dbRec) != 0 || a.bHasSummary != b.bHasSummary ||
      memcmp(a.summary, b.summary, sizeof a.summary) != 0 || a.bHasPerm != b.bHasPerm ||
      !SameRecord(a.perm, b.perm) || a.recs.size() != b.recs.size() ||
      a.returns.size() != b.returns.size())
    return false;
  for (size_t i = 0; i < a.recs.size(); ++i)
    if (!SameRecord(a.recs[i], b.recs[i])) return false;
  for (size_t i = 0; i < a.returns.size(); ++i)
    if (!SameReturn(a.returns[i], b.returns[i])) return false;
  return true;
}

inline bool SameContent(const FamilyData &a, const FamilyData &b) {
  if (a.nFileNo != b.nFileNo || a.nYear != b.nYear || a.nTxMode != b.nTxMode ||
      a.bMarked != b.bMarked || a.bHasSpouse != b.bHasSpouse || a.nSpouseId != b.nSpouseId ||
      a.members.size() != b.members.size())
    return false;
  for (size_t i = 0; i < a.members.size(); ++i)
    if (!SameMember(a.members[i], b.members[i])) return false;
  return true;
}

}  // namespace dodazez

#endif
