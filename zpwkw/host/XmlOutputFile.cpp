// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// Response file handles: write to a temporary file beside the target, make
// it durable, then rename it over the target, so that the target is always
// either the old file or the whole new document.
#include "XmlOutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "FM_XMLNode.h"

namespace {

struct OutputFile {
  int fd;                  // temporary file, -1 when the slot is free
  int nErrno;              // first failure of a write, 0 while all went well
  off_t nWritten;          // bytes written so far
  off_t nFlushedTo;        // writeback started for the bytes before this offset
  char szTemp[PATH_MAX];   // temporary file path
  char szTarget[PATH_MAX]; // final path
  char szFolder[PATH_MAX]; // folder of both, synced after the rename
};

const int kMaxHandles = 64;  // open response files at one time
OutputFile g_files[kMaxHandles];
bool g_bInitialised = false;

ssize_t SysWrite(int fd, const void *bytes, size_t n) { return write(fd, bytes, n); }
int SysFsync(int fd) { return fsync(fd); }
int SysRename(const char *from, const char *to) { return rename(from, to); }

XmlOutputFileOps g_calls = {SysWrite, SysFsync, SysRename};

// Writeback of a large response is started piece by piece while it is
// written, so the disk works alongside the serialiser and the fsync at the
// end waits only for the last piece. Only a hint: the fsync reports errors.
const off_t kWritebackPiece = 8 << 20;

void StartWriteback(OutputFile *f) {
  if (f->nWritten - f->nFlushedTo < kWritebackPiece) return;
  sync_file_range(f->fd, f->nFlushedTo, f->nWritten - f->nFlushedTo, SYNC_FILE_RANGE_WRITE);
  f->nFlushedTo = f->nWritten;
}

OutputFile *FileOf(int handle) {
  if (handle < 0 || handle >= kMaxHandles || !g_bInitialised || g_files[handle].fd < 0)
    return nullptr;
  return &g_files[handle];
}

void SyncFolder(const char *folder) {
  int dfd = open(folder, O_RDONLY | O_DIRECTORY);
  if (dfd < 0) return;
  g_calls.pfnFsync(dfd);
  close(dfd);
}

}  // namespace

XmlOutputFileOps &XmlOutputFileCalls() { return g_calls; }
XmlOutputFileOps XmlOutputFileDefaultCalls() { return {SysWrite, SysFsync, SysRename}; }

int FM_XMLNode_OpenOutputFileHandle(const char *path) {
  if (!g_bInitialised) {
    for (OutputFile &f : g_files) f.fd = -1;
    g_bInitialised = true;
  }
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return -1;
  }
  int slot = 0;
  while (slot < kMaxHandles && g_files[slot].fd >= 0) ++slot;
  if (slot == kMaxHandles) {
    errno = EMFILE;
    return -1;
  }
  OutputFile &f = g_files[slot];
  size_t len = strlen(path);
  if (len >= sizeof(f.szTarget)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(f.szTarget, path, len + 1);
  // Split folder and name; Windows-style separators count as well.
  const char *slash = nullptr;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') slash = p;
  const char *name = slash ? slash + 1 : path;
  if (slash == nullptr) {
    strcpy(f.szFolder, ".");
  } else if (slash == path) {
    strcpy(f.szFolder, "/");
  } else {
    memcpy(f.szFolder, path, static_cast<size_t>(slash - path));
    f.szFolder[slash - path] = '\0';
  }
  if (*name == '\0') {
    errno = EISDIR;
    return -1;
  }
  struct stat st;
  if (stat(f.szFolder, &st) != 0) return -1;  // errno from stat: the folder is missing
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  bool bExists = stat(path, &st) == 0;
  if (bExists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  // O_EXCL with a fresh suffix each try; mode 0666 less the umask, or the
  // mode of the file being replaced.
  static unsigned s_nCounter = 0;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    unsigned mix = static_cast<unsigned>(time(nullptr)) * 2654435761u ^ (++s_nCounter * 40503u) ^
                   static_cast<unsigned>(getpid()) << 8;
    char suffix[7];
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < 6; ++i, mix /= 36) suffix[i] = kLetters[mix % 36];
    suffix[6] = '\0';
    char temp[PATH_MAX];
    int n = snprintf(temp, sizeof(temp), "%s/.%s.tmp-%ld-%s", f.szFolder, name,
                     static_cast<long>(getpid()), suffix);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(temp)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    memcpy(f.szTemp, temp, static_cast<size_t>(n) + 1);
    fd = open(f.szTemp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return -1;
  }
  if (fd < 0) return -1;  // errno is EEXIST
  if (bExists) fchmod(fd, st.st_mode & 07777);
  f.fd = fd;
  f.nErrno = 0;
  f.nWritten = 0;
  f.nFlushedTo = 0;
  return slot;
}

int FM_XMLNode_OutputToFileHandle(int handle, const void *bytes, unsigned int length) {
  OutputFile *f = FileOf(handle);
  if (f == nullptr || (bytes == nullptr && length != 0)) {
    errno = EBADF;
    return -1;
  }
  if (f->nErrno != 0) {  // the document is lost already
    errno = f->nErrno;
    return -1;
  }
  if (length > INT_MAX) length = INT_MAX;  // the result must fit; the caller goes on
  const char *p = static_cast<const char *>(bytes);
  size_t left = length;
  while (left != 0) {
    ssize_t n = g_calls.pfnWrite(f->fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that makes no progress is a full disk.
      f->nErrno = n == 0 ? ENOSPC : errno;
      errno = f->nErrno;
      return -1;
    }
    p += n;
    left -= static_cast<size_t>(n);
    f->nWritten += n;
  }
  StartWriteback(f);
  return static_cast<int>(length);
}

int FM_XMLNode_CloseOutputFileHandle(int handle) {
  OutputFile *f = FileOf(handle);
  if (f == nullptr) {
    errno = EBADF;
    return -1;
  }
  int err = f->nErrno;
  if (err == 0 && g_calls.pfnFsync(f->fd) != 0) err = errno;
  if (close(f->fd) != 0 && err == 0) err = errno;
  f->fd = -1;
  if (err == 0 && g_calls.pfnRename(f->szTemp, f->szTarget) != 0) err = errno;
  if (err != 0) {
    unlink(f->szTemp);
    errno = err;
    return -1;
  }
  SyncFolder(f->szFolder);
  return 0;
}
