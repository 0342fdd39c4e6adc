// The evaluation loop over hand-built code with the session's symbol store:
// literals, operators, errors and marks, variables, arrays, NLoop,
// continue-on-error, nesting and the recursion guard.
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/values/mello_types.h"

namespace cvd::test {
namespace {

// Feeds short byte strings of hand-built expression code to the solver and checks the returned
// error, the value and the position where the walk ended. Run is the usual path: it clears the
// shared value, starts at position 1 and leaves value, level and reached for the assertions after
// it. Declare, Set and Get work on the symbol store that the evaluated code uses, so side effects
// can be checked apart from the result. Some tests register routines of their own in group 0xCF
// and remove them when done. The last tests call solver helpers directly, with no code to
// evaluate.
class Evaluation : public ::testing::Test {
 protected:
  // With Running off, casts and array elements yield zero or placeholder values instead of
  // computed ones, so the tests start with it on and switch it off themselves where they want
  // that.
  void SetUp() override { s.Running = true; }

  // Evaluates Code in Mode: the error; the value in Value.
  uint16_t Run(const std::string& code, uint8_t mode = 3) {
    // value and level are fixture members shared by successive runs, so both are reset here;
    // otherwise a result of the previous run could satisfy an assertion about this one.
    ClearVariant(value);
    int32_t position = 1;
    level = 0;
    const uint16_t e = s.Evaluate(0, code, position, mode, value, level);
    // Positions are 1-based, so a walk that consumed everything ends at the code's size plus 1,
    // and one that stopped early ends at the first byte it left.
    reached = position;
    return e;
  }
  uint16_t Declare(const char* name, TMelloType type) {
    return static_cast<uint16_t>(env.variables->DeclareVariable(name, false, type));
  }
  void Set(uint16_t number, int64_t v) {
    TCvdVariant x;
    SetVariantInteger(x, false, v);
    // A failing ASSERT leaves Set but not the calling test, which goes on with the variable unset.
    ASSERT_EQ(env.variables->SetVariableValue(number, x), 0);
  }
  int64_t Get(uint16_t number) {
    TCvdVariant x;
    uint16_t l = 0;
    // EXPECT is used because Get returns a value, and the ASSERT macros compile only in functions
    // returning void.
    EXPECT_EQ(env.variables->EvaluateVariable(number, 3, x, l), 0);
    return x.AsInteger();
  }

