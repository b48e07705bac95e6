// I/O-error injector, loaded with LD_PRELOAD in front of the C library:
// counts a process's file-system calls by kind and makes the N-th call of one
// kind fail, as a failing disk or a full descriptor table would.
//
// Environment:
//   ZPWKW_IOERR_KIND=K     the kind whose N-th call fails (see below)
//   ZPWKW_IOERR_AT=N       that call (0 or unset: none fails)
//   ZPWKW_IOERR_ERRNO=E    the errno it fails with (default: the kind's own)
//   ZPWKW_IOERR_PATH=S     only the calls on files whose path holds S count:
//                          their opens, and the reads and closes of the
//                          descriptors those opens gave
//   ZPWKW_IOERR_REPORT=F   at the exit of the first process, one line
//                          "open=A read=B write=C sync=D rename=E close=F"
//                          with the calls of each kind counted
//
// Kinds, and the errno each fails with by default:
//   open    open, open64, openat, openat64, fopen, fopen64, opendir   EMFILE
//   read    read, pread, pread64, readv                               EIO
//   write   write, pwrite, pwrite64, writev                           ENOSPC
//   sync    fsync, fdatasync, syncfs, sync_file_range                 EIO
//   rename  rename, renameat, renameat2, link, linkat                 EIO
//   close   close (the descriptor is closed, then EIO is returned)    EIO
// Reads, writes and closes of the standard descriptors 0 to 2 are neither
// counted nor failed: they are the terminal, not the export's files.
//
// The counters live in a shared anonymous mapping made at load, so a child
// made by fork (the program's supervised export) goes on counting the same
// sequence. They are atomic: worker threads count too, and which of two
// threads takes the N-th call is up to the scheduler.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#define IOERR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum Kind_t { kOpen, kRead, kWrite, kSync, kRename, kClose, kKinds };
const char *const kKindNames[kKinds] = {"open", "read", "write", "sync", "rename", "close"};
const int kDefaultErrno[kKinds] = {EMFILE, EIO, ENOSPC, EIO, EIO, EIO};

struct Counters_t {
  std::atomic<unsigned long> n[kKinds];
};

Counters_t *g_pCounters = nullptr;
int g_nKind = -1;
unsigned long g_nAt = 0;
int g_nErrno = 0;
pid_t g_nFirstPid = 0;
const char *g_pszReport = nullptr;
const char *g_pszPath = nullptr;  // ZPWKW_IOERR_PATH, or null for every file

// Descriptors opened from a path that holds g_pszPath.
const int kMaxFds = 4096;
std::atomic<bool> g_bWatched[kMaxFds];

bool PathMatches(const char *path) { return g_pszPath == nullptr || (path != nullptr && strstr(path, g_pszPath) != nullptr); }

bool FdMatches(int fd) { return g_pszPath == nullptr || (fd >= 0 && fd < kMaxFds && g_bWatched[fd].load()); }

// What an open returned, watched when its path matched.
int Opened(int fd, const char *path) {
  if (g_pszPath != nullptr && fd >= 0 && fd < kMaxFds) g_bWatched[fd].store(PathMatches(path));
  return fd;
}

