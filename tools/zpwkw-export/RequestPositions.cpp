// Positions of a request's elements and attributes: the text made UTF-8,
// parsed with expat, and each start tag scanned for where its attributes
// and their values begin.
#include "RequestPositions.h"

#include <expat.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Turns a request's bytes into a tree of elements with byte offsets, and turns such offsets into
// lines and columns. Load runs first: it fills m_text with UTF-8, indexes its line starts, then
// lets expat call OnStart and OnEnd, which grow the tree through a ParseState. Offsets in the tree
// index m_text, not the original bytes, so LineAndColumn and ValueOffset make sense only with the
// text of the same Load. A failed conversion or parse gives false and a sentence, while a lack of
// memory is thrown as std::bad_alloc.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Changes ASCII letters only, so the result does not depend on the locale; it lets encoding names
// be compared whatever their case.
std::string Upper(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The encoding a declaration names, "" when there is none.
std::string DeclaredEncoding(const std::string &bytes) {
  if (bytes.compare(0, 5, "<?xml") != 0) return "";
  size_t end = bytes.find("?>");
  // A match after the closing "?>" belongs to the document's content and is refused by the test on
  // end.
  size_t at = bytes.find("encoding", 0);
  if (end == std::string::npos || at == std::string::npos || at > end) return "";
  size_t quote = bytes.find_first_of("\"'", at);
  if (quote == std::string::npos || quote > end) return "";
  // The value ends at the same kind of quote that opened it, so encoding='iso-8859-1' gives
  // ISO-8859-1.
  size_t close = bytes.find(bytes[quote], quote + 1);
  if (close == std::string::npos || close > end) return "";
  return Upper(bytes.substr(quote + 1, close - quote - 1));
}

bool Convert(const std::string &bytes, const char *from, std::string *out) {
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (errno == ENOMEM) throw std::bad_alloc();
    return false;
  }
  bool ok = true;
  // iconv_close must run on every way out, also when growing the output throws.
  try {
    out->clear();
    std::vector<char> input(bytes.begin(), bytes.end());
    char *in = input.data();
    size_t inLeft = input.size();
    char buffer[4096];
    while (inLeft > 0) {
      char *o = buffer;
      size_t oLeft = sizeof buffer;
      size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
      // What was converted is kept before the result is examined: E2BIG only means that the buffer
      // is full, and the next round goes on from where iconv left in and inLeft. Any other error,
      // such as a character cut off at the end of the input, fails the conversion.
      out->append(buffer, static_cast<size_t>(o - buffer));
      if (r == static_cast<size_t>(-1) && errno != E2BIG) {
        ok = false;
        break;
      }
    }
  } catch (...) {
    iconv_close(cd);
    throw;
  }
  iconv_close(cd);
  return ok;
}

// The request as UTF-8.
bool ToUtf8(const std::string &bytes, std::string *text, std::string *problem) {
  const unsigned char *b = reinterpret_cast<const unsigned char *>(bytes.data());
  size_t n = bytes.size();
  const char *from = nullptr;
  // Without a byte order mark, UTF-16 is recognized by its opening "<?": the bytes 3C 00 3F 00 are
  // little-endian, 00 3C 00 3F big-endian.
  if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (n >= 4 && b[0] == '<' && b[1] == 0 && b[2] == '?' && b[3] == 0)))
    from = "UTF-16LE";
  else if (n >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (n >= 4 && b[0] == 0 && b[1] == '<' && b[2] == 0 && b[3] == '?')))
    from = "UTF-16BE";
  std::string source = bytes;
  if (from != nullptr) {
    // With the byte order named explicitly, iconv would keep the mark as a character at the start
    // of the text.
    if (b[0] == 0xFF || b[0] == 0xFE) source = bytes.substr(2);  // the byte order mark
  } else {
    std::string declared = DeclaredEncoding(bytes);
    if (!declared.empty() && declared != "UTF-8" && declared != "US-ASCII" && declared != "ASCII")
      from = declared.c_str();
    if (from == nullptr) {
      *text = bytes;
      return true;
    }
    // Converted inside this block because from points into declared, which ends with it.
    if (!Convert(source, from, text)) {
      *problem = "cannot read the request's encoding " + declared;
      return false;
    }
    return true;
  }
  if (!Convert(source, from, text)) {
    *problem = std::string("cannot read the request as ") + from;
    return false;
  }
  return true;
}

struct ParseState {
  XML_Parser parser;
  const std::string *text;
  std::vector<PosElement_t *> open;  // the elements open at this point
  std::vector<std::unique_ptr<PosElement_t>> elements;  // in document order
  bool bNoMemory = false;  // a callback ran out of memory; the parse was stopped
};

// The attributes of the start tag at offset, in the order written.
void ScanStartTag(const std::string &text, size_t offset, size_t length, PosElement_t *element) {
  size_t end = std::min(text.size(), offset + length);
  // Begins past the "<". For <A b = "x"> at offset 0 the scan records name offset 3, value offset
  // 8 and value end 9.
  size_t i = offset + 1;
  while (i < end && !IsSpace(text[i]) && text[i] != '/' && text[i] != '>') ++i;
  for (;;) {
    while (i < end && IsSpace(text[i])) ++i;
    if (i >= end || text[i] == '/' || text[i] == '>') return;
    size_t nameStart = i;
    while (i < end && !IsSpace(text[i]) && text[i] != '=') ++i;
    std::string name = text.substr(nameStart, i - nameStart);
    while (i < end && IsSpace(text[i])) ++i;
    if (i >= end || text[i] != '=') return;
    ++i;
    while (i < end && IsSpace(text[i])) ++i;
    if (i >= end || (text[i] != '"' && text[i] != '\'')) return;
    char quote = text[i++];
    size_t valueStart = i;
    while (i < end && text[i] != quote) ++i;
    element->attributes.push_back({name, nameStart, valueStart, i});
    ++i;
  }
}

