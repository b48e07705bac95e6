// The linker wraps behind AllocSeam.h. Only calls from the objects linked
// into this program pass here (the library's static archives and the tests);
// the host's own calls inside libdodazez.so do not.
#include "AllocSeam.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "FM_XMLNode.h"
#include "ZPFlat.h"

namespace {
// Elements are made on the export's worker threads too: what they change is
// atomic; the rest is set before the export starts.
std::atomic<bool> s_bFailElements{false};
bool s_bAnyTag = false;
char s_szTag[64] = "";
std::atomic<int> s_nSkip{0};
allocseam::Mode_t s_nMode = allocseam::kReturnNull;
std::atomic<int> s_nRefused{0};
std::atomic<size_t> s_nFailSize{0};  // 0: malloc never fails

// Takes one from the skip count; false when none is left.
bool Skip() {
  int skip = s_nSkip.load();
  while (skip > 0)
    if (s_nSkip.compare_exchange_weak(skip, skip - 1)) return true;
  return false;
}
}  // namespace

// The wraps keep default visibility: the linker checks references to them
// from the shared libraries it links against.
#define SEAM_API __attribute__((visibility("default")))

extern "C" {
void *__real_malloc(size_t size);
SEAM_API void *__wrap_malloc(size_t size) {
  size_t failSize = s_nFailSize.load(std::memory_order_relaxed);
  if (failSize != 0 && size == failSize) return nullptr;
  return __real_malloc(size);
}

// FM_XMLNode::MakeChildEnd(const char *, const char *), this as first argument.
FM_XMLNode *__real__ZN10FM_XMLNode12MakeChildEndEPKcS1_(FM_XMLNode *self, const char *tag,
                                                        const char *ident);
SEAM_API FM_XMLNode *__wrap__ZN10FM_XMLNode12MakeChildEndEPKcS1_(FM_XMLNode *self, const char *tag,
                                                                 const char *ident) {
  if (s_bFailElements && (s_bAnyTag || (tag != nullptr && strcmp(tag, s_szTag) == 0))) {
    if (!Skip()) {
      ++s_nRefused;
      // A throw is left for the library's boundary to count.
      if (s_nMode == allocseam::kThrowBadAlloc) throw std::bad_alloc();
      ZPFlat_NoteAllocFailure();
      return nullptr;
    }
  }
  return __real__ZN10FM_XMLNode12MakeChildEndEPKcS1_(self, tag, ident);
}
}

namespace allocseam {

void FailElements(const char *tag, int skip, Mode_t mode) {
  s_bFailElements = true;
  s_bAnyTag = tag == nullptr;
  snprintf(s_szTag, sizeof s_szTag, "%s", tag != nullptr ? tag : "");
  s_nSkip = skip;
  s_nMode = mode;
}

void FailMallocOfSize(size_t size) { s_nFailSize = size; }

void Reset() {
  s_bFailElements = false;
  s_nFailSize = 0;
  s_nRefused = 0;
}

int RefusedElements() { return s_nRefused.load(); }

}  // namespace allocseam
