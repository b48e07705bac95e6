// References of expressions to the client's data: fields of pages and of
// table rows, keywords and system data, read through the page reader.
#include <cstring>

#include "PQPageRdr.h"
#include "QualifiedKeyword.h"
#include "taxreturn/LastFive.h"
#include "taxreturn/RequestText.h"
#include "taxreturn/expr/ExpEval.h"

namespace {

// Page codes hold at most 15 characters; a longer page part is cut.
const size_t kPageCodeMax = 15;
// The reader is told this size, so a value holds at most 127 characters.
const int kReaderValueSize = 128;

// Reads field (not 0) of the current page or row into value, reducing the
// values of types 11 and 20.
void ReadField(void *reader, int field, char *value) {
  int type = 0;
  if (DODAzez_PQPageRdr_GetFieldAndType(reader, field, value, kReaderValueSize, &type) &&
      IsLastFiveType(type))
    ReduceLastFive(value);
  value[kReaderValueSize - 1] = '\0';
}

}  // namespace

int ExpEval::ResolveReference(char kind, const char *text, char *value) {
  value[0] = '\0';
  if (text == nullptr || m_pReader == nullptr) return 0;

  if (kind == SYM_KEYWORD) {
    QualifiedKeyword_t keyword;
    int unused = 0;
    char message[256];
    message[0] = '\0';
    // A specifier that does not convert still reads with the record as left;
    // the reader finds nothing for keyword number 0.
    (void)ConvertExternalKeywordSpecifierStringToInternal(m_nTxMode, m_pKwList, text, &keyword,
                                                          &unused, message);
    DODAzez_PQPageRdr_GetKeywordData(m_pReader, &keyword, value, kReaderValueSize);
    value[kReaderValueSize - 1] = '\0';
    return 0;
  }
  if (kind == SYM_SYSDATA) {
    DODAzez_PQPageRdr_GetSystemData(m_pReader, DecimalPrefix(text), value, kReaderValueSize);
    value[kReaderValueSize - 1] = '\0';
    return 0;
  }

  // A field reference: page ":" field, or page ":" T... ":" field for a
  // table, whose page part runs to the last ":".
  char page[kPageCodeMax + 1];
  page[0] = '\0';
  int field = 0;
  bool table = false;
  const char *first = strchr(text, ':');
  if (first != nullptr) {
    table = first[1] == 'T';
    const char *split = table ? strrchr(text, ':') : first;
    size_t n = static_cast<size_t>(split - text);
    if (n > kPageCodeMax) n = kPageCodeMax;
    memcpy(page, text, n);
    page[n] = '\0';
    // The field number: the digits right after the colon (none gives 0).
    field = split[1] >= '0' && split[1] <= '9' ? DecimalPrefix(split + 1) : 0;
  }

  m_bPageFound = DODAzez_PQPageRdr_SeekPageFirst(m_pReader, page, 0, 0, nullptr);
  while (m_bPageFound) {
    if (field == 0) {
      strcpy(value, "1");  // the page exists
    } else if (!table) {
      ReadField(m_pReader, field, value);
    } else {
      int fields[10] = {field};
      int cursor = 0;
      bool row = DODAzez_PQPageRdr_SeekRowFirst(m_pReader, fields, 1, &cursor);
      while (row) {
        ReadField(m_pReader, field, value);
        row = DODAzez_PQPageRdr_SeekRowNext(m_pReader, &cursor);
      }
    }
    m_bPageFound = table ? DODAzez_PQPageRdr_SeekPageTableNext(m_pReader, page, 0, 0, nullptr)
                         : DODAzez_PQPageRdr_SeekPageNext(m_pReader, page, 0, 0, nullptr);
  }
  return 0;
}
