// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// Storage of one tree: node slabs with a free list, a text arena, interned names.
#include "host/XmlDoc.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "FM_XMLNode.h"
#include "host/XmlAlloc.h"

namespace {

const size_t kFirstNodeSlab = 8;        // nodes in the first slab
const size_t kHugePage = 2u << 20;      // transparent huge page size on x86-64
const size_t kChunkHeader = 16;         // keeps slab storage 16-byte aligned
// The largest slabs and text chunks fill one huge page, header included.
const size_t kMaxNodeSlab = (kHugePage - kChunkHeader) / sizeof(FM_XMLNode);
const size_t kFirstTextChunk = 256;     // bytes in the first text chunk
const size_t kMaxTextChunk = kHugePage - kChunkHeader - CXmlDoc::kTextPad;

// A size that cannot be had counts as memory that is not there.
bool NoMemory() {
  XmlNoteNoMemory();
  return false;
}

uint32_t HashName(const char *name, size_t length) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < length; ++i) {
    h ^= static_cast<unsigned char>(name[i]);
    h *= 16777619u;
  }
  return h;
}

// [A-Za-z_][A-Za-z0-9._-]*: written without any rewriting (a colon is
// rewritten, so that names are namespace-clean).
bool IsPlainAsciiName(const char *name, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!start && (i == 0 || !((c >= '0' && c <= '9') || c == '-' || c == '.'))) return false;
  }
  return true;
}

// Chunk memory. A chunk of a whole huge page is mapped on its own, aligned,
// and offered to the kernel as a huge page: a large tree then costs one page
// fault per 2 MiB instead of one per 4 KiB. Smaller chunks come from malloc.
// The first word after the link records how the chunk was made.
struct ChunkHead {
  void *pNext;
  size_t nMapped;  // bytes mapped, 0 for malloc
};
static_assert(sizeof(ChunkHead) == kChunkHeader, "chunk header size");

void *NewChunk(size_t bytes) {
  if (bytes > kHugePage / 2 && bytes <= kHugePage) {
    // Map twice the size and keep the aligned huge page inside it.
    void *raw = mmap(nullptr, 2 * kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
    if (raw != MAP_FAILED) {
      uintptr_t at = reinterpret_cast<uintptr_t>(raw);
      uintptr_t aligned = (at + kHugePage - 1) & ~(kHugePage - 1);
      if (aligned > at) munmap(raw, aligned - at);
      uintptr_t tail = aligned + kHugePage;
      uintptr_t rawEnd = at + 2 * kHugePage;
      if (rawEnd > tail) munmap(reinterpret_cast<void *>(tail), rawEnd - tail);
      void *chunk = reinterpret_cast<void *>(aligned);
      madvise(chunk, kHugePage, MADV_HUGEPAGE);
      static_cast<ChunkHead *>(chunk)->nMapped = kHugePage;
      return chunk;
    }
  }
  void *chunk = XmlMalloc(bytes);
  if (chunk != nullptr) static_cast<ChunkHead *>(chunk)->nMapped = 0;
  return chunk;
}

void FreeChunk(void *chunk) {
  size_t mapped = static_cast<ChunkHead *>(chunk)->nMapped;
  if (mapped != 0) {
    munmap(chunk, mapped);
  } else {
    free(chunk);
  }
}

}  // namespace

CXmlDoc::CXmlDoc()
    : m_nOutside(0), m_nAttrWaste(0), m_pNodeSlabs(nullptr), m_pNodeCur(nullptr), m_pNodeEnd(nullptr),
      m_nNodeSlab(kFirstNodeSlab), m_pFreeNodes(nullptr), m_nNodes(0), m_pTextChunks(nullptr),
      m_pTextCur(nullptr), m_pTextEnd(nullptr), m_nTextChunk(kFirstTextChunk),
      m_ppNames(nullptr), m_pNameHash(nullptr), m_pNameInfo(nullptr), m_nNames(0), m_nNameCap(0),
      m_pSlots(nullptr), m_nSlotMask(0) {
  memset(m_nameCache, 0, sizeof m_nameCache);
}

CXmlDoc *CXmlDoc::Create() {
  CXmlDoc *doc = XmlAllocShouldFail() ? nullptr : new (std::nothrow) CXmlDoc();
  if (doc == nullptr) {
    XmlNoteNoMemory();
    return nullptr;
  }
  if (!doc->Init()) {
    delete doc;
    return nullptr;
  }
  return doc;
}

bool CXmlDoc::Init() {
  m_nNames = 1;  // id 0 means "no name"
  return Intern("id") == kIdName;
}

CXmlDoc::~CXmlDoc() { FreeAll(); }

