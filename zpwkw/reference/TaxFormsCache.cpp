// The tax forms tables of the running export, a few at most (one per tx mode
// and year asked for), in a short list under one lock.
#include "reference/TaxFormsCache.h"

#include <mutex>
#include <new>

#include "reference/TaxForms.h"

namespace {

struct CachedTable {
  int nTxMode;
  int nYear;
  CTaxForms *pTable;  // owned
  CachedTable *pNext;
};

std::mutex g_lock;
int g_nCalls = 0;                  // exports running, nested ones too (guarded by g_lock)
CachedTable *g_pTables = nullptr;  // the running export's tables (guarded by g_lock)

}  // namespace

void CTaxFormsCache::EnterExport() {
  std::lock_guard<std::mutex> hold(g_lock);
  ++g_nCalls;
}

void CTaxFormsCache::LeaveExport() {
  CachedTable *tables = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_nCalls > 0 && --g_nCalls == 0) {
      tables = g_pTables;
      g_pTables = nullptr;
    }
  }
  while (tables != nullptr) {
    CachedTable *next = tables->pNext;
    delete tables->pTable;  // closes it
    delete tables;
    tables = next;
  }
}

CTaxForms *CTaxFormsCache::Table(int txMode, int year, void (*open)(CTaxForms *, int, int)) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_nCalls == 0) return nullptr;
  for (CachedTable *t = g_pTables; t != nullptr; t = t->pNext)
    if (t->nTxMode == txMode && t->nYear == year) return t->pTable;
  CachedTable *entry = new (std::nothrow) CachedTable{txMode, year, nullptr, nullptr};
  CTaxForms *table = entry != nullptr ? new (std::nothrow) CTaxForms : nullptr;
  if (table == nullptr) {
    delete entry;
    return nullptr;  // the caller's own table serves instead
  }
  open(table, txMode, year);
  entry->pTable = table;
  entry->pNext = g_pTables;
  g_pTables = entry;
  return table;
}
