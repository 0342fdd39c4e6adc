// The condition walk over hand-built code without tables: the truth and
// level tables, skip elements written on first use, comparisons of every
// operator, errors with their texts and positions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/interpreter/condition_walk.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"

namespace cvd::test {
namespace {

constexpr TCvdTruth T = TCvdTruth::kTrue;
constexpr TCvdTruth F = TCvdTruth::kFalse;
constexpr TCvdTruth U = TCvdTruth::kUndecided;

TEST(ConditionLogic, TruthTablesOfNotAndOr) {
  struct TRow {
    TCvdTruth X, Y, And, Or, And0, Or0;
  };
  // Kleene's tables; in mode 0 only "undecided" survives.
  const TRow rows[] = {
      {T, T, T, T, F, F}, {T, F, F, T, F, F}, {T, U, U, T, F, U},
      {F, T, F, T, F, F}, {F, F, F, F, F, F}, {F, U, F, U, F, U},
      {U, T, U, T, F, U}, {U, F, F, U, F, U}, {U, U, U, U, U, U},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(::testing::Message() << int(r.X) << " op " << int(r.Y));
    EXPECT_EQ(TruthAnd(r.X, r.Y, false), r.And);
    EXPECT_EQ(TruthOr(r.X, r.Y, false), r.Or);
    EXPECT_EQ(TruthAnd(r.X, r.Y, true), r.And0);
    EXPECT_EQ(TruthOr(r.X, r.Y, true), r.Or0);
  }
  const TCvdTruth notTable[][3] = {{T, F, F}, {F, T, F}, {U, U, U}};  // x, mode 2/3, mode 0
  for (const auto& r : notTable) {
    EXPECT_EQ(TruthNot(r[0], false), r[1]);
    EXPECT_EQ(TruthNot(r[0], true), r[2]);
  }
}

TEST(ConditionLogic, LevelPairsSayWhenAPartDecides) {
  constexpr uint16_t kNever = 9;
  const TCvdLevelPair failsAt1 = ComparisonLevels(F, 1, kNever);
  const TCvdLevelPair failsAt2 = ComparisonLevels(U, 2, kNever);
  const TCvdLevelPair passesAt1 = ComparisonLevels(T, 1, kNever);
  const TCvdLevelPair passesAt3 = ComparisonLevels(T, 3, kNever);
  EXPECT_EQ(failsAt1.Reject, 1);
  EXPECT_EQ(failsAt1.Accept, kNever);
  EXPECT_EQ(passesAt1.Reject, kNever);
  // AND: the first failure rejects; both must pass to accept.
  EXPECT_EQ(LevelsAnd(failsAt1, failsAt2).Reject, 1);
  EXPECT_EQ(LevelsAnd(passesAt1, passesAt3).Accept, 3);
  EXPECT_EQ(LevelsAnd(passesAt1, passesAt3).Reject, kNever);
  // A negated AND of two failures passes: nothing may reject it.
  EXPECT_EQ(LevelsNot(LevelsAnd(failsAt1, failsAt2)).Reject, kNever);
  // OR: both must fail to reject; the first success accepts.
  EXPECT_EQ(LevelsOr(failsAt1, failsAt2).Reject, 2);
  EXPECT_EQ(LevelsOr(passesAt1, passesAt3).Accept, 1);
  EXPECT_EQ(LevelsOr(failsAt1, passesAt3).Reject, kNever);
}

// A routine of an otherwise empty group that the tests use to produce what
// no literal can: code 1 a value with a negative status, code 2 no value.
void WalkProbeRoutine(TCvdCoreSolver& solver, uint8_t code, TCvdVariant& value) {
  if (code == 1) {
    SetVariantInteger(value, false, 1);
    solver.SetError(-1);
  } else {
    ClearVariant(value);
  }
}
constexpr uint8_t kProbeGroup = 0xCD;

class ConditionWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    s.Running = true;
    ASSERT_TRUE(s.Registry().SetRoutine(kProbeGroup, 1, WalkProbeRoutine));
    ASSERT_TRUE(s.Registry().SetRoutine(kProbeGroup, 2, WalkProbeRoutine));
    s.OnRuntimeError = [this](uint16_t code, std::u16string_view text, uint16_t, std::string_view,
                              int32_t, int32_t reached) {
      reports.push_back({code, std::u16string(text), reached});
    };
    counter = static_cast<uint16_t>(env.variables->DeclareVariable("n", false, mtInteger));
  }
  void TearDown() override {
    s.Registry().SetRoutine(kProbeGroup, 1, nullptr);
    s.Registry().SetRoutine(kProbeGroup, 2, nullptr);
  }

