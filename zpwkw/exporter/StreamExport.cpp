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
#include "exporter/ThreadPool.h"
#include "keywords/EntryGuard.h"
#include "platform/HostExtensions.h"
#include "reference/AllocFailures.h"

using zpwkw_exporter::CResponseStream;
using zpwkw_guard::RanOutOfMemory;
using zpwkw_guard::RunEntryPoint;

namespace {

// The body of ExportToHandle, inside the entry point's guard.
bool ExportToHandleBody(CExportKwXML &exporter, int handle, ZPWKW_WriteFn writer, FM_XMLNode *request,
                        bool header, int *err, unsigned long &since) {
  if (writer == nullptr || request == nullptr) return false;
  std::unique_ptr<FM_XMLNode> root(new (std::nothrow) FM_XMLNode("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr));
  if (root == nullptr) {
    zpwkw_reference::NoteAllocFailure();
    return false;
  }
  if (header) (void)exporter.ExportHeader(root.get(), request, err);
  if (!zpwkw_platform::CHostExtensions::HasStream()) {
    // A host that cannot write a document piece by piece: the whole tree
    // first, then its bytes (the same bytes).
    if (!zpwkw_exporter::StreamRequest(exporter, root.get(), request, err, since, nullptr) || RanOutOfMemory(since))
      return false;
    errno = 0;
    if (zpwkw_exporter::SerializeOnPool(root.get(), handle, writer, true) == 0) {
      if (!RanOutOfMemory(since)) *err = errno != 0 ? errno : EIO;
      return false;
    }
    since = zpwkw_guard::FailureCount();  // the whole document went to the writer
    return true;
  }
  CResponseStream stream(handle, writer, root.get());
  if (!zpwkw_exporter::StreamRequest(exporter, root.get(), request, err, since, &stream) ||
      RanOutOfMemory(since))
    return false;
  if (!stream.End()) {
    if (!RanOutOfMemory(since)) *err = stream.Errno();
    return false;
  }
  since = zpwkw_guard::FailureCount();  // the whole document went to the writer
  return true;
}

}  // namespace

bool CExportKwXML::ExportToHandle(int handle, ZPWKW_WriteFn writer, FM_XMLNode *request, bool header,
                                  int *error) {
  return RunEntryPoint(error, [&](int *err, unsigned long &since) {
    return ExportToHandleBody(*this, handle, writer, request, header, err, since);
  });
}
