// Little-endian 16- and 32-bit fields of the binary reference files and host
// records, decoded and encoded byte by byte: no alignment is needed and the
// result does not depend on the machine's byte order.
#ifndef ZPWKW_PLATFORM_BYTEORDER_H
#define ZPWKW_PLATFORM_BYTEORDER_H

#include <stdint.h>

// REQUIRES: p points to at least 2 (16-bit) or 4 (32-bit) bytes.
inline uint16_t DecodeFixed16(const unsigned char *p) {
  return static_cast<uint16_t>(static_cast<uint16_t>(p[0]) | static_cast<uint16_t>(p[1]) << 8);
}

inline uint32_t DecodeFixed32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline void EncodeFixed16(unsigned char *p, uint16_t value) {
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
}

inline void EncodeFixed32(unsigned char *p, uint32_t value) {
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
  p[2] = static_cast<unsigned char>(value >> 16);
  p[3] = static_cast<unsigned char>(value >> 24);
}

#endif
