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
    : variables_(variables), external_(external), stack_(stack) {
  // The library procedures go on the stack above the store's state, and
  // come off it first. A constructor that throws runs no destructor: what
  // it has set aside by then comes back here.
  variables_.PushModuleState();
  try {
    variables_.PushVariableState();
  } catch (...) {
    variables_.PopModuleState();
    throw;
  }
  try {
    if (external_ != nullptr) externalError_ = external_->SaveToStack(stack_);
  } catch (...) {
    RestoreProgramAside(variables_, nullptr, stack_);
    throw;
  }
  if (externalError_ != 0) external_ = nullptr;  // nothing of theirs on the stack to take back
}

TCvdProgramAsideScope::~TCvdProgramAsideScope() {
  if (!kept_) RestoreProgramAside(variables_, external_, stack_);
}

void RestoreProgramAside(TCvdLanguageVariables& variables, TCvdExternalCalls* external, TCvdStack& stack) {
  if (external != nullptr) (void)external->LoadFromStack(stack);
  variables.PopVariableState();
  variables.PopModuleState();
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
