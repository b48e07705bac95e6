// The response header: time stamp, product version, the library-wide default
// year, the product and the caller's USER_HDR elements.
#include <cstdio>
#include <cstring>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "RequestRules.h"
#include "ZPFlat.h"
#include "exporter/ExporterInternal.h"
#include "keywords/EntryGuard.h"

using namespace zpwkw_exporter;
using zpwkw_guard::RunEntryPoint;

namespace {

// The body of ExportHeader, inside the entry point's guard.
bool ExportHeaderBody(CExportKwXML &exporter, FM_XMLNode *response, FM_XMLNode *request) {
  if (response == nullptr || !exporter.m_bInitialized) return false;
  AppendTimeStart(response);

  FM_XMLNode *version = response->MakeChildEnd("VERSION", nullptr);
  if (version != nullptr) {
    if (g_nDefaultYear == 0) g_nDefaultYear = exporter.m_nYear;
    char text[52];
    memset(text, 0, sizeof text);
    GetZPVersion(0, 0, text, false);
    text[sizeof text - 1] = '\0';
    version->SetData(text);
  }
  FM_XMLNode *year = response->MakeChildEnd("YEAR", nullptr);
  if (year != nullptr) {
    if (g_nDefaultYear == 0) g_nDefaultYear = exporter.m_nYear;
    char text[16];
    snprintf(text, sizeof text, "%d", static_cast<int>(g_nDefaultYear));
    year->SetData(text);
  }
  const char *product = ZPWKW_RequestChildText(request, "PRODUCT");
  exporter.m_nTxMode = ZPWKW_TxModeForProduct(product);
  AppendTextChild(response, "PRODUCT", product);
  if (request == nullptr) return false;

  FM_XMLPOS pos = nullptr;
  for (FM_XMLNode *header = request->GetFirst("USER_HDR", nullptr, &pos); header != nullptr;
       header = request->GetNext("USER_HDR", nullptr, &pos)) {
    const char *tag = header->GetAttrib("tag");
    if (tag == nullptr || *tag == '\0') tag = "USER_HDR";
    AppendTextChild(response, tag, header->GetData());
  }
  return true;
}

}  // namespace

bool CExportKwXML::ExportHeader(FM_XMLNode *response, FM_XMLNode *request, int *error) {
  // The header writes no error code of its own; only a lack of memory does.
  return RunEntryPoint(error, [&](int *, unsigned long) { return ExportHeaderBody(*this, response, request); });
}
