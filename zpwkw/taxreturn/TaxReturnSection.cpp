// The TAXRETURN section of a client: the version of the return to read, the
// life of the page reader, and the form list, page-field groups and page
// dumps that the section's request children ask for.
#include <cstring>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "FamFile.h"
#include "FamMem.h"
#include "PQPageRdr.h"
#include "RequestRules.h"
#include "ZPFlat.h"
#include "keywords/PageReaderHandle.h"
#include "keywords/EntryGuard.h"
#include "taxreturn/RequestText.h"

namespace {

const int kFieldValueSize = 512;  // a page dump's field value
const int kSnapFederal = 40;      // return versions
const int kSnapQuebec = 50;
const int kProduction = 0;
const int kSummaryRecord = 30;    // record whose presence tells that a version exists

// The version that the source attribute names; the fall-back values ask the
// data store once whether the preferred version exists.
int VersionFromSource(FM_XMLNode *request, CFamMemAllData *client) {
  int source = ZPWKW_CheckRequestValue(request, &g_SourceValues);
  CFamFile *family = client->GetParentFamFile();
  long clientId = client->GetClientId();
  auto has = [&](int version) {
    return family != nullptr &&
           ZPFlat_AccessRec(family, clientId, kSummaryRecord, version) == 1;
  };
  switch (source) {
    case ZPWKW_SOURCE_SNAPFED: return kSnapFederal;
    case ZPWKW_SOURCE_SNAPQUE: return kSnapQuebec;
    case ZPWKW_SOURCE_SNAPFEDORPROD: return has(kSnapFederal) ? kSnapFederal : kProduction;
    case ZPWKW_SOURCE_SNAPQUEORPROD: return has(kSnapQuebec) ? kSnapQuebec : kProduction;
    case ZPWKW_SOURCE_PRODORSNAPFED: return has(kProduction) ? kProduction : kSnapFederal;
    case ZPWKW_SOURCE_PRODORSNAPQUE: return has(kProduction) ? kProduction : kSnapQuebec;
    default: return kProduction;  // absent, "", "production" or anything else
  }
}

// Attribute names as the request's document holds them, each learnt from the
// first attribute found with that text: an attribute whose name is that very
// text is known without a comparison.
struct AttributeNames {
  const char *id = nullptr;
  const char *tag = nullptr;
};

// The ident ("id") and the tag attribute of a request element, in one walk
// over its attributes: this runs for every field of every page instance.
void IdentAndTag(const FM_XMLNode *node, AttributeNames *names, const char **ident,
                 const char **tag) {
  FM_XMLPOS pos = nullptr;
  const char *name = nullptr;
  const char *value = nullptr;
  for (bool more = node->GetAttribFirst(&pos, &name, &value); more;
       more = node->GetAttribNext(&pos, &name, &value)) {
    if (name == nullptr) continue;
    bool isId = name == names->id;
    bool isTag = !isId && name == names->tag;
    if (!isId && !isTag) {
      isId = strcmp(name, "id") == 0;
      isTag = !isId && strcmp(name, "tag") == 0;
      if (isId) names->id = name;
      if (isTag) names->tag = name;
    }
    if (isId && *ident == nullptr) *ident = value;
    if (isTag && *tag == nullptr) *tag = value;
  }
}

// The next FIELD child of request after *pos (the first when *pos is null).
// Element names are compared by text, except that a child whose name is the
// very text the last FIELD child had is a FIELD without a comparison: this
// runs for every field of every page instance.
const FM_XMLNode *NextField(const FM_XMLNode *request, FM_XMLPOS *pos, const char **fieldName) {
  for (const FM_XMLNode *c = *pos == nullptr ? request->GetFirst(nullptr, nullptr, pos)
                                             : request->GetNext(nullptr, nullptr, pos);
       c != nullptr; c = request->GetNext(nullptr, nullptr, pos)) {
    const char *name = c->GetXmlTag();
    if (name == nullptr) continue;
    if (name == *fieldName) return c;
    if (strcmp(name, "FIELD") == 0) {
      *fieldName = name;
      return c;
    }
  }
  return nullptr;
}

// One PAGECODE: a page element per instance of the page, with the fields
// that the reader supplies.
void DumpPage(void *reader, const FM_XMLNode *request, FM_XMLNode *section) {
  const char *page = request->GetIdent();
  if (page == nullptr) return;  // no page code, no page
  const char *pageTag = ShortTag(request->GetAttrib("tag"));
  char value[kFieldValueSize];
  for (bool found = DODAzez_PQPageRdr_SeekPageFirst(reader, page, 0, 0, nullptr); found;
       found = DODAzez_PQPageRdr_SeekPageNext(reader, page, 0, 0, nullptr)) {
    FM_XMLNode *pageElement = pageTag != nullptr && pageTag[0] != '\0'
                                  ? section->MakeChildEnd(pageTag, nullptr)
                                  : section->MakeChildEnd("PAGECODE", page);
    if (pageElement == nullptr) continue;
    FM_XMLPOS fieldPos = nullptr;
    const char *fieldName = nullptr;
    AttributeNames names;
    for (const FM_XMLNode *f = NextField(request, &fieldPos, &fieldName); f != nullptr;
         f = NextField(request, &fieldPos, &fieldName)) {
      const char *number = nullptr;
      const char *fieldTag = nullptr;
      IdentAndTag(f, &names, &number, &fieldTag);
      fieldTag = ShortTag(fieldTag);
      value[0] = '\0';
      if (!DODAzez_PQPageRdr_GetField(reader, DecimalPrefix(number), value, kFieldValueSize,
                                      false))
        continue;
      value[kFieldValueSize - 1] = '\0';
      FM_XMLNode *out = fieldTag != nullptr && fieldTag[0] != '\0'
                            ? pageElement->MakeChildEnd(fieldTag, nullptr)
                            : pageElement->MakeChildEnd("FIELD", number);
      if (out != nullptr) out->SetData(value);
    }
  }
}

}  // namespace

