// The export report: events counted by cause, printed and written as JSON.
#include "ExportReport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "ExportKwXML.h"
#include "Messages.h"
#include "RequestCheck.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

struct CauseName_t {
  const char *pszKey;    // JSON key
  const char *pszLabel;  // summary label
};

// Indexed by ReportCause_t, so the rows must keep the order of the enum. A cause added there
// without a row here would leave null pointers for Print and FormatJson to print.
const CauseName_t kCauseNames[kCauseCount] = {
    {"section_failed", "client sections failed"},
    {"family_no_file", "families without a family file, skipped"},
    {"family_damaged", "damaged family files"},
    {"family_no_head", "families without a household head"},
    {"client_not_found", "clients not found"},
    {"list_ended", "lists ended early"},
    {"value_empty", "values read as empty"},
    {"name_clash", "per-family file names that clashed"},
    {"file_failed", "per-family files not written"},
};

// Appends by printf rules to a fixed area; *used stops at size - 1, so a
// text that does not fit is seen by the caller (*used == size - 1).
void Append(char *text, size_t size, size_t *used, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void Append(char *text, size_t size, size_t *used, const char *format, ...) {
  // Once the area is full nothing more goes in, so a shorter piece cannot follow a cut one. This
  // also returns at once for a size of 0, before size - 1 could wrap around.
  if (*used + 1 >= size) return;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text + *used, size - *used, format, args);
  va_end(args);
  // n is the length the piece needed, not what was stored. With size 10 and 7 used, a piece of 5
  // has room for 2 characters and the null; 7 + 5 is not below 10, so *used becomes 9, the mark of
  // a full area.
  if (n < 0) return;
  *used = *used + static_cast<size_t>(n) < size ? *used + static_cast<size_t>(n) : size - 1;
}

// Length of the UTF-8 sequence that starts at p (at most left bytes), 0
// when it is not a valid one.
size_t Utf8Length(const unsigned char *p, size_t left) {
  // Reads a byte without looking at left, so the caller must have at least one.
  unsigned char c = p[0];
  // 0x80 to 0xBF can only continue a sequence, 0xC0 and 0xC1 could only start overlong forms, and
  // bytes from 0xF5 up would go past U+10FFFF; none of them may come first.
  size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                                            : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
  // A sequence cut off at the end counts as invalid: a last byte 0xC3 needs 2 with 1 left. Note
  // can cause this when it cuts a text to fit its entry.
  if (n == 0 || n > left) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return n;
}

// A JSON string: quotes, backslashes and control characters escaped, bytes
// that are not UTF-8 given as U+FFFD.
void AppendJsonString(char *text, size_t size, size_t *used, const char *value) {
  Append(text, size, used, "\"");
  const unsigned char *p = reinterpret_cast<const unsigned char *>(value);
  size_t left = strlen(value);
  while (left > 0) {
    size_t n = Utf8Length(p, left);
    if (n == 0) {
      Append(text, size, used, "\\ufffd");
      n = 1;
    } else if (*p == '"' || *p == '\\') {
      Append(text, size, used, "\\%c", *p);
    } else if (*p < 0x20) {
      Append(text, size, used, "\\u%04x", *p);
    } else {
      Append(text, size, used, "%.*s", static_cast<int>(n), reinterpret_cast<const char *>(p));
    }
    p += n;
    left -= n;
  }
  Append(text, size, used, "\"");
}

}  // namespace

// Elements count as known until SetElementsKnown says otherwise. m_pszOutput starts at an empty
// literal because FormatJson takes its length even if SetOutcome was not called. SetOutcome stores
// only the pointer, so the caller's string must live as long as the report is used.
CExportReport::CExportReport()
    : m_nFamilies(0),
      m_nClients(0),
      m_nFiles(0),
      m_nSectionsEnded(0),
      m_nBytes(0),
      m_nElements(0),
      m_bLastWasOpen(false),
      m_bElementsKnown(true),
      m_bWritten(false),
      m_pszOutput("") {
  memset(m_causes, 0, sizeof m_causes);
}

void CExportReport::Note(int cause, long family, long client, const char *format, ...) {
  ReportCauseList_t &list = m_causes[cause];
  ++list.nCount;
  if (list.nShown >= static_cast<int>(sizeof list.aFirst / sizeof list.aFirst[0])) return;
  ReportEntry_t &entry = list.aFirst[list.nShown++];
  entry.nFamily = family;
  entry.nClient = client;
  va_list args;
  va_start(args, format);
  vsnprintf(entry.szWhat, sizeof entry.szWhat, format, args);
  va_end(args);
  // One line: the library's texts may end in a line end (a conversion
  // message) or hold one.
  size_t length = strlen(entry.szWhat);
  while (length > 0 && (entry.szWhat[length - 1] == ' ' ||
                        static_cast<unsigned char>(entry.szWhat[length - 1]) < 0x20))
    entry.szWhat[--length] = '\0';
  for (size_t i = 0; i < length; ++i)
    if (static_cast<unsigned char>(entry.szWhat[i]) < 0x20) entry.szWhat[i] = ' ';
  SayKeywordOnce(entry.szWhat);
}

