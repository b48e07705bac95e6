// The tax forms tables of the running export, a few at most (one per tx mode
// and year asked for), in a short list under one lock.
#include "reference/TaxFormsCache.h"

#include <cstring>
#include <mutex>
#include <new>

#include "reference/LibraryMessage.h"
#include "reference/TaxForms.h"

namespace {

struct CachedTable {
  int nTxMode;
  int nYear;
  CTaxForms *pTable;  // owned
  CachedTable *pNext;
  bool bTold;                             // its name was told in this export
  char szName[CTaxForms::kMaxName + 1];   // the name its users tell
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
  char name[CTaxForms::kMaxName + 1];
  CTaxForms *found = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_nCalls == 0) return nullptr;
    for (CachedTable *t = g_pTables; t != nullptr && found == nullptr; t = t->pNext)
      if (t->nTxMode == txMode && t->nYear == year) found = t->pTable;
    if (found == nullptr) {
      CachedTable *entry = new (std::nothrow) CachedTable{txMode, year, nullptr, nullptr, false, ""};
      CTaxForms *table = entry != nullptr ? new (std::nothrow) CTaxForms : nullptr;
      if (table == nullptr) {
        delete entry;
        return nullptr;  // the caller's own table serves instead
      }
      (void)CTaxForms::Name(txMode, year, nullptr, entry->szName);
      open(table, txMode, year);
      entry->pTable = table;
      entry->pNext = g_pTables;
      g_pTables = entry;
      found = table;
    }
  }
  (void)CTaxForms::Name(txMode, year, nullptr, name);
  zpwkw_reference::TellNoticeOnce(name, &FirstTelling);
  return found;
}

bool CTaxFormsCache::FirstTelling(const char *name) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (CachedTable *t = g_pTables; t != nullptr; t = t->pNext) {
    if (strcmp(t->szName, name) != 0) continue;
    const bool first = !t->bTold;
    t->bTold = true;
    return first;
  }
  return true;  // no export holds it: told as an own table's would be
}
