// The tokenizer of keyword specifier texts such as 101..E2..205..E1..345..J2;
// the two conversions themselves are exported (QualifiedKeyword.h).
#ifndef ZPWKW_KEYWORDS_KEYWORDSPECIFIER_H
#define ZPWKW_KEYWORDS_KEYWORDSPECIFIER_H

// Kinds of token NextSpecifierToken returns.
enum {
  SPEC_TOKEN_ERROR = -1,
  SPEC_TOKEN_END = 0,
  SPEC_TOKEN_KEYWORD = 1,  // token holds the keyword text
  SPEC_TOKEN_E = 2,        // token holds the qualifier's digits
  SPEC_TOKEN_J = 3,
  SPEC_TOKEN_F = 10,
  SPEC_TOKEN_P = 100
};

// Size of the token area the conversion uses: tokens of at most 63 characters.
const int kSpecifierTokenSize = 64;

// Reads the next token of text from *position (an index the caller keeps,
// starting at 0) into token (size bytes), NUL-terminated, and advances
// *position. Returns the token's kind. Size 0 (or less), a null argument or a
// negative position: SPEC_TOKEN_ERROR at once, nothing moved.
// REQUIRES: *position is 0 or a position this function returned for text.
int NextSpecifierToken(const char *text, int *position, char *token, int size);

#endif
