// The engine language as a session gets it: the factory that makes the
// symbol store (TCvdLanguageVariables), the compiler (TCvdCoreCoder) and the
// interpreter (TCvdCoreSolver) of a session, with the process's in-memory
// text, and the step of a database open that ties them together.
//
// The engine object owns one and lists it among its parts as the
// engine's TCvdLanguageFactory; a test composes a double in its place. The
// factory owns the engine's language registry with every built-in routine
// group installed, and every interpreter it makes uses that registry. The engine sets the hooks of the
// layers above the language (the SQL processor's query plans, the data
// layer's dBase files, ...) on Registry() before any session runs code.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/foundation/session/language_seam.h"
#include "engine/language/interpreter/language_registry.h"
#include "engine/language/io/ram_text.h"

namespace cvd {

class TCvdRuntimeLanguageFactory final : public TCvdLanguageFactory {
 public:
  TCvdRuntimeLanguageFactory();
  TCvdRuntimeLanguageFactory(const TCvdRuntimeLanguageFactory&) = delete;
  TCvdRuntimeLanguageFactory& operator=(const TCvdRuntimeLanguageFactory&) = delete;

  std::unique_ptr<TCvdVariables> CreateVariables(TCvdStack& stack, TCvdSorter& sorter) override;
  std::unique_ptr<TExternalCalls> CreateExternalCalls() override;
  // REQUIRES: Services' variables were made by this factory.
  std::unique_ptr<TCvdCoder> CreateCoder(TCvdServices& services) override;
  std::unique_ptr<TCvdSolver> CreateSolver(TCvdServices& services) override;
  // Coder and interpreter made here together: the interpreter is the
  // coder's trial evaluator. Made one by one (CreateCoder, CreateSolver)
  // the coder has none and types its trial expressions through the
  // symbol store's evaluation hook.
  void AttachCoderAndSolver(TCvdServices& services) override;
  // Every session has texts of its own; this one serves only a caller
  // without a session.
  TCvdRamText& RamText() override;
  std::unique_ptr<TCvdSessionTexts> CreateSessionTexts() override;

  TCvdLanguageRegistry& Registry() noexcept { return registry_; }

 private:
  TCvdLanguageRegistry registry_;
  TCvdMemoryText ramText_;
};

// The open's last language step, once coder and solver are attached to
// Services: the symbol store makes its system variables (when it has none)
// and gets system variable 10 "Error" holding one object of the class
// "Exception"; the table of external procedures looks for libraries in the
// database's directory. Services of another language are left alone.
void AttachRuntimeVariables(TCvdServices& services);
// The external-procedure step alone: base path and load log.
void AttachExternalCalls(TCvdServices& services);

}  // namespace cvd
