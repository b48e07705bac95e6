// Keyword dictionary text form and file writer (DictSource.h). The writer
// sorts the id index by signed id and the alphabetical index by case-folded
// name, exactly as CKwList's binary searches expect.
#include "reference/writer/DictSource.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/ByteOrder.h"
#include "platform/WinString.h"

namespace {

// Converts a keyword dictionary between an editable text form and the binary system file.
// ParseText or ReadFile fills the object, and PrintText or BuildFile writes it out again. Both
// inputs first reset the object, so a failed call leaves it partly filled. Text parsing checks
// syntax and number ranges, while rules that need the whole dictionary, such as unique ids and
// names that fit the width, wait for BuildFile. The indexes are not kept in the object: ReadFile
// steps over them and BuildFile sorts new ones.
enum : unsigned int {
  // 12 bytes of fixed fields plus 1001 directory entries of 4 bytes: 12 + 4004 = 4016.
  kHeaderSize = 4016,
  kDictSection = 4,
  kEntrySize = 18,
  // 16 label bytes, the signed year test at 16 and one zero byte.
  kCategorySize = 18,
  kMaxPart = 65535,
};

// Appends a little-endian field.
void Put16(std::vector<unsigned char> *o, unsigned v) {
  size_t at = o->size();
  o->resize(at + 2);
  EncodeFixed16(o->data() + at, static_cast<uint16_t>(v));
}
void Put32(std::vector<unsigned char> *o, uint32_t v) {
  size_t at = o->size();
  o->resize(at + 4);
  EncodeFixed32(o->data() + at, v);
}

// Printable ASCII only. '#' is excluded because ParseText cuts a line there, and the unsigned
// parameter keeps bytes from 0x80 up out of the range instead of turning them negative.
bool NameChar(unsigned char c) { return c > 0x20 && c < 0x7F && c != '#' && c != '=' && c != '"'; }

bool ValidName(const std::string &s, size_t max) {
  if (s.empty() || s.size() > max) return false;
  for (unsigned char c : s)
    if (!NameChar(c)) return false;
  return true;
}

// Whole-token integer in [lo, hi], decimal or 0x hex.
bool ParseInt(const std::string &s, long long lo, long long hi, long long *v) {
  if (s.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would reject
  // a good number. *v is written only when every check has passed.
  errno = 0;
  char *end = nullptr;
  long long x = strtoll(s.c_str(), &end, 0);
  if (errno != 0 || end == s.c_str() || *end != '\0' || x < lo || x > hi) return false;
  *v = x;
  return true;
}

bool ParseHex(const std::string &s, std::vector<unsigned char> *out) {
  // Two digits make one byte, and the byte count must fit the u16 length that BuildFile puts
  // before the block.
  if (s.size() % 2 != 0 || s.size() / 2 > 65535) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    char pair[3] = {s[i], s[i + 1], 0};
    char *end = nullptr;
    if (!isxdigit(static_cast<unsigned char>(pair[0])) || !isxdigit(static_cast<unsigned char>(pair[1])))
      return false;
    out->push_back(static_cast<unsigned char>(strtoul(pair, &end, 16)));
  }
  return true;
}

std::string Hex(const std::vector<unsigned char> &b) {
  std::string s;
  char t[3];
  for (unsigned char c : b) {
    snprintf(t, sizeof t, "%02x", c);
    s += t;
  }
  return s;
}

// f must hold exactly one conversion that takes a long long, as the formats in kFields do.
std::string Fmt(const char *f, long long v) {
  char t[64];
  snprintf(t, sizeof t, f, v);
  return t;
}

// Entry fields as key=value tokens; keys of one table, so parse and print agree.
struct Field {
  const char *key;
  long long max;
  const char *fmt;  // print format
};
// The position of a row is the case number in GetField and SetField, so a row added or moved here
// needs the same change in both. The maximum is what keeps a value inside its bits, since SetField
// does not mask it.
const Field kFields[] = {
    {"class", 3, "%lld"},         {"fbits", 15, "%lld"},     {"fnum", 1023, "%lld"},
    {"cat", 255, "%lld"},         {"years", 255, "0x%02llx"}, {"attr", 0xFFFF, "0x%04llx"},
    {"number", 0xFFFF, "%lld"},   {"res6", 0xFFFF, "%lld"},  {"res12", 0xFFFFFFFFLL, "0x%08llx"},
};

// The flags word packs three fields: class in bits 0-1, fbits in bits 2-5, fnum in bits 6-15. For
// example class 2, fbits 3 and fnum 5 give 2 + 12 + 320 = 334.
long long GetField(const _KWDICT_S &e, int i) {
  switch (i) {
    case 0: return e.flags & 3;
    case 1: return (e.flags >> 2) & 15;
    case 2: return e.flags >> 6;
    case 3: return e.category;
    case 4: return e.yearBits;
    case 5: return e.attributes;
    case 6: return e.number;
    case 7: return e.reserved6;
    default: {
      const unsigned char *p = e.reserved12;
      return DecodeFixed32(p);
    }
  }
}

// Replaces one field and keeps its neighbours in the flags word. v must already be within the
// maximum from kFields, or it would spill into the next field.
void SetField(_KWDICT_S *e, int i, long long v) {
  unsigned u = static_cast<unsigned>(v);
  switch (i) {
    case 0: e->flags = static_cast<uint16_t>((e->flags & ~3u) | u); break;
    case 1: e->flags = static_cast<uint16_t>((e->flags & ~(15u << 2)) | u << 2); break;
    case 2: e->flags = static_cast<uint16_t>((e->flags & 63u) | u << 6); break;
    case 3: e->category = static_cast<uint8_t>(u); break;
    case 4: e->yearBits = static_cast<uint8_t>(u); break;
    case 5: e->attributes = static_cast<uint16_t>(u); break;
    case 6: e->number = static_cast<uint16_t>(u); break;
    case 7: e->reserved6 = static_cast<uint16_t>(u); break;
    default:
      EncodeFixed32(e->reserved12, static_cast<uint32_t>(v));
  }
}

// Parses key=value tokens from position first on into an entry.
bool ParseFields(const std::vector<std::string> &tok, size_t first, _KWDICT_S *e, std::string *why) {
  // Tokens may come in any order, a repeated key takes its last value, and fields not named keep
  // what the entry already holds.
  for (size_t t = first; t < tok.size(); ++t) {
    size_t eq = tok[t].find('=');
    std::string key = tok[t].substr(0, eq);
    int found = -1;
    for (int i = 0; i < static_cast<int>(sizeof kFields / sizeof kFields[0]); ++i)
      if (key == kFields[i].key) found = i;
    long long v = 0;
    // A token without '=' is refused here, before eq + 1 is used to find the value.
    if (eq == std::string::npos || found < 0) {
      *why = "unknown field '" + tok[t] + "'";
      return false;
    }
    if (!ParseInt(tok[t].substr(eq + 1), 0, kFields[found].max, &v)) {
      *why = "bad value in '" + tok[t] + "' (0 to " + std::to_string(kFields[found].max) + ")";
      return false;
    }
    SetField(e, found, v);
  }
  return true;
}

std::string PrintFields(const _KWDICT_S &e) {
  std::string s;
  for (int i = 0; i < static_cast<int>(sizeof kFields / sizeof kFields[0]); ++i) {
    long long v = GetField(e, i);
    // Zero fields are left out, so text reads back the same only into an entry that starts with
    // zeros.
    if (v != 0) s += std::string(" ") + kFields[i].key + "=" + Fmt(kFields[i].fmt, v);
  }
  return s;
}

// Appends one 18-byte entry, moving fields to where older versions keep them. With flags 334 and
// version 8, byte 8 becomes 5 and the flags word 14. The moved values must fit one byte; BuildFile
// refuses keywords whose values do not.
void PutEntry(std::vector<unsigned char> *o, const _KWDICT_S &e, int32_t version) {
  uint16_t flags = e.flags;
  uint16_t number = e.number;
  unsigned char byte8 = e.byte8, byte10 = e.byte10;
  if (version <= 8) {  // bits 6-15 of the flags travel in byte 8
    byte8 = static_cast<unsigned char>(flags >> 6);
    flags &= 63;
  }
  if (version <= 4) {  // the number travels in byte 10
    byte10 = static_cast<unsigned char>(number);
    number = 0;
  }
  Put16(o, static_cast<uint16_t>(e.id));
  Put16(o, flags);
  Put16(o, number);
  Put16(o, e.reserved6);
  o->push_back(byte8);
  o->push_back(e.category);
  o->push_back(byte10);
  o->push_back(e.yearBits);
  o->insert(o->end(), e.reserved12, e.reserved12 + 4);
  Put16(o, e.attributes);
}

}  // namespace

