// The language a session gets when nothing else is registered: the real
// symbol store, compiler and interpreter, tied together as a database open
// does it.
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

// Leaves the process with no factory registered, whatever a test did.
class RuntimeLanguage : public ::testing::Test {
 protected:
  void SetUp() override { RegisterLanguageFactory(nullptr); }
  void TearDown() override { RegisterLanguageFactory(nullptr); }

  // Services made as a session makes them, with the open's language step.
  std::unique_ptr<TCvdServices> OpenedServices() {
    auto services = std::make_unique<TCvdServices>(TCvdSessionHandle{5});
    services->AttachCoder(LanguageFactory().CreateCoder(*services));
    services->AttachSolver(LanguageFactory().CreateSolver(*services));
    AttachRuntimeVariables(*services);
    return services;
  }
};

TEST_F(RuntimeLanguage, TakesThePlaceOnlyOfTheNullLanguage) {
  TTestLanguageFactory other;
  RegisterLanguageFactory(&other);
  UseRuntimeLanguage();
  EXPECT_EQ(&LanguageFactory(), &other) << "a registered factory stays";
  RegisterLanguageFactory(nullptr);
  UseRuntimeLanguage();
  EXPECT_EQ(&LanguageFactory(), &RuntimeLanguageFactory());
  EXPECT_EQ(&LanguageFactory().RamText(), &ProcessRamText());
  // The built-in routine groups came with it (1 of group 200: a date part).
  EXPECT_NE(FindRoutine(200, 1), nullptr);
}

TEST_F(RuntimeLanguage, ServicesGetTheRealStoreCompilerAndInterpreterTiedTogether) {
  UseRuntimeLanguage();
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
  UseRuntimeLanguage();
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
