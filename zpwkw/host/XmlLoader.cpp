// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// FM_XMLNode::Load: expat builds the tree straight into the document arena.
// No external entity or DTD is ever read; entity expansion is bounded by
// expat's amplification limit; windows-1252 comes from our encoding handler.
#include "host/XmlLoader.h"

// The amplification limits are declared only with DTD support, which the
// Debian build of expat has.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FM_XMLNode.h"
#include "ZPFlat.h"
#include "host/XmlAlloc.h"
#include "host/XmlTree.h"

namespace {

const unsigned kMaxAttributes = 0xFFFF;  // an element's attribute count field holds 16 bits

struct LoadErrorInfo {
  int nLine;         // 1-based, 0 when no Load failed yet
  int nColumn;       // 1-based
  char szText[256];  // "line L, column C: sentence"
};
// Each thread's own: loads run on the walk's workers too.
thread_local LoadErrorInfo g_lastLoadError = {0, 0, ""};

const char *const kErrorTexts[] = {
    "no text to load",
    "out of memory while building the tree",
    "the text is not well-formed XML",
    "the text ends before the document is complete",
    "an end tag does not match its start tag",
    "an attribute appears twice in one element",
    "text follows the end of the document element",
    "a reference names an entity that is not declared",
    "a reference names an entity outside the text, which is never read",
    "entity references expand beyond the allowed amplification",
    "the encoding is not supported or the text does not match it",
    "a character reference names a character that XML does not allow",
    "an XML declaration stands elsewhere than at the very start",
    "an entity refers to itself",
    "an element has more than 65535 attributes, the most one element can hold",
};

int MapExpatError(XML_Error e) {
  switch (e) {
    case XML_ERROR_NO_MEMORY: return kXmlLoadNoMemory;
    case XML_ERROR_NO_ELEMENTS:
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_PARTIAL_CHAR:
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
    case XML_ERROR_INCOMPLETE_PE: return kXmlLoadIncomplete;
    case XML_ERROR_TAG_MISMATCH: return kXmlLoadTagMismatch;
    case XML_ERROR_DUPLICATE_ATTRIBUTE: return kXmlLoadDuplicateAttribute;
    case XML_ERROR_JUNK_AFTER_DOC_ELEMENT: return kXmlLoadJunkAfterElement;
    case XML_ERROR_UNDEFINED_ENTITY: return kXmlLoadUndefinedEntity;
    case XML_ERROR_EXTERNAL_ENTITY_HANDLING:
    case XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF:
    case XML_ERROR_NOT_STANDALONE: return kXmlLoadExternalEntity;
    case XML_ERROR_AMPLIFICATION_LIMIT_BREACH: return kXmlLoadEntityLimit;
    case XML_ERROR_UNKNOWN_ENCODING:
    case XML_ERROR_INCORRECT_ENCODING: return kXmlLoadEncoding;
    case XML_ERROR_BAD_CHAR_REF: return kXmlLoadBadCharRef;
    case XML_ERROR_MISPLACED_XML_PI: return kXmlLoadMisplacedDecl;
    case XML_ERROR_RECURSIVE_ENTITY_REF: return kXmlLoadRecursiveEntity;
    default: return kXmlLoadSyntax;
  }
}

void SetLastError(int code, long line, long column) {
  g_lastLoadError.nLine = line > INT_MAX ? INT_MAX : static_cast<int>(line);
  g_lastLoadError.nColumn = column > INT_MAX ? INT_MAX : static_cast<int>(column);
  snprintf(g_lastLoadError.szText, sizeof(g_lastLoadError.szText), "line %d, column %d: %s",
           g_lastLoadError.nLine, g_lastLoadError.nColumn, XmlLoadErrorText(code));
}

// windows-1252 to Unicode (WHATWG: the five unassigned bytes map to C1 controls).
const unsigned short kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool SameAscii(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

int XMLCALL UnknownEncoding(void *, const XML_Char *name, XML_Encoding *info) {
  if (!SameAscii(name, "windows-1252") && !SameAscii(name, "cp1252") &&
      !SameAscii(name, "x-cp1252"))
    return XML_STATUS_ERROR;
  for (int i = 0; i < 256; ++i) info->map[i] = i;
  for (int i = 0; i < 32; ++i) info->map[0x80 + i] = kCp1252High[i];
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool AllSpace(const std::string &s) {
  for (char c : s)
    if (!IsXmlSpace(c)) return false;
  return true;
}

void AppendUtf8(std::string &out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether the two bytes are a UTF-16 byte order mark: 1 little-endian, 2
// big-endian, else 0.
int Utf16Mark(unsigned char first, unsigned char second) {
  if (first == 0xFF && second == 0xFE) return 1;
  if (first == 0xFE && second == 0xFF) return 2;
  return 0;
}

// The encoding of the n bytes at t: 0 8-bit (UTF-8 and the other byte
// encodings), 1 UTF-16LE (a mark, or "<" as a little-endian unit), 2 UTF-16BE.
int TextKind(const unsigned char *t, size_t n) {
  if (n < 2) return 0;
  int mark = Utf16Mark(t[0], t[1]);
  if (mark != 0) return mark;
  return t[0] == '<' && t[1] == 0 ? 1 : 0;
}

// Bytes of the text proper: up to its first NUL (a zero byte; for UTF-16 a
// zero unit at an even offset), at most n.
size_t TextLength(const unsigned char *t, size_t n, int kind) {
  if (kind == 0) {
    const void *nul = memchr(t, 0, n);
    return nul != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - t) : n;
  }
  for (size_t i = 0; i + 1 < n; i += 2)
    if (t[i] == 0 && t[i + 1] == 0) return i;
  return n;
}

// Transcodes the n bytes of UTF-16 at t (its mark, if any, dropped); false
// on an unpaired surrogate or a byte left over from the last unit.
bool Utf16ToUtf8(const unsigned char *t, size_t n, bool bBigEndian, std::string &out) {
  auto unit = [&](size_t at) -> unsigned {
    return bBigEndian ? (t[at] << 8 | t[at + 1]) : (t[at + 1] << 8 | t[at]);
  };
  size_t i = n >= 2 && Utf16Mark(t[0], t[1]) != 0 ? 2 : 0;  // the mark is not content
  out.reserve(n / 2 + 16);
  while (i + 1 < n) {
    unsigned u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= n) return false;
      unsigned lo = unit(i);
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      i += 2;
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
    AppendUtf8(out, u);
  }
  return i == n;
}

// expat allocates through the tree's heap calls, so that its failures count
// and the test seam reaches it.
void *ExpatMalloc(size_t n) { return XmlMalloc(n); }
void *ExpatRealloc(void *p, size_t n) { return XmlRealloc(p, n); }
void ExpatFree(void *p) { free(p); }
const XML_Memory_Handling_Suite kExpatMemory = {ExpatMalloc, ExpatRealloc, ExpatFree};

// Length of a leading XML declaration (0 when none) and its encoding name.
size_t DeclarationLength(const char *t, size_t n, std::string *encoding) {
  if (n < 6 || strncmp(t, "<?xml", 5) != 0 || !IsXmlSpace(t[5])) return 0;
  const char *close = static_cast<const char *>(memmem(t, n, "?>", 2));
  if (close == nullptr) return 0;
  size_t len = static_cast<size_t>(close - t) + 2;
  std::string decl(t, len);
  size_t at = decl.find("encoding");
  if (at != std::string::npos) {
    at += 8;
    while (at < len && IsXmlSpace(decl[at])) ++at;
    if (at < len && decl[at] == '=') {
      ++at;
      while (at < len && IsXmlSpace(decl[at])) ++at;
      if (at < len && (decl[at] == '"' || decl[at] == '\'')) {
        size_t endq = decl.find(decl[at], at + 1);
        if (endq != std::string::npos) *encoding = decl.substr(at + 1, endq - at - 1);
      }
    }
  }
  return len;
}

class LoadState {
 public:
  LoadState(FM_XMLNode *target, CXmlDoc *doc, bool bWrapped)
      : m_pTarget(target), m_pDoc(doc), m_bWrapped(bWrapped), m_nOwnError(0), m_pParser(nullptr) {}

  struct Level {
    FM_XMLNode *pNode;  // element being filled
    bool bHasChild;     // a child element was seen (or was there before Load)
    std::string data;   // data kept so far, for mixed content
  };

  FM_XMLNode *m_pTarget;
  CXmlDoc *m_pDoc;
  bool m_bWrapped;           // content of a tagged element inside a wrapper element
  int m_nOwnError;           // a code of ours that stopped the parser, 0 if none
  XML_Parser m_pParser;
  std::vector<Level> m_stack;
  std::string m_segment;     // character data since the last tag
  // What Load puts on the target itself, applied only when the parse succeeds.
  std::string m_rootTag;
  bool m_bRootSeen = false;
  std::vector<std::pair<std::string, std::string>> m_rootAttrs;
  std::string m_rootData;

  void Fail(int code) {
    if (m_nOwnError == 0) m_nOwnError = code;
    XML_StopParser(m_pParser, XML_FALSE);
  }

  // 0 when the attributes are on the node, else the Load code of the
  // failure: no memory, or more attributes than an element holds.
  int PackAttrs(FM_XMLNode *node, const XML_Char **atts) {
    // Value lengths of the first attributes are kept, not measured twice.
    const unsigned kKept = 16;
    size_t lengths[kKept];
    size_t size = 0;
    unsigned count = 0;
    for (const XML_Char **a = atts; a[0] != nullptr; a += 2, ++count) {
      size_t len = strlen(a[1]);
      if (count < kKept) lengths[count] = len;
      size += 5 + len;
    }
    if (count == 0) return 0;
    if (count > kMaxAttributes) return kXmlLoadTooManyAttributes;
    unsigned char *block = reinterpret_cast<unsigned char *>(m_pDoc->AllocBytes(size));
    if (block == nullptr) return kXmlLoadNoMemory;
    unsigned char *out = block;
    unsigned i = 0;
    for (const XML_Char **a = atts; a[0] != nullptr; a += 2, ++i) {
      uint32_t id = m_pDoc->Intern(a[0]);
      if (id == 0) return kXmlLoadNoMemory;
      size_t len = i < kKept ? lengths[i] : strlen(a[1]);
      memcpy(out, &id, 4);
      memcpy(out + 4, a[1], len + 1);
      out += 5 + len;
    }
    CXmlTree::AdoptArenaAttrs(node, block, count);
    return 0;
  }

  // Ends the current text segment of the top element. Whitespace-only text
  // next to a child element is layout, not data.
  void EndSegment(Level &top, bool bChildStarts) {
    if (m_segment.empty()) return;
    if (!((bChildStarts || top.bHasChild) && AllSpace(m_segment))) top.data += m_segment;
    m_segment.clear();
  }

  void Start(const XML_Char *name, const XML_Char **atts) {
    if (m_stack.empty()) {
      bool bHadChildren = CXmlTree::Last(m_pTarget) != nullptr;
      if (!m_bWrapped) {
        m_rootTag = name;
        m_bRootSeen = true;
        for (const XML_Char **a = atts; a[0] != nullptr; a += 2) m_rootAttrs.emplace_back(a[0], a[1]);
      }
      m_stack.push_back({m_pTarget, bHadChildren, std::string()});
      return;
    }
    Level &top = m_stack.back();
    EndSegment(top, true);
    top.bHasChild = true;
    unsigned tag = m_pDoc->Intern(name);
    FM_XMLNode *node = tag == 0 ? nullptr : CXmlTree::NewNode(m_pDoc, tag);
    int code = node == nullptr ? kXmlLoadNoMemory : PackAttrs(node, atts);
    if (code != 0) {
      if (node != nullptr) m_pDoc->FreeNode(node);
      Fail(code);
      return;
    }
    node->SetParent(top.pNode);
    CXmlTree::LinkLast(top.pNode, node);
    m_stack.push_back({node, false, std::string()});
  }

  void End() {
    if (m_stack.empty()) return;
    Level &top = m_stack.back();
    // The common case, text only: straight from the segment.
    const std::string *text = &top.data;
    if (top.data.empty() && !(top.bHasChild && AllSpace(m_segment))) {
      text = &m_segment;
    } else {
      EndSegment(top, false);
    }
    if (top.pNode == m_pTarget) {
      m_rootData = *text;
    } else if (!text->empty() && !CXmlTree::SetDataText(top.pNode, text->data(), text->size())) {
      Fail(kXmlLoadNoMemory);
    }
    m_segment.clear();
    m_stack.pop_back();
  }

  // Puts the document element's tag, attributes and data on the target; 0,
  // or the Load code of the failure.
  int Finish() {
    if (m_bRootSeen && !m_pTarget->SetXmlTag(m_rootTag.c_str())) return kXmlLoadNoMemory;
    FM_XMLPOS pos = nullptr;
    bool bFresh = !m_pTarget->GetAttribFirst(&pos, nullptr, nullptr);
    if (bFresh && !m_rootAttrs.empty()) {
      std::vector<const XML_Char *> atts;
      for (auto &a : m_rootAttrs) {
        atts.push_back(a.first.c_str());
        atts.push_back(a.second.c_str());
      }
      atts.push_back(nullptr);
      int code = PackAttrs(m_pTarget, atts.data());
      if (code != 0) return code;
    } else {
      for (auto &a : m_rootAttrs) {
        if (m_pTarget->SetAttrib(a.first.c_str(), a.second.c_str())) continue;
        // SetAttrib refuses only for memory or for a full element.
        return m_pTarget->GetAttrib(a.first.c_str()) == nullptr && AttributeCount(m_pTarget) >= kMaxAttributes
                   ? kXmlLoadTooManyAttributes
                   : kXmlLoadNoMemory;
      }
    }
    if (!m_rootData.empty() &&
        !CXmlTree::AppendDataText(m_pTarget, m_rootData.data(), m_rootData.size()))
      return kXmlLoadNoMemory;
    return 0;
  }

  static unsigned AttributeCount(const FM_XMLNode *node) {
    unsigned n = 0;
    FM_XMLPOS pos = nullptr;
    for (bool more = node->GetAttribFirst(&pos, nullptr, nullptr); more;
         more = node->GetAttribNext(&pos, nullptr, nullptr))
      ++n;
    return n;
  }
};

// The handlers are called from expat's C code: no exception may pass them.
void XMLCALL OnStart(void *user, const XML_Char *name, const XML_Char **atts) {
  LoadState *st = static_cast<LoadState *>(user);
  try {
    st->Start(name, atts);
  } catch (...) {
    st->Fail(kXmlLoadNoMemory);
  }
}
void XMLCALL OnEnd(void *user, const XML_Char *) {
  LoadState *st = static_cast<LoadState *>(user);
  try {
    st->End();
  } catch (...) {
    st->Fail(kXmlLoadNoMemory);
  }
}
void XMLCALL OnText(void *user, const XML_Char *s, int len) {
  LoadState *st = static_cast<LoadState *>(user);
  try {
    if (!st->m_stack.empty()) st->m_segment.append(s, static_cast<size_t>(len));
  } catch (...) {
    st->Fail(kXmlLoadNoMemory);
  }
}
int XMLCALL OnExternalEntity(XML_Parser, const XML_Char *, const XML_Char *, const XML_Char *,
                             const XML_Char *) {
  return XML_STATUS_ERROR;  // nothing outside the text is ever read
}
void XMLCALL OnSkippedEntity(void *user, const XML_Char *, int) {
  static_cast<LoadState *>(user)->Fail(kXmlLoadExternalEntity);
}

// Feeds bytes in pieces: expat copies what it is given into a buffer of its
// own, so a whole large text at once would double the text in memory.
bool Feed(XML_Parser p, const char *bytes, size_t n, bool bFinal) {
  const size_t kPiece = 256u << 10;
  do {
    size_t piece = n > kPiece ? kPiece : n;
    bool bLast = bFinal && piece == n;
    if (XML_Parse(p, bytes, static_cast<int>(piece), bLast ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK)
      return false;
    bytes += piece;
    n -= piece;
  } while (n != 0);
  return true;
}

}  // namespace

extern "C" const char *FM_XMLNode_LoadErrorString(int code) {
  int i = code - kXmlLoadNoText;
  if (i < 0 || i >= static_cast<int>(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]))) return nullptr;
  return kErrorTexts[i];
}

