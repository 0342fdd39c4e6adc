// The language hands the module compiler its own objects typed, and its
// scopes give back what they took even when the code between them throws.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/language/interpreter/core_solver.h"
#include "engine/language/runtime/runtime_language.h"
#include "modules/testing/module_fixture.h"

namespace cvd::test {
namespace {

using RuntimeLanguage = TModuleCompilerFixture;

TEST_F(RuntimeLanguage, TheSessionsObjectsComeTypedFromTheLanguage) {
  const TCvdRuntimeLanguage language = RuntimeLanguageOf(session_->Services());
  EXPECT_EQ(&language.Coder, &compiler_->Coder());
  EXPECT_EQ(&language.Solver, &compiler_->Solver());
  EXPECT_EQ(&language.Variables, &compiler_->Variables());
  EXPECT_EQ(language.ExternalCalls, RuntimeExternalCallsOf(session_->Services()));
  EXPECT_NE(language.ExternalCalls, nullptr);
}

TEST_F(RuntimeLanguage, CheckOnlyEndsWithItsScopeAlsoWhenTheCheckThrows) {
  TCvdCoreSolver& solver = compiler_->Solver();
  ASSERT_FALSE(solver.CheckOnly());
  {
    const TCvdCheckOnlyScope check(solver);
    EXPECT_TRUE(solver.CheckOnly());
  }
  EXPECT_FALSE(solver.CheckOnly());
  EXPECT_THROW(
      {
        const TCvdCheckOnlyScope check(solver);
        throw std::runtime_error("the trial failed");
      },
      std::runtime_error);
  EXPECT_FALSE(solver.CheckOnly());
}

TEST_F(RuntimeLanguage, AProgramSetAsideComesBackWhenItsScopeEnds) {
  ASSERT_EQ(Compile("var kept = 5\n"), 0) << compiler_->ErrorArgument();
  TCvdLanguageVariables& variables = compiler_->Variables();
  const uint16_t modules = variables.ModuleCount();
  ASSERT_GT(modules, 0);
  {
    const TCvdStoreAsideScope aside(variables);
    EXPECT_EQ(variables.ModuleCount(), 0);
  }
  EXPECT_EQ(variables.ModuleCount(), modules);
}

}  // namespace
}  // namespace cvd::test
