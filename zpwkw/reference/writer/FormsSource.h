// The writing side of the tax forms table: forms with English and French
// descriptions, parsed from and printed to the documented text form
// (docs/forms-text.md), written as a table file and read back from one. Used
// by the zpwkw-forms tool, the tests and the benchmarks; not exported.
#ifndef ZPWKW_REFERENCE_FORMSSOURCE_H
#define ZPWKW_REFERENCE_FORMSSOURCE_H

#include <cstdint>
#include <string>
#include <vector>

class CFormsSource {
 public:
  enum Store {
    kStoreRecords,  // E and F description records, and the H record
    kStoreHeader,   // E and F keys lead to the H record: descriptions from its info block
    kStoreNone,     // only the H record: no description can be found
  };
  struct Form {
    std::string szCode;     // three characters
    Store nStore = kStoreRecords;
    uint32_t nParts = 0;    // part entries (16 zero bytes each) before the info block
    std::string szEnglish;  // Windows-1252 bytes, at most 36
    std::string szFrench;
    int nLine = 0;
  };

  uint32_t m_nValue = 0;      // header value at offset 4, handed back by CTaxForms::Open
  std::vector<Form> m_forms;  // in file order

  bool ParseText(const std::string &text, std::string *error);
  std::string PrintText() const;
  bool BuildFile(std::vector<unsigned char> *out, std::string *error) const;
  bool ReadFile(const std::vector<unsigned char> &bytes, std::string *error, std::string *warnings);

  // The form header record that the writer makes for a form (exposed for tests).
  static std::vector<unsigned char> HeaderRecord(const Form &form);
  // Windows-1252 <-> UTF-8 as the text form writes descriptions.
  static bool Utf8ToCp1252(const std::string &utf8, std::string *out);
  static std::string Cp1252ToUtf8(const std::string &bytes);
};

#endif
