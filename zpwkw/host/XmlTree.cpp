// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// Node mechanics: child lists, packed attributes, texts, iterative
// destruction and deep copy (no recursion whose depth follows the tree).
#include "host/XmlTree.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "host/XmlAlloc.h"

CXmlDoc *CXmlTree::Doc(FM_XMLNode *node) {
  if (node->m_pDoc == nullptr && (node->m_nFlags & kFlagOwnsDoc)) node->m_pDoc = CXmlDoc::Create();
  return node->m_pDoc;
}

FM_XMLNode *CXmlTree::NewNode(CXmlDoc *doc, unsigned tag) {
  void *mem = doc->AllocNode();
  if (mem == nullptr) return nullptr;
  FM_XMLNode *node = new (mem) FM_XMLNode();
  node->m_nFlags = 0;  // lives in doc's arena, owned through its parent
  node->m_pDoc = doc;
  node->m_nTag = tag;
  return node;
}

void CXmlTree::LinkLast(CObjArray *list, FM_XMLNode *child) {
  FM_XMLNode *last = list->m_pLastChild;
  if (last == nullptr) {
    child->m_pNext = child;
  } else {
    child->m_pNext = last->m_pNext;
    last->m_pNext = child;
  }
  list->m_pLastChild = child;
  child->m_nFlags |= kFlagInList;
}

void CXmlTree::LinkAfter(CObjArray *list, FM_XMLNode *sibling, FM_XMLNode *child) {
  child->m_pNext = sibling->m_pNext;
  sibling->m_pNext = child;
  if (list->m_pLastChild == sibling) list->m_pLastChild = child;
  child->m_nFlags |= kFlagInList;
}

void CXmlTree::DestroyChildrenAfter(CObjArray *list, FM_XMLNode *after, CXmlDoc *doc,
                                    bool bDocDying) {
  FM_XMLNode *last = list->m_pLastChild;
  if (last == nullptr || after == last) return;
  // Cut the doomed run out of the circle and make it a plain list.
  FM_XMLNode *head;
  if (after == nullptr) {
    head = last->m_pNext;
    list->m_pLastChild = nullptr;
  } else {
    head = after->m_pNext;
    after->m_pNext = last->m_pNext;
    list->m_pLastChild = after;
  }
  last->m_pNext = nullptr;
  // A work list instead of recursion: each destroyed node's children are
  // spliced in front of the rest.
  while (head != nullptr) {
    FM_XMLNode *node = head;
    head = node->m_pNext;
    if (node->m_nFlags & kFlagOwnsDoc) {
      // A foreign child (added with AddObj): it destroys its own tree.
      if (doc != nullptr && doc->m_nOutside != 0) --doc->m_nOutside;
      node->m_pNext = nullptr;
      node->m_pParent = nullptr;
      node->m_nFlags &= ~kFlagInList;
      delete node;
      continue;
    }
    FM_XMLNode *childLast = node->m_pLastChild;
    if (childLast != nullptr) {
      FM_XMLNode *childFirst = childLast->m_pNext;
      childLast->m_pNext = head;
      head = childFirst;
      node->m_pLastChild = nullptr;
    }
    FreeParts(node);
    if (!bDocDying && doc != nullptr) doc->FreeNode(node);
  }
}

void CXmlTree::ClearAttrs(FM_XMLNode *node) {
  if (node->m_nFlags & kFlagAttrsHeap) {
    free(node->m_pAttrs);
    node->m_nFlags &= ~kFlagAttrsHeap;
    if (node->m_pDoc != nullptr && node->m_pDoc->m_nOutside != 0) --node->m_pDoc->m_nOutside;
  }
  node->m_pAttrs = nullptr;
  node->m_nAttrCount = 0;
}

void CXmlTree::ClearData(FM_XMLNode *node) {
  if (node->m_nFlags & kFlagDataHeap) {
    free(node->m_pData);
    node->m_nFlags &= ~kFlagDataHeap;
    if (node->m_pDoc != nullptr && node->m_pDoc->m_nOutside != 0) --node->m_pDoc->m_nOutside;
  }
  node->m_pData = nullptr;
}

void CXmlTree::FreeParts(FM_XMLNode *node) {
  ClearAttrs(node);
  ClearData(node);
}

unsigned CXmlTree::EntryId(const unsigned char *entry) {
  uint32_t id;
  memcpy(&id, entry, sizeof(id));
  return id;
}

const unsigned char *CXmlTree::NextEntry(const unsigned char *entry) {
  return entry + 4 + strlen(EntryValue(entry)) + 1;
}

