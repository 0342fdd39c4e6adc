// Breakpoints and stepping: a scripted host callback drives pause, trace
// into, step over, continue and reset, and the positions it is shown are
// compared with their golden sequence.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/language/symbols/symbol_store.h"
#include "modules/testing/module_fixture.h"
#include "modules/runtime/module_runner.h"

namespace cvd::test {
namespace {

constexpr const char* kDebuggedText =
    "procedure P(a: Integer): Integer\n"  // 1
    " var b = a + 1\n"                      // 2
    " return b\n"                           // 3
    "endproc\n"                             // 4
    "var x = 1\n"                           // 5
    "x := P(x)\n"                           // 6
    "x := x + 1\n"                          // 7
    "x := P(x)\n";                          // 8

class Debugger : public TModuleCompilerFixture {
 protected:
  void SetUp() override {
    TModuleCompilerFixture::SetUp();
    runner_ = std::make_unique<TCvdModuleRunner>(*compiler_);
    compiler_->DebugInfo = true;
    ASSERT_EQ(Compile(kDebuggedText), 0) << compiler_->ErrorArgument();
    runner_->Sleep = [this] { ++sleeps_; };
    // Shown a pause: record the line; then answer with the next command,
    // one wait later, as a host that processes its messages would.
    runner_->DebugCallback = [this](bool paused) {
      if (paused) {
        lines_.push_back(compiler_->CurrentLine);
        waited_ = false;
        return;
      }
      if (!waited_) {
        waited_ = true;
        return;
      }
      compiler_->DebuggerCommand = script_.empty() ? uint8_t{kCommandContinue} : script_.front();
      if (!script_.empty()) script_.pop_front();
    };
  }
  void TearDown() override {
    runner_.reset();
    TModuleCompilerFixture::TearDown();
  }
  std::vector<int32_t> RunWith(uint8_t mode, std::deque<uint8_t> script) {
    script_ = std::move(script);
    lines_.clear();
    compiler_->DebuggerMode = mode;
    TCvdVariant result;
    EXPECT_EQ(runner_->Run(result), 0);
    return lines_;
  }

