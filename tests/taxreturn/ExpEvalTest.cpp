// The expression language on its own: references come from a small table of
// values instead of a page reader, so every row shows scanner, parser,
// code generation and interpreter together.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "MessageCapture.h"
#include "taxreturn/expr/ExpEval.h"
#include "taxreturn/expr/ExpNumber.h"

namespace {

struct RefValue {
  const char *name;
  const char *value;
};

// Values of the field references the rows use.
const RefValue kRefs[] = {
    {"T1P1:100", " 1,234.5 text"},
    {"A", "1000.50"},
    {"B", "234.06"},
    {"FIVE", "5"},
    {"BIG", "1e300"},
    {"NEG", "-12.5e1"},
};

// Resolves from kRefs and records each call; "MISSING" cannot be resolved.
class TableEval : public ExpEval {
 public:
  int ResolveReference(char kind, const char *text, char *value) override {
    calls.push_back(std::string(1, kind) + ":" + text);
    if (strcmp(text, "MISSING") == 0) return -1;
    for (const RefValue &r : kRefs) {
      if (strcmp(text, r.name) == 0) {
        strcpy(value, r.value);
        return 0;
      }
    }
    return 0;
  }
  std::vector<std::string> calls;
};

// Runs injected code through the interpreter.
class CodeEval : public ExpEval {
 public:
  void Add(int function, int operation, double number, const char *text = "") {
    Instruction &ins = m_code[m_nCount++];
    ins.nFunction = function;
    ins.nOperation = operation;
    ins.dNumber = number;
    strcpy(ins.szText, text);
  }
  std::string Run() {
    char result[TEXT_SIZE];
    memset(result, 'X', sizeof result);
    Interpret(result);
    return result;
  }
  int Error() const { return m_nError; }
};

struct EvalCase {
  const char *expression;
  int txMode;
  int error;
  const char *result;
  int errorPos;  // checked when error is not 0
};

std::string Repeat(const std::string &piece, int count, const std::string &glue) {
  std::string s;
  for (int i = 0; i < count; ++i) s += (i ? glue : "") + piece;
  return s;
}

void Check(const EvalCase &c) {
  SCOPED_TRACE(std::string("expression [") + c.expression + "] mode " + std::to_string(c.txMode));
  TableEval eval;
  char result[ExpEval::TEXT_SIZE + 16];
  memset(result, 'X', sizeof result);
  int pos = -7;
  int error = eval.Evaluate(c.txMode, nullptr, c.expression, result, &pos);
  EXPECT_EQ(c.error, error);
  EXPECT_STREQ(c.result, result);
  EXPECT_LT(strlen(result), size_t{ExpEval::TEXT_SIZE});
  if (c.error != 0)
    EXPECT_EQ(c.errorPos, pos);
  else
    EXPECT_EQ(0, pos);
}

TEST(ExpEval, LanguageConsequences) {
  const EvalCase cases[] = {
      // A reference in text mode yields its value text unchanged.
      {"T1P1:100", 1, 0, " 1,234.5 text", 0},
      // A parenthesised sum yields formatted text; no decimals in modes 2 and 4.
      {"(A + B)", 1, 0, "1234.56", 0},
      {"(A + B)", 2, 0, "1235", 0},
      {"(A + B)", 3, 0, "1234.56", 0},
      {"(A + B)", 4, 0, "1235", 0},
      // Number literals carry no text; a comparison keeps the text it had.
      {"5", 1, 0, "", 0},
      {"(T1P1:100)", 1, 0, "", 0},
      {"(FIVE = 5)", 1, 0, "", 0},
      // A conditional tests a number; a reference at the outer level is text (0).
      {"(FIVE = 5) ? 'yes' : 'no'", 1, 0, "yes", 0},
      {"(A = 5) ? 'yes' : 'no'", 1, 0, "no", 0},
      {"T1P1:100 ? 'x' : 'y'", 1, 0, "y", 0},
      {"1 ? 'x' : 'y'", 1, 0, "x", 0},
      // A false conditional without ":" leaves the text of slot 1.
      {"(A = 5) ? 'x'", 1, 0, "", 0},
      {"'abc' ? 'x'", 1, 0, "abc", 0},
      // "|" on texts: text literals count as 0.
      {"'a' | 'b'", 1, 0, "", 0},
      // Nothing is read after a complete expression.
      {"'A' & 'B'", 1, 0, "A", 0},
      {"(1) ? 'a' : 'b' trailing 'c", 1, 0, "a", 0},
  };
  for (const EvalCase &c : cases) Check(c);
}

TEST(ExpEval, ValuesAndOperators) {
  const EvalCase cases[] = {
      {"", 1, 0, "", 0},
      {"   ", 1, 0, "", 0},
      {"'abc'", 1, 0, "abc", 0},
      {"'abc' + 'def'", 1, 0, "abcdef", 0},
      {"'a' +", 1, 0, "a", 0},
      {"+'a'", 1, 0, "a", 0},
      {"(1 + 2)", 1, 0, "3.00", 0},
      {"(1 + 2)", 2, 0, "3", 0},
      {"(1.005 + 0)", 4, 0, "1", 0},
      {"(1 = 1.004) ? 'Y' : 'N'", 1, 0, "Y", 0},
      {"(1 = 1.006) ? 'Y' : 'N'", 1, 0, "N", 0},
      {"(1 == 1) ? 'Y' : 'N'", 1, 0, "Y", 0},
      {"(0.004) ? 'Y' : 'N'", 1, 0, "N", 0},
      {"(0 | 5)", 1, 0, "5.00", 0},
      {"(5 | 7)", 1, 0, "5.00", 0},
      {"(0 | 0)", 1, 0, "", 0},
      {"(1200.50 + 35.25 | 0) ? 'Y' : 'N'", 1, 0, "Y", 0},
      {"(NEG + 0)", 1, 0, "-125.00", 0},
      {"('x' + 2)", 1, 0, "2.00", 0},
      {"(1) ? 'x'", 1, 0, "x", 0},
      {"(((((1 + 2)))))", 1, 0, "3.00", 0},
      {"1234567890.123", 1, 0, "", 0},
      {"(2000000000000 + 0)", 1, 0, "2000000000000.00", 0},
      {"(. + 1)", 1, 0, "1.00", 0},
      {"sd(3) + kw(4) + x", 1, 0, "", 0},
      // 25 literals joined: 25 + 24 + 1 = 50 instructions.
  };
  for (const EvalCase &c : cases) Check(c);

  std::string joined = Repeat("'a'", 25, " + ");
  Check({joined.c_str(), 1, 0, std::string(25, 'a').c_str(), 0});
  // Two literals of 127 characters and one of 1: 255 characters fit.
  std::string full = "'" + std::string(127, 'p') + "' + '" + std::string(127, 'q') + "' + 'r'";
  Check({full.c_str(), 1, 0, (std::string(127, 'p') + std::string(127, 'q') + "r").c_str(), 0});
  // A literal keeps its first 127 characters.
  std::string longLiteral = "'" + std::string(300, 'L') + "'";
  Check({longLiteral.c_str(), 1, 0, std::string(127, 'L').c_str(), 0});
}

TEST(ExpEval, Errors) {
  const EvalCase cases[] = {
      {"'abc", 1, 1, "", 4},
      {"123456789012345", 1, 1, "", 15},
      {"1234567890.1234", 1, 1, "", 15},
      {"2000000000001", 1, 1, "", 13},
      {"1.2.3", 1, 3, "", 3},
      {"(1 + 2", 1, 2, "", 6},
      {"('a' & 'b')", 1, 2, "", 6},
      {"KW(101", 1, 2, "", 6},
      {"SD(1\"2)", 1, 2, "", 4},
      {"? 'x'", 1, 4, "", 1},
      {"'a' + ) ", 1, 4, "", 7},
      {"MISSING", 1, 4, "", 7},
      {"'a' 'b'", 1, 5, "", 7},
      {"(1) ) ", 1, 5, "", 5},
      {"1 = 1", 1, 20, "", 3},
      {"(1) ? 5", 1, 23, "", 7},
      {"((1) ? 'x')", 1, 23, "", 11},
      {"(1) ? 'x' 'y'", 1, 23, "", 13},
      {"(1) ? 'x' : 7", 1, 23, "", 13},
      {"(1 - 2)", 1, 35, "", 3},
      {"'a'\t+ 'b'", 1, 35, "", 3},
      {"\xe9", 1, 35, "", 0},
      {"5 & 'x'", 1, 40, "", 3},
      // Only the first error counts: 1.2.3 (3) before the tab (35).
      {"1.2.3\t", 1, 3, "", 3},
      // A sixth level of parentheses.
      {"((((((1))))))", 1, 6, "", 6},
      // A sum too long to write in 255 characters.
      {"(BIG + 0)", 1, 6, "", 9},
  };
  for (const EvalCase &c : cases) Check(c);

  std::string joined = Repeat("'a'", 26, " + ");
  Check({joined.c_str(), 1, 6, "", static_cast<int>(joined.size())});
  std::string tooLong = "'" + std::string(127, 'p') + "' + '" + std::string(127, 'q') + "' + 'rs'";
  Check({tooLong.c_str(), 1, 6, "", static_cast<int>(tooLong.size())});
  std::string identifier(128, 'I');
  Check({identifier.c_str(), 1, 46, "", 128});
  std::string argument = "KW(" + std::string(128, '1') + ")";
  Check({argument.c_str(), 1, 2, "", 3 + 127});
}

TEST(ExpEval, ReferencesReachResolveReference) {
  struct RefCase {
    const char *expression;
    std::vector<std::string> calls;
  };
  const RefCase cases[] = {
      {"T1P1:100", {"x:T1P1:100"}},
      {"t1p1:T3:7", {"x:t1p1:T3:7"}},
      {"KW(101..E2..205)", {"w:101..E2..205"}},
      {"kw(name)", {"w:name"}},
      {"SD(12)", {"v:12"}},
      {"sd(x)", {"v:x"}},
      {"KW())", {"w:)"}},
      {"KW(SD)(5)", {"v:5"}},
      {"KWAB(3)", {"w:3"}},
      {"(A + KW(1)) + SD(2)", {"x:A", "w:1", "v:2"}},
      {"KW(" , {}},
  };
  for (const RefCase &c : cases) {
    SCOPED_TRACE(c.expression);
    TableEval eval;
    char result[ExpEval::TEXT_SIZE];
    int pos = 0;
    eval.Evaluate(1, nullptr, c.expression, result, &pos);
    EXPECT_EQ(c.calls, eval.calls);
  }
}

TEST(ExpEval, InterpreterLimitsAndUnknownInstructions) {
  {
    SCOPED_TRACE("a tenth value on the stack");
    CodeEval eval;
    for (int i = 0; i < 10; ++i) eval.Add(ExpEval::FN_LITERAL, 0, 1, "v");
    eval.Add(ExpEval::FN_OPERATION, ExpEval::OP_STOP, 0);
    EXPECT_EQ("", eval.Run());
    EXPECT_EQ(6, eval.Error());
  }
  {
    SCOPED_TRACE("nine values fit");
    CodeEval eval;
    for (int i = 0; i < 9; ++i) eval.Add(ExpEval::FN_LITERAL, 0, 1, i == 0 ? "first" : "v");
    eval.Add(ExpEval::FN_OPERATION, ExpEval::OP_STOP, 0);
    EXPECT_EQ("first", eval.Run());
    EXPECT_EQ(0, eval.Error());
  }
  struct BadCase {
    int function;
    int operation;
    const char *message;
  };
  const BadCase bad[] = {
      {7, 0, "Bad value of i.f = 7 in interpret\n"},
      {ExpEval::FN_OPERATION, 9, "Bad value of i.a = 9 in interpret\n"},
  };
  for (const BadCase &b : bad) {
    SCOPED_TRACE(b.message);
    CodeEval eval;
    eval.Add(ExpEval::FN_LITERAL, 0, 0, "kept?");
    eval.Add(b.function, b.operation, 0);
    eval.Add(ExpEval::FN_OPERATION, ExpEval::OP_STOP, 0);
    testing::internal::CaptureStdout();
    std::string result = eval.Run();
    EXPECT_EQ(b.message, testing::internal::GetCapturedStdout());
    EXPECT_EQ("", result);
    EXPECT_EQ(6, eval.Error());
  }
  for (const BadCase &b : bad) {
    SCOPED_TRACE(std::string("to a handler: ") + b.message);
    CodeEval eval;
    eval.Add(ExpEval::FN_LITERAL, 0, 0, "kept?");
    eval.Add(b.function, b.operation, 0);
    eval.Add(ExpEval::FN_OPERATION, ExpEval::OP_STOP, 0);
    zpwkw_test::CMessageCapture capture;
    testing::internal::CaptureStdout();
    std::string result = eval.Run();
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    const std::string line(b.message, strlen(b.message) - 1);  // without its line end
    const std::vector<std::pair<int, std::string>> expect = {{ZPWKW_MSG_INTERNAL, line}};
    EXPECT_EQ(expect, capture.m_messages);
    EXPECT_EQ("", result);
    EXPECT_EQ(6, eval.Error());
  }
  {
    SCOPED_TRACE("an operation without operands");
    CodeEval eval;
    eval.Add(ExpEval::FN_OPERATION, ExpEval::OP_CONCAT, 0);
    eval.Add(ExpEval::FN_OPERATION, ExpEval::OP_STOP, 0);
    EXPECT_EQ("", eval.Run());
    EXPECT_EQ(6, eval.Error());
  }
}

// A result buffer of exactly 256 bytes: nothing is written behind it, and the
// evaluator object can serve a second evaluation after an error.
TEST(ExpEval, ResultStaysInItsBufferAndObjectResets) {
  struct Guarded {
    char result[ExpEval::TEXT_SIZE];
    char guard[16];
  } area;
  memset(&area, 'X', sizeof area);
  TableEval eval;
  std::string full = "'" + std::string(127, 'p') + "' + '" + std::string(127, 'q') + "' + 'r'";
  int pos = 0;
  EXPECT_EQ(0, eval.Evaluate(1, nullptr, full.c_str(), area.result, &pos));
  EXPECT_EQ(255u, strlen(area.result));
  EXPECT_EQ(std::string(16, 'X'), std::string(area.guard, 16));

  EXPECT_EQ(35, eval.Evaluate(1, nullptr, "(1 - 2)", area.result, &pos));
  EXPECT_STREQ("", area.result);
  EXPECT_EQ(0, eval.Evaluate(2, nullptr, "(1 + 2)", area.result, &pos));
  EXPECT_STREQ("3", area.result);
  EXPECT_EQ(0, pos);
}


// Numbers of up to 15 digits are read without from_chars: they must give
// the very double from_chars gives, for every digit count and point place,
// and longer numbers, exponents and odd forms must still be read as before.
TEST(ExpNumberValue, SameDoubleAsFromChars) {
  auto reference = [](const std::string &t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
    bool negative = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    double v = 0;
    if (i == t.size() || !((t[i] >= '0' && t[i] <= '9') || (t[i] == '.' && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9')))
      return 0.0;
    if (std::from_chars(t.data() + i, t.data() + t.size(), v, std::chars_format::general).ec != std::errc()) return 0.0;
    return negative ? -v : v;
  };
  std::vector<std::string> texts = {"0", "-0", "0.1", "0.3", "1.", ".5", "12.50", "300.75", "-12.5",
                                    "+7", " 42", "1e5", "1.5e-3", "1.5e", "1.2.3", "999999999999999",
                                    "9999999999999999", "0.000000000000001", "123456789.123456",
                                    "1234567890123456789", "5x", "-.25", "abc", ""};
  unsigned seed = 99;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1103515245u + 12345u;
    int digits = 1 + static_cast<int>((seed >> 8) % 17);
    int point = static_cast<int>((seed >> 16) % (digits + 1));
    std::string t = (seed & 1) ? "-" : "";
    for (int d = 0; d < digits; ++d) {
      if (d == point && d > 0) t += '.';
      seed = seed * 1103515245u + 12345u;
      t += static_cast<char>('0' + (seed >> 16) % 10);
    }
    texts.push_back(t);
  }
  for (const std::string &t : texts) {
    double got = ExpNumberValue(t.c_str());
    double want = reference(t);
    ASSERT_EQ(0, memcmp(&got, &want, sizeof got)) << t << ": " << got << " != " << want;
  }
}

}  // namespace
