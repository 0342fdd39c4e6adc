#include "engine/language/runtime/runtime_language.h"

#include "engine/foundation/base/precondition.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/external/external_calls.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/symbols/symbol_store.h"

namespace cvd {

TCvdRuntimeLanguage RuntimeLanguageOf(TCvdServices& services) {
  auto* coder = dynamic_cast<TCvdCoreCoder*>(services.Coder());
  auto* solver = dynamic_cast<TCvdCoreSolver*>(services.Solver());
  auto* variables = dynamic_cast<TCvdLanguageVariables*>(&services.Variables());
  Precondition(coder != nullptr && solver != nullptr && variables != nullptr,
               "the session's language is the runtime language");
  return {*coder, *solver, *variables, RuntimeExternalCallsOf(services)};
}

TCvdExternalCalls* RuntimeExternalCallsOf(TCvdServices& services) noexcept {
  return dynamic_cast<TCvdExternalCalls*>(&services.ExternalCalls());
}

TCvdStoreAsideScope::TCvdStoreAsideScope(TCvdLanguageVariables& variables) : variables_(variables) {
  variables_.PushModuleState();
  variables_.PushVariableState();
}

TCvdStoreAsideScope::~TCvdStoreAsideScope() {
  variables_.PopVariableState();
  variables_.PopModuleState();
}

TCvdProgramAsideScope::TCvdProgramAsideScope(TCvdLanguageVariables& variables, TCvdExternalCalls* external,
                                             TCvdStack& stack)
    : store_(variables), external_(external), stack_(stack) {
  if (external_ != nullptr) (void)external_->SaveToStack(stack_);
}

TCvdProgramAsideScope::~TCvdProgramAsideScope() {
  if (external_ != nullptr) (void)external_->LoadFromStack(stack_);
}

TCvdCheckOnlyScope::TCvdCheckOnlyScope(TCvdCoreSolver& solver, uint16_t object) noexcept
    : solver_(solver), object_(object) {
  solver_.SetCheckOnly(true);
}

TCvdCheckOnlyScope::~TCvdCheckOnlyScope() {
  solver_.SetCheckOnly(false);
  if (object_ != 0) solver_.Objects().FreeObject(object_);
}

}  // namespace cvd
