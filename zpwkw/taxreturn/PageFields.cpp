// Page-field groups of a tax return section: computed fields, table pages as
// nested tables and as flat lists, and nested groups to any depth. Field lists
// and values are fixed areas; the only heap use beyond the response elements
// is the stack of open groups, one frame per level of nesting.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "PQPageRdr.h"
#include "ZPFlat.h"
#include "taxreturn/LastFive.h"
#include "taxreturn/RequestText.h"
#include "taxreturn/expr/ExpEval.h"
#include "keywords/EventReport.h"
#include "RequestRules.h"
#include "reference/AllocFailures.h"

namespace {

const int kFieldListMax = 99;   // field numbers handed to the row seek
const int kValueSize = 256;     // a table field's value
const int kResultSize = 512;    // a computed field's value
const size_t kFirstFrames = 16; // open groups the walk makes room for at first

// Children of parent whose element name equals name without regard to case.
FM_XMLNode *FirstNamed(const FM_XMLNode *parent, const char *name, FM_XMLPOS *pos) {
  for (FM_XMLNode *c = parent->GetFirst(nullptr, nullptr, pos); c != nullptr;
       c = parent->GetNext(nullptr, nullptr, pos))
    if (EqualNoCase(c->GetXmlTag(), name)) return c;
  return nullptr;
}

FM_XMLNode *NextNamed(const FM_XMLNode *parent, const char *name, FM_XMLPOS *pos) {
  for (FM_XMLNode *c = parent->GetNext(nullptr, nullptr, pos); c != nullptr;
       c = parent->GetNext(nullptr, nullptr, pos))
    if (EqualNoCase(c->GetXmlTag(), name)) return c;
  return nullptr;
}

// Copies every attribute of source onto target except the names in skip
// (ignoring case; the list ends with a null).
void CopyAttributes(const FM_XMLNode *source, FM_XMLNode *target, const char *const *skip) {
  FM_XMLPOS pos = nullptr;
  const char *name = nullptr;
  const char *value = nullptr;
  for (bool more = source->GetAttribFirst(&pos, &name, &value); more;
       more = source->GetAttribNext(&pos, &name, &value)) {
    bool skipped = false;
    for (const char *const *s = skip; *s != nullptr && !skipped; ++s) skipped = EqualNoCase(name, *s);
    if (!skipped && name != nullptr) target->SetAttrib(name, value != nullptr ? value : "");
  }
}

// Element named by a non-empty tag without ident, else by the default name
// with the default ident.
FM_XMLNode *MakeNamed(FM_XMLNode *parent, const char *tag, const char *defaultName,
                      const char *defaultIdent) {
  if (tag != nullptr && tag[0] != '\0') return parent->MakeChildEnd(tag, nullptr);
  return parent->MakeChildEnd(defaultName, defaultIdent);
}

// Field numbers greater than 0 of the children named name, at most 99 of
// them; the list ends with zeros.
int BuildFieldList(const FM_XMLNode *parent, const char *name, int fields[kFieldListMax + 1]) {
  memset(fields, 0, sizeof(int) * (kFieldListMax + 1));
  int count = 0;
  FM_XMLPOS pos = nullptr;
  for (FM_XMLNode *c = FirstNamed(parent, name, &pos); c != nullptr; c = NextNamed(parent, name, &pos)) {
    int field = DecimalPrefix(c->GetAttrib("id"));
    if (field > 0 && count < kFieldListMax) fields[count++] = field;
  }
  return count;
}

// A field of the current row into value (kValueSize bytes), reduced for the
// types 11 and 20; empty when the reader supplies nothing.
void ReadRowField(void *reader, int field, char *value) {
  value[0] = '\0';
  int type = 0;
  if (DODAzez_PQPageRdr_GetFieldAndType(reader, field, value, kValueSize, &type) &&
      IsLastFiveType(type))
    ReduceLastFive(value);
  value[kValueSize - 1] = '\0';
}

// PAGEFIELD: one computed value. Kept out of the group's frame so that the
// evaluator's work area is on the stack only while it runs.
__attribute__((noinline)) void DoPageField(void *reader, int txMode, CKwList *kwList,
                                           const FM_XMLNode *request, FM_XMLNode *group) {
  // id, minOccurs and tag in one walk over the attributes.
  const char *expression = nullptr;
  const char *minText = nullptr;
  const char *tag = nullptr;
  FM_XMLPOS pos = nullptr;
  const char *name = nullptr;
  const char *text = nullptr;
  for (bool more = request->GetAttribFirst(&pos, &name, &text); more;
       more = request->GetAttribNext(&pos, &name, &text)) {
    if (name == nullptr) continue;
    if (strcmp(name, "id") == 0) expression = text;
    else if (strcmp(name, "minOccurs") == 0) minText = text;
    else if (strcmp(name, "tag") == 0) tag = text;
  }
  int minOccurs = DecimalPrefix(minText);
  char value[kResultSize];
  value[0] = '\0';
  if (expression != nullptr) {
    ExpEval eval;
    eval.m_pReader = reader;
    int errorPos = 0;
    int code = eval.Evaluate(txMode, kwList, expression, value, &errorPos);  // error: empty value
    if (code != 0 && zpwkw_events::Wanted())
      zpwkw_events::ValueEmpty("TAXRETURN", "PAGEFIELD \"%s\": error %d at %d: %s", expression, code, errorPos,
                               ZPWKW_ExpressionErrorText(code));
  }
  if (value[0] == '\0' && minOccurs <= 0) return;
  FM_XMLNode *out = MakeNamed(group, tag, "PAGEFIELD", expression);
  if (out == nullptr) return;
  out->SetData(value);
  static const char *const kSkip[] = {"tag", "id", "minOccurs", nullptr};
  CopyAttributes(request, out, kSkip);
}

// PAGETABLE: the rows of the first instance of a table page, as a table
// element with one row element per row that yields a field.
void DoPageTable(void *reader, const FM_XMLNode *request, FM_XMLNode *group) {
  const char *page = request->GetAttrib("id");
  if (page == nullptr || !DODAzez_PQPageRdr_SeekPageFirst(reader, page, 0, 0, nullptr)) return;
  FM_XMLPOS pos = nullptr;
  const FM_XMLNode *rowTemplate = FirstNamed(request, "TABLEROW", &pos);
  if (rowTemplate == nullptr) return;
  int fields[kFieldListMax + 1];
  int count = BuildFieldList(rowTemplate, "ROWFIELD", fields);

  FM_XMLNode *table = nullptr;
  int cursor = 0;
  char value[kValueSize];
  for (bool row = DODAzez_PQPageRdr_SeekRowFirst(reader, fields, count, &cursor); row;
       row = DODAzez_PQPageRdr_SeekRowNext(reader, &cursor)) {
    FM_XMLNode *rowElement = nullptr;
    FM_XMLPOS fieldPos = nullptr;
    for (const FM_XMLNode *rf = FirstNamed(rowTemplate, "ROWFIELD", &fieldPos); rf != nullptr;
         rf = NextNamed(rowTemplate, "ROWFIELD", &fieldPos)) {
      const char *id = rf->GetAttrib("id");
      int field = DecimalPrefix(id);
      if (field <= 0) continue;
      ReadRowField(reader, field, value);
      int minOccurs = DecimalPrefix(rf->GetAttrib("minOccurs"));
      if (value[0] == '\0' && minOccurs == 0) continue;
      if (table == nullptr) table = MakeNamed(group, request->GetAttrib("tag"), "PAGETABLE", page);
      if (rowElement == nullptr && table != nullptr)
        rowElement = MakeNamed(table, rowTemplate->GetAttrib("tag"), "TABLEROW", nullptr);
      if (rowElement == nullptr) continue;
      FM_XMLNode *out = MakeNamed(rowElement, rf->GetAttrib("tag"), "ROWFIELD", id);
      if (out != nullptr) out->SetData(value);
    }
  }
}

// PAGEFIELDTABLE: every row of every instance of a table page, one element
// per field, straight into the group.
void DoPageFieldTable(void *reader, const FM_XMLNode *request, FM_XMLNode *group) {
  const char *page = request->GetAttrib("id");
  if (page == nullptr || !DODAzez_PQPageRdr_SeekPageFirst(reader, page, 0, 0, nullptr)) return;
  int fields[kFieldListMax + 1];
  int count = BuildFieldList(request, "FIELD", fields);
  int cursor = 0;  // once for the whole element
  char value[kValueSize];
  for (bool found = true; found;
       found = DODAzez_PQPageRdr_SeekPageTableNext(reader, page, 0, 0, nullptr)) {
    for (bool row = DODAzez_PQPageRdr_SeekRowFirst(reader, fields, count, &cursor); row;
         row = DODAzez_PQPageRdr_SeekRowNext(reader, &cursor)) {
      FM_XMLPOS fieldPos = nullptr;
      for (const FM_XMLNode *f = FirstNamed(request, "FIELD", &fieldPos); f != nullptr;
           f = NextNamed(request, "FIELD", &fieldPos)) {
        int field = DecimalPrefix(f->GetAttrib("id"));
        if (field <= 0) continue;
        ReadRowField(reader, field, value);
        int minOccurs = DecimalPrefix(f->GetAttrib("minOccurs"));
        if (value[0] == '\0' && minOccurs == 0) continue;
        if (value[0] == '\0') strcpy(value, "0");  // a required empty value
        FM_XMLNode *out = MakeNamed(group, f->GetAttrib("tag"), "PAGEFIELD", page);
        if (out != nullptr) out->SetData(value);
      }
    }
  }
}

// Opens a group: its element in enclosing (or enclosing itself for an empty
// tag) with the group's free attributes. Null when the element cannot be made:
// the group then produces nothing.
FM_XMLNode *OpenGroup(const FM_XMLNode *pageFields, FM_XMLNode *enclosing) {
  const char *tag = ShortTag(pageFields->GetAttrib("tag"));
  const char *name = tag != nullptr ? tag : "PAGEFIELDS";
  FM_XMLNode *group = enclosing;
  if (name[0] != '\0') {
    group = enclosing->MakeChildEnd(name, nullptr);
    if (group == nullptr) return nullptr;
  }
  static const char *const kSkip[] = {"tag", "id", nullptr};
  CopyAttributes(pageFields, group, kSkip);
  return group;
}

// One open group of the walk.
struct GroupFrame_t {
  const FM_XMLNode *pRequest;  // the PAGEFIELDS element of the request
  FM_XMLNode *pGroup;          // where its content goes
  FM_XMLNode *pNext;           // the next child to answer; null at the end
  FM_XMLPOS pos;               // cursor over pRequest's children
};

// A group and all groups nested in it, in document order. The open groups
// are kept on a heap stack rather than the machine stack, so that any depth
// the request holds is exported; the stack never holds more frames than the
// request has elements. A stack that cannot grow ends the walk, counted as a
// failed allocation (the export then fails as a whole).
void DoGroups(void *reader, int txMode, CKwList *kwList, const FM_XMLNode *pageFields,
              FM_XMLNode *enclosing) {
  if (pageFields == nullptr || enclosing == nullptr) return;
  FM_XMLNode *outer = OpenGroup(pageFields, enclosing);
  if (outer == nullptr) return;
  size_t capacity = kFirstFrames;
  GroupFrame_t *stack = static_cast<GroupFrame_t *>(malloc(capacity * sizeof(GroupFrame_t)));
  if (stack == nullptr) {
    zpwkw_reference::NoteAllocFailure();
    return;
  }
  size_t depth = 0;
  stack[depth].pRequest = pageFields;
  stack[depth].pGroup = outer;
  stack[depth].pos = nullptr;
  stack[depth].pNext = pageFields->GetFirst(nullptr, nullptr, &stack[depth].pos);
  ++depth;

  while (depth > 0) {
    GroupFrame_t &top = stack[depth - 1];
    FM_XMLNode *child = top.pNext;
    if (child == nullptr) {
      --depth;  // this group is done; its parent goes on
      continue;
    }
    top.pNext = top.pRequest->GetNext(nullptr, nullptr, &top.pos);
    FM_XMLNode *group = top.pGroup;  // top may move when the stack grows
    const char *childName = child->GetXmlTag();
    if (EqualNoCase(childName, "PAGEFIELDS")) {
      FM_XMLNode *inner = OpenGroup(child, group);
      if (inner == nullptr) continue;
      if (depth == capacity) {
        // Overflow guard: the doubled size must be representable.
        GroupFrame_t *grown = capacity <= SIZE_MAX / 2 / sizeof(GroupFrame_t)
                                  ? static_cast<GroupFrame_t *>(malloc(2 * capacity * sizeof(GroupFrame_t)))
                                  : nullptr;
        if (grown == nullptr) {
          zpwkw_reference::NoteAllocFailure();
          break;
        }
        memcpy(grown, stack, depth * sizeof(GroupFrame_t));
        free(stack);
        stack = grown;
        capacity *= 2;
      }
      GroupFrame_t &frame = stack[depth++];
      frame.pRequest = child;
      frame.pGroup = inner;
      frame.pos = nullptr;
      frame.pNext = child->GetFirst(nullptr, nullptr, &frame.pos);
    } else if (EqualNoCase(childName, "PAGEFIELD")) {
      DoPageField(reader, txMode, kwList, child, group);
    } else if (EqualNoCase(childName, "PAGETABLE")) {
      DoPageTable(reader, child, group);
    } else if (EqualNoCase(childName, "PAGEFIELDTABLE")) {
      DoPageFieldTable(reader, child, group);
    }
  }
  free(stack);
}

}  // namespace

bool CExportKwXML::DoPageFields(void *reader, FM_XMLNode *pageFields, FM_XMLNode *enclosing) {
  DoGroups(reader, m_nTxMode, m_pKwList, pageFields, enclosing);
  return true;
}
