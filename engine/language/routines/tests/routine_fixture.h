// Test-only: routines run the way scripts run them, from source text
// compiled by the session's coder and evaluated by the interpreter, with
// this library's routine groups registered.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/session/variant.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/language/routines/routines.h"

namespace cvd::test {

// A coder whose Compile entry point takes one expression, which is all Val
// and ValStr ask of the session's compiler.
class TExpressionCoder final : public TCvdCoreCoder {
 public:
  using TCvdCoreCoder::TCvdCoreCoder;
  int16_t Compile(int, uint16_t relationHandle, std::string& code, TCvdRelationSet&,
                  std::u16string_view text) override {
    code.clear();
    int16_t rc = BeginSource(relationHandle, std::u16string(text));
    if (rc >= 0) rc = CompileExpression();
    if (rc < 0) return rc;
    code = Code;
    return 0;
  }
};

class RoutineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterLanguageRoutines(); }

  RoutineTest() {
    auto coder = std::make_unique<TExpressionCoder>(*env.services, *env.variables);
    coder->TrialEvaluator = env.solver;
    coder_ = coder.get();
    env.services->AttachCoder(std::move(coder));
    s.Running = true;
  }

  // Compiles Text as an expression; the code.
  std::string Compiled(std::u16string_view text) {
    std::string code;
    TCvdRelationSet used{};
    EXPECT_EQ(coder_->Compile(0, 0, code, used, text), 0)
        << env.services->GetErrorMessage() << " in " << ::testing::PrintToString(text);
    return code;
  }
  // Compiles and evaluates Text in Mode (3 executes, 0 is the compiler's
  // type probe): the error; the value in Value.
  uint16_t Run(std::u16string_view text, uint8_t mode = 3) {
    return RunCode(Compiled(text), mode);
  }
  uint16_t RunCode(const std::string& code, uint8_t mode = 3) {
    ClearVariant(value);
    int32_t position = 1;
    uint16_t level = 0;
    return s.Evaluate(0, code, position, mode, value, level);
  }
  // The value of Text, which must evaluate without error.
  const TCvdVariant& Value(std::u16string_view text) {
    EXPECT_EQ(Run(text), 0) << ::testing::PrintToString(text) << " "
                            << ::testing::PrintToString(s.ErrorText());
    return value;
  }
  int64_t IntegerOf(std::u16string_view text) { return Value(text).AsInteger(); }
  double RealOf(std::u16string_view text) { return Value(text).AsFloat(); }
  std::u16string TextOf(std::u16string_view text) { return Value(text).Text(); }
  // Each source text evaluates to its text.
  void ExpectTexts(std::initializer_list<std::pair<std::u16string, std::u16string>> cases) {
    for (const auto& [text, expected] : cases) {
      EXPECT_EQ(TextOf(text), expected) << ::testing::PrintToString(text);
    }
  }

  TInterpreterEnvironment env;
  TCvdCoreSolver& s = *env.solver;
  TCvdVariant value;

 private:
  TExpressionCoder* coder_ = nullptr;
};

}  // namespace cvd::test
