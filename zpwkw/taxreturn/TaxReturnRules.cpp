// Request rules of the tax return subsystem: the TAXRETURN source values,
// the FORMLIST language and the number attributes, as TaxReturnSection.cpp,
// FormList.cpp and PageFields.cpp read them (RequestRules.h).
#include <cstring>

#include "RequestRules.h"
#include "taxreturn/RequestText.h"

namespace {

const size_t kMaxLang = 4;  // a longer lang attribute asks for nothing

}  // namespace

const RequestValueList_t g_SourceValues = {
    "TAXRETURN",
    "source",
    {"", "production", "snapfed", "snapque", "snapfedorprod", "snapqueorprod", "prodorsnapfed",
     "prodorsnapque", nullptr},
    "the production return is read"};

char ZPWKW_FormListLanguage(const char *lang) {
  if (lang == nullptr || strnlen(lang, kMaxLang + 1) > kMaxLang) return 0;
  return lang[0] == 'E' || lang[0] == 'F' ? lang[0] : 0;
}

bool ZPWKW_ReadRequestNumber(const char *text, int *value) {
  int number = DecimalPrefix(text);
  if (value != nullptr) *value = number;
  if (text == nullptr) return false;
  const char *p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') ++p;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  return *p == '\0';
}
