// The keyword dictionary, loaded from section 4 of a "T1KW" sectioned file.
// Section 4, all integers little-endian, no gaps:
//
//   header, version >= 5:  u32 H (counts itself), u32 -, i16 year, u16 -,
//                          u32 N, u8 W, H - 17 bytes -   (only min(H, 20) read)
//   header, version <= 4:  u16 -, u16 N
//   entry table            18 * N   _KWDICT_S (see KwList.h)
//   id index               2 * N    i16 entry numbers by ascending signed id
//   category count C       1
//   category table         18 * (C + 1), byte 16 = year-test flag (i8)
//   skipped block 1        u16 L1 + L1 bytes
//   skipped block 2        u16 L2 + L2 bytes
//   alphabetical index     2 * N    i16 entry numbers by case-folded text
//   keyword text table     (W + 1) * N, slot n = text of entry n + NUL
//
// The load checks every part against the bytes the file holds, and every
// index entry, category number and keyword slot, so lookups never leave the
// tables.
#include "KwList.h"
#include "reference/AllocFailures.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "SysFileIn.h"
#include "ZpwkwErrors.h"
#include "platform/ByteOrder.h"
#include "platform/WinString.h"

// SysFileIn has no virtual destructor by design; the reader made here is
// always a plain SysFileIn.
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"

