// Test seam for the platform shim's file-system calls: a test arms one kind
// of call to fail on its Nth use from now on with a chosen errno.
#ifndef ZPWKW_PLATFORM_FAULTSEAM_H
#define ZPWKW_PLATFORM_FAULTSEAM_H

enum ZpFaultCall : int {
  ZPFAULT_WRITE = 0,   // _write, and the writes of a durable file
  ZPFAULT_OPEN = 1,    // a durable file's open (unnamed, temporary or written through)
  ZPFAULT_FSYNC = 2,   // fsync of a durable file or of its folder
  ZPFAULT_LINK = 3,    // linkat naming an unnamed durable file
  ZPFAULT_RENAME = 4,  // rename of a durable file's temporary file
  ZPFAULT_CLOSE = 5,   // close of a durable file (fails after closing)
  ZPFAULT_COUNT = 6,
};

extern "C" {
// The nth call of that kind from now on (1 = the next one) fails with err;
// nth 0 disarms it.
void ZpFaultArm(int call, unsigned int nth, int err);
// Disarms every kind.
void ZpFaultReset();
// Used by the shim: counts a call of that kind; true (and *err set) when this
// is the armed call, which then disarms. Safe on several threads at once.
bool ZpFaultHit(int call, int *err);
}

#endif
