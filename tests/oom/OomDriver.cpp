// Runs one export through the library's file-to-file calls, for the
// allocation-failure test, and checks the injector itself.
//
//   zpwkw_oom_driver out DB REFS REQUEST RESPONSE   CExportKwXML::Export
//   zpwkw_oom_driver per-family DB REFS REQUEST DIR ExportFilePerFamily over
//                                                   every family of DB
//   zpwkw_oom_driver selftest                       each allocation call in turn
//   zpwkw_oom_driver leak main|child                leaks a block (LeakSanitizer)
//
// The export calls are armed on their own (zpwkw_oom_arm of the injector,
// with ZPWKW_OOM_ARM=manual): opening the database and loading the
// dictionary come before. Exit status: 0 success, 1 the export failed with
// ENOMEM, 3 it failed with another code, 4 an exception left the library,
// 2 usage or set-up failure. Paths must be absolute (the driver changes into
// REFS, as the library opens the reference files by bare name).
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "ZpDb.h"
#include "zpwkw.h"

namespace {

typedef void (*ArmFn)();
typedef unsigned long (*CountFn)();

ArmFn s_pfnArm = nullptr;
CountFn s_pfnCount = nullptr;

void FindInjector() {
  s_pfnArm = reinterpret_cast<ArmFn>(dlsym(RTLD_DEFAULT, "zpwkw_oom_arm"));
  s_pfnCount = reinterpret_cast<CountFn>(dlsym(RTLD_DEFAULT, "zpwkw_oom_count"));
}

int NextFamily(void *data, long *family, bool /*marked*/, int *error) {
  int year = *static_cast<int *>(data);
  return g_pCZpDb->NextFamily(family, year, false, error) ? 0 : 1;
}

int RunExport(bool perFamily, const char *db, const char *refs, const char *request, const char *target) {
  int error = 0;
  ZPWKW_Init_t settings = {refs, 1, 2023};
  ZPWKW_init(&settings);
  if (!CZpDb::OpenDatabase(db, &error)) {
    fprintf(stderr, "driver: %s: cannot open the database (code %d)\n", db, error);
    return 2;
  }
  if (chdir(refs) != 0) {
    perror(refs);
    return 2;
  }
  int status = 0;
  {
    CExportKwXML exporter;
    if (!exporter.Init(1, 2023, &error)) {
      fprintf(stderr, "driver: Init failed (code %d)\n", error);
      CZpDb::CloseDatabase();
      return 2;
    }
    int year = 2023;
    if (perFamily) exporter.SetNextFamilyCallBack(&year, NextFamily);
    if (s_pfnArm != nullptr) s_pfnArm();
    error = 0;
    bool ok = false;
    try {
      ok = perFamily ? exporter.ExportFilePerFamily(target, 0, request, &error)
                     : exporter.Export(target, request, &error);
    } catch (const std::exception &e) {
      fprintf(stderr, "driver: an exception left the library: %s\n", e.what());
      status = 4;
    } catch (...) {
      fprintf(stderr, "driver: an exception left the library\n");
      status = 4;
    }
    if (status == 0 && !ok) {
      // No strerror: it may allocate, and every allocation may fail here.
      fprintf(stderr, "driver: the export failed with error %d%s\n", error, error == ENOMEM ? " (ENOMEM)" : "");
      status = error == ENOMEM ? 1 : 3;
    }
  }
  CZpDb::CloseDatabase();
  return status;
}

// --- Self-test of the injector: every allocation call once, in a known
// order, each checked against ZPWKW_OOM_FAIL_AT. ---

void *volatile s_pKeep;  // keeps the compiler from dropping an allocation
unsigned long s_nFailAt = 0;
bool s_bPersist = false;
int s_nBad = 0;

// One allocation call: counted once, and failed exactly when it is the N-th.
// A failed operator new also counts the exception object it throws.
void Expect(const char *name, unsigned long before, bool failed, bool thrown = false) {
  unsigned long after = s_pfnCount();
  if (thrown && after == before + 2) --after;
  bool shouldFail = s_nFailAt != 0 && (s_bPersist ? after >= s_nFailAt : after == s_nFailAt);
  if (after != before + 1 || failed != shouldFail) {
    fprintf(stderr, "selftest: %s: counted %lu (want 1), %s (want %s)\n", name, after - before,
            failed ? "failed" : "succeeded", shouldFail ? "failed" : "succeeded");
    ++s_nBad;
  } else if (failed) {
    printf("failed: %s\n", name);
  }
}

template <class Alloc, class Release>
void Check(const char *name, Alloc alloc, Release release) {
  unsigned long before = s_pfnCount();
  errno = 0;
  void *p = alloc();
  int saved = errno;
  s_pKeep = p;
  Expect(name, before, p == nullptr);
  if (p == nullptr && saved != ENOMEM) {
    fprintf(stderr, "selftest: %s: null with errno %d, not ENOMEM\n", name, saved);
    ++s_nBad;
  }
  if (p != nullptr) release(p);
}

template <class Alloc>
void CheckNew(const char *name, Alloc alloc) {
  unsigned long before = s_pfnCount();
  bool threw = false;
  try {
    alloc();
  } catch (const std::bad_alloc &) {
    threw = true;
  }
  Expect(name, before, threw, threw);
}

void *ThreadAlloc(void *) {
  Check("malloc on a thread", [] { return malloc(40); }, free);
  return nullptr;
}

int SelfTest() {
  if (s_pfnCount == nullptr || s_pfnArm == nullptr) {
    fprintf(stderr, "selftest: the injector is not loaded\n");
    return 2;
  }
  const char *at = getenv("ZPWKW_OOM_FAIL_AT");
  s_nFailAt = at != nullptr ? strtoul(at, nullptr, 10) : 0;
  const char *mode = getenv("ZPWKW_OOM_MODE");
  s_bPersist = mode != nullptr && strcmp(mode, "persist") == 0;
  pthread_t thread;
  printf("selftest: fail at %lu\n", s_nFailAt);  // stdout's buffer comes before counting
  s_pfnArm();
  Check("malloc", [] { return malloc(10); }, free);
  Check("calloc", [] { return calloc(3, 7); }, free);
  Check("realloc", [] { return realloc(nullptr, 33); }, free);
  void *grown = malloc(8);  // counted: the sequence below allows for it
  s_pKeep = grown;
  if (grown != nullptr) {
    Check("realloc grow", [&] { return realloc(grown, 4096); }, [&](void *p) { grown = p; });
    free(grown);
  }
  Check("posix_memalign", [] {
    void *p = nullptr;
    int rc = posix_memalign(&p, 64, 100);
    if (rc != 0) errno = rc;
    return rc == 0 ? p : nullptr;
  }, free);
  Check("aligned_alloc", [] { return aligned_alloc(64, 128); }, free);
  Check("memalign", [] { return memalign(32, 50); }, free);
  CheckNew("operator new", [] { s_pKeep = new char; delete static_cast<char *>(s_pKeep); });
  CheckNew("operator new[]", [] { s_pKeep = new char[100]; delete[] static_cast<char *>(s_pKeep); });
  Check("operator new nothrow", [] { return static_cast<void *>(new (std::nothrow) char); },
        [](void *p) { delete static_cast<char *>(p); });
  Check("operator new[] nothrow", [] { return static_cast<void *>(new (std::nothrow) char[9]); },
        [](void *p) { delete[] static_cast<char *>(p); });
  struct alignas(64) Wide_t { char a[64]; };
  CheckNew("operator new aligned", [] { s_pKeep = new Wide_t; delete static_cast<Wide_t *>(s_pKeep); });
  // A worker thread: pthread_create itself may allocate, so the thread's own
  // call is checked on its own, with the creating thread waiting.
  if (pthread_create(&thread, nullptr, ThreadAlloc, nullptr) == 0) {
    pthread_join(thread, nullptr);
  } else {
    printf("failed: pthread_create\n");  // it allocated and was the one to fail
  }
  // A forked child counts on in the parent's sequence.
  fflush(nullptr);
  unsigned long beforeFork = s_pfnCount();
  pid_t child = fork();
  if (child == 0) {
    Check("malloc in a forked child", [] { return malloc(24); }, free);
    fflush(nullptr);
    _exit(s_nBad == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++s_nBad;
  if (s_pfnCount() != beforeFork + 1) {
    fprintf(stderr, "selftest: the child's allocation is not in the parent's count (%lu, want %lu)\n",
            s_pfnCount(), beforeFork + 1);
    ++s_nBad;
  }
  printf("count: %lu\n", s_pfnCount());
  return s_nBad == 0 ? 0 : 1;
}

int Leak(const char *where) {
  if (strcmp(where, "child") == 0) {
    pid_t child = fork();
    if (child == 0) {
      s_pKeep = malloc(77);
      s_pKeep = nullptr;
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
  }
  s_pKeep = malloc(77);
  s_pKeep = nullptr;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  FindInjector();
  if (argc == 2 && strcmp(argv[1], "selftest") == 0) return SelfTest();
  if (argc == 3 && strcmp(argv[1], "leak") == 0) return Leak(argv[2]);
  if (argc == 6 && (strcmp(argv[1], "out") == 0 || strcmp(argv[1], "per-family") == 0))
    return RunExport(strcmp(argv[1], "per-family") == 0, argv[2], argv[3], argv[4], argv[5]);
  fprintf(stderr, "usage: zpwkw_oom_driver out|per-family DB REFS REQUEST TARGET | selftest | leak main|child\n");
  return 2;
}
