// Allocation failures of the reference files' readers. The reference
// subsystem stands below the host library's users, so it keeps its own
// count; the exporter adds what it finds here to the process-wide count of
// the host, which decides whether an export ran out of memory.
#ifndef ZPWKW_REFERENCE_ALLOCFAILURES_H
#define ZPWKW_REFERENCE_ALLOCFAILURES_H

#include <cstddef>

namespace zpwkw_reference {

unsigned long AllocFailures();
void NoteAllocFailure();

// malloc that counts a failure.
void *CountedMalloc(size_t size);

}  // namespace zpwkw_reference

#endif
