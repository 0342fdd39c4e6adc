// The language hands the module compiler its coder and interpreter through
// the interfaces of what modules ask of them, its store and external calls
// as it listed them, and its scopes give back what they took even when the
// code between them throws.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/language/external/external_calls.h"
#include "engine/language/symbols/symbol_store.h"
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
  ICvdModuleSolver& solver = compiler_->Solver();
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

// The library procedures go aside with the tables and come back with them:
// when the code between throws, after a Keep by the matching restore, and
// when they cannot be set aside (then only the tables went, and nothing of
// the stack below is taken for theirs).
TEST_F(RuntimeLanguage, AProgramWithItsLibraryProceduresComesBackOnEveryPath) {
  ASSERT_EQ(Compile("var kept = 5\n"), 0) << compiler_->ErrorArgument();
  TCvdLanguageVariables& variables = compiler_->Variables();
  TCvdExternalCalls* external = RuntimeExternalCallsOf(session_->Services());
  ASSERT_NE(external, nullptr);
  TCvdStack& stack = session_->Services().Stack();
  TMemberAttributes procedure;
  procedure.Name = "Beep";
  procedure.Signature = {{"", mtInteger}};
  ASSERT_EQ(external->AddFunction(procedure, "", {}), 1);
  const uint16_t modules = variables.ModuleCount();
  const size_t blocks = stack.BlockCount();
  const auto asBefore = [&](int32_t procedures) {
    EXPECT_EQ(variables.ModuleCount(), modules);
    EXPECT_EQ(variables.FindVariable("kept") != 0, true);
    EXPECT_EQ(external->FunctionCount(), procedures);
    EXPECT_EQ(stack.BlockCount(), blocks);
  };
  ASSERT_GT(modules, 0);

  EXPECT_THROW(
      {
        const TCvdProgramAsideScope aside(variables, external, stack);
        EXPECT_EQ(variables.ModuleCount(), 0);
        external->Clear();
        throw std::runtime_error("the load failed");
      },
      std::runtime_error);
  asBefore(1);

  {
    TCvdProgramAsideScope aside(variables, external, stack);
    aside.Keep();
  }
  EXPECT_EQ(variables.ModuleCount(), 0);
  RestoreProgramAside(variables, external, stack);
  asBefore(1);

  procedure.Name = std::string(0x10000, 'L');  // longer than a saved name may be
  ASSERT_EQ(external->AddFunction(procedure, "", {}), 1);
  {
    const TCvdProgramAsideScope aside(variables, external, stack);
    EXPECT_NE(aside.ExternalError(), 0);
    EXPECT_EQ(variables.ModuleCount(), 0);
  }
  asBefore(2);
}

}  // namespace
}  // namespace cvd::test
