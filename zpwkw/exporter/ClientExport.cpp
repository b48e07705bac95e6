// One client: the CLIENT element with its identifying attributes, the
// template's sections in a fixed order, and the STATUSES section.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "FamFile.h"
#include "FamMem.h"
#include "MemRec.h"
#include "RequestRules.h"
#include "SumRec.h"
#include "ZPFlat.h"
#include "exporter/ExporterInternal.h"
#include "keywords/EntryGuard.h"
#include "keywords/EventReport.h"
#include "platform/ByteOrder.h"

using namespace zpwkw_exporter;
using zpwkw_guard::RanOutOfMemory;
using zpwkw_guard::RunEntryPoint;

namespace {

const int kClientCodeKeyword = 12833;  // 0x3221 in the permanent record

// Name and extension of a path, without drive and folders.
const char *FileNamePart(const char *path) {
  const char *name = path;
  for (const char *p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
  return name;
}

// The sections of the template that a failure of the section at place
// (in the order of the client's sections) leaves out, as "A, B not written",
// into later (kTextSize bytes); "" when there is none. TAXRETURN counts once
// for all its elements.
void LaterSections(const FM_XMLNode *clientTemplate, int place, char *later) {
  static const char *const kOrder[] = {"CRAT1DATA", "CRANOADATA", "CRAT1EFILEDATA", "KEYWORDS",
                                       "TAXRETURN", "STATUSES"};
  size_t used = 0;
  later[0] = '\0';
  for (int i = place + 1; i < 6; ++i) {
    FM_XMLPOS pos = nullptr;
    if (clientTemplate == nullptr || clientTemplate->GetFirst(kOrder[i], nullptr, &pos) == nullptr)
      continue;
    used += static_cast<size_t>(snprintf(later + used, zpwkw_events::kTextSize - used, "%s%s",
                                         used != 0 ? ", " : "", kOrder[i]));
  }
  if (used != 0) snprintf(later + used, zpwkw_events::kTextSize - used, " not written");
}

// Reports a failed section of a client with the code it set (0: none).
void SectionFailed(long family, long client, const char *name, int code, const FM_XMLNode *clientTemplate,
                   int place) {
  if (!zpwkw_events::Wanted()) return;
  char later[zpwkw_events::kTextSize];
  LaterSections(clientTemplate, place, later);
  zpwkw_events::EmitEvent(ZPWKW_EV_SECTION_FAILED, family, client, code, 0, name, later);
}

FM_XMLNode *Section(const FM_XMLNode *clientTemplate, const char *name) {
  if (clientTemplate == nullptr) return nullptr;
  FM_XMLPOS pos = nullptr;
  return clientTemplate->GetFirst(name, nullptr, &pos);
}

// The client code as stored, with every byte outside 0x20 ... 0x7A made "0".
bool ReadClientCode(CFamMemAllData *client, char *code, int size) {
  CMemRecPerm *perm = client->GetPermRec();
  if (perm == nullptr || !perm->LoadRec()) return false;
  int16_t id = 0;
  int32_t state = 0;
  for (bool more = perm->GetFirstKw(&id, code, size, &state); more;
       more = perm->GetNextKw(&id, code, size, &state)) {
    if (id != kClientCodeKeyword) continue;
    code[size - 1] = '\0';
    for (int i = 0; i < size && code[i] != '\0'; ++i) {
      signed char c = static_cast<signed char>(code[i]);
      if (c < 0x20 || c > 0x7A) code[i] = '0';
    }
    return true;
  }
  return false;
}

void AppendStatuses(FM_XMLNode *clientNode, CFamMemAllData *client) {
  CSumRec *summary = client->GetCSummaryRec();
  const unsigned char *rec = summary != nullptr ? summary->m_pRec : nullptr;
  FM_XMLNode *statuses = clientNode->MakeChildEnd("STATUSES", nullptr);
  // Without a summary record there are no statuses to report: the section
  // stays empty rather than showing invented values.
  if (statuses == nullptr || rec == nullptr) return;

  uint32_t createTime = DecodeFixed32(rec + 8);
  uint32_t lastActivity = DecodeFixed32(rec + 12);
  uint32_t word2 = DecodeFixed32(rec + 34);
  uint32_t word1 = DecodeFixed32(rec + 38);
  uint8_t byte1 = rec[46], byte2 = rec[47];
  uint8_t federal = 0, quebec = 0, other1 = 0, other2 = 0;
  StatusFromBits(word1, word2, 0, byte2, byte1, static_cast<uint8_t>(byte2 & 0x0F),
                 static_cast<uint8_t>(byte1 >> 4), &federal, &quebec, &other1, &other2);

  char text[32];
  snprintf(text, sizeof text, "%u", static_cast<unsigned>(federal));
  AppendTextChild(statuses, "STATUS_FEDERAL", text);
  if (quebec != 0) {
    snprintf(text, sizeof text, "%u", static_cast<unsigned>(quebec));
    AppendTextChild(statuses, "STATUS_QUEBEC", text);
  }
  if (GetStatusBit(8, word1)) AppendTextChild(statuses, "STATUS_EFILE_CONSENT", "true");
  if (GetStatusBit(9, word1)) AppendTextChild(statuses, "STATUS_EFILE_CONSENT_QUEBEC", "true");
  if (GetStatusBit(12, word2)) AppendTextChild(statuses, "STATUS_GOT_TAX_DOCS", "true");
  memset(text, 0, sizeof text);
  ZPFlat_BinaryDateToYYYYDDMMHHMMSS(lastActivity, text);
  text[sizeof text - 1] = '\0';
  AppendTextChild(statuses, "STATUS_LAST_ACTIVITY", text);
  memset(text, 0, sizeof text);
  ZPFlat_BinaryDateToYYYYDDMMHHMMSS(createTime, text);
  text[sizeof text - 1] = '\0';
  AppendTextChild(statuses, "STATUS_CREATE_TIME", text);
}

// The body of ExportClient, inside the entry point's guard.
bool ExportClientBody(CExportKwXML &exporter, FM_XMLNode *parent, CFamMemAllData *client, int plan,
                      FM_XMLNode *clientTemplate, int *err, unsigned long since) {
  if (parent == nullptr || client == nullptr || !exporter.m_bInitialized) return false;
  long clientId = client->GetClientId();
  int32_t clientFileNo = client->GetClientFileNo();
  char idText[32];
  snprintf(idText, sizeof idText, "%ld", clientId);

  FM_XMLNode *node = parent->MakeChildEnd("CLIENT", nullptr);
  if (node == nullptr) return false;

  CFamFile *family = client->GetParentFamFile();
  CFamStorage *storage = family != nullptr ? family->GetStorage() : nullptr;
  const char *path = storage != nullptr ? storage->GetFilePath() : nullptr;
  if (path != nullptr) node->SetAttrib("file", FileNamePart(path));
  node->SetAttrib("id", idText);
  if (plan > 0 && plan < 25) {
    char letter[2] = {static_cast<char>('A' + plan - 1), '\0'};
    node->SetAttrib("plan", letter);
  }
  node->SetAttrib("type", ZPWKW_ClientTypeName(client->GetClientType()));
  char code[64];
  memset(code, 0, sizeof code);
  if (ReadClientCode(client, code, sizeof code)) node->SetAttrib("clientcode", code);

  const long familyNo = family != nullptr ? family->GetFileId() : 0;
  zpwkw_events::CClientScope scope(familyNo, clientId);
  if (zpwkw_events::Wanted())
    zpwkw_events::EmitEvent(ZPWKW_EV_CLIENT_WRITTEN, familyNo, clientId, 0, 0, "", "");

  // A failing section ends the client here; the guard tells a lack of
  // memory from what the section's data gave. Each failure is reported
  // with the code the section set and the later sections it ended.
  int before = *err;
  auto failed = [&](int place, const char *name) {
    if (RanOutOfMemory(since)) return false;
    SectionFailed(familyNo, clientId, name, *err != before ? *err : 0, clientTemplate, place);
    return false;
  };
  FM_XMLNode *section = Section(clientTemplate, "CRAT1DATA");
  if (section != nullptr && !exporter.ExportClientCraTSlips(node, client, section, err))
    return failed(0, "CRAT1DATA");
  before = *err;
  section = Section(clientTemplate, "CRANOADATA");
  if (section != nullptr && !exporter.ExportClientCraNoa(node, client, section, err))
    return failed(1, "CRANOADATA");
  before = *err;
  section = Section(clientTemplate, "CRAT1EFILEDATA");
  if (section != nullptr &&
      !exporter.ExportClientT1Efile(node, clientFileNo, clientId, client->GetTaxYear(), section, err))
    return failed(2, "CRAT1EFILEDATA");
  before = *err;
  section = Section(clientTemplate, "KEYWORDS");
  if (section != nullptr && !exporter.ExportClientKwSection(node, client, plan, section, err))
    return failed(3, "KEYWORDS");

  // A failing tax return ends the tax return sections only, unless memory
  // ran out, which ends the client.
  FM_XMLPOS pos = nullptr;
  for (FM_XMLNode *taxReturn = clientTemplate != nullptr
                                   ? clientTemplate->GetFirst("TAXRETURN", nullptr, &pos)
                                   : nullptr;
       taxReturn != nullptr; taxReturn = clientTemplate->GetNext("TAXRETURN", nullptr, &pos)) {
    before = *err;
    bool done = exporter.ExportClientTaxReturn(node, client, plan, taxReturn, err);
    if (RanOutOfMemory(since)) return false;
    if (!done) {
      if (zpwkw_events::Wanted()) {
        int later = 0;
        FM_XMLPOS rest = pos;
        while (clientTemplate->GetNext("TAXRETURN", nullptr, &rest) != nullptr) ++later;
        char name[zpwkw_events::kNameSize];
        const char *source = taxReturn->GetAttrib("source");
        if (source != nullptr)
          snprintf(name, sizeof name, "TAXRETURN source=\"%s\"", source);
        else
          snprintf(name, sizeof name, "TAXRETURN");
        int code = *err != before ? *err : 0;
        if (later == 0)
          zpwkw_events::EmitEvent(ZPWKW_EV_SECTION_FAILED, familyNo, clientId, code, 0, name, "");
        else
          zpwkw_events::EmitEventF(ZPWKW_EV_SECTION_FAILED, familyNo, clientId, code, 0, name,
                                   "%d later TAXRETURN section%s not written", later, later == 1 ? "" : "s");
      }
      break;
    }
  }

  if (Section(clientTemplate, "STATUSES") != nullptr) AppendStatuses(node, client);
  return true;
}

}  // namespace

bool CExportKwXML::ExportClient(FM_XMLNode *parent, CFamMemAllData *client, int plan,
                                FM_XMLNode *clientTemplate, int *error) {
  return RunEntryPoint(error, [&](int *err, unsigned long since) {
    return ExportClientBody(*this, parent, client, plan, clientTemplate, err, since);
  });
}
