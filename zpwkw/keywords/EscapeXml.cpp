// EscapeXmlText: one pass over the text through a 256-entry table of pieces;
// runs of plain characters are copied at once, eight bytes at a time when
// the buffer is large enough for any text of the length.
#include "keywords/EscapeXml.h"

#include <cstdint>
#include <cstring>


namespace {

// The piece that stands for each byte value; length 0 only for NUL.
struct EscapeTable {
  char piece[256][8];     // NUL-terminated, at most 6 characters
  unsigned char len[256]; // strlen(piece[b])
  bool plain[256];        // the byte stands for itself

  constexpr EscapeTable() : piece(), len(), plain() {
    // DOS code page 437/850 positions of the product's French letters and the
    // Latin-1 numbers of the same letters.
    constexpr unsigned char kDos[20][2] = {
        {0x80, 199}, {0x82, 233}, {0x83, 226}, {0x85, 224}, {0x87, 231},
        {0x88, 234}, {0x8A, 232}, {0x8B, 239}, {0x8C, 238}, {0x8D, 236},
        {0x90, 201}, {0x93, 244}, {0x94, 246}, {0x95, 242}, {0x96, 251},
        {0x97, 249}, {0xA0, 225}, {0xA3, 250}, {0xAE, 171}, {0xAF, 187}};
    for (int b = 1; b < 256; ++b) {
      int number = -1;
      if (b == '&' || b == '<' || b == '>' || b >= 0x80) number = b;
      for (const auto &d : kDos)
        if (d[0] == b) number = d[1];
      int n = 0;
      if (number >= 0) {
        piece[b][n++] = '&';
        piece[b][n++] = '#';
        if (number >= 100) piece[b][n++] = static_cast<char>('0' + number / 100);
        piece[b][n++] = static_cast<char>('0' + number / 10 % 10);
        piece[b][n++] = static_cast<char>('0' + number % 10);
        piece[b][n++] = ';';
      } else if (b < 0x20) {
        piece[b][n++] = ' ';
      } else {
        piece[b][n++] = static_cast<char>(b);
        plain[b] = true;
      }
      piece[b][n] = '\0';
      len[b] = static_cast<unsigned char>(n);
    }
  }
};

constexpr EscapeTable kTable;

const uint64_t kOnes = 0x0101010101010101ull;
const uint64_t kHighs = 0x8080808080808080ull;

// High bit set in each byte of w that is zero. Exact for the lowest flagged
// byte, which is all the callers use (borrows only run upwards).
inline uint64_t ZeroBytes(uint64_t w) { return (w - kOnes) & ~w & kHighs; }

// High bit set in the lowest byte of w that does not stand for itself (and
// possibly in bytes above it): a control byte, a byte 0x80 ... 0xFF, "&",
// "<" or ">". Zero when all eight bytes are plain.
inline uint64_t SpecialBytes(uint64_t w) {
  // "<" (0x3C) and ">" (0x3E) are the only bytes that give 0x3E with bit 1 set.
  return (w & kHighs) | ((w - 0x20 * kOnes) & ~w & kHighs) | ZeroBytes(w ^ ('&' * kOnes)) |
         ZeroBytes((w | 0x02 * kOnes) ^ ('>' * kOnes));
}

// The escape when the buffer holds 6 * length + 2 bytes or more, which rules
// out overflow and leaves room for 8-byte stores: words of eight plain bytes
// are copied at once, pieces are stored as whole 8-byte slots. Returns the
// length written, without the terminator.
__attribute__((always_inline)) inline size_t EscapeRoomy(const unsigned char *s, size_t length, char *out) {
  size_t i = 0;
  size_t pos = 0;
  while (i + 8 <= length) {
    uint64_t w;
    memcpy(&w, s + i, 8);
    uint64_t special = SpecialBytes(w);
    size_t plain = special == 0 ? 8 : static_cast<size_t>(__builtin_ctzll(special)) / 8;
    memcpy(out + pos, &w, 8);  // bytes behind the plain ones are overwritten next
    i += plain;
    pos += plain;
    if (plain < 8) {
      unsigned char b = s[i++];
      memcpy(out + pos, kTable.piece[b], 8);
      pos += kTable.len[b];
    }
  }
  size_t rest = length - i;  // 0 ... 7
  if (rest == 0) return pos;
  if (length < 8) {
    for (; i < length; ++i) {
      unsigned char b = s[i];
      memcpy(out + pos, kTable.piece[b], 8);
      pos += kTable.len[b];
    }
    return pos;
  }
  // The last eight bytes of the text, shifted so that the unread ones come
  // first; the zero bytes shifted in count as special and end every run.
  uint64_t w;
  memcpy(&w, s + length - 8, 8);
  w >>= 8 * (8 - rest);
  while (rest > 0) {
    size_t plain = static_cast<size_t>(__builtin_ctzll(SpecialBytes(w))) / 8;  // <= rest
    memcpy(out + pos, &w, 8);
    pos += plain;
    if (plain == rest) break;
    unsigned char b = static_cast<unsigned char>(w >> (8 * plain));
    memcpy(out + pos, kTable.piece[b], 8);
    pos += kTable.len[b];
    w >>= 8 * (plain + 1);  // at most 56 bits: plain + 1 <= rest <= 7
    rest -= plain + 1;
  }
  return pos;
}


// The escape with a check before every piece, for buffers that may be too
// small; on overflow the marker replaces whatever was written.
__attribute__((noinline)) bool EscapeChecked(const unsigned char *s, size_t length, char *out,
                                             int size) {
  const unsigned char *end = s + length;
  // Invariant: pos < size, so out[pos] can always take the terminator.
  size_t pos = 0;
  const size_t limit = static_cast<size_t>(size);
  for (;;) {
    const unsigned char *run = s;
    while (s < end && kTable.plain[*s]) ++s;
    size_t runLen = static_cast<size_t>(s - run);
    if (runLen != 0) {
      if (runLen >= limit - pos) goto overflow;
      memcpy(out + pos, run, runLen);
      pos += runLen;
    }
    if (s == end) break;
    size_t n = kTable.len[*s];
    if (n >= limit - pos) goto overflow;
    memcpy(out + pos, kTable.piece[*s], n);
    pos += n;
    ++s;
  }
  out[pos] = '\0';
  return true;

overflow:
  // The whole text is replaced by the marker, so a cut value never passes
  // for a whole one.
  if (size > 2) memset(out, '*', static_cast<size_t>(size - 2));
  out[size > 2 ? size - 2 : 0] = '\0';
  return false;
}

}  // namespace

