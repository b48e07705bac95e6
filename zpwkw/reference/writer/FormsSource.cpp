// Tax forms table text form and file writer (FormsSource.h). Descriptions are
// UTF-8 in the text and single-byte Windows-1252 in the file.
#include "reference/writer/FormsSource.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "platform/ByteOrder.h"
#include "platform/WinString.h"

namespace {

// Byte sizes of the blocks BuildFile writes: each directory entry is a four-byte key, an offset
// and a size. A header record is kFormHeader, the parts, kInfoSize and kSecondSize in a row, so a
// form with 2 parts takes 56 + 32 + 156 + 36 = 280 bytes.
enum : unsigned int {
  kHeaderSize = 116,
  kDirEntry = 12,
  kDescSize = 36,
  kFormHeader = 56,
  kPartSize = 16,
  kInfoSize = 156,
  kSecondSize = 36,
  kFieldSize = 52,
};

// Unicode code points of Windows-1252 bytes 0x80-0x9F; the five bytes the
// code page leaves undefined map to the C1 control of the same value.
const uint16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                            0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                            0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes a little-endian field at a place the vector already holds.
void Put32(std::vector<unsigned char> *o, size_t at, uint32_t v) { EncodeFixed32(o->data() + at, v); }

// PrintText writes form codes bare, so a character that Tokenize would take as a separator, quote
// or comment start cannot be part of one.
bool CodeChar(unsigned char c) { return c > 0x20 && c < 0x7F && c != '"' && c != '#' && c != '=' && c != '\\'; }

// Handles code points up to 0xFFFF, which covers all of kHigh. 0x20AC becomes E2 82 AC: the top 4
// bits, the middle 6 and the low 6.
void AppendUtf8(std::string *s, uint32_t cp) {
  if (cp < 0x80) {
    *s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *s += static_cast<char>(0xC0 | cp >> 6);
    *s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *s += static_cast<char>(0xE0 | cp >> 12);
    *s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Splits a line into tokens; key="quoted text" keeps its quotes' content with
// the escapes \" \\ \xHH undone (as raw bytes, marked by a 0x01 prefix so a
// later UTF-8 decode leaves them alone). Comments start at # outside quotes.
bool Tokenize(const std::string &line, std::vector<std::string> *tok, std::string *why) {
  tok->clear();
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    std::string t;
    // Blanks end a token outside quotes but are consumed inside them, so en="A B" stays one token.
    // A # leaves this loop without being consumed, and the outer loop then stops at it.
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
      if (line[i] == '#') break;
      if (line[i] == '"') {
        ++i;
        // QuotedValue looks for this byte first to tell a quoted value from a bare word, so that
        // en="" is accepted as an empty description while en= is refused.
        t += '\x02';  // marks quoted content
        bool closed = false;
        while (i < line.size()) {
          char q = line[i++];
          if (q == '"') {
            closed = true;
            break;
          }
          if (q == '\\') {
            // A backslash as the last character leaves closed false, so the line is reported as
            // having no closing quote.
            if (i >= line.size()) break;
            char e = line[i++];
            if (e == '"' || e == '\\') {
              t += e;
            } else if (e == 'x' && i + 1 < line.size() && isxdigit(static_cast<unsigned char>(line[i])) &&
                       isxdigit(static_cast<unsigned char>(line[i + 1]))) {
              // Exactly two hex digits are taken: \xe9 is stored as the pair 01 E9, and any digits
              // after them are ordinary text. Raw control characters are refused below, so a 0x01
              // in quoted content comes from here.
              char hex[3] = {line[i], line[i + 1], 0};
              t += '\x01';
              t += static_cast<char>(strtoul(hex, nullptr, 16));
              i += 2;
            } else {
              *why = "unknown escape in quoted text (use \\\" \\\\ or \\xHH)";
              return false;
            }
          } else if (static_cast<unsigned char>(q) < 0x20 && q != '\t') {
            *why = "control characters in quoted text are written as \\xHH";
            return false;
          } else {
            t += q;
          }
        }
        if (!closed) {
          *why = "quoted text without its closing quote";
          return false;
        }
      } else {
        t += line[i++];
      }
    }
    tok->push_back(t);
  }
  return true;
}

// Decodes the quoted value of a token (after "key=") into Windows-1252.
bool QuotedValue(const std::string &v, std::string *out, std::string *why) {
  if (v.empty() || v[0] != '\x02') {
    *why = "descriptions are written in double quotes";
    return false;
  }
  out->clear();
  std::string run;
  // Runs one step past the end so that the text after the last marker is converted too. Each run
  // between markers is decoded on its own, so a UTF-8 sequence cannot continue across an escape:
  // \xc3\xa9 gives the two file bytes C3 A9, not one letter.
  for (size_t i = 1; i <= v.size(); ++i) {
    if (i == v.size() || v[i] == '\x01') {
      std::string bytes;
      if (!CFormsSource::Utf8ToCp1252(run, &bytes)) {
        *why = "text that is not UTF-8 or has a letter outside Windows-1252";
        return false;
      }
      *out += bytes;
      run.clear();
      if (i < v.size()) {
        // Bounds the read of the raw byte that follows the marker.
        if (i + 1 >= v.size()) break;
        *out += v[i + 1];
        ++i;
      }
    } else {
      run += v[i];
    }
  }
  return true;
}

// The reverse of Tokenize plus QuotedValue. Bytes that would break the quoting or have no
// printable form become escapes; a tab comes out as \x09, though the parser also takes it raw.
std::string Quote(const std::string &bytes) {
  std::string s = "\"";
  for (unsigned char c : bytes) {
    // A table value below 0x100 singles out the five undefined bytes, which map to themselves; the
    // defined ones all lie above it. Thus 0x81 prints as \x81, while 0x80 prints as the euro sign.
    bool undefined = c >= 0x80 && c <= 0x9F && kHigh[c - 0x80] < 0x100;
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || undefined) {
      char t[8];
      snprintf(t, sizeof t, "\\x%02x", c);
      s += t;
    } else {
      s += CFormsSource::Cp1252ToUtf8(std::string(1, static_cast<char>(c)));
    }
  }
  return s + "\"";
}

