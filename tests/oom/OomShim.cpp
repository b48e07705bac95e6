// Allocation-failure injector, loaded with LD_PRELOAD in front of the C
// library (or of libasan in the sanitizer build): counts the allocations of a
// process and makes the N-th one fail, as an out-of-memory machine would.
//
// Environment:
//   ZPWKW_OOM_FAIL_AT=N     the N-th counted allocation fails (0 or unset: none)
//   ZPWKW_OOM_MODE=once     only that one fails (default)
//   ZPWKW_OOM_MODE=persist  that one and every later one fail
//   ZPWKW_OOM_ARM=main      counting starts on entry to main (default)
//   ZPWKW_OOM_ARM=manual    counting starts when the program calls
//                           zpwkw_oom_arm() (found with dlsym, so a program
//                           that calls it needs no link to this library)
//   ZPWKW_OOM_REPORT=FILE   at exit of the process that armed the counter,
//                           "count=C failed=F threadfirst=T threadlast=L
//                           threadfailed=W" is written to FILE: C allocations
//                           were counted, F of them failed, T and L are the
//                           numbers of the first and last made on a thread
//                           other than the main one, W failed on such a thread
//
// What counts: malloc, calloc, realloc (growing or not), posix_memalign,
// aligned_alloc, memalign, valloc, pvalloc, and every operator new. An
// operator new counts once, even where it is built on malloc (libstdc++) and
// even where it is not (libasan's, which the sanitizer build uses); a failing
// one throws std::bad_alloc, or returns null for the nothrow forms. Static
// constructors and the dynamic loader's work before main are not counted.
//
// The counter lives in a shared anonymous mapping made when counting is
// armed: a child made by fork after that goes on counting the same sequence,
// and its allocations show in the total even when it ends with _exit. The
// counter is atomic, so worker threads count too (which of two threads takes
// the N-th allocation is then up to the scheduler).
//
// In the sanitizer build (run with ASAN_OPTIONS=leak_check_at_exit=0), the
// injector runs LeakSanitizer's check itself: from an atexit handler set up
// on entry to main, and in _exit (which a forked child ends with and which
// runs no check of its own). So the exit status stays the program's own,
// and the report is on standard error. Allocations inside
// pthread_getattr_np are not counted: the sanitizer runtime calls it as each
// thread starts and dies on its failure, before the thread runs any of ours.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#define OOM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

typedef void *(*MallocFn)(size_t);
typedef void (*FreeFn)(void *);
typedef void *(*CallocFn)(size_t, size_t);
typedef void *(*ReallocFn)(void *, size_t);
typedef int (*PosixMemalignFn)(void **, size_t, size_t);
typedef void *(*AlignedFn)(size_t, size_t);
typedef void *(*NewFn)(size_t);
typedef void *(*NewNothrowFn)(size_t, const std::nothrow_t &);
typedef void *(*NewAlignedFn)(size_t, std::align_val_t);
typedef void *(*NewAlignedNothrowFn)(size_t, std::align_val_t, const std::nothrow_t &);
typedef void (*ExitFn)(int);
typedef int (*MainFn)(int, char **, char **);
typedef int (*StartMainFn)(MainFn, int, char **, void (*)(), void (*)(), void (*)(), void *);

struct Counter_t {
  std::atomic<unsigned long> nCount;   // allocations counted since arming
  std::atomic<unsigned long> nFailed;  // of those, how many were made to fail
  std::atomic<unsigned long> nFirstOnThread;  // number of the first one on another thread, 0 none
  std::atomic<unsigned long> nLastOnThread;   // and of the last one
  std::atomic<unsigned long> nFailedOnThread;  // failures made on another thread
};

struct Real_t {
  MallocFn pfnMalloc;
  FreeFn pfnFree;
  CallocFn pfnCalloc;
  ReallocFn pfnRealloc;
  PosixMemalignFn pfnPosixMemalign;
  AlignedFn pfnAlignedAlloc;
  AlignedFn pfnMemalign;
  MallocFn pfnValloc;
  MallocFn pfnPvalloc;
  NewFn pfnNew, pfnNewArray;
  NewNothrowFn pfnNewNothrow, pfnNewArrayNothrow;
  NewAlignedFn pfnNewAligned, pfnNewArrayAligned;
  NewAlignedNothrowFn pfnNewAlignedNothrow, pfnNewArrayAlignedNothrow;
  ExitFn pfnExit;
  int (*pfnGetAttr)(pthread_t, pthread_attr_t *);
  int (*pfnLeakCheck)();  // LeakSanitizer's, in the sanitizer build only
};

