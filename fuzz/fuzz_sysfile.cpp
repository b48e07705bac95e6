// Fuzz target: the sectioned system file reader on arbitrary file bytes.
#include <stdint.h>

#include "FuzzFile.h"
#include "SysFileIn.h"

// Reads each of sections 0 to 11 in two ways, as a byte stream with position changes and as
// variable length records, and aborts when a record reports more bytes than the buffer holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  WriteFuzzInput(data, size);
  QuietReader r;
  if (!r.Init(FuzzPath().c_str(), "T1KW", 0, 0, 0)) return 0;
  unsigned char buf[512];
  for (unsigned section = 0; section < 12; ++section) {
    if (r.OpenSectionRead(section)) {
      (void)r.Read(buf, 16);
      (void)r.SetPosInSection(4);
      (void)r.AdvancePos(-2);
      (void)r.Read(buf, sizeof buf);
      r.CloseSection();
    }
    unsigned count = r.SeqVarLenGetRecCount(section);
    // Goes one past the reported count, so a count of 0 still requests record 0.
    for (unsigned rec = 0; rec <= count && rec < 8; ++rec) {
      unsigned length = 0;
      (void)r.ReadSeqVarLen(section, rec, buf, &length, static_cast<unsigned short>(sizeof buf));
      if (length > sizeof buf) abort();
    }
  }
  return 0;
}
