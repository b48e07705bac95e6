// The government data sections of a client: the stored CRA T-slip and
// notice-of-assessment documents and the T1 electronic-filing document,
// each parsed into an element named after its section.
#include <cstdlib>
#include <cstring>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "FamMem.h"
#include "MemRec.h"
#include "ZPFlat.h"
#include "keywords/EntryGuard.h"
#include "reference/AllocFailures.h"

namespace {

const unsigned int kTextAreaSize = 393210;  // one document, terminator included
const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
const size_t kXmlDeclarationLength = sizeof(kXmlDeclaration) - 1;  // 38

const int kTSlipsRecord = 19;
const int kNoticeRecord = 21;

// Overwrites every XML declaration with spaces, so that glued documents load
// as one content and every other byte keeps its position.
void BlankDeclarations(char *text) {
  for (char *p = strstr(text, kXmlDeclaration); p != nullptr; p = strstr(p, kXmlDeclaration))
    memset(p, ' ', kXmlDeclarationLength);
}

// Loads text into a new element named tag under outer. A parse failure is
// the host's to report through error; the section is still done.
void LoadInner(FM_XMLNode *outer, const char *tag, const char *text, int *error) {
  FM_XMLNode *inner = outer->MakeChildEnd(tag, nullptr);
  if (inner == nullptr) return;
  int ignored = 0;
  const char *end = nullptr;
  (void)inner->Load(text, &end, error != nullptr ? error : &ignored);
}

// Frees a work area on every way out, an exception from beneath included.
struct CTextArea {
  char *p;
  ~CTextArea() { free(p); }
};

// One stored CRA document of the client's record of recordType.
bool ExportStoredDocument(FM_XMLNode *clientNode, CFamMemAllData *client, const char *tag,
                          int recordType, int *error) {
  FM_XMLNode *outer = clientNode->MakeChildEnd(tag, nullptr);
  // An element the host refuses is left out; the client's other sections go on.
  if (outer == nullptr) return true;
  CTextArea area{static_cast<char *>(malloc(kTextAreaSize))};
  char *text = area.p;
  if (text == nullptr) {
    zpwkw_reference::NoteAllocFailure();  // the export fails; the caller's guard says so
    return false;
  }
  memset(text, 0, 4);
  CMemRec *record = client->GetRec(recordType, 0, false);
  if (record != nullptr) {
    unsigned int length = 0;
    record->GetRawText(text, kTextAreaSize, &length, true);
    text[kTextAreaSize - 1] = '\0';
    if (text[0] != '\0') {
      BlankDeclarations(text);
      LoadInner(outer, tag, text, error);
    }
  }
  return true;
}

}  // namespace

using zpwkw_guard::RunEntryPoint;

bool CExportKwXML::ExportClientCraTSlips(FM_XMLNode *clientNode, CFamMemAllData *client,
                                         FM_XMLNode * /*section*/, int *error) {
  return RunEntryPoint(error, [&](int *err, unsigned long) {
    if (clientNode == nullptr || client == nullptr || !m_bInitialized) return false;
    return ExportStoredDocument(clientNode, client, "CRAT1DATA", kTSlipsRecord, err);
  });
}

bool CExportKwXML::ExportClientCraNoa(FM_XMLNode *clientNode, CFamMemAllData *client,
                                      FM_XMLNode * /*section*/, int *error) {
  return RunEntryPoint(error, [&](int *err, unsigned long) {
    if (clientNode == nullptr || client == nullptr || !m_bInitialized) return false;
    return ExportStoredDocument(clientNode, client, "CRANOADATA", kNoticeRecord, err);
  });
}

bool CExportKwXML::ExportClientT1Efile(FM_XMLNode *clientNode, long clientFileNo, long clientId,
                                       int taxYear, FM_XMLNode * /*section*/, int *error) {
  return RunEntryPoint(error, [&](int *err, unsigned long) {
    return ExportClientT1EfileBody(clientNode, clientFileNo, clientId, taxYear, err);
  });
}

// The electronic-filing document of one client, inside its entry point's guard.
bool CExportKwXML::ExportClientT1EfileBody(FM_XMLNode *clientNode, long clientFileNo, long clientId,
                                           int taxYear, int *err) {
  if (clientNode == nullptr || !m_bInitialized) return false;
  FM_XMLNode *outer = clientNode->MakeChildEnd("CRAT1EFILEDATA", nullptr);
  if (outer == nullptr) return true;
  CTextArea area{static_cast<char *>(malloc(kTextAreaSize))};
  char *text = area.p;
  if (text == nullptr) {
    zpwkw_reference::NoteAllocFailure();
    return false;
  }
  text[0] = '\0';
  unsigned int size = kTextAreaSize;
  ManualBuildXml(static_cast<int32_t>(clientFileNo), clientId, taxYear, false, 1, 1, 0, text,
                 &size);
  if (size != 0) {
    text[kTextAreaSize - 1] = '\0';
    // The electronic-filing document keeps its declaration.
    LoadInner(outer, "CRAT1EFILEDATA", text, err);
  }
  return true;
}
