// The host's calls beyond its interface, looked up at run time
// (HostExtensions.h). Members of the host's classes are found by their
// names under the platform's C++ ABI and called with the object first, as
// that ABI calls them.
#include "platform/HostExtensions.h"

#include <dlfcn.h>

namespace zpwkw_platform {

namespace {

template <class Fn>
void Find(Fn *fn, const char *name) {
  *fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

HostExtensions_t Lookup() {
  HostExtensions_t calls;
  Find(&calls.pfnPrefetchFamilies, "ZPFlat_PrefetchFamilies");
  Find(&calls.pfnPrefetchInOrder, "ZPFlat_PrefetchInOrder");
  Find(&calls.pfnPrefetchWork, "ZPFlat_PrefetchWork");
  Find(&calls.pfnPrefetchWaiting, "ZPFlat_PrefetchWaiting");
  Find(&calls.pfnStopPrefetch, "ZPFlat_StopPrefetch");
  Find(&calls.pfnIsPrefetching, "ZPFlat_IsPrefetching");
  Find(&calls.pfnSerializeWith, "FM_XMLNode_SerializeWith");
  Find(&calls.pfnStreamBegin, "FM_XMLStream_Begin");
  Find(&calls.pfnStreamOpen, "FM_XMLStream_Open");
  Find(&calls.pfnStreamElement, "FM_XMLStream_Element");
  Find(&calls.pfnStreamClose, "FM_XMLStream_Close");
  Find(&calls.pfnStreamEnd, "FM_XMLStream_End");
  Find(&calls.pfnStreamBeginMemory, "FM_XMLStream_BeginMemory");
  Find(&calls.pfnStreamAppend, "FM_XMLStream_Append");
  // bool FM_XMLNode::Load(const char *, size_t, const char **, int *)
  Find(&calls.pfnLoadLength, "_ZN10FM_XMLNode4LoadEPKcmPS1_Pi");
  Find(&calls.pfnLoadErrorString, "FM_XMLNode_LoadErrorString");
  // const char *CFamFile::GetLoadError() const
  Find(&calls.pfnFamilyLoadError, "_ZNK8CFamFile12GetLoadErrorEv");
  // unsigned long ZPFlat_GetAllocFailures(), void ZPFlat_NoteAllocFailure()
  Find(&calls.pfnGetAllocFailures, "_Z23ZPFlat_GetAllocFailuresv");
  Find(&calls.pfnNoteAllocFailure, "_Z23ZPFlat_NoteAllocFailurev");
  // ZPFlat_GetSystemFailures(), ZPFlat_GetLastSystemFailure(), ZPFlat_NoteSystemFailure(int)
  Find(&calls.pfnGetSystemFailures, "_Z24ZPFlat_GetSystemFailuresv");
  Find(&calls.pfnGetLastSystemFailure, "_Z27ZPFlat_GetLastSystemFailurev");
  Find(&calls.pfnNoteSystemFailure, "_Z24ZPFlat_NoteSystemFailurei");
  return calls;
}

}  // namespace

const HostExtensions_t &CHostExtensions::Get() {
  static const HostExtensions_t s_calls = Lookup();  // initialised once, thread-safe
  return s_calls;
}

bool CHostExtensions::HasPrefetch() {
  const HostExtensions_t &c = Get();
  return c.pfnPrefetchFamilies != nullptr && c.pfnPrefetchInOrder != nullptr && c.pfnPrefetchWork != nullptr &&
         c.pfnPrefetchWaiting != nullptr && c.pfnStopPrefetch != nullptr && c.pfnIsPrefetching != nullptr;
}

bool CHostExtensions::HasStream() {
  const HostExtensions_t &c = Get();
  return c.pfnStreamBegin != nullptr && c.pfnStreamOpen != nullptr && c.pfnStreamElement != nullptr &&
         c.pfnStreamClose != nullptr && c.pfnStreamEnd != nullptr && c.pfnStreamBeginMemory != nullptr &&
         c.pfnStreamAppend != nullptr;
}

}  // namespace zpwkw_platform
