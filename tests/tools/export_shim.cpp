// A test-only LD_PRELOAD library for zpwkw-export's shell tests: makes an
// allocation fail, or a file vanish, at a chosen moment. Set by environment:
//
//   ZPWKW_SHIM_FAIL_NEW=N         the N-th operator new of the process fails
//   ZPWKW_SHIM_FAIL_FROM=N        the N-th and every later one fail
//   ZPWKW_SHIM_COUNT_FILE=PATH    "<operator new calls>\n" appended to PATH at exit
//   ZPWKW_SHIM_UNLINK_ON_RENAME=PATH   after the first rename of the process, PATH is removed
//
// The count goes on across fork, so the supervisor and the export child share
// one numbering. Each failure is counted with ZPFlat_NoteAllocFailure, as
// the library and the host count theirs, so that the tests check what the
// program does with the count.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<long> g_nCalls{0};

long EnvNumber(const char *name) {
  const char *v = getenv(name);
  return v != nullptr ? atol(v) : 0;
}

void NoteFailure() {
  typedef void (*Note_t)();
  // The host's ZPFlat_NoteAllocFailure(), by its C++ name.
  static Note_t s_note = reinterpret_cast<Note_t>(dlsym(RTLD_DEFAULT, "_Z23ZPFlat_NoteAllocFailurev"));
  if (s_note != nullptr) s_note();
}

void *Allocate(size_t size) {
  static const long s_nFailAt = EnvNumber("ZPWKW_SHIM_FAIL_NEW");
  static const long s_nFailFrom = EnvNumber("ZPWKW_SHIM_FAIL_FROM");
  long n = ++g_nCalls;
  if ((s_nFailAt > 0 && n == s_nFailAt) || (s_nFailFrom > 0 && n >= s_nFailFrom)) {
    NoteFailure();
    return nullptr;
  }
  return malloc(size != 0 ? size : 1);
}

// Appends the count; no allocation (the process may be out of memory).
void WriteCount() {
  const char *path = getenv("ZPWKW_SHIM_COUNT_FILE");
  if (path == nullptr) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  char line[32];
  int len = snprintf(line, sizeof line, "%ld\n", g_nCalls.load());
  if (write(fd, line, static_cast<size_t>(len)) < 0) {
    // a test that finds no count fails by itself
  }
  close(fd);
}

struct CountAtExit {
  ~CountAtExit() { WriteCount(); }
} g_countAtExit;

void AfterRename() {
  static std::atomic<bool> s_done{false};
  const char *path = getenv("ZPWKW_SHIM_UNLINK_ON_RENAME");
  if (path != nullptr && !s_done.exchange(true)) unlink(path);
}

}  // namespace

void *operator new(size_t size) {
  void *p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void *operator new[](size_t size) { return operator new(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return Allocate(size); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return Allocate(size); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }

extern "C" {

// The export child ends with _exit, which runs no destructors.
__attribute__((visibility("default"))) void _exit(int status) {
  typedef void (*Exit_t)(int);
  WriteCount();
  reinterpret_cast<Exit_t>(dlsym(RTLD_NEXT, "_exit"))(status);
  abort();  // not reached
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