void CXmlDoc::FreeAll() {
  for (Chunk *c = m_pNodeSlabs; c != nullptr;) {
    Chunk *next = c->pNext;
    FreeChunk(c);
    c = next;
  }
  for (Chunk *c = m_pTextChunks; c != nullptr;) {
    Chunk *next = c->pNext;
    FreeChunk(c);
    c = next;
  }
  free(m_ppNames);
  free(m_pNameHash);
  free(m_pNameInfo);
  free(m_pSlots);
  m_pNodeSlabs = nullptr;
  m_pNodeCur = m_pNodeEnd = nullptr;
  m_nNodeSlab = kFirstNodeSlab;
  m_pFreeNodes = nullptr;
  m_nNodes = 0;
  m_pTextChunks = nullptr;
  m_pTextCur = m_pTextEnd = nullptr;
  m_nTextChunk = kFirstTextChunk;
  m_ppNames = nullptr;
  m_pNameHash = nullptr;
  m_pNameInfo = nullptr;
  m_nNames = m_nNameCap = 0;
  m_pSlots = nullptr;
  m_nSlotMask = 0;
  m_nOutside = 0;
  m_nAttrWaste = 0;
  memset(m_nameCache, 0, sizeof m_nameCache);  // ids are given anew after a reset
}

bool CXmlDoc::Reset() {
  FreeAll();
  return Init();
}

void *CXmlDoc::AllocNode() {
  if (m_pFreeNodes != nullptr) {
    void *node = m_pFreeNodes;
    memcpy(&m_pFreeNodes, node, sizeof(void *));
    ++m_nNodes;
    return node;
  }
  if (m_pNodeCur == m_pNodeEnd) {
    size_t bytes = kChunkHeader + m_nNodeSlab * sizeof(FM_XMLNode);
    Chunk *slab = static_cast<Chunk *>(NewChunk(bytes));
    if (slab == nullptr) return nullptr;
    slab->pNext = m_pNodeSlabs;
    m_pNodeSlabs = slab;
    m_pNodeCur = reinterpret_cast<unsigned char *>(slab) + kChunkHeader;
    m_pNodeEnd = reinterpret_cast<unsigned char *>(slab) + bytes;
    m_nNodeSlab = m_nNodeSlab * 2 < kMaxNodeSlab ? m_nNodeSlab * 2 : kMaxNodeSlab;
  }
  void *node = m_pNodeCur;
  m_pNodeCur += sizeof(FM_XMLNode);
  ++m_nNodes;
  return node;
}

void CXmlDoc::FreeNode(void *node) {
  if (node == nullptr) return;
  memcpy(node, &m_pFreeNodes, sizeof(void *));
  m_pFreeNodes = node;
  --m_nNodes;
}

bool CXmlDoc::NewTextChunk(size_t n) {
  size_t size = m_nTextChunk;
  while (size < n) {
    if (size > SIZE_MAX / 2 - kChunkHeader) return NoMemory();  // overflow guard
    size *= 2;
  }
  if (size > SIZE_MAX - kChunkHeader - kTextPad) return NoMemory();  // overflow guard
  Chunk *chunk = static_cast<Chunk *>(NewChunk(kChunkHeader + size + kTextPad));
  if (chunk == nullptr) return false;
  chunk->pNext = m_pTextChunks;
  m_pTextChunks = chunk;
  m_pTextCur = reinterpret_cast<char *>(chunk) + kChunkHeader;
  m_pTextEnd = m_pTextCur + size;
  m_nTextChunk = m_nTextChunk * 2 < kMaxTextChunk ? m_nTextChunk * 2 : kMaxTextChunk;
  return true;
}

char *CXmlDoc::AllocBytesInNewChunk(size_t n) {
  // A text larger than a quarter of the next chunk gets a chunk of its own,
  // kept behind the newest so that the newest goes on serving small texts.
  if (n > m_nTextChunk / 4 && m_pTextChunks != nullptr) {
    if (n > SIZE_MAX - kChunkHeader - kTextPad) {  // overflow guard
      NoMemory();
      return nullptr;
    }
    Chunk *own = static_cast<Chunk *>(NewChunk(kChunkHeader + n + kTextPad));
    if (own == nullptr) return nullptr;
    own->pNext = m_pTextChunks->pNext;
    m_pTextChunks->pNext = own;
    return reinterpret_cast<char *>(own) + kChunkHeader;
  }
  if (!NewTextChunk(n)) return nullptr;
  char *p = m_pTextCur;
  m_pTextCur += n;
  return p;
}

void *CXmlDoc::AllocHeapText(size_t n) {
  if (n > SIZE_MAX - kTextPad) {  // overflow guard
    NoMemory();
    return nullptr;
  }
  return XmlMalloc(n + kTextPad);
}