const char *CXmlTree::FindAttr(const FM_XMLNode *node, unsigned id) {
  if (id == 0) return nullptr;
  const unsigned char *e = node->m_pAttrs;
  for (unsigned i = 0; i < node->m_nAttrCount; ++i, e = NextEntry(e))
    if (EntryId(e) == id) return EntryValue(e);
  return nullptr;
}

bool CXmlTree::SetAttr(FM_XMLNode *node, unsigned id, const char *value) {
  // Sizes of the old block and of the new one; the value may point into the
  // old block, so it is read before the old block goes.
  size_t valueLen = strlen(value);
  size_t oldSize = 0, replacedLen = 0;
  bool bFound = false;
  const unsigned char *e = node->m_pAttrs;
  for (unsigned i = 0; i < node->m_nAttrCount; ++i) {
    const unsigned char *next = NextEntry(e);
    if (EntryId(e) == id) {
      bFound = true;
      replacedLen = static_cast<size_t>(next - e) - 5;
    }
    oldSize += static_cast<size_t>(next - e);
    e = next;
  }
  if (!bFound && node->m_nAttrCount == 0xFFFF) return false;  // count field limit
  if (valueLen > SIZE_MAX / 2 || oldSize > SIZE_MAX / 4) {  // overflow guard
    XmlNoteNoMemory();
    return false;
  }
  size_t newSize = bFound ? oldSize - replacedLen + valueLen : oldSize + 5 + valueLen;
  uint32_t id32 = id;

  // A node inside a document keeps its attributes in the document's arena:
  // no heap block per element, and the tree can still be dropped whole.
  CXmlDoc *doc = node->m_pDoc;
  bool bArena = doc != nullptr && !(node->m_nFlags & kFlagOwnsDoc);
  bool bOldArena = node->m_nAttrCount != 0 && !(node->m_nFlags & kFlagAttrsHeap);
  // A builder sets one attribute after the other on the element it just
  // made, so its block is the arena's newest: the entry goes on in place.
  if (bArena && !bFound && bOldArena && doc->ExtendAt(node->m_pAttrs + oldSize, 5 + valueLen)) {
    unsigned char *out = node->m_pAttrs + oldSize;
    memcpy(out, &id32, 4);
    memcpy(out + 4, value, valueLen + 1);
    ++node->m_nAttrCount;
    return true;
  }
  bool bToArena = bArena && (!bOldArena || doc->m_nAttrWaste < CXmlDoc::kMaxAttrWaste);
  unsigned char *block =
      bToArena ? reinterpret_cast<unsigned char *>(doc->AllocBytes(newSize))
               : static_cast<unsigned char *>(CXmlDoc::AllocHeapText(newSize));
  if (block == nullptr) return false;
  unsigned char *out = block;
  e = node->m_pAttrs;
  for (unsigned i = 0; i < node->m_nAttrCount; ++i) {
    const unsigned char *next = NextEntry(e);
    if (EntryId(e) == id) {
      memcpy(out, e, 4);
      memcpy(out + 4, value, valueLen + 1);
      out += 5 + valueLen;
    } else {
      memcpy(out, e, static_cast<size_t>(next - e));
      out += next - e;
    }
    e = next;
  }
  if (!bFound) {
    memcpy(out, &id32, 4);
    memcpy(out + 4, value, valueLen + 1);
  }
  unsigned count = node->m_nAttrCount + (bFound ? 0 : 1);
  if (bArena && bOldArena) doc->m_nAttrWaste += oldSize;
  ClearAttrs(node);
  node->m_pAttrs = block;
  node->m_nAttrCount = static_cast<unsigned short>(count);
  if (!bToArena) {
    node->m_nFlags |= kFlagAttrsHeap;
    if (doc != nullptr) ++doc->m_nOutside;
  }
  return true;
}

void CXmlTree::AdoptArenaAttrs(FM_XMLNode *node, unsigned char *block, unsigned count) {
  node->m_pAttrs = block;
  node->m_nAttrCount = static_cast<unsigned short>(count);
}

bool CXmlTree::SetDataText(FM_XMLNode *node, const char *text, size_t length) {
  // First data goes to the arena; a replacement goes to the heap, so that a
  // text replaced again and again never piles up in the arena.
  if (node->m_pData == nullptr && node->m_pDoc != nullptr && !(node->m_nFlags & kFlagOwnsDoc)) {
    char *copy = node->m_pDoc->CopyText(text, length);
    if (copy == nullptr) return false;
    node->m_pData = copy;
    return true;
  }
  if (length == SIZE_MAX) {  // overflow guard
    XmlNoteNoMemory();
    return false;
  }
  char *copy = static_cast<char *>(CXmlDoc::AllocHeapText(length + 1));
  if (copy == nullptr) return false;
  memcpy(copy, text, length);
  copy[length] = '\0';
  ClearData(node);
  node->m_pData = copy;
  node->m_nFlags |= kFlagDataHeap;
  if (node->m_pDoc != nullptr) ++node->m_pDoc->m_nOutside;
  return true;
}