  bool Walk(std::string& code, uint8_t mode = 3) {
    return s.EvaluateCondition(0, code, mode, error, level);
  }
  bool Walk(const std::string& code, uint8_t mode = 3) {
    std::string copy = code;
    return Walk(copy, mode);
  }
  int64_t Counter() {
    TCvdVariant x;
    uint16_t l = 0;
    EXPECT_EQ(env.variables->EvaluateVariable(counter, 3, x, l), 0);
    return x.AsInteger();
  }
  // (n := n + 1) > 0: true, and counts its evaluations.
  std::string Counted() const {
    return Var(counter) + Op(uint8_t{0xFD}) + Var(counter) + Op('+') + Int(1) + Op(uint8_t{0x85}) +
           Int(0);
  }
  static std::string Cmp(int64_t a, uint8_t op, int64_t b) { return Int(a) + Op(op) + Int(b); }
  static std::string Probe(uint8_t code) {
    return std::string{static_cast<char>(kProbeGroup), static_cast<char>(code)};
  }

  struct TReport {
    uint16_t Code;
    std::u16string Text;
    int32_t Reached;
  };
  TInterpreterEnvironment env;
  TCvdCoreSolver& s = *env.solver;
  uint16_t error = 0;
  uint16_t level = 0;
  uint16_t counter = 0;
  std::vector<TReport> reports;
};

TEST_F(ConditionWalk, AnEmptyConditionIsTrueInEveryMode) {
  const uint16_t never = static_cast<uint16_t>(s.ContextIndexOf(0));
  EXPECT_TRUE(Walk(std::string(), 0));
  EXPECT_EQ(level, never);
  EXPECT_TRUE(Walk(std::string(), 2));
  EXPECT_TRUE(Walk(std::string(), 3));
  EXPECT_EQ(error, 0);
}

TEST_F(ConditionWalk, SkipElementsAreWrittenOnceAndThenShortCircuit) {
  // 1 = 1 OR counted, without a skip element.
  std::string code = Cmp(1, 0x82, 1) + Op('\\') + Counted();
  const size_t orAt = Cmp(1, 0x82, 1).size();
  EXPECT_TRUE(Walk(code));
  EXPECT_EQ(Counter(), 1);
  ASSERT_EQ(code.size(), Cmp(1, 0x82, 1).size() + 1 + 3 + Counted().size());
  EXPECT_EQ(static_cast<uint8_t>(code[orAt + 1]), 0xFC);
  EXPECT_EQ(static_cast<uint8_t>(code[orAt + 2]) | static_cast<uint8_t>(code[orAt + 3]) << 8,
            static_cast<int>(Counted().size()));
  // The code handed back short-circuits and is not copied again.
  const std::string first = code;
  const char* storage = code.data();
  EXPECT_TRUE(Walk(code));
  EXPECT_EQ(Counter(), 1);
  EXPECT_EQ(code, first);
  EXPECT_EQ(code.data(), storage);
  // AND skips when its left side is false; mode 0 never skips.
  std::string both = Cmp(1, 0x82, 2) + Op(',') + Counted();
  EXPECT_FALSE(Walk(both));
  EXPECT_EQ(Counter(), 2);
  EXPECT_FALSE(Walk(both));
  EXPECT_EQ(Counter(), 2);
  Walk(both, 0);
  EXPECT_EQ(Counter(), 3);
  // Nested chains: each operator gets its own skip, the inner ones counted
  // in the outer length.
  std::string nested = Cmp(1, 0x82, 2) + Op('\\') + Op('(') + Cmp(1, 0x82, 1) + Op(',') +
                       Cmp(2, 0x82, 2) + Op(')');
  EXPECT_TRUE(Walk(nested));
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(Walk(nested));
  EXPECT_EQ(nested.size(), Cmp(1, 0x82, 2).size() + 1 + 3 + 1 + 2 * Cmp(1, 0x82, 1).size() + 4 + 1);
}

