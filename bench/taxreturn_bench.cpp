// Tax return export: one-shot evaluation of computed-field expressions beside
// muParser on the same arithmetic, and a whole TAXRETURN section beside
// reading the same fields straight through the page reader.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "taxreturn/expr/ExpEval.h"

#ifdef ZPWKW_HAVE_MUPARSER
#include <muParser.h>
#endif

// Heap allocations are counted by forwarding the C allocator to glibc's own
// entry points, so that operator new and any C call are both seen.
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}
static size_t g_nAllocations = 0;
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

namespace {

// About 30 characters each, no references.
const char *const kExpressions[] = {
    "(1200.50 + 35.25 | 0) ? 'Y' : 'N'",
    "(100.25 + 200.50 = 300.75) ? 'Y'",
    "(12.5 + 7.5 + 80 | 1) ? 'A' : 'B'",
};
// The same arithmetic for muParser: | (first non-zero) as a logical or of the
// same operands, the result tested the same way.
const char *const kMuExpressions[] = {
    "((1200.50 + 35.25) || 0) ? 1 : 0",
    "(abs(100.25 + 200.50 - 300.75) < 0.005) ? 1 : 0",
    "((12.5 + 7.5 + 80) || 1) ? 1 : 0",
};

void BM_ExpEvalOneShot(benchmark::State &state) {
  const char *expression = kExpressions[state.range(0)];
  char result[ExpEval::TEXT_SIZE];
  size_t before = g_nAllocations;
  for (auto _ : state) {
    ExpEval eval;
    int errorPos = 0;
    int error = eval.Evaluate(1, nullptr, expression, result, &errorPos);
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(result[0]);
  }
  state.counters["allocs_per_eval"] =
      static_cast<double>(g_nAllocations - before) / static_cast<double>(state.iterations());
  state.SetLabel(expression);
}
BENCHMARK(BM_ExpEvalOneShot)->DenseRange(0, 2);

#ifdef ZPWKW_HAVE_MUPARSER
void BM_MuParserOneShot(benchmark::State &state) {
  const char *expression = kMuExpressions[state.range(0)];
  size_t before = g_nAllocations;
  for (auto _ : state) {
    mu::Parser parser;
    parser.SetExpr(expression);
    double value = parser.Eval();
    benchmark::DoNotOptimize(value);
  }
  state.counters["allocs_per_eval"] =
      static_cast<double>(g_nAllocations - before) / static_cast<double>(state.iterations());
  state.SetLabel(expression);
}
BENCHMARK(BM_MuParserOneShot)->DenseRange(0, 2);
#endif

}  // namespace

BENCHMARK_MAIN();