// These words must stay the same as the ones ParseText accepts after store=, or printed text would
// not parse again.
const char *StoreName(CFormsSource::Store s) {
  return s == CFormsSource::kStoreRecords ? "records" : (s == CFormsSource::kStoreHeader ? "header" : "none");
}

}  // namespace

// Decodes one- to three-byte sequences and maps each code point back to one byte; E2 82 AC gives
// 0x20AC, the first table entry, hence byte 0x80. On failure *out holds what was converted so far.
bool CFormsSource::Utf8ToCp1252(const std::string &utf8, std::string *out) {
  out->clear();
  const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8.data());
  size_t n = utf8.size();
  for (size_t i = 0; i < n;) {
    uint32_t cp;
    unsigned char c = p[i];
    if (c < 0x80) {
      cp = c;
      i += 1;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      cp = (c & 0x1Fu) << 6 | (p[i + 1] & 0x3Fu);
      // Refuses overlong forms: C0 80 would decode to 0, which has a one-byte encoding. The
      // three-byte branch does the same below 0x800.
      if (cp < 0x80) return false;
      i += 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      cp = (c & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu);
      if (cp < 0x800) return false;
      i += 3;
    } else {
      return false;  // not UTF-8, or a letter beyond the code page anyway
    }
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      *out += static_cast<char>(cp);
      continue;
    }
    // 0x80-0x9F must go through the table too: U+0081 is found there and gives 0x81, but U+0080 is
    // absent and is refused, since byte 0x80 means the euro sign.
    const uint16_t *hit = std::find(kHigh, kHigh + 32, static_cast<uint16_t>(cp));
    if (hit == kHigh + 32) return false;
    *out += static_cast<char>(0x80 + (hit - kHigh));
  }
  return true;
}

