/*
 * Finds the runtime language's parts among a session's language parts, and implements the scopes
 * that set program state aside or switch the interpreter to checking. The store keeps its saved
 * states on stacks of its own, while library procedures go to the stack the caller supplies.
 * Scopes over the same store must therefore end in the reverse order of their start.
 */
#include "engine/language/runtime/runtime_language.h"

#include "engine/foundation/base/precondition.h"
#include "engine/language/external/external_calls.h"
#include "engine/language/objects/script_objects.h"
#include "engine/language/symbols/symbol_store.h"

namespace cvd {

TCvdRuntimeLanguage RuntimeLanguageOf(TCvdServices& services) {
  auto* coder = services.LanguagePart<ICvdModuleCoder>();
  auto* solver = services.LanguagePart<ICvdModuleSolver>();
  auto* variables = services.LanguagePart<TCvdLanguageVariables>();
  Precondition(coder != nullptr && solver != nullptr && variables != nullptr,
               "the session's language is the runtime language");
  return {*coder, *solver, *variables, RuntimeExternalCallsOf(services)};
}

TCvdExternalCalls* RuntimeExternalCallsOf(TCvdServices& services) noexcept {
  return services.LanguagePart<TCvdExternalCalls>();
}

TCvdStoreAsideScope::TCvdStoreAsideScope(TCvdLanguageVariables& variables) : variables_(variables) {
  variables_.PushModuleState();
  variables_.PushVariableState();
}

TCvdStoreAsideScope::~TCvdStoreAsideScope() {
  // Reverse order of the constructor: both states put numbers on the store's one number stack.
  // Popping the module state first would take the variable state's numbers for its own.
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
    // Null in place of external_, since the save did not complete: only the store's two states are
    // popped.
    RestoreProgramAside(variables_, nullptr, stack_);
    throw;
  }
  if (externalError_ != 0) external_ = nullptr;  // nothing of theirs on the stack to take back
}

TCvdProgramAsideScope::~TCvdProgramAsideScope() {
  // external_ is null here after a refused save, so no load is tried for procedures that never
  // left.
  if (!kept_) RestoreProgramAside(variables_, external_, stack_);
}

void RestoreProgramAside(TCvdLanguageVariables& variables, TCvdExternalCalls* external, TCvdStack& stack) {
  // The load's result is dropped so that the store's states come back even when it fails.
  if (external != nullptr) (void)external->LoadFromStack(stack);
  variables.PopVariableState();
  variables.PopModuleState();
}

TCvdCheckOnlyScope::TCvdCheckOnlyScope(ICvdModuleSolver& solver, uint16_t object) noexcept
    : solver_(solver), object_(object) {
  solver_.SetCheckOnly(true);
}

TCvdCheckOnlyScope::~TCvdCheckOnlyScope() {
  // Checking ends before the trial object is freed.
  solver_.SetCheckOnly(false);
  if (object_ != 0) solver_.Objects().FreeObject(object_);
}

}  // namespace cvd