void StartElement(ParseState *state, const XML_Char *name) {
  std::unique_ptr<PosElement_t> element(new PosElement_t());
  element->name = name;
  element->nOffset = static_cast<size_t>(XML_GetCurrentByteIndex(state->parser));
  int count = XML_GetCurrentByteCount(state->parser);
  ScanStartTag(*state->text, element->nOffset, count > 0 ? static_cast<size_t>(count) : 0,
               element.get());
  PosElement_t *raw = element.get();
  state->elements.push_back(std::move(element));
  if (!state->open.empty()) state->open.back()->children.push_back(raw);
  state->open.push_back(raw);
}

// No exception may cross the parser's C frames: a lack of memory stops the
// parse, and Load reports it.
void XMLCALL OnStart(void *data, const XML_Char *name, const XML_Char ** /*attributes*/) {
  ParseState *state = static_cast<ParseState *>(data);
  try {
    StartElement(state, name);
  } catch (const std::bad_alloc &) {
    state->bNoMemory = true;
    XML_StopParser(state->parser, XML_FALSE);
  }
}

void XMLCALL OnEnd(void *data, const XML_Char * /*name*/) {
  ParseState *state = static_cast<ParseState *>(data);
  // After a stop in OnStart, expat may still report the end of an empty element that was never
  // pushed, so open can be empty here.
  if (!state->open.empty()) state->open.pop_back();
}

// UTF-8 length of a code point.
size_t Utf8Length(unsigned long cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

}  // namespace

const PosAttribute_t *PosElement_t::Attribute(const char *attributeName) const {
  for (const PosAttribute_t &a : attributes)
    if (a.name == attributeName) return &a;
  return nullptr;
}

bool CRequestPositions::Load(const std::string &bytes, std::string *problem) {
  m_elements.clear();
  if (!ToUtf8(bytes, &m_text, problem)) return false;
  m_lineStarts.assign(1, 0);
  for (size_t i = 0; i < m_text.size(); ++i)
    if (m_text[i] == '\n') m_lineStarts.push_back(i + 1);

  ParseState state;
  state.parser = XML_ParserCreate("UTF-8");  // the text is UTF-8, whatever it declares
  if (state.parser == nullptr) throw std::bad_alloc();
  state.text = &m_text;
  XML_SetUserData(state.parser, &state);
  XML_SetElementHandler(state.parser, OnStart, OnEnd);
  bool ok = XML_Parse(state.parser, m_text.data(), static_cast<int>(m_text.size()), 1) ==
            XML_STATUS_OK;
  bool noMemory = state.bNoMemory || XML_GetErrorCode(state.parser) == XML_ERROR_NO_MEMORY;
  if (!ok) *problem = XML_ErrorString(XML_GetErrorCode(state.parser));
  XML_ParserFree(state.parser);
  if (noMemory) throw std::bad_alloc();
  if (!ok) return false;
  m_elements = std::move(state.elements);
  return !m_elements.empty();
}

void CRequestPositions::LineAndColumn(size_t offset, int *line, int *column) const {
  // An offset past the end gives the position just after the last character.
  offset = std::min(offset, m_text.size());
  // The last line start at or before offset; m_lineStarts[0] is 0.
  size_t index = static_cast<size_t>(
      std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), offset) - m_lineStarts.begin() - 1);
  int characters = 0;
  for (size_t i = m_lineStarts[index]; i < offset; ++i)
    if ((static_cast<unsigned char>(m_text[i]) & 0xC0) != 0x80) ++characters;
  *line = static_cast<int>(index) + 1;
  *column = characters + 1;
}

// Walks the raw value and counts the bytes it decodes to, until index is reached. For a&amp;b and
// index 2, "a" and the entity count one byte each, and the result is the offset of "b", 6 past the
// value's start.
size_t CRequestPositions::ValueOffset(const PosAttribute_t &attribute, size_t index) const {
  size_t raw = attribute.nValueOffset;
  size_t decoded = 0;
  while (raw < attribute.nValueEnd && decoded < index) {
    char c = m_text[raw];
    if (c == '&') {
      size_t semicolon = m_text.find(';', raw);
      if (semicolon == std::string::npos || semicolon > attribute.nValueEnd) break;
      std::string entity = m_text.substr(raw + 1, semicolon - raw - 1);
      // The predefined entities, such as &lt;, decode to one byte; a character reference may need
      // more, as &#xE9; does with two.
      size_t length = 1;
      if (!entity.empty() && entity[0] == '#') {
        bool hex = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X');
        unsigned long cp = strtoul(entity.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
        length = Utf8Length(cp);
      }
      decoded += length;
      raw = semicolon + 1;
    } else if (c == '\r' && raw + 1 < attribute.nValueEnd && m_text[raw + 1] == '\n') {
      decoded += 1;  // one line end, one space
      raw += 2;
    } else {
      decoded += 1;  // a byte of UTF-8 is a byte of the value
      raw += 1;
    }
  }
  return raw;
}
