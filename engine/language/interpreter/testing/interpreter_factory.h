// The language factory of the interpreter's tests, fuzz targets and
// benchmarks: the symbol store and the interpreter for real, with a registry
// of the interpreter's own routines to which a test adds the groups it needs;
// the rest inert.
#pragma once

#include <memory>

#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/session/services.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/testing/interpreter_registry.h"
#include "engine/language/symbols/symbol_store.h"

namespace cvd::test {

class TInterpreterFactory final : public TCvdLanguageFactory {
 public:
  std::unique_ptr<TCvdVariables> CreateVariables(TCvdStack& stack, TCvdSorter& sorter) override {
    return std::make_unique<TCvdLanguageVariables>(stack, sorter);
  }
  std::unique_ptr<TExternalCalls> CreateExternalCalls() override {
    return NullLanguageFactory().CreateExternalCalls();
  }
  std::unique_ptr<TCvdCoder> CreateCoder(TCvdServices& services) override {
    return std::make_unique<TCvdCoreCoder>(
        services, dynamic_cast<TCvdLanguageVariables&>(services.Variables()));
  }
  std::unique_ptr<TCvdSolver> CreateSolver(TCvdServices& services) override {
    return std::make_unique<TCvdCoreSolver>(services, registry);
  }
  void AttachCoderAndSolver(TCvdServices& services) override {
    AttachCoreCoderAndSolver(services, registry);
  }
  TCvdRamText& RamText() override { return NullLanguageFactory().RamText(); }

  TInterpreterRegistry registry;
};

}  // namespace cvd::test
