// The compile-only entry to the evaluator: an expression is compiled exactly
// as a computed field's is, nothing runs and no data is read; references are
// handed to the caller, and an error is placed on the character it is about.
#include <cstddef>

#include "RequestRules.h"
#include "taxreturn/expr/ExpEval.h"

namespace {

// The evaluator with references that read nothing and a scanner that keeps
// where each symbol begins. The evaluator records an error where its scanner
// stands, one character past the symbol it is about; this keeps the start of
// that symbol instead, unless the scanner itself found the fault inside a
// symbol (then its own position is the right one, but for the end).
class CExpCompiler : public ExpEval {
 public:
  CExpCompiler(ZPWKW_ExpressionReferenceFn onReference, void *context)
      : m_pfnReference(onReference), m_pContext(context) {}

  int Compile(int txMode, const char *expression, int *position) {
    // Without a result area Evaluate compiles and does not run.
    int code = Evaluate(txMode, nullptr, expression, nullptr, nullptr);
    NoteParserError();
    if (position != nullptr) *position = code != 0 ? m_nPointed : 0;
    return code;
  }

  void GetSymbol() override {
    NoteParserError();
    while (m_cChar == ' ') NextChar();
    int start = m_nPos;
    bool hadError = m_nError != 0;
    ExpEval::GetSymbol();
    // A fault inside the symbol is where the scanner found it; one found at
    // the end (a literal or an argument not closed) is the symbol's.
    if (!hadError && m_nError != 0) Point(m_pszExpression[m_nErrorPos] == '\0' ? start : m_nErrorPos);
    m_nSymbolStart = start;
  }

  int ResolveReference(char kind, const char *text, char *value) override {
    value[0] = '\0';
    if (m_pfnReference != nullptr) m_pfnReference(m_pContext, kind, text, m_nSymbolStart);
    return 0;
  }

 private:
  // An error recorded since the last symbol was read is about that symbol.
  void NoteParserError() {
    if (m_nError != 0) Point(m_nSymbolStart);
  }
  void Point(int position) {
    if (m_bPointed) return;
    m_nPointed = position;
    m_bPointed = true;
  }

  ZPWKW_ExpressionReferenceFn m_pfnReference;  // may be null
  void *m_pContext;                            // handed back to m_pfnReference
  int m_nSymbolStart = 0;                      // index where the current symbol begins
  int m_nPointed = 0;                          // index the first error is about
  bool m_bPointed = false;                     // m_nPointed is set
};

struct ErrorText {
  int nCode;
  const char *pszText;
};

// One sentence per code the evaluator records.
const ErrorText kErrorTexts[] = {
    {ExpEval::ERR_LITERAL, "a number of more than 14 characters or above 2e12, or a string literal that is not closed"},
    {ExpEval::ERR_UNCLOSED, "a missing \")\", or a KW(...) or SD(...) argument that is not closed or holds a double quote"},
    {ExpEval::ERR_NUMBER_POINTS, "a number with more than one \".\""},
    {ExpEval::ERR_NO_OPERAND, "an operand is missing or cannot start with this symbol"},
    {ExpEval::ERR_UNEXPECTED, "this symbol may not follow an operand"},
    {ExpEval::ERR_LIMIT, "the expression is too large: more than 50 instructions, 9 stacked values or 5 levels of "
        "parentheses"},
    {ExpEval::ERR_COMPARISON, "a comparison outside parentheses"},
    {ExpEval::ERR_CONDITIONAL, "the branches of a conditional (after \"?\" and \":\") must be string literals"},
    {ExpEval::ERR_CHARACTER, "a character that is not part of the expression language"},
    {ExpEval::ERR_AMPERSAND, "\"&\" right after a number"},
    {ExpEval::ERR_IDENTIFIER_LENGTH, "an identifier of more than 127 characters"},
};

}  // namespace

int ZPWKW_CompileExpression(int txMode, const char *expression, int *position,
                            ZPWKW_ExpressionReferenceFn onReference, void *context) {
  CExpCompiler compiler(onReference, context);
  return compiler.Compile(txMode, expression, position);
}

const char *ZPWKW_ExpressionErrorText(int code) {
  if (code == 0) return "";
  for (const ErrorText &e : kErrorTexts)
    if (e.nCode == code) return e.pszText;
  return "unknown error";
}
