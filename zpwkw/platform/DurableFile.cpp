// Durable response files: written unnamed (or under a temporary name) in the
// target's folder, fsynced on their own descriptor, then named, then the
// folder fsynced. No whole-file-system flush stands in for a file's own: a
// writeback error is reported to one caller only, and that caller must be
// the one who names the file.
#include "platform/DurableFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/FaultSeam.h"

int TemporaryFileMarker(long pid, char *out, size_t size) {
  int n = snprintf(out, size, ".tmp-%ld-", pid);
  return n >= 0 && static_cast<size_t>(n) < size ? n : -1;
}

namespace {

const int kMaxLinks = 40;        // symbolic links followed, as the kernel does
const int kTempAttempts = 100;   // fresh random names tried before giving up
const size_t kSuffixLength = 6;  // random letters at the end of a temporary name
const int kMaxHandles = 256;     // files with a writer handle at one time
// Writeback of a large file is started piece by piece while it is written,
// so that the disk works beside the writer and the fsync waits only for the
// last piece.
const off_t kWritebackPiece = 4 << 20;

std::atomic<CDurableFile *> g_handles[kMaxHandles];
// Set once linking an unnamed file was refused (EPERM, EXDEV...): later files
// go to named temporary files at once.
std::atomic<bool> g_bLinkRefused{false};

// The calls, each through the fault seam.
int SeamOpen(const char *path, int flags, mode_t mode) {
  int err = 0;
  if (ZpFaultHit(ZPFAULT_OPEN, &err)) {
    errno = err;
    return -1;
  }
  return open(path, flags, mode);
}

ssize_t SeamWrite(int fd, const void *bytes, size_t n) {
  int err = 0;
  if (ZpFaultHit(ZPFAULT_WRITE, &err)) {
    errno = err;
    return -1;
  }
  return write(fd, bytes, n);
}

int SeamFsync(int fd) {
  int err = 0;
  if (ZpFaultHit(ZPFAULT_FSYNC, &err)) {
    errno = err;
    return -1;
  }
  return fsync(fd);
}

// An unnamed file is linked through its entry in /proc/self/fd, which needs
// no privilege (linkat with AT_EMPTY_PATH would).
int SeamLink(int fd, const char *to) {
  int err = 0;
  if (ZpFaultHit(ZPFAULT_LINK, &err)) {
    errno = err;
    return -1;
  }
  char from[64];
  snprintf(from, sizeof from, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
}

int SeamRename(const char *from, const char *to) {
  int err = 0;
  if (ZpFaultHit(ZPFAULT_RENAME, &err)) {
    errno = err;
    return -1;
  }
  return rename(from, to);
}

// Closes fd; a failure is reported after the descriptor is gone, as the
// kernel's close does.
int SeamClose(int fd) {
  int result = close(fd);
  int err = 0;
  if (ZpFaultHit(ZPFAULT_CLOSE, &err)) {
    errno = err;
    return -1;
  }
  return result;
}

// Unnamed files can be named only through /proc/self/fd.
bool UnnamedUsable() {
  static const bool usable = access("/proc/self/fd", X_OK) == 0;
  return usable && !g_bLinkRefused.load(std::memory_order_relaxed);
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
// name at last: a file, or nothing yet (a dangling link creates the file it
// names). *exists (may be null) tells which, *found (may be null) what it
// is. False with errno when a link cannot be read or there are too many.
bool FollowLinks(const char *path, char *out, bool *exists = nullptr, struct stat *found = nullptr) {
  if (!CopyPath(out, path)) return false;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(out, &st) != 0) {
      if (exists != nullptr) *exists = false;
      return errno == ENOENT;
    }
    if (!S_ISLNK(st.st_mode)) {
      if (exists != nullptr) *exists = true;
      if (found != nullptr) *found = st;
      return true;
    }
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

// The folder of path into folder and a pointer to its last name.
const char *SplitFolder(const char *path, char *folder) {
  const char *slash = strrchr(path, '/');
  if (slash == nullptr) {
    strcpy(folder, ".");
    return path;
  }
  if (slash == path) {
    strcpy(folder, "/");
  } else {
    memcpy(folder, path, static_cast<size_t>(slash - path));
    folder[slash - path] = '\0';
  }
  return slash + 1;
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
  for (size_t i = 0; i < kSuffixLength; ++i) out[i] = kLetters[bytes[i] % 62];
  out[kSuffixLength] = '\0';
  return true;
}

// Makes a fresh temporary name ".NAME.tmp-PID-XXXXXX" in folder and calls
// make(path) with it, which gives -1 with errno EEXIST when the name is
// taken (a fresh name is tried then); the path goes to temp (PATH_MAX
// bytes). NAME is cut (at a UTF-8 letter boundary) when the whole would be
// longer than the folder allows, so that every name the folder accepts can
// be replaced; the name still begins with "." and holds ".tmp-PID-", which
// is how a cleanup after a killed process recognises it. What make gave, or
// -1 with errno.
template <class Make>
int MakeTemporary(const char *folder, const char *name, char *temp, Make make) {
  long nameMax = pathconf(folder, _PC_NAME_MAX);
  if (nameMax <= 0 || nameMax > NAME_MAX) nameMax = NAME_MAX;
  char tail[64];
  int tailLength = TemporaryFileMarker(static_cast<long>(getpid()), tail, sizeof tail);
  size_t fixed = 1 + static_cast<size_t>(tailLength) + kSuffixLength;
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

// Errors of linkat that say this file system (or its mount, or the process)
// will not name unnamed files: a named temporary file does the job instead.
bool LinkRefused(int err) {
  return err == EPERM || err == EXDEV || err == EMLINK || err == EOPNOTSUPP || err == EINVAL || err == EACCES;
}

}  // namespace

CDurableFile::CDurableFile()
    : m_nFd(-1),
      m_nHandle(-1),
      m_bDirect(false),
      m_bUnnamed(false),
      m_bExisted(false),
      m_bResync(false),
      m_nMode(0),
      m_nErrno(0),
      m_nWritten(0),
      m_nFlushedTo(0) {
  m_szTemp[0] = m_szTarget[0] = m_szFolder[0] = '\0';
}

CDurableFile::~CDurableFile() {
  Discard();
  if (m_nHandle >= 0) g_handles[m_nHandle].store(nullptr);
}

bool CDurableFile::Fail(int err) {
  if (m_nErrno == 0) m_nErrno = err != 0 ? err : EIO;
  errno = m_nErrno;
  return false;
}

bool CDurableFile::OpenTemporary(const char *name, mode_t mode) {
  m_nFd = MakeTemporary(m_szFolder, name, m_szTemp, [mode](const char *path) {
    return SeamOpen(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  });
  if (m_nFd < 0) {
    m_szTemp[0] = '\0';
    return false;
  }
  return true;
}

// Opens the file that will replace the regular file at path (its links
// followed), or create it.
bool CDurableFile::OpenReplacement(const char *path) {
  // A folder that is missing or not a folder makes the open below fail
  // (ENOENT, ENOTDIR): names are looked up no more than needed, since the
  // look-ups of many new names in one folder wait for each other.
  struct stat st;
  if (!FollowLinks(path, m_szTarget, &m_bExisted, &st)) return false;
  const char *name = SplitFolder(m_szTarget, m_szFolder);
  if (*name == '\0') {
    errno = EISDIR;
    return false;
  }
  if (m_bExisted && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  // The replacement is created with the old file's permissions (the umask
  // can only narrow them) and then given its exact mode: it is never more
  // open than the file it replaces. A new file gets 0666 less the umask.
  m_nMode = m_bExisted ? (st.st_mode & 07777) : 0;
  const mode_t createMode = m_bExisted ? (st.st_mode & 0777) : 0666;
  if (UnnamedUsable()) {
    // Read and write: a file that cannot be linked after all is copied.
    m_nFd = SeamOpen(m_szFolder, O_TMPFILE | O_RDWR | O_CLOEXEC, createMode);
    if (m_nFd >= 0) {
      m_bUnnamed = true;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return false;  // the folder cannot take a file: no named one either
    }
  }
  if (m_nFd < 0 && !OpenTemporary(name, createMode)) return false;
  if (m_bExisted && fchmod(m_nFd, m_nMode) != 0) {
    int err = errno;
    Discard();
    errno = err;
    return false;
  }
  return true;
}

bool CDurableFile::Open(const char *path) {
  if (m_nFd >= 0 || m_nErrno != 0) return Fail(EINVAL);
  if (path == nullptr || *path == '\0') return Fail(ENOENT);
  size_t length = strlen(path);
  if (length >= PATH_MAX) return Fail(ENAMETOOLONG);
  if (path[length - 1] == '/') return Fail(EISDIR);
  // What the path names at last, links followed by the kernel (this also
  // sees through links such as /dev/stdout).
  struct stat st;
  bool opened;
  if (stat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Fail(EISDIR);
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      m_nFd = SeamOpen(path, O_WRONLY | O_NOCTTY | O_CLOEXEC, 0);
      opened = m_nFd >= 0;
      if (opened && (fstat(m_nFd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))) {
        // Replaced by something else since it was looked at: nothing written.
        close(m_nFd);
        m_nFd = -1;
        return Fail(EAGAIN);
      }
      m_bDirect = opened;
    } else if (S_ISREG(st.st_mode)) {
      opened = OpenReplacement(path);
    } else {
      return Fail(EINVAL);  // a block device or a socket: neither replaced nor written
    }
  } else if (errno == ENOENT) {
    opened = OpenReplacement(path);  // nothing there yet, or a dangling link
  } else {
    opened = false;
  }
  if (!opened) {
    int err = errno != 0 ? errno : EIO;
    m_nFd = -1;
    m_szTemp[0] = '\0';
    return Fail(err);
  }
  return true;
}

void CDurableFile::StartWriteback() {
  if (m_bDirect || m_nWritten == m_nFlushedTo) return;
  // Only a hint: SYNC_FILE_RANGE_WRITE waits for nothing and takes no error
  // away from the fsync, which reports them.
  int saved = errno;
  (void)sync_file_range(m_nFd, m_nFlushedTo, m_nWritten - m_nFlushedTo, SYNC_FILE_RANGE_WRITE);
  errno = saved;
  m_nFlushedTo = m_nWritten;
}

bool CDurableFile::Write(const void *bytes, size_t n) {
  if (m_nErrno != 0) {
    errno = m_nErrno;
    return false;
  }
  if (m_nFd < 0) return Fail(EBADF);
  const char *p = static_cast<const char *>(bytes);
  while (n != 0) {
    ssize_t done = SeamWrite(m_nFd, p, n);
    if (done < 0 && errno == EINTR) continue;
    // A write that makes no progress is a full disk.
    if (done <= 0) return Fail(done == 0 ? ENOSPC : errno);
    p += done;
    n -= static_cast<size_t>(done);
    m_nWritten += done;
  }
  if (m_nWritten - m_nFlushedTo >= kWritebackPiece) StartWriteback();
  return true;
}

void CDurableFile::MarkFailed(int err) { (void)Fail(err); }

// A file that could not be linked is copied into a named temporary file,
// which then takes the unnamed file's place.
bool CDurableFile::CopyToTemporary() {
  const int unnamed = m_nFd;
  m_nFd = -1;
  const char *name = strrchr(m_szTarget, '/');
  name = name != nullptr ? name + 1 : m_szTarget;
  if (!OpenTemporary(name, m_bExisted ? (m_nMode & 0777) : 0666)) {
    int err = errno;
    close(unnamed);
    return Fail(err);
  }
  if (m_bExisted && fchmod(m_nFd, m_nMode) != 0) {
    int err = errno;
    close(unnamed);
    return Fail(err);
  }
  m_bUnnamed = false;
  off_t at = 0;
  char buffer[1 << 16];
  while (at < m_nWritten) {
    ssize_t n = copy_file_range(unnamed, &at, m_nFd, nullptr, static_cast<size_t>(m_nWritten - at), 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)) {
      // Copied by hand where the kernel will not.
      ssize_t got = pread(unnamed, buffer, sizeof buffer, at);
      if (got > 0) {
        at += got;
        const char *p = buffer;
        while (got > 0) {
          ssize_t put = SeamWrite(m_nFd, p, static_cast<size_t>(got));
          if (put < 0 && errno == EINTR) continue;
          if (put <= 0) {
            int err = put == 0 ? ENOSPC : errno;
            close(unnamed);
            return Fail(err);
          }
          p += put;
          got -= put;
        }
        continue;
      }
      n = got;
    }
    int err = n == 0 ? EIO : errno;  // the file is shorter than was written
    close(unnamed);
    return Fail(err);
  }
  close(unnamed);
  if (SeamFsync(m_nFd) != 0) return Fail(errno);
  return true;
}

// Names the file where something stands under its name (the file it
// replaces, or a file or link that appeared since the open): a link is
// followed and the file it names replaced, with that file's mode.
bool CDurableFile::PlaceOverExisting() {
  char target[PATH_MAX];
  if (!FollowLinks(m_szTarget, target)) return Fail(errno);
  struct stat st, own;
  if (lstat(target, &st) == 0) {
    if (!S_ISREG(st.st_mode)) return Fail(S_ISDIR(st.st_mode) ? EISDIR : EEXIST);
    if (fstat(m_nFd, &own) != 0) return Fail(errno);
    if ((own.st_mode & 07777) != (st.st_mode & 07777)) {
      if (fchmod(m_nFd, st.st_mode & 07777) != 0) return Fail(errno);
      m_bResync = true;  // the mode set after the flush must last too
    }
  }
  char folder[PATH_MAX];
  const char *name = SplitFolder(target, folder);
  if (m_bUnnamed) {
    // linkat never replaces: linked under a fresh temporary name beside the
    // target, then renamed over it.
    char temp[PATH_MAX];
    if (MakeTemporary(folder, name, temp, [this](const char *path) { return SeamLink(m_nFd, path); }) < 0)
      return Fail(errno);
    if (SeamRename(temp, target) != 0) {
      int err = errno;
      unlink(temp);
      return Fail(err);
    }
  } else if (SeamRename(m_szTemp, target) != 0) {
    return Fail(errno);
  } else {
    m_szTemp[0] = '\0';
  }
  strcpy(m_szTarget, target);
  strcpy(m_szFolder, folder);
  return true;
}

// Gives the durable file its name.
bool CDurableFile::Place() {
  if (m_bUnnamed) {
    if (SeamLink(m_nFd, m_szTarget) == 0) return true;
    int err = errno != 0 ? errno : EIO;
    if (err == EEXIST) return PlaceOverExisting();
    if (!LinkRefused(err)) return Fail(err);
    g_bLinkRefused.store(true, std::memory_order_relaxed);
    if (!CopyToTemporary()) return false;
  }
  // A named temporary file: renamed over the target, unless what stands
  // there changed since the open (a link put there is followed, a file put
  // there gives its mode).
  struct stat st;
  if (lstat(m_szTarget, &st) == 0 && (!S_ISREG(st.st_mode) || !m_bExisted)) return PlaceOverExisting();
  if (SeamRename(m_szTemp, m_szTarget) != 0) return Fail(errno);
  m_szTemp[0] = '\0';
  return true;
}

bool CDurableFile::Commit(bool syncFolder) {
  if (m_nErrno != 0 || m_nFd < 0) {
    int err = m_nErrno != 0 ? m_nErrno : EBADF;
    Discard();
    errno = err;
    return false;
  }
  if (m_bDirect) {
    // Devices and FIFOs that cannot be flushed say so; that is no failure.
    if (SeamFsync(m_nFd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) (void)Fail(errno);
    int fd = m_nFd;
    m_nFd = -1;
    if (SeamClose(fd) != 0) (void)Fail(errno);
    if (m_nErrno == 0) return true;
    errno = m_nErrno;
    return false;
  }
  StartWriteback();
  bool ok = SeamFsync(m_nFd) == 0 || Fail(errno);
  ok = ok && Place();
  // A mode set after the flush is made to last by a second one. The name
  // (and an unnamed file's link count, which the same change of the folder
  // sets) lasts with the folder's fsync.
  if (ok && m_bResync) ok = SeamFsync(m_nFd) == 0 || Fail(errno);
  int fd = m_nFd;
  m_nFd = -1;
  if (SeamClose(fd) != 0 && ok) ok = Fail(errno);
  if (!ok) {
    if (m_szTemp[0] != '\0') unlink(m_szTemp);
    m_szTemp[0] = '\0';
    errno = m_nErrno;
    return false;
  }
  if (syncFolder) {
    int err = SyncFolder(m_szFolder);
    if (err != 0) return Fail(err);
  }
  return true;
}

void CDurableFile::Discard() {
  if (m_nFd >= 0) {
    close(m_nFd);  // what was written is given up either way
    m_nFd = -1;
  }
  if (m_szTemp[0] != '\0') {
    unlink(m_szTemp);
    m_szTemp[0] = '\0';
  }
  m_bUnnamed = false;
}

int CDurableFile::Handle() {
  if (m_nHandle >= 0) return m_nHandle;
  for (int i = 0; i < kMaxHandles; ++i) {
    CDurableFile *expected = nullptr;
    if (g_handles[i].compare_exchange_strong(expected, this)) {
      m_nHandle = i;
      return i;
    }
  }
  errno = EMFILE;
  return -1;
}

CDurableFile *CDurableFile::OfHandle(int handle) {
  return handle >= 0 && handle < kMaxHandles ? g_handles[handle].load() : nullptr;
}

int CDurableFile::WriteToHandle(int handle, const void *bytes, unsigned int length) {
  CDurableFile *file = OfHandle(handle);
  if (file == nullptr || (bytes == nullptr && length != 0)) {
    errno = EBADF;
    return -1;
  }
  if (length > INT_MAX) length = INT_MAX;  // the result must fit; the caller goes on
  return file->Write(bytes, length) ? static_cast<int>(length) : -1;
}

int CDurableFile::SyncFolder(const char *folder) {
  if (folder == nullptr || *folder == '\0') return EINVAL;
  int dfd = SeamOpen(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dfd < 0) return errno != 0 ? errno : EIO;
  int err = SeamFsync(dfd) != 0 ? errno : 0;
  if (SeamClose(dfd) != 0 && err == 0) err = errno;
  return err;
}