TEST_F(ConditionWalk, ComparisonsOfEveryOperator) {
  const uint16_t x = static_cast<uint16_t>(env.variables->DeclareVariable("x", false, mtInteger));
  auto range = [&](int64_t lo, int64_t hi) {
    return Var(x) + Op(uint8_t{0x7F}) + Int(lo) + Op(uint8_t{0x81}) + Int(hi);
  };
  for (const int v : {0, 1, 2, 3, 4}) {
    TCvdVariant value;
    SetVariantInteger(value, false, v);
    ASSERT_EQ(env.variables->SetVariableValue(x, value), 0);
    EXPECT_EQ(Walk(range(1, 3)), v >= 1 && v <= 3) << v;
  }
  s.SetStrictTypes(true);
  TCvdVariant null;
  SetVariantNull(null);
  ASSERT_EQ(env.variables->SetVariableValue(x, null), 0);
  EXPECT_FALSE(Walk(range(1, 3)));
  EXPECT_EQ(error, 0);
  s.SetStrictTypes(false);

  struct TCase {
    std::string Code;
    bool Result;
  };
  const std::string in = Op(uint8_t{0x8A});
  std::string list = Int(1) + Op(',') + Int(2) + Op(',') + Int(3);
  std::string listCode;
  AppendValueList(listCode, list);
  const TCase cases[] = {
      {Cmp(1, 0x80, 2), true},  {Cmp(2, 0x80, 2), false}, {Cmp(2, 0x81, 2), true},
      {Cmp(2, 0x83, 2), false}, {Cmp(3, 0x84, 2), true},  {Cmp(2, 0x85, 2), false},
      {Int(5), true},           {Int(0), false},          {Op('~') + Cmp(1, 0x82, 2), true},
      {Str(u"Meier") + Op(uint8_t{0x86}) + Str(u"ei"), true},
      {Str(u"Meier") + Op(uint8_t{0x86}) + Str(u"EI"), false},
      {Str(u"Meier") + Op(uint8_t{0x87}) + Str(u"m*R"), true},
      {Str(u"Meier") + Op(uint8_t{0x87}) + Str(u"m?r"), false},
      {Str(u"Meyer") + Op(uint8_t{0x88}) + Str(u"Meier"), true},
      {Str(u"Meyer") + Op(uint8_t{0x88}) + Str(u"Miller"), false},
      {Int(2) + in + listCode, true},
      {Int(5) + in + listCode, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Walk(c.Code), c.Result) << ::testing::PrintToString(c.Code);
    EXPECT_EQ(error, 0);
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(ConditionWalk, UndecidedComparisonsFollowTheMode) {
  // A negative status makes the comparison undecided, never an error.
  const std::string undecided = Probe(1) + Op(uint8_t{0x82}) + Int(1);
  EXPECT_FALSE(Walk(undecided, 3));
  EXPECT_TRUE(Walk(undecided, 2));
  EXPECT_TRUE(Walk(undecided, 0));
  EXPECT_EQ(error, 0);
  // Undecided OR true is true; undecided AND false is false.
  EXPECT_TRUE(Walk(undecided + Op('\\') + Cmp(1, 0x82, 1), 3));
  EXPECT_FALSE(Walk(undecided + Op(',') + Cmp(1, 0x82, 2), 2));
  EXPECT_TRUE(reports.empty());
}

TEST_F(ConditionWalk, ErrorsStopTheWalkAndAreReportedOnce) {
  struct TCase {
    std::string Code;
    uint16_t Error;
    std::u16string Text;
  };
  const std::string in = Op(uint8_t{0x8A});
  const TCase cases[] = {
      {Int(1) + Op(uint8_t{0x7F}) + Int(0) + Op(uint8_t{0x82}) + Int(3), kErrLogicalOperandMissing,
       u""},
      {Cmp(1, 0x82, 1) + Op(')'), kErrExpected, u"or"},
      {Op('(') + Cmp(1, 0x82, 1), kErrExpected, u")"},
      {Probe(2) + Op(uint8_t{0x82}) + Int(1), kErrNoValue, u""},
      {Cmp(5, 0x86, 5), kErrTextNotAllowed, u"\u0086"},
      {Int(2) + in + Int(5), kErrExpected, u"["},
  };
  for (const TCase& c : cases) {
    reports.clear();
    // The truth value is what the walk reached; the error is what counts.
    Walk(c.Code, 3);
    EXPECT_EQ(error, c.Error) << ::testing::PrintToString(c.Code);
    EXPECT_EQ(level, 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Code, c.Error);
    EXPECT_EQ(reports[0].Text, c.Text);
  }
  // The seam's test reports only whether the condition can be evaluated.
  EXPECT_EQ(s.TestCondition(Cmp(1, 0x82, 2), 3), 0);
  EXPECT_EQ(s.TestCondition(Cmp(1, 0x82, 1) + Op(')'), 3), -kErrExpected);
}

}  // namespace
}  // namespace cvd::test