void SayKeywordOnce(char *text) {
  static const char kUnknown[] = " not recognized as a valid keyword";
  char *end = strstr(text, kUnknown);
  if (end == nullptr) return;
  // "TOKEN in SPECIFIER" just before it, TOKEN the whole SPECIFIER.
  for (char *in = strstr(text, " in "); in != nullptr && in < end; in = strstr(in + 1, " in ")) {
    const char *specifier = in + 4;
    const size_t length = static_cast<size_t>(end - specifier);
    if (length == 0 || static_cast<size_t>(in - text) < length) continue;
    const char *token = in - length;
    if (memcmp(token, specifier, length) != 0 || (token > text && token[-1] != ' ' && token[-1] != '"')) continue;
    memmove(in, end, strlen(end) + 1);
    return;
  }
}

void CExportReport::Take(const ZPWKW_Event_t *e) {
  // Either pointer may be null in an event; an empty string lets the cases below test and print
  // them freely.
  const char *name = e->pszName != nullptr ? e->pszName : "";
  const char *text = e->pszText != nullptr ? e->pszText : "";
  switch (e->nKind) {
    case ZPWKW_EV_FAMILY_WRITTEN: ++m_nFamilies; break;
    case ZPWKW_EV_CLIENT_WRITTEN: ++m_nClients; break;
    case ZPWKW_EV_FILE_WRITTEN: ++m_nFiles; break;
    case ZPWKW_EV_FAMILY_NOT_LOADED:
      // ENOENT separates a family that merely has no file from one whose file is damaged.
      // DamagedFamilies counts only the second kind, and the wording for clients not found depends
      // on it.
      if (e->nCode == ENOENT)
        Note(kCauseFamilyNoFile, e->nFamily, 0, "no family file");
      else
        Note(kCauseFamilyDamaged, e->nFamily, 0, "%s", *text != '\0' ? text : "cannot be loaded");
      break;
    case ZPWKW_EV_FAMILY_NO_HEAD: Note(kCauseFamilyNoHead, e->nFamily, 0, "no household head"); break;
    case ZPWKW_EV_CLIENT_NOT_FOUND:
      // The database indexes the clients of the family files that parse:
      // after a damaged one, "not in the database" would say too much.
      if (e->nFamily == 0 && m_causes[kCauseFamilyDamaged].nCount > 0)
        Note(kCauseClientNotFound, 0, e->nClient, "in no family file that parses");
      else
        Note(kCauseClientNotFound, e->nFamily, e->nClient, "%s", text);
      break;
    case ZPWKW_EV_SECTION_FAILED:
      // Text in this event marks a section that also ended later ones, so it is counted a second
      // time here; Print shows that number in brackets.
      if (*text != '\0') ++m_nSectionsEnded;
      if (*text != '\0')
        Note(kCauseSectionFailed, e->nFamily, e->nClient, "%s: %s", name, text);
      else
        Note(kCauseSectionFailed, e->nFamily, e->nClient, "%s", name);
      break;
    case ZPWKW_EV_VALUE_EMPTY: Note(kCauseValueEmpty, e->nFamily, e->nClient, "%s: %s", name, text); break;
    case ZPWKW_EV_LIST_ENDED:
      // Depends on the wording of the event's text. If that wording changes, this branch no longer
      // matches and the text is shown unchanged.
      if (strstr(text, "is not in the database") != nullptr && m_causes[kCauseFamilyDamaged].nCount > 0)
        Note(kCauseListEnded, e->nFamily, e->nClient, "%s: client %ld is in no family file that parses", name,
             e->nClient);
      else
        Note(kCauseListEnded, e->nFamily, e->nClient, "%s: %s", name, text);
      break;
    case ZPWKW_EV_FILE_NAME_CLASH:
      // In this event nCount holds the number of the other family, not a count.
      Note(kCauseNameClash, e->nFamily, 0, "name of family %d, written to %s", e->nCount, name);
      break;
    case ZPWKW_EV_FILE_FAILED: Note(kCauseFileFailed, e->nFamily, 0, "%s: %s", name, strerror(e->nCode)); break;
    // Kinds of event not listed here leave the report unchanged.
    default: break;
  }
}

