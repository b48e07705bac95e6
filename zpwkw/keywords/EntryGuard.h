// The boundary of the exporter's exported entry points: a null error pointer
// is tolerated, no C++ exception leaves, and an allocation that failed anywhere
// during the call (library, host, caller's callbacks) fails it with ENOMEM.
// Shared by the exporter, the keyword and the tax return sections.
#ifndef ZPWKW_KEYWORDS_ENTRYGUARD_H
#define ZPWKW_KEYWORDS_ENTRYGUARD_H

#include <cxxabi.h>

#include <cerrno>

#include "ZPFlat.h"

namespace zpwkw_guard {

// Whether an allocation failed in the process since the count was since: a
// result cut short by a lack of memory then must not be read as what the data
// says (a family without a head, a client that does not load).
inline bool RanOutOfMemory(unsigned long since) { return ZPFlat_GetAllocFailures() != since; }

// Runs body(error, since) as one exported entry point. body gets a usable
// error pointer and the allocation failure count at the start of the call.
// Any exception from beneath (std::bad_alloc from the host or the standard
// library, anything a callback throws) is counted and ends the call; a count
// that moved makes the result false with ENOMEM in *error. A body that has
// put a whole document under its name (the serialiser recovers from some
// failed allocations) moves since up to the count then: that file stands.
template <typename Body>
bool RunEntryPoint(int *error, Body body) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;  // the sections write through it
  unsigned long since = ZPFlat_GetAllocFailures();
  bool result = false;
  try {
    result = body(error, since);
  } catch (abi::__forced_unwind &) {
    throw;  // thread cancellation must go on unwinding
  } catch (...) {
    ZPFlat_NoteAllocFailure();
  }
  if (RanOutOfMemory(since)) {
    *error = ENOMEM;
    return false;
  }
  return result;
}

}  // namespace zpwkw_guard

#endif
