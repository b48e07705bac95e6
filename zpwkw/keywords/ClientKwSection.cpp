// The KEYWORDS section of a client: the full export of the permanent record
// and the plan's record, or the template's keyword list read through the
// page reader, as KW elements or as elements named after tags.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "FamMem.h"
#include "KwList.h"
#include "MemRec.h"
#include "PQPageRdr.h"
#include "QualifiedKeyword.h"
#include "RequestRules.h"
#include "keywords/KwText.h"
#include "keywords/PageReaderHandle.h"
#include "keywords/EntryGuard.h"
#include "keywords/EventReport.h"

namespace {

// Keywords of the permanent record that the full export writes first.
const int kFixedKeywords[] = {102, 103, 106, 107, 108, 701, 702, 704, 705, 706};

const size_t kSectionNameSize = ZPWKW_MAX_SECTION_TAG + 2;  // a longer "tag" is ignored
const int kMessageSize = 256;         // specifier conversion message
const int kValueSize = 1024;          // keyword value from the page reader
const int kFixedValueSize = 64;       // fixed keyword value
const int kExternalSize = 256;        // specifier text written back
const char kSeparators[] = " -/()";

// "minOccurs" as a decimal number; absent or not a number counts as 0.
long MinOccurs(const FM_XMLNode *kw) {
  const char *text = kw->GetAttrib("minOccurs");
  return text != nullptr ? strtol(text, nullptr, 10) : 0;
}

}  // namespace

using zpwkw_guard::RunEntryPoint;

bool CExportKwXML::ExportClientKwSection(FM_XMLNode *clientNode, CFamMemAllData *client, int plan,
                                         FM_XMLNode *keywords, int *error) {
  return RunEntryPoint(error, [&](int *err, unsigned long) {
    return ExportClientKwSectionBody(clientNode, client, plan, keywords, err);
  });
}

// The KEYWORDS section of one client, inside its entry point's guard.
bool CExportKwXML::ExportClientKwSectionBody(FM_XMLNode *clientNode, CFamMemAllData *client,
                                             int plan, FM_XMLNode *keywords, int *err) {
  if (clientNode == nullptr || client == nullptr || !m_bInitialized) return false;
  CMemRecPerm *perm = client->GetPermRec();
  if (perm == nullptr || !perm->LoadRec()) return false;

  char sectionName[kSectionNameSize] = "KEYWORDS";
  const char *tag = keywords != nullptr ? keywords->GetAttrib("tag") : nullptr;
  if (tag != nullptr && strlen(tag) < kSectionNameSize - 1) strcpy(sectionName, tag);
  FM_XMLNode *section = clientNode;
  if (sectionName[0] != '\0') {
    section = clientNode->MakeChildEnd(sectionName, nullptr);
    if (section == nullptr) return false;
  }

  int mode = ZPWKW_KeywordsMode(ZPWKW_CheckRequestValue(keywords, &g_KeywordsTypeValues));
  if (mode == ZPWKW_KEYWORDS_NONE) return true;

  if (mode == ZPWKW_KEYWORDS_FULL) {
    for (int number : kFixedKeywords) {
      char text[kFixedValueSize];
      text[0] = '\0';
      if (!perm->GetKwValue(number, text, kFixedValueSize)) continue;
      text[kFixedValueSize - 1] = '\0';
      const char *name = "";
      if (m_pKwList != nullptr) {
        int entry = m_pKwList->IsForId(number);
        if (entry >= 1 && entry < static_cast<int>(m_pKwList->GetCount()))
          name = m_pKwList->KeyWord(entry);
      }
      BuildKwNode(section, name, number, text, nullptr);
    }
    if (!AddKeywordsFromVarLengthRecordAsXmlToXMLNode(m_pKwList, section, perm, err)) return false;
    CMemRec *planRecord = plan == 7   ? client->GetRec(23, 0, false)
                          : plan == 8 ? client->GetRec(24, 0, false)
                                      : client->GetRec(22, plan, false);
    if (planRecord != nullptr) {
      (void)planRecord->LoadRec();
      if (!AddKeywordsFromVarLengthRecordAsXmlToXMLNode(m_pKwList, section, planRecord, err))
        return false;
    }
    section->SetAttrib("type", "exportimport");
    return true;
  }

  // Keyword list (1) or tagged list (3, 4).
  CPageReaderHandle reader;
  if (reader.Get() == nullptr) return false;
  if (!reader.Start(client, plan, err)) return false;

  const bool tagged = mode == ZPWKW_KEYWORDS_TAGGED;
  char message[kMessageSize];
  char external[kExternalSize];
  char value[kValueSize];

  FM_XMLPOS pos = nullptr;
  for (FM_XMLNode *kw = keywords->GetFirst("KW", nullptr, &pos); kw != nullptr;
       kw = keywords->GetNext("KW", nullptr, &pos)) {
    const char *specifier = kw->GetIdent();
    if (specifier == nullptr) continue;
    QualifiedKeyword_t record;
    memset(&record, 0, sizeof(record));
    int unused = 0;
    // A specifier that does not convert is read with what the record holds.
    message[0] = '\0';
    if (!ConvertExternalKeywordSpecifierStringToInternal(m_nTxMode, m_pKwList, specifier, &record,
                                                         &unused, message) &&
        zpwkw_events::Wanted()) {
      message[kMessageSize - 1] = '\0';
      zpwkw_events::ValueEmpty("KEYWORDS", "KW \"%s\": %s", specifier,
                               message[0] != '\0' ? message : "does not convert");
    }
    memset(value, 0, kValueSize);
    int state = 0;
    bool have =
        DODAzez_PQPageRdr_GetQKeywordDataFirst(reader.Get(), &record, value, kValueSize, &state);
    if (!have) have = MinOccurs(kw) >= 1;
    while (have) {
      value[kValueSize - 1] = '\0';
      external[0] = '\0';
      if (!tagged) {
        ConvertInternalQualifiedKeywordToExternalString(m_nTxMode, m_pKwList, external,
                                                        kExternalSize, &record, &unused);
        BuildKwNode(section, "KW", external, value, nullptr);
      } else {
        const char *elementTag = kw->GetAttrib("tag");
        if (elementTag == nullptr || elementTag[0] == '\0')
          ConvertInternalQualifiedKeywordToExternalString(m_nTxMode, m_pKwList, external,
                                                          kExternalSize, &record, &unused);
        if (ZPWKW_NoSepRemoves(kw->GetAttrib("nosep")))
          ReplaceCharsFromSet(value, kSeparators, '\0');
        BuildTaggedKwNode(section, "KW", elementTag, external, value, nullptr);
      }
      value[0] = '\0';
      have =
          DODAzez_PQPageRdr_GetQKeywordDataNext(reader.Get(), &record, value, kValueSize, &state);
    }
  }
  return true;
}