bool CXmlTree::AppendDataText(FM_XMLNode *node, const char *text, size_t length) {
  if (node->m_pData == nullptr) return SetDataText(node, text, length);
  size_t oldLen = strlen(node->m_pData);
  if (length > SIZE_MAX / 2 || oldLen > SIZE_MAX / 2) {  // overflow guard
    XmlNoteNoMemory();
    return false;
  }
  char *joined = static_cast<char *>(CXmlDoc::AllocHeapText(oldLen + length + 1));
  if (joined == nullptr) return false;
  memcpy(joined, node->m_pData, oldLen);
  memcpy(joined + oldLen, text, length);
  joined[oldLen + length] = '\0';
  ClearData(node);
  node->m_pData = joined;
  node->m_nFlags |= kFlagDataHeap;
  if (node->m_pDoc != nullptr) ++node->m_pDoc->m_nOutside;
  return true;
}

namespace {

// Packs src's attributes into dst's arena with dst's name ids.
bool CopyAttrs(FM_XMLNode *dst, CXmlDoc *dstDoc, const FM_XMLNode *src, const CXmlDoc *srcDoc,
               const unsigned char *srcAttrs, unsigned count) {
  if (count == 0) return true;
  size_t size = 0;
  const unsigned char *e = srcAttrs;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned char *next = CXmlTree::NextEntry(e);
    size += static_cast<size_t>(next - e);
    e = next;
  }
  unsigned char *block = reinterpret_cast<unsigned char *>(dstDoc->AllocBytes(size));
  if (block == nullptr) return false;
  unsigned char *out = block;
  e = srcAttrs;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned char *next = CXmlTree::NextEntry(e);
    uint32_t id = dstDoc->Intern(srcDoc->Name(CXmlTree::EntryId(e)));
    if (id == 0) return false;
    memcpy(out, &id, 4);
    memcpy(out + 4, e + 4, static_cast<size_t>(next - e) - 4);
    out += next - e;
    e = next;
  }
  (void)src;
  CXmlTree::AdoptArenaAttrs(dst, block, count);
  return true;
}

}  // namespace

bool CXmlTree::CopyContent(FM_XMLNode *dst, const FM_XMLNode *src) {
  CXmlDoc *dstDoc = Doc(dst);
  if (dstDoc == nullptr) return false;
  struct Frame {
    const FM_XMLNode *src;
    FM_XMLNode *dst;
  };
  try {
    std::vector<Frame> stack;
    stack.push_back({src, dst});
    while (!stack.empty()) {
      Frame f = stack.back();
      stack.pop_back();
      const CXmlDoc *srcDoc = f.src->m_pDoc;
      if (srcDoc != nullptr) {
        if (!CopyAttrs(f.dst, dstDoc, f.src, srcDoc, f.src->m_pAttrs, f.src->m_nAttrCount))
          return false;
      }
      if (f.src->m_pData != nullptr &&
          !SetDataText(f.dst, f.src->m_pData, strlen(f.src->m_pData)))
        return false;
      // Children are made now, in order, and visited later.
      size_t mark = stack.size();
      for (const FM_XMLNode *c = First(f.src); c != nullptr; c = Next(f.src, c)) {
        unsigned tag = 0;
        if (c->m_nTag != 0 && c->m_pDoc != nullptr) {
          tag = dstDoc->Intern(c->m_pDoc->Name(c->m_nTag));
          if (tag == 0) return false;
        }
        FM_XMLNode *copy = NewNode(dstDoc, tag);
        if (copy == nullptr) return false;
        copy->m_pParent = f.dst;
        LinkLast(f.dst, copy);
        stack.push_back({c, copy});
      }
      // Visit the children first to last (order does not matter for the
      // result, but keeps the arena in document order).
      for (size_t i = mark, j = stack.size(); j > i + 1; ++i, --j) {
        Frame t = stack[i];
        stack[i] = stack[j - 1];
        stack[j - 1] = t;
      }
    }
  } catch (...) {
    XmlNoteNoMemory();  // the work stack could not grow
    return false;
  }
  return true;
}
