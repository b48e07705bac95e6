// Parser of a tax form's header record (kind H of the tax forms table), far
// enough to reach the English and French descriptions of its form info block.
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

  // Parses length bytes of a form header record (Load).
  CFormFieldsRdr(const char *bytes, unsigned int length);
  virtual ~CFormFieldsRdr();
  CFormFieldsRdr(const CFormFieldsRdr &) = delete;
  CFormFieldsRdr &operator=(const CFormFieldsRdr &) = delete;

  // True when the record held every part its sizes name.
  bool IsLoaded() const { return m_bLoaded; }
  // The 156-byte form info copy (all zero when the record was malformed).
  const unsigned char *GetFormInfo() const { return m_formInfo; }

 private:
  bool Load(const unsigned char *bytes, uint32_t length);

  unsigned char m_header[kFormHeaderSize];  // form header, zero from its own size P on
  unsigned char *m_pParts;                  // K * min(S, 16) bytes, owned; null when none
  unsigned char m_formInfo[kFormInfoSize];  // first min(B, 156) bytes of the form info block
  unsigned char m_second[kSecondKeep];      // first min(size, 36) bytes of the second block
  unsigned char *m_pFields;                 // min(F * 52, F * field size) bytes, owned; null when none
  bool m_bLoaded;
};

#endif
