// Our stand-in for the host library's client data store: only what zpwkw
// uses. The family file reader: expat with one handler per element kind,
// every number and nesting checked, so a damaged file fails with its line.
// A lack of memory (expat's or ours) is counted and reported as ENOMEM,
// never as a damaged file; no exception crosses expat's frames.
#include "host/FamilyFileParser.h"

#include <expat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZPFlat.h"
#include "host/Code1252.h"
#include "host/PlainXmlReader.h"
#include "host/PlainXmlScan.h"

namespace dodazez {
namespace {

// Where the parser stands; one entry per open element.
enum Ctx {
  kTop, kFamily, kClient, kDbRec, kSummary, kPerm, kRec, kKw, kText, kRet, kPage, kTable, kRow,
  kField, kValue, kSysDatum
};

// Indexed by Ctx, so the names must stand in the same order as the enumerators. A new context
// needs its entry in both places, or the messages will name the wrong element.
const char *const kCtxName[] = {"", "family", "client", "dbrec", "summary", "perm", "rec", "k",
                                "text", "ret", "page", "table", "row", "f", "v", "sd"};

// The contexts whose character data is kept. Start refuses child elements inside them and Text
// appends to m_pText there; in the others, character data other than blanks is an error.
bool IsTextCtx(Ctx c) {
  return c == kKw || c == kText || c == kField || c == kValue || c == kSysDatum;
}

// Decimal integer with an optional sign, nothing else; within [lo, hi].
bool ParseDec(const char *s, long long lo, long long hi, long long *out) {
  // The parse works on a local value and writes *out at the very end, so a refused text leaves the
  // caller's value as it was.
  const char *p = s;
  bool neg = false;
  // The pointer moves past either sign, but neg becomes true for '-' alone: "+5" gives 5 and "-5"
  // gives -5. A lone sign then fails the digit test below, as does an empty text.
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Overflow guard before the multiplication: values are far below this.
    if (v > 1000000000000LL) return false;
    v = v * 10 + (*p - '0');
  }
  // Trailing characters are refused, blanks included, so "12 " and "12x" both fail. Leading zeros
  // are accepted and stay decimal: "010" is 10.
  if (*p != '\0') return false;
  if (neg) v = -v;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Unsigned 32-bit number, decimal or 0x-prefixed hexadecimal.
bool ParseU32(const char *s, uint32_t *out) {
  // Without the prefix the number is decimal, so "10" is 10 while "0x10" is 16. A prefix with no
  // digit after it is refused.
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    const char *p = s + 2;
    if (*p == '\0') return false;
    uint64_t v = 0;
    for (; *p != '\0'; ++p) {
      int d = (*p >= '0' && *p <= '9') ? *p - '0' : (*p >= 'a' && *p <= 'f') ? *p - 'a' + 10
            : (*p >= 'A' && *p <= 'F') ? *p - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<uint64_t>(d);
      // Testing after each digit keeps v below 2^32 before the next step, so the multiplication by
      // 16 cannot overflow 64 bits. Leading zeros are harmless, since the value is limited and not
      // the number of digits.
      if (v > 0xFFFFFFFFull) return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
  }
  long long v;
  // The sign is tested here because ParseDec accepts one: without this, "+7" would pass as an
  // unsigned number.
  if (s[0] == '-' || s[0] == '+' || !ParseDec(s, 0, 0xFFFFFFFFLL, &v)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and the leap
  // day comes last. The month lengths before it then follow one formula, whatever the year.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Subtracting 399 from a negative year makes the division
  // round down and not toward zero, so yoe stays within 0 to 399.
  long long era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 here and February month 11. The -3 is converted to unsigned and wraps, which
  // still gives m - 3. For January 1, (153 * 10 + 2) / 5 + 1 - 1 is 306, the days from March 1.
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count of 1970-01-01 in this scheme. For that date y is 1969, era 4, yoe 369,
  // doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// A date: unsigned seconds since 1970 in decimal, or YYYY-MM-DDTHH:MM:SS[Z] (UTC).
bool ParseDate(const char *s, uint32_t *out) {
  // The length is tested before s[4] is read, so a short text is never read past its end. What
  // does not look like a calendar date goes to ParseU32, which means that a hexadecimal count of
  // seconds is accepted too.
  if (strlen(s) >= 19 && s[4] == '-') {
    int y, mo, d, h, mi, se, n = 0;
    // %n stores the number of characters read and does not count in the result of sscanf, hence 6.
    // Asking for 19 refuses fields written short, such as a one-digit month, which would otherwise
    // match.
    if (sscanf(s, "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &se, &n) != 6 || n != 19)
      return false;
    if (!(s[19] == '\0' || (s[19] == 'Z' && s[20] == '\0'))) return false;
    static const int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1 || d > kMonthDays[mo - 1] || h > 23 || mi > 59 || se > 59)
      return false;
    // The product is computed in 64 bits, as seconds can pass the range of int.
    // "1970-01-02T00:00:01Z" gives 1 * 86400 + 1 = 86401.
    long long t = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400LL +
                  h * 3600LL + mi * 60LL + se;
    // The result is stored in 32 unsigned bits, so dates before 1970 and dates after
    // 2106-02-07T06:28:15 are refused and not wrapped round.
    if (t < 0 || t > 0xFFFFFFFFLL) return false;
    *out = static_cast<uint32_t>(t);
    return true;
  }
  return ParseU32(s, out);
}

// Whether an element's name is the given one: the first letter settles most.
// A loop the compiler unrolls for each name, where strcmp was a call.
inline bool NameIs(const char *name, const char *known) {
  for (; *known != '\0'; ++name, ++known)
    if (*name != *known) return false;
  return *name == '\0';
}

// Gives -1 for a character that is not a hex digit, so a caller must test the result before
// combining digits. The terminating NUL gives -1 as well.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the low byte first whatever the byte order of the machine: 0x01020304 becomes 04 03 02
// 01. The destination needs no alignment, which matters for the summary offsets 34 and 38.
void PutLe32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

class Parser {
 public:
  // A family file (header null) is read by the quick parse when it is plain
  // (ScanPlainXml) and by expat otherwise, or when the quick parse finds
  // anything wrong with it, so that every message is expat's; the header
  // scan reads with expat alone.
  Parser(const char *name, const CFamilyFileParser::Expect &expect, FamilyHeader *header,
         bool quick = true)
      : m_name(name), m_expect(expect), m_header(header) {
    m_bQuick = quick && header == nullptr;
    if (!m_bQuick) StartExpat();
  }
  ~Parser() {
    if (m_p != nullptr) XML_ParserFree(m_p);
  }
  Parser(const Parser &) = delete;
  Parser &operator=(const Parser &) = delete;

  bool Ok() const { return m_bQuick || m_p != nullptr; }
  // Feeds len bytes; final on the last piece. False once the file is damaged
  // or memory ran out (NoMemory).
  bool Feed(const char *bytes, size_t len, bool final) {
    if (Stopped()) return false;
    if (m_bQuick) {
      if (!Gather(bytes, len)) return false;
      return final ? Finish() : true;
    }
    // XML_Parse takes an int length; pieces are small.
    return Parsed(XML_Parse(m_p, bytes, static_cast<int>(len), final), final);
  }
  // The buffer for the next piece; null, with NoMemory, when none can be had.
  void *Buffer(int len) {
    if (m_bQuick) {
      if (!Grow(static_cast<size_t>(len))) return nullptr;
      return &m_bytes[m_nUsed];
    }
    void *buffer = XML_GetBuffer(m_p, len);
    if (buffer == nullptr) OutOfMemory();
    return buffer;
  }
  // All the bytes at once, read already (they must outlive the parse); the
  // same as feeding them in pieces.
  bool FeedWhole(const char *bytes, size_t len) {
    if (!m_bQuick) return false;
    m_pBytes = bytes;
    m_nBytes = len;
    return FinishBytes();
  }
  bool Quickly() const { return m_bQuick; }
  bool FeedBuffer(int len, bool final) {
    if (Stopped()) return false;
    if (m_bQuick) {
      m_nUsed += static_cast<size_t>(len);
      return final ? Finish() : true;
    }
    return Parsed(XML_ParseBuffer(m_p, len, final), final);
  }
  const std::string &Error() const { return m_error; }
  std::string Name() const { return m_name; }
  bool NoMemory() const { return m_bNoMemory; }
  FamilyData &Family() { return m_fam; }
  // Counted once; parsing stops (a no-op outside a handler).
  void OutOfMemory() {
    if (!m_bNoMemory) ZPFlat_NoteAllocFailure();
    m_bNoMemory = true;
    if (m_p != nullptr) XML_StopParser(m_p, XML_FALSE);
  }

 private:
  bool Stopped() const { return m_bNoMemory || m_bRefused || !m_error.empty(); }

  void StartExpat() {
    m_p = XML_ParserCreate(nullptr);
    if (m_p == nullptr) {
      ZPFlat_NoteAllocFailure();
      return;
    }
    XML_SetUserData(m_p, this);
    XML_SetElementHandler(m_p, &Parser::OnStart, &Parser::OnEnd);
    XML_SetCharacterDataHandler(m_p, &Parser::OnText);
    XML_SetStartDoctypeDeclHandler(m_p, &Parser::OnDoctype);
    XML_SetUnknownEncodingHandler(m_p, &Parser::OnUnknownEncoding, nullptr);
  }

  // Room for len more bytes after those gathered.
  bool Grow(size_t len) {
    try {
      if (m_bytes.size() < m_nUsed + len) m_bytes.resize(m_nUsed + len);
    } catch (const std::bad_alloc &) {
      OutOfMemory();
      return false;
    }
    return true;
  }
  bool Gather(const char *bytes, size_t len) {
    if (!Grow(len)) return false;
    memcpy(&m_bytes[m_nUsed], bytes, len);
    m_nUsed += len;
    return true;
  }

  // The whole file is gathered: the quick parse, or expat when it refuses.
  bool Finish() {
    m_pBytes = m_bytes.data();
    m_nBytes = m_nUsed;
    return FinishBytes();
  }
  bool FinishBytes() {
    if (Quick()) return true;
    if (m_bNoMemory) return false;
    // Start again from nothing, with expat, on the same bytes.
    m_bQuick = false;
    m_bRefused = false;
    m_fam = FamilyData();
    m_depth = 0;
    m_bDone = false;
    m_member = nullptr;
    m_rec = nullptr;
    m_ret = nullptr;
    m_page = nullptr;
    m_table = nullptr;
    m_row = nullptr;
    m_pText = nullptr;
    m_bHex = false;
    StartExpat();
    if (m_p == nullptr) {
      m_bNoMemory = true;
      return false;
    }
    // In pieces, so the int length of XML_Parse never overflows.
    const size_t kPiece = 1 << 20;
    size_t at = 0;
    bool ok = true;
    do {
      size_t n = m_nBytes - at < kPiece ? m_nBytes - at : kPiece;
      ok = Parsed(XML_Parse(m_p, m_pBytes + at, static_cast<int>(n), at + n == m_nBytes),
                  at + n == m_nBytes);
      at += n;
    } while (ok && at < m_nBytes);
    return ok;
  }

  // The quick parse: the reader calls the handlers expat would call, in the
  // same order, as it reads the plain file, so the family is built by the
  // same code. False when it refused the file (then nothing it built counts)
  // or memory ran out (NoMemory).
  bool Quick() {
    PlainXml plain;
    if (!ScanPlainXml(m_pBytes, m_nBytes, &plain)) return false;
    PlainXmlHandlers_t handlers;
    handlers.pUser = this;
    handlers.pStart = &Parser::QuickStart;
    handlers.pText = &Parser::QuickText;
    handlers.pEnd = &Parser::QuickEnd;
    bool read = false;
    try {
      CPlainXmlReader reader;
      read = reader.Read(m_pBytes, m_nBytes, plain, handlers);
    } catch (const std::bad_alloc &) {
      OutOfMemory();
    }
    return read && !m_bNoMemory && !m_bRefused && m_bDone;
  }
  // The handlers for the reader: each says whether to go on.
  static bool QuickStart(void *self, const char *name, const char **atts) {
    Parser *parser = static_cast<Parser *>(self);
    parser->Start(name, atts);
    return !parser->Stopped();
  }
  static bool QuickText(void *self, const char *s, int len) {
    Parser *parser = static_cast<Parser *>(self);
    parser->Text(s, len);
    return !parser->Stopped();
  }
  static bool QuickEnd(void *self) {
    Parser *parser = static_cast<Parser *>(self);
    parser->End();
    return !parser->Stopped();
  }

  bool Parsed(XML_Status status, bool final) {
    if (m_bNoMemory) return false;
    if (status != XML_STATUS_OK) {
      if (XML_GetErrorCode(m_p) == XML_ERROR_NO_MEMORY) {
        OutOfMemory();
        return false;
      }
      if (m_error.empty() && !NotUtf8()) {
        // A file cut short: expat's own text ("no element found") says it
        // only to those who know expat.
        const XML_Error code = XML_GetErrorCode(m_p);
        const bool cut = final && m_depth > 0 &&
                         (code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN ||
                          code == XML_ERROR_PARTIAL_CHAR);
        char problem[160];
        snprintf(problem, sizeof problem, cut ? "the file ends inside an element (%s)" : "%s", XML_ErrorString(code));
        SetError(problem);
      }
      return false;
    }
    if (final && !m_bDone && m_error.empty()) SetError("no <family> element");
    return m_error.empty();
  }
  // A byte that stops the parse as an invalid token and is not ASCII: the
  // file is not the UTF-8 it declares (or takes by default), a Latin-1 file
  // for one. Says so with the byte's offset; false when that is not the case.
  bool NotUtf8() {
    if (XML_GetErrorCode(m_p) != XML_ERROR_INVALID_TOKEN) return false;
    int offset = 0, size = 0;
    const char *context = XML_GetInputContext(m_p, &offset, &size);
    if (context == nullptr || offset < 0 || offset >= size) return false;
    unsigned char byte = static_cast<unsigned char>(context[offset]);
    if (byte < 0x80) return false;
    char problem[200];
    snprintf(problem, sizeof problem,
             "the byte 0x%02X at byte offset %lld is not valid UTF-8 (a file in another encoding must "
             "name it in its XML declaration, such as encoding=\"ISO-8859-1\")",
             byte, static_cast<long long>(XML_GetCurrentByteIndex(m_p)));
    SetError(problem);
    return true;
  }
  void SetError(const char *problem) {
    char line[32];
    snprintf(line, sizeof line, "%lu", static_cast<unsigned long>(XML_GetCurrentLineNumber(m_p)));
    m_error = std::string(m_name) + ":" + line + ": " + problem;
  }
  void Fail(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (m_bQuick) {
      // expat reads the file again and gives the message with its line.
      m_bRefused = true;
      return;
    }
    if (!m_error.empty()) return;
    char problem[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(problem, sizeof problem, fmt, ap);
    va_end(ap);
    SetError(problem);
    XML_StopParser(m_p, XML_FALSE);
  }

  // The handlers run inside expat, which an exception must not cross.
  static void XMLCALL OnStart(void *self, const XML_Char *name, const XML_Char **atts) {
    Parser *parser = static_cast<Parser *>(self);
    try {
      parser->Start(name, atts);
    } catch (const std::bad_alloc &) {
      parser->OutOfMemory();
    }
  }
  static void XMLCALL OnEnd(void *self, const XML_Char *) {
    Parser *parser = static_cast<Parser *>(self);
    try {
      parser->End();
    } catch (const std::bad_alloc &) {
      parser->OutOfMemory();
    }
  }
  static void XMLCALL OnText(void *self, const XML_Char *s, int len) {
    Parser *parser = static_cast<Parser *>(self);
    try {
      parser->Text(s, len);
    } catch (const std::bad_alloc &) {
      parser->OutOfMemory();
    }
  }
  static void XMLCALL OnDoctype(void *self, const XML_Char *, const XML_Char *, const XML_Char *,
                                int) {
    // Family files need no DTD; refusing it keeps entity expansion out.
    Parser *parser = static_cast<Parser *>(self);
    try {
      parser->Fail("a DOCTYPE is not allowed in a family file");
    } catch (const std::bad_alloc &) {
      parser->OutOfMemory();
    }
  }
  static int XMLCALL OnUnknownEncoding(void *, const XML_Char *name, XML_Encoding *info) {
    // Expat asks here about encodings it does not know itself; UTF-8, UTF-16, ISO-8859-1 and
    // US-ASCII do not come this way. Refusing the name makes the parse fail with expat's own
    // message.
    if (strcasecmp(name, "windows-1252") != 0 && strcasecmp(name, "cp1252") != 0)
      return XML_STATUS_ERROR;
    // map[i] is the Unicode character of byte i. As one byte is one character in this encoding,
    // the table is enough and no convert function is needed.
    for (int i = 0; i < 256; ++i) info->map[i] = static_cast<int>(CharOf1252(static_cast<unsigned char>(i)));
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
  }

  // An empty stack counts as kTop, so Start needs no separate case for the document element.
  Ctx Top() const { return m_depth > 0 ? m_stack[m_depth - 1] : kTop; }

  // Attributes: every name must be one the element knows.
  const char *Attr(const XML_Char **atts, const char *name) {
    // Expat passes names and values in turn, ended by a null, hence the step of 2. A missing
    // attribute gives null while an empty one gives "", and the callers treat the two differently.
    for (int i = 0; atts[i] != nullptr; i += 2)
      if (strcmp(atts[i], name) == 0) return atts[i + 1];
    return nullptr;
  }
  bool CheckAttrs(const char *elem, const XML_Char **atts, std::initializer_list<const char *> known) {
    // Refusing unknown names turns a misspelt optional attribute into an error. Otherwise its
    // default would be used without a word.
    for (int i = 0; atts[i] != nullptr; i += 2) {
      bool ok = false;
      for (const char *k : known)
        if (strcmp(atts[i], k) == 0) ok = true;
      if (!ok) {
        Fail("unknown attribute '%.40s' on <%s>", atts[i], elem);
        return false;
      }
    }
    return true;
  }
  bool NeedNumber(const char *elem, const XML_Char **atts, const char *name, long long lo,
                  long long hi, long long *out) {
    // A false result means that Fail has been called already, so the caller just returns. The same
    // holds for CheckAttrs, OptNumber and TakeHex.
    const char *v = Attr(atts, name);
    if (v == nullptr) {
      Fail("<%s> has no %s", elem, name);
      return false;
    }
    if (!ParseDec(v, lo, hi, out)) {
      Fail("<%s> %s '%.40s' is not a number from %lld to %lld", elem, name, v, lo, hi);
      return false;
    }
    return true;
  }
  bool OptNumber(const char *elem, const XML_Char **atts, const char *name, long long lo,
                 long long hi, long long *out) {
    const char *v = Attr(atts, name);
    // A missing attribute counts as success and leaves *out alone, so the caller has to set the
    // default first. An attribute that is present but empty is an error, not a default.
    if (v == nullptr) return true;
    if (!ParseDec(v, lo, hi, out)) {
      Fail("<%s> %s '%.40s' is not a number from %lld to %lld", elem, name, v, lo, hi);
      return false;
    }
    return true;
  }
  // The hex form of a text: pairs of hex digits, Windows-1252 bytes, no 00.
  // REQUIRES: m_pText is the open element's (empty) text.
  bool TakeHex(const char *elem, const XML_Char **atts) {
    const char *h = Attr(atts, "hex");
    // This is set even when there is no hex attribute, which clears what the previous text element
    // left. Text and FinishText depend on it.
    m_bHex = h != nullptr;
    if (h == nullptr) return true;
    size_t n = strlen(h);
    if (n % 2 != 0) {
      Fail("<%s> hex has an odd number of digits", elem);
      return false;
    }
    // Two digits make one byte: "41E9" appends 0x41 and then 0xE9 (14 * 16 + 9 = 233). An empty
    // hex attribute is valid and gives an empty text.
    for (size_t i = 0; i < n; i += 2) {
      int hi = HexDigit(h[i]), lo = HexDigit(h[i + 1]);
      if (hi < 0 || lo < 0) {
        Fail("<%s> hex '%.40s' holds a character that is not a hex digit", elem, h);
        return false;
      }
      if (hi == 0 && lo == 0) {
        Fail("<%s> hex holds the byte 00, which a text cannot hold", elem);
        return false;
      }
      m_pText->push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
  }

  // A full document goes at most seven deep (family, client, ret, page, table, row, f), so the
  // limit takes effect in header mode, where any nesting is let through. It is also what keeps
  // m_stack from being overrun.
  void Push(Ctx c) {
    if (m_depth >= kMaxDepth) {
      Fail("elements nested too deeply");
      return;
    }
    m_stack[m_depth++] = c;
  }

  void Start(const char *name, const XML_Char **atts) {
    if (Stopped()) return;
    Ctx top = Top();
    if (m_header != nullptr) {
      HeaderStart(name, atts);
      return;
    }
    if (IsTextCtx(top)) {
      Fail("<%.40s> inside <%s>, which holds text only", name, kCtxName[top]);
      return;
    }
    switch (top) {
      case kTop:
        if (m_bDone) return Fail("more than one document element");
        if (NameIs(name, "family")) return StartFamily(atts);
        break;
      case kFamily:
        if (NameIs(name, "client")) return StartClient(atts);
        break;
      case kClient:
        if (NameIs(name, "dbrec")) return StartDbRec(atts);
        if (NameIs(name, "summary")) return StartSummary(atts);
        if (NameIs(name, "perm")) return StartPerm(atts);
        if (NameIs(name, "rec")) return StartRec(atts);
        if (NameIs(name, "ret")) return StartRet(atts);
        break;
      case kPerm:
      case kRec:
        if (NameIs(name, "k")) return StartKw(atts);
        if (NameIs(name, "text") && top == kRec) return StartText(atts);
        break;
      case kRet:
        if (NameIs(name, "page")) return StartPage(atts);
        if (NameIs(name, "v")) return StartValue(atts);
        if (NameIs(name, "sd")) return StartSysDatum(atts);
        break;
      case kPage:
        if (NameIs(name, "f")) return StartField(atts, &m_page->fields);
        if (NameIs(name, "table")) return StartTable(atts);
        break;
      case kTable:
        if (NameIs(name, "row")) {
          if (!CheckAttrs("row", atts, {})) return;
          m_table->rows.emplace_back();
          m_row = &m_table->rows.back();
          return Push(kRow);
        }
        break;
      case kRow:
        if (NameIs(name, "f")) return StartField(atts, &m_row->fields);
        break;
      default:
        break;
    }
    if (top == kTop)
      Fail("unknown element <%.40s>: a family file starts with <family>", name);
    else
      Fail("unknown element <%.40s> in <%s>", name, kCtxName[top]);
  }

  void StartFamily(const XML_Char **atts) {
    if (!CheckAttrs("family", atts, {"id", "year", "txmode", "marked", "spouse"})) return;
    // The values set here are the defaults for absent attributes. spouse stays 0 when it is not
    // given, a value the attribute itself cannot have, as its range starts at 1.
    long long id, year, txmode = 1, marked = 0, spouse = 0;
    if (!NeedNumber("family", atts, "id", 1, 0x7FFFFFFF, &id) ||
        !NeedNumber("family", atts, "year", 1900, 2100, &year) ||
        !OptNumber("family", atts, "txmode", 1, 4, &txmode) ||
        !OptNumber("family", atts, "marked", 0, 1, &marked) ||
        !OptNumber("family", atts, "spouse", 1, 0x7FFFFFFF, &spouse))
      return;
    // A zero in m_expect means that any value will do. The comparison comes after the defaults, so
    // a family without txmode counts as mode 1 and is refused when mode 2 is expected.
    if (m_expect.nFileNo != 0 && id != m_expect.nFileNo)
      return Fail("the file holds family %lld, not family %ld", id, m_expect.nFileNo);
    if (m_expect.nYear != 0 && year != m_expect.nYear)
      return Fail("the file holds tax year %lld, not %d", year, m_expect.nYear);
    if (m_expect.nTxMode != 0 && txmode != m_expect.nTxMode)
      return Fail("the family is of tx mode %lld, opened with tx mode %d", txmode, m_expect.nTxMode);
    m_fam.nFileNo = static_cast<long>(id);
    m_fam.nYear = static_cast<int>(year);
    m_fam.nTxMode = static_cast<int>(txmode);
    m_fam.bMarked = marked != 0;
    // When the attribute is absent this may still change: End looks for a member of type 2 once
    // the members are known.
    m_fam.bHasSpouse = Attr(atts, "spouse") != nullptr;
    m_fam.nSpouseId = static_cast<long>(spouse);
    Push(kFamily);
  }

  void StartClient(const XML_Char **atts) {
    if (!CheckAttrs("client", atts, {"id", "type", "year", "fileno"})) return;
    // Year and file number default to those of the family. StartFamily has set them by now, since
    // <client> is accepted nowhere but inside <family>.
    long long id, type, year = m_fam.nYear, fileno = m_fam.nFileNo;
    if (!NeedNumber("client", atts, "id", 1, 0x7FFFFFFF, &id) ||
        !NeedNumber("client", atts, "type", 1, 4, &type) ||
        !OptNumber("client", atts, "year", 1900, 2100, &year) ||
        !OptNumber("client", atts, "fileno", 1, 0x7FFFFFFF, &fileno))
      return;
    // Client numbers are unique within the family and at most one member has type 1. Both are
    // checked before the new member is added, so it is not compared with itself.
    for (const MemberData &m : m_fam.members) {
      if (m.nClientId == id) return Fail("client %lld appears twice", id);
      if (type == 1 && m.nType == 1)
        return Fail("client %lld is a second household head (client %ld is one)", id, m.nClientId);
    }
    // Growing the vector may move the earlier members, so the pointer is taken after the
    // insertion. Pointers into an earlier member, such as m_rec or m_ret, are set again before
    // their next use.
    m_fam.members.emplace_back();
    m_member = &m_fam.members.back();
    m_member->nClientId = static_cast<long>(id);
    m_member->nType = static_cast<int>(type);
    m_member->nTaxYear = static_cast<int>(year);
    m_member->nFileNo = static_cast<int32_t>(fileno);
    Push(kClient);
  }

  void StartDbRec(const XML_Char **atts) {
    if (!CheckAttrs("dbrec", atts, {"f0", "f32"})) return;
    if (m_member->bHasDbRec) return Fail("<client> %ld has two <dbrec>", m_member->nClientId);
    long long f0 = 0, f32 = 0;
    if (!OptNumber("dbrec", atts, "f0", INT32_MIN, INT32_MAX, &f0) ||
        !OptNumber("dbrec", atts, "f32", INT32_MIN, INT32_MAX, &f32))
      return;
    m_member->bHasDbRec = true;
    m_member->dbRec.nField0 = static_cast<int32_t>(f0);
    m_member->dbRec.nField32 = static_cast<int32_t>(f32);
    Push(kDbRec);
  }

  void StartSummary(const XML_Char **atts) {
    if (!CheckAttrs("summary", atts, {"created", "activity", "word1", "word2", "byte1", "byte2"}))
      return;
    if (m_member->bHasSummary) return Fail("<client> %ld has two <summary>", m_member->nClientId);
    uint32_t v[4] = {0, 0, 0, 0};
    const char *names[4] = {"created", "activity", "word1", "word2"};
    // The first two names are dates and the other two plain numbers. An absent one leaves its 0 in
    // v, so its bytes in the record are zero.
    for (int i = 0; i < 4; ++i) {
      const char *s = Attr(atts, names[i]);
      if (s == nullptr) continue;
      bool ok = i < 2 ? ParseDate(s, &v[i]) : ParseU32(s, &v[i]);
      if (!ok)
        return Fail(i < 2 ? "<summary> %s '%.40s' is not a date (seconds or YYYY-MM-DDTHH:MM:SSZ)"
                          : "<summary> %s '%.40s' is not an unsigned 32-bit number",
                    names[i], s);
    }
    long long b1 = 0, b2 = 0;
    if (!OptNumber("summary", atts, "byte1", 0, 255, &b1) ||
        !OptNumber("summary", atts, "byte2", 0, 255, &b2))
      return;
    // The offsets do not follow the order of the names: word1 goes to 38 and word2 to 34. The last
    // byte written is 47, inside the 64 of the record, and the bytes not written here keep their
    // initial zero.
    uint8_t *r = m_member->summary;
    PutLe32(r + 8, v[0]);
    PutLe32(r + 12, v[1]);
    PutLe32(r + 38, v[2]);
    PutLe32(r + 34, v[3]);
    r[46] = static_cast<uint8_t>(b1);
    r[47] = static_cast<uint8_t>(b2);
    m_member->bHasSummary = true;
    Push(kSummary);
  }

  void StartPerm(const XML_Char **atts) {
    if (!CheckAttrs("perm", atts, {})) return;
    if (m_member->bHasPerm) return Fail("<client> %ld has two <perm>", m_member->nClientId);
    m_member->bHasPerm = true;
    m_rec = &m_member->perm;
    Push(kPerm);
  }

  void StartRec(const XML_Char **atts) {
    if (!CheckAttrs("rec", atts, {"type", "sel"})) return;
    long long type, sel = 0;
    if (!NeedNumber("rec", atts, "type", 1, 32767, &type) ||
        !OptNumber("rec", atts, "sel", 0, 32767, &sel))
      return;
    // Type and selector together identify a record: type 22 may occur with selectors 1 and 2, but
    // not twice with 1. An absent sel counts as 0 in this comparison.
    for (const RecordData &r : m_member->recs)
      if (r.nType == type && r.nSelector == sel)
        return Fail("<client> %ld has two records of type %lld, selector %lld", m_member->nClientId,
                    type, sel);
    m_member->recs.emplace_back();
    m_rec = &m_member->recs.back();
    m_rec->nType = static_cast<int>(type);
    m_rec->nSelector = static_cast<int>(sel);
    Push(kRec);
  }

  void StartKw(const XML_Char **atts) {
    if (m_rec->kws.capacity() == 0) m_rec->kws.reserve(32);
    // The most frequent element with StartField: one look at each attribute.
    const char *n = nullptr;
    bool hex = false;
    for (int i = 0; atts[i] != nullptr; i += 2) {
      if (atts[i][0] == 'n' && atts[i][1] == '\0') {
        n = atts[i + 1];
      } else if (strcmp(atts[i], "hex") == 0) {
        hex = true;
      } else {
        return Fail("unknown attribute '%.40s' on <k>", atts[i]);
      }
    }
    long long v;
    if (n == nullptr) return Fail("<k> has no n");
    if (!ParseDec(n, INT16_MIN, INT16_MAX, &v))
      return Fail("<k> n '%.40s' is not a number from %d to %d", n, INT16_MIN, INT16_MAX);
    // The pair is made in place and its text goes straight into it, with no copy.
    KwPair &pair = m_rec->kws.emplace_back();
    pair.nId = static_cast<int16_t>(v);
    m_pText = &pair.sValue;
    m_bHex = false;
    if (hex && !TakeHex("k", atts)) return;
    Push(kKw);
  }


  void StartText(const XML_Char **atts) {
    if (!CheckAttrs("text", atts, {"hex"})) return;
    // End sets bHasText when a <text> closes, so a second one is caught here even if the first was
    // empty.
    if (m_rec->bHasText) return Fail("<rec> type %d has two <text>", m_rec->nType);
    m_pText = &m_rec->sText;
    if (!TakeHex("text", atts)) return;
    Push(kText);
  }

  void StartRet(const XML_Char **atts) {
    if (!CheckAttrs("ret", atts, {"v", "recs"})) return;
    long long v;
    if (!NeedNumber("ret", atts, "v", 0, 50, &v)) return;
    // The range check above lets 27 to 39 and 41 to 49 through; they are refused here.
    if (!(v <= 26 || v == 40 || v == 50))
      return Fail("<ret> v %lld is not a return version (0, 1 to 26, 40, 50)", v);
    if (m_member->FindReturn(static_cast<int>(v)) != nullptr)
      return Fail("<client> %ld has two returns of version %lld", m_member->nClientId, v);
    m_member->returns.emplace_back();
    m_ret = &m_member->returns.back();
    m_ret->nVersion = static_cast<int>(v);
    if (const char *recs = Attr(atts, "recs")) {
      // A blank-separated list of record types.
      const char *p = recs;
      // Splits the list at blanks: "30  31" gives 30 and 31. Tabs and line ends typed in the
      // attribute arrive as blanks through XML's attribute normalization. An empty list is
      // accepted, and repeated types are kept as they come.
      while (*p != '\0') {
        while (*p == ' ') ++p;
        if (*p == '\0') break;
        char word[16];
        size_t n = strcspn(p, " ");
        // word holds 15 characters and the NUL. A longer word is refused before the copy, even if
        // it were a number with many leading zeros.
        if (n >= sizeof word) return Fail("<ret> recs '%.40s' is not a list of record types", recs);
        memcpy(word, p, n);
        word[n] = '\0';
        long long t;
        if (!ParseDec(word, 1, 32767, &t))
          return Fail("<ret> recs '%.40s' is not a list of record types", recs);
        m_ret->recTypes.push_back(static_cast<int>(t));
        p += n;
      }
    }
    Push(kRet);
  }

  void StartPage(const XML_Char **atts) {
    if (!CheckAttrs("page", atts, {"code", "form"})) return;
    const char *code = Attr(atts, "code");
    const char *form = Attr(atts, "form");
    if (code == nullptr || *code == '\0') return Fail("<page> has no code");
    if (strcmp(code, "*") == 0) return Fail("<page> code '*' is reserved for any page");
    if (form != nullptr && strlen(form) > 3)
      return Fail("<page> form '%.40s' is longer than 3 characters", form);
    // No search for an equal code comes first: a return may hold several instances of a page, and
    // they stay in file order.
    m_ret->pages.emplace_back();
    m_page = &m_ret->pages.back();
    m_page->sCode = code;
    ConvertInPlace(&m_page->sCode);
    if (form != nullptr) {
      m_page->sForm = form;
      ConvertInPlace(&m_page->sForm);
    }
    Push(kPage);
  }

  void StartTable(const XML_Char **atts) {
    if (!CheckAttrs("table", atts, {"name"})) return;
    const char *name = Attr(atts, "name");
    if (name == nullptr || *name == '\0') return Fail("<table> has no name");
    m_page->tables.emplace_back();
    m_table = &m_page->tables.back();
    m_table->sName = name;
    ConvertInPlace(&m_table->sName);
    Push(kTable);
  }

  void StartField(const XML_Char **atts, std::vector<FieldData> *into) {
    const char *ns = nullptr, *ts = nullptr;
    bool hex = false;
    for (int i = 0; atts[i] != nullptr; i += 2) {
      const char *a = atts[i];
      if (a[0] == 'n' && a[1] == '\0') {
        ns = atts[i + 1];
      } else if (a[0] == 't' && a[1] == '\0') {
        ts = atts[i + 1];
      } else if (strcmp(a, "hex") == 0) {
        hex = true;
      } else {
        return Fail("unknown attribute '%.40s' on <f>", a);
      }
    }
    long long n, t = 0;
    if (ns == nullptr) return Fail("<f> has no n");
    if (!ParseDec(ns, 0, 0x7FFFFFFF, &n))
      return Fail("<f> n '%.40s' is not a number from 0 to 2147483647", ns);
    if (ts != nullptr && !ParseDec(ts, 0, 0x7FFFFFFF, &t))
      return Fail("<f> t '%.40s' is not a number from 0 to 2147483647", ts);
    if (into->capacity() == 0) into->reserve(16);
    FieldData &field = into->emplace_back();
    field.nNumber = static_cast<int>(n);
    field.nType = static_cast<int>(t);
    m_pText = &field.sValue;
    m_bHex = false;
    if (hex && !TakeHex("f", atts)) return;
    Push(kField);
  }

  // The numeric keyword specifier of a stored value: up to three keyword
  // numbers separated by "..", each level's keyword optionally followed by
  // ..E<occurrence>, the last one optionally by ..J<n>.
  bool ParseQualifier(const char *s, QualifiedKeyword_t *q) {
    *q = QualifiedKeyword_t{};
    // For "101..E2..205..J1": 101 becomes the keyword, E2 its occurrence, then 205 moves 101 with
    // its 2 to the middle level and becomes the keyword with occurrence 0, and J1 sets jNumber to
    // 1.
    int levels = 0;
    bool lastWasJ = false;
    const char *p = s;
    char prev = 0;  // 'k' keyword, 'e' occurrence
    while (true) {
      if (lastWasJ) return false;  // J ends the specifier
      char kind = 'k';
      if (*p == 'E' || *p == 'e') kind = 'e';
      if (*p == 'J' || *p == 'j') kind = 'j';
      // A letter is skipped, and digits must follow it at once. The digit test also refuses a
      // specifier that is empty or ends in "..".
      if (kind != 'k') ++p;
      if (*p < '0' || *p > '9') return false;
      long long v = 0;
      for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Tested at every digit, so v stays small enough for the next multiplication and n fits
        // into 32 bits.
        if (v > 0x7FFFFFFF) return false;
      }
      int32_t n = static_cast<int32_t>(v);
      if (kind == 'k') {
        // A fourth keyword would push the outermost one out of the structure, so it is refused.
        // Keyword number 0 is not accepted either.
        if (levels == 3 || n == 0) return false;
        // The levels move outward from the outermost inward: outer takes middle's values before
        // middle takes the keyword's. In the other order, the old middle level would be lost.
        q->outerId = q->middleId;
        q->outerOccurrence = q->middleOccurrence;
        q->middleId = q->keywordId;
        q->middleOccurrence = q->keywordOccurrence;
        q->keywordId = n;
        q->keywordOccurrence = 0;
        ++levels;
      } else if (kind == 'e') {
        // An occurrence belongs to the keyword right before it, so "E2" at the start and
        // "101..E2..E3" are refused.
        if (prev != 'k') return false;
        q->keywordOccurrence = n;
      } else {
        if (prev != 'k' && prev != 'e') return false;
        q->jNumber = n;
        lastWasJ = true;
      }
      prev = kind;
      if (*p == '\0') break;
      if (p[0] != '.' || p[1] != '.') return false;
      p += 2;
    }
    return levels > 0;
  }

  void StartValue(const XML_Char **atts) {
    if (!CheckAttrs("v", atts, {"q", "hex"})) return;
    const char *q = Attr(atts, "q");
    if (q == nullptr) return Fail("<v> has no q");
    QualifiedKeyword_t parsed;
    if (!ParseQualifier(q, &parsed))
      return Fail("<v> q '%.40s' is not a numeric keyword specifier such as 101..E2..205..J1", q);
    m_ret->values.push_back(QValue{parsed, std::string()});
    // The pointer goes to the string inside the vector, so it must be taken after push_back. It
    // stays good while <v> is open, as no other value can be added until that element ends.
    m_pText = &m_ret->values.back().sValue;
    if (!TakeHex("v", atts)) return;
    Push(kValue);
  }

  void StartSysDatum(const XML_Char **atts) {
    if (!CheckAttrs("sd", atts, {"n", "hex"})) return;
    long long n;
    if (!NeedNumber("sd", atts, "n", INT32_MIN, INT32_MAX, &n)) return;
    m_ret->sysData.push_back(SysDatum{static_cast<int>(n), std::string()});
    m_pText = &m_ret->sysData.back().sValue;
    if (!TakeHex("sd", atts)) return;
    Push(kSysDatum);
  }

  static void ConvertInPlace(std::string *s) {
    // Only text with UTF-8 sequences gets shorter (most is ASCII).
    size_t n = Utf8To1252InPlace(&(*s)[0], s->size());
    if (n != s->size()) s->resize(n);
  }

  // Ends the text of the element that ends: the hex bytes, or its character
  // data converted to Windows-1252 unless convert is false. No text holds a
  // NUL byte: expat refuses U+0000 in every encoding (a byte or &#0;), the
  // hex form refuses 00, and the conversion maps only U+0000 to 00.
  void FinishText(bool convert = true) {
    // Hex bytes are Windows-1252 already. Converting them again would treat a byte such as 0xE9 as
    // the start of a UTF-8 sequence and damage the text.
    if (!m_bHex && convert) ConvertInPlace(m_pText);
  }

  void End() {
    // Expat may still deliver the end of an empty element after its start handler stopped the
    // parse. Nothing was pushed for that element, so going on would finish and pop its parent.
    if (Stopped()) return;
    if (m_header != nullptr) {
      if (m_depth > 0) --m_depth;
      return;
    }
    Ctx top = Top();
    switch (top) {
      case kKw:
      case kField:
      case kValue:
      case kSysDatum:
        FinishText();
        break;
      case kText:
        // A raw-text record is a document in its own encoding (UTF-8 as
        // its declaration says): its bytes are kept as they stand.
        m_rec->bHasText = true;
        FinishText(false);
        break;
      case kFamily:
        // An explicit spouse attribute takes precedence. Without one, the first member of type 2
        // in file order names the spouse, which can be decided only now that all members have been
        // read.
        if (!m_fam.bHasSpouse) {
          for (const MemberData &m : m_fam.members)
            if (m.nType == 2) {
              m_fam.bHasSpouse = true;
              m_fam.nSpouseId = m.nClientId;
              break;
            }
        }
        m_bDone = true;
        break;
      default:
        break;
    }
    // Matches the single Push that the element's Start made, so the parent's context is on top
    // again for the next sibling.
    --m_depth;
  }

  void Text(const char *s, int len) {
    if (Stopped()) return;
    Ctx top = Top();
    if (m_header == nullptr && IsTextCtx(top)) {
      // Blanks count as text here, so even <k hex="41"> </k> is refused. Expat does not call the
      // handler for an element without content.
      if (m_bHex) return Fail("<%s> has both hex and text", kCtxName[top]);
      // Expat may deliver one text in several calls, for example around a line end or an entity.
      // The pieces are therefore appended, and the conversion waits for End.
      m_pText->append(s, static_cast<size_t>(len));
      return;
    }
    // Between elements, the indentation and line ends of the file are let through, while any other
    // character is an error. Header mode ignores that too.
    for (int i = 0; i < len; ++i) {
      char c = s[i];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
        if (m_header != nullptr) return;
        if (top == kTop) return Fail("text outside the <family> element");
        return Fail("text in <%s>, which holds elements only", kCtxName[top]);
      }
    }
  }

  // Header mode: only family and client numbers; nothing else is checked.
  void HeaderStart(const char *name, const XML_Char **atts) {
    Push(kTop);
    long long v;
    if (m_depth == 1 && strcmp(name, "family") == 0) {
      const char *s = Attr(atts, "id");
      if (s != nullptr && ParseDec(s, 1, 0x7FFFFFFF, &v)) m_header->nFileNo = static_cast<long>(v);
      s = Attr(atts, "year");
      if (s != nullptr && ParseDec(s, 1900, 2100, &v)) m_header->nYear = static_cast<int>(v);
      s = Attr(atts, "marked");  // read as a load reads it
      m_header->bMarked = s != nullptr && ParseDec(s, 0, 1, &v) && v == 1;
      m_bDone = true;
    } else if (m_depth == 2 && strcmp(name, "client") == 0) {
      const char *s = Attr(atts, "id");
      if (s != nullptr && ParseDec(s, 1, 0x7FFFFFFF, &v))
        m_header->clients.push_back(static_cast<long>(v));
    }
  }

  enum { kMaxDepth = 16 };
  bool m_bQuick = false;         // the file's bytes are gathered for the quick parse
  bool m_bRefused = false;       // the quick parse refused the file: expat reads it
  std::string m_bytes;           // the bytes gathered, m_nUsed of them
  size_t m_nUsed = 0;
  const char *m_pBytes = nullptr;  // the whole file's bytes: m_bytes' or the caller's
  size_t m_nBytes = 0;
  XML_Parser m_p = nullptr;
  // The text is not copied, so the caller's path or name must outlive the parser.
  const char *m_name;
  CFamilyFileParser::Expect m_expect;
  FamilyHeader *m_header;        // non-null in header mode
  std::string m_error;           // first problem, "name:line: problem"
  bool m_bNoMemory = false;      // an allocation failed: the file says nothing
  Ctx m_stack[kMaxDepth];
  int m_depth = 0;
  bool m_bDone = false;          // the family element has ended
  FamilyData m_fam;
  // These point into the vectors of m_fam. They hold because a vector grows only when a sibling
  // starts, and by then the element pointed to has ended; the Start function then sets the pointer
  // anew.
  MemberData *m_member = nullptr;  // innermost open element of each kind
  RecordData *m_rec = nullptr;
  ReturnData *m_ret = nullptr;
  PageData *m_page = nullptr;
  TableData *m_table = nullptr;
  RowData *m_row = nullptr;
  // Text of the open text element, inside the record that holds it: valid
  // while that element is open, since a text element has no children.
  std::string *m_pText = nullptr;
  bool m_bHex = false;           // the open text element has a hex form
};

// A file that cannot be opened or read for a failure of the system (EMFILE,
// EIO, ...; not ENOENT, which says the family has no file) is counted, so
// that a caller whose interface has no error to give (a client lookup, a page
// reader) still fails the work it is part of.
void NoteUnreadable(int e) {
  if (e != ENOENT) ZPFlat_NoteSystemFailure(e);
}

// Reads the file in pieces straight into expat's buffer. It is opened so that
// nothing can block (a FIFO under the name would wait for a writer) and must
// be a regular file: anything else is a damaged family file (EINVAL).
bool ParseFile(const char *path, Parser *parser, std::string *error, int *errnoOut,
               int64_t *mtimeNs, int64_t *size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    int e = errno;
    NoteUnreadable(e);
    if (errnoOut != nullptr) *errnoOut = e;
    *error = std::string(path) + ":0: cannot open: " + strerror(e);
    return false;
  }
  struct stat st;
  int bad = 0;
  if (fstat(fd, &st) != 0) {
    bad = errno != 0 ? errno : EIO;
  } else if (!S_ISREG(st.st_mode)) {
    bad = EINVAL;
  }
  if (bad != 0) {
    close(fd);
    if (bad != EINVAL) NoteUnreadable(bad);
    if (errnoOut != nullptr) *errnoOut = bad;
    if (bad == EINVAL) {
      *error = std::string(path) + ":0: not a regular file, so no family file";
    } else {
      *error = std::string(path) + ":0: cannot read: " + strerror(bad);
    }
    return false;
  }
  if (mtimeNs != nullptr) *mtimeNs = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  if (size != nullptr) *size = st.st_size;
  enum { kPiece = 64 * 1024 };
  // The quick parse gathers the whole file before it parses anything, so
  // the pieces it reads in do not matter: it asks for no more than the file
  // holds (and one byte more, to see its end), and a small file's buffer is
  // not a piece of zeros. A file that grows meanwhile is read in pieces.
  const bool gathered = parser->Quickly();
  int64_t left = st.st_size;
  bool ok = true;
  while (ok) {
    const int piece = gathered && left >= 0 && left < kPiece ? static_cast<int>(left) + 1 : kPiece;
    void *buf = parser->Buffer(piece);
    if (buf == nullptr) {
      ok = false;
      break;
    }
    ssize_t n = read(fd, buf, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      NoteUnreadable(e);
      if (errnoOut != nullptr) *errnoOut = e;
      close(fd);
      *error = std::string(path) + ":0: cannot read: " + strerror(e);
      return false;
    }
    left = n <= left ? left - n : -1;
    ok = parser->FeedBuffer(static_cast<int>(n), n == 0);
    if (n == 0) break;
  }
  close(fd);
  if (!ok) {
    if (parser->NoMemory()) {
      if (errnoOut != nullptr) *errnoOut = ENOMEM;
      *error = std::string(path) + ":0: out of memory";
    } else {
      if (errnoOut != nullptr) *errnoOut = EINVAL;
      *error = parser->Error();
    }
  }
  return ok;
}

// The bytes of a file read already, fed as ParseFile feeds what it reads
// (the same pieces, then the empty last one), so that a damaged file gives
// the same message either way.
bool ParseBytes(const char *bytes, size_t length, Parser *parser, std::string *error, int *errnoOut) {
  enum { kPiece = 64 * 1024 };
  bool ok = true;
  size_t at = 0;
  bool whole = parser->Quickly();  // the quick parse takes the bytes as they lie
  if (whole) ok = parser->FeedWhole(bytes, length);
  while (ok && !whole) {
    void *buf = parser->Buffer(kPiece);
    if (buf == nullptr) {
      ok = false;
      break;
    }
    size_t n = length - at < static_cast<size_t>(kPiece) ? length - at : static_cast<size_t>(kPiece);
    memcpy(buf, bytes + at, n);
    at += n;
    ok = parser->FeedBuffer(static_cast<int>(n), n == 0);
    if (n == 0) break;
  }
  if (!ok) {
    if (parser->NoMemory()) {
      if (errnoOut != nullptr) *errnoOut = ENOMEM;
      *error = parser->Name() + ":0: out of memory";
    } else {
      if (errnoOut != nullptr) *errnoOut = EINVAL;
      *error = parser->Error();
    }
  }
  return ok;
}

// What Load and ScanHeader give when memory ran out outside the parser.
bool NoMemory(const char *path, std::string *error, int *errnoOut) {
  ZPFlat_NoteAllocFailure();
  if (errnoOut != nullptr) *errnoOut = ENOMEM;
  if (error != nullptr) {
    // Building the message needs memory itself. If that fails too, the text is left empty, which
    // needs none, and the caller still has ENOMEM to go by.
    try {
      *error = std::string(path) + ":0: out of memory";
    } catch (const std::bad_alloc &) {
      error->clear();
    }
  }
  return false;
}

}  // namespace

bool CFamilyFileParser::Load(const char *path, const Expect &expect, FamilyData *family,
                             std::string *error, int *errnoOut) try {
  // The parser lives inside the try block, so it is destroyed before the handler at the end runs.
  // The memory of the half-built family is thus given back before the message is made.
  Parser parser(path, expect, nullptr);
  if (!parser.Ok()) return NoMemory(path, error, errnoOut);
  int64_t mtime = 0, size = -1;
  // On a failure here *family has not been touched. The result is moved out as a whole after a
  // complete parse, so a caller never sees part of a family. error must not be null, as ParseFile
  // writes to it.
  if (!ParseFile(path, &parser, error, errnoOut, &mtime, &size)) return false;
  FamilyData &loaded = parser.Family();
  loaded.sPath = path;
  loaded.nMtimeNs = mtime;
  loaded.nSize = size;
  *family = std::move(loaded);
  return true;
} catch (const std::bad_alloc &) {
  return NoMemory(path, error, errnoOut);
}

bool CFamilyFileParser::LoadFileBytes(const char *path, const char *bytes, size_t length,
                                      int64_t mtimeNs, int64_t size, const Expect &expect,
                                      FamilyData *family, std::string *error, int *errnoOut) try {
  Parser parser(path, expect, nullptr);
  if (!parser.Ok()) return NoMemory(path, error, errnoOut);
  // The file is not opened here: path serves for messages and for sPath, and the time and size are
  // stored as the caller gives them. They have to describe the same file contents as bytes.
  if (!ParseBytes(bytes, length, &parser, error, errnoOut)) return false;
  FamilyData &loaded = parser.Family();
  loaded.sPath = path;
  loaded.nMtimeNs = mtimeNs;
  loaded.nSize = size;
  *family = std::move(loaded);
  return true;
} catch (const std::bad_alloc &) {
  return NoMemory(path, error, errnoOut);
}

namespace {

bool LoadTextWith(bool quick, const char *name, const char *text, size_t length,
                  const CFamilyFileParser::Expect &expect, FamilyData *family, std::string *error,
                  int *errnoOut) try {
  Parser parser(name, expect, nullptr, quick);
  if (!parser.Ok()) return NoMemory(name, error, errnoOut);
  // In pieces, as a file is read, so the int length of XML_Parse never overflows.
  const size_t kPiece = 1 << 20;
  size_t at = 0;
  bool ok = true;
  if (parser.Quickly()) {
    ok = parser.FeedWhole(text, length);
  } else {
    do {
      size_t n = length - at < kPiece ? length - at : kPiece;
      ok = parser.Feed(text + at, n, at + n == length);
      at += n;
    } while (ok && at < length);
  }
  if (parser.NoMemory()) return NoMemory(name, error, errnoOut);
  if (!ok) {
    if (errnoOut != nullptr) *errnoOut = EINVAL;
    *error = parser.Error();
    return false;
  }
  parser.Family().sPath = name;
  *family = std::move(parser.Family());
  return true;
} catch (const std::bad_alloc &) {
  return NoMemory(name, error, errnoOut);
}

}  // namespace

bool CFamilyFileParser::LoadText(const char *name, const char *text, size_t length,
                                 const Expect &expect, FamilyData *family, std::string *error,
                                 int *errnoOut) {
  return LoadTextWith(true, name, text, length, expect, family, error, errnoOut);
}

bool CFamilyFileParser::LoadTextWithExpat(const char *name, const char *text, size_t length,
                                          const Expect &expect, FamilyData *family,
                                          std::string *error, int *errnoOut) {
  return LoadTextWith(false, name, text, length, expect, family, error, errnoOut);
}

bool CFamilyFileParser::ScanHeader(const char *path, FamilyHeader *header, int *errnoOut) try {
  FamilyHeader scanned;
  // A default Expect goes with the header, and HeaderStart makes no use of it. scanned is declared
  // before the parser, which writes through the pointer while parsing.
  Parser parser(path, Expect(), &scanned);
  if (!parser.Ok()) return NoMemory(path, nullptr, errnoOut);
  std::string error;
  // The message goes to a local string and is dropped; the caller learns the kind of failure from
  // errnoOut alone. No time or size is asked for.
  if (!ParseFile(path, &parser, &error, errnoOut, nullptr, nullptr)) return false;
  // 0 lies outside the accepted range of both numbers, so it means that the attribute was missing
  // or not valid. Client numbers that could not be read have been left out of the list and do not
  // fail the scan.
  if (scanned.nFileNo == 0 || scanned.nYear == 0) {
    if (errnoOut != nullptr) *errnoOut = EINVAL;
    return false;
  }
  *header = std::move(scanned);
  return true;
} catch (const std::bad_alloc &) {
  return NoMemory(path, nullptr, errnoOut);
}

}  // namespace dodazez
