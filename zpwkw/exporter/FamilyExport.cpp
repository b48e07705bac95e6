// One family: a FAMILY element with one CLIENT per member, in the order
// household head, spouse, the head's dependants, the spouse's dependants.
#include <cstdio>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "FamFile.h"
#include "FamMem.h"

bool CExportKwXML::ExportFamily(FM_XMLNode *families, CFamFile *family, FM_XMLNode *clientTemplate,
                                int *error) {
  if (families == nullptr || family == nullptr) return false;
  (void)family->InitializeFromFile(false);  // the callers have loaded it already
  CFamMem *head = family->GetHH();
  if (head == nullptr) return false;
  FM_XMLNode *node = families->MakeChildEnd("FAMILY", nullptr);
  if (node == nullptr) return false;
  char idText[32];
  snprintf(idText, sizeof idText, "%ld", family->GetFileId());
  node->SetAttrib("id", idText);

  // A client that fails leaves its element out or incomplete; the family goes on.
  ExportClient(node, head, 0, clientTemplate, error);
  long spouseId = 0;
  if (family->GetFamilySpouseId(&spouseId)) {
    CFamMem *spouse = family->GetMemberById(spouseId);
    if (spouse != nullptr) ExportClient(node, spouse, 0, clientTemplate, error);
  }
  int cursor = 0;
  for (CFamMem *dep = family->GetHHDepFirst(&cursor); dep != nullptr; dep = family->GetHHDepNext(&cursor))
    ExportClient(node, dep, 0, clientTemplate, error);
  cursor = 0;
  for (CFamMem *dep = family->GetSpsDepFirst(&cursor); dep != nullptr; dep = family->GetSpsDepNext(&cursor))
    ExportClient(node, dep, 0, clientTemplate, error);
  return true;
}
