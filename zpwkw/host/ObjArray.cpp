// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// CObjArray: the child list of an element (a circular list through the
// children's next pointers, entered at the last child).
#include "FM_XMLNode.h"
#include "host/XmlTree.h"

CObjArray::CObjArray() : m_pLastChild(nullptr) {}

CObjArray::~CObjArray() {
  // An element has emptied its list in its own destructor; a bare list
  // holds only children that were handed over with AddObj.
  CXmlTree::DestroyChildrenAfter(this, nullptr, nullptr, false);
}

bool CObjArray::AddObj(FM_XMLNode *child) {
  // Only a parentless element made by a public constructor can be handed
  // over; anything else is already owned by some tree.
  if (child == nullptr || !(child->m_nFlags & CXmlTree::kFlagOwnsDoc) ||
      (child->m_nFlags & CXmlTree::kFlagInList) || static_cast<CObjArray *>(child) == this)
    return false;
  FM_XMLNode *self = dynamic_cast<FM_XMLNode *>(this);
  if (self != nullptr) {
    // The document counts foreign children, so it must exist from now on.
    if (CXmlTree::Doc(self) == nullptr) return false;
    // Refuse a cycle: child must not be this element or one of its ancestors.
    for (FM_XMLNode *up = self; up != nullptr; up = up->m_pParent)
      if (up == child) return false;
    child->m_pParent = self;
    if (self->m_pDoc != nullptr) ++self->m_pDoc->m_nOutside;
  }
  CXmlTree::LinkLast(this, child);
  return true;
}

int CObjArray::GetSize() const {
  int n = 0;
  for (FM_XMLNode *c = CXmlTree::First(this); c != nullptr; c = CXmlTree::Next(this, c)) ++n;
  return n;
}
