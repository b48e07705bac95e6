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
  kMaxPart = 65535,        // the most bytes one table may take
  kMaxEntries = kMaxPart / kEntrySize,  // 3640
  kUpperSize = 20,         // shared upper-case keyword buffer
};

// The upper-case keyword of this thread's last KeyWord call: each thread
// has its own, so that dictionaries can be read from several threads.
thread_local char s_szUpperKw[kUpperSize] __attribute__((tls_model("initial-exec")));

// The id-index position after the one this thread's last id lookup found (in
// whichever dictionary): where the next lookup looks first.
thread_local uint32_t t_nNextPosition __attribute__((tls_model("initial-exec"))) = 0;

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

// Checks n i16 entry numbers stored little-endian at raw, each below n, and
// writes them to index. A negative number is at least 32768 as unsigned,
// above any n the load accepts, so one unsigned test covers both ends; with
// no early exit the compiler checks many numbers at once.
bool TakeIndex(const unsigned char *__restrict raw, int16_t *__restrict index, uint32_t n) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  memcpy(index, raw, 2 * static_cast<size_t>(n));
#else
  for (uint32_t i = 0; i < n; ++i) index[i] = static_cast<int16_t>(DecodeFixed16(raw + 2 * i));
#endif
  uint16_t bad = 0;
  for (uint32_t i = 0; i < n; ++i) bad |= static_cast<uint16_t>(static_cast<uint16_t>(index[i]) >= n);
  return bad == 0;
}

// True when the 18 bytes of an entry on disk are its _KWDICT_S as it is held
// in memory: version 9 and later on a little-endian host.
bool StoredAsHeld(long version) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return version > 8;
#else
  (void)version;
  return false;
#endif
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
      m_pSortedIds(nullptr),
      m_bIdsAscending(false) {}

CKwList::~CKwList() { Clear(); }

