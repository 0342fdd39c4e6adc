// The engine language as a session gets it: the factory that makes the
// symbol store (TCvdLanguageVariables), the compiler (TCvdCoreCoder) and the
// interpreter (TCvdCoreSolver) of a session, with the process's in-memory
// text, and the step of a database open that ties them together.
//
// The engine object owns one and lists it among its parts as the
// engine's TCvdLanguageFactory; a test composes a double in its place.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/foundation/session/language_seam.h"

namespace cvd {

class TCvdRuntimeLanguageFactory final : public TCvdLanguageFactory {
 public:
  // The built-in routine groups come with the language: code a session
  // compiles may call them from its first evaluation on.
  TCvdRuntimeLanguageFactory();
  std::unique_ptr<TCvdVariables> CreateVariables(TCvdStack& stack, TCvdSorter& sorter) override;
  std::unique_ptr<TExternalCalls> CreateExternalCalls() override;
  // REQUIRES: Services' variables were made by this factory.
  std::unique_ptr<TCvdCoder> CreateCoder(TCvdServices& services) override;
  std::unique_ptr<TCvdSolver> CreateSolver(TCvdServices& services) override;
  TCvdRamText& RamText() override;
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
