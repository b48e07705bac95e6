// References of expressions resolved through a page reader on the fixture
// return: fields, table rows, the last-five reduction, keywords, system data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TaxReturnFixture.h"
#include "taxreturn/LastFive.h"
#include "taxreturn/expr/ExpEval.h"

namespace trtest {
namespace {

class ExpEvalReferencesTest : public TaxReturnTest {};

TEST_F(ExpEvalReferencesTest, ResolveThroughTheReader) {
  struct Case {
    const char *expression;
    const char *result;
  };
  const std::string longValue(127, 'L');  // the reader is told a size of 128
  const Case cases[] = {
      // The value of the last instance of the page.
      {"T1P1:100", "second"},
      // The buffer goes to the reader for every instance: a field missing on
      // the last one keeps what the one before gave.
      {"T1P1:150", "52000"},
      {"(T1P1:200 + S2:100)", "235.06"},
      // No such page: empty, and 0 as a number.
      {"NOPE:100", ""},
      {"(NOPE:100 + 1)", "1.00"},
      // Field number 0 asks whether the page exists.
      {"T1P1:", "1"},
      {"T1P9:", ""},
      {"T1P1", ""},  // no ":" at all: the empty page code
      // The last-five reduction of types 11 and 20.
      {"S2:100", "1"},
      {"S2:110", ""},
      {"S2:120", "-42"},
      {"T1P3:300", "0"},
      // The last row of the last instance of a table page.
      {"T4:TA:14", "11.00"},
      // A small t is no table marker: field "tA:14" is field 0.
      {"T4:tA:14", "1"},
      // A table reference without a second ":": field 0 of the page.
      {"T4:TA", "1"},
      // A page part longer than 15 characters is cut to 15.
      {"ABCDEFGHIJKLMNOXYZ:1", "fifteen"},
      {"ABCDEFGHIJKLMNO:2", longValue.c_str()},
      {"KW(345)", "613-555-0101"},
      {"KW(KW345)", "613-555-0101"},
      {"KW(999)", ""},
      {"KW(NOSUCHNAME)", ""},
      {"SD(12)", "twelve"},
      {"SD(x)", "zero"},
      {"SD(7)", ""},
  };
  void *reader = StartReader(kHead);
  ASSERT_NE(nullptr, reader);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expression);
    ExpEval eval;
    eval.m_pReader = reader;
    char result[ExpEval::TEXT_SIZE];
    memset(result, 'X', sizeof result);
    int pos = 0;
    EXPECT_EQ(0, eval.Evaluate(1, nullptr, c.expression, result, &pos));
    EXPECT_STREQ(c.result, result);
    EXPECT_FALSE(eval.m_bPageFound);  // the reader stands past the last instance
  }
}

TEST(LastFive, Reduction) {
  struct Case {
    const char *value;
    const char *reduced;
  };
  const Case cases[] = {
      {"", ""},          {"1234", ""},          {"00125", "125"},     {"9900125", "125"},
      {"00000", "0"},    {"xx00001", "1"},      {"  -12", "-12"},     {"12+34", "12"},
      {"99999", "99999"}, {"1A234", "1"},        {"000 7", "7"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    char value[16];
    strcpy(value, c.value);
    ReduceLastFive(value);
    EXPECT_STREQ(c.reduced, value);
  }
}

}  // namespace
}  // namespace trtest
