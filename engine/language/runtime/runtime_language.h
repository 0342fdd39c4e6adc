// The runtime language of a session as the layers that build on it (the
// module compiler and runner) take it: the coder and the interpreter
// through the interfaces of what modules ask of them (module_coder.h,
// module_solver.h), the symbol store and the external calls, each as the
// language listed it among the session's language parts, so that nothing
// above asks an object for its run-time type; and the scopes that set its
// state aside or switch its interpreter to checking for as long as they
// live.
#pragma once

#include <cstdint>

#include "engine/foundation/session/services.h"
#include "engine/language/compiler/module_coder.h"
#include "engine/language/interpreter/module_solver.h"

namespace cvd {

class TCvdExternalCalls;
class TCvdLanguageVariables;

struct TCvdRuntimeLanguage {
  ICvdModuleCoder& Coder;
  ICvdModuleSolver& Solver;
  TCvdLanguageVariables& Variables;
  // Null when the session's external procedures are another language's.
  TCvdExternalCalls* ExternalCalls;
};

// REQUIRES: Services' coder, solver and symbol store are the runtime
// language's (TCvdRuntimeLanguageFactory made them); a precondition error
// otherwise.
TCvdRuntimeLanguage RuntimeLanguageOf(TCvdServices& services);
// Services' external procedures when the runtime language made them;
// nullptr otherwise.
TCvdExternalCalls* RuntimeExternalCallsOf(TCvdServices& services) noexcept;

// The symbol store's module and variable state wait aside while the scope
// lives: code compiled or run meanwhile leaves the program's tables alone.
class TCvdStoreAsideScope {
 public:
  explicit TCvdStoreAsideScope(TCvdLanguageVariables& variables);
  ~TCvdStoreAsideScope();
  TCvdStoreAsideScope(const TCvdStoreAsideScope&) = delete;
  TCvdStoreAsideScope& operator=(const TCvdStoreAsideScope&) = delete;

 private:
  TCvdLanguageVariables& variables_;
};

// The program aside: the store's state as above and, when External is
// given, the library procedures on Stack; all come back when it ends,
// unless Keep hands them to a later RestoreProgramAside (a program loaded
// on top keeps the one below aside until it is unloaded).
class TCvdProgramAsideScope {
 public:
  TCvdProgramAsideScope(TCvdLanguageVariables& variables, TCvdExternalCalls* external, TCvdStack& stack);
  ~TCvdProgramAsideScope();
  TCvdProgramAsideScope(const TCvdProgramAsideScope&) = delete;
  TCvdProgramAsideScope& operator=(const TCvdProgramAsideScope&) = delete;

  // 0, or the negated error with which the library procedures could not
  // be set aside (they then stay where they are and nothing of theirs
  // comes back).
  int16_t ExternalError() const noexcept { return externalError_; }
  // The state stays aside after the scope: RestoreProgramAside with the
  // same arguments brings it back.
  void Keep() noexcept { kept_ = true; }

 private:
  TCvdLanguageVariables& variables_;
  TCvdExternalCalls* external_;
  TCvdStack& stack_;
  int16_t externalError_ = 0;
  bool kept_ = false;
};

// Brings back what a kept TCvdProgramAsideScope set aside, the library
// procedures first.
void RestoreProgramAside(TCvdLanguageVariables& variables, TCvdExternalCalls* external, TCvdStack& stack);

// The interpreter checks without acting while the scope lives; Object (a
// trial object of the solver's, 0 for none) is freed with it.
class TCvdCheckOnlyScope {
 public:
  explicit TCvdCheckOnlyScope(ICvdModuleSolver& solver, uint16_t object = 0) noexcept;
  ~TCvdCheckOnlyScope();
  uint16_t Object() const noexcept { return object_; }
  TCvdCheckOnlyScope(const TCvdCheckOnlyScope&) = delete;
  TCvdCheckOnlyScope& operator=(const TCvdCheckOnlyScope&) = delete;

 private:
  ICvdModuleSolver& solver_;
  uint16_t object_;
};

}  // namespace cvd
