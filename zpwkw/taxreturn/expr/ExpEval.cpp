// The expression evaluator: scanner, recursive-descent parser with follow
// sets, code generation and the interpreter of the ten-slot stack machine.
// The references to client data are resolved in ExpEvalReferences.cpp.
#include "taxreturn/expr/ExpEval.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ZpwkwMessages.h"
#include "reference/LibraryMessage.h"
#include "taxreturn/expr/ExpNumber.h"

namespace {

// Largest number literal accepted: 2e12 written out in full.
const double kMaxLiteral = 2000000000000.0;
// Truth and equality tolerance.
const double kTolerance = 0.005;

bool IsUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "Bad value of i.f = 7 in interpret" (field "i.f" or "i.a"): a line on
// standard output, or to the message handler when one is set.
void ReportUnknownInstruction(const char *field, int value) {
  char line[64];
  snprintf(line, sizeof line, "Bad value of %s = %d in interpret", field, value);
  if (!zpwkw_reference::HandMessage(ZPWKW_MSG_INTERNAL, line)) printf("%s\n", line);
}

char UpperOf(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Copies at most TEXT_SIZE - 1 characters of source behind the length used of
// target; false when they do not all fit (target is then left unchanged).
bool AppendText(char *target, const char *source) {
  size_t used = strnlen(target, ExpEval::TEXT_SIZE);
  size_t add = strnlen(source, ExpEval::TEXT_SIZE);
  if (used + add >= ExpEval::TEXT_SIZE) return false;
  memcpy(target + used, source, add);
  target[used + add] = '\0';
  return true;
}

void CopyText(char *target, const char *source) {
  size_t n = strnlen(source, ExpEval::TEXT_SIZE - 1);
  memcpy(target, source, n);
  target[n] = '\0';
}

}  // namespace

ExpEval::ExpEval()
    : m_pReader(nullptr),
      m_bPageFound(false),
      m_pszExpression(""),
      m_cSymbol(SYM_END),
      m_cChar('\0'),
      m_cUpper('\0'),
      m_nPos(0),
      m_dNumber(0),
      m_nError(0),
      m_nErrorPos(0),
      m_nCount(0),
      m_pKwList(nullptr),
      m_nTxMode(0),
      m_nNesting(0) {
  // The code array is written before it is read; clearing 13 KB per
  // evaluation would cost more than the evaluation itself.
  m_szSymbol[0] = '\0';
}

ExpEval::~ExpEval() {}

namespace {

// Bit of each symbol kind in a SymbolSet; 0 for bytes that are no kind.
struct SymbolBits {
  uint32_t bits[256];
  constexpr SymbolBits() : bits() {
    const char kinds[] = {ExpEval::SYM_END, ExpEval::SYM_STRING, ExpEval::SYM_FIELD,
                          ExpEval::SYM_KEYWORD, ExpEval::SYM_SYSDATA, ExpEval::SYM_NUMBER,
                          ExpEval::SYM_EQUAL, '+', '(', ')', '?', ':', '|', '&'};
    for (unsigned i = 0; i < sizeof kinds; ++i) bits[static_cast<unsigned char>(kinds[i])] = 1u << i;
  }
};
constexpr SymbolBits kSymbolBits;

}  // namespace

ExpEval::SymbolSet ExpEval::Bit(char symbol) {
  return kSymbolBits.bits[static_cast<unsigned char>(symbol)];
}

int ExpEval::Evaluate(int txMode, CKwList *kwList, const char *expression, char *result,
                      int *errorPos) {
  m_pszExpression = expression != nullptr ? expression : "";
  if (result != nullptr) result[0] = '\0';
  m_nCount = 0;
  m_nError = 0;
  m_nErrorPos = 0;
  m_nPos = 0;
  m_nNesting = 0;
  m_cSymbol = SYM_END;
  m_pKwList = kwList;
  m_nTxMode = txMode;

  m_cChar = m_pszExpression[0];
  m_cUpper = UpperOf(m_cChar);
  GetSymbol();
  if (ParseExpression(0, false)) {
    Emit(FN_OPERATION, OP_STOP, 0);
    if (m_nError == 0 && result != nullptr) Interpret(result);
  }
  // An error recorded while running leaves slot 1 cleared, so the result is
  // already empty; one recorded while compiling never ran.
  if (m_nError != 0 && result != nullptr) result[0] = '\0';
  m_pKwList = nullptr;
  if (errorPos != nullptr) *errorPos = m_nErrorPos;
  return m_nError;
}

void ExpEval::NextChar() {
  if (m_cChar == '\0') return;
  ++m_nPos;
  m_cChar = m_pszExpression[m_nPos];
  m_cUpper = UpperOf(m_cChar);
}

void ExpEval::SetError(int code) {
  if (m_nError == 0 && code != 0) {
    m_nError = code;
    m_nErrorPos = m_nPos;
  }
}

void ExpEval::TestSymbol(SymbolSet set, int code) {
  if (m_cSymbol == SYM_END || (set & Bit(m_cSymbol)) != 0) return;
  SetError(code);
}

// The argument of KW(...) or SD(...): the current character is "(". The
// first character after it always belongs to the argument; the argument ends
// before the next ")", which is skipped. A double quote, the end of the
// expression or a 128th character ends it with error 2.
void ExpEval::ReadArgument() {
  NextChar();  // past "("
  int n = 0;
  bool first = true;
  for (;;) {
    if (m_cChar == '\0') {
      SetError(ERR_UNCLOSED);  // not closed before the end
      break;
    }
    if (!first && m_cChar == ')') {
      NextChar();
      break;
    }
    if (m_cChar == '"') {
      SetError(ERR_UNCLOSED);
      break;
    }
    if (n >= SYMBOL_MAX) {
      SetError(ERR_UNCLOSED);  // not closed within 127 characters
      break;
    }
    m_szSymbol[n++] = m_cChar;
    first = false;
    NextChar();
  }
  m_szSymbol[n] = '\0';
}

void ExpEval::GetSymbol() {
  while (m_cChar == ' ') NextChar();

  if (IsUpperLetter(m_cUpper)) {
    int n = 0;
    bool tooLong = false;
    do {
      if (n < SYMBOL_MAX)
        m_szSymbol[n++] = m_cChar;
      else
        tooLong = true;
      NextChar();
    } while (IsUpperLetter(m_cUpper) || IsDigit(m_cUpper) || m_cUpper == ':' || m_cUpper == '.');
    m_szSymbol[n] = '\0';
    if (tooLong) SetError(ERR_IDENTIFIER_LENGTH);
    m_cSymbol = SYM_FIELD;
    if (UpperOf(m_szSymbol[0]) == 'K' && UpperOf(m_szSymbol[1]) == 'W' && m_cChar == '(') {
      m_cSymbol = SYM_KEYWORD;
      ReadArgument();
    }
    // The text just read: the identifier, or a keyword reference's argument.
    if (UpperOf(m_szSymbol[0]) == 'S' && UpperOf(m_szSymbol[1]) == 'D' && m_cChar == '(') {
      m_cSymbol = SYM_SYSDATA;
      ReadArgument();
    }
    return;
  }

  if (m_cChar == '\'') {
    NextChar();
    int n = 0;
    while (m_cChar != '\0' && m_cChar != '\'') {
      if (n < SYMBOL_MAX) m_szSymbol[n++] = m_cChar;  // the rest is dropped
      NextChar();
    }
    m_szSymbol[n] = '\0';
    if (m_cChar == '\'')
      NextChar();
    else
      SetError(ERR_LITERAL);
    m_cSymbol = SYM_STRING;
    return;
  }

  switch (m_cChar) {
    case '+': case '(': case ')': case '?': case ':': case '|': case '&':
      m_cSymbol = m_cChar;
      NextChar();
      return;
    default:
      break;
  }

  if (IsDigit(m_cChar) || m_cChar == '.') {
    char text[MAX_NUMBER_CHARS + 1];
    int n = 0;
    int dots = 0;
    bool tooLong = false;
    while (IsDigit(m_cChar) || m_cChar == '.') {
      if (m_cChar == '.' && ++dots == 2) SetError(ERR_NUMBER_POINTS);
      if (n < MAX_NUMBER_CHARS)
        text[n++] = m_cChar;
      else
        tooLong = true;
      NextChar();
    }
    text[n] = '\0';
    if (tooLong) SetError(ERR_LITERAL);
    m_dNumber = ExpNumberValue(text, static_cast<size_t>(n));
    m_cSymbol = SYM_NUMBER;
    return;
  }

  if (m_cChar == '=') {
    m_cSymbol = SYM_EQUAL;
    NextChar();
    if (m_cChar == '=') NextChar();
    return;
  }

  m_cSymbol = SYM_END;
  if (m_cChar != '\0') SetError(ERR_CHARACTER);
}

bool ExpEval::ParseExpression(SymbolSet follow, bool numeric) {
  if (!ParseSimpleExpression(follow | Bit('?') | Bit(SYM_EQUAL), numeric)) return false;

  if (m_cSymbol == '?') {
    // Condition, skip, first literal, stop, then a stop or the second
    // literal and a stop: a conditional is the last thing that runs.
    Emit(FN_CONDSKIP, 2, 0);
    GetSymbol();
    if (m_cSymbol != SYM_STRING) {
      SetError(ERR_CONDITIONAL);
      return false;
    }
    EmitText(FN_LITERAL, 0, m_szSymbol);
    Emit(FN_OPERATION, OP_STOP, 0);
    GetSymbol();
    if (m_cSymbol == SYM_END) {
      Emit(FN_OPERATION, OP_STOP, 0);
      return true;
    }
    if (m_cSymbol != ':') {
      SetError(ERR_CONDITIONAL);
      return false;
    }
    GetSymbol();
    if (m_cSymbol != SYM_STRING) {
      SetError(ERR_CONDITIONAL);
      return false;
    }
    EmitText(FN_LITERAL, 0, m_szSymbol);
    Emit(FN_OPERATION, OP_STOP, 0);
    return true;  // nothing more is read
  }

  if (m_cSymbol == SYM_EQUAL) {
    if (!numeric) {
      SetError(ERR_COMPARISON);
      return false;
    }
    GetSymbol();
    if (!ParseSimpleExpression(follow | Bit('?') | Bit(SYM_EQUAL), numeric)) return false;
    Emit(FN_OPERATION, OP_EQUAL, 0);
  }
  return true;
}

bool ExpEval::ParseSimpleExpression(SymbolSet follow, bool numeric) {
  SymbolSet inner = follow | Bit('+') | Bit('|');
  if (m_cSymbol == '+') GetSymbol();  // a leading plus has no effect
  if (!ParseTerm(inner, numeric)) return false;
  while (m_cSymbol == '+' || m_cSymbol == '|') {
    char op = m_cSymbol;
    GetSymbol();
    if (!ParseTerm(inner, numeric)) return false;
    if (op == '|')
      Emit(FN_OPERATION, OP_FIRSTNONZERO, 0);
    else
      Emit(FN_OPERATION, numeric ? OP_ADD : OP_CONCAT, 0);
  }
  return true;
}

bool ExpEval::ParseTerm(SymbolSet follow, bool numeric) {
  return ParseFactor(follow | Bit('&'), numeric);
}

bool ExpEval::ParseFactor(SymbolSet follow, bool numeric) {
  const SymbolSet starters = Bit(SYM_FIELD) | Bit(SYM_KEYWORD) | Bit(SYM_SYSDATA) |
                             Bit(SYM_NUMBER) | Bit(SYM_STRING) | Bit('(');
  TestSymbol(starters, ERR_NO_OPERAND);
  if (m_nError != 0) return false;
  if (m_cSymbol == SYM_END) return true;  // an operand missing at the very end

  switch (m_cSymbol) {
    case SYM_FIELD:
    case SYM_KEYWORD:
    case SYM_SYSDATA: {
      char value[TEXT_SIZE];
      value[0] = '\0';
      int resolved = ResolveReference(m_cSymbol, m_szSymbol, value);
      value[TEXT_SIZE - 1] = '\0';  // whatever an override wrote
      if (resolved == -1) {
        SetError(ERR_NO_OPERAND);
        return false;
      }
      if (numeric)
        Emit(FN_LITERAL, 0, ExpNumberValue(value));
      else
        EmitText(FN_LITERAL, 0, value);
      GetSymbol();
      break;
    }
    case SYM_STRING:
      EmitText(FN_LITERAL, 0, m_szSymbol);
      GetSymbol();
      break;
    case SYM_NUMBER: {
      double number = m_dNumber;
      if (number > kMaxLiteral) {
        SetError(ERR_LITERAL);
        number = 0;
      }
      Emit(FN_LITERAL, 0, number);
      GetSymbol();
      if (m_cSymbol == '&') {
        SetError(ERR_AMPERSAND);
        return false;
      }
      break;
    }
    default: {  // "("
      // The follow sets live in the call frames; the nesting limit bounds them.
      if (m_nNesting >= MAX_NESTING) {
        SetError(ERR_LIMIT);
        return false;
      }
      ++m_nNesting;
      GetSymbol();
      bool parsed = ParseExpression(follow | Bit(')'), true);
      --m_nNesting;
      if (!parsed) return false;
      if (m_cSymbol != ')') {
        SetError(ERR_UNCLOSED);
        return false;
      }
      GetSymbol();
      break;
    }
  }
  TestSymbol(follow, ERR_UNEXPECTED);
  return true;
}

void ExpEval::Emit(int function, int operation, double number) {
  if (m_nCount >= MAX_CODE) {
    SetError(ERR_LIMIT);
    return;
  }
  Instruction &ins = m_code[m_nCount++];
  ins.nFunction = function;
  ins.nOperation = operation;
  ins.dNumber = number;
  ins.szText[0] = '\0';
}

void ExpEval::EmitText(int function, int operation, const char *text) {
  if (m_nCount >= MAX_CODE) {
    SetError(ERR_LIMIT);
    return;
  }
  Instruction &ins = m_code[m_nCount++];
  ins.nFunction = function;
  ins.nOperation = operation;
  ins.dNumber = 0;
  CopyText(ins.szText, text);
}

void ExpEval::Interpret(char *result) {
  struct Slot {
    double dNumber;
    char szText[TEXT_SIZE];
  };
  Slot stack[STACK_SLOTS];
  for (Slot &slot : stack) {
    slot.dNumber = 0;
    slot.szText[0] = '\0';
  }
  const bool noDecimals = m_nTxMode == 2 || m_nTxMode == 4;
  int top = 0;
  int pc = 0;
  bool failed = false;

  do {
    if (pc < 0 || pc >= m_nCount) {  // the compiler always ends with a stop
      SetError(ERR_LIMIT);
      failed = true;
      break;
    }
    const Instruction &ins = m_code[pc++];
    if (ins.nFunction == FN_LITERAL) {
      // literal: push the instruction's number and text; +1
      if (top >= STACK_SLOTS - 1) {
        SetError(ERR_LIMIT);
        failed = true;
        break;
      }
      ++top;
      stack[top].dNumber = ins.dNumber;
      CopyText(stack[top].szText, ins.szText);
    } else if (ins.nFunction == FN_CONDSKIP) {
      // conditional skip: pop the condition; when it is false, skip the
      // first branch (its literal and its stop); -1
      if (top < 1) {
        SetError(ERR_LIMIT);
        failed = true;
        break;
      }
      if (std::fabs(stack[top].dNumber) < kTolerance) pc += 2;
      --top;
    } else if (ins.nFunction == FN_OPERATION) {
      if (ins.nOperation == OP_STOP) {
        // stop: end the run; 0
        pc = 0;
        continue;
      }
      if (ins.nOperation != OP_ADD && ins.nOperation != OP_EQUAL &&
          ins.nOperation != OP_FIRSTNONZERO && ins.nOperation != OP_CONCAT) {
        ReportUnknownInstruction("i.a", ins.nOperation);
        SetError(ERR_LIMIT);
        failed = true;
        break;
      }
      // Binary operations: the operand above the new top is consumed; -1.
      if (top < 1) {
        SetError(ERR_LIMIT);
        failed = true;
        break;
      }
      --top;
      Slot &left = stack[top];
      const Slot &right = stack[top + 1];
      if (ins.nOperation == OP_ADD) {
        // add: left number + right number, text the sum formatted
        left.dNumber += right.dNumber;
        if (!ExpFormatNumber(left.dNumber, noDecimals, left.szText, TEXT_SIZE)) {
          SetError(ERR_LIMIT);  // the formatted sum would not fit 255 characters
          failed = true;
          break;
        }
      } else if (ins.nOperation == OP_EQUAL) {
        // equal: 1 when the numbers differ by less than the tolerance; text kept
        left.dNumber = std::fabs(left.dNumber - right.dNumber) < kTolerance ? 1 : 0;
      } else if (ins.nOperation == OP_FIRSTNONZERO) {
        // first non-zero: keep the left number unless it is 0, then the right
        if (left.dNumber == 0) left.dNumber = right.dNumber;
        if (left.dNumber == 0) {
          left.szText[0] = '\0';
        } else if (!ExpFormatNumber(left.dNumber, noDecimals, left.szText, TEXT_SIZE)) {
          SetError(ERR_LIMIT);
          failed = true;
          break;
        }
      } else {
        // concatenate: right text behind left text, number 1
        if (!AppendText(left.szText, right.szText)) {
          SetError(ERR_LIMIT);  // the joined text would not fit 255 characters
          failed = true;
          break;
        }
        left.dNumber = 1;
      }
    } else {
      ReportUnknownInstruction("i.f", ins.nFunction);
      SetError(ERR_LIMIT);
      failed = true;
      break;
    }
  } while (pc != 0);

  if (failed) {
    stack[1].dNumber = 0;
    stack[1].szText[0] = '\0';
  }
  CopyText(result, stack[1].szText);
}