// Cannot fail, since each of the 256 byte values has a code point, and Utf8ToCp1252 brings back
// the same bytes.
std::string CFormsSource::Cp1252ToUtf8(const std::string &bytes) {
  std::string s;
  for (unsigned char c : bytes) AppendUtf8(&s, c >= 0x80 && c <= 0x9F ? kHigh[c - 0x80] : c);
  return s;
}

// Clears the object first and stops at the first bad line, so after a failure it holds the forms
// parsed up to there.
bool CFormsSource::ParseText(const std::string &text, std::string *error) {
  *this = CFormsSource();
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  auto fail = [&](const std::string &why) {
    *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    std::vector<std::string> tok;
    std::string why;
    if (!Tokenize(line, &tok, &why)) return fail(why);
    if (tok.empty()) continue;
    if (tok[0] == "value") {
      char *end = nullptr;
      errno = 0;
      // Base 0 takes decimal, 0x hex and octal with a leading 0, so 010 is 8. With a wrong token
      // count end stays null, which is why the count is tested first below. The minus sign needs
      // its own test because strtoull negates modulo 2^64 instead of failing. A later value
      // statement replaces an earlier one.
      unsigned long long v = tok.size() == 2 ? strtoull(tok[1].c_str(), &end, 0) : 0;
      if (tok.size() != 2 || errno != 0 || end == tok[1].c_str() || *end != '\0' || v > 0xFFFFFFFFull ||
          tok[1][0] == '-')
        return fail("value takes one number, 0 to 0xffffffff");
      m_nValue = static_cast<uint32_t>(v);
    } else if (tok[0] == "form") {
      if (tok.size() < 2) return fail("form needs a three-character code");
      Form f;
      f.szCode = tok[1];
      f.nLine = lineNo;
      if (f.szCode.size() != 3 || !CodeChar(f.szCode[0]) || !CodeChar(f.szCode[1]) || !CodeChar(f.szCode[2]))
        return fail("form code '" + tok[1] + "': three characters, no space, quote, '#', '=' or '\\'");
      for (size_t t = 2; t < tok.size(); ++t) {
        // Splits at the first '=', so a description may contain more of them. Fields come in any
        // order, and a repeated one overwrites the earlier.
        size_t eq = tok[t].find('=');
        std::string key = tok[t].substr(0, eq), val = eq == std::string::npos ? "" : tok[t].substr(eq + 1);
        if (key == "en" || key == "fr") {
          std::string *dst = key == "en" ? &f.szEnglish : &f.szFrench;
          if (!QuotedValue(val, dst, &why)) return fail(key + ": " + why);
          // Measured after conversion, so an accented letter counts as one although it takes two
          // bytes in the text.
          if (dst->size() > kDescSize) return fail(key + ": more than 36 characters");
          // ReadFile ends a description at its first zero byte, so anything after one would be
          // lost.
          if (dst->find('\0') != std::string::npos) return fail(key + ": a description holds no zero byte");
        } else if (key == "store") {
          if (val == "records") {
            f.nStore = kStoreRecords;
          } else if (val == "header") {
            f.nStore = kStoreHeader;
          } else if (val == "none") {
            f.nStore = kStoreNone;
          } else {
            return fail("store is records, header or none");
          }
        } else if (key == "parts") {
          char *end = nullptr;
          long v = strtol(val.c_str(), &end, 10);
          // An empty value would otherwise pass as 0. Numbers too large for a long saturate and
          // fail the upper limit, so errno is not needed.
          if (val.empty() || *end != '\0' || v < 0 || v > 1000) return fail("parts is 0 to 1000");
          f.nParts = static_cast<uint32_t>(v);
        } else {
          return fail("unknown form field '" + key + "'");
        }
      }
      // Two forms with one code would put equal keys in the directory, and ReadFile would merge
      // them into one form.
      for (const Form &g : m_forms)
        if (g.szCode == f.szCode) return fail("form " + f.szCode + " appears twice");
      m_forms.push_back(f);
    } else {
      return fail("unknown statement '" + tok[0] + "'");
    }
  }
  return true;
}

