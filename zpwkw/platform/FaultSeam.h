// Test seam for the platform shim's writes: a test arms _write to fail on its
// Nth use from now on with a chosen errno.
#ifndef ZPWKW_PLATFORM_FAULTSEAM_H
#define ZPWKW_PLATFORM_FAULTSEAM_H

enum ZpFaultCall : int {
  ZPFAULT_WRITE = 0,  // _write
  ZPFAULT_COUNT = 1,
};

extern "C" {
// The nth call of that kind from now on (1 = the next one) fails with err;
// nth 0 disarms it.
void ZpFaultArm(int call, unsigned int nth, int err);
// Disarms every kind.
void ZpFaultReset();
// Used by the shim: counts a call of that kind; true (and *err set) when this
// is the armed call, which then disarms.
bool ZpFaultHit(int call, int *err);
}

#endif