std::string CDictSource::FileName(int txMode, int year, char letter) {
  char name[32];
  // Mode 1, year 2024 and letter E give "ZP1W1_24.ZPE". The mode becomes a single character, so it
  // has to be 0 to 9.
  snprintf(name, sizeof name, "ZP%cW1_%.2d.ZP%c", static_cast<char>('0' + txMode), year % 100, letter);
  return name;
}

bool CDictSource::ParseText(const std::string &text, std::string *error) {
  *this = CDictSource();
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  bool haveCategories = false;
  auto fail = [&](const std::string &why) {
    *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    // The comment is cut before the line is split, so a '#' ends the statement even inside a
    // token.
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream ls(line);
    std::vector<std::string> tok;
    for (std::string t; ls >> t;) tok.push_back(t);
    if (tok.empty()) continue;
    const std::string &kw = tok[0];
    long long v = 0;
    if (kw == "version" || kw == "year" || kw == "width" || kw == "header-size") {
      if (tok.size() != 2) return fail("'" + kw + "' takes one value");
      // The header size starts at 17 because the width sits at byte 16 of the section header. The
      // year range is that of the signed 16-bit field it is stored in.
      long long lo = kw == "header-size" ? 17 : (kw == "year" ? -32768 : 0);
      long long hi = kw == "width" ? 254 : (kw == "year" ? 32767 : 0x7FFFFFFF);
      if (!ParseInt(tok[1], lo, hi, &v)) return fail("bad " + kw + " '" + tok[1] + "'");
      if (kw == "version") m_nVersion = static_cast<int32_t>(v);
      if (kw == "year") m_nYear = static_cast<int16_t>(v);
      if (kw == "width") m_nWidth = static_cast<unsigned int>(v);
      if (kw == "header-size") m_nHeaderSize = static_cast<uint32_t>(v);
    } else if (kw == "category") {
      if (tok.size() < 3) return fail("category needs a number and yeartest=");
      // The number is only a check on the order: a category is known by its position, which is
      // what the category byte of an entry refers to.
      if (!ParseInt(tok[1], 0, 255, &v) || v != static_cast<long long>(m_categories.size()))
        return fail("categories are numbered 0, 1, 2, ... in order; expected " +
                    std::to_string(m_categories.size()));
      Category c;
      bool haveTest = false;
      for (size_t t = 2; t < tok.size(); ++t) {
        if (tok[t].compare(0, 9, "yeartest=") == 0) {
          if (!ParseInt(tok[t].substr(9), -128, 127, &v)) return fail("bad yeartest '" + tok[t] + "'");
          c.nYearTest = static_cast<int8_t>(v);
          haveTest = true;
        } else if (tok[t].compare(0, 6, "label=") == 0) {
          c.szLabel = tok[t].substr(6);
          // A label may fill all 16 bytes, and then has no terminator in the file.
          if (!ValidName(c.szLabel, 16)) return fail("bad label '" + tok[t] + "' (1 to 16 characters)");
        } else {
          return fail("unknown category field '" + tok[t] + "'");
        }
      }
      if (!haveTest) return fail("category needs yeartest=");
      m_categories.push_back(c);
      haveCategories = true;
    } else if (kw == "skip1" || kw == "skip2") {
      if (tok.size() != 2) return fail("'" + kw + "' takes one hex string");
      if (!ParseHex(tok[1], kw == "skip1" ? &m_skip1 : &m_skip2)) return fail("bad hex in " + kw);
    } else if (kw == "placeholder") {
      if (tok.size() < 2 || tok[1].compare(0, 3, "id=") != 0 ||
          !ParseInt(tok[1].substr(3), -32768, 32767, &v))
        return fail("placeholder needs id=N first");
      // Starting from a zeroed entry makes a second placeholder statement replace the first one
      // completely.
      m_placeholder = _KWDICT_S{};
      m_placeholder.id = static_cast<int16_t>(v);
      std::string why;
      if (!ParseFields(tok, 2, &m_placeholder, &why)) return fail(why);
    } else if (kw == "keyword") {
      if (tok.size() < 3) return fail("keyword needs an id and a name");
      Keyword k;
      if (!ParseInt(tok[1], -32768, 32767, &v)) return fail("bad keyword id '" + tok[1] + "'");
      k.entry.id = static_cast<int16_t>(v);
      k.szName = tok[2];
      // The name and category are not checked yet, because width and category statements may still
      // follow. The line is kept so that BuildFile can point to it in its own errors.
      k.nLine = lineNo;
      std::string why;
      if (!ParseFields(tok, 3, &k.entry, &why)) return fail(why);
      m_keywords.push_back(k);
    } else {
      return fail("unknown statement '" + kw + "'");
    }
  }
  (void)haveCategories;
  return true;
}