std::string CFormsSource::PrintText() const {
  std::string s;
  char t[32];
  snprintf(t, sizeof t, "value %u\n", m_nValue);
  s += t;
  for (const Form &f : m_forms) {
    s += "form " + f.szCode + " store=" + StoreName(f.nStore);
    if (f.nParts != 0) s += " parts=" + std::to_string(f.nParts);
    s += " en=" + Quote(f.szEnglish) + " fr=" + Quote(f.szFrench) + "\n";
  }
  return s;
}

// Builds the record that BuildFile stores for every form. With 2 parts the info block starts at 56
// + 32 = 88, the English text at 160 and the French at 196. The sizes stored at 8, 28, 48 and 52
// are what ReadFile uses to find that block again. Bytes not set here stay zero, the part entries
// included.
std::vector<unsigned char> CFormsSource::HeaderRecord(const Form &form) {
  std::vector<unsigned char> r(kFormHeader + kPartSize * form.nParts + kInfoSize + kSecondSize, 0);
  Put32(&r, 8, kFormHeader);
  Put32(&r, 28, kInfoSize);
  Put32(&r, 32, kSecondSize);
  Put32(&r, 36, kFieldSize);
  Put32(&r, 48, kPartSize);
  Put32(&r, 52, form.nParts);
  size_t info = kFormHeader + kPartSize * form.nParts;
  Put32(&r, info, kInfoSize);
  // A description of the full 36 bytes fills its field with no terminating zero; a shorter one is
  // padded by the zeros already there.
  memcpy(&r[info + 72], form.szEnglish.data(), std::min<size_t>(form.szEnglish.size(), kDescSize));
  memcpy(&r[info + 108], form.szFrench.data(), std::min<size_t>(form.szFrench.size(), kDescSize));
  return r;  // the second block says F = 0: no field entries
}

