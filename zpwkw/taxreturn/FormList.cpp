// The form list of a tax return section: one FORM per form code found on the
// return's pages, in order of first appearance, with its count and, on
// request, its description from the tax forms table.
#include <cstdio>
#include <cstring>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "PQPageRdr.h"
#include "ZPFlat.h"
#include "RequestRules.h"
#include "keywords/EscapeXml.h"
#include "reference/TaxForms.h"
#include "reference/AllocFailures.h"
#include "reference/TaxFormsCache.h"

namespace {

const int kMaxFormCodes = 300;  // distinct codes listed; later new codes are left out
const int kDescripSize = 256;   // escaped description

struct FormCount {
  char szCode[4];  // at most 3 characters and a NUL
  int nCount;      // page instances with that code
};

// The export's shared table, whose name the cache tells.
void OpenSharedTable(CTaxForms *forms, int txMode, int year) { (void)forms->OpenUntold(txMode, year, ' ', nullptr); }

}  // namespace

bool CExportKwXML::DoFormList(void *reader, int taxYear, FM_XMLNode *formList,
                              FM_XMLNode *sectionElement) {
  if (sectionElement == nullptr) return true;
  const char language =
      ZPWKW_FormListLanguage(formList != nullptr ? formList->GetAttrib("lang") : nullptr);
  FM_XMLNode *list = sectionElement->MakeChildEnd("FORMLIST", nullptr);
  if (list == nullptr) return true;

  // One walk over every page instance. A page whose form code the reader
  // cannot supply (or supplies empty) is not counted under any code.
  FormCount codes[kMaxFormCodes];
  int count = 0;
  int unused = 0;
  for (bool found = DODAzez_PQPageRdr_SeekPageFirst(reader, "*", 0, 0, &unused); found;
       found = DODAzez_PQPageRdr_SeekPageNext(reader, "*", 0, 0, &unused)) {
    char code[4] = "";
    if (!DODAzez_PQPageRdr_GetField(reader, -1, code, sizeof code, false)) continue;
    code[3] = '\0';
    if (code[0] == '\0') continue;
    int i = 0;
    while (i < count && strcmp(codes[i].szCode, code) != 0) ++i;
    if (i < count) {
      ++codes[i].nCount;
    } else if (count < kMaxFormCodes) {
      memcpy(codes[count].szCode, code, sizeof code);
      codes[count].nCount = 1;
      ++count;
    }
  }

  // Without a tax year no table is opened, and every description is empty.
  // The table is the running export's, opened once for all its clients; a
  // client exported on its own opens one of its own.
  CTaxForms own;
  CTaxForms *table = &own;
  bool opened = false;
  if (taxYear > 0) {
    table = CTaxFormsCache::Table(m_nTxMode, taxYear, &OpenSharedTable);
    if (table == nullptr) {
      table = &own;
      (void)own.Open(m_nTxMode, taxYear, ' ', nullptr);
    }
    // A table that is missing leaves the descriptions empty; one that could
    // not be loaded for want of memory fails every export that uses it, as
    // does one not opened or read for a failure of the system (below).
    if (table->LackedMemory()) zpwkw_reference::NoteAllocFailure();
    opened = true;
  }
  CTaxForms &forms = *table;
  const bool describe = language != 0;
  char number[16];
  char descrip[kDescripSize];
  for (int i = 0; i < count; ++i) {
    FM_XMLNode *form = list->MakeChildEnd("FORM", nullptr);
    if (form == nullptr) continue;
    form->SetAttrib("code", codes[i].szCode);
    snprintf(number, sizeof number, "%d", codes[i].nCount);
    form->SetAttrib("occurrences", number);
    if (!describe) continue;
    // The key: the code's three characters, then the language letter. A
    // shorter code keeps its NUL there, so it finds no description.
    char key[5];
    memcpy(key, codes[i].szCode, 3);
    key[3] = language;
    key[4] = '\0';
    const char *text = opened ? forms.GetDescription(key) : "";
    EscapeXmlText(text != nullptr ? text : "", descrip, kDescripSize);
    form->SetAttrib("descrip", descrip);
  }
  if (opened && forms.SystemError() != 0) zpwkw_reference::NoteSystemFailure(forms.SystemError());
  if (opened && table == &own) own.Close();
  return true;
}
