// Keyword specifier texts and QualifiedKeyword_t records: the tokenizer, the
// conversion from text (names resolved and numbers checked by the
// dictionary) and the conversion back to text.
#include "keywords/KeywordSpecifier.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "KwList.h"
#include "QualifiedKeyword.h"

namespace {

const int kMessageSize = 256;   // callers' message area
const int kExternalSize = 256;  // work area of the record-to-text conversion

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Leading decimal digits of text as a number; saturates at INT_MAX so that no
// digit run overflows.
int LeadingNumber(const char *text) {
  long long n = 0;
  for (const char *p = text; IsDigit(*p); ++p) {
    n = n * 10 + (*p - '0');
    if (n > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(n);
}

int QualifierKind(char c) {
  switch (c) {
    case 'E': case 'e': return SPEC_TOKEN_E;
    case 'J': case 'j': return SPEC_TOKEN_J;
    case 'F': case 'f': return SPEC_TOKEN_F;
    case 'P': case 'p': return SPEC_TOKEN_P;
    default: return SPEC_TOKEN_END;
  }
}

// Whether text starts with "KW" and digits that run to a "." or the end.
bool HasKwPrefix(const char *text) {
  if (text[0] != 'K' || text[1] != 'W' || !IsDigit(text[2])) return false;
  const char *p = text + 2;
  while (IsDigit(*p)) ++p;
  return *p == '.' || *p == '\0';
}

void SetMessage(char *message, const char *format, const char *a, const char *b) {
  if (message == nullptr) return;
  // snprintf cuts an over-long message to the area.
  if (b != nullptr)
    snprintf(message, kMessageSize, format, a, b);
  else
    snprintf(message, kMessageSize, format, a);
}

const char kStructureMessage[] = "Problem with structure of %s \n";
const char kUnknownMessage[] = "%s in %s not recognized as a valid keyword\n";

}  // namespace

int NextSpecifierToken(const char *text, int *position, char *token, int size) {
  if (text == nullptr || position == nullptr || token == nullptr || size <= 0 || *position < 0)
    return SPEC_TOKEN_ERROR;
  int pos = *position;
  int n = 0;  // characters in token; invariant n <= size - 1
  int kind = SPEC_TOKEN_END;

  if (text[pos] == '.') {
    if (text[pos + 1] != '.') {
      ++pos;
      kind = SPEC_TOKEN_ERROR;
      goto done;
    }
    pos += 2;
    int qualifier = QualifierKind(text[pos]);
    if (qualifier != SPEC_TOKEN_END && IsDigit(text[pos + 1])) {
      ++pos;
      kind = qualifier;
      while (IsDigit(text[pos])) {
        if (n >= size - 1) {
          kind = SPEC_TOKEN_ERROR;
          goto done;
        }
        token[n++] = text[pos++];
      }
      goto done;
    }
  }

  // Keyword token.
  if (HasKwPrefix(text + pos)) pos += 2;
  while (text[pos] != '\0') {
    if (text[pos] == '.' && text[pos + 1] == '.') {
      if (text[pos + 2] == '.') {
        // Of three dots the first belongs to the token.
        if (n >= size - 1) {
          kind = SPEC_TOKEN_ERROR;
          goto done;
        }
        token[n++] = text[pos++];
      }
      break;
    }
    if (n >= size - 1) {
      kind = SPEC_TOKEN_ERROR;
      goto done;
    }
    token[n++] = text[pos++];
  }
  kind = n > 0 ? SPEC_TOKEN_KEYWORD : SPEC_TOKEN_END;

done:
  token[n] = '\0';
  *position = pos;
  return kind;
}

bool ConvertExternalKeywordSpecifierStringToInternal(int type, CKwList *kwList,
                                                     const char *specifier,
                                                     QualifiedKeyword_t *record, int * /*unused*/,
                                                     char *message) {
  if (message != nullptr) message[0] = '\0';
  if (record == nullptr) return false;
  memset(record, 0, sizeof(*record));
  if (specifier == nullptr) specifier = "";

  char token[kSpecifierTokenSize];
  bool ok = true;
  int keywords = 0;  // keyword tokens seen so far
  int previous = SPEC_TOKEN_END;
  int position = 0;
  for (;;) {
    int kind = NextSpecifierToken(specifier, &position, token, sizeof(token));
    if (kind == SPEC_TOKEN_ERROR) {
      ok = false;
    } else if (kind == SPEC_TOKEN_KEYWORD) {
      int number = 0;
      if (IsDigit(token[0]))
        number = LeadingNumber(token);
      else if (kwList != nullptr)
        number = kwList->IdForKeywordString(token);
      if (kwList != nullptr && kwList->IsForId(number) <= 0) {
        SetMessage(message, kUnknownMessage, token, specifier);
        ok = false;
      }
      if (keywords >= 3) {
        ok = false;
      } else {
        if (keywords == 2) {
          record->outerId = record->middleId;
          record->outerOccurrence = record->middleOccurrence;
        }
        if (keywords >= 1) {
          record->middleId = record->keywordId;
          record->middleOccurrence = record->keywordOccurrence;
          record->keywordOccurrence = 0;
        }
        record->keywordId = number;
      }
      ++keywords;
    } else if (kind == SPEC_TOKEN_E) {
      if (previous != SPEC_TOKEN_KEYWORD) {
        SetMessage(message, kStructureMessage, specifier, nullptr);
        ok = false;
      }
      record->keywordOccurrence = LeadingNumber(token);
    } else if (kind == SPEC_TOKEN_J) {
      if (previous != SPEC_TOKEN_KEYWORD && previous != SPEC_TOKEN_E) {
        SetMessage(message, kStructureMessage, specifier, nullptr);
        ok = false;
      }
      int n = LeadingNumber(token);
      // The other products number their J qualifiers from one lower.
      if (n > 1 && type >= 2 && type <= 4) --n;
      record->jNumber = n;
    }
    previous = kind;
    if (!ok || (kind != SPEC_TOKEN_KEYWORD && kind != SPEC_TOKEN_E)) break;
  }
  if (!ok && message != nullptr && message[0] == '\0')
    SetMessage(message, kStructureMessage, specifier, nullptr);
  return ok;
}

bool ConvertInternalQualifiedKeywordToExternalString(int /*type*/, CKwList * /*kwList*/,
                                                     char *destination, int size,
                                                     const QualifiedKeyword_t *record,
                                                     int * /*unused*/) {
  if (destination == nullptr || size <= 0) return false;
  destination[0] = '\0';
  if (record == nullptr) return false;

  // Seven numbers of at most 11 characters and their separators: at most
  // 7 * 11 + 6 * 3 characters, well inside the work area.
  char work[kExternalSize];
  work[0] = '\0';
  int n = 0;
  auto append = [&](const char *prefix, int value) {
    n += snprintf(work + n, sizeof(work) - n, "%s%d", prefix, value);
  };
  if (record->outerId != 0) {
    append("", record->outerId);
    if (record->outerOccurrence != 0) append("..E", record->outerOccurrence);
  }
  if (record->middleId != 0) {
    append(n > 0 ? ".." : "", record->middleId);
    if (record->middleOccurrence != 0) append("..E", record->middleOccurrence);
  }
  if (record->keywordId != 0) {
    append(n > 0 ? ".." : "", record->keywordId);
    if (record->keywordOccurrence != 0) append("..E", record->keywordOccurrence);
    if (record->jNumber != 0) append("..J", record->jNumber);
  }
  if (n >= size) return false;
  memcpy(destination, work, static_cast<size_t>(n) + 1);
  return true;
}