// Collects directory entries and records separately, then joins them behind the header. It expects
// three-character codes, as ParseText and ReadFile produce, so that each key is exactly 4 bytes.
// On failure *out is left untouched.
bool CFormsSource::BuildFile(std::vector<unsigned char> *out, std::string *error) const {
  struct Dir {
    std::string key;
    uint32_t offset, size;
  };
  std::vector<Dir> dir;
  std::vector<unsigned char> records;
  size_t entries = 0;
  // The directory size must be known before the first record, because stored offsets count from
  // the start of the file. One records form and one none form give 3 + 1 entries, so base is 116 +
  // 48 = 164.
  for (const Form &f : m_forms) entries += f.nStore == kStoreNone ? 1 : 3;
  const size_t base = kHeaderSize + kDirEntry * entries;
  for (const Form &f : m_forms) {
    // Keeps the memcpy below within the 36-byte field it copies into.
    if (f.szEnglish.size() > kDescSize || f.szFrench.size() > kDescSize) {
      *error = "form " + f.szCode + ": a description has more than 36 characters";
      return false;
    }
    if (f.nStore == kStoreRecords) {
      for (int lang = 0; lang < 2; ++lang) {
        std::string key = f.szCode + (lang == 0 ? "E" : "F");
        const std::string &text = lang == 0 ? f.szEnglish : f.szFrench;
        // The offset is taken before the key is appended, so it points at the key itself; the size
        // is 4 + 36 = 40.
        dir.push_back({key, static_cast<uint32_t>(base + records.size()), 4 + kDescSize});
        records.insert(records.end(), key.begin(), key.end());
        size_t at = records.size();
        records.resize(at + kDescSize, 0);
        memcpy(&records[at], text.data(), text.size());
      }
    }
    std::vector<unsigned char> h = HeaderRecord(f);
    uint32_t hOffset = static_cast<uint32_t>(base + records.size());
    dir.push_back({f.szCode + "H", hOffset, static_cast<uint32_t>(h.size())});
    // Three keys share one record here. It starts with zero bytes, not with its key, and that is
    // how ReadFile tells this form of storage from separate records.
    if (f.nStore == kStoreHeader) {
      dir.push_back({f.szCode + "E", hOffset, static_cast<uint32_t>(h.size())});
      dir.push_back({f.szCode + "F", hOffset, static_cast<uint32_t>(h.size())});
    }
    records.insert(records.end(), h.begin(), h.end());
  }
  // Sorted by the key bytes as unsigned values, as the reader searches.
  std::sort(dir.begin(), dir.end(), [](const Dir &a, const Dir &b) {
    // Only the directory is reordered. The records stay in form order, from which ReadFile
    // restores the order of m_forms.
    return memcmp(a.key.data(), b.key.data(), 4) < 0;
  });
  // Header bytes other than the three fields set next stay zero. The vector is exactly base bytes
  // long, so records appended at the end land on the offsets already stored.
  out->assign(base, 0);
  Put32(out, 4, m_nValue);
  Put32(out, 8, kHeaderSize);
  Put32(out, 12, static_cast<uint32_t>(kDirEntry * dir.size()));
  for (size_t i = 0; i < dir.size(); ++i) {
    memcpy(&(*out)[kHeaderSize + kDirEntry * i], dir[i].key.data(), 4);
    Put32(out, kHeaderSize + kDirEntry * i + 4, dir[i].offset);
    Put32(out, kHeaderSize + kDirEntry * i + 8, dir[i].size);
  }
  out->insert(out->end(), records.begin(), records.end());
  return true;
}

