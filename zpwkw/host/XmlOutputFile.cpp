// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// Response file handles: write to a temporary file beside the file being
// replaced, make it durable, then rename it over that file, so that it is
// always either the old file or the whole new document. Devices and FIFOs,
// which cannot be replaced, are written through.
#include "host/XmlOutputFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "FM_XMLNode.h"

namespace {

struct OutputFile {
  int fd;                  // file written, -1 when the slot is free
  bool bDirect;            // a device or FIFO written through: no temporary file
  int nErrno;              // first failure of a write, 0 while all went well
  char szTemp[PATH_MAX];   // temporary file path
  char szTarget[PATH_MAX]; // path of the file replaced (links followed)
  char szFolder[PATH_MAX]; // folder of both, synced after the rename
};

const int kMaxHandles = 64;      // open response files at one time
const int kMaxLinks = 40;        // symbolic links followed, as the kernel does
const int kTempAttempts = 100;   // fresh random names tried before giving up
const size_t kSuffixLength = 6;  // random letters at the end of a temporary name
OutputFile g_files[kMaxHandles];
// Handles are taken and given back under g_slots, so that several threads
// may write response files at once (each handle by one thread at a time).
std::mutex g_slots;
std::atomic<bool> g_bInitialised{false};
const int kReserved = -2;  // fd of a slot being opened

ssize_t SysWrite(int fd, const void *bytes, size_t n) { return write(fd, bytes, n); }
int SysFsync(int fd) { return fsync(fd); }
int SysRename(const char *from, const char *to) { return rename(from, to); }

XmlOutputFileOps g_calls = {SysWrite, SysFsync, SysRename};

OutputFile *FileOf(int handle) {
  if (handle < 0 || handle >= kMaxHandles || !g_bInitialised.load(std::memory_order_acquire) ||
      g_files[handle].fd < 0)
    return nullptr;
  return &g_files[handle];
}

int SyncFolder(const char *folder) {
  int dfd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return errno;
  int err = g_calls.pfnFsync(dfd) != 0 ? errno : 0;
  close(dfd);
  return err;
}

// Copies text into out (PATH_MAX bytes); false with ENAMETOOLONG when it
// does not fit.
bool CopyPath(char *out, const char *text) {
  size_t n = strlen(text);
  if (n >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(out, text, n + 1);
  return true;
}

// Follows the symbolic links that path ends in, to the path of what they
// name at last: a file, or nothing yet (a dangling link creates the file
// it names). False with errno when a link cannot be read or there are too
// many.
bool FollowLinks(const char *path, char *out) {
  if (!CopyPath(out, path)) return false;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(out, &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return true;
    if (hops == kMaxLinks) {
      errno = ELOOP;
      return false;
    }
    char link[PATH_MAX];
    ssize_t n = readlink(out, link, sizeof link);
    if (n < 0) return false;
    if (n == 0 || static_cast<size_t>(n) >= sizeof link) {
      errno = n == 0 ? ENOENT : ENAMETOOLONG;
      return false;
    }
    link[n] = '\0';
    if (link[0] == '/') {
      if (!CopyPath(out, link)) return false;
      continue;
    }
    // A relative link is read from the folder the link stands in.
    char *slash = strrchr(out, '/');
    size_t keep = slash != nullptr ? static_cast<size_t>(slash - out) + 1 : 0;
    if (keep + static_cast<size_t>(n) >= PATH_MAX) {
      errno = ENAMETOOLONG;
      return false;
    }
    memcpy(out + keep, link, static_cast<size_t>(n) + 1);
  }
}

// kSuffixLength random letters and digits from the kernel's generator.
bool RandomSuffix(char *out) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[kSuffixLength];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // errno from getrandom
    got += static_cast<size_t>(n);
  }
  // 62 letters: the bias of the modulo (256 = 4 * 62 + 8) is of no concern
  // for names that only have to be unguessable enough to be rare.
  for (size_t i = 0; i < kSuffixLength; ++i) out[i] = kLetters[bytes[i] % 62];
  out[kSuffixLength] = '\0';
  return true;
}

