// Test-only: language registries for the tests of the interpreter and of
// the libraries above it, which build their own engine's language from the
// parts they need.
#pragma once

#include "engine/foundation/session/services.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/interpreter_helpers.h"
#include "engine/language/interpreter/language_registry.h"

namespace cvd::test {

// A registry with what the interpreter brings itself: the index routines of
// the table group. A test adds the routine groups it needs
// (InstallDateRoutines(registry), ...) or handlers of its own.
class TInterpreterRegistry : public TCvdLanguageRegistry {
 public:
  TInterpreterRegistry() { InstallIndexRoutines(*this); }
};

// The registry of the interpreter attached to Services, which must be the
// language's own (std::bad_cast otherwise).
inline TCvdLanguageRegistry& RegistryOf(TCvdServices& services) {
  return dynamic_cast<TCvdCoreSolver&>(*services.Solver()).Registry();
}

}  // namespace cvd::test
