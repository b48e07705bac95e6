// Fault seam of the platform shim: one countdown per kind of call. Only tests
// arm it; a process that never arms it pays one comparison per call.
#include "platform/FaultSeam.h"

namespace {
struct FaultSlot {
  unsigned int nCountdown;  // calls left until the failure, 0 = disarmed
  int nErr;                 // errno of the failing call
};
FaultSlot s_faults[ZPFAULT_COUNT];
}  // namespace

extern "C" void ZpFaultArm(int call, unsigned int nth, int err) {
  if (call < 0 || call >= ZPFAULT_COUNT) return;
  s_faults[call].nCountdown = nth;
  s_faults[call].nErr = err;
}

extern "C" void ZpFaultReset() {
  for (FaultSlot &s : s_faults) s = FaultSlot{0, 0};
}

extern "C" bool ZpFaultHit(int call, int *err) {
  if (call < 0 || call >= ZPFAULT_COUNT) return false;
  FaultSlot &s = s_faults[call];
  if (s.nCountdown == 0) return false;
  if (--s.nCountdown != 0) return false;
  if (err != nullptr) *err = s.nErr;
  return true;
}
