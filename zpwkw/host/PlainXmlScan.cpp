// Our stand-in for the host library's client data store: only what zpwkw
// uses. One pass over a family file's bytes that decides whether the quick
// parse may read it. It does not parse: it looks at the characters, the
// declaration, the references, "]]>", comments and DOCTYPE, 16 bytes at a
// time; the structure (tags, attributes, what stands outside the document
// element) is the reader's (CPlainXmlReader), which refuses what it does not
// take. Every text refused goes to expat.
#include "host/PlainXmlScan.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace dodazez {
namespace {

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool StartsWith(const unsigned char *p, const unsigned char *end, const char *s) {
  size_t n = strlen(s);
  return static_cast<size_t>(end - p) >= n && memcmp(p, s, n) == 0;
}

// Eq and a quoted value from the choices (compared without case when
// foldCase); *at moves past it.
bool QuotedValue(const unsigned char **at, const unsigned char *end,
                 std::initializer_list<const char *> choices, bool foldCase) {
  const unsigned char *p = *at;
  while (p < end && IsSpace(*p)) ++p;
  if (p == end || *p++ != '=') return false;
  while (p < end && IsSpace(*p)) ++p;
  if (p == end || (*p != '"' && *p != '\'')) return false;
  unsigned char quote = *p++;
  const unsigned char *value = p;
  while (p < end && *p != quote) ++p;
  if (p == end) return false;
  size_t n = static_cast<size_t>(p - value);
  for (const char *c : choices) {
    if (strlen(c) != n) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) {
      unsigned char a = value[i], b = static_cast<unsigned char>(c[i]);
      if (foldCase && a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
      same = a == b;
    }
    if (same) {
      *at = p + 1;
      return true;
    }
  }
  return false;
}

// A pseudo-attribute: white space, its name, Eq and one of the values.
bool Pseudo(const unsigned char **at, const unsigned char *end, const char *name,
            std::initializer_list<const char *> choices, bool foldCase) {
  const unsigned char *p = *at;
  if (p == end || !IsSpace(*p)) return false;
  while (p < end && IsSpace(*p)) ++p;
  if (!StartsWith(p, end, name)) return false;
  p += strlen(name);
  if (!QuotedValue(&p, end, choices, foldCase)) return false;
  *at = p;
  return true;
}

// <?xml version="1.0" [encoding="UTF-8"] [standalone="yes|no"] ?>, strictly;
// *at moves past it.
bool Declaration(const unsigned char **at, const unsigned char *end) {
  const unsigned char *p = *at + 5;  // "<?xml"
  if (!Pseudo(&p, end, "version", {"1.0"}, false)) return false;
  Pseudo(&p, end, "encoding", {"utf-8"}, true);
  Pseudo(&p, end, "standalone", {"yes", "no"}, false);
  while (p < end && IsSpace(*p)) ++p;
  if (!StartsWith(p, end, "?>")) return false;
  *at = p + 2;
  return true;
}

// A character XML 1.0 allows.
bool AllowedRef(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the UTF-8 sequence of a character XML allows at p (a byte
// 0x80 or above), or 0: no overlong forms, surrogates, U+FFFE, U+FFFF or
// values past U+10FFFF.
size_t Utf8(const unsigned char *p, const unsigned char *end) {
  unsigned char c = *p;
  size_t left = static_cast<size_t>(end - p);
  auto cont = [&](size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;
    if (c == 0xED && p[1] > 0x9F) return 0;
    if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// Bytes the scan must look at: controls and bytes 0x80 or above, '&', '!'
// (of "<!"), ']' (of "]]>"). The first such byte at or after p, or end.
const unsigned char *NextNotable(const unsigned char *p, const unsigned char *end) {
#ifdef __SSE2__
  const __m128i space = _mm_set1_epi8(0x20), amp = _mm_set1_epi8('&'), bang = _mm_set1_epi8('!'),
                bracket = _mm_set1_epi8(']');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // As signed bytes, those of 0x80 and above are below 0x20 too.
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, amp)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, bang), _mm_cmpeq_epi8(v, bracket)));
    int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p)
    if (*p < 0x20 || *p >= 0x80 || *p == '&' || *p == '!' || *p == ']') return p;
  return end;
}

}  // namespace