// Makes a fresh temporary file ".NAME.tmp-PID-XXXXXX" in folder by
// make(path), which gives -1 with errno EEXIST when the name is taken (a
// fresh name is tried then); its path goes to temp (PATH_MAX bytes). NAME is
// cut (at a UTF-8 letter boundary) when the whole would be longer than the
// folder allows, so that every name the folder accepts can be replaced;
// the name still begins with "." and holds ".tmp-PID-", which is how a
// cleanup after a killed process recognises it. What make gave, or -1 with
// errno.
template <class Make>
int MakeTemporary(const char *folder, const char *name, char *temp, Make make) {
  long nameMax = pathconf(folder, _PC_NAME_MAX);
  if (nameMax <= 0 || nameMax > NAME_MAX) nameMax = NAME_MAX;
  char tail[64];
  int tailLength = snprintf(tail, sizeof tail, ".tmp-%ld-", static_cast<long>(getpid()));
  size_t fixed = 1 + static_cast<size_t>(tailLength) + kSuffixLength;  // "." tail suffix
  size_t keep = strlen(name);
  if (fixed + keep > static_cast<size_t>(nameMax)) {
    keep = static_cast<size_t>(nameMax) > fixed ? static_cast<size_t>(nameMax) - fixed : 0;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    char suffix[kSuffixLength + 1];
    if (!RandomSuffix(suffix)) return -1;
    int n = snprintf(temp, PATH_MAX, "%s/.%.*s%s%s", folder, static_cast<int>(keep), name, tail, suffix);
    if (n < 0 || n >= PATH_MAX) {
      errno = ENAMETOOLONG;
      return -1;
    }
    int made = make(temp);
    if (made >= 0 || errno != EEXIST) return made;
  }
  return -1;  // errno is EEXIST
}

// Opens a fresh temporary file in f's folder (MakeTemporary); mode is the
// creation mode.
int OpenTemporary(OutputFile &f, const char *name, mode_t mode) {
  return MakeTemporary(f.szFolder, name, f.szTemp, [mode](const char *path) {
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  });
}

// Writes through to a character device or FIFO: no temporary file, no rename.
int OpenDirect(OutputFile &f, const char *path) {
  int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    // Replaced by something else since it was looked at: nothing written.
    close(fd);
    errno = EAGAIN;
    return -1;
  }
  f.bDirect = true;
  f.szTemp[0] = '\0';
  return fd;
}

