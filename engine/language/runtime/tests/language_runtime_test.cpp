// The language an engine gets: the real symbol store, compiler and
// interpreter, tied together as a database open does it, with the routine
// groups in the factory's own registry.
#include "engine/language/runtime/language_runtime.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/foundation/session/engine_parts.h"
#include "engine/foundation/session/services.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/error_object.h"
#include "engine/language/interpreter/record_loops.h"
#include "engine/language/io/ram_text.h"
#include "engine/language/objects/exception_class.h"
#include "engine/language/objects/script_objects.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::test {
namespace {

// Engines whose language is a runtime factory.
class RuntimeLanguage : public ::testing::Test {
 protected:
  // Services made as a session of an engine with Factory's language makes
  // them, with the open's language step.
  std::unique_ptr<TCvdServices> OpenedServices(TCvdRuntimeLanguageFactory& factory) {
    auto& engine = *engines_.emplace_back(std::make_unique<TCvdEngineParts>());
    engine.Add<TCvdLanguageFactory>(factory);
    auto services = std::make_unique<TCvdServices>(TCvdSessionHandle{5}, &engine);
    services->LanguageFactory().AttachCoderAndSolver(*services);
    AttachRuntimeVariables(*services);
    return services;
  }
  std::unique_ptr<TCvdServices> OpenedServices() { return OpenedServices(factory_); }

  // Compiles Text with Services' coder and evaluates it with its
  // interpreter, running.
  static TCvdVariant ValueOf(TCvdServices& services, std::u16string_view text) {
    auto& solver = dynamic_cast<TCvdCoreSolver&>(*services.Solver());
    solver.Running = true;  // routines act only while code runs
    std::string code;
    TCvdRelationSet used{};
    TCvdVariant value;
    EXPECT_GE(services.Coder()->Compile(0, 0, code, used, text), 0);
    EXPECT_EQ(solver.EvaluateDefault(0, code, value), 0) << solver.ErrorText().size();
    return value;
  }

  TCvdRuntimeLanguageFactory factory_;
  std::vector<std::unique_ptr<TCvdEngineParts>> engines_;
};

TEST_F(RuntimeLanguage, ItsRegistryHoldsTheRoutineGroupsAndItsInterpretersUseIt) {
  // 1 of group 200 (Day), the record-set entry, the index routines
  // of the table group (27: IndName) and the terminal's key polling.
  TCvdLanguageRegistry& registry = factory_.Registry();
  EXPECT_NE(registry.Routine(200, 1), nullptr);
  EXPECT_NE(registry.RecordSetRoutine(), nullptr);
  EXPECT_NE(registry.Routine(0xCB, 27), nullptr);
  EXPECT_NE(registry.KeyPoller(), nullptr);
  // Nothing of the layers above until the engine sets it.
  EXPECT_EQ(registry.QueryPlanFactory(), nullptr);
  EXPECT_EQ(registry.ExternalProcedures(), nullptr);
  EXPECT_FALSE(static_cast<bool>(registry.DBaseHooks().ExportTable));
  const auto services = OpenedServices();
  EXPECT_EQ(&dynamic_cast<TCvdCoreSolver&>(*services->Solver()).Registry(), &registry);
}

// Two engines in one process: a routine, the key poller and the plan
// factory of one are not the other's.
TEST_F(RuntimeLanguage, TwoEnginesSideBySideSeeOnlyTheirOwnRegistrations) {
  TCvdRuntimeLanguageFactory otherFactory;
  // The other engine's Year answers the negated year: a handler of its own
  // for one code of group 200.
  constexpr uint8_t kDateGroup = 200;
  constexpr uint8_t kYearCode = 3;
  static TCvdRoutineHandler standardYear = nullptr;
  standardYear = factory_.Registry().Routine(kDateGroup, kYearCode);
  ASSERT_NE(standardYear, nullptr);
  ASSERT_TRUE(otherFactory.Registry().SetRoutine(
      kDateGroup, kYearCode, [](TCvdCoreSolver& solver, uint8_t code, TCvdVariant& value) {
        standardYear(solver, code, value);
        if (solver.Error() == 0) SetVariantInteger(value, false, -value.AsInteger());
      }));
  struct TFixedKey final : ICvdKeyPoller {
    explicit TFixedKey(char16_t key) : Key(key) {}
    std::optional<char16_t> Poll(std::u16string_view) override { return Key; }
    char16_t Key;
  } keyA(u'a'), keyB(u'b');
  factory_.Registry().SetKeyPoller(&keyA);
  otherFactory.Registry().SetKeyPoller(&keyB);
  struct TNoPlans final : ICvdQueryPlanFactory {
    std::unique_ptr<TCvdLinkPlan> NewPlan(TCvdSessionContext&) override { return nullptr; }
  } plansB;
  otherFactory.Registry().SetQueryPlanFactory(&plansB);

  const auto servicesA = OpenedServices(factory_);
  const auto servicesB = OpenedServices(otherFactory);
  auto& solverA = dynamic_cast<TCvdCoreSolver&>(*servicesA->Solver());
  auto& solverB = dynamic_cast<TCvdCoreSolver&>(*servicesB->Solver());
  // Interleaved, so that neither can have replaced the other's.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ValueOf(*servicesA, u"Year(MakeDate(2005, 1, 1))").AsInteger(), 2005);
    EXPECT_EQ(ValueOf(*servicesB, u"Year(MakeDate(2005, 1, 1))").AsInteger(), -2005);
    EXPECT_EQ(solverA.PollKey(u""), u"a");
    EXPECT_EQ(solverB.PollKey(u""), u"b");
    // The routines the other engine left alone are the same.
    EXPECT_EQ(ValueOf(*servicesB, u"Val('1 + 2 * 3')").AsInteger(), 7);
  }
  EXPECT_EQ(solverA.Registry().QueryPlanFactory(), nullptr);
  EXPECT_EQ(solverB.Registry().QueryPlanFactory(), &plansB);
  EXPECT_EQ(factory_.Registry().Routine(kDateGroup, kYearCode), standardYear);
}

TEST_F(RuntimeLanguage, ServicesOfAnotherEngineKeepTheirOwnLanguage) {
  const auto services = OpenedServices();
  EXPECT_EQ(&services->LanguageFactory(), &factory_);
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
  EXPECT_EQ(solver->Objects().ObjectClassId(value.ObjectId()), classId);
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