const char *XmlLoadErrorText(int code) {
  const char *text = FM_XMLNode_LoadErrorString(code);
  return text != nullptr ? text : "unknown error";
}

bool CXmlLoader::Load(FM_XMLNode *target, const char *text, const char **end, int *error) {
  // Nothing after the first zero byte is read: text of a caller may end
  // right there. UTF-16 holds zero bytes, so it needs its length.
  if (text != nullptr && text[0] != 0 &&
      Utf16Mark(static_cast<unsigned char>(text[0]), static_cast<unsigned char>(text[1])) != 0) {
    int ignored = 0;
    if (end != nullptr) *end = text;
    *(error != nullptr ? error : &ignored) = kXmlLoadEncoding;
    SetLastError(kXmlLoadEncoding, 1, 1);
    return false;
  }
  return LoadBytes(target, text, text != nullptr ? strlen(text) : 0, 0, end, error);
}

bool CXmlLoader::Load(FM_XMLNode *target, const char *text, size_t length, const char **end,
                      int *error) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(text);
  int kind = text != nullptr ? TextKind(u, length) : 0;
  size_t n = text != nullptr ? TextLength(u, length, kind) : 0;
  return LoadBytes(target, text, n, kind, end, error);
}

bool CXmlLoader::LoadBytes(FM_XMLNode *target, const char *text, size_t consumed, int kind,
                           const char **end, int *error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  if (end != nullptr) *end = text;
  if (text == nullptr) {
    *error = kXmlLoadNoText;
    SetLastError(kXmlLoadNoText, 0, 0);
    return false;
  }
  unsigned long failuresBefore = ZPFlat_GetAllocFailures();
  CXmlDoc *doc = CXmlTree::Doc(target);
  if (doc == nullptr) {
    *error = kXmlLoadNoMemory;
    SetLastError(kXmlLoadNoMemory, 0, 0);
    return false;
  }
  bool bWrapped = target->GetXmlTag() != nullptr;
  FM_XMLNode *lastBefore = CXmlTree::Last(target);
  int code = 0;
  long line = 0, column = 0;
  try {
    // Choose the bytes expat reads and the encoding it is told.
    const unsigned char *u = reinterpret_cast<const unsigned char *>(text);
    std::string transcoded;
    const char *bytes = text;
    size_t n = consumed;
    const char *encoding = nullptr;
    if (kind != 0) {
      if (!Utf16ToUtf8(u, consumed, kind == 2, transcoded)) {
        *error = kXmlLoadEncoding;
        SetLastError(kXmlLoadEncoding, 1, 1);
        return false;
      }
      bytes = transcoded.data();
      n = transcoded.size();
      encoding = "UTF-8";  // overrides what the declaration says
    }
    std::string wrapped;
    size_t shift = 0;  // bytes of wrapper before the text's first byte
    std::string declared;
    if (bWrapped) {
      // Content of a tagged element: an optional declaration, then anything
      // an element may hold. The declaration becomes spaces inside a wrapper
      // element, so that lines and columns stay those of the text.
      size_t bom = (n >= 3 && memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) ? 3 : 0;
      size_t decl = DeclarationLength(bytes + bom, n - bom, &declared);
      if (encoding == nullptr && !declared.empty()) {
        if (SameAscii(declared.substr(0, 6).c_str(), "utf-16")) {
          *error = kXmlLoadEncoding;
          SetLastError(kXmlLoadEncoding, 1, 1);
          return false;
        }
        encoding = declared.c_str();
      }
      wrapped.reserve(n + 16);
      wrapped += "<_w>";
      wrapped.append(bom + decl, ' ');
      wrapped.append(bytes + bom + decl, n - bom - decl);
      wrapped += "</_w>";
      shift = 4;
      bytes = wrapped.data();
      n = wrapped.size();
    }
    XML_Parser p = XML_ParserCreate_MM(encoding, &kExpatMemory, nullptr);
    if (p == nullptr) {
      code = kXmlLoadNoMemory;
    } else {
      LoadState st(target, doc, bWrapped);
      st.m_pParser = p;
      XML_SetUserData(p, &st);
      XML_SetElementHandler(p, OnStart, OnEnd);
      XML_SetCharacterDataHandler(p, OnText);
      XML_SetExternalEntityRefHandler(p, OnExternalEntity);
      XML_SetSkippedEntityHandler(p, OnSkippedEntity);
      XML_SetUnknownEncodingHandler(p, UnknownEncoding, nullptr);
      XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
      XML_SetBillionLaughsAttackProtectionActivationThreshold(p, kAmplificationThreshold);
      XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, kMaxAmplification);
      bool bOk = Feed(p, bytes, n, true);
      if (bOk && st.m_nOwnError == 0) st.m_nOwnError = st.Finish();
      if (!bOk || st.m_nOwnError != 0) {
        code = st.m_nOwnError != 0 ? st.m_nOwnError : MapExpatError(XML_GetErrorCode(p));
        line = static_cast<long>(XML_GetCurrentLineNumber(p));
        column = static_cast<long>(XML_GetCurrentColumnNumber(p));
        if (line == 1) column -= static_cast<long>(shift);
        if (column < 0) column = 0;
        ++column;  // 1-based for people
        long at = static_cast<long>(XML_GetCurrentByteIndex(p)) - static_cast<long>(shift);
        if (end != nullptr && kind == 0 && at > 0)
          *end = text + (static_cast<size_t>(at) > consumed ? consumed : static_cast<size_t>(at));
      }
      XML_ParserFree(p);
    }
  } catch (...) {
    code = kXmlLoadNoMemory;
  }
  if (code != 0) {
    // Nothing of a failed Load stays in the tree.
    CXmlTree::DestroyChildrenAfter(target, lastBefore, doc, false);
    // A lack of memory always counts, also one that only expat or a
    // container saw.
    if (code == kXmlLoadNoMemory && ZPFlat_GetAllocFailures() == failuresBefore) XmlNoteNoMemory();
    *error = code;
    SetLastError(code, line, column);
    return false;
  }
  if (end != nullptr) *end = text + consumed;
  return true;
}

bool FM_XMLNode::Load(const char *text, const char **end, int *error) {
  return CXmlLoader::Load(this, text, end, error);
}

bool FM_XMLNode::Load(const char *text, size_t length, const char **end, int *error) {
  return CXmlLoader::Load(this, text, length, end, error);
}

const char *FM_XMLNode_GetLastLoadError(int *line, int *column) {
  if (line != nullptr) *line = g_lastLoadError.nLine;
  if (column != nullptr) *column = g_lastLoadError.nColumn;
  return g_lastLoadError.szText;
}
