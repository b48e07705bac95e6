// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// FM_XMLNode::Load: expat builds the tree straight into the document arena.
// No external entity or DTD is ever read; entity expansion is bounded by
// expat's amplification limit; windows-1252 comes from our encoding handler.
#include "XmlLoader.h"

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
#include "XmlTree.h"

namespace {

struct LoadErrorInfo {
  int nLine;         // 1-based, 0 when no Load failed yet
  int nColumn;       // 1-based
  char szText[256];  // "line L, column C: sentence"
};
LoadErrorInfo g_lastLoadError = {0, 0, ""};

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

// UTF-16 text: a byte order mark, or "<" as a little-endian unit. Such a text
// ends at its first 16-bit NUL unit. Returns 0 (not UTF-16), 1 LE or 2 BE.
int Utf16Kind(const unsigned char *t) {
  if (t[0] == 0xFF && t[1] == 0xFE) return 1;
  if (t[0] == 0xFE && t[1] == 0xFF) return 2;
  if (t[0] == '<' && t[1] == 0) return 1;
  return 0;
}

// Transcodes UTF-16 up to its NUL unit; false on an unpaired surrogate.
bool Utf16ToUtf8(const unsigned char *t, bool bBigEndian, std::string &out, size_t *bytesRead) {
  size_t i = 0;
  auto unit = [&](size_t at) -> unsigned {
    return bBigEndian ? (t[at] << 8 | t[at + 1]) : (t[at + 1] << 8 | t[at]);
  };
  // The mark itself is not content.
  if ((t[0] == 0xFF && t[1] == 0xFE) || (t[0] == 0xFE && t[1] == 0xFF)) i = 2;
  for (;;) {
    if (t[i] == 0 && t[i + 1] == 0) break;
    unsigned u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (t[i] == 0 && t[i + 1] == 0) return false;
      unsigned lo = unit(i);
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      i += 2;
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
    AppendUtf8(out, u);
  }
  *bytesRead = i;
  return true;
}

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

  bool PackAttrs(FM_XMLNode *node, const XML_Char **atts) {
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
    if (count == 0) return true;
    if (count > 0xFFFF) return false;  // the count field holds 16 bits
    unsigned char *block = reinterpret_cast<unsigned char *>(m_pDoc->AllocBytes(size));
    if (block == nullptr) return false;
    unsigned char *out = block;
    unsigned i = 0;
    for (const XML_Char **a = atts; a[0] != nullptr; a += 2, ++i) {
      uint32_t id = m_pDoc->Intern(a[0]);
      if (id == 0) return false;
      size_t len = i < kKept ? lengths[i] : strlen(a[1]);
      memcpy(out, &id, 4);
      memcpy(out + 4, a[1], len + 1);
      out += 5 + len;
    }
    CXmlTree::AdoptArenaAttrs(node, block, count);
    return true;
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
    if (node == nullptr || !PackAttrs(node, atts)) {
      if (node != nullptr) m_pDoc->FreeNode(node);
      Fail(kXmlLoadNoMemory);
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

  // Puts the document element's tag, attributes and data on the target.
  bool Finish() {
    if (m_bRootSeen && !m_pTarget->SetXmlTag(m_rootTag.c_str())) return false;
    FM_XMLPOS pos = nullptr;
    bool bFresh = !m_pTarget->GetAttribFirst(&pos, nullptr, nullptr);
    if (bFresh && !m_rootAttrs.empty()) {
      std::vector<const XML_Char *> atts;
      for (auto &a : m_rootAttrs) {
        atts.push_back(a.first.c_str());
        atts.push_back(a.second.c_str());
      }
      atts.push_back(nullptr);
      if (!PackAttrs(m_pTarget, atts.data())) return false;
    } else {
      for (auto &a : m_rootAttrs)
        if (!m_pTarget->SetAttrib(a.first.c_str(), a.second.c_str())) return false;
    }
    if (!m_rootData.empty() &&
        !CXmlTree::AppendDataText(m_pTarget, m_rootData.data(), m_rootData.size()))
      return false;
    return true;
  }
};

void XMLCALL OnStart(void *user, const XML_Char *name, const XML_Char **atts) {
  static_cast<LoadState *>(user)->Start(name, atts);
}
void XMLCALL OnEnd(void *user, const XML_Char *) { static_cast<LoadState *>(user)->End(); }
void XMLCALL OnText(void *user, const XML_Char *s, int len) {
  LoadState *st = static_cast<LoadState *>(user);
  if (!st->m_stack.empty()) st->m_segment.append(s, static_cast<size_t>(len));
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
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  if (end != nullptr) *end = text;
  if (text == nullptr) {
    *error = kXmlLoadNoText;
    SetLastError(kXmlLoadNoText, 0, 0);
    return false;
  }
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
  size_t consumed = 0;  // bytes of text read on success
  try {
    // Choose the bytes expat reads and the encoding it is told.
    const unsigned char *u = reinterpret_cast<const unsigned char *>(text);
    std::string transcoded;
    const char *bytes = text;
    size_t n = 0;
    const char *encoding = nullptr;
    int kind = u[0] == 0 ? 0 : Utf16Kind(u);
    if (kind != 0) {
      if (!Utf16ToUtf8(u, kind == 2, transcoded, &consumed)) {
        *error = kXmlLoadEncoding;
        SetLastError(kXmlLoadEncoding, 1, 1);
        return false;
      }
      bytes = transcoded.data();
      n = transcoded.size();
      encoding = "UTF-8";  // overrides what the declaration says
    } else {
      n = strlen(text);
      consumed = n;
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
    XML_Parser p = XML_ParserCreate(encoding);
    if (p == nullptr) {
      *error = kXmlLoadNoMemory;
      SetLastError(kXmlLoadNoMemory, 0, 0);
      return false;
    }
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
    if (bOk && st.m_nOwnError == 0) {
      if (!st.Finish()) st.m_nOwnError = kXmlLoadNoMemory;
    }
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
  } catch (...) {
    code = kXmlLoadNoMemory;
  }
  if (code != 0) {
    // Nothing of a failed Load stays in the tree.
    CXmlTree::DestroyChildrenAfter(target, lastBefore, doc, false);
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

const char *FM_XMLNode_GetLastLoadError(int *line, int *column) {
  if (line != nullptr) *line = g_lastLoadError.nLine;
  if (column != nullptr) *column = g_lastLoadError.nColumn;
  return g_lastLoadError.szText;
}
