// Our stand-in for the host library's client text handling: only what zpwkw
// uses. Windows-1252 <-> Unicode by the WHATWG table.
#include "host/Code1252.h"

#include <cstring>

namespace dodazez {
namespace {

// Characters of the bytes 0x80-0x9F; the rest of the bytes are their own
// code points. 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to the C1 controls.
const uint16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

uint32_t CharOf1252(unsigned char byte) {
  if (byte >= 0x80 && byte <= 0x9F) return kHigh[byte - 0x80];
  return byte;
}

unsigned char ByteOf1252(uint32_t ch) {
  if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return static_cast<unsigned char>(ch);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == ch) return static_cast<unsigned char>(0x80 + i);
  return '?';
}

size_t Utf8To1252InPlace(char *text, size_t length) {
  // Most client text is ASCII, which stays where it is: skip the leading
  // ASCII run eight bytes at a time before converting anything.
  size_t in = 0;
  while (length - in >= 8) {
    uint64_t word;
    memcpy(&word, text + in, 8);
    if ((word & 0x8080808080808080ull) != 0) break;
    in += 8;
  }
  while (in < length && static_cast<unsigned char>(text[in]) < 0x80) ++in;
  size_t out = in;
  while (in < length) {
    unsigned char c = static_cast<unsigned char>(text[in]);
    if (c < 0x80) {
      text[out++] = static_cast<char>(c);
      ++in;
      continue;
    }
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    uint32_t ch = extra == 3 ? (c & 0x07u) : extra == 2 ? (c & 0x0Fu) : (c & 0x1Fu);
    bool bad = extra < 0 || c > 0xF4;
    size_t i = 1;
    for (; !bad && i <= static_cast<size_t>(extra); ++i) {
      // Bounds before the read: a sequence cut by the end is malformed.
      if (in + i >= length || (static_cast<unsigned char>(text[in + i]) & 0xC0) != 0x80) {
        bad = true;
        break;
      }
      ch = (ch << 6) | (static_cast<unsigned char>(text[in + i]) & 0x3Fu);
    }
    if (bad) {
      text[out++] = '?';
      in += i;  // skip the lead byte and the continuation bytes seen
      continue;
    }
    text[out++] = static_cast<char>(ByteOf1252(ch));
    in += static_cast<size_t>(extra) + 1;
  }
  return out;
}

void Append1252AsUtf8(std::string *out, const char *text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    uint32_t ch = CharOf1252(static_cast<unsigned char>(text[i]));
    if (ch < 0x80) {
      out->push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (ch >> 6)));
      out->push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xE0 | (ch >> 12)));
      out->push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
  }
}

}  // namespace dodazez
