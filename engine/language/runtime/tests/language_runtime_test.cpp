// The language a real engine gives its sessions: the real symbol store,
// compiler and interpreter, tied together as a database open does it.
#include "engine/language/runtime/language_runtime.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/foundation/session/services.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/error_object.h"
#include "engine/language/io/ram_text.h"
#include "engine/language/objects/exception_class.h"
#include "engine/language/objects/script_objects.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::test {
namespace {

// An engine whose language is the runtime factory.
class RuntimeLanguage : public ::testing::Test {
 protected:
  RuntimeLanguage() { engine_.Add<TCvdLanguageFactory>(factory_); }

  // Services made as a session makes them, with the open's language step.
  std::unique_ptr<TCvdServices> OpenedServices() {
    auto services = std::make_unique<TCvdServices>(TCvdSessionHandle{5}, &engine_);
    services->AttachCoder(services->LanguageFactory().CreateCoder(*services));
    services->AttachSolver(services->LanguageFactory().CreateSolver(*services));
    AttachRuntimeVariables(*services);
    return services;
  }

  TCvdRuntimeLanguageFactory factory_;
  TCvdEngineParts engine_;
};

TEST_F(RuntimeLanguage, ServicesOfTheEngineUseItAndItsRoutines) {
  const auto services = OpenedServices();
  EXPECT_EQ(&services->LanguageFactory(), &factory_);
  EXPECT_EQ(&services->LanguageFactory().RamText(), &ProcessRamText());
  // The built-in routine groups came with it (1 of group 200: a date part).
  EXPECT_NE(FindRoutine(200, 1), nullptr);
  // Services of another engine keep their own language.
  TTestLanguageFactory other;
  TCvdEngineParts otherEngine;
  otherEngine.Add<TCvdLanguageFactory>(other);
  TCvdServices otherServices(TCvdSessionHandle{6}, &otherEngine);
  EXPECT_EQ(&otherServices.LanguageFactory(), &other);
  EXPECT_EQ(dynamic_cast<TCvdLanguageVariables*>(&otherServices.Variables()), nullptr);
}

TEST_F(RuntimeLanguage, ServicesGetTheRealStoreCompilerAndInterpreterTiedTogether) {
  const auto services = OpenedServices();
  auto* variables = dynamic_cast<TCvdLanguageVariables*>(&services->Variables());
  ASSERT_NE(variables, nullptr);
  EXPECT_NE(dynamic_cast<TCvdCoreCoder*>(services->Coder()), nullptr);
  EXPECT_NE(dynamic_cast<TCvdCoreSolver*>(services->Solver()), nullptr);
  // The store evaluates its defined variables through the interpreter.
  EXPECT_TRUE(static_cast<bool>(variables->OnEvaluate));
  EXPECT_EQ(variables->FindSystemVariable("Fehler"),
            TCvdLanguageVariables::SystemVariableNumber(1));
  // The error object: system variable 10 holds one object of "Exception".
  ASSERT_EQ(variables->SystemVariableCount(), kExceptionSystemVariable);
  const uint16_t number = variables->FindSystemVariable("Error");
  EXPECT_EQ(number, TCvdLanguageVariables::SystemVariableNumber(kExceptionSystemVariable));
  TCvdVariant value;
  uint16_t level = 0;
  ASSERT_EQ(variables->EvaluateVariable(number, 0, value, level), 0);
  const TMelloType classId = ObjectClasses().IndexOfName(kExceptionClassName);
  ASSERT_NE(classId, 0);
  EXPECT_EQ(value.ValueType(), classId);
  auto* solver = dynamic_cast<TCvdCoreSolver*>(services->Solver());
  ASSERT_NE(solver, nullptr);
  EXPECT_EQ(solver->ObjectClassId(value.ObjectId()), classId);
  // A second open step adds nothing.
  AttachRuntimeVariables(*services);
  EXPECT_EQ(variables->SystemVariableCount(), kExceptionSystemVariable);
}

TEST_F(RuntimeLanguage, TextsCompileAndRunWithTheRoutineGroups) {
  const auto services = OpenedServices();
  auto* solver = dynamic_cast<TCvdCoreSolver*>(services->Solver());
  ASSERT_NE(solver, nullptr);
  solver->Running = true;  // routines act only while code runs
  // Val compiles its text at run time through the same coder.
  const struct {
    std::u16string_view text;
    int64_t value;
  } cases[] = {{u"Val('1 + 2 * 3')", 7}, {u"Year(MakeDate(2005, 1, 1)) - 2000", 5}};
  for (const auto& c : cases) {
    std::string code;
    TCvdRelationSet used{};
    ASSERT_GE(services->Coder()->Compile(0, 0, code, used, c.text), 0);
    TCvdVariant value;
    ASSERT_EQ(solver->EvaluateDefault(0, code, value), 0);
    EXPECT_EQ(value.AsInteger(), c.value);
  }
}

}  // namespace
}  // namespace cvd::test
