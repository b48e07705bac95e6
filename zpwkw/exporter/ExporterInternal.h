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