// Gathers the directory entries by form code, then rebuilds each form from its records.
// Differences the text form cannot express go to *warnings and still return true; only bounds
// errors fail.
bool CFormsSource::ReadFile(const std::vector<unsigned char> &bytes, std::string *error, std::string *warnings) {
  *this = CFormsSource();
  std::string ignored;
  if (warnings == nullptr) warnings = &ignored;
  const uint64_t size = bytes.size();
  if (size < kHeaderSize) {
    *error = "shorter than the 116-byte header";
    return false;
  }
  m_nValue = DecodeFixed32(&bytes[4]);
  // Held in 64 bits so that the sum of two 32-bit values cannot wrap past the size check.
  uint64_t dirOffset = DecodeFixed32(&bytes[8]), dirSize = DecodeFixed32(&bytes[12]);
  if (dirSize % kDirEntry != 0 || dirOffset + dirSize > size) {
    *error = "the directory lies outside the file or is not whole 12-byte entries";
    return false;
  }
  struct Seen {
    uint64_t first = UINT64_MAX;   // lowest record offset, for file order
    // -1 means the form has no such key; 64 bits leave room for it beside every 32-bit offset.
    int64_t eOff = -1, fOff = -1, hOff = -1;
    uint32_t eSize = 0, fSize = 0, hSize = 0;
  };
  std::map<std::string, Seen> forms;
  for (uint64_t i = 0; i < dirSize / kDirEntry; ++i) {
    const unsigned char *e = &bytes[dirOffset + kDirEntry * i];
    std::string code(reinterpret_cast<const char *>(e), 3);
    char kind = static_cast<char>(e[3]);
    uint32_t off = DecodeFixed32(e + 4), len = DecodeFixed32(e + 8);
    // Later reads rely on this check: a record's offset plus its size stays inside the file.
    if (static_cast<uint64_t>(off) + len > size) {
      *error = "record " + std::string(reinterpret_cast<const char *>(e), 4) + " lies outside the file";
      return false;
    }
    if (kind != 'E' && kind != 'F' && kind != 'H') {
      *warnings += "key " + std::string(reinterpret_cast<const char *>(e), 4) + ": kind unknown to the text form, dropped\n";
      continue;
    }
    Seen &s = forms[code];
    s.first = std::min<uint64_t>(s.first, off);
    (kind == 'E' ? s.eOff : kind == 'F' ? s.fOff : s.hOff) = off;
    (kind == 'E' ? s.eSize : kind == 'F' ? s.fSize : s.hSize) = len;
  }
  std::vector<std::pair<uint64_t, std::string>> order;
  for (const auto &kv : forms) order.push_back({kv.second.first, kv.first});
  // The directory is sorted by key, so file order comes from the lowest offset of each form; equal
  // offsets fall back to the code.
  std::sort(order.begin(), order.end());
  for (const auto &o : order) {
    const Seen &s = forms[o.second];
    Form f;
    f.szCode = o.second;
    std::string headerEn, headerFr;
    if (s.hOff >= 0) {
      const unsigned char *r = &bytes[s.hOff];
      if (s.hSize >= kFormHeader) {
        uint32_t p = DecodeFixed32(r + 8), b = DecodeFixed32(r + 28), k = DecodeFixed32(r + 52), ps = DecodeFixed32(r + 48);
        uint64_t info = p + static_cast<uint64_t>(k) * ps;
        // 144 is 108 + 36, the end of the French text, so info blocks of other sizes are read as
        // long as both descriptions fit. The 64-bit sum cannot overflow even with all four values
        // at their maximum.
        if (b >= 144 && info + b <= s.hSize) {
          // Parts of another size cannot be written back by HeaderRecord, so their count is
          // dropped.
          f.nParts = ps == kPartSize ? k : 0;
          const char *t = reinterpret_cast<const char *>(r + info);
          headerEn.assign(t + 72, strnlen(t + 72, kDescSize));
          headerFr.assign(t + 108, strnlen(t + 108, kDescSize));
        } else {
          *warnings += "form " + f.szCode + ": header record without its form info block\n";
        }
      }
    } else {
      *warnings += "form " + f.szCode + ": no header record; one is written when built again\n";
    }
    // A description record repeats its key in its first 4 bytes, compared without regard to case.
    auto isRecord = [&](int64_t off, uint32_t len, char kind) {
      return off >= 0 && len >= 4 && _strnicmp(reinterpret_cast<const char *>(&bytes[off]), (f.szCode + kind).c_str(), 4) == 0;
    };
    auto recordText = [&](int64_t off, uint32_t len) {
      const char *t = reinterpret_cast<const char *>(&bytes[off + 4]);
      // Call only after isRecord has accepted the record, since len - 4 would wrap for a shorter
      // one.
      return std::string(t, strnlen(t, std::min<uint32_t>(len - 4, kDescSize)));
    };
    if (s.eOff < 0 && s.fOff < 0) {
      f.nStore = kStoreNone;
      f.szEnglish = headerEn;
      f.szFrench = headerFr;
    } else if (isRecord(s.eOff, s.eSize, 'E') && isRecord(s.fOff, s.fSize, 'F')) {
      f.nStore = kStoreRecords;
      f.szEnglish = recordText(s.eOff, s.eSize);
      f.szFrench = recordText(s.fOff, s.fSize);
      // The record texts win, and building again writes them into the header record as well.
      if (f.szEnglish != headerEn || f.szFrench != headerFr)
        *warnings += "form " + f.szCode + ": header record descriptions differ from the records; records kept\n";
    } else {
      // Also reached when just one of E and F is present or valid; the texts then come from the
      // header record, and are empty if there is none.
      f.nStore = kStoreHeader;
      f.szEnglish = headerEn;
      f.szFrench = headerFr;
      if (s.eOff != s.hOff || s.fOff != s.hOff)
        *warnings += "form " + f.szCode + ": E and F keys lead to records that are not descriptions; printed as store=header\n";
    }
    m_forms.push_back(f);
  }
  return true;
}
