// The evaluator of computed page fields: a one-pass compiler of the small
// expression language into a stack-machine program, and its interpreter.
// Nothing is allocated: code, stack and texts are fixed areas of the object.
#ifndef ZPWKW_TAXRETURN_EXPR_EXPEVAL_H
#define ZPWKW_TAXRETURN_EXPR_EXPEVAL_H

#include <cstdint>

class CKwList;

class ExpEval {
 public:
  // Symbol kinds delivered by the scanner.
  enum : char {
    SYM_END = 0,
    SYM_STRING = 2,
    SYM_FIELD = 'x',    // identifier: a field reference
    SYM_KEYWORD = 'w',  // KW(...)
    SYM_SYSDATA = 'v',  // SD(...)
    SYM_NUMBER = 'y',
    SYM_EQUAL = 'z',    // "=" or "=="
  };
  // Instruction functions and the operations of function FN_OPERATION.
  enum { FN_OPERATION = 1, FN_LITERAL = 2, FN_CONDSKIP = 66 };
  enum { OP_STOP = 0, OP_ADD = 2, OP_EQUAL = 8, OP_FIRSTNONZERO = 14, OP_CONCAT = 22 };
  // Fixed limits of the evaluator.
  enum {
    MAX_CODE = 50,       // instructions of one program
    TEXT_SIZE = 256,     // a text area: 255 characters and a NUL
    SYMBOL_MAX = 127,    // characters of an identifier, literal or argument
    STACK_SLOTS = 10,    // slot 0 and the nine value slots 1 ... 9
    MAX_NESTING = 5,     // levels of parentheses
    MAX_NUMBER_CHARS = 14,
  };

  // Error codes; only the first one recorded counts. They stay inside the
  // library: a computed field whose expression fails is written empty.
  enum {
    ERR_NONE = 0,
    ERR_LITERAL = 1,             // a number of more than 14 characters or above 2e12; an unclosed string
    ERR_UNCLOSED = 2,            // no ")" after a parenthesised expression; a bad KW(...)/SD(...) argument
    ERR_NUMBER_POINTS = 3,       // a number with more than one "."
    ERR_NO_OPERAND = 4,          // no operand where one is needed; a reference that does not resolve
    ERR_UNEXPECTED = 5,          // a symbol that may not follow an operand
    ERR_LIMIT = 6,               // a 51st instruction, a tenth stacked value, a sixth nesting level,
                                 // an instruction the interpreter does not know
    ERR_COMPARISON = 20,         // a comparison outside parentheses
    ERR_CONDITIONAL = 23,        // "?" or ":" not followed as the conditional's form requires
    ERR_CHARACTER = 35,          // a character that starts no symbol
    ERR_AMPERSAND = 40,          // "&" right after a number
    ERR_IDENTIFIER_LENGTH = 46,  // an identifier of more than 127 characters
  };

  struct Instruction {
    int nFunction;              // FN_*
    int nOperation;             // OP_* for FN_OPERATION, 2 for FN_CONDSKIP, else 0
    double dNumber;             // a literal's number, 0 for a text literal
    char szText[TEXT_SIZE];     // a literal's text, empty for a number literal
  };

  ExpEval();
  virtual ~ExpEval();
  ExpEval(const ExpEval &) = delete;
  ExpEval &operator=(const ExpEval &) = delete;

  // Turns a reference symbol (SYM_FIELD, SYM_KEYWORD, SYM_SYSDATA) into its
  // value text in value (TEXT_SIZE bytes). -1: the reference cannot be resolved.
  virtual int ResolveReference(char kind, const char *text, char *value);
  virtual void GetSymbol();
  virtual void NextChar();

  // Compiles and runs expression. result (at least TEXT_SIZE bytes) gets the
  // value text, or the empty text whenever the result is not 0. Returns the
  // first error code (ERR_*, 0 on success); *errorPos gets the position it was
  // recorded at (0 without an error).
  int Evaluate(int txMode, CKwList *kwList, const char *expression, char *result, int *errorPos);

  void *m_pReader;     // the client's page reader; not owned
  bool m_bPageFound;   // result of the last page seek of ResolveReference

 protected:
  // A set of symbol kinds, one bit per kind.
  typedef uint32_t SymbolSet;
  static SymbolSet Bit(char symbol);

  bool ParseExpression(SymbolSet follow, bool numeric);
  bool ParseSimpleExpression(SymbolSet follow, bool numeric);
  bool ParseTerm(SymbolSet follow, bool numeric);
  bool ParseFactor(SymbolSet follow, bool numeric);
  void Emit(int function, int operation, double number);
  void EmitText(int function, int operation, const char *text);
  void SetError(int code);
  void TestSymbol(SymbolSet set, int code);
  void Interpret(char *result);

  // Reads a reference argument after "(" into the symbol text.
  void ReadArgument();

  const char *m_pszExpression;    // the expression being evaluated; not owned
  char m_cSymbol;                 // kind of the current symbol (SYM_* or the character)
  char m_cChar;                   // character at m_nPos, NUL at the end
  char m_cUpper;                  // m_cChar with a to z in upper case
  int m_nPos;                     // index of m_cChar in the expression
  double m_dNumber;               // value of the last number symbol
  int m_nError;                   // first error code, 0 while none
  int m_nErrorPos;                // m_nPos when m_nError was recorded
  int m_nCount;                   // instructions emitted, 0 ... MAX_CODE
  char m_szSymbol[TEXT_SIZE];     // last identifier, literal or argument, <= SYMBOL_MAX chars
  CKwList *m_pKwList;             // the exporter's dictionary while Evaluate runs; not owned
  int m_nTxMode;                  // 2 and 4 format numbers without decimals
  Instruction m_code[MAX_CODE];   // the compiled expression
  int m_nNesting;                 // levels of parentheses open while parsing, <= MAX_NESTING
};

#endif
