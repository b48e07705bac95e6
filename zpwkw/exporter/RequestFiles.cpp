// Request and response files: reading a request file into a tree, and the
// two Export entry points that start from a request file.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

#include <sys/stat.h>

#include "ExportKwXML.h"
#include "FM_XMLNode.h"
#include "ZPFlat.h"
#include "exporter/ExporterInternal.h"
#include "exporter/ThreadPool.h"
#include "keywords/EntryGuard.h"
#include "platform/DurableFile.h"
#include "platform/HostExtensions.h"
#include "platform/WinIo.h"
#include "reference/AllocFailures.h"

namespace zpwkw_exporter {

static const int kNoMemoryForRequest = ZPWKW_ERR_REQUEST_MEMORY;

FM_XMLNode *LoadRequestFile(const char *path, int *error) {
  int fd = _sopen(path, _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  // Only a regular file is a request (opened without blocking, a FIFO or a
  // device is refused before it is read).
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *error = errno != 0 ? errno : EIO;
    _close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    _close(fd);
    return nullptr;
  }
  long length = _filelength(fd);
  if (length < 0) {
    *error = errno;
    _close(fd);
    return nullptr;
  }
  // The buffer holds the file, 1024 bytes more (a file that grew since its
  // length was taken is still read up to that margin) and three NUL bytes
  // behind what was read; the parser is given the length read, so it never
  // relies on them, whatever the encoding. A length whose buffer the
  // platform's read count cannot cover is refused before anything is
  // allocated.
  if (static_cast<unsigned long>(length) > static_cast<unsigned long>(INT_MAX) - 1024 - 3) {
    *error = kNoMemoryForRequest;
    _close(fd);
    return nullptr;
  }
  size_t capacity = static_cast<size_t>(length) + 1024;
  char *text = static_cast<char *>(malloc(capacity + 3));
  if (text == nullptr) {
    zpwkw_reference::NoteAllocFailure();
    *error = ENOMEM;
    _close(fd);
    return nullptr;
  }
  // Read until the buffer is full or the file ends; a read error or an empty
  // file gives errno (which an empty file leaves as it was).
  size_t got = 0;
  int readErrno = 0;
  while (got < capacity) {
    int n = _read(fd, text + got, static_cast<unsigned int>(capacity - got));
    if (n < 0) readErrno = errno;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  _close(fd);
  // A read that failed fails the request, whatever came before it.
  if (got == 0 || readErrno != 0) {
    if (readErrno != 0) *error = readErrno;
    else *error = errno;
    free(text);
    return nullptr;
  }
  text[got] = '\0';
  text[got + 1] = '\0';
  text[got + 2] = '\0';
  FM_XMLNode *tree = new (std::nothrow) FM_XMLNode();
  if (tree == nullptr) {
    zpwkw_reference::NoteAllocFailure();
    *error = ENOMEM;
    free(text);
    return nullptr;
  }
  const char *end = nullptr;
  // The text's length where the host takes it (a UTF-16 request holds NUL
  // bytes); else up to its first NUL.
  const zpwkw_platform::HostExtensions_t &host = zpwkw_platform::CHostExtensions::Get();
  bool loaded = host.pfnLoadLength != nullptr ? host.pfnLoadLength(tree, text, got, &end, error)
                                              : tree->Load(text, &end, error);
  free(text);  // the tree keeps no pointer into the text
  if (!loaded) {
    delete tree;
    return nullptr;
  }
  return tree;
}

}  // namespace zpwkw_exporter

bool ZPWKW_WriteResponseFile(FM_XMLNode *root, const char *path, bool flag, int *error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  if (root == nullptr || path == nullptr) {
    *error = EINVAL;
    return false;
  }
  CDurableFile file;
  int handle = file.Open(path) ? file.Handle() : -1;
  if (handle < 0) {
    *error = errno;
    return false;
  }
  errno = 0;
  bool written = zpwkw_exporter::SerializeOnPool(root, handle, CDurableFile::WriteToHandle, flag) != 0;
  int writeErrno = file.Error() != 0 ? file.Error() : errno;
  if (!written) {
    // An incomplete document never replaces the old file.
    file.Discard();
    *error = writeErrno != 0 ? writeErrno : EIO;
    return false;
  }
  // The finished document takes the path only once it is on the disk; the
  // folder sync that makes its name last is checked too.
  if (!file.Commit(true)) {
    *error = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

extern "C" int ZPWKW_TemporaryFileMarker(long pid, char *buffer, unsigned int size) {
  if (buffer == nullptr) return -1;
  return TemporaryFileMarker(pid, buffer, size);
}

extern "C" int ZPWKW_ResponseFileIsNamed(int handle) {
  const CDurableFile *file = CDurableFile::OfHandle(handle);
  if (file == nullptr) {
    errno = EBADF;
    return -1;
  }
  return file->HasTemporaryName() ? 1 : 0;
}

extern "C" int ZPWKW_OpenResponseFile(const char *path) {
  CDurableFile *file = new (std::nothrow) CDurableFile();
  if (file == nullptr) {
    zpwkw_reference::NoteAllocFailure();
    errno = ENOMEM;
    return -1;
  }
  int handle = file->Open(path) ? file->Handle() : -1;
  if (handle < 0) {
    const int err = errno;
    delete file;
    errno = err;
  }
  return handle;
}

extern "C" int ZPWKW_WriteResponseBytes(int handle, const void *bytes, unsigned int length) {
  return CDurableFile::WriteToHandle(handle, bytes, length);
}

extern "C" int ZPWKW_CommitResponseFile(int handle) {
  CDurableFile *file = CDurableFile::OfHandle(handle);
  if (file == nullptr) return EBADF;
  const int err = file->Commit(true) ? 0 : (errno != 0 ? errno : EIO);
  delete file;
  return err;
}

extern "C" void ZPWKW_DiscardResponseFile(int handle) { delete CDurableFile::OfHandle(handle); }

using namespace zpwkw_exporter;
using zpwkw_guard::RanOutOfMemory;
using zpwkw_guard::RunEntryPoint;

namespace {

// The body of Export from a request file to a response file, inside the
// entry point's guard.
bool ExportFileToFile(CExportKwXML &exporter, const char *responsePath, const char *requestPath, int *err,
                      unsigned long &since) {
  if (responsePath == nullptr) {
    *err = EINVAL;
    return false;
  }
  FM_XMLNode *request = LoadRequestFile(requestPath, err);
  if (request == nullptr) return false;
  std::unique_ptr<FM_XMLNode> owned(request);
  CDurableFile file;
  int handle = file.Open(responsePath) ? file.Handle() : -1;
  if (handle < 0) {
    *err = errno;
    return false;
  }
  // The document is written while the walk goes; unless all of it was,
  // the unnamed (or temporary) file goes and the old file stays.
  // exporter.ExportToHandle fails by itself when memory runs out during it.
  if (RanOutOfMemory(since) || !exporter.ExportToHandle(handle, CDurableFile::WriteToHandle, request, false, err)) {
    file.Discard();
    return false;
  }
  // The document takes the path only once every write and its own fsync
  // succeeded; then the folder is synced, and that counts too.
  if (!file.Commit(true)) {
    *err = errno != 0 ? errno : EIO;
    return false;
  }
  since = zpwkw_guard::FailureCount();  // the whole document is under its name
  return true;
}

}  // namespace

bool CExportKwXML::Export(const char *responsePath, const char *requestPath, int *error) {
  return RunEntryPoint(error, [&](int *err, unsigned long &since) {
    return ExportFileToFile(*this, responsePath, requestPath, err, since);
  });
}

namespace {

// The body of Export from a request file into a response tree, inside the
// entry point's guard.
bool ExportFileToTree(CExportKwXML &exporter, FM_XMLNode *response, const char *requestPath, int *err) {
  FM_XMLNode *request = LoadRequestFile(requestPath, err);
  if (request == nullptr) return false;
  std::unique_ptr<FM_XMLNode> owned(request);
  return exporter.Export(response, request, err);
}

}  // namespace

bool CExportKwXML::Export(FM_XMLNode *response, const char *requestPath, int *error) {
  return RunEntryPoint(error,
                       [&](int *err, unsigned long) { return ExportFileToTree(*this, response, requestPath, err); });
}
