// One family: a FAMILY element with one CLIENT per member, in the order
// household head, spouse, the head's dependants, the spouse's dependants.
#include <cstdio>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "FamFile.h"
#include "FamMem.h"
#include "keywords/EntryGuard.h"
#include "keywords/EventReport.h"

using zpwkw_guard::RanOutOfMemory;
using zpwkw_guard::RunEntryPoint;

namespace {

// The body of ExportFamily, inside the entry point's guard.
bool ExportFamilyBody(CExportKwXML &exporter, FM_XMLNode *families, CFamFile *family, FM_XMLNode *clientTemplate,
                      int *err, unsigned long since) {
  if (families == nullptr || family == nullptr) return false;
  // The callers in this library have loaded the family already; another
  // caller's family is loaded here.
  (void)family->InitializeFromFile(false);
  CFamMem *head = family->GetHH();
  // No head, or no FAMILY element: false, which the walk reads as the end
  // of the family list unless memory ran out (then the guard says ENOMEM).
  if (head == nullptr) {
    if (!RanOutOfMemory(since) && zpwkw_events::Wanted())
      zpwkw_events::EmitEvent(ZPWKW_EV_FAMILY_NO_HEAD, family->GetFileId(), 0, 0, 0, "", "");
    return false;
  }
  FM_XMLNode *node = families->MakeChildEnd("FAMILY", nullptr);
  if (node == nullptr) return false;
  char idText[32];
  snprintf(idText, sizeof idText, "%ld", family->GetFileId());
  node->SetAttrib("id", idText);

  // A client that fails leaves its element out or incomplete; the family
  // goes on, unless memory ran out, which ends the family at once.
  exporter.ExportClient(node, head, 0, clientTemplate, err);
  if (RanOutOfMemory(since)) return false;
  long spouseId = 0;
  if (family->GetFamilySpouseId(&spouseId)) {
    CFamMem *spouse = family->GetMemberById(spouseId);
    if (spouse != nullptr) exporter.ExportClient(node, spouse, 0, clientTemplate, err);
    if (RanOutOfMemory(since)) return false;
  }
  int cursor = 0;
  for (CFamMem *dep = family->GetHHDepFirst(&cursor); dep != nullptr; dep = family->GetHHDepNext(&cursor)) {
    exporter.ExportClient(node, dep, 0, clientTemplate, err);
    if (RanOutOfMemory(since)) return false;
  }
  cursor = 0;
  for (CFamMem *dep = family->GetSpsDepFirst(&cursor); dep != nullptr; dep = family->GetSpsDepNext(&cursor)) {
    exporter.ExportClient(node, dep, 0, clientTemplate, err);
    if (RanOutOfMemory(since)) return false;
  }
  if (zpwkw_events::Wanted()) {
    int children = 0;
    FM_XMLPOS pos = nullptr;
    for (FM_XMLNode *c = node->GetFirst(nullptr, nullptr, &pos); c != nullptr; c = node->GetNext(nullptr, nullptr, &pos))
      ++children;
    zpwkw_events::EmitEvent(ZPWKW_EV_FAMILY_WRITTEN, family->GetFileId(), 0, 0, children, "", "");
  }
  return true;
}

}  // namespace

bool CExportKwXML::ExportFamily(FM_XMLNode *families, CFamFile *family, FM_XMLNode *clientTemplate,
                                int *error) {
  return RunEntryPoint(error, [&](int *err, unsigned long since) {
    return ExportFamilyBody(*this, families, family, clientTemplate, err, since);
  });
}
