// Allocation failures of the reference files' readers.
#include "reference/AllocFailures.h"

#include <atomic>
#include <cstdlib>

namespace zpwkw_reference {

namespace {
std::atomic<unsigned long> g_nFailures{0};
}  // namespace

unsigned long AllocFailures() { return g_nFailures.load(std::memory_order_acquire); }

void NoteAllocFailure() { g_nFailures.fetch_add(1, std::memory_order_acq_rel); }

void *CountedMalloc(size_t size) {
  void *p = malloc(size);
  if (p == nullptr && size != 0) NoteAllocFailure();
  return p;
}

}  // namespace zpwkw_reference
