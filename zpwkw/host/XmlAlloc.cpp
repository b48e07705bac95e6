// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// Heap calls that count their failures, with a seam that makes one fail.
#include "host/XmlAlloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "ZPFlat.h"

namespace {

// The seam: off while g_bArmed is false. Worker threads of the parallel
// writer allocate too, hence atomics.
std::atomic<bool> g_bArmed{false};
std::atomic<bool> g_bPersistent{false};
std::atomic<long> g_nLeft{0};          // successes left before the failure
std::atomic<unsigned long> g_nSeen{0};  // allocations seen while armed

}  // namespace

void XmlAllocFailAfter(long successes, bool bPersistent) {
  g_bArmed.store(false);
  g_nSeen.store(0);
  if (successes < 0) return;
  g_nLeft.store(successes);
  g_bPersistent.store(bPersistent);
  g_bArmed.store(true);
}

bool XmlAllocShouldFail() {
  if (!g_bArmed.load(std::memory_order_relaxed)) return false;
  g_nSeen.fetch_add(1);
  long left = g_nLeft.fetch_sub(1);
  return left == 0 || (left < 0 && g_bPersistent.load());
}

unsigned long XmlAllocSeen() { return g_nSeen.load(); }

void XmlNoteNoMemory() { ZPFlat_NoteAllocFailure(); }

void *XmlMalloc(size_t n) {
  void *p = XmlAllocShouldFail() ? nullptr : malloc(n != 0 ? n : 1);
  if (p == nullptr) XmlNoteNoMemory();
  return p;
}

void *XmlCalloc(size_t count, size_t size) {
  void *p = XmlAllocShouldFail() ? nullptr : calloc(count != 0 ? count : 1, size != 0 ? size : 1);
  if (p == nullptr) XmlNoteNoMemory();
  return p;
}

void *XmlRealloc(void *old, size_t n) {
  void *p = XmlAllocShouldFail() ? nullptr : realloc(old, n != 0 ? n : 1);
  if (p == nullptr) XmlNoteNoMemory();
  return p;
}

char *XmlStrdup(const char *text) {
  size_t n = strlen(text) + 1;
  char *p = static_cast<char *>(XmlMalloc(n));
  if (p != nullptr) memcpy(p, text, n);
  return p;
}
