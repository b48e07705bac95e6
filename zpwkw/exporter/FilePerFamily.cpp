// One response document per family, for the families that the family
// callback delivers, each written whole into a folder as "<a>_<b>.XML".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "ExportKwXML.h"
#include "ExporterInternal.h"
#include "FM_XMLNode.h"
#include "FamFile.h"
#include "FamMem.h"
#include "RequestRules.h"
#include "ZpDbRec.h"

using namespace zpwkw_exporter;

namespace {

const int kNoFamilyCallBack = -98;
const size_t kPathSize = 256;  // the path buffer; longer paths are refused

// "<field at 32>_<field at 0>" of the household head's database record, or
// eleven X when the family has no head or the head no record.
void FamilyFileName(CFamFile *family, char *name, size_t size) {
  CFamMem *head = family->GetHH();
  CZpDbRec *dbRec = head != nullptr ? head->GetCZpDbRec() : nullptr;
  const ZpDbRec_t *rec = dbRec != nullptr ? dbRec->GetZpDbRec() : nullptr;
  if (rec != nullptr)
    snprintf(name, size, "%d_%d", static_cast<int>(rec->nField32), static_cast<int>(rec->nField0));
  else
    snprintf(name, size, "XXXXXXXXXXX");
}

}  // namespace

bool CExportKwXML::ExportFilePerFamily(const char *folder, int /*reserved*/, const char *requestPath,
                                       int *error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  FM_XMLNode *request = LoadRequestFile(requestPath, error);
  if (request == nullptr) return false;
  if (m_pfnNextFamily == nullptr) {
    *error = kNoFamilyCallBack;
    delete request;
    return false;
  }
  FM_XMLNode *response = new (std::nothrow) FM_XMLNode("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
  if (response == nullptr) {
    *error = ENOMEM;
    delete request;
    return false;
  }

  const char *yearText = ChildText(request, "YEAR");
  const char *product = ChildText(request, "PRODUCT");
  FM_XMLPOS pos = nullptr;
  FM_XMLNode *clientTemplate = request->GetFirst("CLIENTTEMPLATE", nullptr, &pos);
  // Every family, the first included, is opened with the request's product.
  m_nTxMode = ZPWKW_TxModeForProduct(product);

  bool result = true;
  long familyNo = 0;
  while (m_pfnNextFamily(m_pCallBackData, &familyNo, true, error) == 0) {
    int year = atoi(yearText);
    if (year == 0) year = g_nDefaultYear;
    CFamFile family(familyNo, year, m_nTxMode, false);
    if (!family.InitializeFromFile(false)) continue;

    response->Clean();
    response->SetXmlTag("ZEPRA_EXPORT_RESPONSE");
    AppendTextChild(response, "YEAR", yearText);
    AppendTextChild(response, "PRODUCT", product);
    if (clientTemplate == nullptr) break;
    if (ZPWKW_IsEchoRequested(clientTemplate)) AppendTemplateCopy(response, clientTemplate);
    FM_XMLNode *families = response->MakeChildEnd("FAMILIES", nullptr);
    result = families != nullptr && ExportFamily(families, &family, clientTemplate, error);

    char name[32];
    FamilyFileName(&family, name, sizeof name);
    char path[kPathSize];
    if (!MakeFamilyFilePath(path, sizeof path, folder != nullptr ? folder : "", name)) {
      *error = ENAMETOOLONG;
      result = false;
      break;
    }
    // A file that cannot be written whole fails the call and ends the loop:
    // the next family would meet the same full disk or missing folder.
    if (!WriteResponseFile(response, path, false, error)) {
      result = false;
      break;
    }
    result = true;
  }
  delete response;
  delete request;
  return result;
}
