// One response document per family, for the families that the family
// callback delivers, each written whole into a folder as "<a>_<b>.XML"
// ("<a>_<b>-<family>.XML" when an earlier family of the call had that name).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "ExportKwXML.h"
#include "ExporterInternal.h"
#include "FM_XMLNode.h"
#include "FamFile.h"
#include "FamMem.h"
#include "ZPFlat.h"
#include "ZpDbRec.h"
#include "keywords/EntryGuard.h"

using namespace zpwkw_exporter;
using zpwkw_guard::RanOutOfMemory;
using zpwkw_guard::RunEntryPoint;

namespace {

const int kNoFamilyCallBack = -98;
const size_t kPathSize = 256;  // the path buffer; longer paths are refused
const size_t kNameSize = 64;   // "%d_%d" or eleven X, "-" and a family number

// The order of the names used in a call. A type of this file's own keeps the
// map's code inside the library, out of its exported symbols.
struct NameOrder {
  bool operator()(const std::string &a, const std::string &b) const { return a < b; }
};
typedef std::map<std::string, long, NameOrder> UsedNames;  // name -> first family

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

// The path of a family file by the rule of MakeFamilyFilePath, also when it
// does not fit the path buffer: for messages, which name the whole file.
std::string PathForMessage(const char *folder, const char *name) {
  std::string path = folder;
  if (!path.empty() && path[path.size() - 1] != '\\' && path[path.size() - 1] != '/') path += '/';
  path += name;
  path += ".XML";
  for (size_t i = 0; i < path.size(); ++i)
    if (path[i] == '\\') path[i] = '/';
  return path;
}

}  // namespace

bool CExportKwXML::ExportFilePerFamily(const char *folder, int /*reserved*/, const char *requestPath,
                                       int *error) {
  return RunEntryPoint(error, [&](int *err, unsigned long &since) {
    std::unique_ptr<FM_XMLNode> request(LoadRequestFile(requestPath, err));
    if (request == nullptr) return false;
    if (m_pfnNextFamily == nullptr) {
      *err = kNoFamilyCallBack;
      return false;
    }
    std::unique_ptr<FM_XMLNode> response(
        new (std::nothrow) FM_XMLNode("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr));
    if (response == nullptr) {
      ZPFlat_NoteAllocFailure();
      return false;
    }

    const char *yearText = ChildText(request.get(), "YEAR");
    const char *product = ChildText(request.get(), "PRODUCT");
    FM_XMLPOS pos = nullptr;
    FM_XMLNode *clientTemplate = request->GetFirst("CLIENTTEMPLATE", nullptr, &pos);
    if (folder == nullptr) folder = "";

    // Names used in this call, with the family that used each first.
    UsedNames used;
    bool failed = false;  // a file could not be written
    int firstError = 0;   // the error of the first such file
    long familyNo = 0;
    while (m_pfnNextFamily(m_pCallBackData, &familyNo, true, err) == 0) {
      if (RanOutOfMemory(since)) return false;
      // Every family, the first included, is opened with the request's
      // product; a call that gets no family leaves the tx mode alone.
      m_nTxMode = TxModeForProduct(product);
      int year = atoi(yearText);
      if (year == 0) year = g_nDefaultYear;
      CFamFile family(familyNo, year, m_nTxMode, false);
      if (!family.InitializeFromFile(false)) {
        if (RanOutOfMemory(since)) return false;
        continue;
      }

      response->Clean();
      response->SetXmlTag("ZEPRA_EXPORT_RESPONSE");
      AppendTextChild(response.get(), "YEAR", yearText);
      AppendTextChild(response.get(), "PRODUCT", product);
      if (clientTemplate == nullptr) break;
      if (IsEchoRequested(clientTemplate)) AppendTemplateCopy(response.get(), clientTemplate);
      FM_XMLNode *families = response->MakeChildEnd("FAMILIES", nullptr);
      // A family that its rules leave out (no head) still gets its file.
      if (families != nullptr) (void)ExportFamily(families, &family, clientTemplate, err);
      // A document cut short by a lack of memory is never written.
      if (RanOutOfMemory(since)) return false;

      char name[kNameSize];
      FamilyFileName(&family, name, sizeof name);
      char taken[kNameSize];
      long firstFamily = 0;
      auto first = used.find(name);
      const bool clash = first != used.end();
      if (clash) {
        // The name was used in this call: this family's own number keeps
        // both files.
        firstFamily = first->second;
        memcpy(taken, name, sizeof taken);
        snprintf(name, sizeof name, "%.40s-%ld", taken, family.GetFileId());
      }
      used.emplace(name, family.GetFileId());
      char path[kPathSize];
      const bool pathFits = MakeFamilyFilePath(path, sizeof path, folder, name);
      if (clash) {
        char families[kNameSize * 2 + 64];
        snprintf(families, sizeof families, "families %ld and %ld share the name %s.XML: family %ld written to ",
                 firstFamily, family.GetFileId(), taken, family.GetFileId());
        std::string message = families + PathForMessage(folder, name);
        ReportMessage(ZPWKW_MSG_WARNING, message.c_str());
      }

      // A file that cannot be written fails the call, and the loop goes on
      // with the next family: each file that is written is whole.
      int writeError = 0;
      if (!pathFits) {
        writeError = ENAMETOOLONG;
      } else if (!WriteResponseFile(response.get(), path, false, err)) {
        if (RanOutOfMemory(since)) return false;
        writeError = *err;
      } else {
        since = ZPFlat_GetAllocFailures();  // this whole file stands
      }
      if (writeError != 0) {
        std::string message = PathForMessage(folder, name) + ": " + strerror(writeError);
        ReportMessage(ZPWKW_MSG_ERROR, message.c_str());
        if (!failed) firstError = writeError;
        failed = true;
      }
    }
    if (failed) *err = firstError;
    return !failed;
  });
}
