// The library's one count of allocation failures, which decides whether an
// export ran out of memory: a caller that compares it before and after a
// piece of work tells a result cut short by a lack of memory from one that
// the data gave. Where the host keeps a count of its own (an extension),
// the library's failures are noted there and the count is the host's (its
// failures on any thread included) plus those the library could not note
// there; else the library's own.
//
// Thread safety: both calls may be made from any thread.
#ifndef ZPWKW_REFERENCE_ALLOCFAILURES_H
#define ZPWKW_REFERENCE_ALLOCFAILURES_H

#include <cstddef>

namespace zpwkw_reference {

unsigned long AllocFailures();
void NoteAllocFailure();

// The same for failures of the system that cut a result short (a read, a
// descriptor): their count, the errno of the latest failure counted (0 when
// that was an allocation's), and a failure noted.
unsigned long SystemFailures();
int LastSystemFailure();
void NoteSystemFailure(int err);

// malloc that counts a failure.
void *CountedMalloc(size_t size);

}  // namespace zpwkw_reference

#endif
