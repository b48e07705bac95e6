// What one export did, learnt from the library's export events: families,
// clients and files written, and what was left out, by cause, with the first
// few family and client numbers of each. Printed as a short summary on
// standard error and written as JSON (docs/schema/report.schema.json).
//
// Everything is held in fixed areas: an event never allocates here, so the
// report holds even when memory ran out elsewhere (which the export then
// reports instead).
#ifndef ZPWKW_TOOLS_EXPORT_EXPORTREPORT_H
#define ZPWKW_TOOLS_EXPORT_EXPORTREPORT_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "ExportEvents.h"

struct RequestWarning_t;

// The causes of what an export left out, in the order the report gives them.
enum ReportCause_t {
  kCauseSectionFailed,   // a client section failed (the later ones it ended are named)
  kCauseFamilyNoFile,    // a family without a file: skipped
  kCauseFamilyDamaged,   // a family file that does not parse: the export fails
  kCauseFamilyNoHead,    // a family without a household head
  kCauseClientNotFound,  // a client the database or its family does not hold
  kCauseListEnded,       // an entry that ended the FAMILIES or CLIENTS list
  kCauseValueEmpty,      // a value asked for that came out empty
  kCauseNameClash,       // per-family files whose names clashed
  kCauseFileFailed,      // per-family files that could not be written
  kCauseCount
};

// One occurrence of a cause, for the first few shown.
struct ReportEntry_t {
  long nFamily;
  long nClient;
  char szWhat[160];  // section or list name and why, cut to fit
};

struct ReportCauseList_t {
  long nCount;
  int nShown;
  ReportEntry_t aFirst[5];
};

class CExportReport {
 public:
  CExportReport();

  // Takes one event of the export (the handler of ZPWKW_SetEventHandler
  // hands it on).
  void Take(const ZPWKW_Event_t *event);

  // Bytes of the response as they go to the file or standard output; the
  // elements are counted from the start tags.
  void CountBytes(const void *bytes, unsigned int length);
  // The response's size when it is written by others (per-family files).
  void AddFileBytes(long long bytes) { m_nBytes += bytes; }

  void SetOutcome(bool written, const char *output) {
    m_bWritten = written;
    m_pszOutput = output;
  }
  void SetElementsKnown(bool known) { m_bElementsKnown = known; }
  // A report of the request check alone (--check): "command" is "check".
  void SetCheckOnly(bool checkOnly) { m_bCheckOnly = checkOnly; }
  // The request check's warnings, of the request named file; both must
  // outlive the report's use. The first kMaxWarningsShown go in the JSON.
  void SetWarnings(const std::string *file, const std::vector<RequestWarning_t> *warnings) {
    m_pWarningFile = file;
    m_pWarnings = warnings;
  }
  // The line that said why the run failed (without the program's name).
  void SetFailure(const char *text);
  enum { kMaxWarningsShown = 100 };
  long long Elements() const { return m_nElements; }
  long long Bytes() const { return m_nBytes; }

  long Count(int cause) const { return m_causes[cause].nCount; }
  long DamagedFamilies() const { return m_causes[kCauseFamilyDamaged].nCount; }

  // The summary, a few lines, each starting with "zpwkw-export: ".
  void Print(FILE *stream) const;
  // The JSON document into text (size bytes); false when it does not fit.
  bool FormatJson(char *text, size_t size) const;

 private:
  void Note(int cause, long family, long client, const char *format, ...)
      __attribute__((format(printf, 5, 6)));

  ReportCauseList_t m_causes[kCauseCount];
  long m_nFamilies;
  long m_nClients;
  long m_nFiles;
  long m_nSectionsEnded;  // failed sections that ended later ones
  long long m_nBytes;
  long long m_nElements;
  bool m_bLastWasOpen;  // the last byte counted was '<'
  bool m_bElementsKnown;
  bool m_bWritten;
  bool m_bCheckOnly = false;
  const char *m_pszOutput;
  char m_szFailure[512] = "";  // "" when the run did not fail
  const std::string *m_pWarningFile = nullptr;
  const std::vector<RequestWarning_t> *m_pWarnings = nullptr;
};

// The conversion's message for an unknown keyword names it twice when the
// specifier is that one name ("X in X not recognized as a valid keyword"):
// says it once, in place ("X not recognized as a valid keyword").
void SayKeywordOnce(char *text);

// Writes the report's JSON to path ("-": standard output), a file whole or
// not at all. False with the line to print in *problem, which names the
// file as shown.
bool WriteReportJson(const CExportReport &report, const std::string &path, const std::string &shown,
                     std::string *problem);

// Writes text to path whole or not at all: a temporary file beside it,
// flushed, then renamed over path. False with errno set.
bool WriteWholeFile(const char *path, const char *text, size_t length);

#endif
