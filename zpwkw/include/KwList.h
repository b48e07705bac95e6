// The keyword dictionary: keyword ids to names and back, with the attributes of
// each keyword, loaded from section 4 of the year's "T1KW" system file.
#ifndef ZPWKW_KWLIST_H
#define ZPWKW_KWLIST_H

#include <cstdint>

#include "ZpwkwApi.h"

class SysFileIn;

// One dictionary entry, 18 bytes, little-endian on disk; fields as stored.
#pragma pack(push, 1)
struct _KWDICT_S {
  int16_t id;          // keyword id
  uint16_t flags;      // bits 0-1 class (2 = compulsory), bits 6-15 a number
  uint16_t number;     // not used by the library
  uint16_t reserved6;
  uint8_t byte8;       // 0 after loading
  uint8_t category;    // index into the category table, 0 ... C
  uint8_t byte10;      // 0 after loading
  uint8_t yearBits;    // bit 7 = dictionary year, bit 0 = seven years after
  uint8_t reserved12[4];
  uint16_t attributes; // bit 9 heads a subgroup, bits 0-4 value and description
};
#pragma pack(pop)
static_assert(sizeof(_KWDICT_S) == 18, "_KWDICT_S is 18 bytes");

// Thread safety: once Init has returned, the lookups (IdForKeywordString,
// KeyWord, KeyWordForId, idsearch, keysearch, the Is... tests,
// KeyAlphaGetIdx) may be called from several threads at once: KeyWord's
// upper-case buffer is each thread's own. Init, Clear and the setters must
// not run while any other call on the same dictionary does.
class ZPWKW_API CKwList {
 public:
  CKwList();
  virtual ~CKwList();
  CKwList(const CKwList &) = delete;  // the tables have a single owner
  CKwList &operator=(const CKwList &) = delete;

  void Clear();
  bool Init(int txMode, int year, char letter, int *error);
  bool Init(SysFileIn *file, int *error);
  void SetTxMode(int txMode);
  void SetYear(int year);
  void SetUpperCaseKw(bool upper);

  int IsForId(int id);
  const _KWDICT_S *idsearch(int id);
  const char *KeyWord(int entryNumber);
  const char *KeyWordForId(int id);
  int KeyAlphaGetIdx(const char *text);
  int keysearch(const char *text);
  int IdForKeywordString(const char *text);
  bool IsKeywordIdForCurrentYear(int id);
  bool IsKeywordIdCompulsory(int id);

  unsigned int GetCount() const { return m_nCount; }  // N, entries 0 ... N - 1
  // The entry of an entry number 1 ... N - 1 (as IsForId gives it), null
  // otherwise: lets a caller that has the number skip a second search.
  const _KWDICT_S *EntryAt(int entryNumber) const {
    return m_pEntries != nullptr && entryNumber > 0 && static_cast<uint32_t>(entryNumber) < m_nCount
               ? &m_pEntries[entryNumber]
               : nullptr;
  }

 private:
  uint32_t m_nCount;          // N
  int16_t *m_pIdIndex;        // N entry numbers by ascending signed id
  int16_t *m_pAlphaIndex;     // N entry numbers by case-folded keyword text
  char *m_pKeywords;          // (W + 1) * N bytes, slot n at n * (W + 1)
  _KWDICT_S *m_pEntries;      // N entries
  unsigned char *m_pCategories; // 18 * (C + 1) bytes
  uint8_t m_nCategoryCount;   // C
  uint8_t m_nWidth;           // W, 12 in a new object
  bool m_bUpperCase;
  int m_nTxMode;
  int m_nYear;                // full four-digit year
  bool m_bLoaded;
  uint16_t m_nYearMask;       // the entry year bit that stands for m_nYear
  int16_t *m_pSortedIds;      // N keyword ids in id-index order, for a cache-friendly search
  bool m_bIdsAscending;       // those ids strictly ascending: a search without branches finds the same
};

#endif
