// Our stand-in for the host library's client data store: only what zpwkw
// uses. The quick parse's reader. The scan (ScanPlainXml) has already
// checked the characters, the declaration, the references' validity, the
// comments and that no DOCTYPE is there; the reader reads the structure and
// gives expat's meaning to what it reads:
// - "\r\n" and a lone "\r" are "\n" in character data and CDATA sections;
// - in an attribute value a literal tab, line feed or carriage return (after
//   the line ends are made "\n") is a space, a character reference is
//   decoded and left as it stands (&#9; stays a tab);
// - the five entities and character references are decoded to UTF-8;
// - comments give nothing, CDATA sections give their text as it stands.
// Every bound is checked here, whatever the scan passed.
#include "host/PlainXmlReader.h"

#include <climits>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// The steps of Read, each called from one place: inlined into it, which
// took 13 % off the reader's time (the loop keeps its pointers in registers).
#define ZPWKW_HOT_PATH __attribute__((always_inline)) inline

namespace dodazez {
namespace {

// Byte classes: white space, the ASCII name characters the reader takes
// (any other name goes to expat), those that may begin one, and the bytes
// that end a run of character data ('<', '&', '\r') or of an attribute
// value (those, the quotes, tab and line feed).
enum { kSpace = 1, kName = 2, kNameStart = 4, kTextStop = 8, kValueStop = 16 };
// Built at compile time, so that a load during another unit's static
// initialisation finds it ready.
struct ByteClasses {
  unsigned char c[256] = {};
  constexpr ByteClasses() {
    for (int b = 0; b < 256; ++b) {
      int k = 0;
      if (b == ' ' || b == '\t' || b == '\n' || b == '\r') k |= kSpace;
      if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b == ':') k |= kName | kNameStart;
      if ((b >= '0' && b <= '9') || b == '.' || b == '-') k |= kName;
      if (b == '<' || b == '&' || b == '\r') k |= kTextStop | kValueStop;
      if (b == '"' || b == '\'' || b == '\t' || b == '\n') k |= kValueStop;
      c[b] = static_cast<unsigned char>(k);
    }
  }
};
constexpr ByteClasses g_classes;

inline bool Is(char c, int what) { return (g_classes.c[static_cast<unsigned char>(c)] & what) != 0; }
inline bool IsSpace(char c) { return Is(c, kSpace); }
inline bool IsNameStart(char c) { return Is(c, kNameStart); }
inline bool IsNameChar(char c) { return Is(c, kName); }

const char *NameEnd(const char *p, const char *end) {
  while (p < end && IsNameChar(*p)) ++p;
  return p;
}

const char *SkipSpace(const char *p, const char *end) {
  while (p < end && IsSpace(*p)) ++p;
  return p;
}

// The same n bytes at a and b (n is small: names).
inline bool Same(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// UTF-8 of a character up to U+10FFFF into out; its length.
size_t PutUtf8(uint32_t c, char *out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// The first byte at or after p, before end, that ends a run of character
// data; end when none does. 16 bytes at a time where there are 16: a run's
// end found by a compare, not by a branch on every byte.
inline const char *TextStop(const char *p, const char *end) {
#ifdef __SSE2__
  const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), cr = _mm_set1_epi8('\r');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const int mask = _mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)), _mm_cmpeq_epi8(v, cr)));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && !Is(*p, kTextStop)) ++p;
  return p;
}

// Copies the bytes of an attribute value from *at to out up to the first
// that needs a look (kValueStop) or to end; *at and the result move past
// what was copied. REQUIRES: room for end - *at bytes at out.
inline char *CopyPlainValue(const char **at, const char *end, char *out) {
  const char *p = *at;
#ifdef __SSE2__
  const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), cr = _mm_set1_epi8('\r'),
                quot = _mm_set1_epi8('"'), apos = _mm_set1_epi8('\''), tab = _mm_set1_epi8('\t'),
                lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, quot))),
        _mm_or_si128(_mm_cmpeq_epi8(v, apos), _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf))));
    const int mask = _mm_movemask_epi8(hit);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
    const int n = mask != 0 ? __builtin_ctz(static_cast<unsigned>(mask)) : 16;
    p += n;
    out += n;
    if (mask != 0) {
      *at = p;
      return out;
    }
  }
#endif
  while (p < end && !Is(*p, kValueStop)) *out++ = *p++;
  *at = p;
  return out;
}

}  // namespace

bool CPlainXmlReader::Read(const char *text, size_t length, const PlainXml &found,
                           const PlainXmlHandlers_t &handlers) {
  m_h = handlers;
  m_p = text + (found.nSkip <= length ? found.nSkip : length);
  m_end = text + length;
  m_nOpen = 0;
  m_bRootDone = false;
  if (found.bDeclaration) {
    // The scan checked it in strict form: it ends at the first "?>".
    const char *q = static_cast<const char *>(memmem(m_p, static_cast<size_t>(m_end - m_p), "?>", 2));
    if (q == nullptr) return false;
    m_p = q + 2;
  }
  while (m_p < m_end) {
    if (*m_p == '<') {
      if (!Markup()) return false;
    } else if (m_nOpen > 0) {
      if (!Content()) return false;
    } else if (IsSpace(*m_p)) {
      ++m_p;  // outside the element expat reports no white space
    } else {
      return false;
    }
  }
  return m_bRootDone && m_nOpen == 0;
}

