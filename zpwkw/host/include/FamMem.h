// Our stand-in for the host library's family member (client): only what zpwkw uses.
#ifndef DODAZEZ_FAMMEM_H
#define DODAZEZ_FAMMEM_H

#include <cstdint>

#include "DodazezApi.h"

class CFamFile;
class CMemRec;
class CMemRecPerm;
class CSumRec;
class CZpDbRec;

// Client types.
enum { CLIENT_HH = 1, CLIENT_SPS = 2, CLIENT_DEP_HH = 3, CLIENT_DEP_SPS = 4 };

// Every client the store hands out is a CFamMem; the accessors live here so
// that a CFamMemAllData pointer reaches them all.
class DODAZEZ_API CFamMemAllData {
 public:
  CFamMemAllData();
  virtual ~CFamMemAllData();
  CFamMemAllData(const CFamMemAllData &) = delete;
  CFamMemAllData &operator=(const CFamMemAllData &) = delete;

  long GetClientId() const;
  int GetClientType() const;          // 1 ... 4
  int GetTaxYear() const;
  int32_t GetClientFileNo() const;    // the family file number
  CFamFile *GetParentFamFile() const;
  CMemRecPerm *GetPermRec();          // null when absent
  // Record by type and selector (e.g. 22 with a plan, 19, 21, 23, 24); null when absent.
  CMemRec *GetRec(int type, int selector, bool create);
  CSumRec *GetCSummaryRec();          // null when absent
  CZpDbRec *GetCZpDbRec();            // null when absent

 private:
  // Implementation detail, owned by the data store's author.
  friend class CFamFile;
  void *m_pImpl;
};

class DODAZEZ_API CFamMem : public CFamMemAllData {
 public:
  CFamMem() = default;
};

#endif
