// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// FM_XMLNode: construction, copy, destruction, children, tag, ident,
// attributes and data. Parsing and writing live in XmlLoader / XmlWriter.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FM_XMLNode.h"
#include "host/XmlAlloc.h"
#include "host/XmlTree.h"

FM_XMLNode::FM_XMLNode()
    : m_pNext(nullptr), m_pParent(nullptr), m_pDoc(nullptr), m_pAttrs(nullptr),
      m_pData(nullptr), m_nTag(0), m_nAttrCount(0), m_nFlags(CXmlTree::kFlagOwnsDoc) {}

FM_XMLNode::FM_XMLNode(const FM_XMLNode *source) : FM_XMLNode() {
  if (source == nullptr) return;
  CXmlDoc *doc = CXmlTree::Doc(this);
  if (doc == nullptr) return;
  if (source->m_nTag != 0 && source->m_pDoc != nullptr)
    m_nTag = doc->Intern(source->m_pDoc->Name(source->m_nTag));
  // On no memory the copy stays as far as it got; it is a sound tree.
  CXmlTree::CopyContent(this, source);
}

FM_XMLNode::FM_XMLNode(const char *tag, const char *data, FM_XMLNode *parent) : FM_XMLNode() {
  if (tag != nullptr) SetXmlTag(tag);
  if (data != nullptr) SetData(data);
  // With a parent the new element becomes its last child, owned by it.
  if (parent != nullptr) parent->AddObj(this);
}

FM_XMLNode::~FM_XMLNode() {
  CXmlDoc *doc = m_pDoc;
  bool bOwner = (m_nFlags & CXmlTree::kFlagOwnsDoc) != 0;
  CXmlTree::FreeParts(this);
  if (bOwner && doc != nullptr && doc->m_nOutside == 0) {
    // Nothing of the tree lives outside its arena: drop it whole.
    m_pLastChild = nullptr;
  } else {
    CXmlTree::DestroyChildrenAfter(this, nullptr, doc, bOwner);
  }
  if (bOwner) delete doc;
  m_pDoc = nullptr;
}

void FM_XMLNode::SetParent(FM_XMLNode *parent) { m_pParent = parent; }

FM_XMLNode *FM_XMLNode::GetParent() const { return m_pParent; }

namespace {

FM_XMLNode *MakeChild(FM_XMLNode *parent, CXmlDoc *doc, const char *tag, const char *ident) {
  if (doc == nullptr) return nullptr;
  unsigned id = doc->Intern(tag);
  if (id == 0) return nullptr;
  FM_XMLNode *child = CXmlTree::NewNode(doc, id);
  if (child == nullptr) return nullptr;
  if (ident != nullptr && !CXmlTree::SetAttr(child, CXmlDoc::kIdName, ident)) {
    doc->FreeNode(child);
    return nullptr;
  }
  child->SetParent(parent);
  return child;
}

}  // namespace

FM_XMLNode *FM_XMLNode::MakeChildEnd(const char *tag, const char *ident) {
  if (tag == nullptr) return nullptr;
  FM_XMLNode *child = MakeChild(this, CXmlTree::Doc(this), tag, ident);
  if (child != nullptr) CXmlTree::LinkLast(this, child);
  return child;
}

FM_XMLNode *FM_XMLNode::MakeChildAfter(const char *tag, const char *ident, FM_XMLNode *sibling) {
  if (tag == nullptr || sibling == nullptr || sibling->m_pParent != this ||
      !(sibling->m_nFlags & CXmlTree::kFlagInList))
    return nullptr;
  FM_XMLNode *child = MakeChild(this, CXmlTree::Doc(this), tag, ident);
  if (child != nullptr) CXmlTree::LinkAfter(this, sibling, child);
  return child;
}

namespace {

// True when child matches the filters (null matches anything).
bool Matches(const FM_XMLNode *child, const char *tag, const char *ident) {
  if (tag != nullptr) {
    const char *own = child->GetXmlTag();
    if (own == nullptr || strcmp(own, tag) != 0) return false;
  }
  if (ident != nullptr) {
    const char *own = child->GetIdent();
    if (own == nullptr || strcmp(own, ident) != 0) return false;
  }
  return true;
}

}  // namespace

FM_XMLNode *FM_XMLNode::GetFirst(const char *tag, const char *ident, FM_XMLPOS *pos) const {
  for (FM_XMLNode *c = CXmlTree::First(this); c != nullptr; c = CXmlTree::Next(this, c)) {
    if (Matches(c, tag, ident)) {
      if (pos != nullptr) *pos = c;
      return c;
    }
  }
  if (pos != nullptr) *pos = nullptr;
  return nullptr;
}