namespace {

// Element starts in p[0, n): a '<' followed by anything but '/', '?' or '!'.
// p[n] must be readable (the caller handles the last byte).
long long CountStarts(const char *p, size_t n) {
  long long count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i open = _mm_set1_epi8('<'), slash = _mm_set1_epi8('/'), question = _mm_set1_epi8('?'),
                bang = _mm_set1_epi8('!');
  // Sixteen counters of one byte each, summed before any can wrap.
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    __m128i lanes = zero;
    for (int k = 0; k < 255 && i + 16 <= n; ++k, i += 16) {
      __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
      __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 1));
      __m128i starts = _mm_cmpeq_epi8(here, open);
      __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(next, slash), _mm_cmpeq_epi8(next, question)),
                                  _mm_cmpeq_epi8(next, bang));
      lanes = _mm_sub_epi8(lanes, _mm_andnot_si128(ends, starts));  // a match is -1
    }
    __m128i sums = _mm_sad_epu8(lanes, zero);
    count += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
  }
#endif
  for (; i < n; ++i)
    if (p[i] == '<' && p[i + 1] != '/' && p[i + 1] != '?' && p[i + 1] != '!') ++count;
  return count;
}

}  // namespace

void CExportReport::CountBytes(const void *bytes, unsigned int length) {
  const char *p = static_cast<const char *>(bytes);
  m_nBytes += length;
  if (!m_bElementsKnown) return;  // nobody reads the count
  // Markup is the only place a '<' stands unescaped: an element starts at
  // each '<' not followed by '/', '?' or '!' (which may be the next piece's
  // first byte).
  if (length == 0) return;
  if (m_bLastWasOpen && *p != '/' && *p != '?' && *p != '!') ++m_nElements;
  m_nElements += CountStarts(p, length - 1);
  m_bLastWasOpen = p[length - 1] == '<';
}

void CExportReport::Print(FILE *stream) const {
  char elements[48] = "";
  if (m_bElementsKnown) snprintf(elements, sizeof elements, ", %lld elements", m_nElements);
  char files[48] = "";
  if (m_nFiles > 0) snprintf(files, sizeof files, ", %ld files", m_nFiles);
  fprintf(stream, "zpwkw-export: report: %ld families, %ld clients%s%s, %lld bytes%s\n", m_nFamilies,
          m_nClients, files, elements, m_nBytes,
          // Per-family files told as written stand, whatever the call's outcome.
          m_bWritten || m_nFiles > 0 ? "" : " (nothing written)");
  for (int cause = 0; cause < kCauseCount; ++cause) {
    const ReportCauseList_t &list = m_causes[cause];
    if (list.nCount == 0) continue;
    char line[1024];
    size_t used = 0;
    Append(line, sizeof line, &used, "%ld %s", list.nCount, kCauseNames[cause].pszLabel);
    if (cause == kCauseSectionFailed && m_nSectionsEnded > 0)
      Append(line, sizeof line, &used, " (%ld ending later sections)", m_nSectionsEnded);
    for (int i = 0; i < list.nShown; ++i) {
      const ReportEntry_t &e = list.aFirst[i];
      Append(line, sizeof line, &used, "%s", i == 0 ? ": " : "; ");
      if (e.nFamily != 0) Append(line, sizeof line, &used, "family %ld%s", e.nFamily, e.nClient != 0 ? " " : "");
      if (e.nClient != 0) Append(line, sizeof line, &used, "client %ld", e.nClient);
      // The families' own messages came before: the numbers are enough.
      if (cause != kCauseFamilyDamaged && cause != kCauseFamilyNoFile && cause != kCauseFamilyNoHead)
        Append(line, sizeof line, &used, "%s%s", used > 0 && line[used - 1] != ' ' ? ": " : "", e.szWhat);
    }
    if (list.nCount > list.nShown) Append(line, sizeof line, &used, "; ...");
    fprintf(stream, "zpwkw-export: report: %s\n", line);
  }
}

void CExportReport::SetFailure(const char *text) {
  if (m_szFailure[0] == '\0') snprintf(m_szFailure, sizeof m_szFailure, "%s", text);
}