std::string CDictSource::PrintText() const {
  std::string s;
  s += "version " + std::to_string(m_nVersion) + "\n";
  // Files of version 4 and earlier store neither year nor header size, so the text leaves both
  // out.
  if (m_nVersion >= 5) {
    s += "year " + std::to_string(m_nYear) + "\n";
    // A size of 20 goes unmentioned, so it must stay the value a new CDictSource starts with, or
    // printed text would read back differently.
    if (m_nHeaderSize != 20) s += "header-size " + std::to_string(m_nHeaderSize) + "\n";
  }
  s += "width " + std::to_string(m_nWidth) + "\n";
  for (size_t i = 0; i < m_categories.size(); ++i) {
    s += "category " + std::to_string(i) + " yeartest=" + std::to_string(m_categories[i].nYearTest);
    if (!m_categories[i].szLabel.empty()) s += " label=" + m_categories[i].szLabel;
    s += "\n";
  }
  if (!m_skip1.empty()) s += "skip1 " + Hex(m_skip1) + "\n";
  if (!m_skip2.empty()) s += "skip2 " + Hex(m_skip2) + "\n";
  std::string ph = PrintFields(m_placeholder);
  if (m_placeholder.id != 0 || !ph.empty()) s += "placeholder id=" + std::to_string(m_placeholder.id) + ph + "\n";
  for (const Keyword &k : m_keywords)
    s += "keyword " + std::to_string(k.entry.id) + " " + k.szName + PrintFields(k.entry) + "\n";
  return s;
}

