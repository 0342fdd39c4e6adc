// The mathematics group run from compiled text: results, the range errors
// and their quietness during the compiler's type probe.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/routines/math_routines.h"
#include "engine/language/routines/tests/routine_fixture.h"

namespace cvd::test {
namespace {

class MathRoutines : public RoutineTest {};

TEST_F(MathRoutines, RealFunctions) {
  const std::pair<const char16_t*, double> cases[] = {
      {u"Abs(-2.5)", 2.5},          {u"Frac(-2.75)", -0.75},
      {u"Sin(0)", 0.0},             {u"Cos(0)", 1.0},
      {u"Log(Exp(2))", 2.0},        {u"Sqrt(2.25)", 1.5},
      {u"Arctan(1) * 4", M_PI},     {u"Ceil(2.1)", 3.0},
      {u"Floor(-2.1)", -3.0},       {u"Ceil(-2.9)", -2.0},
      // Beyond 32 bits the floating-point functions still hold.
      {u"Ceil(3000000000.5)", 3000000001.0}, {u"Floor(-1000000000000000.5)", -1e15 - 1},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_DOUBLE_EQ(RealOf(text), expected) << ::testing::PrintToString(std::u16string(text));
  }
  EXPECT_EQ(Value(u"Int(-2.7)").ValueType(), mtInteger);
  EXPECT_EQ(value.AsInteger(), -2);
  EXPECT_EQ(IntegerOf(u"Int(9200000000000000000.0)"), 9'200'000'000'000'000'000);
}

TEST_F(MathRoutines, RangeErrorsAndTheTypeProbe) {
  struct Case {
    const char16_t* text;
    bool quietInProbe;  // no error while the compiler probes types
  } cases[] = {{u"Int(10000000000000000000.0)", false}, {u"Int(-10000000000000000000.0)", false}, {u"Exp(1000)", false},
               {u"Log(0)", true},     {u"Log(-1)", true},     {u"Sqrt(-1)", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(c.text)));
    EXPECT_EQ(Run(c.text), kErrOutOfRange);
    EXPECT_EQ(Run(c.text, 0), c.quietInProbe ? 0 : kErrOutOfRange);
    if (c.quietInProbe) {
      EXPECT_EQ(value.AsFloat(), 0.0);
    }
  }
  EXPECT_DOUBLE_EQ(RealOf(u"Exp(-1000)"), 0.0);
}

TEST_F(MathRoutines, CharactersDigitWordsAndRandomNumbers) {
  ExpectTexts({
      {u"Chr(65)", u"A"},
      {u"Chr(65535)", std::u16string(1, u'\0')},
      {u"Chr(65600)", u"A"},
      {u"Chr(-1)", u"\uFFFF"},
      {u"Chr(252)", u"ü"},
      {u"DigitStr(-305)", u"drei*null*fünf"},
      {u"DigitStr(0)", u"null"},
      {u"DigitStr(99999999999)", u"zwei*eins*vier*sieben*vier*acht*drei*sechs*vier*sieben"},
  });
  bool seen[5] = {};
  for (int i = 0; i < 200; ++i) {
    const int64_t n = IntegerOf(u"Random(5)");
    ASSERT_GE(n, 0);
    ASSERT_LT(n, 5);
    seen[n] = true;
  }
  for (bool b : seen) EXPECT_TRUE(b);
  EXPECT_EQ(IntegerOf(u"Random(0)"), 0);
  // A drawn number is marked as depending on the run, so it is never folded.
  EXPECT_EQ(Run(u"Random(5)", 0), 0xFFFF);
}

}  // namespace
}  // namespace cvd::test
