// The used-name set of a per-family call (UsedNames.h).
#include "exporter/UsedNames.h"

#include <cstdlib>
#include <cstring>

#include "reference/AllocFailures.h"

namespace zpwkw_exporter {

CUsedNames::~CUsedNames() {
  for (size_t i = 0; i < m_nBlocks; ++i) free(m_pBlocks[i]);
  free(m_pBlocks);
  free(m_pSlots);
}

uint32_t CUsedNames::Hash(const char *name) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != '\0'; ++p)
    hash = (hash ^ *p) * 16777619u;
  return hash;
}

const char *CUsedNames::Entry(uint32_t ref) const {
  const size_t offset = ref - 1;
  return m_pBlocks[offset / kBlockSize] + offset % kBlockSize;
}

size_t CUsedNames::Slot(const char *name, uint32_t hash) const {
  // Linear probing; the table is never full, so an empty slot ends the search.
  const size_t mask = m_nSlots - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t ref = m_pSlots[i];
    if (ref == 0 || strcmp(Entry(ref) + kFamilySize, name) == 0) return i;
  }
}

bool CUsedNames::Find(const char *name, long *family) const {
  if (m_nSlots == 0) return false;
  const uint32_t ref = m_pSlots[Slot(name, Hash(name))];
  if (ref == 0) return false;
  if (family != nullptr) {
    int64_t first;
    memcpy(&first, Entry(ref), sizeof first);
    *family = static_cast<long>(first);
  }
  return true;
}

bool CUsedNames::Grow() {
  const size_t slots = m_nSlots == 0 ? 1024 : m_nSlots * 2;
  uint32_t *table = static_cast<uint32_t *>(calloc(slots, sizeof *table));
  if (table == nullptr) return false;
  uint32_t *old = m_pSlots;
  const size_t oldSlots = m_nSlots;
  m_pSlots = table;
  m_nSlots = slots;
  for (size_t i = 0; i < oldSlots; ++i) {
    if (old[i] == 0) continue;
    const char *name = Entry(old[i]) + kFamilySize;
    m_pSlots[Slot(name, Hash(name))] = old[i];
  }
  free(old);
  return true;
}

bool CUsedNames::Add(const char *name, long family) {
  const size_t length = strnlen(name, kMaxName + 1);
  const size_t size = kFamilySize + length + 1;
  // Room for the name first, so that a failure leaves the set as it was.
  const bool newBlock = m_nBlocks == 0 || m_nUsed + size > kBlockSize;
  const size_t block = newBlock ? m_nBlocks : m_nBlocks - 1;
  const size_t at = newBlock ? 0 : m_nUsed;
  // References are 32 bits, 0 meaning none: 65,535 blocks of names at most.
  const bool fits = length <= kMaxName && block < UINT32_MAX / kBlockSize;
  if (!fits || ((m_nCount + 1) * 2 > m_nSlots && !Grow())) {
    zpwkw_reference::NoteAllocFailure();
    return false;
  }
  if (newBlock) {
    if (m_nBlocks == m_nBlockRoom) {
      const size_t room = m_nBlockRoom == 0 ? 16 : m_nBlockRoom * 2;
      char **blocks = static_cast<char **>(realloc(m_pBlocks, room * sizeof *blocks));
      if (blocks == nullptr) {
        zpwkw_reference::NoteAllocFailure();
        return false;
      }
      m_pBlocks = blocks;
      m_nBlockRoom = room;
    }
    char *bytes = static_cast<char *>(malloc(kBlockSize));
    if (bytes == nullptr) {
      zpwkw_reference::NoteAllocFailure();
      return false;
    }
    m_pBlocks[m_nBlocks++] = bytes;
    m_nUsed = 0;
  }
  char *entry = m_pBlocks[block] + at;
  const int64_t first = family;
  memcpy(entry, &first, sizeof first);
  memcpy(entry + kFamilySize, name, length);
  entry[kFamilySize + length] = '\0';
  m_nUsed = at + size;
  const uint32_t hash = Hash(entry + kFamilySize);
  m_pSlots[Slot(entry + kFamilySize, hash)] = static_cast<uint32_t>(block * kBlockSize + at + 1);
  ++m_nCount;
  return true;
}

}  // namespace zpwkw_exporter
