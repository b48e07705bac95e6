// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// CXmlDoc is the storage of one tree: a slab pool of element nodes, a bump
// arena of texts, and the table of interned element and attribute names.
#ifndef DODAZEZ_XMLDOC_H
#define DODAZEZ_XMLDOC_H

#include <cstddef>
#include <cstdint>

class FM_XMLNode;

class CXmlDoc {
 public:
  static constexpr unsigned kIdName = 1;  // id of "id", interned first in every document
  // Readable bytes after the end of every text and name a document holds
  // (arena or heap): the writer scans them 16 bytes at a time.
  static constexpr size_t kTextPad = 16;
  // n bytes of heap for a text of the document, padded; null on no memory.
  static void *AllocHeapText(size_t n);

  // A fresh document, or null when there is no memory.
  static CXmlDoc *Create();
  ~CXmlDoc();
  CXmlDoc(const CXmlDoc &) = delete;
  CXmlDoc &operator=(const CXmlDoc &) = delete;

  // Raw storage for one FM_XMLNode (the caller constructs it); null on no memory.
  void *AllocNode();
  // Gives back the storage of a node whose life has ended.
  void FreeNode(void *node);
  // n bytes, unaligned, living as long as the document; null on no memory.
  char *AllocBytes(size_t n) {
    // Most texts fit the newest chunk: taken here without a call.
    if (m_pTextCur != nullptr && static_cast<size_t>(m_pTextEnd - m_pTextCur) >= n) {
      char *p = m_pTextCur;
      m_pTextCur += n;
      return p;
    }
    return AllocBytesInNewChunk(n);
  }
  // A NUL-terminated copy of the n bytes at text; null on no memory.
  char *CopyText(const char *text, size_t n);
  // Grows the newest allocation by n bytes in place: true when end is where
  // the next allocation would start and the chunk has room, else false.
  bool ExtendAt(const void *end, size_t n) {
    if (end == nullptr || end != m_pTextCur || static_cast<size_t>(m_pTextEnd - m_pTextCur) < n)
      return false;
    m_pTextCur += n;
    return true;
  }

  // Id of name (interned on first use); 0 on no memory.
  unsigned Intern(const char *name, size_t length);
  unsigned Intern(const char *name);
  // Id of name when interned already, else 0.
  unsigned Find(const char *name) const;
  // Name of an id; "" for 0 or an unknown id.
  const char *Name(unsigned id) const { return id != 0 && id < m_nNames ? m_ppNames[id] : ""; }
  // Its length, and whether it is an ASCII XML name written as it stands.
  size_t NameLength(unsigned id) const {
    return id != 0 && id < m_nNames ? m_pNameInfo[id] >> 1 : 0;
  }
  bool IsPlainName(unsigned id) const {
    return id != 0 && id < m_nNames && (m_pNameInfo[id] & 1) != 0;
  }

  // Nodes allocated and not freed.
  size_t NodeCount() const { return m_nNodes; }

  // Drops every node, text and name; the document is as fresh afterwards.
  // REQUIRES: no node of this document is in use any more.
  bool Reset();

  // Heap blocks held by nodes of this document plus foreign children (nodes
  // with documents of their own) hung below them. While it is 0 a whole tree
  // can be dropped without visiting its nodes.
  size_t m_nOutside;
  // Arena bytes of attribute blocks that a larger copy replaced. Replacements
  // go to the heap once it passes kMaxAttrWaste, so it stays bounded.
  size_t m_nAttrWaste;
  static constexpr size_t kMaxAttrWaste = 4u << 20;

 private:
  CXmlDoc();
  bool Init();
  void FreeAll();
  bool GrowNames();
  // Intern without the check that "id" comes first.
  unsigned InternNew(const char *name, size_t length);
  // Whether id's name is the length bytes at name.
  bool SameName(unsigned id, const char *name, size_t length) const;
  bool NewTextChunk(size_t n);
  // AllocBytes when the newest chunk has no room for n bytes.
  char *AllocBytesInNewChunk(size_t n);

  struct Chunk {
    Chunk *pNext;  // older chunk
  };
  Chunk *m_pNodeSlabs;      // slabs of nodes, newest first
  unsigned char *m_pNodeCur;  // next free node slot in the newest slab
  unsigned char *m_pNodeEnd;  // end of the newest slab
  size_t m_nNodeSlab;       // nodes in the next slab (doubles up to a limit)
  void *m_pFreeNodes;       // freed node slots, linked through their first word
  size_t m_nNodes;          // nodes in use
  Chunk *m_pTextChunks;     // chunks of text bytes, newest first
  char *m_pTextCur;         // next free byte of the newest chunk
  char *m_pTextEnd;         // end of the newest chunk
  size_t m_nTextChunk;      // bytes of the next chunk (doubles up to a limit)
  const char **m_ppNames;   // name of each id; index 0 unused
  uint32_t *m_pNameHash;    // hash of each id's name
  uint32_t *m_pNameInfo;    // length << 1 | 1 when a plain ASCII XML name
  unsigned m_nNames;        // ids in use, 0 included
  unsigned m_nNameCap;      // entries of m_ppNames / m_pNameHash
  uint32_t *m_pSlots;       // open-addressing table of ids, 0 = empty
  unsigned m_nSlotMask;     // table size - 1 (a power of two minus one)
  // Names by the address they were last interned from: builders pass the
  // same literals again and again. An entry counts only while the text at
  // that address still is the entry's name, so a reused buffer is safe.
  struct NameCacheEntry {
    const char *pText;      // null when the entry is empty
    unsigned nId;
  };
  static constexpr unsigned kNameCache = 64;  // entries, a power of two
  NameCacheEntry m_nameCache[kNameCache];
};

#endif
