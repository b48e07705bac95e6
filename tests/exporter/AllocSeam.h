// Allocation failures on demand for the exporter's tests, through linker
// wraps of this test program (tests/CMakeLists.txt): the host's element
// creation fails as a failed allocation of its arena does (counted, as the
// host counts its own), and the library's own malloc fails for a chosen size
// (not counted: the library must count that itself).
#ifndef ZPWKW_TESTS_EXPORTER_ALLOCSEAM_H
#define ZPWKW_TESTS_EXPORTER_ALLOCSEAM_H

#include <cstddef>

namespace allocseam {

enum Mode_t { kReturnNull, kThrowBadAlloc };

// Elements named tag (any name when null), from the skip+1-th made from now
// on, are not made: MakeChildEnd returns null and the failure is counted (as
// the host counts its own), or it throws std::bad_alloc (not counted).
void FailElements(const char *tag, int skip = 0, Mode_t mode = kReturnNull);
// Every malloc of exactly size bytes made by the library (or this program)
// returns null, until Reset.
void FailMallocOfSize(size_t size);
// Elements and malloc work again.
void Reset();
// Elements that the seam refused since the last Reset.
int RefusedElements();

}  // namespace allocseam

#endif