// The next definition of name, the C library's.
template <typename Fn>
Fn Next(const char *name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// Counts a call of kind; true (errno set) when it is the one to fail.
bool Hit(int kind) {
  if (g_pCounters == nullptr) return false;
  unsigned long n = g_pCounters->n[kind].fetch_add(1, std::memory_order_relaxed) + 1;
  if (kind != g_nKind || n != g_nAt) return false;
  errno = g_nErrno;
  return true;
}

void Report() {
  if (g_pszReport == nullptr || getpid() != g_nFirstPid || g_pCounters == nullptr) return;
  static int (*realOpen)(const char *, int, ...) = Next<int (*)(const char *, int, ...)>("open");
  static ssize_t (*realWrite)(int, const void *, size_t) = Next<ssize_t (*)(int, const void *, size_t)>("write");
  static int (*realClose)(int) = Next<int (*)(int)>("close");
  int fd = realOpen(g_pszReport, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[256];
  int len = 0;
  for (int k = 0; k < kKinds; ++k)
    len += snprintf(line + len, sizeof line - len, "%s%s=%lu", k == 0 ? "" : " ", kKindNames[k],
                    g_pCounters->n[k].load());
  len += snprintf(line + len, sizeof line - len, "\n");
  (void)realWrite(fd, line, static_cast<size_t>(len));
  realClose(fd);
}

__attribute__((constructor)) void Load() {
  void *map = mmap(nullptr, sizeof(Counters_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return;
  g_pCounters = new (map) Counters_t();
  g_nFirstPid = getpid();
  g_pszReport = getenv("ZPWKW_IOERR_REPORT");
  g_pszPath = getenv("ZPWKW_IOERR_PATH");
  if (g_pszPath != nullptr && *g_pszPath == '\0') g_pszPath = nullptr;
  const char *kind = getenv("ZPWKW_IOERR_KIND");
  const char *at = getenv("ZPWKW_IOERR_AT");
  const char *err = getenv("ZPWKW_IOERR_ERRNO");
  for (int k = 0; kind != nullptr && k < kKinds; ++k)
    if (strcmp(kind, kKindNames[k]) == 0) g_nKind = k;
  g_nAt = at != nullptr ? strtoul(at, nullptr, 10) : 0;
  g_nErrno = g_nKind >= 0 ? kDefaultErrno[g_nKind] : 0;
  if (err != nullptr && atoi(err) > 0) g_nErrno = atoi(err);
  atexit(Report);
}

bool Standard(int fd) { return fd >= 0 && fd <= 2; }

}  // namespace

// --- open ---

IOERR_EXPORT int open(const char *path, int flags, ...) {
  static auto real = Next<int (*)(const char *, int, ...)>("open");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  if (PathMatches(path) && Hit(kOpen)) return -1;
  return Opened(real(path, flags, mode), path);
}

IOERR_EXPORT int open64(const char *path, int flags, ...) {
  static auto real = Next<int (*)(const char *, int, ...)>("open64");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  if (PathMatches(path) && Hit(kOpen)) return -1;
  return Opened(real(path, flags, mode), path);
}

IOERR_EXPORT int openat(int dirfd, const char *path, int flags, ...) {
  static auto real = Next<int (*)(int, const char *, int, ...)>("openat");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  if (PathMatches(path) && Hit(kOpen)) return -1;
  return Opened(real(dirfd, path, flags, mode), path);
}

IOERR_EXPORT int openat64(int dirfd, const char *path, int flags, ...) {
  static auto real = Next<int (*)(int, const char *, int, ...)>("openat64");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  if (PathMatches(path) && Hit(kOpen)) return -1;
  return Opened(real(dirfd, path, flags, mode), path);
}

IOERR_EXPORT FILE *fopen(const char *path, const char *mode) {
  static auto real = Next<FILE *(*)(const char *, const char *)>("fopen");
  if (PathMatches(path) && Hit(kOpen)) return nullptr;
  return real(path, mode);
}

IOERR_EXPORT FILE *fopen64(const char *path, const char *mode) {
  static auto real = Next<FILE *(*)(const char *, const char *)>("fopen64");
  if (PathMatches(path) && Hit(kOpen)) return nullptr;
  return real(path, mode);
}

IOERR_EXPORT DIR *opendir(const char *path) {
  static auto real = Next<DIR *(*)(const char *)>("opendir");
  if (PathMatches(path) && Hit(kOpen)) return nullptr;
  return real(path);
}

// --- read ---

IOERR_EXPORT ssize_t read(int fd, void *buffer, size_t count) {
  static auto real = Next<ssize_t (*)(int, void *, size_t)>("read");
  if (!Standard(fd) && FdMatches(fd) && Hit(kRead)) return -1;
  return real(fd, buffer, count);
}

IOERR_EXPORT ssize_t pread(int fd, void *buffer, size_t count, off_t offset) {
  static auto real = Next<ssize_t (*)(int, void *, size_t, off_t)>("pread");
  if (!Standard(fd) && FdMatches(fd) && Hit(kRead)) return -1;
  return real(fd, buffer, count, offset);
}

IOERR_EXPORT ssize_t pread64(int fd, void *buffer, size_t count, off64_t offset) {
  static auto real = Next<ssize_t (*)(int, void *, size_t, off64_t)>("pread64");
  if (!Standard(fd) && FdMatches(fd) && Hit(kRead)) return -1;
  return real(fd, buffer, count, offset);
}

IOERR_EXPORT ssize_t readv(int fd, const struct iovec *iov, int count) {
  static auto real = Next<ssize_t (*)(int, const struct iovec *, int)>("readv");
  if (!Standard(fd) && FdMatches(fd) && Hit(kRead)) return -1;
  return real(fd, iov, count);
}

// --- write ---

IOERR_EXPORT ssize_t write(int fd, const void *buffer, size_t count) {
  static auto real = Next<ssize_t (*)(int, const void *, size_t)>("write");
  if (!Standard(fd) && FdMatches(fd) && Hit(kWrite)) return -1;
  return real(fd, buffer, count);
}

IOERR_EXPORT ssize_t pwrite(int fd, const void *buffer, size_t count, off_t offset) {
  static auto real = Next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
  if (!Standard(fd) && FdMatches(fd) && Hit(kWrite)) return -1;
  return real(fd, buffer, count, offset);
}

IOERR_EXPORT ssize_t pwrite64(int fd, const void *buffer, size_t count, off64_t offset) {
  static auto real = Next<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64");
  if (!Standard(fd) && FdMatches(fd) && Hit(kWrite)) return -1;
  return real(fd, buffer, count, offset);
}

IOERR_EXPORT ssize_t writev(int fd, const struct iovec *iov, int count) {
  static auto real = Next<ssize_t (*)(int, const struct iovec *, int)>("writev");
  if (!Standard(fd) && FdMatches(fd) && Hit(kWrite)) return -1;
  return real(fd, iov, count);
}

// --- sync ---

IOERR_EXPORT int fsync(int fd) {
  static auto real = Next<int (*)(int)>("fsync");
  if (FdMatches(fd) && Hit(kSync)) return -1;
  return real(fd);
}

IOERR_EXPORT int fdatasync(int fd) {
  static auto real = Next<int (*)(int)>("fdatasync");
  if (FdMatches(fd) && Hit(kSync)) return -1;
  return real(fd);
}

IOERR_EXPORT int syncfs(int fd) {
  static auto real = Next<int (*)(int)>("syncfs");
  if (FdMatches(fd) && Hit(kSync)) return -1;
  return real(fd);
}

IOERR_EXPORT int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
  static auto real = Next<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
  if (FdMatches(fd) && Hit(kSync)) return -1;
  return real(fd, offset, count, flags);
}

// --- rename and link ---

IOERR_EXPORT int rename(const char *from, const char *to) {
  static auto real = Next<int (*)(const char *, const char *)>("rename");
  if (PathMatches(to) && Hit(kRename)) return -1;
  return real(from, to);
}

IOERR_EXPORT int renameat(int fromDir, const char *from, int toDir, const char *to) {
  static auto real = Next<int (*)(int, const char *, int, const char *)>("renameat");
  if (PathMatches(to) && Hit(kRename)) return -1;
  return real(fromDir, from, toDir, to);
}

IOERR_EXPORT int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned int flags) {
  static auto real = Next<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
  if (PathMatches(to) && Hit(kRename)) return -1;
  return real(fromDir, from, toDir, to, flags);
}

IOERR_EXPORT int link(const char *from, const char *to) {
  static auto real = Next<int (*)(const char *, const char *)>("link");
  if (PathMatches(to) && Hit(kRename)) return -1;
  return real(from, to);
}

IOERR_EXPORT int linkat(int fromDir, const char *from, int toDir, const char *to, int flags) {
  static auto real = Next<int (*)(int, const char *, int, const char *, int)>("linkat");
  if (PathMatches(to) && Hit(kRename)) return -1;
  return real(fromDir, from, toDir, to, flags);
}

// --- close ---

IOERR_EXPORT int close(int fd) {
  static auto real = Next<int (*)(int)>("close");
  if (Standard(fd)) return real(fd);
  bool fail = FdMatches(fd) && Hit(kClose);
  if (g_pszPath != nullptr && fd >= 0 && fd < kMaxFds) g_bWatched[fd].store(false);
  int saved = errno;
  int result = real(fd);
  if (fail) {
    errno = g_nErrno;
    return -1;
  }
  if (result == 0) errno = saved;
  return result;
}