using zpwkw_guard::RunEntryPoint;

bool CExportKwXML::ExportClientTaxReturn(FM_XMLNode *clientNode, CFamMemAllData *client, int plan,
                                         FM_XMLNode *taxReturn, int *error) {
  return RunEntryPoint(error, [&](int *err, unsigned long) {
    return ExportClientTaxReturnBody(clientNode, client, plan, taxReturn, err);
  });
}

// The TAXRETURN section of one client, inside its entry point's guard.
bool CExportKwXML::ExportClientTaxReturnBody(FM_XMLNode *clientNode, CFamMemAllData *client,
                                             int plan, FM_XMLNode *taxReturn, int *err) {
  if (clientNode == nullptr || client == nullptr || taxReturn == nullptr || !m_bInitialized)
    return false;

  const char *tag = ShortTag(taxReturn->GetAttrib("tag"));
  const char *name = tag != nullptr ? tag : "TAXRETURN";
  FM_XMLNode *section = clientNode;  // an empty tag writes into the client
  if (name[0] != '\0') {
    section = clientNode->MakeChildEnd(name, nullptr);
    if (section == nullptr) return false;
  }

  CPageReaderHandle handle;
  void *reader = handle.Get();
  if (reader == nullptr) return false;

  int taxYear = client->GetTaxYear();
  int version = ZPWKW_TaxReturnVersion(taxReturn, client, plan);
  if (!handle.Start(client, version, err)) return false;
  FM_XMLPOS pos = nullptr;
  FM_XMLNode *formList = taxReturn->GetFirst("FORMLIST", nullptr, &pos);
  if (formList != nullptr) DoFormList(reader, taxYear, formList, section);
  for (FM_XMLNode *group = taxReturn->GetFirst("PAGEFIELDS", nullptr, &pos); group != nullptr;
       group = taxReturn->GetNext("PAGEFIELDS", nullptr, &pos))
    DoPageFields(reader, group, section);
  for (FM_XMLNode *page = taxReturn->GetFirst("PAGECODE", nullptr, &pos); page != nullptr;
       page = taxReturn->GetNext("PAGECODE", nullptr, &pos))
    DumpPage(reader, page, section);
  return true;
}

// A plan is itself the version, and the source attribute is not read.
int ZPWKW_TaxReturnVersion(FM_XMLNode *taxReturn, CFamMemAllData *client, int plan) {
  if (plan != 0) return plan;
  return client != nullptr ? VersionFromSource(taxReturn, client) : -1;
}
