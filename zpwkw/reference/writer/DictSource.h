// The writing side of the keyword dictionary: a dictionary held as its fields,
// parsed from and printed to the documented text form (docs/dictionary-text.md),
// written as a "T1KW" sectioned file and read back from one. Used by the
// zpwkw-dict tool, the tests and the benchmarks; not part of the exported API.
#ifndef ZPWKW_REFERENCE_DICTSOURCE_H
#define ZPWKW_REFERENCE_DICTSOURCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "KwList.h"

class CDictSource {
 public:
  struct Category {
    int8_t nYearTest = 0;    // byte 16: 0 = no keyword of the category is valid for a year
    std::string szLabel;     // bytes 0-15, for people; the library does not read it
  };
  struct Keyword {
    _KWDICT_S entry = {};    // fields as the loader leaves them (byte8 and byte10 are 0)
    std::string szName;      // at most m_nWidth characters
    int nLine = 0;           // source line, for messages
  };

  int32_t m_nVersion = 8;        // container version; 4 and earlier: short header
  int16_t m_nYear = 0;           // dictionary year as stored (two-digit or full)
  unsigned int m_nWidth = 12;    // keyword width W
  uint32_t m_nHeaderSize = 20;   // H of the version 5 header, 17 or more
  std::vector<Category> m_categories;      // C + 1 records; empty means one zero record
  std::vector<unsigned char> m_skip1;      // first skipped block
  std::vector<unsigned char> m_skip2;      // second skipped block
  _KWDICT_S m_placeholder = {};            // entry 0
  std::vector<Keyword> m_keywords;         // entries 1 ... N - 1 in this order

  // Parses the text form; false with "line N: reason" in *error.
  bool ParseText(const std::string &text, std::string *error);
  // The canonical text form (fields at their defaults left out).
  std::string PrintText() const;
  // Checks the dictionary and writes the whole file; false with the reason.
  bool BuildFile(std::vector<unsigned char> *out, std::string *error) const;
  // Reads a dictionary file; false with the reason. Bytes the text form cannot
  // hold are reported in *warnings (one per line) and dropped.
  bool ReadFile(const std::vector<unsigned char> &bytes, std::string *error, std::string *warnings);

  // The file name of the dictionary for a tx mode, year and letter.
  static std::string FileName(int txMode, int year, char letter);
};

#endif
