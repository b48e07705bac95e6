// The compile-only entry of the evaluator: the same codes as an evaluation,
// the character each error is about, the references it met, a sentence for
// every code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RequestRules.h"
#include "taxreturn/expr/ExpEval.h"

namespace {

struct Case {
  const char *expression;
  int code;
  int position;  // index the error is about
};

TEST(ExpCompile, CodesAndTheCharacterTheyAreAbout) {
  const Case cases[] = {
      {"", 0, 0},
      {"'abc' + 'def'", 0, 0},
      {"(T1P1:100 = 0) ? 'none' : 'some'", 0, 0},
      {"c ? KW(345) : 'x'", 23, 4},         // a reference as a branch: at the K
      {"(1 = 1) ? 'a' : ", 23, 16},         // the branch missing: at the end
      {"(1 - 2)", 35, 3},                   // the minus sign
      {"'abc", 1, 0},                       // the literal that is not closed
      {"1.2.3", 3, 3},                      // the second dot
      {"'a' 'b'", 5, 4},                    // the second operand
      {"1 = 1", 20, 2},                     // the comparison
      {"5 & 'x'", 40, 2},                   // the ampersand
      {"(1 + 2", 2, 6},                     // the end, where ")" is missing
      {"(1 + )", 4, 5},                     // the ")" where an operand is needed
      {"KW(3\"45)", 2, 4},                  // the double quote
      {"'a' + KW(345", 2, 6},               // the argument that is not closed
      {"((((((1))))))", 6, 5},              // the sixth level
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expression);
    int position = -1;
    EXPECT_EQ(ZPWKW_CompileExpression(1, c.expression, &position, nullptr, nullptr), c.code);
    EXPECT_EQ(position, c.position);
    // An evaluation stops on the same compile error.
    ExpEval eval;
    char result[ExpEval::TEXT_SIZE];
    int evalPosition = 0;
    if (c.code != 0) {
      EXPECT_EQ(eval.Evaluate(1, nullptr, c.expression, result, &evalPosition), c.code);
    }
  }
}

TEST(ExpCompile, ReferencesWithTheirPositions) {
  struct Seen {
    char kind;
    std::string text;
    int position;
  };
  std::vector<Seen> seen;
  auto collect = [](void *context, char kind, const char *text, int position) {
    static_cast<std::vector<Seen> *>(context)->push_back({kind, text, position});
  };
  EXPECT_EQ(ZPWKW_CompileExpression(1, "T1P1:100 + KW(101..E2..205) + ' ' + (SD(12) + 1)", nullptr,
                                    collect, &seen),
            0);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].kind, 'x');
  EXPECT_EQ(seen[0].text, "T1P1:100");
  EXPECT_EQ(seen[0].position, 0);
  EXPECT_EQ(seen[1].kind, 'w');
  EXPECT_EQ(seen[1].text, "101..E2..205");
  EXPECT_EQ(seen[1].position, 11);
  EXPECT_EQ(seen[2].kind, 'v');
  EXPECT_EQ(seen[2].text, "12");
  EXPECT_EQ(seen[2].position, 37);
}

TEST(ExpCompile, EverySentence) {
  for (int code : {1, 2, 3, 4, 5, 6, 20, 23, 35, 40, 46}) {
    SCOPED_TRACE(code);
    EXPECT_STRNE(ZPWKW_ExpressionErrorText(code), "unknown error");
    EXPECT_STRNE(ZPWKW_ExpressionErrorText(code), "");
  }
  EXPECT_STREQ(ZPWKW_ExpressionErrorText(0), "");
  EXPECT_STREQ(ZPWKW_ExpressionErrorText(7), "unknown error");
}

}  // namespace
