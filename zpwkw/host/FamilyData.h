// Our stand-in for the host library's client data store: only what zpwkw
// uses. The in-memory form of one family file (docs/family-file.md); built
// once by CFamilyFileParser and never changed afterwards, so loaded families
// can be shared by every CFamFile and page reader that asks for them.
#ifndef DODAZEZ_FAMILYDATA_H
#define DODAZEZ_FAMILYDATA_H

#include <cstdint>
#include <string>
#include <vector>

#include "PQPageRdr.h"
#include "ZpDbRec.h"

namespace dodazez {

// All texts hold Windows-1252 bytes, never a NUL byte.
struct KwPair {
  int16_t nId;         // keyword number (markers included)
  std::string sValue;
};

struct RecordData {
  int nType = 0;                // record type (22, 23, 24, 19, 21, ...)
  int nSelector = 0;            // e.g. the plan number of a record 22
  std::vector<KwPair> kws;      // in stored order
  bool bHasText = false;        // a raw-text record (types 19, 21)
  std::string sText;
};

struct FieldData {
  int nNumber;                  // field number, 0 or more
  int nType;                    // type number (11 and 20 carry amounts)
  std::string sValue;
};

struct RowData {
  std::vector<FieldData> fields;
};

struct TableData {
  std::string sName;            // page code "<page>:<name>" reaches it
  std::vector<RowData> rows;
};

struct PageData {
  std::string sCode;            // page code, never empty, no "*"
  std::string sForm;            // form code, at most 3 characters
  std::vector<FieldData> fields;
  std::vector<TableData> tables;
};

struct QValue {
  QualifiedKeyword_t q;         // full qualification of the stored value
  std::string sValue;
};

struct SysDatum {
  int nNumber;
  std::string sValue;
};

struct ReturnData {
  int nVersion = 0;             // 0, 1-26 plans, 40 federal, 50 Quebec snapshot
  std::vector<int> recTypes;    // record types held in this version (30, ...)
  std::vector<PageData> pages;  // page instances in stored order
  std::vector<QValue> values;   // keyword values in stored order
  std::vector<SysDatum> sysData;
};

enum { kSummarySize = 64 };

struct MemberData {
  long nClientId = 0;
  int nType = 0;                // 1 ... 4
  int nTaxYear = 0;
  int32_t nFileNo = 0;          // client file number: the family's by default
  bool bHasDbRec = false;
  ZpDbRec_t dbRec{};
  bool bHasSummary = false;
  uint8_t summary[kSummarySize] = {};  // raw summary record, see SumRec.h
  bool bHasPerm = false;
  RecordData perm;
  std::vector<RecordData> recs;
  std::vector<ReturnData> returns;

  const ReturnData *FindReturn(int version) const {
    for (const ReturnData &r : returns)
      if (r.nVersion == version) return &r;
    return nullptr;
  }
};

struct FamilyData {
  long nFileNo = 0;
  int nYear = 0;
  int nTxMode = 1;
  bool bMarked = false;
  bool bHasSpouse = false;      // the family names a spouse (spouse= or a type 2 member)
  long nSpouseId = 0;
  std::vector<MemberData> members;  // in file order
  std::string sPath;            // the file it was loaded from
  int64_t nMtimeNs = 0;         // the file's modification time and size at load,
  int64_t nSize = -1;           // so a changed file is never taken for a loaded one

  const MemberData *FindMember(long clientId) const {
    for (const MemberData &m : members)
      if (m.nClientId == clientId) return &m;
    return nullptr;
  }
};

}  // namespace dodazez

#endif
