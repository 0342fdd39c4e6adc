#include "engine/language/runtime/language_runtime.h"

#include <memory>

#include "engine/foundation/session/services.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/io/ram_text.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/symbols/variable_objects.h"

namespace cvd {

namespace {

// The flag byte of the error variable: a variable of the session, not of a
// module.
constexpr uint8_t kExceptionVariableFlags = 16;

}  // namespace

std::unique_ptr<TCvdVariables> TCvdRuntimeLanguageFactory::CreateVariables(TCvdStack& stack,
                                                                         TCvdSorter& sorter) {
  return std::make_unique<TCvdLanguageVariables>(stack, sorter);
}

std::unique_ptr<TExternalCalls> TCvdRuntimeLanguageFactory::CreateExternalCalls() {
  // The table of external library procedures is filled by declarations;
  // until a program declares one it is empty.
  return NullLanguageFactory().CreateExternalCalls();
}

std::unique_ptr<TCvdCoder> TCvdRuntimeLanguageFactory::CreateCoder(TCvdServices& services) {
  return std::make_unique<TCvdCoreCoder>(
      services, dynamic_cast<TCvdLanguageVariables&>(services.Variables()));
}

std::unique_ptr<TCvdSolver> TCvdRuntimeLanguageFactory::CreateSolver(TCvdServices& services) {
  return std::make_unique<TCvdCoreSolver>(services);
}

TCvdRamText& TCvdRuntimeLanguageFactory::RamText() { return ProcessRamText(); }

TCvdLanguageFactory& RuntimeLanguageFactory() {
  static TCvdRuntimeLanguageFactory factory;
  return factory;
}

void UseRuntimeLanguage() {
  if (&LanguageFactory() == &NullLanguageFactory()) RegisterLanguageFactory(&RuntimeLanguageFactory());
}

void AttachRuntimeVariables(TCvdServices& services) {
  auto* variables = dynamic_cast<TCvdLanguageVariables*>(&services.Variables());
  if (variables == nullptr) return;
  if (variables->SystemVariableCount() == 0) variables->InitSystemVariables();
  auto* solver = dynamic_cast<TCvdCoreSolver*>(services.Solver());
  if (solver == nullptr || variables->SystemVariableCount() + 1 != kExceptionSystemVariable) return;
  const TMelloType exception = solver->FindClassByName(kExceptionClassName);
  if (exception == 0) return;
  const uint16_t index = variables->AddSystemVariable(std::make_unique<TCvdSingleVariable>(
      std::string(kExceptionVariableName), kExceptionVariableFlags, 0, exception));
  const uint16_t object = solver->CreateObject(exception);
  if (object == 0) return;
  TCvdVariant value;
  SetVariantObject(value, exception, object, false);
  (void)variables->SetVariableValue(TCvdLanguageVariables::SystemVariableNumber(index), value);
}

}  // namespace cvd
