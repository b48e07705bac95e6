// EscapeXmlText: one pass over the text through a 256-entry table of pieces;
// runs of plain characters are copied at once.
#include "keywords/EscapeXml.h"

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

}  // namespace

bool EscapeXmlText(const char *source, char *out, int size) {
  if (out == nullptr || size < 1) return false;
  out[0] = '\0';
  if (source == nullptr) return true;

  const unsigned char *s = reinterpret_cast<const unsigned char *>(source);
  // Invariant: pos < size, so out[pos] can always take the terminator.
  size_t pos = 0;
  const size_t limit = static_cast<size_t>(size);
  for (;;) {
    const unsigned char *run = s;
    while (kTable.plain[*s]) ++s;
    size_t runLen = static_cast<size_t>(s - run);
    if (runLen != 0) {
      if (runLen >= limit - pos) goto overflow;
      memcpy(out + pos, run, runLen);
      pos += runLen;
    }
    if (*s == '\0') break;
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