bool CDictSource::BuildFile(std::vector<unsigned char> *out, std::string *error) const {
  auto fail = [&](const std::string &why, int line = 0) {
    *error = line > 0 ? "line " + std::to_string(line) + ": " + why : why;
    return false;
  };
  // One more than the keywords, because entry 0 is the placeholder.
  const size_t n = m_keywords.size() + 1;
  // Each name gets a fixed slot of the width plus a terminating zero.
  const size_t slot = m_nWidth + 1;
  if (m_nWidth > 254) return fail("width must be 0 to 254");
  // 3640 entries of 18 bytes take 65,520 bytes and one more would pass the limit, so 3639 keywords
  // remain beside the placeholder. This also keeps entry numbers within int16_t for the indexes
  // below.
  if (n * kEntrySize > kMaxPart) return fail("too many keywords: at most 3639 (the entry table is one 65,535-byte piece)");
  if (n * slot > kMaxPart) return fail("keyword text table over 65,535 bytes: fewer keywords or a smaller width");
  if (m_nVersion >= 5 && m_nHeaderSize < 17) return fail("header-size must be 17 or more");
  if (m_nVersion <= 4 && m_nWidth != 12)
    return fail("files of version 4 and earlier carry no width; readers take 12, so width must be 12");
  std::vector<Category> cats = m_categories;
  // The file stores the category count less one and so cannot express an empty table. The added
  // default also makes category 0 valid for entries.
  if (cats.empty()) cats.push_back(Category());
  if (cats.size() > 256) return fail("at most 256 categories");

  std::vector<const _KWDICT_S *> entries;
  std::vector<std::string> names;
  entries.push_back(&m_placeholder);
  names.push_back("");
  for (const Keyword &k : m_keywords) {
    // Holding names to the width leaves room for the zero at the end of each slot.
    if (!ValidName(k.szName, m_nWidth))
      return fail("keyword name '" + k.szName + "': 1 to " + std::to_string(m_nWidth) +
                      " characters, no space, '#', '=' or '\"'",
                  k.nLine);
    if (k.entry.category >= cats.size())
      return fail("keyword " + k.szName + ": category " + std::to_string(k.entry.category) + " is not defined",
                  k.nLine);
    // Up to version 8 this field travels in one byte, although the text form accepts values up to
    // 1023.
    if (m_nVersion <= 8 && (k.entry.flags >> 6) > 255)
      return fail("keyword " + k.szName + ": fnum above 255 does not fit a version 8 file", k.nLine);
    if (m_nVersion <= 4 && k.entry.number > 255)
      return fail("keyword " + k.szName + ": number above 255 does not fit a version 4 file", k.nLine);
    entries.push_back(&k.entry);
    names.push_back(k.szName);
  }
  if (m_placeholder.category >= cats.size()) return fail("placeholder: category is not defined");

  std::vector<int16_t> byId(n), byName(n);
  for (size_t i = 0; i < n; ++i) byId[i] = byName[i] = static_cast<int16_t>(i);
  // The placeholder takes part, so no keyword may reuse its id. With placeholder id 0 and keywords
  // 7 and -3, the index becomes 2, 0, 1.
  std::stable_sort(byId.begin(), byId.end(), [&](int16_t a, int16_t b) { return entries[a]->id < entries[b]->id; });
  // Equal ids are neighbours after sorting. The stable sort keeps them in entry order, so the
  // error points to the later keyword.
  for (size_t i = 1; i < n; ++i)
    if (entries[byId[i]]->id == entries[byId[i - 1]]->id)
      return fail("keyword id " + std::to_string(entries[byId[i]]->id) + " appears twice",
                  byId[i] > 0 ? m_keywords[byId[i] - 1].nLine : 0);
  // Position 0 keeps entry 0 (the empty name sorts first anyway).
  std::stable_sort(byName.begin() + 1, byName.end(), [&](int16_t a, int16_t b) {
    return _strnicmp(names[a].c_str(), names[b].c_str(), m_nWidth) < 0;
  });
  // Starts at 2 because position 1 has only the placeholder's empty name before it, which no valid
  // keyword name can equal.
  for (size_t i = 2; i < n; ++i)
    if (_strnicmp(names[byName[i]].c_str(), names[byName[i - 1]].c_str(), m_nWidth) == 0)
      return fail("keyword name " + names[byName[i]] + " appears twice (names compare without case)",
                  m_keywords[byName[i] - 1].nLine);

  std::vector<unsigned char> sec;
  if (m_nVersion >= 5) {
    Put32(&sec, m_nHeaderSize);
    Put32(&sec, 0);
    Put16(&sec, static_cast<uint16_t>(m_nYear));
    Put16(&sec, 0);
    Put32(&sec, static_cast<uint32_t>(n));
    sec.push_back(static_cast<unsigned char>(m_nWidth));
    // Pads with zeros up to the declared size. The 17 bytes written so far end with the width,
    // which a smaller size would cut off.
    sec.resize(m_nHeaderSize, 0);
  } else {
    Put16(&sec, 0);
    Put16(&sec, static_cast<uint16_t>(n));
  }
  for (size_t i = 0; i < n; ++i) PutEntry(&sec, *entries[i], m_nVersion);
  for (int16_t e : byId) Put16(&sec, static_cast<uint16_t>(e));
  // Storing the count less one lets 256 categories fit in a byte.
  sec.push_back(static_cast<unsigned char>(cats.size() - 1));
  for (const Category &c : cats) {
    size_t at = sec.size();
    sec.resize(at + kCategorySize, 0);
    memcpy(&sec[at], c.szLabel.data(), std::min<size_t>(c.szLabel.size(), 16));
    sec[at + 16] = static_cast<unsigned char>(c.nYearTest);
  }
  Put16(&sec, static_cast<uint16_t>(m_skip1.size()));
  sec.insert(sec.end(), m_skip1.begin(), m_skip1.end());
  Put16(&sec, static_cast<uint16_t>(m_skip2.size()));
  sec.insert(sec.end(), m_skip2.begin(), m_skip2.end());
  for (int16_t e : byName) Put16(&sec, static_cast<uint16_t>(e));
  // Names are written in entry order, not alphabetically, so the name of entry i starts at i times
  // the slot size.
  for (size_t i = 0; i < n; ++i) {
    size_t at = sec.size();
    sec.resize(at + slot, 0);
    memcpy(&sec[at], names[i].data(), names[i].size());
  }

  // The output is touched only now, after all checks, so a failed build leaves it as it was. Zeros
  // in the directory mark every other section as absent.
  out->assign(kHeaderSize, 0);
  memcpy(out->data(), "T1KW", 4);
  EncodeFixed32(out->data() + 4, static_cast<uint32_t>(m_nVersion));
  // Directory entry 4, at byte 28, points straight behind the header, where the section is
  // appended.
  EncodeFixed32(out->data() + 12 + 4 * kDictSection, kHeaderSize);
  out->insert(out->end(), sec.begin(), sec.end());
  return true;
}

