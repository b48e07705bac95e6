// Fault seam of the platform shim: one countdown per kind of call. Only tests
// arm it; a process that never arms it pays one atomic load per call.
#include "platform/FaultSeam.h"

#include <atomic>

namespace {
struct FaultSlot {
  std::atomic<unsigned int> nCountdown{0};  // calls left until the failure, 0 = disarmed
  std::atomic<int> nErr{0};                 // errno of the failing call
};
FaultSlot s_faults[ZPFAULT_COUNT];
}  // namespace

extern "C" void ZpFaultArm(int call, unsigned int nth, int err) {
  if (call < 0 || call >= ZPFAULT_COUNT) return;
  s_faults[call].nErr.store(err);
  s_faults[call].nCountdown.store(nth);
}

extern "C" void ZpFaultReset() {
  for (FaultSlot &s : s_faults) {
    s.nCountdown.store(0);
    s.nErr.store(0);
  }
}

extern "C" bool ZpFaultHit(int call, int *err) {
  if (call < 0 || call >= ZPFAULT_COUNT) return false;
  FaultSlot &s = s_faults[call];
  unsigned int left = s.nCountdown.load(std::memory_order_relaxed);
  // Only one caller takes each step down, so exactly one call fails.
  while (left != 0 && !s.nCountdown.compare_exchange_weak(left, left - 1)) {
  }
  if (left != 1) return false;
  if (err != nullptr) *err = s.nErr.load();
  return true;
}
