// Calls of the built-in functions run over the decoded tree: the routine's
// handler reads its argument list and is given each argument from the
// argument's node, and values, errors, texts and positions are those of
// the byte-code walk (every case runs both ways). Routines that may change
// things, or read arguments of other kinds, keep their code with the walk.
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/interpreter/decoded_code.h"
#include "engine/language/interpreter/language_registry.h"
#include "engine/language/routines/tests/routine_fixture.h"
#include "engine/language/symbols/symbol_store.h"

namespace cvd::test {
namespace {

class DecodedCalls : public RoutineTest {
 protected:
  struct TRun {
    uint16_t Error = 0;
    std::u16string Text;
    int32_t Reached = 0;
    TMelloType Type = 0;
    std::u16string Shown;
    int64_t Bits = 0;
    int64_t Counter = 0;
  };

  TRun RunWay(const std::string& code, bool decoded) {
    SetCounter(0);
    s.RunDecodedCode = decoded;
    TRun r;
    ClearVariant(value);
    int32_t position = 1;
    uint16_t level = 0;
    r.Error = s.Evaluate(0, code, position, 3, value, level);
    s.RunDecodedCode = true;
    r.Text = r.Error != 0 ? s.ErrorText() : u"";
    r.Reached = position;
    if (r.Error == 0) {
      r.Type = value.ValueType();
      r.Shown = value.ValueType() == mtString ? value.Text() : u"";
      r.Bits = value.Data();
    }
    r.Counter = CounterValue();
    return r;
  }

  // Text compiled, run walked and decoded: the same outcome, and the
  // decoded run took the tree (and fed it at least one argument) when
  // OnTree.
  void ExpectSame(std::u16string_view text, bool onTree = true) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(text)));
    const std::string code = Compiled(text);
    const TRun walked = RunWay(code, false);
    const uint64_t served = s.DecodeCache().Served();
    const uint64_t fed = s.FedArguments();
    const TRun decoded = RunWay(code, true);
    EXPECT_EQ(decoded.Error, walked.Error);
    EXPECT_EQ(decoded.Text, walked.Text);
    EXPECT_EQ(decoded.Reached, walked.Reached);
    EXPECT_EQ(decoded.Type, walked.Type);
    EXPECT_EQ(decoded.Shown, walked.Shown);
    EXPECT_EQ(decoded.Bits, walked.Bits);
    EXPECT_EQ(decoded.Counter, walked.Counter);
    EXPECT_EQ(s.DecodeCache().Served() > served, onTree);
    if (onTree && decoded.Error == 0 && text.find(u'(') != std::u16string_view::npos) {
      EXPECT_GT(s.FedArguments(), fed);
    }
  }

  void SetCounter(int64_t n) {
    TCvdVariant v;
    SetVariantInteger(v, false, n);
    ASSERT_EQ(Variables().SetVariableValue(counter_, v), 0);
  }
  int64_t CounterValue() {
    TCvdVariant v;
    uint16_t l = 0;
    EXPECT_EQ(Variables().EvaluateVariable(counter_, 3, v, l), 0);
    return v.AsInteger();
  }
  TCvdLanguageVariables& Variables() {
    return *s.Variables();
  }

  // Variables of a module the compiler sees, as a program's are.
  uint16_t module_ = [this] {
    int16_t error = 0;
    const uint16_t module = Variables().AddModule("main.mod", "/prg/main.mod", error, kModulePlain);
    Variables().SetCurrentModule(module);
    Variables().AddVisibleModule(module);
    return module;
  }();
  uint16_t counter_ = static_cast<uint16_t>(Variables().DeclareVariable("k", false, mtInteger));
  uint16_t text_ = static_cast<uint16_t>(Variables().DeclareVariable("w", false, mtString));
};

