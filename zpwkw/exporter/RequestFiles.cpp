// Request and response files: reading a request file into a tree, and the
// two Export entry points that start from a request file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "ExportKwXML.h"
#include "ExporterInternal.h"
#include "FM_XMLNode.h"

namespace zpwkw_exporter {

static const int kNoMemoryForRequest = 999;

FM_XMLNode *LoadRequestFile(const char *path, int *error) {
  FILE *file = path != nullptr ? fopen(path, "rb") : nullptr;
  if (file == nullptr) {
    *error = path != nullptr ? errno : EINVAL;
    return nullptr;
  }
  long length = -1;
  if (fseek(file, 0, SEEK_END) == 0) length = ftell(file);
  if (length < 0 || fseek(file, 0, SEEK_SET) != 0) {
    *error = errno;
    fclose(file);
    return nullptr;
  }
  // The text buffer has room for the file and 1024 bytes more, so a file that
  // grew since its length was taken is still read whole up to that margin.
  size_t capacity = static_cast<size_t>(length) + 1024;
  char *text = static_cast<char *>(malloc(capacity + 1));
  if (text == nullptr) {
    *error = kNoMemoryForRequest;
    fclose(file);
    return nullptr;
  }
  size_t got = fread(text, 1, capacity, file);
  int readErrno = ferror(file) ? errno : 0;
  fclose(file);
  if (got == 0) {
    // An empty file leaves errno as it was.
    *error = readErrno != 0 ? readErrno : errno;
    free(text);
    return nullptr;
  }
  text[got] = '\0';
  FM_XMLNode *tree = new (std::nothrow) FM_XMLNode();
  if (tree == nullptr) {
    *error = kNoMemoryForRequest;
    free(text);
    return nullptr;
  }
  const char *end = nullptr;
  bool loaded = tree->Load(text, &end, error);
  free(text);
  if (!loaded) {
    delete tree;
    return nullptr;
  }
  return tree;
}

bool WriteResponseFile(FM_XMLNode *root, const char *path, bool flag, int *error) {
  int handle = FM_XMLNode_OpenOutputFileHandle(path);
  if (handle < 0) {
    *error = errno;
    return false;
  }
  errno = 0;
  bool written = root->Serialize(handle, FM_XMLNode_OutputToFileHandle, flag, 0) != 0;
  int writeErrno = errno;
  // Close renames the finished document over path only when every write
  // succeeded; otherwise it removes the temporary file and fails.
  if (FM_XMLNode_CloseOutputFileHandle(handle) < 0) {
    *error = errno;
    return false;
  }
  if (!written) {
    *error = writeErrno != 0 ? writeErrno : EIO;
    return false;
  }
  return true;
}

}  // namespace zpwkw_exporter

using namespace zpwkw_exporter;

bool CExportKwXML::Export(const char *responsePath, const char *requestPath, int *error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  delete m_pResponseRoot;
  m_pResponseRoot = new (std::nothrow) FM_XMLNode("ZEPRA_EXPORT_RESPONSE", nullptr, nullptr);
  if (m_pResponseRoot == nullptr) {
    *error = ENOMEM;
    return false;
  }
  bool result = Export(m_pResponseRoot, requestPath, error);
  // No response file at all when the walk failed.
  if (result) result = WriteResponseFile(m_pResponseRoot, responsePath, true, error);
  delete m_pResponseRoot;
  m_pResponseRoot = nullptr;
  return result;
}

bool CExportKwXML::Export(FM_XMLNode *response, const char *requestPath, int *error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  FM_XMLNode *request = LoadRequestFile(requestPath, error);
  if (request == nullptr) return false;
  bool result = Export(response, request, error);
  delete request;
  return result;
}