void CKwList::Clear() {
  free(m_pEntries);  // the one block every table lies in (see Init)
  m_pIdIndex = m_pAlphaIndex = m_pSortedIds = nullptr;
  m_pKeywords = nullptr;
  m_pEntries = nullptr;
  m_pCategories = nullptr;
  m_nCount = 0;
  m_nTxMode = 0;
  m_nYear = 0;
  m_bLoaded = false;
  m_bIdsAscending = false;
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
    // One read of the 20 bytes a header may have; a shorter header gives the
    // bytes after it back (every dictionary holds more than 20 bytes).
    unsigned char h[20] = {0};
    ok = file->Read(h, 20);
    uint32_t headerSize = DecodeFixed32(h);
    ok = ok && headerSize >= 4;
    if (ok && headerSize < 20) {
      memset(h + headerSize, 0, 20 - headerSize);
      ok = file->AdvancePos(-static_cast<long>(20 - headerSize));
    }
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
  unsigned long left = 0;
  if (ok) {
    long bytes = file->BytesLeft();
    unsigned long need = (kEntrySize + 2 + 2 + slot) * static_cast<unsigned long>(n) + 1 + kCategorySize + 4;
    ok = bytes >= 0 && static_cast<unsigned long>(bytes) >= need;
    left = ok ? static_cast<unsigned long>(bytes) : 0;
  }

  // The rest of the section comes in one read, into one block that then holds
  // every table where it lies: as many bytes as the file holds after the
  // header, at most what the largest section can take (256 categories, both
  // skipped blocks full). The two indexes and the ids in id-index order go
  // after those bytes, 2-byte aligned. Each table is checked against the
  // bytes read before it is used.
  unsigned char *block = nullptr;
  size_t got = 0, at = 0;
  auto fits = [&](size_t size) { return size <= got - at; };
  if (ok) {
    unsigned long most = (kEntrySize + 2 + 2 + slot) * static_cast<unsigned long>(n) + 1 + kCategorySize * 256 +
                         2 * (2 + 65535);
    got = left < most ? left : most;
    size_t tables = (got + 1) & ~static_cast<size_t>(1);
    block = static_cast<unsigned char *>(zpwkw_reference::CountedMalloc(tables + 6 * static_cast<size_t>(n)));
    m_pEntries = reinterpret_cast<_KWDICT_S *>(block);  // the block's owner, freed by Clear
    ok = block != nullptr && file->Read(block, static_cast<unsigned int>(got));
    if (ok) {
      m_pIdIndex = reinterpret_cast<int16_t *>(block + tables);
      m_pAlphaIndex = m_pIdIndex + n;
      m_pSortedIds = m_pAlphaIndex + n;
    }
  }
  ok = ok && fits(kEntrySize * n);
  if (ok && !StoredAsHeld(version)) {
    unsigned char *raw = block;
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
  }
  if (ok) {
    at += kEntrySize * n;
    ok = fits(2 * n) && TakeIndex(block + at, m_pIdIndex, n);
  }
  uint8_t categoryCount = 0;
  if (ok) {
    at += 2 * n;
    ok = fits(1);
  }
  if (ok) {
    categoryCount = block[at++];
    uint32_t size = kCategorySize * (categoryCount + 1u);
    ok = fits(size + 4 + (2 + slot) * static_cast<size_t>(n));
    m_pCategories = block + at;
    at += size;
  }
  if (ok) {
    // No early exit, and four independent tests per step.
    unsigned int above = 0;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4)
      above |= (m_pEntries[i].category > categoryCount) | (m_pEntries[i + 1].category > categoryCount) |
               (m_pEntries[i + 2].category > categoryCount) | (m_pEntries[i + 3].category > categoryCount);
    for (; i < n; ++i) above |= m_pEntries[i].category > categoryCount;
    ok = above == 0;
  }
  for (int part = 0; ok && part < 2; ++part) {  // the two skipped blocks
    ok = fits(2);
    if (ok) {
      size_t length = DecodeFixed16(block + at);
      at += 2;
      ok = fits(length);
      at += ok ? length : 0;
    }
  }
  if (ok) {
    ok = fits(2 * n) && TakeIndex(block + at, m_pAlphaIndex, n);
    at += 2 * n;
  }
  if (ok) {
    ok = fits(slot * n);
    m_pKeywords = reinterpret_cast<char *>(block + at);
  }
  if (ok) {
    // A slot whose last byte is zero holds its terminator; only when some
    // slot's last byte is not is every slot searched.
    const char *end = m_pKeywords + width;  // the last byte of slot 0
    char last = 0, last1 = 0, last2 = 0, last3 = 0;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
      last |= end[slot * i];
      last1 |= end[slot * (i + 1)];
      last2 |= end[slot * (i + 2)];
      last3 |= end[slot * (i + 3)];
    }
    for (; i < n; ++i) last |= end[slot * i];
    last |= last1 | last2 | last3;
    for (i = 0; last != 0 && ok && i < n; ++i) ok = memchr(m_pKeywords + slot * i, '\0', slot) != nullptr;
  }
  file->CloseSection();
  if (!ok) {
    int txMode = m_nTxMode, year = m_nYear;
    Clear();
    m_nTxMode = txMode;
    m_nYear = year;
    return false;
  }
  m_pKeywords[0] = '\0';  // entry 0 names no keyword
  for (uint32_t i = 0; i < n; ++i) m_pSortedIds[i] = m_pEntries[m_pIdIndex[i]].id;
  unsigned int unordered = 0;
  for (uint32_t i = 1; i < n; ++i) unordered |= static_cast<unsigned int>(m_pSortedIds[i - 1] >= m_pSortedIds[i]);
  m_bIdsAscending = unordered == 0;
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
  if (m_bIdsAscending) {
    // Each id once, in ascending order: the only position that can hold id
    // is the one every search finds. A record lists its keywords by
    // ascending id, so it is often the one after the last found on this
    // thread (a guess, checked); otherwise the first position whose id is not
    // below id, found by halving without branches (the step is masked by the
    // comparison), so that a lookup costs no mispredicted jumps.
    const int16_t *ids = m_pSortedIds;
    uint32_t next = t_nNextPosition;
    if (next < m_nCount && ids[next] == id) {
      t_nNextPosition = next + 1;
      return m_pIdIndex[next];
    }
    const int16_t *base = ids;
    uint32_t length = m_nCount;
    while (length > 1) {
      uint32_t half = length / 2;
      base += half & (0u - static_cast<uint32_t>(base[half - 1] < id));
      length -= half;
    }
    if (*base != id) return -1;
    t_nNextPosition = static_cast<uint32_t>(base - ids) + 1;
    return m_pIdIndex[base - ids];
  }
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