TEST_F(DecodedCalls, FunctionsRunOnTheTreeAsTheWalkRunsThem) {
  TCvdVariant w;
  SetVariantString(w, u"Hello", false);
  ASSERT_EQ(Variables().SetVariableValue(text_, w), 0);
  const char16_t* cases[] = {
      // Values: arguments of every plain type, nested calls, calls inside
      // sums and sums inside arguments.
      u"Length(w) + 1",
      u"Upper(w + 'x') + Lower('AB')",
      u"Sqrt(Abs(-16.0)) * 2",
      u"Pos('l', w) + Length(Upper(w))",
      u"Chr(65 + Length(w))",
      u"MakeDate(2024, 2, 29)",
      u"DateStr(MakeDate(2024, 1, 1) + 1)",
      u"Int(7 / 2) + Frac(2.5)",
      u"k := Length(w) * 3",
      u"k := k + Asc(w)",
      u"Today",
      // Failures: inside an argument, in the routine, after a store.
      u"Length(1 / 0)",
      u"Sqrt(-1)",
      u"Log(0) + 1",
      u"Chr(1 + 'a')",
      u"(k := 4) + Sqrt(-1)",
      u"MakeDate(2024, 13, 1)",
  };
  for (const char16_t* text : cases) ExpectSame(text);
}

// A routine that fails by throwing, as storage below may, counting its calls.
int throwingCalls = 0;
void ThrowingRoutine(TCvdCoreSolver&, uint8_t, TCvdVariant&) {
  ++throwingCalls;
  RaiseEngineError(kErrOutOfMemory, u"probe");
}

TEST_F(DecodedCalls, AFailureThrownOnTheTreeIsRecordedAsOnTheWalk) {
  constexpr uint8_t kLength = RoutineCode(TCvdCodeKind::kStringRoutine, "Length");
  const TCvdRoutineHandler original = s.Registry().Routine(CodeByte(TCvdCodeKind::kStringRoutine), kLength);
  ASSERT_TRUE(s.Registry().SetRoutine(TCvdCodeKind::kStringRoutine, kLength, ThrowingRoutine));
  const std::string code = Compiled(u"Length(w) + 1");
  const uint64_t served = s.DecodeCache().Served();
  const TRun walked = RunWay(code, false);
  throwingCalls = 0;
  const TRun decoded = RunWay(code, true);
  s.Registry().SetRoutine(TCvdCodeKind::kStringRoutine, kLength, original);
  // Recorded where it was thrown: the walk does not run the call again.
  EXPECT_EQ(throwingCalls, 1);
  EXPECT_GT(s.DecodeCache().Served(), served);
  EXPECT_EQ(walked.Error, kErrOutOfMemory);
  EXPECT_EQ(decoded.Error, walked.Error);
  EXPECT_EQ(decoded.Text, walked.Text);
  // The evaluation's state was given back: the next one runs as ever.
  ExpectSame(u"Length('abc') + 1");
}

TEST_F(DecodedCalls, RoutinesThatMayChangeThingsStayWithTheWalk) {
  // DelFile changes the file system; High reads an array by its number.
  EXPECT_EQ(DecodeCode(Compiled(u"DelFile('/nonexistent/x') + 1")), nullptr);
  EXPECT_NE(DecodeCode(Compiled(u"Length('abc') + 1")), nullptr);
  ExpectSame(u"DelFile('/nonexistent/x') + 1", false);
}

TEST_F(DecodedCalls, ConditionsCallFunctionsOnTheTree) {
  TCvdVariant w;
  SetVariantString(w, u"Hello", false);
  ASSERT_EQ(Variables().SetVariableValue(text_, w), 0);
  const std::pair<const char16_t*, bool> cases[] = {
      {u"Length(w) = 5", true},
      {u"Upper(w) = 'HELLO' and Length(w) > 9", false},
      {u"not Pos('z', w) > 0", true},
  };
  for (const auto& [text, holds] : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(text)));
    std::string code = Compiled(text);
    const uint64_t served = s.ConditionCache().Served();
    for (const bool decoded : {false, true}) {
      s.RunDecodedCode = decoded;
      uint16_t error = 0, level = 0;
      EXPECT_EQ(s.EvaluateCondition(0, std::string_view(code), 3, error, level), holds);
      EXPECT_EQ(error, 0);
    }
    s.RunDecodedCode = true;
    EXPECT_GT(s.ConditionCache().Served(), served);
  }
}

}  // namespace
}  // namespace cvd::test