// Takes the file apart in the order BuildFile writes it. Warnings are appended to whatever the
// string already holds, and may be null when the caller does not want them.
bool CDictSource::ReadFile(const std::vector<unsigned char> &bytes, std::string *error, std::string *warnings) {
  *this = CDictSource();
  std::string ignored;
  if (warnings == nullptr) warnings = &ignored;
  const size_t size = bytes.size();
  size_t pos = 0;
  auto fail = [&](const std::string &why) {
    *error = why;
    return false;
  };
  // take(k): the next k bytes, or null when the file ends first.
  auto take = [&](size_t k) -> const unsigned char * {
    // Comparing with size - k avoids an overflow in pos + k. With size 5000, pos 4990 and k 20,
    // 4990 is above 4980 and the result is null, with pos unchanged.
    if (k > size || pos > size - k) return nullptr;
    const unsigned char *p = bytes.data() + pos;
    pos += k;
    return p;
  };
  if (size < kHeaderSize) return fail("shorter than the 4016-byte header");
  if (memcmp(bytes.data(), "T1KW", 4) != 0) return fail("no T1KW magic");
  m_nVersion = static_cast<int32_t>(DecodeFixed32(&bytes[4]));
  pos = DecodeFixed32(&bytes[12 + 4 * kDictSection]);
  if (pos < kHeaderSize || pos > size) return fail("section 4 is absent or outside the file");
  const unsigned char *p;
  size_t n = 0;
  if (m_nVersion >= 5) {
    if (!(p = take(4))) return fail("section header cut short");
    uint32_t h = DecodeFixed32(p);
    if (h < 17) return fail("section header size below 17");
    // Steps back so that the whole header is taken by its own size, which also skips bytes beyond
    // the known 17.
    pos -= 4;
    if (!(p = take(h))) return fail("section header cut short");
    m_nHeaderSize = h;
    m_nYear = static_cast<int16_t>(DecodeFixed16(p + 8));
    n = DecodeFixed32(p + 12);
    m_nWidth = p[16];
  } else {
    if (!(p = take(4))) return fail("section header cut short");
    // This short header holds no width, so m_nWidth keeps the value of the reset object.
    n = DecodeFixed16(p + 2);
  }
  // Entry 0 must exist, as it becomes the placeholder. The upper limits are those BuildFile
  // applies, checked before anything is allocated by n.
  if (n == 0 || n * kEntrySize > kMaxPart || n * (m_nWidth + 1) > kMaxPart)
    return fail("entry count " + std::to_string(n) + " out of range");
  if (!(p = take(n * kEntrySize))) return fail("entry table cut short");
  std::vector<_KWDICT_S> entries(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char *q = p + kEntrySize * i;
    _KWDICT_S &e = entries[i];
    e.id = static_cast<int16_t>(DecodeFixed16(q));
    e.flags = DecodeFixed16(q + 2);
    e.number = DecodeFixed16(q + 4);
    e.reserved6 = DecodeFixed16(q + 6);
    e.byte8 = q[8];
    e.category = q[9];
    e.byte10 = q[10];
    e.yearBits = q[11];
    memcpy(e.reserved12, q + 12, 4);
    e.attributes = DecodeFixed16(q + 16);
    if (m_nVersion <= 4) {
      // Reverses PutEntry: the number comes from byte 10 and the word at offset 4 is disregarded.
      // Clearing byte 10 keeps it from being reported as dropped below.
      e.number = e.byte10;
      e.byte10 = 0;
    }
    if (m_nVersion <= 8) {
      if (e.flags >> 6) *warnings += "entry " + std::to_string(i) + ": flags bits 6-15 ignored by version 8 readers\n";
      // Puts the field back above the low six bits: a flags word of 14 and byte 8 of 5 give 14 +
      // 320 = 334.
      e.flags = static_cast<uint16_t>((e.flags & 63) | e.byte8 << 6);
      e.byte8 = 0;
    }
    // Whatever is left in these bytes has no key in the text form, so it is reported and cleared.
    if (e.byte8 || e.byte10) *warnings += "entry " + std::to_string(i) + ": bytes 8 and 10 dropped\n";
    e.byte8 = e.byte10 = 0;
  }
  // Skipped without a check of its order, since BuildFile sorts the ids again.
  if (!take(2 * n)) return fail("id index cut short");
  if (!(p = take(1))) return fail("category count missing");
  // c is also the highest valid category number, which the entries are checked against further
  // down.
  size_t c = p[0];
  if (!(p = take(kCategorySize * (c + 1)))) return fail("category table cut short");
  for (size_t i = 0; i <= c; ++i) {
    const unsigned char *q = p + kCategorySize * i;
    Category cat;
    cat.nYearTest = static_cast<int8_t>(q[16]);
    size_t len = strnlen(reinterpret_cast<const char *>(q), 16);
    cat.szLabel.assign(reinterpret_cast<const char *>(q), len);
    // A label that ParseText would refuse is dropped here, so that the printed text can be parsed
    // again.
    if (len > 0 && !ValidName(cat.szLabel, 16)) {
      *warnings += "category " + std::to_string(i) + ": label dropped\n";
      cat.szLabel.clear();
    }
    m_categories.push_back(cat);
  }
  for (int b = 0; b < 2; ++b) {
    if (!(p = take(2))) return fail("skipped block cut short");
    size_t len = DecodeFixed16(p);
    // An empty block is no failure: the file holds at least its header, so take(0) still returns a
    // non-null pointer.
    if (!(p = take(len))) return fail("skipped block cut short");
    (b == 0 ? m_skip1 : m_skip2).assign(p, p + len);
  }
  if (!take(2 * n)) return fail("alphabetical index cut short");
  const size_t slot = m_nWidth + 1;
  if (!(p = take(slot * n))) return fail("keyword text table cut short");
  m_placeholder = entries[0];
  for (size_t i = 1; i < n; ++i) {
    Keyword k;
    k.entry = entries[i];
    const char *t = reinterpret_cast<const char *>(p + slot * i);
    k.szName.assign(t, strnlen(t, slot));
    if (k.entry.category > c) return fail("entry " + std::to_string(i) + ": category above the category count");
    m_keywords.push_back(k);
  }
  // Bytes behind the name table are not kept, so writing the dictionary again gives a shorter
  // file.
  if (pos != size) *warnings += std::to_string(size - pos) + " bytes after the dictionary dropped\n";
  return true;
}