FM_XMLNode *FM_XMLNode::GetNext(const char *tag, const char *ident, FM_XMLPOS *pos) const {
  if (pos == nullptr || *pos == nullptr) return nullptr;
  FM_XMLNode *at = static_cast<FM_XMLNode *>(*pos);
  if (at->m_pParent != this) {  // not a cursor over this element's children
    *pos = nullptr;
    return nullptr;
  }
  for (FM_XMLNode *c = CXmlTree::Next(this, at); c != nullptr; c = CXmlTree::Next(this, c)) {
    if (Matches(c, tag, ident)) {
      *pos = c;
      return c;
    }
  }
  *pos = nullptr;
  return nullptr;
}

const char *FM_XMLNode::GetXmlTag() const {
  if (m_nTag == 0 || m_pDoc == nullptr) return nullptr;
  return m_pDoc->Name(m_nTag);
}

bool FM_XMLNode::SetXmlTag(const char *tag) {
  if (tag == nullptr) return false;
  CXmlDoc *doc = CXmlTree::Doc(this);
  if (doc == nullptr) return false;
  unsigned id = doc->Intern(tag);
  if (id == 0) return false;
  m_nTag = id;
  return true;
}

const char *FM_XMLNode::GetIdent() const { return CXmlTree::FindAttr(this, CXmlDoc::kIdName); }

const char *FM_XMLNode::GetData() const { return m_pData; }

bool FM_XMLNode::SetData(const char *data) {
  if (data == nullptr) {
    CXmlTree::ClearData(this);
    return true;
  }
  if (CXmlTree::Doc(this) == nullptr) return false;
  return CXmlTree::SetDataText(this, data, strlen(data));
}

const char *FM_XMLNode::GetAttrib(const char *name) const {
  if (name == nullptr || m_pDoc == nullptr) return nullptr;
  return CXmlTree::FindAttr(this, m_pDoc->Find(name));
}

bool FM_XMLNode::SetAttrib(const char *name, const char *value) {
  if (name == nullptr || value == nullptr) return false;
  CXmlDoc *doc = CXmlTree::Doc(this);
  if (doc == nullptr) return false;
  unsigned id = doc->Intern(name);
  if (id == 0) return false;
  return CXmlTree::SetAttr(this, id, value);
}

// The attribute cursor holds the index of the next attribute, plus one.
bool FM_XMLNode::GetAttribFirst(FM_XMLPOS *pos, const char **name, const char **value) const {
  if (pos == nullptr) return false;
  *pos = reinterpret_cast<FM_XMLPOS>(static_cast<uintptr_t>(1));
  return GetAttribNext(pos, name, value);
}

bool FM_XMLNode::GetAttribNext(FM_XMLPOS *pos, const char **name, const char **value) const {
  if (pos == nullptr) return false;
  uintptr_t index = reinterpret_cast<uintptr_t>(*pos);
  if (index == 0 || index > m_nAttrCount || m_pDoc == nullptr) {
    *pos = nullptr;
    return false;
  }
  const unsigned char *e = m_pAttrs;
  for (uintptr_t i = 1; i < index; ++i) e = CXmlTree::NextEntry(e);
  if (name != nullptr) *name = m_pDoc->Name(CXmlTree::EntryId(e));
  if (value != nullptr) *value = CXmlTree::EntryValue(e);
  *pos = reinterpret_cast<FM_XMLPOS>(index + 1);
  return true;
}

void FM_XMLNode::Clean() {
  bool bOwner = (m_nFlags & CXmlTree::kFlagOwnsDoc) != 0;
  CXmlTree::FreeParts(this);
  CXmlDoc *doc = m_pDoc;
  if (bOwner && doc != nullptr) {
    // Every node of the document is below this one: give the arena back
    // whole, keeping the tag.
    CXmlTree::DestroyChildrenAfter(this, nullptr, doc, true);
    char *tag = nullptr;
    if (m_nTag != 0) {
      tag = XmlStrdup(doc->Name(m_nTag));
      // Without a copy of the tag the arena stays until the element goes
      // (the failure counts); the element keeps its tag.
      if (tag == nullptr) return;
    }
    m_nTag = 0;
    doc->Reset();
    if (tag != nullptr) {
      m_nTag = doc->Intern(tag);
      free(tag);
    }
    return;
  }
  CXmlTree::DestroyChildrenAfter(this, nullptr, doc, false);
}
