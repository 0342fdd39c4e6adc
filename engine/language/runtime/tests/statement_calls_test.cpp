// The statement run loop on scripted steps: separators, marks, errors and
// a step that does not move.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/runtime/statement_calls.h"

namespace cvd {
namespace {

// Steps that jump to the given positions with the given answers, recording
// where each one started.
struct TScriptedSteps {
  struct TStep {
    int32_t To;
    uint16_t Answer;
  };
  std::vector<TStep> Steps;
  std::vector<int32_t> Starts;
  TCvdStatementStep Step() {
    return [this](int32_t& position) -> uint16_t {
      Starts.push_back(position);
      if (Starts.size() > Steps.size()) return kErrInternal;
      const TStep& s = Steps[Starts.size() - 1];
      position = s.To;
      return s.Answer;
    };
  }
};

TEST(StatementLoop, SeparatorsMarksAndErrorsEndTheRunTheirWay) {
  // "a;b;" as four code bytes a ; b ; : two statements.
  TScriptedSteps two{{{2, 0}, {4, 0}}, {}};
  TCvdStatementLoopEnd end = RunStatementLoop("a;b;", two.Step());
  EXPECT_EQ(end.Error, 0);
  EXPECT_EQ(two.Starts, (std::vector<int32_t>{1, 3}));

  // No ";" after the first statement: error 56 at its end, raised here.
  TScriptedSteps missing{{{2, 0}, {3, 0}}, {}};
  end = RunStatementLoop("ab", missing.Step());
  EXPECT_EQ(end.Error, kErrExpected);
  EXPECT_EQ(end.Position, 2);
  EXPECT_TRUE(end.Raised);
  EXPECT_EQ(missing.Starts.size(), 1u);

  // A negative mark lets the loop go on at the same place.
  TScriptedSteps marked{{{2, static_cast<uint16_t>(-1)}, {3, 0}}, {}};
  end = RunStatementLoop("ab", marked.Step());
  EXPECT_EQ(end.Error, 0);
  EXPECT_EQ(marked.Starts, (std::vector<int32_t>{1, 2}));

  // A step's own error ends the run, not raised again.
  TScriptedSteps failing{{{2, 44}, {4, 0}}, {}};
  end = RunStatementLoop("a;b;", failing.Step());
  EXPECT_EQ(end.Error, 44);
  EXPECT_FALSE(end.Raised);
  EXPECT_EQ(failing.Starts.size(), 1u);
}

TEST(StatementLoop, AStepThatDoesNotMoveEndsTheRun) {
  for (const uint16_t answer : {uint16_t{0}, static_cast<uint16_t>(-1)}) {
    TScriptedSteps stuck{{{1, answer}, {1, answer}, {1, answer}}, {}};
    const TCvdStatementLoopEnd end = RunStatementLoop("abc", stuck.Step());
    EXPECT_EQ(end.Error, kErrIncompleteExpression);
    EXPECT_TRUE(end.Raised);
    EXPECT_EQ(end.Position, 1);
    EXPECT_EQ(stuck.Starts.size(), 1u);
  }
  // Nor does one that moves backwards.
  TScriptedSteps back{{{3, static_cast<uint16_t>(-1)}, {2, 0}}, {}};
  EXPECT_EQ(RunStatementLoop("abcd", back.Step()).Error, kErrIncompleteExpression);
}

}  // namespace
}  // namespace cvd
