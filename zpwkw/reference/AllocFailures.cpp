// The library's count of allocation failures (AllocFailures.h).
#include "reference/AllocFailures.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/HostExtensions.h"

namespace zpwkw_reference {

namespace {
std::atomic<unsigned long> g_nFailures{0};
std::atomic<unsigned long> g_nSystemFailures{0};
std::atomic<int> g_nLastSystemFailure{0};
}  // namespace

unsigned long AllocFailures() {
  const zpwkw_platform::HostExtensions_t &host = zpwkw_platform::CHostExtensions::Get();
  const unsigned long own = g_nFailures.load(std::memory_order_acquire);
  return host.pfnGetAllocFailures != nullptr ? own + host.pfnGetAllocFailures() : own;
}

void NoteAllocFailure() {
  const zpwkw_platform::HostExtensions_t &host = zpwkw_platform::CHostExtensions::Get();
  if (host.pfnNoteAllocFailure != nullptr) {
    host.pfnNoteAllocFailure();
  } else {
    g_nLastSystemFailure.store(0, std::memory_order_release);
    g_nFailures.fetch_add(1, std::memory_order_acq_rel);
  }
}

unsigned long SystemFailures() {
  const zpwkw_platform::HostExtensions_t &host = zpwkw_platform::CHostExtensions::Get();
  const unsigned long own = g_nSystemFailures.load(std::memory_order_acquire);
  return host.pfnGetSystemFailures != nullptr ? own + host.pfnGetSystemFailures() : own;
}

int LastSystemFailure() {
  const zpwkw_platform::HostExtensions_t &host = zpwkw_platform::CHostExtensions::Get();
  if (host.pfnGetLastSystemFailure != nullptr) return host.pfnGetLastSystemFailure();
  return g_nLastSystemFailure.load(std::memory_order_acquire);
}

void NoteSystemFailure(int err) {
  const zpwkw_platform::HostExtensions_t &host = zpwkw_platform::CHostExtensions::Get();
  if (host.pfnNoteSystemFailure != nullptr) {
    host.pfnNoteSystemFailure(err);
    return;
  }
  // The errno first, so that whoever sees the count move finds it.
  g_nLastSystemFailure.store(err != 0 ? err : EIO, std::memory_order_release);
  g_nSystemFailures.fetch_add(1, std::memory_order_acq_rel);
}

void *CountedMalloc(size_t size) {
  void *p = malloc(size);
  if (p == nullptr && size != 0) NoteAllocFailure();
  return p;
}

}  // namespace zpwkw_reference
