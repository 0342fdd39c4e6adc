/*
 * Makes the language parts of a session and connects them to its services. The factory fills its
 * registry once, on construction, and gives it to the solvers it makes. The symbol store has to be
 * in the services before a coder is created, and AttachRuntimeVariables comes last, when store and
 * solver can both be looked up there. Parts of another type are found as null and passed over,
 * except in CreateCoder, which requires the store.
 */
#include "engine/language/runtime/language_runtime.h"

#include <memory>

#include "engine/foundation/base/precondition.h"
#include "engine/foundation/session/services.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/external/external_calls.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/error_object.h"
#include "engine/language/io/session_texts.h"
#include "engine/language/routines/routines.h"
#include "engine/language/symbols/symbol_store.h"
#include "platform/os/text_codec.h"

namespace cvd {

TCvdRuntimeLanguageFactory::TCvdRuntimeLanguageFactory() {
  // The built-in routine groups come with the language: code a session
  // compiles may call them from its first evaluation on.
  InstallLanguageRoutines(registry_);
}

std::unique_ptr<TCvdVariables> TCvdRuntimeLanguageFactory::CreateVariables(TCvdStack& stack,
                                                                         TCvdSorter& sorter) {
  return std::make_unique<TCvdLanguageVariables>(stack, sorter);
}

std::unique_ptr<TExternalCalls> TCvdRuntimeLanguageFactory::CreateExternalCalls() {
  return std::make_unique<TCvdExternalCalls>();
}

std::unique_ptr<TCvdCoder> TCvdRuntimeLanguageFactory::CreateCoder(TCvdServices& services) {
  // The coder needs the concrete symbol store, so a session holding another kind, or none yet,
  // breaks the precondition.
  TCvdLanguageVariables* variables = services.LanguagePart<TCvdLanguageVariables>();
  Precondition(variables != nullptr, "the session's symbol store is the language's");
  return std::make_unique<TCvdCoreCoder>(services, *variables);
}

std::unique_ptr<TCvdSolver> TCvdRuntimeLanguageFactory::CreateSolver(TCvdServices& services) {
  return std::make_unique<TCvdCoreSolver>(services, registry_);
}

void TCvdRuntimeLanguageFactory::AttachCoderAndSolver(TCvdServices& services) {
  AttachCoreCoderAndSolver(services, registry_);
}

TCvdRamText& TCvdRuntimeLanguageFactory::RamText() { return ramText_; }

// Each call makes a new object, so sessions do not share their texts; ramText_ is not involved.
std::unique_ptr<TCvdSessionTexts> TCvdRuntimeLanguageFactory::CreateSessionTexts() {
  return std::make_unique<TCvdLanguageTexts>();
}

void AttachRuntimeVariables(TCvdServices& services) {
  auto* variables = services.LanguagePart<TCvdLanguageVariables>();
  if (variables == nullptr) return;
  // The count guards against a second setup: a store that already has its system variables keeps
  // them. This comes before the error variable, which joins them.
  if (variables->SystemVariableCount() == 0) variables->InitSystemVariables();
  // Without a core solver just this variable is left out; the external calls are still attached.
  if (auto* solver = services.LanguagePart<TCvdCoreSolver>()) DeclareErrorVariable(*solver);
  AttachExternalCalls(services);
}

void AttachExternalCalls(TCvdServices& services) {
  auto* calls = services.LanguagePart<TCvdExternalCalls>();
  if (calls == nullptr) return;
  calls->SetBasePath(services.DatabaseDirectory());
  // The table belongs to Services, so Services outlives the log.
  calls->SetLoadLog([&services](const std::string& path) {
    services.WriteLog(1, u"External", u"Library loaded: " + os::Utf8ToWide(path));
  });
}

}  // namespace cvd
