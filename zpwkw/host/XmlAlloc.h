// Our stand-in for the host library's XML element tree: only what zpwkw uses.
// The heap calls of the tree, its parser and its serialiser. Every failure
// counts in the process-wide count of allocation failures
// (ZPFlat_GetAllocFailures), so that a caller tells a tree or a document cut
// short by a lack of memory from one that its data gave. Tests can make
// allocations fail through a seam.
#ifndef DODAZEZ_XMLALLOC_H
#define DODAZEZ_XMLALLOC_H

#include <cstddef>

// malloc, calloc, realloc and strdup that count their failures. A request
// for 0 bytes is served as one for 1, so null always means no memory.
void *XmlMalloc(size_t n);
void *XmlCalloc(size_t count, size_t size);
void *XmlRealloc(void *p, size_t n);
char *XmlStrdup(const char *text);

// Counts a lack of memory seen another way: a std::bad_alloc caught, a size
// that cannot be had (an overflow guard), a parser that reported no memory.
void XmlNoteNoMemory();

// Test seam. After `successes` further allocations through the calls above
// (and through XmlAllocShouldFail), the next one fails, and with bPersistent
// every one after it too. A negative count switches the seam off.
void XmlAllocFailAfter(long successes, bool bPersistent);
// Whether the seam makes the allocation being made now fail; a test's
// replacement of operator new asks it too, so that containers fail alike.
bool XmlAllocShouldFail();
// Allocations the seam has seen since it was last armed.
unsigned long XmlAllocSeen();

#endif
