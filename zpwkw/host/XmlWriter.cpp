// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// Serialize: runs of plain characters go out in one piece; only what would
// break the document is rewritten. The tree itself is never changed.
#include "host/XmlWriter.h"

#include <expat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/XmlAlloc.h"
#include "host/XmlOutputFile.h"
#include "host/XmlParallelWriter.h"
#include "host/XmlTree.h"

namespace {

// Windows-1252 letter of a byte 0x80..0x9F (WHATWG mapping); 0xA0..0xFF are
// their own code points.
const unsigned short kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool IsXmlChar(unsigned long c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Length of the valid UTF-8 sequence at p (1 to 4) with its code point, or 0.
size_t Utf8Length(const unsigned char *p, unsigned long *cp) {
  unsigned char c = p[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t n;
  unsigned long v, min;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, v = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, v = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;  // also stops at the NUL
    v = (v << 6) | (p[i] & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

// Names are written namespace-clean: a colon is not taken as a name letter
// (it becomes '_'), so that namespace-aware readers accept every document.
bool IsNameStart(unsigned long c) {
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(unsigned long c) {
  return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool IsAsciiNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

void *ExpatMalloc(size_t n) { return XmlMalloc(n); }
void *ExpatRealloc(void *p, size_t n) { return XmlRealloc(p, n); }
void ExpatFree(void *p) { free(p); }
const XML_Memory_Handling_Suite kExpatMemory = {ExpatMalloc, ExpatRealloc, ExpatFree};

// The parser that reads our output back uses an older table of name
// letters; a non-ASCII name is written only when it accepts it too. A lack
// of memory must not change a name: it throws std::bad_alloc, which fails
// the document.
bool ParserAcceptsName(const std::string &name) {
  std::string doc = "<" + name + "/>";
  XML_Parser p = XML_ParserCreate_MM("UTF-8", &kExpatMemory, nullptr);
  if (p == nullptr) throw std::bad_alloc();
  bool ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE) == XML_STATUS_OK;
  bool bNoMemory = !ok && XML_GetErrorCode(p) == XML_ERROR_NO_MEMORY;
  XML_ParserFree(p);
  if (bNoMemory) throw std::bad_alloc();
  return ok;
}

// Plain bytes: written as they are, in runs.
struct PlainTable {
  bool text[256];
  bool attr[256];
  PlainTable() {
    for (int c = 0; c < 256; ++c) {
      bool plain = c >= 0x20 && c < 0x80 && c != '<' && c != '&' && c != '>';
      text[c] = plain || c == '\t' || c == '\n';
      attr[c] = plain && c != '"';
    }
  }
};
const PlainTable g_plain;

// The piece that stands for the text at p, a byte that is not plain (NUL
// excluded): into piece (16 bytes), its length into *pieceLen. Returns the
// number of text bytes it stands for. start is the text's first byte.
size_t SpecialPiece(const unsigned char *p, const unsigned char *start, bool bAttribute,
                    char *piece, size_t *pieceLen) {
  unsigned char c = *p;
  auto set = [&](const char *text, size_t n) {
    memcpy(piece, text, n);
    *pieceLen = n;
  };
  if (c >= 0x80) {
    unsigned long cp;
    size_t n = Utf8Length(p, &cp);
    if (n != 0 && IsXmlChar(cp)) {
      set(reinterpret_cast<const char *>(p), n);  // valid UTF-8 stays
      return n;
    }
    if (n != 0) {  // U+FFFE or U+FFFF: XML forbids them
      set(" ", 1);
      return n;
    }
    // Not UTF-8: the byte's Windows-1252 letter.
    unsigned long letter = c < 0xA0 ? kCp1252High[c - 0x80] : c;
    *pieceLen = static_cast<size_t>(snprintf(piece, 16, "&#%lu;", letter));
    return 1;
  }
  switch (c) {
    case '<': set("&lt;", 4); return 1;
    case '&': {
      size_t len = CXmlWriter::ReferenceLength(reinterpret_cast<const char *>(p));
      if (len == 0) {
        set("&amp;", 5);
        return 1;
      }
      set(reinterpret_cast<const char *>(p), len);  // a reference passes unchanged
      return len;
    }
    case '>':
      if (p - start >= 2 && p[-1] == ']' && p[-2] == ']') set("&gt;", 4);
      else set(">", 1);
      return 1;
    case '"': set(bAttribute ? "&quot;" : "\"", bAttribute ? 6 : 1); return 1;
    case '\t': set(bAttribute ? "&#9;" : "\t", bAttribute ? 4 : 1); return 1;
    case '\n': set(bAttribute ? "&#10;" : "\n", bAttribute ? 5 : 1); return 1;
    case '\r': set("&#13;", 5); return 1;
    default: set(" ", 1); return 1;  // a control character XML forbids
  }
}

}  // namespace

size_t CXmlWriter::ReferenceLength(const char *text) {
  const char *p = text + 1;
  if (*p == '#') {
    // At most 7 decimal or 6 hexadecimal digits: enough for every code point,
    // and what every parser we know reads alike (one trips over long runs of
    // leading zeros in attribute values).
    ++p;
    bool bHex = *p == 'x';
    if (bHex) ++p;
    const size_t maxDigits = bHex ? 6 : 7;
    unsigned long v = 0;
    size_t digits = 0;
    for (; digits <= maxDigits; ++digits, ++p) {
      int d = (*p >= '0' && *p <= '9')           ? *p - '0'
              : (bHex && *p >= 'a' && *p <= 'f') ? *p - 'a' + 10
              : (bHex && *p >= 'A' && *p <= 'F') ? *p - 'A' + 10
                                                 : -1;
      if (d < 0) break;
      v = v * (bHex ? 16 : 10) + static_cast<unsigned long>(d);
    }
    if (digits == 0 || digits > maxDigits || *p != ';' || !IsXmlChar(v)) return 0;
    return static_cast<size_t>(p + 1 - text);
  }
  static const char *const kNames[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};
  for (const char *name : kNames) {
    size_t n = strlen(name);
    if (strncmp(p, name, n) == 0) return n + 1;
  }
  return 0;
}

void CXmlWriter::EscapeText(const char *text, bool bAttribute, std::string &out) {
  const unsigned char *start = reinterpret_cast<const unsigned char *>(text);
  const bool *plain = bAttribute ? g_plain.attr : g_plain.text;
  char piece[16];
  for (const unsigned char *p = start; *p != 0;) {
    const unsigned char *run = p;
    while (plain[*p]) ++p;
    out.append(reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
    if (*p == 0) break;
    size_t len;
    p += SpecialPiece(p, start, bAttribute, piece, &len);
    out.append(piece, len);
  }
}

void CXmlWriter::MakeName(const char *name, std::string &out) {
  out.clear();
  const unsigned char *p = reinterpret_cast<const unsigned char *>(name ? name : "");
  bool bAscii = true;
  while (*p != 0) {
    unsigned long cp;
    size_t n = Utf8Length(p, &cp);
    if (n == 0) {
      out += '_';
      ++p;
      continue;
    }
    bool ok = out.empty() ? IsNameStart(cp) : IsNameChar(cp);
    if (out.empty() && !ok && IsNameChar(cp)) {
      out += '_';  // a letter that may not begin a name
      ok = true;
    }
    if (ok) {
      out.append(reinterpret_cast<const char *>(p), n);
      if (n > 1) bAscii = false;
    } else {
      out += '_';
    }
    p += n;
  }
  if (out.empty()) out = "_";
  if (!bAscii && !ParserAcceptsName(out)) {
    std::string ascii;
    for (size_t i = 0; i < out.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(out[i]);
      if (c < 0x80) {
        ascii += out[i];
      } else if ((c & 0xC0) != 0x80) {
        ascii += '_';  // one letter, one underscore
      }
    }
    if (!IsAsciiNameStart(static_cast<unsigned char>(ascii[0]))) ascii.insert(0, "_");
    out = ascii;
  }
}

CXmlWriter::CXmlWriter(int handle, FM_XMLWriteFn pfnWrite)
    : m_nHandle(handle), m_pfnWrite(pfnWrite), m_pBlocks(nullptr),
      m_pBuf(static_cast<char *>(XmlMalloc(kBufferSize + kSlack))),
      m_pEnd(m_pBuf != nullptr ? m_pBuf + kBufferSize + kSlack : nullptr), m_pOut(m_pBuf),
      m_bFailed(m_pBuf == nullptr || pfnWrite == nullptr),
      m_nErrno(m_pBuf == nullptr ? ENOMEM : EINVAL) {}

CXmlWriter::CXmlWriter(std::vector<XmlBlock_t> *pBlocks)
    : m_nHandle(-1), m_pfnWrite(nullptr), m_pBlocks(pBlocks),
      m_pBuf(static_cast<char *>(XmlMalloc(kBufferSize + kSlack))),
      m_pEnd(m_pBuf != nullptr ? m_pBuf + kBufferSize + kSlack : nullptr), m_pOut(m_pBuf),
      m_bFailed(m_pBuf == nullptr), m_nErrno(ENOMEM) {}

CXmlWriter::~CXmlWriter() { free(m_pBuf); }

bool CXmlWriter::WriteAll(int handle, FM_XMLWriteFn pfnWrite, const char *p, size_t n) {
  while (n != 0) {
    unsigned piece = n > 0x40000000u ? 0x40000000u : static_cast<unsigned>(n);
    errno = 0;
    int wrote = pfnWrite(handle, p, piece);
    if (wrote <= 0) {
      // A writer that makes no progress fails the document, always with a
      // reason.
      if (errno == 0) errno = EIO;
      return false;
    }
    size_t done = static_cast<size_t>(wrote) < n ? static_cast<size_t>(wrote) : n;
    p += done;
    n -= done;
  }
  return true;
}

bool CXmlWriter::Hand(size_t n) {
  if (m_bFailed) {
    m_pOut = m_pBuf;
    return false;
  }
  bool ok;
  if (m_pBlocks != nullptr) {
    // The block goes to the list with its n bytes; a new one is filled next.
    try {
      m_pBlocks->push_back({m_pBuf, n});
      ok = true;
    } catch (...) {
      XmlNoteNoMemory();
      ok = false;
    }
    char *next = ok ? static_cast<char *>(XmlMalloc(kBufferSize + kSlack)) : nullptr;
    if (next == nullptr) {
      if (ok) m_pBlocks->pop_back();
      errno = ENOMEM;
      ok = false;
    } else {
      memcpy(next, m_pBuf + n, static_cast<size_t>(m_pOut - m_pBuf) - n);
      m_pOut = next + (m_pOut - m_pBuf - n);
      m_pBuf = next;
      m_pEnd = next + kBufferSize + kSlack;
      return true;
    }
  } else {
    ok = WriteAll(m_nHandle, m_pfnWrite, m_pBuf, n);
    if (ok) {
      size_t rest = static_cast<size_t>(m_pOut - m_pBuf) - n;
      memmove(m_pBuf, m_pBuf + n, rest);
      m_pOut = m_pBuf + rest;
      return true;
    }
  }
  m_nErrno = errno;
  m_bFailed = true;
  m_pOut = m_pBuf;
  return false;
}

char *CXmlWriter::MakeRoom(char *out) {
  if (static_cast<size_t>(out - m_pBuf) < kBufferSize) return out;  // kSlack bytes of room are left
  m_pOut = out;
  Hand(kBufferSize);
  return m_pOut;  // after a failure the bytes are dropped from the start
}

char *CXmlWriter::PutBytes(char *out, const char *bytes, size_t n) {
  while (n != 0) {
    size_t piece = n < kSlack ? n : kSlack;
    out = Room(out, piece);
    memcpy(out, bytes, piece);
    out += piece;
    bytes += piece;
    n -= piece;
  }
  return out;
}

namespace {

// Names and texts of a document are followed by CXmlDoc::kTextPad readable
// bytes, so short ones are moved 16 bytes at a time.
static_assert(CXmlDoc::kTextPad >= 16, "16-byte moves need the padding");

inline char *CopyShortName(char *out, const char *name, size_t n) {
  memcpy(out, name, 16);
  if (n > 16) memcpy(out + 16, name + 16, 16);
  return out + n;
}

#if defined(__SSE2__)
// One bit for each of 16 bytes that is not plain: NUL, control characters,
// every byte of 0x80 and above (signed, they are below 0x20), markup
// characters, and in an attribute value the quote.
template <bool bAttribute>
inline unsigned SpecialMask(__m128i v) {
  __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  if (!bAttribute) {
    // Tabs and line ends stand as they are in character data.
    __m128i keep = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
    m = _mm_andnot_si128(keep, m);
  }
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
  if (bAttribute) m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

}  // namespace

template <bool bAttribute>
__attribute__((always_inline)) inline char *CXmlWriter::PutText(char *out, const char *text, const char **pEnd) {
  const unsigned char *start = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *p = start;
  for (;;) {
    out = Room(out, 32);
#if defined(__SSE2__)
    // Sixteen bytes are stored whatever they are; the position then moves
    // past the plain ones only. The load may pass the NUL: the padding after
    // every text keeps it inside the text's block.
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
    unsigned mask = SpecialMask<bAttribute>(v);
    if (mask == 0) {
      p += 16;
      out += 16;
      continue;
    }
    // Whether the first special byte is the NUL comes from the bytes already
    // loaded, not from reading it again after the position moved.
    unsigned nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
    unsigned plain = static_cast<unsigned>(__builtin_ctz(mask));
    p += plain;
    out += plain;
    if ((mask & (0u - mask) & nul) != 0) {
      *pEnd = reinterpret_cast<const char *>(p);
      return out;
    }
#else
    const bool *table = bAttribute ? g_plain.attr : g_plain.text;
    for (int i = 0; i < 16 && table[*p]; ++i) *out++ = static_cast<char>(*p++);
    if (table[*p]) continue;
    if (*p == 0) {
      *pEnd = reinterpret_cast<const char *>(p);
      return out;
    }
#endif
    // Here at least 17 bytes of room are left.
    unsigned char c = *p;
    // A two-byte UTF-8 letter (the accented letters of French text) is
    // valid whenever its second byte is a continuation byte.
    if (c >= 0xC2 && c <= 0xDF && (p[1] & 0xC0) == 0x80) {
      out[0] = static_cast<char>(c);
      out[1] = static_cast<char>(p[1]);
      out += 2, p += 2;
      continue;
    }
    size_t len;
    p += SpecialPiece(p, start, bAttribute, out, &len);
    out += len;
  }
}

__attribute__((always_inline)) inline char *CXmlWriter::PutTag(char *out, const FM_XMLNode *node) {
  const CXmlDoc *doc = node->m_pDoc;
  unsigned tag = node->m_nTag;
  if (doc != nullptr && doc->IsPlainName(tag)) {
    size_t n = doc->NameLength(tag);
    if (n <= kShortName) return CopyShortName(Room(out, kShortName), doc->Name(tag), n);
    return PutBytes(out, doc->Name(tag), n);
  }
  MakeName(tag != 0 && doc != nullptr ? doc->Name(tag) : "", m_scratch);
  return PutBytes(out, m_scratch.data(), m_scratch.size());
}

namespace {

// Attribute names as written when some name had to be rewritten: unchanged
// names keep theirs; a rewritten one that meets another name is numbered on.
std::vector<std::string> WrittenNames(const std::vector<const char *> &names) {
  std::vector<std::string> out(names.size());
  std::vector<bool> changed(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    CXmlWriter::MakeName(names[i], out[i]);
    changed[i] = out[i] != names[i];
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (!changed[i]) continue;
    std::string base = out[i];
    for (int k = 2;; ++k) {
      bool clash = false;
      for (size_t j = 0; j < names.size() && !clash; ++j)
        clash = j != i && (!changed[j] || j < i) && out[j] == out[i];
      if (!clash) break;
      out[i] = base + "_" + std::to_string(k);
    }
  }
  return out;
}

inline unsigned EntryId(const unsigned char *entry) {
  uint32_t id;
  memcpy(&id, entry, sizeof(id));
  return id;
}

}  // namespace

char *CXmlWriter::PutStart(char *out, const FM_XMLNode *node, bool bEmpty) {
  out = Room(out, 1);
  *out++ = '<';
  out = PutTag(out, node);
  const CXmlDoc *doc = node->m_pDoc;
  const unsigned char *e = node->m_pAttrs;
  for (unsigned i = 0; i < node->m_nAttrCount; ++i) {
    unsigned id = EntryId(e);
    size_t n = doc->NameLength(id);
    if (!doc->IsPlainName(id) || n > kShortName) {
      out = PutAttrsSlow(out, node, i, e);
      break;
    }
    out = CopyShortName(Room(out, kShortName + 3) + 1, doc->Name(id), n);
    out[-static_cast<ptrdiff_t>(n) - 1] = ' ';
    out[0] = '=';
    out[1] = '"';
    const char *end;
    out = PutText<true>(out + 2, CXmlTree::EntryValue(e), &end);
    *out++ = '"';
    e = reinterpret_cast<const unsigned char *>(end) + 1;
  }
  out = Room(out, 2);
  if (bEmpty) {
    out[0] = '/';
    out[1] = '>';
    return out + 2;
  }
  *out++ = '>';
  if (node->m_pData == nullptr) return out;
  const char *end;
  return PutText<false>(out, node->m_pData, &end);
}

char *CXmlWriter::PutAttrsSlow(char *out, const FM_XMLNode *node, unsigned index,
                               const unsigned char *e) {
  // Names are written as they stand until one needs rewriting; from there
  // on the rewritten list of all names (unchanged ones keep theirs) is used.
  const CXmlDoc *doc = node->m_pDoc;
  std::vector<std::string> fixed;
  for (unsigned i = index; i < node->m_nAttrCount; ++i) {
    unsigned id = EntryId(e);
    if (fixed.empty() && !doc->IsPlainName(id)) {
      std::vector<const char *> names;
      const unsigned char *f = node->m_pAttrs;
      for (unsigned j = 0; j < node->m_nAttrCount; ++j, f = CXmlTree::NextEntry(f))
        names.push_back(doc->Name(EntryId(f)));
      fixed = WrittenNames(names);
    }
    const char *name = fixed.empty() ? doc->Name(id) : fixed[i].c_str();
    size_t nameLen = fixed.empty() ? doc->NameLength(id) : fixed[i].size();
    out = Room(out, 1);
    *out++ = ' ';
    out = PutBytes(out, name, nameLen);
    out = Room(out, 2);
    out[0] = '=';
    out[1] = '"';
    const char *end;
    out = PutText<true>(out + 2, CXmlTree::EntryValue(e), &end);
    *out++ = '"';
    e = reinterpret_cast<const unsigned char *>(end) + 1;
  }
  return out;
}

char *CXmlWriter::PutEnd(char *out, const FM_XMLNode *node) {
  out = Room(out, 2);
  out[0] = '<';
  out[1] = '/';
  out = PutTag(out + 2, node);
  out = Room(out, 1);
  *out++ = '>';
  return out;
}

char *CXmlWriter::PutTree(char *out, const FM_XMLNode *root) {
  // An explicit stack of open elements: depth costs heap, never C stack.
  struct Open {
    const FM_XMLNode *node;
    const FM_XMLNode *next;  // next child to write, null when done
  };
  std::vector<Open> stack;
  const FM_XMLNode *node = root;
  for (;;) {
    const FM_XMLNode *first = CXmlTree::First(node);
    bool bEmpty = first == nullptr && node->m_pData == nullptr;
    out = PutStart(out, node, bEmpty);
    if (!bEmpty) {
      if (first == nullptr) {
        out = PutEnd(out, node);
      } else {
        stack.push_back({node, first});
      }
    }
    if (m_bFailed) return out;
    // Find the next element to open, closing finished ones on the way.
    node = nullptr;
    while (!stack.empty()) {
      Open &top = stack.back();
      if (top.next != nullptr) {
        node = top.next;
        top.next = CXmlTree::Next(top.node, node);
        break;
      }
      out = PutEnd(out, top.node);
      stack.pop_back();
    }
    if (node == nullptr) return out;
  }
}

bool CXmlWriter::PutElement(const FM_XMLNode *node) {
  if (m_bFailed) return false;
  m_pOut = PutTree(m_pOut, node);
  return !m_bFailed;
}

bool CXmlWriter::PutOpen(const FM_XMLNode *node) {
  if (m_bFailed) return false;
  m_pOut = PutStart(m_pOut, node, false);
  return !m_bFailed;
}

bool CXmlWriter::PutClose(const FM_XMLNode *node) {
  if (m_bFailed) return false;
  m_pOut = PutEnd(m_pOut, node);
  return !m_bFailed;
}

bool CXmlWriter::PutRaw(const char *bytes, size_t n) {
  // Runs of bytes made elsewhere (a family serialised by a worker) fill the
  // buffer one copy at a time, not in pieces of kSlack bytes.
  while (n != 0 && !m_bFailed) {
    size_t held = static_cast<size_t>(m_pOut - m_pBuf);
    size_t room = held < kBufferSize ? kBufferSize - held : 0;
    size_t piece = n < room ? n : room;
    memcpy(m_pOut, bytes, piece);
    m_pOut += piece;
    bytes += piece;
    n -= piece;
    if (static_cast<size_t>(m_pOut - m_pBuf) >= kBufferSize) m_pOut = MakeRoom(m_pOut);
  }
  return !m_bFailed;
}

void CXmlWriter::Fail(int err) {
  if (m_bFailed) return;
  m_bFailed = true;
  m_nErrno = err != 0 ? err : EIO;
}

bool CXmlWriter::Finish() {
  size_t n = static_cast<size_t>(m_pOut - m_pBuf);
  if (!m_bFailed && m_pBlocks == nullptr) {
    Hand(n);
  } else if (!m_bFailed && n != 0) {
    // The last block goes to the list as it is.
    try {
      m_pBlocks->push_back({m_pBuf, n});
      m_pBuf = m_pOut = m_pEnd = nullptr;
    } catch (...) {
      XmlNoteNoMemory();
      m_nErrno = ENOMEM;
      m_bFailed = true;
    }
  }
  if (m_bFailed) errno = m_nErrno;
  return !m_bFailed;
}

bool CXmlWriter::Write(const FM_XMLNode *root) {
  if (m_bFailed) {
    errno = m_nErrno;
    return false;
  }
  static const char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  m_pOut = PutBytes(m_pOut, kDecl, sizeof(kDecl) - 1);
  if (!PutElement(root)) return Finish();
  m_pOut = Room(m_pOut, 1);
  *m_pOut++ = '\n';
  return Finish();
}

namespace {

int SerializeTree(const FM_XMLNode *root, int handle, FM_XMLWriteFn writer, const FM_XMLThreads_t *threads) {
  try {
    if (writer != nullptr && threads != nullptr && CXmlParallelWriter::Suits(root)) {
      CXmlParallelWriter parallel(handle, writer, *threads);
      int result = parallel.Write(root);
      if (result >= 0) return result;
    }
    CXmlWriter w(handle, writer);
    return w.Write(root) ? 1 : 0;
  } catch (...) {
    // A container or a name check that ran out of memory.
    XmlNoteNoMemory();
    errno = ENOMEM;
    return 0;
  }
}

}  // namespace

int FM_XMLNode::Serialize(int handle, FM_XMLWriteFn writer, bool flag, int reserved) {
  // The flag (one response file or one file per family) and the reserved
  // argument do not change the document.
  (void)reserved;
  return FM_XMLNode_SerializeWith(this, handle, writer, flag ? 1 : 0, nullptr);
}

int FM_XMLNode_SerializeWith(FM_XMLNode *root, int handle, FM_XMLWriteFn writer, int, const FM_XMLThreads_t *threads) {
  if (root == nullptr) {
    errno = EINVAL;
    return 0;
  }
  int result = SerializeTree(root, handle, writer, threads);
  if (result == 0) {
    if (errno == 0) errno = EIO;
    // A response file handle learns that its document is incomplete, so
    // that even a Close keeps the old file.
    if (writer == FM_XMLNode_OutputToFileHandle) XmlOutputFileMarkFailed(handle, errno);
  }
  return result;
}