// Character data up to the next '<' or the end. Local pointers: what is
// read is not stored through (a char store may alias any member).
ZPWKW_HOT_PATH bool CPlainXmlReader::Content() {
  const char *p = m_p, *const end = m_end;
  const char *run = p;
  while (true) {
    p = TextStop(p, end);
    if (p == end || *p == '<') break;
    if (p > run && !Text(run, static_cast<size_t>(p - run))) return false;
    if (*p == '\r') {
      ++p;
      run = p;  // the "\n" of "\r\n" begins the next run
      if (p < end && *p == '\n') continue;
      if (!Text("\n", 1)) return false;
      continue;
    }
    char decoded[4];
    size_t n = 0;
    m_p = p;
    if (!Reference(end, decoded, &n) || !Text(decoded, n)) return false;
    p = run = m_p;
  }
  m_p = p;
  return p == run || Text(run, static_cast<size_t>(p - run));
}

// What follows a '<'.
ZPWKW_HOT_PATH bool CPlainXmlReader::Markup() {
  if (m_end - m_p < 2) return false;
  const char c = m_p[1];
  if (c == '/') return EndTag();
  if (c == '!') {
    const size_t left = static_cast<size_t>(m_end - m_p);
    if (left >= 4 && Same(m_p, "<!--", 4)) return Comment();
    if (left >= 9 && Same(m_p, "<![CDATA[", 9)) return Cdata();
    return false;
  }
  if (IsNameStart(c)) return StartTag();
  return false;  // a processing instruction, or not markup
}

ZPWKW_HOT_PATH bool CPlainXmlReader::StartTag() {
  if (m_bRootDone || m_nOpen >= kMaxDepth) return false;
  const char *const end = m_end;
  const char *name = m_p + 1;
  const char *p = NameEnd(name + 1, end);
  const size_t nameLen = static_cast<size_t>(p - name);
  m_nUsed = 0;
  Room(nameLen + 1);
  char *buf = &m_buf[0];
  for (size_t i = 0; i < nameLen; ++i) buf[i] = name[i];
  buf[nameLen] = '\0';
  size_t used = nameLen + 1;
  // Where each attribute's name and value begin in m_buf, and the names'
  // lengths: m_buf may move until the tag is read.
  size_t at[2 * kMaxAttrs];
  size_t nameLens[kMaxAttrs];
  int count = 0;
  bool empty = false;
  while (true) {
    const char *before = p;
    p = SkipSpace(p, end);
    if (p == end) return false;
    const char c = *p;
    if (c == '>') {
      ++p;
      break;
    }
    if (c == '/') {
      if (end - p < 2 || p[1] != '>') return false;
      p += 2;
      empty = true;
      break;
    }
    // An attribute, after white space.
    if (p == before || !IsNameStart(c) || count == kMaxAttrs) return false;
    const char *attr = p;
    p = NameEnd(p + 1, end);
    const size_t attrLen = static_cast<size_t>(p - attr);
    for (int i = 0; i < count; ++i)
      if (nameLens[i] == attrLen && Same(&m_buf[at[2 * i]], attr, attrLen)) return false;
    p = SkipSpace(p, end);
    if (p == end || *p != '=') return false;
    p = SkipSpace(p + 1, end);
    if (p == end || (*p != '"' && *p != '\'')) return false;
    const char quote = *p++;
    // The name, then the value, each with its NUL.
    m_nUsed = used;
    Room(attrLen + 1);
    buf = &m_buf[0];
    at[2 * count] = used;
    nameLens[count] = attrLen;
    for (size_t i = 0; i < attrLen; ++i) buf[used + i] = attr[i];
    used += attrLen;
    buf[used++] = '\0';
    at[2 * count + 1] = used;
    m_p = p;
    used = Value(quote, used);
    if (used == 0) return false;
    buf = &m_buf[0];
    p = m_p;
    ++count;
  }
  m_p = p;
  m_nUsed = used;
  const char *atts[2 * kMaxAttrs + 1];
  for (int i = 0; i < 2 * count; ++i) atts[i] = buf + at[i];
  atts[2 * count] = nullptr;
  m_openName[m_nOpen] = name;
  m_openLen[m_nOpen] = nameLen;
  ++m_nOpen;
  if (!m_h.pStart(m_h.pUser, buf, atts)) return false;
  if (!empty) return true;
  --m_nOpen;
  m_bRootDone = m_nOpen == 0;
  return m_h.pEnd(m_h.pUser);
}

