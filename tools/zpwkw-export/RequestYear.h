// The years of an export, from the request's YEAR and --year, read as the
// walk reads YEAR: the keyword dictionary's year and the family files' year,
// what the request check says of YEAR, and when the export cannot run. The
// check and the export both ask this class, so they agree.
#ifndef ZPWKW_TOOLS_EXPORT_REQUESTYEAR_H
#define ZPWKW_TOOLS_EXPORT_REQUESTYEAR_H

#include <string>

class CRequestYear {
 public:
  // text: the request's YEAR text ("" without one); optionYear: --year, 0
  // when it is not given.
  CRequestYear(const char *text, int optionYear);

  // Whether a year of the dictionary is known: else the export fails.
  bool Usable() const { return m_nDictionaryYear != 0; }
  // --year, else the year YEAR gives; 0 when neither gives one.
  int DictionaryYear() const { return m_nDictionaryYear; }
  // The year the walk opens family files for: YEAR's number, else the
  // default year (--year); 0 when neither gives one.
  int FamilyYear() const { return m_nFamilyYear; }

  // What the request check says of YEAR, "" when nothing: a text that is
  // not a clean year, or one that leaves the export without a year.
  std::string Warning() const;
  // The export's one line when it is not usable.
  std::string Failure() const;

 private:
  std::string m_sText;       // as the request holds it
  int m_nOptionYear;         // --year, 0 when not given
  int m_nNumber;             // the leading number of the text, 0 when none
  bool m_bClean;             // the text is that number alone (white space around it allowed)
  int m_nDictionaryYear;
  int m_nFamilyYear;
};

#endif
