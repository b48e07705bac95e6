// Our stand-in for the host library's client database record: only what zpwkw uses.
#ifndef DODAZEZ_ZPDBREC_H
#define DODAZEZ_ZPDBREC_H

#include <cstdint>

#include "DodazezApi.h"

// The client's database record, 64 bytes; zpwkw reads the two 32-bit fields
// at byte offsets 0 and 32 (the per-family file name is "<at 32>_<at 0>").
struct ZpDbRec_t {
  int32_t nField0;        // byte offset 0
  uint8_t reserved4[28];
  int32_t nField32;       // byte offset 32
  uint8_t reserved36[28];
};
static_assert(sizeof(ZpDbRec_t) == 64, "ZpDbRec_t is 64 bytes");

class DODAZEZ_API CZpDbRec {
 public:
  CZpDbRec();
  virtual ~CZpDbRec();
  const ZpDbRec_t *GetZpDbRec() const;
  ZpDbRec_t m_rec;
};

#endif
