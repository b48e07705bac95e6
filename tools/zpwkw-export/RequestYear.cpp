// The years of an export from YEAR and --year (RequestYear.h).
#include "RequestYear.h"

#include "RequestRules.h"

namespace {

bool IsTaxYear(int year) { return year >= 1 && year <= 9999; }

std::string Quoted(const std::string &text) {
  std::string s;
  for (char c : text.size() > 60 ? text.substr(0, 57) + "..." : text) {
    if (c == '\n')
      s += "\\n";
    else if (c == '\t')
      s += "\\t";
    else if (c == '\r')
      s += "\\r";
    else
      s += c;
  }
  return "\"" + s + "\"";
}

}  // namespace

CRequestYear::CRequestYear(const char *text, int optionYear)
    : m_sText(text != nullptr ? text : ""), m_nOptionYear(optionYear), m_nNumber(0), m_bClean(false) {
  m_nNumber = ZPWKW_RequestYear(m_sText.c_str(), 0, &m_bClean);
  m_nFamilyYear = m_nNumber != 0 ? m_nNumber : m_nOptionYear;
  m_nDictionaryYear = m_nOptionYear != 0 ? m_nOptionYear : (IsTaxYear(m_nNumber) ? m_nNumber : 0);
}

std::string CRequestYear::Warning() const {
  const std::string year = "YEAR " + Quoted(m_sText);
  const std::string fails = " and --year is not given: the export fails";
  if (m_sText.empty()) return m_nOptionYear != 0 ? "" : "the request has no YEAR" + fails;
  if (m_nNumber == 0) {
    const char *what = m_bClean ? " gives no year" : " is not a number";
    if (m_nOptionYear == 0) return year + what + fails;
    if (m_bClean) return "";  // "0": the default year, as written
    return year + what + ": the families are opened for the default year, " + std::to_string(m_nOptionYear) +
           " (--year)";
  }
  if (!IsTaxYear(m_nNumber)) {
    if (m_nOptionYear == 0) return year + " is not a tax year (1 to 9999)" + fails;
    return year + " is not a tax year (1 to 9999): the families are opened for year " + std::to_string(m_nNumber);
  }
  if (!m_bClean) return year + " is not a clean number: read as " + std::to_string(m_nNumber);
  return "";
}

std::string CRequestYear::Failure() const {
  if (Usable()) return "";
  if (m_sText.empty()) return "the request has no YEAR; give --year";
  if (m_nNumber == 0)
    return "the request's YEAR " + Quoted(m_sText) + (m_bClean ? " gives no year" : " is not a number") +
           "; give --year";
  return "the request's YEAR " + Quoted(m_sText) + " is not a tax year (1 to 9999); give --year";
}