  TInterpreterEnvironment env;
  // Bound to env's solver, so env has to stay declared above it: members are initialised in
  // declaration order. GoogleTest builds a new fixture for each test, so settings made through s
  // end with the test.
  TCvdCoreSolver& s = *env.solver;
  TCvdVariant value;
  uint16_t level = 0;
  int32_t reached = 0;
};

TEST_F(Evaluation, OperatorsKeepTheirPrecedence) {
  const uint16_t a = Declare("a", mtInteger), b = Declare("b", mtInteger);
  Set(a, 5);
  Set(b, 7);
  // a + b * 2
  ASSERT_EQ(Run(Var(a) + Op('+') + Var(b) + Op('*') + Int(2)), 0);
  // The product binds first: 5 + 7 * 2 = 5 + 14 = 19, where a plain left-to-right walk would give
  // 24.
  EXPECT_EQ(value.AsInteger(), 19);
  // (a + b) * 2 - 30 / 4 (real division)
  ASSERT_EQ(Run(Op('(') + Var(a) + Op('+') + Var(b) + Op(')') + Op('*') + Int(2) + Op('-') +
                Int(30) + Op('/') + Int(4)),
            0);
  // The bracket gives 12, times 2 is 24, and 30 / 4 stays 7.5, so the result is 16.5 and has to be
  // read as a float although the operands are integers.
  EXPECT_DOUBLE_EQ(value.AsFloat(), 16.5);
  // 17 Mod 5 + 17 Div 5; -(3) + +4
  ASSERT_EQ(Run(Int(17) + Op(uint8_t{0x99}) + Int(5) + Op('+') + Int(17) + Op(uint8_t{0x9A}) +
                Int(5)),
            0);
  // 17 Mod 5 is 2 and 17 Div 5 is 3; both bind tighter than the addition, which makes 5.
  EXPECT_EQ(value.AsInteger(), 5);
  ASSERT_EQ(Run(Op('-') + Op('(') + Int(3) + Op(')') + Op('+') + Op('+') + Int(4)), 0);
  EXPECT_EQ(value.AsInteger(), 1);
  // The summands are the byte lengths of the elements plus the 1-based start: a small integer
  // literal takes two bytes and an operator one, so nine bytes leave the position at 10.
  EXPECT_EQ(reached, 1 + 1 + 2 + 1 + 1 + 1 + 2 + 1);
}

TEST_F(Evaluation, LiteralsOfEveryKind) {
  // The integer rows outgrow a signed byte, a signed 16-bit and a signed 32-bit number in turn.
  // The time and date rows give an explicit length because their bytes contain zeros, at which a
  // plain C string would end. Bytes are stored low first: 0x10 0x27 is 0x2710, or 10000.
  struct Case {
    std::string code;
    TMelloType type;
    int64_t data;
  } cases[] = {
      {Int(200), mtInteger, 200},
      {Int(40000), mtInteger, 40000},
      {Int(-5'000'000'000), mtInteger, -5'000'000'000},
      {Op('?'), mtNull, 0},
      {std::string("^") + std::string("\x10\x27\0\0\0\0\0\0", 8), mtTime, 10000},
      {std::string("_") + std::string("\x21\x02\0\0", 4), mtDate, 367},  // 1.1.0001
      {std::string("E\x07"), mtInteger, 7},
      {std::string("H\x03Kdn"), mtString, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code.size());
    ASSERT_EQ(Run(c.code), 0);
    EXPECT_EQ(value.ValueType(), c.type);
    // The string row is checked for its type alone, since its data column is just a filler.
    if (c.type != mtString) {
      EXPECT_EQ(value.Data(), c.data);
    }
  }
  ASSERT_EQ(Run(Str(u"Grüße")), 0);
  EXPECT_EQ(value.Text(), u"Grüße");
  ASSERT_EQ(Run(Real(2.5)), 0);
  EXPECT_DOUBLE_EQ(value.AsFloat(), 2.5);
}

TEST_F(Evaluation, FailuresCarryTheirCodeAndText) {
  // An empty expected text means that the error text is not compared, so such a row checks the
  // code alone. In the unsupported row the text "#207/254" is made of the two code bytes in
  // decimal: 0xCF is 207 and 0xFE is 254.
  struct Case {
    std::string code;
    uint8_t mode;
    uint16_t error;
    std::u16string text;
  } cases[] = {
      {"", 3, kErrIncompleteExpression, u""},
      {std::string(1, '\x01'), 3, kErrTextNotAllowed, std::u16string(1, u'\x01')},
      {Str(u"x").substr(0, 3) + "A", 3, kErrIncompleteExpression, u""},  // cut short
      {"B\x01\x02", 3, kErrIncompleteExpression, u""},
      {Op('-') + Str(u"x"), 3, kErrOperatorMismatch, u"- & String"},
      {Op('(') + Int(1), 3, kErrExpected, u")"},
      {Int(7) + Op(uint8_t{0x9A}) + Int(0), 3, kErrDivisionByZero, u""},
      {Int(1) + Op('+'), 3, kErrIncompleteExpression, u""},
      {Int(1) + Op('*') + Str(u"a"), 3, kErrTypeMismatch, u"String -> Integer"},
      {std::string("\xCF\xFE"), 3, kErrNotSupported, u"#207/254"},
      {std::string("\xB6\x01\x00"), 3, kErrObjectRequired, u""},
      {std::string("\xD7\x00"), 3, kErrIncompleteExpression, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.code));
    EXPECT_EQ(Run(c.code, c.mode), c.error);
    if (!c.text.empty()) {
      EXPECT_EQ(s.ErrorText(), c.text);
    }
  }
  // Outside mode 3 a division by zero only probes the result type.
  EXPECT_EQ(Run(Int(7) + Op(uint8_t{0x9A}) + Int(0), 0), 0);
}

// A whole code is one expression: what its walk leaves over is error 45 at
// the first element left, where a walk from a position stops before it.
TEST_F(Evaluation, WholeCodeRefusesElementsAfterItsExpression) {
  struct Case {
    std::string code;
    int32_t rest;  // 1-based position of the first element left over; 0: none
  } cases[] = {
      {Int(1) + Int(2), 3},                                       // 1 2
      {Int(1) + Op('+') + Int(2) + Op(')'), 6},                   // 1 + 2)
      {Op('(') + Int(1) + Op('+') + Int(2) + Op(')') + Op(')'), 8},  // (1 + 2))
      {Int(1) + Op(',') + Int(2), 3},                             // 1, 2
      {Int(1) + Op('+') + Int(2), 0},
      {Op('(') + Int(1) + Op('+') + Int(2) + Op(')'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.code));
    ClearVariant(value);
    // Cleared for each row, so that the nonzero code expected further down stems from this row and
    // not from an earlier one.
    env.services->ClearError();
    const uint16_t whole = s.EvaluateDefault(0, c.code, value);
    // Run succeeds on the same code that EvaluateDefault refuses, because it reports its end
    // position and leaves the judgement about leftovers to the caller. For "1 2" each literal
    // takes two bytes, so the walk ends at 3.
    EXPECT_EQ(Run(c.code), 0);
    if (c.rest == 0) {
      EXPECT_EQ(whole, 0);
      EXPECT_EQ(reached, static_cast<int32_t>(c.code.size()) + 1);
    } else {
      EXPECT_EQ(whole, kErrTextNotAllowed);
      EXPECT_EQ(reached, c.rest);
      EXPECT_NE(env.services->ErrorCode(), 0);  // reported
    }
  }
}

TEST_F(Evaluation, RoundingSuffixSubstringsAndCasts) {
  // The number after ';' is the count of decimals. A request for 15 yields ten digits of 1/3, so
  // the count is capped, and -2.5 to 0 decimals gives -3, so halves round away from zero.
  const std::pair<std::string, double> reals[] = {
      {Real(2.345) + ";" + Int(2), 2.35},
      {Real(1.0 / 3) + ";" + Int(15), 0.3333333333},
      {Real(-2.5) + ";" + Int(0), -3.0},
  };
  for (const auto& [code, expected] : reals) {
    ASSERT_EQ(Run(code), 0);
    EXPECT_DOUBLE_EQ(value.AsFloat(), expected);
  }
  ASSERT_EQ(Run(Int(7) + ";" + Int(2)), 0);
  // The rounding suffix is consumed on an integer too, but leaves its value and type as they are.
  EXPECT_EQ(value.AsInteger(), 7);
  // The brackets hold a 1-based start and an optional count that defaults to one character: [2,3]
  // on "abcdef" gives "bcd" and [5] gives "e". A start past the end gives an empty text, and [0,9]
  // on "abc" is clipped to the whole text.
  const std::pair<std::string, std::u16string> texts[] = {
      {Str(u"abcdef") + "[" + Int(2) + "," + Int(3) + "]", u"bcd"},
      {Str(u"abcdef") + "[" + Int(5) + "]", u"e"},
      {Str(u"abc") + "[" + Int(7) + "]", u""},
      {Str(u"abc") + "[" + Int(0) + "," + Int(9) + "]", u"abc"},
      {Int(42) + Cast(mtString), u"42"},
  };
  for (const auto& [code, expected] : texts) {
    ASSERT_EQ(Run(code), 0);
    EXPECT_EQ(value.Text(), expected);
  }
  ASSERT_EQ(Run("(" + Str(u"12") + Cast(mtInteger) + ")+" + Int(1)), 0);
  EXPECT_EQ(value.AsInteger(), 13);
  // A ';' without an integer literal is left where it is.
  ASSERT_EQ(Run(Real(1.5) + ";" + Str(u"x")), 0);
  // The real literal takes nine bytes, so position 10 is that of the ';' itself: the suffix is
  // looked at but not consumed.
  EXPECT_EQ(reached, 1 + 9);
  // Not executing, a cast gives the zero value of its type.
  s.Running = false;
  ASSERT_EQ(Run(Int(42) + Cast(mtString)), 0);
  EXPECT_EQ(value.ValueType(), mtString);
  EXPECT_EQ(value.Text(), u"");
}

TEST_F(Evaluation, AssignmentStoresAndConstantsRefuse) {
  const uint16_t x = Declare("x", mtInteger), y = Declare("y", mtInteger);
  Set(y, 41);
  // x := y + 1
  ASSERT_EQ(Run(Var(x) + Op(uint8_t{0xFD}) + Var(y) + Op('+') + Int(1)), 0);
  // An assignment is itself an expression whose result is the stored value, which lets it stand
  // inside larger expressions. The sum to its right is computed before the store.
  EXPECT_EQ(value.AsInteger(), 42);
  EXPECT_EQ(Get(x), 42);
  TCvdVariant pi;
  SetVariantFloat(pi, false, mtFloat, 3.14);
  const auto c = static_cast<uint16_t>(env.variables->DeclareConstant("pi", pi));
  EXPECT_EQ(Run(Var(c) + Op(uint8_t{0xFD}) + Int(1)), kErrAssignToConstant);
  // While checking only, nothing is stored.
  s.SetCheckOnly(true);
  ASSERT_EQ(Run(Var(x) + Op(uint8_t{0xFD}) + Int(5)), 0);
  s.SetCheckOnly(false);
  // x still holds 42, although the checked code x := 5 evaluated without an error.
  EXPECT_EQ(Get(x), 42);
}

TEST_F(Evaluation, ContinueOnErrorRecordsTheErrorAndGoesOn) {
  const uint16_t x = Declare("x", mtInteger), y = Declare("y", mtInteger);
  // Strict typing is what turns x := 'abc' into a type mismatch here; continue-on-error then
  // decides whether that mismatch ends the run.
  s.SetStrictTypes(true);
  s.SetContinueOnError(true);
  // (x := 'abc') , then y := 5 in the same expression: x := 'abc' + ... is
  // refused, the evaluation goes on to the addition.
  const std::string code = Op('(') + Var(x) + Op(uint8_t{0xFD}) + Str(u"abc") + Op(')') + Op('+') +
                           Op('(') + Var(y) + Op(uint8_t{0xFD}) + Str(u"5") + Op(')');
  EXPECT_EQ(Run(code), 0);
  EXPECT_EQ(s.ErrorObjectCode(), kErrTypeMismatch);
  // The error object's message writes the types without blanks, unlike the error text "String ->
  // Integer" of a failed multiplication, so the two expectations can't share one string.
  EXPECT_NE(s.ErrorObjectMessage().find(u"String->Integer"), std::u16string::npos);
  // A refused assignment still yields its right-hand side, so the addition joins "abc" and "5".
  EXPECT_EQ(value.Text(), u"abc5");
  // Fehler holds the number.
  TCvdVariant fehler;
  uint16_t l = 0;
  ASSERT_EQ(env.variables->EvaluateVariable(TCvdLanguageVariables::SystemVariableNumber(1), 3,
                                            fehler, l),
            0);
  EXPECT_EQ(fehler.AsInteger(), kErrTypeMismatch);
  // Without the setting the same code stops with the error.
  s.SetContinueOnError(false);
  EXPECT_EQ(Run(code), kErrTypeMismatch);
  // A stopped run does not report assignments.
  s.SetContinueOnError(true);
  // With a stop requested, the mismatch is returned as the error although continue-on-error is set
  // again.
  s.RunStopped = [] { return true; };
  EXPECT_EQ(Run(Var(x) + Op(uint8_t{0xFD}) + Str(u"abc")), kErrTypeMismatch);
}

TEST_F(Evaluation, ArrayElementsAreCheckedStoredAndRead) {
  TCvdArrayHeader h;
  h.DimensionCount = 1;
  // The bound is the highest index, not the count: 3 means the elements 0 to 3, four of eight
  // bytes, which is the 32 in ByteSize. The three figures have to be changed together.
  h.Bounds[0] = 3;
  h.ElementSize = 8;
  h.ByteSize = 32;
  const auto a = static_cast<uint16_t>(env.variables->DeclareArray("A", false, h, mtInteger));
  auto element = [&](int64_t i) {
    std::string c = "\xFB";
    // Var supplies the variable's number; dropping its first byte removes the element tag, so that
    // 0xFB can take its place.
    c += Var(a).substr(1);
    c += '\x01';
    return c + "[" + Int(i) + "]";
  };
  ASSERT_EQ(Run(element(2) + Op(uint8_t{0xFD}) + Int(99)), 0);
  ASSERT_EQ(Run(element(2) + Op('+') + Int(1)), 0);
  EXPECT_EQ(value.AsInteger(), 100);
  // Index 4 is the first one beyond the bound of 3.
  EXPECT_EQ(Run(element(4)), kErrNotAllowedValue);
  // Not executing, the element is the placeholder of its type.
  s.Running = false;
  // The index that was refused a moment ago passes now, because without execution no element is
  // fetched.
  ASSERT_EQ(Run(element(4)), 0);
  EXPECT_EQ(value.AsInteger(), 9999);
  s.Running = true;
  // With continue-on-error the bad index is recorded and the value goes on.
  s.SetContinueOnError(true);
  EXPECT_EQ(Run(element(9)), 0);
  EXPECT_EQ(s.ErrorObjectCode(), kErrNotAllowedValue);
  // A scalar where the code says array is refused, not trusted.
  s.SetContinueOnError(false);
  const uint16_t x = Declare("x", mtInteger);
  // Built like an element access, but with the number of a plain integer variable, so the solver
  // has to check the variable itself instead of relying on the 0xFB tag.
  std::string bad = "\xFB" + Var(x).substr(1) + '\x01' + "[" + Int(0) + "]";
  EXPECT_EQ(Run(bad), kErrArrayExpected);
}

TEST_F(Evaluation, NLoopRunsItsBodyUpToTheBound) {
  const uint16_t i = Declare("i", mtInteger), sum = Declare("sum", mtInteger);
  auto loop = [&](int64_t bound) {
    // NLoop(i, bound, sum := sum + i + 1)
    std::string body = Var(i) + "," + Int(bound) + "," + Var(sum) + Op(uint8_t{0xFD}) + Var(sum) +
                       "+" + Var(i) + "+" + Int(1);
    std::string c = "\xD7\xFA";
    // The body's length is stored in one byte, so a body of more than 255 bytes would not fit this
    // encoding.
    c.push_back(static_cast<char>(body.size()));
    return c + body + std::string(1, '\0');
  };
  Set(sum, 0);
  ASSERT_EQ(Run(loop(2) + "+" + Int(1000)), 0);
  // The counter runs from 0 up to and including the bound: i = 0, 1, 2 adds 1, 2 and 3.
  EXPECT_EQ(Get(sum), 1 + 2 + 3);
  // The loop's own value is its bound, 2, to which the code adds 1000. That also shows that the
  // walk resumes correctly after the loop's last byte.
  EXPECT_EQ(value.AsInteger(), 1002);
  Set(sum, 0);
  ASSERT_EQ(Run(loop(-1)), 0);
  // A bound below 0 skips the body, yet the loop still yields the bound as its value.
  EXPECT_EQ(Get(sum), 0);
  EXPECT_EQ(value.AsInteger(), -1);
  // Not executing, the body is evaluated once for its type.
  s.Running = false;
  Set(sum, 0);
  Set(i, 10);
  ASSERT_EQ(Run(loop(5)), 0);
  // The counter is not set in this case: the single pass reads i as 10 and stores 0 + 10 + 1.
  // Assignments therefore still take effect with Running off; it is SetCheckOnly that holds them
  // back.
  EXPECT_EQ(Get(sum), 11);
}

// ---- nesting and recursion ----------------------------------------------------

std::string nestedCode;
// A registered routine receives nothing but the solver, a byte and the value, so depth and nested
// code pass between it and the tests through these namespace variables. They outlive a test, hence
// the reset before use.
int recursionDepth = 0;
int deepest = 0;

// Group 0xCF, code 250: evaluates NestedCode with its own position and
// hands back the value.
void NestedRoutine(TCvdCoreSolver& solver, uint8_t, TCvdVariant& value) {
  int32_t position = 1;
  uint16_t level = 0;
  const uint16_t e = solver.Evaluate(0, nestedCode, position, 3, value, level);
  // Results from 0x8000 up, such as the mark 0xFFFF, are not errors and are not passed on. The
  // upper limit also keeps the cast to int16_t positive.
  if (e > 0 && e < 0x8000) solver.SetError(static_cast<int16_t>(e));
}

// Code 251: evaluates its own code again, deeper each time.
void RecursiveRoutine(TCvdCoreSolver& solver, uint8_t, TCvdVariant& value) {
  deepest = std::max(deepest, ++recursionDepth);
  const std::string self = "\xCF\xFB";
  const uint16_t e = solver.EvaluateDefault(0, self, value);
  // Done before the error is passed on, so each level that returns is counted out again and the
  // test can demand a depth of 0 at the end.
  --recursionDepth;
  if (e > 0 && e < 0x8000) solver.SetError(static_cast<int16_t>(e));
}

TEST_F(Evaluation, NestedEvaluationRestoresTheOuterState) {
  ASSERT_TRUE(s.Registry().SetRoutine(0xCF, 250, NestedRoutine));
  nestedCode = Int(2) + "*" + Int(3);
  // A long text first, so that the outer position passes 65535.
  const std::u16string longText(40000, u'x');
  const std::string code =
      Str(longText) + "+(" + std::string("\xCF\xFA") + Cast(mtString) + ")+" + Str(u"!");
  // The inner run ends after a few bytes. If its position or code leaked into the outer one, the
  // closing bracket and "!" would not be found and the text would lack its "6!" ending.
  ASSERT_EQ(Run(code), 0);
  EXPECT_EQ(value.Text(), longText + u"6!");
  EXPECT_EQ(reached, static_cast<int32_t>(code.size()) + 1);
  // A failing inner evaluation does not disturb the outer error field.
  nestedCode = Int(1) + Op(uint8_t{0x9A}) + Int(0);
  EXPECT_EQ(Run(Int(1) + "+" + std::string("\xCF\xFA")), kErrDivisionByZero);
  s.Registry().SetRoutine(0xCF, 250, nullptr);
}

TEST_F(Evaluation, RunawayRecursionEndsInAnErrorNotACrash) {
  ASSERT_TRUE(s.Registry().SetRoutine(0xCF, 251, RecursiveRoutine));
  recursionDepth = deepest = 0;
  const uint16_t e = Run("\xCF\xFB");
  // Two limits can end the recursion and either is accepted, because which one is met first
  // depends on how much each level uses.
  EXPECT_TRUE(e == kErrExpressionTooLong || e == kErrOutOfMemory) << e;
  EXPECT_EQ(recursionDepth, 0);
  EXPECT_LT(deepest, 10000);
  s.Registry().SetRoutine(0xCF, 251, nullptr);
  // A defined variable that reads itself is stopped the same way.
  TCvdDefinition definition{};
  const std::string selfCode = "\xFF\x00\x00";  // patched below to its own number
  // The variable's number is known only once it is declared, so it is declared with a filler code
  // and then redefined as itself plus 1.
  const auto v = static_cast<uint16_t>(env.variables->DeclareDefined("loop", definition, selfCode));
  std::string code = Var(v) + "+" + Int(1);
  ASSERT_EQ(env.variables->RedefineVariable(v, code), 0);
  const uint16_t d = Run(Var(v));
  EXPECT_TRUE(d == kErrExpressionTooLong || d == kErrOutOfMemory) << d;
}

TEST_F(Evaluation, EvaluateGuardedReturnsTheNegatedError) {
  TCvdVariant result;
  uint16_t l = 0;
  // The result is negative on failure and 0 on success, so callers compare with the negated
  // constant, unlike with Evaluate, which returns the code itself.
  EXPECT_EQ(s.EvaluateGuarded(Int(1) + Op(uint8_t{0x9A}) + Int(0), 3, result, l),
            -kErrDivisionByZero);
  EXPECT_EQ(s.EvaluateGuarded(Int(4), 3, result, l), 0);
  EXPECT_EQ(result.AsInteger(), 4);
  // Code after the expression ("1 2") is refused as a default value's is.
  EXPECT_EQ(s.EvaluateGuarded(Int(1) + Int(2), 3, result, l), -kErrTextNotAllowed);
}

TEST_F(Evaluation, TrialModeMarksRunTimeValues) {
  // The value list and "Alles" depend on run-time data: outside mode 3 the
  // error field carries the mark -1, which stops nothing.
  EXPECT_EQ(Run(std::string("\xD3") , 0), 0xFFFF);
  // Run set level to 0 beforehand, so the 1 comes from this evaluation.
  EXPECT_EQ(level, 1);
  EXPECT_EQ(Run(std::string("\xD3"), 3), 0);
}

// Code 249: (Integer, optional Date, optional String) as a text
// "n|day|text".
void ArgumentsRoutine(TCvdCoreSolver& solver, uint8_t, TCvdVariant& value) {
  int64_t n = 0, day = 0;
  std::u16string text;
  // The readers have to run in argument order, each naming the character expected before its
  // argument. A reader that fails has reported the error already, so the routine just returns and
  // leaves value alone.
  if (!solver.ReadIntegerArg(n, '(', 0, true)) return;
  if (!solver.ReadDateArg(day, ',', 400, false, false)) return;
  if (!solver.ReadStringArg(text, ',', u"def", false)) return;
  if (!solver.ExpectCloseBracket()) return;
  const std::string head = std::to_string(n) + "|" + std::to_string(day) + "|";
  SetVariantString(value, std::u16string(head.begin(), head.end()) + text, false);
}

TEST_F(Evaluation, ArgumentReadersTakeDefaultsAndReportWhatIsMissing) {
  ASSERT_TRUE(s.Registry().SetRoutine(0xCF, 249, ArgumentsRoutine));
  const std::string call = "\xCF\xF9";
  std::string day500 = std::string("_") + std::string(4, '\0');
  const TCvdPackedDate packed = DayNumberToDate(500);
  // Writes the packed date low byte first, the order in which a date literal stores it.
  for (int i = 0; i < 4; ++i) day500[1 + i] = static_cast<char>(packed >> (8 * i));
  std::string day10 = day500;
  const TCvdPackedDate early = DayNumberToDate(10);
  for (int i = 0; i < 4; ++i) day10[1 + i] = static_cast<char>(early >> (8 * i));
  // An omitted argument falls back to its default when ')' follows, so "(5)" gives "5|400|def". If
  // neither ',' nor ')' follows, too few arguments are reported. Once all three are read, a
  // missing bracket is a different error, the one from ExpectCloseBracket.
  struct Case {
    std::string arguments;
    uint16_t error;
    std::u16string result;
  } cases[] = {
      {"(" + Int(5) + ")", 0, u"5|400|def"},
      {"(" + Int(5) + "," + day500 + ")", 0, u"5|500|def"},
      {"(" + Int(5) + "," + day500 + "," + Str(u"x") + ")", 0, u"5|500|x"},
      {"(" + Int(5) + "," + day10 + ")", kErrInvalidDate, u""},
      {Int(5) + ")", kErrTooFewArguments, u""},
      {"(" + Int(5) + Str(u"x") + ")", kErrTooFewArguments, u""},
      {"(" + Int(5) + "," + day500, kErrTooFewArguments, u""},  // no ')' to default before
      {"(" + Int(5) + "," + day500 + "," + Str(u"x"), kErrExpected, u""},
      {"(" + Str(u"x") + ")", kErrTypeMismatch, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    EXPECT_EQ(Run(call + c.arguments), c.error);
    if (c.error == 0) {
      EXPECT_EQ(value.Text(), c.result);
    }
  }
  s.Registry().SetRoutine(0xCF, 249, nullptr);
}

TEST_F(Evaluation, BitArraysCombineAndTravelBetweenSessions) {
  auto bits = [&](const char* name, int32_t bound) {
    TCvdArrayHeader h;
    h.DimensionCount = 1;
    h.Bounds[0] = bound;
    // Rounds the bound + 1 bits up to whole bytes: bound 11 means 12 bits and (11 + 8) / 8 = 2
    // bytes.
    h.ByteSize = (bound + 8) / 8;
    return static_cast<uint16_t>(env.variables->DeclareArray(name, false, h, mtBit));
  };
  const uint16_t a = bits("A", 11), b = bits("B", 15);
  std::vector<uint8_t>& bufferA = *env.variables->GetArrayBuffer(a);
  std::vector<uint8_t>& bufferB = *env.variables->GetArrayBuffer(b);
  bufferA = {0b1010'1010, 0b0000'0011};
  bufferB = {0b0000'1111, 0b1111'0001};
  EXPECT_EQ(s.BitArrayOperation('N', a, 0), 6);
  EXPECT_EQ(s.BitArrayOperation('L', a, 17), 6);  // slot 1
  EXPECT_EQ(s.BitArrayOperation('D', a, b), 3);   // 0b1010, 0b01
  // The operations change A in place, so their order matters. 'D' left A as 0b1010 and 0b01;
  // joined with B that is 0b1111 and, within the 12 bits, 0b0001, five in all. Starting from the
  // original A it would be eight.
  EXPECT_EQ(s.BitArrayOperation('G', a, b), 5);   // B's bits beyond A's 12 do not count
  EXPECT_EQ(s.BitArrayOperation('F', a, b), 0);
  // Another session's solver takes the saved array back.
  TInterpreterEnvironment other;
  const uint16_t c = static_cast<uint16_t>([&] {
    TCvdArrayHeader h;
    h.DimensionCount = 1;
    h.Bounds[0] = 11;
    h.ByteSize = 2;
    return other.variables->DeclareArray("C", false, h, mtBit);
  }());
  // Six bits come back, the count before 'D' and 'G' changed A, because 'L' had saved the array
  // earlier.
  EXPECT_EQ(other.solver->BitArrayOperation('M', c, 1), 6);
  const uint16_t x = Declare("x", mtInteger);
  EXPECT_EQ(s.BitArrayOperation('N', x, 0), -kErrTypeMismatch);
  EXPECT_EQ(s.BitArrayOperation('D', a, x), -kErrTypeMismatch);
}

// ---- helpers ------------------------------------------------------------------

TEST(InterpreterHelpers, SoundexCodesFollowTheAmericanRules) {
  // Each row tests one rule. In Pfister the f shares the code of the P before it and is dropped;
  // in Ashcraft the h does not separate s and c, which count once; in Tymczak the vowel does
  // separate z and k, so 2 appears twice; Lee is padded with zeros.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"Robert", u"R163"}, {u"Rupert", u"R163"},   {u"Tymczak", u"T522"},
      {u"Pfister", u"P236"}, {u"Ashcraft", u"A261"}, {u"Lee", u"L000"},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(TCvdCoreSolver::Soundex(name), code) << name.size();
  EXPECT_TRUE(TCvdCoreSolver::SoundexEqual(u"Meier", u"Mayer"));
  EXPECT_FALSE(TCvdCoreSolver::SoundexEqual(u"Meier", u"Müller"));
}

TEST(InterpreterHelpers, AssignabilityFollowsStrictTyping) {
  TInterpreterEnvironment env;
  TCvdCoreSolver& s = *env.solver;
  // Strictness decides the Integer and Float pair, while String and Integer are refused either
  // way. Argument order matters in the Null rows, where Null is always second.
  EXPECT_FALSE(s.IsAssignable(mtInteger, mtFloat, true));
  EXPECT_TRUE(s.IsAssignable(mtInteger, mtFloat, false));
  EXPECT_FALSE(s.IsAssignable(mtString, mtInteger, false));
  EXPECT_FALSE(s.IsAssignable(mtString, mtInteger, true));
  for (TMelloType t : {mtInteger, mtFloat, mtString, mtDate, mtTimeStamp, mtObject}) {
    EXPECT_TRUE(s.IsAssignable(t, mtNull, true)) << t;
  }
  EXPECT_FALSE(s.IsAssignable(mtEmpty, mtNull, false));
  EXPECT_TRUE(s.IsAssignable(mtUntyped, mtString, true));
}

TEST(InterpreterHelpers, PlaceholdersShowTheResultType) {
  TCvdVariant v;
  TCvdCoreSolver::TypePlaceholder(mtString, v);
  EXPECT_EQ(v.Text(), u"<DEFAULT>");
  TCvdCoreSolver::TypePlaceholder(mtDate, v);
  EXPECT_EQ(v.AsDayNumber(), 999999);
  // A type number outside the named constants is kept as the value's type, with object id 0.
  TCvdCoreSolver::TypePlaceholder(1001, v);
  EXPECT_EQ(v.ValueType(), 1001);
  EXPECT_EQ(v.ObjectId(), 0);
}

TEST(InterpreterHelpers, KeysAreNeverPressedWithoutAnInterfaceLayer) {
  TInterpreterEnvironment env;
  EXPECT_EQ(env.solver->PollKey(u""), u"");
  struct TOneKey final : ICvdKeyPoller {
    std::optional<char16_t> Poll(std::u16string_view allowed) override {
      // An empty set of allowed keys accepts every key; otherwise 'j' is returned only if the set
      // contains it.
      if (!allowed.empty() && allowed.find(u'j') == std::u16string_view::npos) return {};
      return u'j';
    }
  } poller;
  env.solver->Registry().SetKeyPoller(&poller);
  EXPECT_EQ(env.solver->PollKey(u"jn"), u"j");
  EXPECT_EQ(env.solver->PollKey(u"x"), u"");
  // The registry was given a pointer to a local object that is destroyed before env, so it has to
  // be taken out while the object still exists.
  env.solver->Registry().SetKeyPoller(nullptr);
}

}  // namespace
}  // namespace cvd::test
