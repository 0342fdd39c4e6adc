// The engine wires a session's language: the compiler it attaches has the
// session's interpreter as its trial evaluator, and a compiler made alone
// compiles without one.
#include <gtest/gtest.h>

#include <memory>

#include "engine/foundation/session/services.h"
#include "engine/foundation/session/session_list.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/compiler/text_compiler.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/values/mello_types.h"
#include "engine/runtime/engine.h"
#include "engine/session/core/local_session.h"

namespace cvd {
namespace {

class SessionLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<TCvdLocalSession>();
    session_ = owned.get();
    handle_ = Sessions().Add(std::move(owned));
    ASSERT_GT(handle_, 0);
    ASSERT_EQ(session_->Open(static_cast<TCvdSessionHandle>(handle_), engine_.Parts()), 0);
    session_->AttachDatabaseDirectory(dir_.EngineName());
  }
  void TearDown() override {
    if (handle_ > 0) Sessions().Remove(handle_);
  }

  testing_support::TTempDirectory dir_;
  TCvdEngine engine_;
  TCvdLocalSession* session_ = nullptr;
  int handle_ = 0;
};

TEST_F(SessionLanguage, TheEnginesCoderTypesDefinitionsThroughTheSessionsInterpreter) {
  auto* coder = session_->Services().LanguagePart<TCvdCoreCoder>();
  auto* solver = session_->Services().LanguagePart<TCvdCoreSolver>();
  ASSERT_NE(coder, nullptr);
  ASSERT_NE(solver, nullptr);
  EXPECT_EQ(coder->TrialEvaluator, solver);

  TCvdVariableDefinition d;
  coder->ParseVariableDefinition(0, "half = 2.5 * 2", d);
  EXPECT_EQ(d.CompileError, 0);
  EXPECT_EQ(d.EvaluationError, 0);
  EXPECT_EQ(d.ValueType, mtFloat);
  EXPECT_DOUBLE_EQ(d.Value.AsFloat(), 5.0);

  // The interpreter gone first, the coder it served is left without one.
  session_->Services().AttachSolver(nullptr);
  EXPECT_EQ(coder->TrialEvaluator, nullptr);
  // Nothing finds the interpreter once it is gone; the coder stays listed.
  EXPECT_EQ(session_->Services().LanguagePart<TCvdCoreSolver>(), nullptr);
  EXPECT_EQ(session_->Services().LanguagePart<ICvdModuleSolver>(), nullptr);
  EXPECT_EQ(session_->Services().LanguagePart<ICvdModuleCoder>(), coder);
}

TEST_F(SessionLanguage, ACoderMadeAloneCompilesWithoutTrialEvaluation) {
  TCvdServices services(TCvdSessionHandle{7}, &engine_.Parts());
  services.AttachCoder(services.LanguageFactory().CreateCoder(services));
  auto* coder = services.LanguagePart<TCvdCoreCoder>();
  ASSERT_NE(coder, nullptr);
  EXPECT_EQ(coder->TrialEvaluator, nullptr);

  TCvdVariableDefinition d;
  coder->ParseVariableDefinition(0, "half = 2.5 * 2", d);
  EXPECT_EQ(d.CompileError, 0);
  EXPECT_FALSE(d.Code.empty());
  // Nothing evaluated the code: the definition takes the type of no value.
  EXPECT_EQ(d.EvaluationError, 0);
  EXPECT_EQ(d.ValueType, mtInteger);
}

}  // namespace
}  // namespace cvd
