// Helpers shared by the exporter's own files: request text parsing, response
// elements that several entry points write, request and response files.
// Internal to the library; not exported.
#ifndef ZPWKW_EXPORTER_EXPORTERINTERNAL_H
#define ZPWKW_EXPORTER_EXPORTERINTERNAL_H

#include <cstddef>

class CExportKwXML;
class FM_XMLNode;

namespace zpwkw_exporter {

class CResponseStream;

// The request walk into stream: the elements response holds (header,
// TIMESTART, YEAR, PRODUCT, the template echo) come first, then each family
// and client as soon as it is done. Rules, results and codes are those of
// Export into a tree; a failed write ends the walk with its errno.
bool StreamRequest(CExportKwXML &exporter, FM_XMLNode *response, FM_XMLNode *request, int *error,
                   unsigned long since, CResponseStream *stream);

// Threads an export uses: the setting of ZPWKW_SetJobs, or for 0 the
// processors in the process's affinity mask; at least 1.
int JobsInUse();

// The walk's own export of one family of a request list (load, export, put
// out; the end of the list is the caller's): false when the walk must end
// false. *result is what the walk reads as the family's result.
struct FamilyFallback_t {
  bool (*pfnRun)(void *context, long family, bool *result);
  void *pContext;
};

enum { kParallelNotRun, kParallelDone, kParallelFailed };

// The families of a FAMILIES request list built on up to jobs worker
// threads and put out into stream in list order, with the walk's results,
// codes, events and messages (ParallelFamilies.cpp). kParallelNotRun when it
// did not start (nothing done: the walk goes on by itself), kParallelFailed
// when the walk must end false, kParallelDone otherwise, *result the walk's
// result after the last family it took.
int ExportFamiliesInParallel(CExportKwXML &exporter, FM_XMLNode *requested, int year,
                             FM_XMLNode *clientTemplate, int *error, unsigned long since,
                             CResponseStream *stream, int jobs, bool *result,
                             const FamilyFallback_t &fallback);

// The same for the families of the family callback, which is asked ahead of
// the walk (the caller allowed it: ZPWKW_SetFamilyLookAhead). Each call gets
// a code of its own to set; a code it sets is the walk's when the walk
// reaches the family the call gave (or the end of the list). Families given
// and not reached (the list ended at a family without a head, the walk
// failed) are dropped.
int ExportCallbackFamiliesInParallel(CExportKwXML &exporter, bool marked, int year, FM_XMLNode *clientTemplate,
                                     int *error, unsigned long since, CResponseStream *stream, int jobs,
                                     bool *result, const FamilyFallback_t &fallback);

// Whether the family callback may be asked ahead of the walk.
bool LookAheadAllowed();

// Hands one line to the handler of ZPWKW_SetMessageHandler, if one is set.
void ReportMessage(int kind, const char *text);

// The rules of the request texts (child text, product, echo, list type,
// client identifier) are exported: RequestRules.h.

// New last child with a text (null = none); null when it cannot be made.
FM_XMLNode *AppendTextChild(FM_XMLNode *parent, const char *tag, const char *text);

// TIMESTART with the current time; null when it cannot be made.
FM_XMLNode *AppendTimeStart(FM_XMLNode *response);

// Appends a deep copy of the client template as the last child of response.
bool AppendTemplateCopy(FM_XMLNode *response, const FM_XMLNode *clientTemplate);

// Reads and parses a request file; the caller destroys the tree. Null on
// failure with *error = errno, 999 (no memory) or the parser's code.
FM_XMLNode *LoadRequestFile(const char *path, int *error);

// Writing a whole response file is exported: ZPWKW_WriteResponseFile
// (ExportKwXML.h).

// folder + separator + name + ".XML" into path (size bytes). A separator is
// added unless folder is empty or ends in one; backslashes become slashes.
// False (nothing usable in path) when the result does not fit.
bool MakeFamilyFilePath(char *path, size_t size, const char *folder, const char *name);

}  // namespace zpwkw_exporter

#endif
