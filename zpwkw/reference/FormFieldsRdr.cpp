// Form header record (kind H), all integers little-endian:
//
//   OFFSET              SIZE            FIELD
//   0                   56              form header: u32 P at 8, u32 B at 28,
//                                       u32 second block size at 32, u32 field
//                                       entry size at 36, u32 S at 48, u32 K at 52
//   P                   K * S           part entries
//   P + K * S           B               form info block: English text at 72,
//                                       French at 108, 36 bytes each
//   ... + B             second size     second block: u16 field count F at 32
//   ... + second size   F * field size  field entries
//
// Every part is checked against the record's length with 64-bit sums; a
// record whose sizes point beyond its bytes is malformed and yields nothing.
#include "reference/FormFieldsRdr.h"

#include <cstring>

#include "platform/ByteOrder.h"

namespace {
inline uint32_t Min(uint64_t a, uint64_t b) { return static_cast<uint32_t>(a < b ? a : b); }
}  // namespace

CFormFieldsRdr::CFormFieldsRdr(const char *bytes, unsigned int length)
    : m_pParts(nullptr), m_nPartCount(0), m_nPartStride(0), m_pFields(nullptr), m_nFieldBytes(0), m_bLoaded(false) {
  memset(m_header, 0, sizeof m_header);
  memset(m_formInfo, 0, sizeof m_formInfo);
  memset(m_second, 0, sizeof m_second);
  m_bLoaded = bytes != nullptr && Load(reinterpret_cast<const unsigned char *>(bytes), length);
  if (!m_bLoaded) {
    m_pParts = m_pFields = nullptr;
    m_nPartCount = m_nPartStride = m_nFieldBytes = 0;
    memset(m_formInfo, 0, sizeof m_formInfo);
  }
}

CFormFieldsRdr::~CFormFieldsRdr() {}

bool CFormFieldsRdr::Load(const unsigned char *bytes, uint32_t length) {
  if (length < kFormHeaderSize) return false;
  memcpy(m_header, bytes, kFormHeaderSize);
  uint32_t headerSize = DecodeFixed32(m_header + 8);
  if (headerSize < kFormHeaderSize) memset(m_header + headerSize, 0, kFormHeaderSize - headerSize);
  const uint32_t infoSize = DecodeFixed32(m_header + 28);
  const uint32_t secondSize = DecodeFixed32(m_header + 32);
  const uint32_t fieldSize = DecodeFixed32(m_header + 36);
  const uint32_t partSize = DecodeFixed32(m_header + 48);
  const uint32_t partCount = DecodeFixed32(m_header + 52);

  uint64_t pos = headerSize;
  uint64_t partsBytes = static_cast<uint64_t>(partCount) * partSize;  // < 2^64: both are 32-bit
  if (pos > length || partsBytes > length - pos) return false;
  if (partCount != 0 && partSize != 0) {
    m_pParts = bytes + pos;
    m_nPartCount = partCount;
    m_nPartStride = partSize;
  }
  pos += partsBytes;

  if (infoSize > length - pos) return false;
  memcpy(m_formInfo, bytes + pos, Min(infoSize, kFormInfoSize));
  if (infoSize >= 4 && DecodeFixed32(m_formInfo) == 0) {
    EncodeFixed32(m_formInfo, infoSize);
  }
  pos += infoSize;

  if (secondSize > length - pos) return false;
  memcpy(m_second, bytes + pos, Min(secondSize, kSecondKeep));
  pos += secondSize;

  uint32_t fieldCount = DecodeFixed16(m_second + 32);
  if (fieldCount != 0) {
    uint64_t fieldBytes = static_cast<uint64_t>(fieldCount) * Min(fieldSize, kFieldKeep);
    if (static_cast<uint64_t>(fieldCount) * fieldSize > length - pos) return false;
    if (fieldBytes != 0) {
      m_pFields = bytes + pos;
      m_nFieldBytes = static_cast<uint32_t>(fieldBytes);  // <= length
    }
  }
  return true;
}
