// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// Serialize: runs of plain characters go out in one piece; only what would
// break the document is rewritten. The tree itself is never changed.
#include "XmlWriter.h"

#include <expat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "XmlTree.h"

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

bool IsNameStart(unsigned long c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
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
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}
bool IsAsciiNameChar(unsigned char c) {
  return IsAsciiNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The parser that reads our output back uses an older table of name
// letters; a non-ASCII name is written only when it accepts it too.
bool ParserAcceptsName(const std::string &name) {
  std::string doc = "<" + name + "/>";
  XML_Parser p = XML_ParserCreate("UTF-8");
  if (p == nullptr) return false;
  bool ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(p);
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
    : m_nHandle(handle), m_pfnWrite(pfnWrite),
      m_pBuf(static_cast<char *>(malloc(kBufferSize))), m_nUsed(0), m_bFailed(false) {}

CXmlWriter::~CXmlWriter() { free(m_pBuf); }

bool CXmlWriter::Flush() {
  const char *p = m_pBuf;
  size_t n = m_nUsed;
  m_nUsed = 0;
  while (n != 0 && !m_bFailed) {
    unsigned piece = n > 0x40000000u ? 0x40000000u : static_cast<unsigned>(n);
    int wrote = m_pfnWrite(m_nHandle, p, piece);
    if (wrote <= 0) {
      // A writer that makes no progress fails the document.
      if (wrote == 0 && errno == 0) errno = EIO;
      m_bFailed = true;
      break;
    }
    p += wrote;
    n -= static_cast<size_t>(wrote);
  }
  return !m_bFailed;
}

bool CXmlWriter::PutSlow(const char *bytes, size_t n) {
  if (m_bFailed) return false;
  while (n != 0) {
    size_t room = kBufferSize - m_nUsed;
    size_t piece = n < room ? n : room;
    memcpy(m_pBuf + m_nUsed, bytes, piece);
    m_nUsed += piece;
    bytes += piece;
    n -= piece;
    if (m_nUsed == kBufferSize && !Flush()) return false;
  }
  return true;
}

bool CXmlWriter::PutBytesSlow(char *&out, const char *bytes, size_t n) {
  m_nUsed = static_cast<size_t>(out - m_pBuf);
  bool ok = PutSlow(bytes, n);
  out = m_pBuf + m_nUsed;
  return ok;
}

const char *CXmlWriter::PutText(char *&out, const char *text, bool bAttribute) {
  // Plain bytes are copied straight into the buffer while they are checked.
  // The position lives in a local (o): stores through char pointers could
  // alias a reference or member, which would keep it in memory.
  const unsigned char *start = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *p = start;
  const bool *plain = bAttribute ? g_plain.attr : g_plain.text;
  char *const buf = m_pBuf;
  char *const limit = buf + kBufferSize;
  char *o = out;
  char piece[16];
  for (;;) {
    // Four bytes a round while there is room for them, then one by one.
    while (limit - o >= 4) {
      if (!plain[p[0]]) break;
      o[0] = static_cast<char>(p[0]);
      if (!plain[p[1]]) {
        o += 1, p += 1;
        break;
      }
      o[1] = static_cast<char>(p[1]);
      if (!plain[p[2]]) {
        o += 2, p += 2;
        break;
      }
      o[2] = static_cast<char>(p[2]);
      if (!plain[p[3]]) {
        o += 3, p += 3;
        break;
      }
      o[3] = static_cast<char>(p[3]);
      o += 4, p += 4;
    }
    while (o < limit && plain[*p]) *o++ = static_cast<char>(*p++);
    if (*p == 0) {
      out = o;
      return reinterpret_cast<const char *>(p);
    }
    // A two-byte UTF-8 letter (the accented letters of French text) is
    // valid whenever its second byte is a continuation byte.
    if (*p >= 0xC2 && *p <= 0xDF && (p[1] & 0xC0) == 0x80 && limit - o >= 2) {
      o[0] = static_cast<char>(p[0]);
      o[1] = static_cast<char>(p[1]);
      o += 2, p += 2;
      continue;
    }
    if (o == limit) {
      m_nUsed = kBufferSize;
      if (!Flush()) return nullptr;
      o = buf;
      continue;
    }
    if (static_cast<size_t>(limit - o) < sizeof(piece)) {
      m_nUsed = static_cast<size_t>(o - buf);
      if (!Flush()) return nullptr;
      o = buf;
    }
    // o never has its address taken, so it can stay in a register.
    size_t len;
    p += SpecialPiece(p, start, bAttribute, piece, &len);
    memcpy(o, piece, len);
    o += len;
  }
}

bool CXmlWriter::PutName(const char *name) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
  if (IsAsciiNameStart(p[0])) {
    const unsigned char *q = p + 1;
    while (IsAsciiNameChar(*q)) ++q;
    if (*q == 0) return Put(name, static_cast<size_t>(q - p));
  }
  MakeName(name, m_scratch);
  return Put(m_scratch.data(), m_scratch.size());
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

}  // namespace

bool CXmlWriter::PutStart(const FM_XMLNode *node, bool bEmpty) {
  const CXmlDoc *doc = node->m_pDoc;
  char *out = m_pBuf + m_nUsed;
  bool ok = PutBytes(out, "<", 1) && PutTag(out, node);
  // Names are written as they stand until one needs rewriting; from there
  // on the rewritten list of all names (unchanged ones keep theirs) is used.
  std::vector<std::string> fixed;
  const unsigned char *e = node->m_pAttrs;
  for (unsigned i = 0; ok && i < node->m_nAttrCount; ++i) {
    unsigned id = CXmlTree::EntryId(e);
    if (fixed.empty() && !doc->IsPlainName(id)) {
      std::vector<const char *> names;
      const unsigned char *f = node->m_pAttrs;
      for (unsigned j = 0; j < node->m_nAttrCount; ++j, f = CXmlTree::NextEntry(f))
        names.push_back(doc->Name(CXmlTree::EntryId(f)));
      fixed = WrittenNames(names);
    }
    const char *name = fixed.empty() ? doc->Name(id) : fixed[i].c_str();
    size_t nameLen = fixed.empty() ? doc->NameLength(id) : fixed[i].size();
    ok = PutBytes(out, " ", 1) && PutBytes(out, name, nameLen) && PutBytes(out, "=\"", 2);
    const char *valueEnd = ok ? PutText(out, CXmlTree::EntryValue(e), true) : nullptr;
    ok = valueEnd != nullptr && PutBytes(out, "\"", 1);
    if (ok) e = reinterpret_cast<const unsigned char *>(valueEnd) + 1;
  }
  if (ok) {
    if (bEmpty) {
      ok = PutBytes(out, "/>", 2);
    } else {
      ok = PutBytes(out, ">", 1) &&
           (node->m_pData == nullptr || PutText(out, node->m_pData, false) != nullptr);
    }
  }
  m_nUsed = static_cast<size_t>(out - m_pBuf);
  return ok;
}

bool CXmlWriter::PutTag(char *&out, const FM_XMLNode *node) {
  const CXmlDoc *doc = node->m_pDoc;
  if (doc != nullptr && doc->IsPlainName(node->m_nTag))
    return PutBytes(out, doc->Name(node->m_nTag), doc->NameLength(node->m_nTag));
  m_nUsed = static_cast<size_t>(out - m_pBuf);
  bool ok = PutName(node->m_nTag != 0 && doc != nullptr ? doc->Name(node->m_nTag) : "");
  out = m_pBuf + m_nUsed;
  return ok;
}

bool CXmlWriter::PutEnd(const FM_XMLNode *node) {
  char *out = m_pBuf + m_nUsed;
  bool ok = PutBytes(out, "</", 2) && PutTag(out, node) && PutBytes(out, ">", 1);
  m_nUsed = static_cast<size_t>(out - m_pBuf);
  return ok;
}

bool CXmlWriter::Write(const FM_XMLNode *root) {
  if (m_pBuf == nullptr || m_pfnWrite == nullptr) {
    errno = m_pBuf == nullptr ? ENOMEM : EINVAL;
    return false;
  }
  static const char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (!Put(kDecl, sizeof(kDecl) - 1)) return false;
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
    if (!PutStart(node, bEmpty)) return false;
    if (!bEmpty) {
      if (first == nullptr) {
        if (!PutEnd(node)) return false;
      } else {
        stack.push_back({node, first});
      }
    }
    // Find the next element to open, closing finished ones on the way.
    node = nullptr;
    while (!stack.empty()) {
      Open &top = stack.back();
      if (top.next != nullptr) {
        node = top.next;
        top.next = CXmlTree::Next(top.node, node);
        break;
      }
      if (!PutEnd(top.node)) return false;
      stack.pop_back();
    }
    if (node == nullptr) break;
  }
  return Put("\n", 1) && Flush();
}

int FM_XMLNode::Serialize(int handle, FM_XMLWriteFn writer, bool flag, int reserved) {
  // The flag (one response file or one file per family) and the reserved
  // argument do not change the document.
  (void)flag;
  (void)reserved;
  try {
    CXmlWriter w(handle, writer);
    return w.Write(this) ? 1 : 0;
  } catch (...) {
    errno = ENOMEM;
    return 0;
  }
}
