// Tells the client store the order of a walk's family loads (FamilyPrefetch.h).
#include "exporter/FamilyPrefetch.h"

#include <cstdlib>

#include "FM_XMLNode.h"
#include "ZPFlat.h"
#include "ZpDb.h"

namespace zpwkw_exporter {

CFamilyPrefetch::CFamilyPrefetch(FM_XMLNode *familyList, int year, int txMode) {
  if (g_pCZpDb == nullptr || familyList == nullptr || ZPFlat_GetThreads() == 1) return;
  long count = 0;
  FM_XMLPOS cursor = nullptr;
  for (FM_XMLNode *e = familyList->GetFirst("FAMILY", nullptr, &cursor); e != nullptr;
       e = familyList->GetNext("FAMILY", nullptr, &cursor))
    ++count;
  if (count == 0) return;
  long *order = static_cast<long *>(malloc(sizeof(long) * static_cast<size_t>(count)));
  if (order == nullptr) {
    ZPFlat_NoteAllocFailure();  // the walk sees it and fails for lack of memory
    return;
  }
  long n = 0;
  cursor = nullptr;
  for (FM_XMLNode *e = familyList->GetFirst("FAMILY", nullptr, &cursor); e != nullptr && n < count;
       e = familyList->GetNext("FAMILY", nullptr, &cursor)) {
    const char *ident = e->GetIdent();
    order[n++] = atoi(ident != nullptr ? ident : "");  // as the walk reads it
  }
  int error = 0;
  (void)g_pCZpDb->PrefetchFamilies(order, n, year, txMode, &error);  // a failure is counted
  free(order);
}

CFamilyPrefetch::CFamilyPrefetch(int year, int txMode) {
  if (g_pCZpDb == nullptr || ZPFlat_GetThreads() == 1 || g_pCZpDb->IsPrefetching()) return;
  int error = 0;
  (void)g_pCZpDb->PrefetchInOrder(year, false, txMode, &error);
}

CFamilyPrefetch::~CFamilyPrefetch() {
  if (g_pCZpDb != nullptr) g_pCZpDb->StopPrefetch();
}

}  // namespace zpwkw_exporter
