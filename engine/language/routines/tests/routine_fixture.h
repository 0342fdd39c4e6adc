// Test-only: routines run the way scripts run them, from source text
// compiled by the session's text compiler and evaluated by the
// interpreter of the production language, with this library's routine
// groups in the factory's registry.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/session/services.h"
#include "engine/foundation/session/variant.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/testing/language_engine.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/io/session_texts.h"

namespace cvd::test {

class RoutineTest : public ::testing::Test {
 protected:
  RoutineTest() { s.Running = true; }
  ~RoutineTest() override { services_.reset(); }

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

  // Services of Engine, whose language is Factory.
  static std::unique_ptr<TCvdServices> MakeServices(TCvdLanguageFactory& factory,
                                                    TLanguageTestEngine& engine) {
    auto services = std::make_unique<TCvdServices>(TCvdSessionHandle{3}, &engine.Parts());
    factory.AttachCoderAndSolver(*services);
    dynamic_cast<TCvdLanguageVariables&>(services->Variables()).InitSystemVariables();
    return services;
  }

  TCvdRuntimeLanguageFactory factory_;
  TLanguageTestEngine engine_{factory_};
  std::unique_ptr<TCvdServices> services_ = MakeServices(factory_, engine_);
  // The session's text files and in-memory text.
  TCvdLanguageTexts& Texts() { return LanguageTexts(*services_); }
  TCvdCoder* coder_ = services_->Coder();

 public:
  TCvdCoreSolver& s = dynamic_cast<TCvdCoreSolver&>(*services_->Solver());
  TCvdVariant value;
};

}  // namespace cvd::test
