// Parser of a tax form's header record (kind H of the tax forms table), far
// enough to reach the English and French descriptions of its form info block.
// The fixed parts are copied; the part and field entries are kept as views
// into the caller's record bytes, so parsing allocates nothing.
#ifndef ZPWKW_REFERENCE_FORMFIELDSRDR_H
#define ZPWKW_REFERENCE_FORMFIELDSRDR_H

#include <cstdint>

class CFormFieldsRdr {
 public:
  enum : unsigned int {
    kFormHeaderSize = 56,    // copied form header
    kPartKeep = 16,          // bytes kept of each part entry
    kFormInfoSize = 156,     // copied form info block, zero-filled when shorter
    kSecondKeep = 36,        // bytes kept of the second block
    kFieldKeep = 52,         // bytes kept of each field entry at most
    kEnglishDesc = 72,       // form info offset of the English description
    kFrenchDesc = 108,       // form info offset of the French description
    kDescSize = 36,          // description bytes, zero padded
  };

  // Parses length bytes of a form header record (Load); bytes must outlive
  // the reader.
  CFormFieldsRdr(const char *bytes, unsigned int length);
  virtual ~CFormFieldsRdr();
  CFormFieldsRdr(const CFormFieldsRdr &) = delete;
  CFormFieldsRdr &operator=(const CFormFieldsRdr &) = delete;

  // True when the record held every part its sizes name.
  bool IsLoaded() const { return m_bLoaded; }
  // The 156-byte form info copy (all zero when the record was malformed).
  const unsigned char *GetFormInfo() const { return m_formInfo; }
  // Part entries (K) and the bytes of field entries kept; 0 when malformed.
  uint32_t GetPartCount() const { return m_pParts != nullptr ? m_nPartCount : 0; }
  uint32_t GetPartStride() const { return m_nPartStride; }
  uint32_t GetFieldBytes() const { return m_pFields != nullptr ? m_nFieldBytes : 0; }

 private:
  bool Load(const unsigned char *bytes, uint32_t length);

  unsigned char m_header[kFormHeaderSize];  // form header, zero from its own size P on
  const unsigned char *m_pParts;            // first of K part entries, S bytes apart; null when none
  uint32_t m_nPartCount;                    // K
  uint32_t m_nPartStride;                   // S (the first min(S, 16) bytes of each count)
  unsigned char m_formInfo[kFormInfoSize];  // first min(B, 156) bytes of the form info block
  unsigned char m_second[kSecondKeep];      // first min(size, 36) bytes of the second block
  const unsigned char *m_pFields;           // min(F * 52, F * field size) bytes; null when none
  uint32_t m_nFieldBytes;
  bool m_bLoaded;
};

#endif
