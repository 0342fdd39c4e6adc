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
#include "engine/foundation/session/services.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/io/ram_text.h"
#include "engine/language/symbols/symbol_store.h"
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

// The language as scripts meet it in a session: the symbol store, the
// expression coder above and the interpreter, with the process's RAM text.
class TRoutineLanguageFactory final : public TCvdLanguageFactory {
 public:
  std::unique_ptr<TCvdVariables> CreateVariables(TCvdStack& stack, TCvdSorter& sorter) override {
    return std::make_unique<TCvdLanguageVariables>(stack, sorter);
  }
  std::unique_ptr<TExternalCalls> CreateExternalCalls() override {
    return NullLanguageFactory().CreateExternalCalls();
  }
  std::unique_ptr<TCvdCoder> CreateCoder(TCvdServices& services) override {
    return std::make_unique<TExpressionCoder>(
        services, dynamic_cast<TCvdLanguageVariables&>(services.Variables()));
  }
  std::unique_ptr<TCvdSolver> CreateSolver(TCvdServices& services) override {
    return std::make_unique<TCvdCoreSolver>(services);
  }
  TCvdRamText& RamText() override { return ProcessRamText(); }
};

class RoutineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterLanguageRoutines(); }

  RoutineTest() { s.Running = true; }
  ~RoutineTest() override {
    services_.reset();
    RegisterLanguageFactory(nullptr);
  }

  // Compiles Text as an expression; the code.
  std::string Compiled(std::u16string_view text) {
    std::string code;
    TCvdRelationSet used{};
    EXPECT_EQ(coder_->Compile(0, 0, code, used, text), 0)
        << services_->GetErrorMessage() << " in " << ::testing::PrintToString(text);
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

  // The factory stays registered until the fixture goes.
  static std::unique_ptr<TCvdServices> MakeServices(TRoutineLanguageFactory& factory) {
    RegisterLanguageFactory(&factory);
    auto services = std::make_unique<TCvdServices>(TCvdSessionHandle{3});
    services->AttachCoder(factory.CreateCoder(*services));
    services->AttachSolver(factory.CreateSolver(*services));
    dynamic_cast<TCvdLanguageVariables&>(services->Variables()).InitSystemVariables();
    return services;
  }

  TRoutineLanguageFactory factory_;
  std::unique_ptr<TCvdServices> services_ = MakeServices(factory_);
  TExpressionCoder* coder_ = dynamic_cast<TExpressionCoder*>(services_->Coder());

 public:
  TCvdCoreSolver& s = dynamic_cast<TCvdCoreSolver&>(*services_->Solver());
  TCvdVariant value;
};

}  // namespace cvd::test