size_t PlainReference(const char *text, const char *stop, uint32_t *code) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *end = reinterpret_cast<const unsigned char *>(stop);
  static const struct {
    const char *name;
    char c;
  } kNames[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
  for (const auto &e : kNames)
    if (StartsWith(p, end, e.name)) {
      *code = static_cast<uint32_t>(e.c);
      return strlen(e.name);
    }
  if (!StartsWith(p, end, "&#")) return 0;
  const unsigned char *q = p + 2;
  bool hex = q < end && *q == 'x';
  if (hex) ++q;
  uint32_t value = 0;
  const unsigned char *digits = q;
  for (; q < end && q - digits < 10; ++q) {
    unsigned d;
    if (*q >= '0' && *q <= '9') d = *q - '0';
    else if (hex && *q >= 'a' && *q <= 'f') d = *q - 'a' + 10;
    else if (hex && *q >= 'A' && *q <= 'F') d = *q - 'A' + 10;
    else break;
    value = value * (hex ? 16 : 10) + d;
    // Overflow guard: at most ten digits, and a value past U+10FFFF is refused.
    if (value > 0x10FFFF) return 0;
  }
  if (q == digits || q == end || *q != ';' || !AllowedRef(value)) return 0;
  *code = value;
  return static_cast<size_t>(q + 1 - p);
}

bool ScanPlainXml(const char *text, size_t length, PlainXml *found) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *const end = p + length;
  *found = PlainXml();
  if (StartsWith(p, end, "\xEF\xBB\xBF")) {
    found->nSkip = 3;
    p += 3;
  }
  if (StartsWith(p, end, "<?xml") && p + 5 < end && IsSpace(p[5])) {
    if (!Declaration(&p, end)) return false;
    found->bDeclaration = true;
  }
  enum { kContent, kCdata } state = kContent;
  const unsigned char *const start = p;
  while ((p = NextNotable(p, end)) < end) {
    unsigned char c = *p;
    if (c >= 0x80) {
      size_t n = Utf8(p, end);
      if (n == 0) return false;
      p += n;
      continue;
    }
    if (c < 0x20) {
      if (c != '\t' && c != '\n' && c != '\r') return false;
      ++p;
      continue;
    }
    if (c == '&') {
      if (state == kContent) {
        uint32_t code;
        size_t n = PlainReference(reinterpret_cast<const char *>(p), reinterpret_cast<const char *>(end), &code);
        if (n == 0) return false;
        p += n;
      } else {
        ++p;
      }
      continue;
    }
    if (c == '!') {
      if (state == kContent && p > start && p[-1] == '<') {
        if (StartsWith(p, end, "!--")) {
          p += 3;
          // "--" may not follow in the comment until its end.
          const unsigned char *q = p;
          while (true) {
            q = static_cast<const unsigned char *>(memchr(q, '-', static_cast<size_t>(end - q)));
            if (q == nullptr || end - q < 2) return false;
            if (q[1] == '-') break;
            ++q;
          }
          if (end - q < 3 || q[2] != '>') return false;
          // The characters up to it are still checked, in the comment state.
          const unsigned char *close = q;
          while ((p = NextNotable(p, close)) < close) {
            if (*p >= 0x80) {
              size_t n = Utf8(p, close);
              if (n == 0) return false;
              p += n;
            } else if (*p < 0x20 && *p != '\t' && *p != '\n' && *p != '\r') {
              return false;
            } else {
              ++p;
            }
          }
          p = close + 3;
          state = kContent;
          continue;
        }
        if (StartsWith(p, end, "![CDATA[")) {
          state = kCdata;
          p += 8;
          continue;
        }
        return false;  // a DOCTYPE or another declaration
      }
      ++p;
      continue;
    }
    // ']'
    if (StartsWith(p, end, "]]>")) {
      if (state != kCdata) return false;
      state = kContent;
      p += 3;
      continue;
    }
    ++p;
  }
  return state == kContent;
}

}  // namespace dodazez
