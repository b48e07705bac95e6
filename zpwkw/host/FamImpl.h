// Our stand-in for the host library's client data store: only what zpwkw
// uses. What a CFamFile and its members hold behind their opaque pointers.
#ifndef DODAZEZ_FAMIMPL_H
#define DODAZEZ_FAMIMPL_H

#include <memory>
#include <string>
#include <vector>

#include "FamFile.h"
#include "FamMem.h"
#include "MemRec.h"
#include "SumRec.h"
#include "ZpDbRec.h"
#include "host/FamilyData.h"

namespace dodazez {

struct FamImpl {
  long nFileNo = 0;
  int nYear = 0;
  int nTxMode = 0;                             // 0: any tx mode
  std::shared_ptr<const FamilyData> data;      // null until loaded
  std::vector<std::unique_ptr<CFamMem>> members;  // parallel to data->members
  std::string sPath;                           // the family file, "" when unknown
  CFamStorage storage;
  std::string sError;                          // last load problem
  bool bNoMemory = false;                      // the last load ran out of memory
};

struct MemberImpl {
  const MemberData *data = nullptr;            // lives as long as the family's data
  CFamFile *parent = nullptr;
  std::unique_ptr<CMemRecPerm> perm;           // made on first use
  std::vector<std::unique_ptr<CMemRec>> recs;  // parallel to data->recs, made on first use
  std::unique_ptr<CSumRec> summary;
  std::unique_ptr<CZpDbRec> dbRec;
};

}  // namespace dodazez

// The data store's access to a family's loaded data (friend of CFamFile).
class CFamFileAccess {
 public:
  static dodazez::FamImpl *Impl(CFamFile *family) {
    return static_cast<dodazez::FamImpl *>(family->m_pImpl);
  }
  static const dodazez::FamImpl *Impl(const CFamFile *family) {
    return static_cast<const dodazez::FamImpl *>(family->m_pImpl);
  }
};

#endif
