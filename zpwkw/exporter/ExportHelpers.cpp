// Small pieces of the request vocabulary and response elements shared by the
// request walk, the response header and the per-family files.
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>

#include "FM_XMLNode.h"
#include "ZPFlat.h"
#include "exporter/ExporterInternal.h"
#include "platform/WinPath.h"
#include "platform/WinString.h"
#include "reference/AllocFailures.h"

namespace zpwkw_exporter {

FM_XMLNode *AppendTextChild(FM_XMLNode *parent, const char *tag, const char *text) {
  FM_XMLNode *child = parent->MakeChildEnd(tag, nullptr);
  if (child != nullptr && text != nullptr) child->SetData(text);
  return child;
}

FM_XMLNode *AppendTimeStart(FM_XMLNode *response) {
  char stamp[32];
  memset(stamp, 0, sizeof stamp);
  ZPFlat_BinaryDateToYYYYDDMMHHMMSS(static_cast<uint32_t>(time(nullptr)), stamp);
  stamp[sizeof stamp - 1] = '\0';
  return AppendTextChild(response, "TIMESTART", stamp);
}

bool AppendTemplateCopy(FM_XMLNode *response, const FM_XMLNode *clientTemplate) {
  FM_XMLNode *copy = new (std::nothrow) FM_XMLNode(clientTemplate);
  if (copy == nullptr) {
    zpwkw_reference::NoteAllocFailure();
    return false;
  }
  if (!response->AddObj(copy)) {
    delete copy;
    return false;
  }
  copy->SetParent(response);
  return true;
}

bool MakeFamilyFilePath(char *path, size_t size, const char *folder, const char *name) {
  if (size == 0) return false;
  // Never cut: a shortened path would name another file (path is then "").
  if (_makepath_s(path, size, nullptr, folder, name, "XML") != 0) return false;
  // A backslash is a folder separator to the product, not part of a name.
  for (char *p = path; *p != '\0'; ++p)
    if (*p == '\\') *p = '/';
  return true;
}

}  // namespace zpwkw_exporter
