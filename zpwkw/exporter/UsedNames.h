// The file names one per-family call has used, each with the family that
// used it first, so that a later family with the same name gets a name of
// its own. Held for the whole call, so kept compact: each name with its
// family in blocks of 64 KiB, found through an open-addressing table of
// 32-bit references (about 35 bytes a name, where a map node took 112).
//
// Thread safety: one object is used by one thread.
#ifndef ZPWKW_EXPORTER_USEDNAMES_H
#define ZPWKW_EXPORTER_USEDNAMES_H

#include <cstddef>
#include <cstdint>

namespace zpwkw_exporter {

class CUsedNames {
 public:
  // The longest name kept, without its terminator.
  static const size_t kMaxName = 63;

  CUsedNames() = default;
  ~CUsedNames();
  CUsedNames(const CUsedNames &) = delete;
  CUsedNames &operator=(const CUsedNames &) = delete;

  // Whether name was used; then *family (when given) is the family that
  // used it first.
  bool Find(const char *name, long *family) const;
  // Adds a name that Find does not know (at most kMaxName bytes) with its
  // family. False when memory ran out (counted); nothing is added then.
  bool Add(const char *name, long family);
  size_t Count() const { return m_nCount; }

 private:
  // A name's entry: its family (8 bytes, unaligned) and the name with its
  // terminator; entries never cross a block.
  static const size_t kBlockSize = 64 * 1024;
  static const size_t kFamilySize = sizeof(int64_t);

  static uint32_t Hash(const char *name);
  // The entry that reference ref (its offset over all blocks, plus 1) names.
  const char *Entry(uint32_t ref) const;
  // The slot that holds name, or the empty slot where it would go.
  size_t Slot(const char *name, uint32_t hash) const;
  // Doubles the table; false when memory ran out.
  bool Grow();

  char **m_pBlocks = nullptr;   // kBlockSize bytes each, m_nBlocks of them
  size_t m_nBlocks = 0;
  size_t m_nBlockRoom = 0;      // capacity of m_pBlocks
  size_t m_nUsed = 0;           // bytes used in the last block
  uint32_t *m_pSlots = nullptr; // 0: empty; else a reference; at most half full
  size_t m_nSlots = 0;          // a power of two, or 0 before the first name
  size_t m_nCount = 0;          // names kept
};

}  // namespace zpwkw_exporter

#endif