Real_t s_real;
std::atomic<int> s_nResolved(0);  // 0 not yet, 1 resolving, 2 done
Counter_t s_local;                // the counter until the shared one exists
Counter_t *s_pCounter = &s_local;
std::atomic<bool> s_bArmed(false);
unsigned long s_nFailAt = 0;      // 0: no allocation fails
bool s_bPersist = false;
pid_t s_nRootPid = 0;             // the process that armed the counter
const char *s_szReport = nullptr;

// Nesting depth of the shim's own calls on this thread: an operator new that
// forwards to a malloc-based one, or dlsym, is not counted twice.
__thread int s_nDepth __attribute__((tls_model("initial-exec"))) = 0;
// Set on the thread that armed the counter (and so on a forked child's only
// thread): allocations elsewhere are the worker threads' own.
__thread bool s_bMainThread __attribute__((tls_model("initial-exec"))) = false;

// dlsym allocates (calloc) before the real allocator is known: such early
// requests are served from here and never freed.
alignas(64) char s_aBootstrap[256 << 10];
std::atomic<size_t> s_nBootstrapUsed(0);

bool IsBootstrap(const void *p) {
  const char *c = static_cast<const char *>(p);
  return c >= s_aBootstrap && c < s_aBootstrap + sizeof s_aBootstrap;
}

void *BootstrapAlloc(size_t n, size_t align) {
  if (align < 16) align = 16;
  for (;;) {
    size_t used = s_nBootstrapUsed.load();
    size_t start = (used + align - 1) & ~(align - 1);
    if (start + n < start || start + n > sizeof s_aBootstrap) return nullptr;
    if (s_nBootstrapUsed.compare_exchange_weak(used, start + n)) return s_aBootstrap + start;
  }
}

template <class T>
void Resolve(T *fn, const char *name) {
  *fn = reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

void ResolveAll() {
  int expected = 0;
  if (!s_nResolved.compare_exchange_strong(expected, 1)) {
    while (s_nResolved.load() != 2) {
    }  // another thread resolves; its dlsym calls use the bootstrap area
    return;
  }
  ++s_nDepth;
  Resolve(&s_real.pfnMalloc, "malloc");
  Resolve(&s_real.pfnFree, "free");
  Resolve(&s_real.pfnCalloc, "calloc");
  Resolve(&s_real.pfnRealloc, "realloc");
  Resolve(&s_real.pfnPosixMemalign, "posix_memalign");
  Resolve(&s_real.pfnAlignedAlloc, "aligned_alloc");
  Resolve(&s_real.pfnMemalign, "memalign");
  Resolve(&s_real.pfnValloc, "valloc");
  Resolve(&s_real.pfnPvalloc, "pvalloc");
  Resolve(&s_real.pfnNew, "_Znwm");
  Resolve(&s_real.pfnNewArray, "_Znam");
  Resolve(&s_real.pfnNewNothrow, "_ZnwmRKSt9nothrow_t");
  Resolve(&s_real.pfnNewArrayNothrow, "_ZnamRKSt9nothrow_t");
  Resolve(&s_real.pfnNewAligned, "_ZnwmSt11align_val_t");
  Resolve(&s_real.pfnNewArrayAligned, "_ZnamSt11align_val_t");
  Resolve(&s_real.pfnNewAlignedNothrow, "_ZnwmSt11align_val_tRKSt9nothrow_t");
  Resolve(&s_real.pfnNewArrayAlignedNothrow, "_ZnamSt11align_val_tRKSt9nothrow_t");
  Resolve(&s_real.pfnExit, "_exit");
  Resolve(&s_real.pfnGetAttr, "pthread_getattr_np");
  s_real.pfnLeakCheck =
      reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "__lsan_do_recoverable_leak_check"));
  --s_nDepth;
  s_nResolved.store(2);
}

// True while this thread resolves the real functions (serve from bootstrap).
inline bool Resolving() {
  if (s_nResolved.load(std::memory_order_acquire) == 2) return false;
  if (s_nDepth > 0) return true;
  ResolveAll();
  return false;
}

// Counts one allocation; true when it is to fail.
inline bool ShouldFail() {
  if (!s_bArmed.load(std::memory_order_relaxed) || s_nDepth > 0) return false;
  unsigned long n = s_pCounter->nCount.fetch_add(1) + 1;
  if (!s_bMainThread) {
    unsigned long none = 0;
    s_pCounter->nFirstOnThread.compare_exchange_strong(none, n);
    unsigned long last = s_pCounter->nLastOnThread.load();
    while (last < n && !s_pCounter->nLastOnThread.compare_exchange_weak(last, n)) {
    }
  }
  if (s_nFailAt == 0 || n < s_nFailAt || (n > s_nFailAt && !s_bPersist)) return false;
  s_pCounter->nFailed.fetch_add(1);
  if (!s_bMainThread) s_pCounter->nFailedOnThread.fetch_add(1);
  return true;
}

