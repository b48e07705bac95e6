// One response document written through a caller's writer: the header, the
// walk, then the document.
#include <cerrno>
#include <memory>
#include <new>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "ZPFlat.h"
#include "keywords/EntryGuard.h"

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
    if (!Export(root.get(), request, err) || RanOutOfMemory(since)) return false;
    errno = 0;
    if (root->Serialize(handle, writer, true, 0) == 0) {
      if (!RanOutOfMemory(since)) *err = errno != 0 ? errno : EIO;
      return false;
    }
    since = ZPFlat_GetAllocFailures();  // the whole document went to the writer
    return true;
  });
}
