// One response document written through a caller's writer while the walk
// goes: the header, then each family and client as soon as it is done, so
// that memory holds one family at a time, whatever the size of the response.
#include <cerrno>
#include <memory>
#include <new>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "ZPFlat.h"
#include "exporter/ExporterInternal.h"
#include "exporter/ResponseStream.h"
#include "keywords/EntryGuard.h"

using zpwkw_exporter::CResponseStream;
using zpwkw_guard::RanOutOfMemory;
using zpwkw_guard::RunEntryPoint;

bool CExportKwXML::ExportToHandle(int handle, ZPWKW_WriteFn writer, FM_XMLNode *request, bool header,
                                  int *error) {
  return RunEntryPoint(error, [&](int *err, unsigned long &since) {
    if (writer == nullptr || request == nullptr) return false;
    std::unique_ptr<FM_XMLNode> root(new (std::nothrow) FM_XMLNode("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr));
    if (root == nullptr) {
      ZPFlat_NoteAllocFailure();
      return false;
    }
    if (header) (void)ExportHeader(root.get(), request, err);
    CResponseStream stream(handle, writer, root.get());
    if (!zpwkw_exporter::StreamRequest(*this, root.get(), request, err, since, &stream) ||
        RanOutOfMemory(since))
      return false;
    if (!stream.End()) {
      if (!RanOutOfMemory(since)) *err = stream.Errno();
      return false;
    }
    since = zpwkw_guard::FailureCount();  // the whole document went to the writer
    return true;
  });
}
