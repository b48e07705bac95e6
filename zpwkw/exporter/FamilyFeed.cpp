// The request list and the family callback as feeds of the family walk.
#include "exporter/FamilyFeed.h"

#include <cstdlib>

#include "ExportKwXML.h"
#include "exporter/ExporterInternal.h"

namespace zpwkw_exporter {

CRequestListFeed::CRequestListFeed(FM_XMLNode *list, int year, int txMode)
    : m_pList(list), m_nYear(year), m_nTxMode(txMode) {
  FM_XMLPOS cursor = nullptr;
  for (FM_XMLNode *entry = list->GetFirst("FAMILY", nullptr, &cursor); entry != nullptr;
       entry = list->GetNext("FAMILY", nullptr, &cursor))
    ++m_nCount;
}

bool CRequestListFeed::Next(long *family, int * /*code*/) {
  FM_XMLNode *entry = m_bStarted ? m_pList->GetNext("FAMILY", nullptr, &m_cursor)
                                 : m_pList->GetFirst("FAMILY", nullptr, &m_cursor);
  m_bStarted = true;
  if (entry == nullptr) return false;
  const char *ident = entry->GetIdent();
  *family = atoi(ident != nullptr ? ident : "");
  return true;
}

void CRequestListFeed::PrefetchAhead() {
  if (!m_prefetch) m_prefetch.emplace(m_pList, m_nYear, m_nTxMode);
}

CFamilyCallbackFeed::CFamilyCallbackFeed(CExportKwXML &exporter, bool marked)
    : m_exporter(exporter), m_bMarked(marked) {}

bool CFamilyCallbackFeed::Next(long *family, int *code) {
  if (m_exporter.m_pfnNextFamily(m_exporter.m_pCallBackData, &m_nFamily, m_bMarked, code) != 0) return false;
  *family = m_nFamily;
  return true;
}

bool CFamilyCallbackFeed::MayReadAhead() const { return LookAheadAllowed(); }

}  // namespace zpwkw_exporter
