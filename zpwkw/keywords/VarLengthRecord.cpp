// Keywords of a client's variable-length record as KW elements, nested in
// GROUP and SUBGROUP elements where the record's marker numbers say so, with
// jurisdiction elements on the keyword they qualify.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "KwList.h"
#include "MemRec.h"
#include "ZpwkwErrors.h"
#include "ZPFlat.h"
#include "keywords/EscapeXml.h"
#include "keywords/KwText.h"
#include "reference/AllocFailures.h"

namespace {

// Marker numbers of a variable-length record.
const int kGroupOpen = 9998;
const int kSubgroupKeywords = 9988;
const int kSubgroupEnd = 9989;
const int kGroupEnd = 9999;
const int kJurisdictionFirst = 9950;  // jurisdiction n = number - 9950
const int kJurisdictionLast = 9969;

// Attribute bits of a dictionary entry.
const uint16_t kHeadsSubgroup = 0x200;
const uint16_t kValueAndDescription = 0x1F;

const int kTextSize = 256;  // value, description and number areas

// States of the walk.
enum {
  kStart = 0,          // outside any group
  kAfterKeyword = 1,   // outside, after a keyword
  kGroupOpened = 2,    // waiting for the group's heading keyword
  kAfterHeading = 3,   // in a group, after its heading keyword
  kInGroup = 4,
  kSubgroupHead = 5,   // a subgroup heading keyword was met (no marker leads to a 6)
  kSubgroupKeys = 7,   // subgroup keywords follow
  kInSubgroup = 8,     // in a subgroup, after a keyword
  kAfterGroup = 10
};

bool IsSkipped(int id) { return id <= 0 || id == 9990 || id == 9995 || id == 9930 || id == 9931; }

// A GROUP or SUBGROUP element with the heading keyword's escaped name (when
// it has one) and its number.
FM_XMLNode *MakeGroupElement(FM_XMLNode *parent, const char *tag, const char *name,
                             const char *number) {
  FM_XMLNode *group = parent->MakeChildEnd(tag, nullptr);
  if (group == nullptr) return nullptr;
  if (name != nullptr) {
    int size = EscapeBufferSize(strlen(name), 2);
    char *buffer = size != 0 ? static_cast<char *>(malloc(static_cast<size_t>(size))) : nullptr;
    if (buffer != nullptr) {
      EscapeXmlText(name, buffer, size);
      group->SetAttrib("name", buffer);
      free(buffer);
    } else if (size != 0) {
      zpwkw_reference::NoteAllocFailure();  // the export fails as a whole
    }
  }
  group->SetAttrib("id", number);
  return group;
}

}  // namespace

bool CExportKwXML::AddKeywordsFromVarLengthRecordAsXmlToXMLNode(CKwList *kwList,
                                                                FM_XMLNode *parent,
                                                                CMemRec *record, int *error) {
  if (kwList == nullptr || parent == nullptr || record == nullptr) {
    if (error != nullptr) *error = ZPWKW_ERR_MISSING_ARGUMENT;
    return false;
  }
  int state = kStart;
  FM_XMLNode *group = nullptr;
  FM_XMLNode *subgroup = nullptr;
  FM_XMLNode *last = nullptr;  // the keyword element made last
  char value[kTextSize];
  char description[kTextSize];
  char number[kTextSize];
  const int entryCount = static_cast<int>(kwList->GetCount());

  int16_t id16 = 0;
  int32_t iter = 0;
  for (bool more = record->GetFirstKw(&id16, value, kTextSize, &iter); more;
       more = record->GetNextKw(&id16, value, kTextSize, &iter)) {
    value[kTextSize - 1] = '\0';  // whatever the record wrote, the text ends here
    const int id = id16;
    const char *name = nullptr;
    description[0] = '\0';

    if (IsSkipped(id)) continue;
    if (id == kGroupOpen) {
      state = kGroupOpened;
      group = subgroup = last = nullptr;
      continue;
    }
    if (id == kSubgroupKeywords) {
      state = kSubgroupKeys;
      last = nullptr;
      continue;
    }
    if (id == kGroupEnd) {
      state = kAfterGroup;
      group = subgroup = last = nullptr;
      continue;
    }
    if (id == kSubgroupEnd) {
      state = kInGroup;
      subgroup = nullptr;
      continue;
    }

    int jurisdiction = 0;
    if (id >= kJurisdictionFirst && id <= kJurisdictionLast) {
      if (state != kAfterKeyword && state != kInGroup && state != kInSubgroup) continue;
      jurisdiction = id - kJurisdictionFirst;
    } else {
      int entry = kwList->IsForId(id);
      if (entry >= 1 && entry < entryCount) {
        const _KWDICT_S *dict = kwList->EntryAt(entry);
        name = kwList->KeyWord(entry);
        uint16_t attributes = dict != nullptr ? dict->attributes : 0;
        if (attributes & kHeadsSubgroup) state = kSubgroupHead;
        if (attributes & kValueAndDescription) {
          char *space = strchr(value, ' ');
          if (space != nullptr) {
            *space = '\0';
            strcpy(description, space + 1);  // both areas are kTextSize bytes
          }
        }
      }
    }
    FormatDecimal(id, number);

    switch (state) {
      case kGroupOpened:
        group = MakeGroupElement(parent, "GROUP", name, number);
        if (group != nullptr) last = BuildKwNode(group, name, number, value, description);
        state = kAfterHeading;
        break;
      case kAfterHeading:
      case kInGroup:
        if (group != nullptr) {
          if (jurisdiction != 0)
            BuildKwJurNode(m_nTxMode, last, jurisdiction, value);
          else
            last = BuildKwNode(group, name, number, value, description);
        }
        state = kInGroup;
        break;
      case kSubgroupHead:
        if (group != nullptr) {
          FM_XMLNode *made = MakeGroupElement(group, "SUBGROUP", name, number);
          if (made != nullptr) {
            subgroup = made;
            last = BuildKwNode(subgroup, name, number, value, description);
            state = kInGroup;
          }
        }
        break;
      case kSubgroupKeys:
      case kInSubgroup:
        if (subgroup != nullptr) {
          if (jurisdiction != 0) {
            BuildKwJurNode(m_nTxMode, last, jurisdiction, value);
          } else {
            last = BuildKwNode(subgroup, name, number, value, description);
            state = kInSubgroup;
          }
        }
        break;
      default:
        if (jurisdiction != 0) {
          BuildKwJurNode(m_nTxMode, last, jurisdiction, value);
        } else {
          last = BuildKwNode(parent, name, number, value, description);
          state = kAfterKeyword;
        }
        break;
    }
  }
  return true;
}