// An attribute's value from m_p (after its opening quote) to the closing
// quote, normalised and decoded into m_buf at used with its NUL; m_p moves
// past the quote. The bytes of m_buf then in use, 0 when it is refused.
ZPWKW_HOT_PATH size_t CPlainXmlReader::Value(char quote, size_t used) {
  const char *p = m_p, *const end = m_end;
  // Room for a decoded reference (4 bytes) and the NUL at every step.
  enum { kStep = 5 };
  m_nUsed = used;
  Room(64);
  char *out = &m_buf[used];
  char *limit = &m_buf[0] + m_buf.size() - kStep;
  while (true) {
    if (out >= limit) {
      m_nUsed = static_cast<size_t>(out - &m_buf[0]);
      Room(64);
      out = &m_buf[m_nUsed];
      limit = &m_buf[0] + m_buf.size() - kStep;
    }
    // The plain bytes, as many as there is room for.
    const size_t room = static_cast<size_t>(limit - out);
    const char *stop = static_cast<size_t>(end - p) < room ? end : p + room;
    out = CopyPlainValue(&p, stop, out);
    if (p == stop) {
      if (p == end) return 0;
      continue;
    }
    const char c = *p;
    if (c == quote) break;
    if (c == '<') return 0;
    if (c == '&') {
      size_t n = 0;
      m_p = p;
      if (!Reference(end, out, &n)) return 0;
      p = m_p;
      out += n;
      continue;
    }
    if (c == '\r') {
      ++p;
      if (p < end && *p == '\n') ++p;
      *out++ = ' ';
      continue;
    }
    *out++ = c == '\t' || c == '\n' ? ' ' : c;  // or the other quote
    ++p;
  }
  *out++ = '\0';
  m_p = p + 1;
  return static_cast<size_t>(out - &m_buf[0]);
}

// The reference at m_p (an '&'), which ends before end, as UTF-8 into out
// (room for 4 bytes); m_p moves past it.
bool CPlainXmlReader::Reference(const char *end, char *out, size_t *n) {
  uint32_t code;
  const size_t len = PlainReference(m_p, end, &code);
  if (len == 0) return false;
  *n = PutUtf8(code, out);
  m_p += len;
  return true;
}

ZPWKW_HOT_PATH bool CPlainXmlReader::EndTag() {
  if (m_nOpen == 0) return false;
  const char *const end = m_end;
  const char *name = m_p + 2;
  const size_t len = m_openLen[m_nOpen - 1];
  if (static_cast<size_t>(end - name) < len || !Same(name, m_openName[m_nOpen - 1], len)) return false;
  const char *q = name + len;
  if (q < end && IsNameChar(*q)) return false;  // a longer name
  q = SkipSpace(q, end);
  if (q == end || *q != '>') return false;
  m_p = q + 1;
  --m_nOpen;
  m_bRootDone = m_nOpen == 0;
  return m_h.pEnd(m_h.pUser);
}

// A comment gives nothing; the first "--" in it must end it.
bool CPlainXmlReader::Comment() {
  const char *q = m_p + 4;
  while (true) {
    q = static_cast<const char *>(memchr(q, '-', static_cast<size_t>(m_end - q)));
    if (q == nullptr || m_end - q < 3) return false;
    if (q[1] == '-') break;
    ++q;
  }
  if (q[2] != '>') return false;
  m_p = q + 3;
  return true;
}

// A CDATA section: its text as it stands, line ends made "\n".
bool CPlainXmlReader::Cdata() {
  if (m_nOpen == 0) return false;
  const char *p = m_p + 9;
  const char *close = static_cast<const char *>(memmem(p, static_cast<size_t>(m_end - p), "]]>", 3));
  if (close == nullptr) return false;
  const char *run = p;
  for (; p < close; ++p) {
    if (*p != '\r') continue;
    if (p > run && !Text(run, static_cast<size_t>(p - run))) return false;
    if (p + 1 < close && p[1] == '\n') {
      run = p + 1;
    } else {
      if (!Text("\n", 1)) return false;
      run = p + 1;
    }
  }
  if (close > run && !Text(run, static_cast<size_t>(close - run))) return false;
  m_p = close + 3;
  return true;
}

// Character data to the handler, in pieces an int can count.
bool CPlainXmlReader::Text(const char *s, size_t len) {
  while (len > 0) {
    const size_t n = len < static_cast<size_t>(INT_MAX) ? len : static_cast<size_t>(INT_MAX);
    if (!m_h.pText(m_h.pUser, s, static_cast<int>(n))) return false;
    s += n;
    len -= n;
  }
  return true;
}

// Room for n more bytes in m_buf after the m_nUsed in use.
void CPlainXmlReader::Room(size_t n) {
  // Overflow guard: n is at most the text's length, far below SIZE_MAX / 2.
  if (m_buf.size() - m_nUsed < n) m_buf.resize(2 * (m_nUsed + n));
}

}  // namespace dodazez
