// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// CXmlTree holds the node-level mechanics shared by the tree's operations,
// its parser and its serialiser: child lists, packed attributes, texts,
// iterative destruction and deep copy.
#ifndef DODAZEZ_XMLTREE_H
#define DODAZEZ_XMLTREE_H

#include <cstddef>

#include "FM_XMLNode.h"
#include "host/XmlDoc.h"

// Packed attributes: count entries, each a 4-byte name id (host byte order,
// unaligned) followed by the NUL-terminated value.
class CXmlTree {
 public:
  static constexpr unsigned short kFlagOwnsDoc = 1;    // made by a public constructor; owns m_pDoc
  static constexpr unsigned short kFlagInList = 2;     // is some element's child
  static constexpr unsigned short kFlagAttrsHeap = 4;  // m_pAttrs is malloc'd
  static constexpr unsigned short kFlagDataHeap = 8;   // m_pData is malloc'd

  // The node's document, created on first use for a node that owns one; null
  // on no memory.
  static CXmlDoc *Doc(FM_XMLNode *node);

  // The document a node made by a public constructor owns, else null.
  static const CXmlDoc *OwnedDoc(const FM_XMLNode *node) {
    return (node->m_nFlags & kFlagOwnsDoc) ? node->m_pDoc : nullptr;
  }

  // A new, unlinked node in doc with the given tag id; null on no memory.
  static FM_XMLNode *NewNode(CXmlDoc *doc, unsigned tag);

  // Child list walking; First is null for no children, Next null after the last.
  static FM_XMLNode *First(const CObjArray *list) {
    return list->m_pLastChild ? list->m_pLastChild->m_pNext : nullptr;
  }
  static FM_XMLNode *Next(const CObjArray *list, const FM_XMLNode *child) {
    return child == list->m_pLastChild ? nullptr : child->m_pNext;
  }
  static FM_XMLNode *Last(const CObjArray *list) { return list->m_pLastChild; }
  static void LinkLast(CObjArray *list, FM_XMLNode *child);
  static void LinkAfter(CObjArray *list, FM_XMLNode *sibling, FM_XMLNode *child);
  // Unlinks and destroys every child that follows after (all when after is
  // null). doc is the document of the list's element (null for a bare list).
  static void DestroyChildrenAfter(CObjArray *list, FM_XMLNode *after, CXmlDoc *doc,
                                   bool bDocDying);

  // Frees the node's heap attributes and data; both become absent.
  static void FreeParts(FM_XMLNode *node);
  static void ClearAttrs(FM_XMLNode *node);
  static void ClearData(FM_XMLNode *node);

  // Packed attribute entries.
  static unsigned EntryId(const unsigned char *entry);
  static const char *EntryValue(const unsigned char *entry) {
    return reinterpret_cast<const char *>(entry + 4);
  }
  static const unsigned char *NextEntry(const unsigned char *entry);
  static const char *FindAttr(const FM_XMLNode *node, unsigned id);
  // Sets (replacing in place) or appends attribute id; false on no memory.
  static bool SetAttr(FM_XMLNode *node, unsigned id, const char *value);
  // Makes the node's attributes the count packed entries (size bytes) held
  // in the node's arena. REQUIRES: the node has no attributes.
  static void AdoptArenaAttrs(FM_XMLNode *node, unsigned char *block, unsigned count);

  // Data: arena copy for a node without data, heap copy to replace.
  static bool SetDataText(FM_XMLNode *node, const char *text, size_t length);
  static bool AppendDataText(FM_XMLNode *node, const char *text, size_t length);

  // Copies src's attributes, data and whole subtree into dst (which has none
  // of them), without recursion. False when memory ran out part-way.
  static bool CopyContent(FM_XMLNode *dst, const FM_XMLNode *src);
};

#endif