#ifndef __SSE2__
size_t PlainXmlPrefixWords(const char *text, size_t length) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t w;
    memcpy(&w, s + i, 8);
    uint64_t special = SpecialBytes(w);  // exact for its lowest flagged byte
    if (special != 0) return i + static_cast<size_t>(__builtin_ctzll(special)) / 8;
  }
  for (; i < length; ++i)
    if (!kTable.plain[s[i]]) return i;
  return length;
}
#endif

bool IsPlainXmlText(const char *text, size_t length) { return PlainXmlPrefix(text, length) == length; }

bool EscapeXmlTextLength(const char *source, size_t length, char *out, int size) {
  if (out == nullptr || size < 1) return false;
  if (source == nullptr) {
    out[0] = '\0';
    return true;
  }
  const unsigned char *s = reinterpret_cast<const unsigned char *>(source);
  // No byte takes more than 6 output bytes, so such a buffer cannot overflow.
  if (size >= 2 && length <= (static_cast<size_t>(size) - 2) / 6) {
    size_t n = EscapeRoomy(s, length, out);
    out[n] = '\0';
    return true;
  }
  return EscapeChecked(s, length, out, size);
}

bool EscapeXmlText(const char *source, char *out, int size) {
  return EscapeXmlTextLength(source, source != nullptr ? strlen(source) : 0, out, size);
}
