// Our stand-in for the host library's client summary record: only what zpwkw uses.
#ifndef DODAZEZ_SUMREC_H
#define DODAZEZ_SUMREC_H

#include <cstdint>

#include "DodazezApi.h"

// Raw summary record layout read by zpwkw (little-endian, packed):
//   8  4  creation time (unsigned seconds since 1970-01-01 UTC)
//  12  4  last-activity time
//  34  4  status word 2
//  38  4  status word 1
//  46  1  status byte 1
//  47  1  status byte 2
class DODAZEZ_API CSumRec {
 public:
  enum { kSize = 64 };
  CSumRec();
  virtual ~CSumRec();
  unsigned char *m_pRec;  // first member: the raw record, kSize bytes
  unsigned char m_raw[kSize];
};

#endif
