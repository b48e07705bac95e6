// What the library uses of the host beyond its interface of trees, the
// client data store and the page reader (the interface's own calls are
// linked as usual). Each call here is looked up in the process at run time
// and may be missing: a host that offers only that interface. Callers check
// the pointer and go without: on one thread, with the whole tree in memory,
// or with what the interface itself gives. zpwkw/host/extensions.txt lists
// what the host stand-in offers beyond the interface; the library links to
// none of it (tests/layering/check_host_symbols.sh).
//
// Thread safety: every member may be called from any thread.
#ifndef ZPWKW_PLATFORM_HOSTEXTENSIONS_H
#define ZPWKW_PLATFORM_HOSTEXTENSIONS_H

#include <cstddef>

#include "FM_XMLNode.h"

class CFamFile;

namespace zpwkw_platform {

struct HostExtensions_t {
  // Family prefetch of the open database (ZpDb.h).
  int (*pfnPrefetchFamilies)(const long *fileNos, long count, int year, int txMode, int window, int *error);
  int (*pfnPrefetchInOrder)(int year, int markedOnly, int txMode, int window, int *error);
  int (*pfnPrefetchWork)(int untilStopped);
  long (*pfnPrefetchWaiting)();
  void (*pfnStopPrefetch)();
  int (*pfnIsPrefetching)();
  // Serialize on lent threads (FM_XMLNode.h).
  int (*pfnSerializeWith)(FM_XMLNode *root, int handle, FM_XMLWriteFn writer, int flag,
                          const FM_XMLThreads_t *threads);
  // A document written piece by piece (FM_XMLNode.h).
  FM_XMLStream *(*pfnStreamBegin)(int handle, FM_XMLWriteFn writer);
  int (*pfnStreamOpen)(FM_XMLStream *stream, const FM_XMLNode *node);
  int (*pfnStreamElement)(FM_XMLStream *stream, const FM_XMLNode *node);
  int (*pfnStreamClose)(FM_XMLStream *stream, const FM_XMLNode *node);
  int (*pfnStreamEnd)(FM_XMLStream *stream, int complete);
  FM_XMLStream *(*pfnStreamBeginMemory)();
  int (*pfnStreamAppend)(FM_XMLStream *stream, FM_XMLStream *memory);
  // Load of a text of a given length (UTF-16 requests hold NUL bytes).
  bool (*pfnLoadLength)(FM_XMLNode *node, const char *text, size_t length, const char **end, int *error);
  // The sentence of a Load error code.
  const char *(*pfnLoadErrorString)(int code);
  // The store's text of a family's failed load.
  const char *(*pfnFamilyLoadError)(const CFamFile *family);
  // The host's count of allocation failures, and a failure noted there.
  unsigned long (*pfnGetAllocFailures)();
  void (*pfnNoteAllocFailure)();
  // The same for failures of the system (reads, descriptors), with the
  // errno of the latest (0 when the latest failure was an allocation's).
  unsigned long (*pfnGetSystemFailures)();
  int (*pfnGetLastSystemFailure)();
  void (*pfnNoteSystemFailure)(int err);
};

class CHostExtensions {
 public:
  // The calls the running host offers (null where it has none); looked up
  // once.
  static const HostExtensions_t &Get();
  // Whether every call of a group is there.
  static bool HasPrefetch();
  static bool HasStream();
};

// The stream calls, for code that runs only where HasStream() holds.
inline const HostExtensions_t &HostStream() { return CHostExtensions::Get(); }

// The store's text of family's failed load; "" where the host has none.
inline const char *FamilyLoadError(const CFamFile *family) {
  const HostExtensions_t &host = CHostExtensions::Get();
  const char *text = host.pfnFamilyLoadError != nullptr ? host.pfnFamilyLoadError(family) : nullptr;
  return text != nullptr ? text : "";
}

}  // namespace zpwkw_platform

#endif