// Opens the temporary file that will replace the regular file at path (its
// links followed), or create it.
int OpenReplacement(OutputFile &f, const char *path) {
  if (!FollowLinks(path, f.szTarget)) return -1;
  const char *slash = strrchr(f.szTarget, '/');
  const char *name = slash != nullptr ? slash + 1 : f.szTarget;
  if (slash == nullptr) {
    strcpy(f.szFolder, ".");
  } else if (slash == f.szTarget) {
    strcpy(f.szFolder, "/");
  } else {
    memcpy(f.szFolder, f.szTarget, static_cast<size_t>(slash - f.szTarget));
    f.szFolder[slash - f.szTarget] = '\0';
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
  bool bExists = lstat(f.szTarget, &st) == 0;
  if (bExists && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  // The replacement is created with the old file's permissions (the umask
  // can only narrow them) and then given its exact mode: it is never more
  // open than the file it replaces. A new file gets 0666 less the umask.
  int fd = OpenTemporary(f, name, bExists ? (st.st_mode & 0777) : 0666);
  if (fd < 0) return -1;
  if (bExists && fchmod(fd, st.st_mode & 07777) != 0) {
    int err = errno;
    close(fd);
    unlink(f.szTemp);
    errno = err;
    return -1;
  }
  f.bDirect = false;
  return fd;
}

void Release(OutputFile *f) {
  std::lock_guard<std::mutex> lock(g_slots);
  f->fd = -1;
  f->bDirect = false;
}

}  // namespace

XmlOutputFileOps &XmlOutputFileCalls() { return g_calls; }
XmlOutputFileOps XmlOutputFileDefaultCalls() { return {SysWrite, SysFsync, SysRename}; }

void XmlOutputFileMarkFailed(int handle, int err) {
  OutputFile *f = FileOf(handle);
  if (f != nullptr && f->nErrno == 0) f->nErrno = err != 0 ? err : EIO;
}

namespace {

// Opens the file of path into the reserved slot f; the descriptor or -1.
int OpenInSlot(OutputFile &f, const char *path) {
  if (strlen(path) >= sizeof(f.szTarget)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (path[strlen(path) - 1] == '/') {
    errno = EISDIR;
    return -1;
  }
  // What the path names at last, links followed by the kernel (this also
  // sees through links such as /dev/stdout).
  struct stat st;
  if (stat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return -1;
    }
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return OpenDirect(f, path);
    if (S_ISREG(st.st_mode)) return OpenReplacement(f, path);
    errno = EINVAL;  // a block device or a socket: neither replaced nor written
    return -1;
  }
  if (errno == ENOENT) return OpenReplacement(f, path);  // nothing there yet, or a dangling link
  return -1;  // errno from stat
}

}  // namespace

namespace {

int OpenHandle(const char *path) {
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return -1;
  }
  int slot = 0;
  {
    std::lock_guard<std::mutex> lock(g_slots);
    if (!g_bInitialised.load(std::memory_order_relaxed)) {
      for (OutputFile &f : g_files) {
        f.fd = -1;
        f.bDirect = false;
      }
      g_bInitialised.store(true, std::memory_order_release);
    }
    while (slot < kMaxHandles && g_files[slot].fd != -1) ++slot;
    if (slot == kMaxHandles) {
      errno = EMFILE;
      return -1;
    }
    g_files[slot].fd = kReserved;
  }
  OutputFile &f = g_files[slot];
  int fd = OpenInSlot(f, path);
  if (fd < 0) {
    int err = errno;
    Release(&f);
    errno = err;
    return -1;
  }
  f.nErrno = 0;
  std::lock_guard<std::mutex> lock(g_slots);
  f.fd = fd;
  return slot;
}

}  // namespace

int FM_XMLNode_OpenOutputFileHandle(const char *path) { return OpenHandle(path); }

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
  }
  return static_cast<int>(length);
}

int FM_XMLNode_CloseOutputFileHandle(int handle) {
  OutputFile *f = FileOf(handle);
  if (f == nullptr) {
    errno = EBADF;
    return -1;
  }
  int err = f->nErrno;
  if (err == 0 && g_calls.pfnFsync(f->fd) != 0) {
    // Devices and FIFOs that cannot be flushed say so; that is no failure.
    if (!(f->bDirect && (errno == EINVAL || errno == ENOTSUP))) err = errno;
  }
  if (close(f->fd) != 0 && err == 0) err = errno;
  if (!f->bDirect) {
    if (err == 0 && g_calls.pfnRename(f->szTemp, f->szTarget) != 0) err = errno;
    if (err != 0) unlink(f->szTemp);
    // The name lasts once the folder is flushed; that counts too.
    if (err == 0) err = SyncFolder(f->szFolder);
  }
  Release(f);
  if (err == 0) return 0;
  errno = err;
  return -1;
}

int FM_XMLNode_DiscardOutputFileHandle(int handle) {
  OutputFile *f = FileOf(handle);
  if (f == nullptr) {
    errno = EBADF;
    return -1;
  }
  close(f->fd);  // what was written is given up either way
  bool bDirect = f->bDirect;
  int result = 0;
  if (!bDirect && unlink(f->szTemp) != 0 && errno != ENOENT) result = -1;
  int err = errno;
  Release(f);  // only now may another thread take the slot and its names
  errno = err;
  return result;
}