namespace {

enum : unsigned int {
  kDictSection = 4,
  kEntrySize = 18,
  kCategorySize = 18,
  kCategoryYearTest = 16,  // offset of the year-test flag in a category record
  kMaxPart = 65535,        // each table is read as one piece of at most this size
  kMaxEntries = kMaxPart / kEntrySize,  // 3640
  kUpperSize = 20,         // shared upper-case keyword buffer
};

char s_szUpperKw[kUpperSize];  // shared by every dictionary of the process

// Decodes 18 on-disk bytes into an entry.
void DecodeEntry(const unsigned char *p, _KWDICT_S *e) {
  e->id = static_cast<int16_t>(DecodeFixed16(p));
  e->flags = DecodeFixed16(p + 2);
  e->number = DecodeFixed16(p + 4);
  e->reserved6 = DecodeFixed16(p + 6);
  e->byte8 = p[8];
  e->category = p[9];
  e->byte10 = p[10];
  e->yearBits = p[11];
  memcpy(e->reserved12, p + 12, 4);
  e->attributes = DecodeFixed16(p + 16);
}

// Reads count i16 entry numbers in place and checks each is below n.
bool ReadIndex(SysFileIn *file, int16_t *index, uint32_t n) {
  unsigned char *raw = reinterpret_cast<unsigned char *>(index);
  if (!file->Read(raw, 2 * n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    int16_t e = static_cast<int16_t>(DecodeFixed16(raw + 2 * i));
    if (e < 0 || static_cast<uint32_t>(e) >= n) return false;
    index[i] = e;
  }
  return true;
}

}  // namespace

CKwList::CKwList()
    : m_nCount(0),
      m_pIdIndex(nullptr),
      m_pAlphaIndex(nullptr),
      m_pKeywords(nullptr),
      m_pEntries(nullptr),
      m_pCategories(nullptr),
      m_nCategoryCount(0),
      m_nWidth(12),
      m_bUpperCase(false),
      m_nTxMode(0),
      m_nYear(0),
      m_bLoaded(false),
      m_nYearMask(0),
      m_pSortedIds(nullptr) {}

CKwList::~CKwList() { Clear(); }

void CKwList::Clear() {
  free(m_pIdIndex);
  free(m_pAlphaIndex);
  free(m_pKeywords);
  free(m_pEntries);
  free(m_pCategories);
  free(m_pSortedIds);
  m_pIdIndex = m_pAlphaIndex = m_pSortedIds = nullptr;
  m_pKeywords = nullptr;
  m_pEntries = nullptr;
  m_pCategories = nullptr;
  m_nCount = 0;
  m_nTxMode = 0;
  m_nYear = 0;
  m_bLoaded = false;
}

bool CKwList::Init(int txMode, int year, char letter, int *error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  Clear();
  *error = 0;
  m_nYear = year;
  m_nTxMode = txMode;
  char name[32];
  snprintf(name, sizeof name, "ZP%cW1_%.2d.ZP%c", static_cast<char>('0' + txMode), year % 100, letter);
  SysFileIn *file = new (std::nothrow) SysFileIn();
  if (file == nullptr) {
    zpwkw_reference::NoteAllocFailure();
    *error = ZPWKW_ERR_DICT_READER;
    return false;
  }
  if (!file->Init(name, "T1KW", 0, 0, 0)) {
    *error = ZPWKW_ERR_DICT_FILE;
    delete file;
    return false;
  }
  bool ok = Init(file, error);
  delete file;
  return ok;
}

bool CKwList::Init(SysFileIn *file, int *error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = 0;
  if (file == nullptr) return false;
  if (m_bLoaded) return true;

  long version = file->GetVersion();
  bool ok = file->OpenSectionRead(kDictSection);
  uint32_t n = 0;
  unsigned int width = m_nWidth;
  int dictYear = 0;
  if (ok && version >= 5) {
    unsigned char h[20] = {0};
    ok = file->Read(h, 4);
    uint32_t headerSize = DecodeFixed32(h);
    ok = ok && headerSize >= 4;
    if (ok) ok = file->Read(h + 4, (headerSize < 20 ? headerSize : 20) - 4);
    if (ok && headerSize > 20) ok = file->AdvancePos(static_cast<long>(headerSize - 20));
    dictYear = static_cast<int16_t>(DecodeFixed16(h + 8));
    n = DecodeFixed32(h + 12);
    width = h[16];
  } else if (ok) {
    unsigned char h[4] = {0};
    ok = file->Read(h, 4);
    n = DecodeFixed16(h + 2);
  }
  if (dictYear < 90) {
    dictYear += 2000;
  } else if (dictYear <= 100) {
    dictYear += 1900;
  }
  int d = m_nYear - dictYear;
  d = d < 0 ? 0 : (d > 7 ? 7 : d);
  m_nYearMask = static_cast<uint16_t>(128 >> d);

  const uint32_t slot = width + 1;
  // Every table must fit one 65,535-byte piece, and the file must still hold
  // all of them at their smallest (no category beyond 0, empty skipped blocks)
  // before anything is allocated by N.
  ok = ok && n != 0 && n <= kMaxEntries && slot * n <= kMaxPart;
  if (ok) {
    long left = file->BytesLeft();
    unsigned long need = (kEntrySize + 2 + 2 + slot) * static_cast<unsigned long>(n) + 1 + kCategorySize + 4;
    ok = left >= 0 && static_cast<unsigned long>(left) >= need;
  }

  if (ok) {
    m_pEntries = static_cast<_KWDICT_S *>(zpwkw_reference::CountedMalloc(kEntrySize * n));
    ok = m_pEntries != nullptr && file->Read(m_pEntries, kEntrySize * n);
  }
  if (ok) {
    unsigned char *raw = reinterpret_cast<unsigned char *>(m_pEntries);
    for (uint32_t i = 0; i < n; ++i) {
      unsigned char bytes[kEntrySize];
      memcpy(bytes, raw + kEntrySize * i, kEntrySize);
      _KWDICT_S e;
      DecodeEntry(bytes, &e);
      if (version <= 4) {  // the number came in byte 10
        e.number = e.byte10;
        e.byte10 = 0;
      }
      if (version <= 8) {  // flags bits 6-15 came in byte 8
        e.flags = static_cast<uint16_t>((e.flags & 63) | (e.byte8 << 6));
        e.byte8 = 0;
      }
      m_pEntries[i] = e;
    }
    m_pIdIndex = static_cast<int16_t *>(zpwkw_reference::CountedMalloc(2 * n));
    ok = m_pIdIndex != nullptr && ReadIndex(file, m_pIdIndex, n);
  }
  uint8_t categoryCount = 0;
  if (ok) ok = file->Read(&categoryCount, 1);
  if (ok) {
    uint32_t size = kCategorySize * (categoryCount + 1u);
    long left = file->BytesLeft();
    ok = left >= 0 && static_cast<unsigned long>(left) >= size + 4 + (2 + slot) * static_cast<unsigned long>(n);
    if (ok) {
      m_pCategories = static_cast<unsigned char *>(zpwkw_reference::CountedMalloc(size));
      ok = m_pCategories != nullptr && file->Read(m_pCategories, size);
    }
  }
  for (uint32_t i = 0; ok && i < n; ++i) ok = m_pEntries[i].category <= categoryCount;
  for (int block = 0; ok && block < 2; ++block) {
    unsigned char raw[2];
    ok = file->Read(raw, 2) && file->AdvancePos(DecodeFixed16(raw));
  }
  if (ok) {
    m_pAlphaIndex = static_cast<int16_t *>(zpwkw_reference::CountedMalloc(2 * n));
    ok = m_pAlphaIndex != nullptr && ReadIndex(file, m_pAlphaIndex, n);
  }
  if (ok) {
    m_pKeywords = static_cast<char *>(zpwkw_reference::CountedMalloc(slot * n));
    ok = m_pKeywords != nullptr && file->Read(m_pKeywords, slot * n);
  }
  for (uint32_t i = 0; ok && i < n; ++i) ok = memchr(m_pKeywords + slot * i, '\0', slot) != nullptr;
  if (ok) {
    m_pKeywords[0] = '\0';  // entry 0 names no keyword
    m_pSortedIds = static_cast<int16_t *>(zpwkw_reference::CountedMalloc(2 * n));
    ok = m_pSortedIds != nullptr;
  }
  file->CloseSection();
  if (!ok) {
    int txMode = m_nTxMode, year = m_nYear;
    Clear();
    m_nTxMode = txMode;
    m_nYear = year;
    return false;
  }
  for (uint32_t i = 0; i < n; ++i) m_pSortedIds[i] = m_pEntries[m_pIdIndex[i]].id;
  m_nCount = n;
  m_nCategoryCount = categoryCount;
  m_nWidth = static_cast<uint8_t>(width);
  m_bLoaded = true;
  return true;
}

void CKwList::SetTxMode(int txMode) { m_nTxMode = txMode; }
void CKwList::SetYear(int year) { m_nYear = year; }
void CKwList::SetUpperCaseKw(bool upper) { m_bUpperCase = upper; }

int CKwList::IsForId(int id) {
  // Invariant: an id-index position holding id lies in [lo, hi]; the ids are
  // ordered by signed value.
  int lo = 0, hi = static_cast<int>(m_nCount) - 1;
  const int16_t *ids = m_pSortedIds;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int e = ids[mid];
    if (e == id) return m_pIdIndex[mid];
    if (e > id) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return -1;
}

const _KWDICT_S *CKwList::idsearch(int id) {
  int n = IsForId(id);
  return (n > 0 && static_cast<uint32_t>(n) < m_nCount) ? &m_pEntries[n] : nullptr;
}

const char *CKwList::KeyWord(int entryNumber) {
  if (m_pKeywords == nullptr || entryNumber < 1 || static_cast<uint32_t>(entryNumber) >= m_nCount) return "";
  const char *text = m_pKeywords + static_cast<size_t>(m_nWidth + 1) * static_cast<size_t>(entryNumber);
  if (!m_bUpperCase) return text;
  size_t limit = m_nWidth < kUpperSize - 1 ? m_nWidth : kUpperSize - 1;
  size_t i = 0;
  for (; i < limit && text[i] != '\0'; ++i) s_szUpperKw[i] = static_cast<char>(toupper(static_cast<unsigned char>(text[i])));
  s_szUpperKw[i] = '\0';
  return s_szUpperKw;
}

const char *CKwList::KeyWordForId(int id) {
  if (m_pKeywords == nullptr) return "";
  int n = IsForId(id);
  return n < 0 ? "" : KeyWord(n);
}

int CKwList::KeyAlphaGetIdx(const char *text) {
  if (text == nullptr || m_pAlphaIndex == nullptr) return -1;
  // Invariant: a position whose keyword equals text (first W characters,
  // case folded) lies in [lo, hi]. The probe reads the stored text, not the
  // upper-case copy, which is cut at 19 characters and would lose keywords
  // of a wider dictionary (and the case is folded anyway).
  int lo = 0, hi = static_cast<int>(m_nCount) - 1;
  const size_t slot = static_cast<size_t>(m_nWidth) + 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int entry = m_pAlphaIndex[mid];
    const char *probe = entry == 0 ? "" : m_pKeywords + slot * static_cast<size_t>(entry);
    int c = _strnicmp(text, probe, m_nWidth);
    if (c == 0) return mid;
    if (c < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return -1;
}

int CKwList::keysearch(const char *text) {
  int a = KeyAlphaGetIdx(text);
  return (a > 0 && static_cast<uint32_t>(a) < m_nCount) ? m_pAlphaIndex[a] : -1;
}

int CKwList::IdForKeywordString(const char *text) {
  if (m_pKeywords == nullptr || m_pEntries == nullptr) return 0;
  int n = keysearch(text);
  return (n > 0 && static_cast<uint32_t>(n) < m_nCount) ? m_pEntries[n].id : 0;
}

bool CKwList::IsKeywordIdForCurrentYear(int id) {
  int n = IsForId(id);
  if (n <= 0) return false;
  const _KWDICT_S &e = m_pEntries[n];
  int8_t yearTest = static_cast<int8_t>(m_pCategories[kCategorySize * e.category + kCategoryYearTest]);
  return yearTest != 0 && (e.yearBits & m_nYearMask) != 0;
}

bool CKwList::IsKeywordIdCompulsory(int id) {
  int n = IsForId(id);
  if (n < 1) return false;
  if ((m_pEntries[n].flags & 3) == 2) return true;
  if (m_nTxMode != 1) return false;
  return id == 102 || id == 103 || id == 107 || id == 108 || (id >= 701 && id <= 705);
}