char *CXmlDoc::CopyText(const char *text, size_t n) {
  if (n == SIZE_MAX) {  // overflow guard for the terminator
    NoMemory();
    return nullptr;
  }
  char *p = AllocBytes(n + 1);
  if (p == nullptr) return nullptr;
  if (n != 0) memcpy(p, text, n);
  p[n] = '\0';
  return p;
}

bool CXmlDoc::GrowNames() {
  unsigned cap = m_nNameCap == 0 ? 16 : m_nNameCap * 2;
  if (cap < m_nNameCap || cap > UINT32_MAX / 2) return NoMemory();  // overflow guard
  const char **names = static_cast<const char **>(XmlRealloc(m_ppNames, cap * sizeof(*names)));
  if (names == nullptr) return false;
  m_ppNames = names;
  uint32_t *hashes = static_cast<uint32_t *>(XmlRealloc(m_pNameHash, cap * sizeof(*hashes)));
  if (hashes == nullptr) return false;
  m_pNameHash = hashes;
  uint32_t *info = static_cast<uint32_t *>(XmlRealloc(m_pNameInfo, cap * sizeof(*info)));
  if (info == nullptr) return false;
  m_pNameInfo = info;
  // The slot table stays at most half full: twice the name capacity.
  unsigned slots = cap * 2;
  uint32_t *table = static_cast<uint32_t *>(XmlCalloc(slots, sizeof(*table)));
  if (table == nullptr) return false;
  for (unsigned id = 1; id < m_nNames; ++id) {
    unsigned i = m_pNameHash[id] & (slots - 1);
    while (table[i] != 0) i = (i + 1) & (slots - 1);
    table[i] = id;
  }
  free(m_pSlots);
  m_pSlots = table;
  m_nSlotMask = slots - 1;
  m_nNameCap = cap;
  return true;
}

unsigned CXmlDoc::Intern(const char *name) {
  uintptr_t at = reinterpret_cast<uintptr_t>(name);
  NameCacheEntry &entry = m_nameCache[(at ^ (at >> 6)) & (kNameCache - 1)];
  if (entry.pText == name) {
    const char *a = name;
    const char *b = m_ppNames[entry.nId];
    while (*a != '\0' && *a == *b) {
      ++a;
      ++b;
    }
    if (*a == *b) return entry.nId;
  }
  unsigned id = Intern(name, strlen(name));
  if (id != 0) {
    entry.pText = name;
    entry.nId = id;
  }
  return id;
}

unsigned CXmlDoc::Intern(const char *name, size_t length) {
  // "id" is always the first name; after an Init or Reset that ran out of
  // memory it is interned first here, so that no other name gets its id.
  if (m_nNames <= kIdName) {
    m_nNames = kIdName;
    if (InternNew("id", 2) != kIdName) return 0;
  }
  return InternNew(name, length);
}

unsigned CXmlDoc::InternNew(const char *name, size_t length) {
  uint32_t h = HashName(name, length);
  if (m_pSlots != nullptr) {
    for (unsigned i = h & m_nSlotMask;; i = (i + 1) & m_nSlotMask) {
      unsigned id = m_pSlots[i];
      if (id == 0) break;
      if (m_pNameHash[id] == h && SameName(id, name, length)) return id;
    }
  }
  if (m_nNames >= m_nNameCap && !GrowNames()) return 0;
  char *copy = CopyText(name, length);
  if (copy == nullptr) return 0;
  unsigned id = m_nNames++;
  m_ppNames[id] = copy;
  m_pNameHash[id] = h;
  bool plain = length != 0 && length < 0x7FFFFFFF && IsPlainAsciiName(name, length);
  m_pNameInfo[id] = static_cast<uint32_t>(length < 0x7FFFFFFF ? length : 0) << 1 | (plain ? 1 : 0);
  unsigned i = h & m_nSlotMask;
  while (m_pSlots[i] != 0) i = (i + 1) & m_nSlotMask;
  m_pSlots[i] = id;
  return id;
}

bool CXmlDoc::SameName(unsigned id, const char *name, size_t length) const {
  // The stored length settles most mismatches without reading the name.
  if (length < 0x7FFFFFFF)
    return (m_pNameInfo[id] >> 1) == length && memcmp(m_ppNames[id], name, length) == 0;
  return strncmp(m_ppNames[id], name, length) == 0 && m_ppNames[id][length] == '\0';
}

unsigned CXmlDoc::Find(const char *name) const {
  if (name == nullptr || m_pSlots == nullptr) return 0;
  size_t length = strlen(name);
  uint32_t h = HashName(name, length);
  for (unsigned i = h & m_nSlotMask;; i = (i + 1) & m_nSlotMask) {
    unsigned id = m_pSlots[i];
    if (id == 0) return 0;
    if (m_pNameHash[id] == h && strcmp(m_ppNames[id], name) == 0) return id;
  }
}