bool CExportReport::FormatJson(char *text, size_t size) const {
  size_t used = 0;
  Append(text, size, &used, "{\n  \"report_version\": 2,\n  \"command\": \"%s\",\n  \"written\": %s,\n  \"output\": ",
         m_bCheckOnly ? "check" : "export", m_bWritten ? "true" : "false");
  AppendJsonString(text, size, &used, m_pszOutput);
  Append(text, size, &used, ",\n  \"failure\": ");
  if (m_szFailure[0] != '\0')
    AppendJsonString(text, size, &used, m_szFailure);
  else
    Append(text, size, &used, "null");
  const size_t count = m_pWarnings != nullptr ? m_pWarnings->size() : 0;
  Append(text, size, &used, ",\n  \"warnings\": {\"count\": %zu, \"first\": [", count);
  for (size_t i = 0; i < count && i < kMaxWarningsShown; ++i) {
    const RequestWarning_t &w = (*m_pWarnings)[i];
    Append(text, size, &used, "%s\n    {\"file\": ", i == 0 ? "" : ",");
    AppendJsonString(text, size, &used, m_pWarningFile != nullptr ? m_pWarningFile->c_str() : "");
    Append(text, size, &used, ", \"line\": %d, \"column\": %d, \"text\": ", w.nLine, w.nColumn);
    AppendJsonString(text, size, &used, w.text.c_str());
    Append(text, size, &used, "}");
  }
  Append(text, size, &used, "%s]}", count > 0 ? "\n  " : "");
  Append(text, size, &used, ",\n  \"families_written\": %ld,\n  \"clients_written\": %ld,\n"
         "  \"files_written\": %ld,\n",
         m_nFamilies, m_nClients, m_nFiles);
  if (m_bElementsKnown)
    Append(text, size, &used, "  \"elements\": %lld,\n", m_nElements);
  else
    Append(text, size, &used, "  \"elements\": null,\n");
  Append(text, size, &used, "  \"bytes\": %lld,\n  \"sections_ending_later\": %ld,\n  \"left_out\": {",
         m_nBytes, m_nSectionsEnded);
  for (int cause = 0; cause < kCauseCount; ++cause) {
    const ReportCauseList_t &list = m_causes[cause];
    Append(text, size, &used, "%s\n    \"%s\": {\"count\": %ld, \"first\": [", cause == 0 ? "" : ",",
           kCauseNames[cause].pszKey, list.nCount);
    for (int i = 0; i < list.nShown; ++i) {
      const ReportEntry_t &e = list.aFirst[i];
      Append(text, size, &used, "%s\n      {\"family\": %ld, \"client\": %ld, \"what\": ", i == 0 ? "" : ",",
             e.nFamily, e.nClient);
      AppendJsonString(text, size, &used, e.szWhat);
      Append(text, size, &used, "}");
    }
    Append(text, size, &used, "%s]}", list.nShown > 0 ? "\n    " : "");
  }
  Append(text, size, &used, "\n  }\n}\n");
  return used + 1 < size;
}

bool WriteWholeFile(const char *path, const char *text, size_t length) {
  char temporary[4200];
  const char *slash = strrchr(path, '/');
  int folder = slash != nullptr ? static_cast<int>(slash - path + 1) : 0;
  char marker[64];
  if (ZPWKW_TemporaryFileMarker(static_cast<long>(getpid()), marker, sizeof marker) < 0) {
    errno = ENAMETOOLONG;
    return false;
  }
  int n = snprintf(temporary, sizeof temporary, "%.*s.%s%sreport", folder, path, path + folder, marker);
  if (n < 0 || static_cast<size_t>(n) >= sizeof temporary) {
    errno = ENAMETOOLONG;
    return false;
  }
  int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < length) {
    ssize_t w = write(fd, text + done, length - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      int saved = w == 0 ? EIO : errno;
      close(fd);
      unlink(temporary);
      errno = saved;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  bool flushed = fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && flushed) {
    flushed = false;
    saved = errno;
  }
  if (!flushed) {
    unlink(temporary);
    errno = saved;
    return false;
  }
  if (rename(temporary, path) != 0) {
    int saved = errno;
    unlink(temporary);
    errno = saved;
    return false;
  }
  return true;
}

namespace {

// The JSON report, made in a fixed area so that it allocates nothing.
char g_szReportJson[256 * 1024];

}  // namespace

bool WriteReportJson(const CExportReport &report, const std::string &path, const std::string &shown,
                     std::string *problem) {
  if (!report.FormatJson(g_szReportJson, sizeof g_szReportJson)) {
    *problem = shown + ": the report does not fit; not written";
    return false;
  }
  const size_t length = strlen(g_szReportJson);
  if (path == "-") {
    for (size_t done = 0; done < length;) {
      ssize_t n = write(1, g_szReportJson + done, length - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *problem = std::string("standard output: the report cannot be written: ") + DescribeCode(n == 0 ? EIO : errno);
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }
  if (!WriteWholeFile(path.c_str(), g_szReportJson, length)) {
    *problem = shown + ": the report cannot be written: " + DescribeCode(errno);
    return false;
  }
  return true;
}
