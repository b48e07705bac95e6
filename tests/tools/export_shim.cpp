// A test-only LD_PRELOAD library for zpwkw-export's shell tests: makes a file
// vanish at a chosen moment. Set by environment:
//
//   ZPWKW_SHIM_UNLINK_ON_RENAME=PATH   after the first rename or link of the process, PATH is removed
//   ZPWKW_SHIM_LINK_ERRNO=NAME          every linkat fails with errno NAME (EPERM, EXDEV, EMLINK)
//   ZPWKW_SHIM_NO_TMPFILE=1             no folder takes unnamed files: open with O_TMPFILE fails
//                                       with EOPNOTSUPP
//   ZPWKW_SHIM_RAISE_AFTER_LINK=N       after the first linkat of the process that succeeds, it
//                                       raises signal N
//
// (Allocation failures are injected by tests/oom/OomShim.cpp.)
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cstdlib>

namespace {

void AfterRename() {
  static std::atomic<bool> s_done{false};
  const char *path = getenv("ZPWKW_SHIM_UNLINK_ON_RENAME");
  if (path != nullptr && !s_done.exchange(true)) unlink(path);
}

// The errno every linkat gives, 0 for the real call.
int LinkErrno() {
  const char *name = getenv("ZPWKW_SHIM_LINK_ERRNO");
  if (name == nullptr) return 0;
  if (strcmp(name, "EPERM") == 0) return EPERM;
  if (strcmp(name, "EXDEV") == 0) return EXDEV;
  if (strcmp(name, "EMLINK") == 0) return EMLINK;
  return atoi(name);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char *path, int flags, ...) {
  typedef int (*Open_t)(const char *, int, ...);
  static Open_t s_real = reinterpret_cast<Open_t>(dlsym(RTLD_NEXT, "open"));
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if ((flags & O_TMPFILE) == O_TMPFILE && getenv("ZPWKW_SHIM_NO_TMPFILE") != nullptr) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return s_real(path, flags, mode);
}

__attribute__((visibility("default"))) int linkat(int fromDir, const char *from, int toDir, const char *to,
                                                   int flags) {
  typedef int (*LinkAt_t)(int, const char *, int, const char *, int);
  static LinkAt_t s_real = reinterpret_cast<LinkAt_t>(dlsym(RTLD_NEXT, "linkat"));
  if (int err = LinkErrno()) {
    errno = err;
    return -1;
  }
  int result = s_real(fromDir, from, toDir, to, flags);
  static std::atomic<bool> s_raised{false};
  const char *signo = getenv("ZPWKW_SHIM_RAISE_AFTER_LINK");
  if (result == 0 && signo != nullptr && !s_raised.exchange(true)) raise(atoi(signo));
  AfterRename();
  return result;
}

__attribute__((visibility("default"))) int rename(const char *from, const char *to) {
  typedef int (*Rename_t)(const char *, const char *);
  static Rename_t s_real = reinterpret_cast<Rename_t>(dlsym(RTLD_NEXT, "rename"));
  int result = s_real(from, to);
  AfterRename();
  return result;
}

__attribute__((visibility("default"))) int renameat(int fromDir, const char *from, int toDir, const char *to) {
  typedef int (*RenameAt_t)(int, const char *, int, const char *);
  static RenameAt_t s_real = reinterpret_cast<RenameAt_t>(dlsym(RTLD_NEXT, "renameat"));
  int result = s_real(fromDir, from, toDir, to);
  AfterRename();
  return result;
}

}  // extern "C"
