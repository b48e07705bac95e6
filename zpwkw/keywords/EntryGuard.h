// The boundary of the exporter's exported entry points: a null error pointer
// is tolerated, no C++ exception leaves, and an allocation that failed anywhere
// during the call (library, host, caller's callbacks) fails it with ENOMEM; a
// failure of the system counted meanwhile (a read, a descriptor) fails it with
// that failure's errno.
// Shared by the exporter, the keyword and the tax return sections.
#ifndef ZPWKW_KEYWORDS_ENTRYGUARD_H
#define ZPWKW_KEYWORDS_ENTRYGUARD_H

#include <cxxabi.h>

#include <cerrno>

#include "ZPFlat.h"
#include "reference/AllocFailures.h"

namespace zpwkw_guard {

// Failures of the process so far that cut a result short: allocations, and
// failures of the system (zpwkw_reference::NoteSystemFailure).
inline unsigned long FailureCount() { return zpwkw_reference::AllocFailures() + zpwkw_reference::SystemFailures(); }

// Whether an allocation or the system failed in the process since the count
// was since: a result cut short that way must not be read as what the data
// says (a family without a head, a client that does not load).
inline bool RanOutOfMemory(unsigned long since) { return FailureCount() != since; }

// Counts the latest failure once more, as what it was (a lack of memory, or
// the system's with its errno): for a caller whose count since has moved on
// past it (a file that stands) and that must still fail.
inline void NoteFailureAgain() {
  int system = zpwkw_reference::LastSystemFailure();
  if (system != 0) {
    zpwkw_reference::NoteSystemFailure(system);
  } else {
    zpwkw_reference::NoteAllocFailure();
  }
}

// Runs body(error, since) as one exported entry point. body gets a usable
// error pointer and the failure count (FailureCount) at the start of the call.
// Any exception from beneath (std::bad_alloc from the host or the standard
// library, anything a callback throws) is counted and ends the call; a count
// that moved makes the result false with ENOMEM in *error, or the errno of
// the system's failure when that was the latest failure counted. A body that has
// put a whole document under its name (the serialiser recovers from some
// failed allocations) moves since up to the count then: that file stands.
template <typename Body>
bool RunEntryPoint(int *error, Body body) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;  // the sections write through it
  unsigned long since = FailureCount();
  bool result = false;
  try {
    result = body(error, since);
  } catch (abi::__forced_unwind &) {
    throw;  // thread cancellation must go on unwinding
  } catch (...) {
    zpwkw_reference::NoteAllocFailure();
  }
  if (RanOutOfMemory(since)) {
    int system = zpwkw_reference::LastSystemFailure();
    *error = system != 0 ? system : ENOMEM;
    return false;
  }
  return result;
}

}  // namespace zpwkw_guard

#endif