// Makes the counter shared with later children and starts counting.
void Arm() {
  if (s_bArmed.load()) return;
  if (s_nResolved.load() != 2) ResolveAll();
  void *page = mmap(nullptr, sizeof(Counter_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page != MAP_FAILED) s_pCounter = new (page) Counter_t();
  s_pCounter->nCount.store(0);
  s_pCounter->nFailed.store(0);
  s_pCounter->nFirstOnThread.store(0);
  s_pCounter->nLastOnThread.store(0);
  s_pCounter->nFailedOnThread.store(0);
  s_bMainThread = true;
  s_nRootPid = getpid();
  s_bArmed.store(true);
}

void WriteReport() {
  if (s_szReport == nullptr || !s_bArmed.load() || getpid() != s_nRootPid) return;
  char line[160];
  int n = snprintf(line, sizeof line, "count=%lu failed=%lu threadfirst=%lu threadlast=%lu threadfailed=%lu\n",
                   s_pCounter->nCount.load(), s_pCounter->nFailed.load(), s_pCounter->nFirstOnThread.load(),
                   s_pCounter->nLastOnThread.load(), s_pCounter->nFailedOnThread.load());
  int fd = open(s_szReport, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  if (write(fd, line, static_cast<size_t>(n)) != n) {
  }
  close(fd);
}

__attribute__((constructor(101))) void OnLoad() {
  if (s_nResolved.load() != 2) ResolveAll();
  const char *at = getenv("ZPWKW_OOM_FAIL_AT");
  s_nFailAt = at != nullptr ? strtoul(at, nullptr, 10) : 0;
  const char *mode = getenv("ZPWKW_OOM_MODE");
  s_bPersist = mode != nullptr && strcmp(mode, "persist") == 0;
  s_szReport = getenv("ZPWKW_OOM_REPORT");
}

__attribute__((destructor)) void OnUnload() { WriteReport(); }

MainFn s_pfnMain = nullptr;

void LeakCheckAtExit() {
  if (s_real.pfnLeakCheck != nullptr) s_real.pfnLeakCheck();
}

int ArmedMain(int argc, char **argv, char **envp) {
  if (s_real.pfnLeakCheck != nullptr) atexit(LeakCheckAtExit);
  const char *arm = getenv("ZPWKW_OOM_ARM");
  if (arm == nullptr || strcmp(arm, "manual") != 0) Arm();
  return s_pfnMain(argc, argv, envp);
}

void *FailNull() {
  errno = ENOMEM;
  return nullptr;
}

// operator new without the nothrow tag: the new-handler gets its chance, as
// the standard asks, then std::bad_alloc.
struct Nested_t {
  Nested_t() { ++s_nDepth; }
  ~Nested_t() { --s_nDepth; }
};

template <class Call>
void *NewOrThrow(Call call) {
  for (;;) {
    if (!ShouldFail()) {
      Nested_t nested;
      return call();
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

template <class Call>
void *NewOrNull(Call call) {
  if (ShouldFail()) return FailNull();
  Nested_t nested;
  return call();
}

}  // namespace

OOM_EXPORT void zpwkw_oom_arm() { Arm(); }

OOM_EXPORT unsigned long zpwkw_oom_count() { return s_pCounter->nCount.load(); }

OOM_EXPORT int __libc_start_main(MainFn main, int argc, char **argv, void (*init)(), void (*fini)(),
                                 void (*rtldFini)(), void *stackEnd) {
  StartMainFn real = reinterpret_cast<StartMainFn>(dlsym(RTLD_NEXT, "__libc_start_main"));
  s_pfnMain = main;
  return real(ArmedMain, argc, argv, init, fini, rtldFini, stackEnd);
}

OOM_EXPORT void *malloc(size_t n) {
  if (Resolving()) return BootstrapAlloc(n, 16);
  if (ShouldFail()) return FailNull();
  return s_real.pfnMalloc(n);
}

OOM_EXPORT void free(void *p) {
  if (p == nullptr || IsBootstrap(p)) return;
  if (Resolving()) return;  // cannot happen: nothing was handed out by the real one yet
  s_real.pfnFree(p);
}

OOM_EXPORT void *calloc(size_t count, size_t size) {
  if (Resolving()) {
    if (size != 0 && count > SIZE_MAX / size) return FailNull();
    return BootstrapAlloc(count * size, 16);  // static storage: already zero
  }
  if (ShouldFail()) return FailNull();
  return s_real.pfnCalloc(count, size);
}

OOM_EXPORT void *realloc(void *p, size_t n) {
  if (Resolving()) {
    void *q = BootstrapAlloc(n, 16);
    if (q != nullptr && p != nullptr) {
      // The old size is unknown: copy what fits before the end of the area.
      size_t room = static_cast<size_t>(s_aBootstrap + sizeof s_aBootstrap - static_cast<char *>(p));
      memmove(q, p, n < room ? n : room);
    }
    return q;
  }
  if (p != nullptr && IsBootstrap(p)) {
    // Its old size is unknown; it lies inside the area, so copy what fits.
    if (ShouldFail()) return FailNull();
    void *q = s_real.pfnMalloc(n);
    size_t room = static_cast<size_t>(s_aBootstrap + sizeof s_aBootstrap - static_cast<char *>(p));
    if (q != nullptr) memcpy(q, p, n < room ? n : room);
    return q;
  }
  if (p != nullptr && n == 0) return s_real.pfnRealloc(p, n);  // a free, not an allocation
  if (ShouldFail()) return FailNull();
  return s_real.pfnRealloc(p, n);
}

OOM_EXPORT int posix_memalign(void **out, size_t align, size_t n) {
  if (Resolving()) {
    *out = BootstrapAlloc(n, align);
    return *out != nullptr ? 0 : ENOMEM;
  }
  if (ShouldFail()) return ENOMEM;
  return s_real.pfnPosixMemalign(out, align, n);
}

OOM_EXPORT void *aligned_alloc(size_t align, size_t n) {
  if (Resolving()) return BootstrapAlloc(n, align);
  if (ShouldFail()) return FailNull();
  return s_real.pfnAlignedAlloc(align, n);
}

OOM_EXPORT void *memalign(size_t align, size_t n) {
  if (Resolving()) return BootstrapAlloc(n, align);
  if (ShouldFail()) return FailNull();
  return s_real.pfnMemalign(align, n);
}

OOM_EXPORT void *valloc(size_t n) {
  if (Resolving()) return BootstrapAlloc(n, 4096);
  if (ShouldFail()) return FailNull();
  return s_real.pfnValloc(n);
}

OOM_EXPORT void *pvalloc(size_t n) {
  if (Resolving()) return BootstrapAlloc((n + 4095) & ~static_cast<size_t>(4095), 4096);
  if (ShouldFail()) return FailNull();
  return s_real.pfnPvalloc(n);
}

OOM_EXPORT void _exit(int status) {
  if (s_nResolved.load() != 2) ResolveAll();
  if (s_real.pfnLeakCheck != nullptr) s_real.pfnLeakCheck();
  s_real.pfnExit(status);
  __builtin_unreachable();
}

OOM_EXPORT int pthread_getattr_np(pthread_t thread, pthread_attr_t *attr) {
  if (s_nResolved.load() != 2) ResolveAll();
  Nested_t nested;
  return s_real.pfnGetAttr(thread, attr);
}

void *operator new(size_t n) {
  Resolving();
  return NewOrThrow([&] { return s_real.pfnNew(n); });
}

void *operator new[](size_t n) {
  Resolving();
  return NewOrThrow([&] { return s_real.pfnNewArray(n); });
}

void *operator new(size_t n, const std::nothrow_t &tag) noexcept {
  Resolving();
  return NewOrNull([&] { return s_real.pfnNewNothrow(n, tag); });
}

void *operator new[](size_t n, const std::nothrow_t &tag) noexcept {
  Resolving();
  return NewOrNull([&] { return s_real.pfnNewArrayNothrow(n, tag); });
}

void *operator new(size_t n, std::align_val_t align) {
  Resolving();
  return NewOrThrow([&] { return s_real.pfnNewAligned(n, align); });
}

void *operator new[](size_t n, std::align_val_t align) {
  Resolving();
  return NewOrThrow([&] { return s_real.pfnNewArrayAligned(n, align); });
}

void *operator new(size_t n, std::align_val_t align, const std::nothrow_t &tag) noexcept {
  Resolving();
  return NewOrNull([&] { return s_real.pfnNewAlignedNothrow(n, align, tag); });
}

void *operator new[](size_t n, std::align_val_t align, const std::nothrow_t &tag) noexcept {
  Resolving();
  return NewOrNull([&] { return s_real.pfnNewArrayAlignedNothrow(n, align, tag); });
}
