// Counts heap allocations of a benchmark program: the C allocator is forwarded
// to glibc's own entry points, so operator new and every C call are seen.
// Include from exactly one source file of a program.
#ifndef ZPWKW_BENCH_ALLOCCOUNTER_H
#define ZPWKW_BENCH_ALLOCCOUNTER_H

#include <cstddef>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

static size_t g_nAllocations = 0;  // malloc, calloc and realloc calls so far

extern "C" void *malloc(size_t n) {
  ++g_nAllocations;
  return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t m) {
  ++g_nAllocations;
  return __libc_calloc(n, m);
}
extern "C" void *realloc(void *p, size_t n) {
  ++g_nAllocations;
  return __libc_realloc(p, n);
}
extern "C" void free(void *p) { __libc_free(p); }

#endif