  std::unique_ptr<TCvdModuleRunner> runner_;
  std::deque<uint8_t> script_;
  std::vector<int32_t> lines_;
  bool waited_ = false;
  int sleeps_ = 0;
};

TEST_F(Debugger, TraceIntoStepOverAndContinueVisitTheGoldenLines) {
  const std::vector<int32_t> lines =
      RunWith(kDebugStep, {kCommandTraceInto, kCommandStepOver, kCommandStepOver, kCommandTraceInto,
                           kCommandTraceInto, kCommandContinue});
  // Line 1's marker stands before the jump over the body; stepping over
  // line 6 runs P without a stop; tracing into line 8 stops in P.
  EXPECT_EQ(lines, (std::vector<int32_t>{1, 5, 6, 7, 8, 2}));
  EXPECT_GT(sleeps_, 0);
}

TEST_F(Debugger, StepOverStopsInACalledProcedureOnlyAtABreakpoint) {
  ASSERT_EQ(compiler_->AddBreakPoint("test.mod", 3), 0);
  const std::vector<int32_t> lines =
      RunWith(kDebugStep, {kCommandContinue});  // from line 1 on to the breakpoint
  EXPECT_EQ(lines, (std::vector<int32_t>{1, 3, 3}));
  // Stepping over line 6 with the breakpoint in P pauses in P; the step
  // over still stands once the call is done, so line 7 pauses too.
  ASSERT_EQ(compiler_->RemoveBreakPoint("test.mod", 3), 0);
  ASSERT_EQ(compiler_->AddBreakPoint("test.mod", 6), 0);
  ASSERT_EQ(compiler_->AddBreakPoint("test.mod", 3), 0);
  EXPECT_EQ(RunWith(kDebugRun, {kCommandStepOver, kCommandContinue, kCommandContinue}),
            (std::vector<int32_t>{6, 3, 7, 3}));
}

TEST_F(Debugger, BreakpointsByModuleFileAndLine) {
  EXPECT_EQ(compiler_->AddBreakPoint("other.mod", 3), -20);
  EXPECT_EQ(compiler_->ErrorArgument(), "other.mod");
  EXPECT_EQ(compiler_->RemoveBreakPoint("other", 3), -20);
  ASSERT_EQ(compiler_->AddBreakPoint("TEST.MOD", 7), 0);
  ASSERT_EQ(compiler_->AddBreakPoint("test", 7), 0);
  ASSERT_EQ(compiler_->AddBreakPoint("test.mod", 99), 0);  // any line is taken
  EXPECT_EQ(compiler_->GetBreakPointLines("test.mod"), (std::vector<uint32_t>{7, 7, 99}));
  ASSERT_EQ(compiler_->RemoveBreakPoint("test.mod", 7), 0);
  EXPECT_EQ(compiler_->GetBreakPointLines("test.mod"), (std::vector<uint32_t>{7, 99}));
  EXPECT_EQ(RunWith(kDebugRun, {kCommandContinue}), (std::vector<int32_t>{7}));
  EXPECT_TRUE(compiler_->GetBreakPointLines("missing.mod").empty());
}

TEST_F(Debugger, ResetEndsTheRunAndEveryLaterRunAtItsFirstLine) {
  EXPECT_EQ(RunWith(kDebugStep, {kCommandTraceInto, kCommandReset}), (std::vector<int32_t>{1, 5}));
  EXPECT_EQ(compiler_->DebuggerMode, kDebugReset);
  TCvdVariant result;
  EXPECT_EQ(runner_->Run(result), 0);
  EXPECT_TRUE(lines_.size() == 2u);
  // A pause command while running stops at the next line.
  compiler_->DebuggerCommand = kCommandPause;
  EXPECT_EQ(RunWith(kDebugRun, {kCommandContinue}), (std::vector<int32_t>{1}));
}

// Paused in P, called by "x := P(x)": the reset leaves P without a value,
// and that is no error of the program.
TEST_F(Debugger, ResetInsideAProcedureWhoseValueIsUsedEndsWithoutAnError) {
  EXPECT_EQ(RunWith(kDebugStep, {kCommandTraceInto, kCommandTraceInto, kCommandTraceInto, kCommandReset}),
            (std::vector<int32_t>{1, 5, 6, 2}));
  EXPECT_EQ(compiler_->ErrorCode(), 0);
  EXPECT_EQ(session_->Services().ErrorCode(), 0);
  EXPECT_FALSE(session_->ProgramStopped);
}

// What a host shows of the variables while paused in P: the call's own
// above every global, each under its name with this call's value, and
// nothing of them left once the run is done. The second call of P reuses
// the first one's variables and must show its own values all the same.
TEST_F(Debugger, APauseInsideACallShowsThatCallsVariablesOnTop) {
  ASSERT_EQ(compiler_->AddBreakPoint("test.mod", 3), 0);
  TCvdLanguageVariables& variables = compiler_->Variables();
  const uint16_t globals = variables.HighestVariableNo();
  std::vector<std::string> shown;
  const auto show = [&] {
    const uint16_t highest = variables.HighestVariableNo();
    std::string line = std::to_string(highest - globals) + ":";
    for (uint16_t n = highest; n > globals; --n) {
      std::string name;
      TMelloType type = 0;
      TCvdVariant value;
      uint16_t level = 0;
      if (!variables.GetVariableNameAndType(n, name, type) || variables.EvaluateVariable(n, 3, value, level) != 0) {
        line += " ?";
        continue;
      }
      line += " " + name + "=" + std::to_string(value.AsInteger());
    }
    shown.push_back(line);
  };
  const std::function<void(bool)> host = runner_->DebugCallback;
  runner_->DebugCallback = [&](bool paused) {
    if (paused) show();
    host(paused);
  };
  EXPECT_EQ(RunWith(kDebugRun, {kCommandContinue, kCommandContinue}), (std::vector<int32_t>{3, 3}));
  EXPECT_EQ(shown, (std::vector<std::string>{"2: b=2 a=1", "2: b=4 a=3"}));
  EXPECT_EQ(variables.HighestVariableNo(), globals);
}

TEST_F(Debugger, ProgramsWithoutDebugInformationNeverPause) {
  compiler_->DebugInfo = false;
  ASSERT_EQ(Compile(kDebuggedText), 0);
  ASSERT_EQ(compiler_->AddBreakPoint("test.mod", 6), 0);
  EXPECT_TRUE(RunWith(kDebugStep, {}).empty());
}

}  // namespace
}  // namespace cvd::test
