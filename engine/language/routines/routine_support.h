// What the routine groups of this library share: the punctuation of their
// argument lists, reading the one bracketed String argument that every
// routine of the string group takes, and the conversions between the
// language's wide texts and the names the file layer takes.
#pragma once

#include <string>
#include <string_view>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/file_confinement.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/session/variant.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/values/code_elements.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd::routines {

// The punctuation of a routine's argument list in compiled code: before the
// first argument and between two (the last is closed by ExpectCloseBracket).
inline constexpr uint8_t kArgsOpen = CodeByte(TCvdCodeKind::kOpenBracket);
inline constexpr uint8_t kArgsNext = CodeByte(TCvdCodeKind::kSeparator);

// '(' String ')'; false (error set) when the code holds something else.
inline bool ReadSoleString(TCvdCoreSolver& solver, std::u16string& text) {
  return solver.ReadStringArg(text, kArgsOpen, {}, true) && solver.ExpectCloseBracket();
}

// File names reach the file layer as engine names (Windows-1252).
inline std::string EngineFileName(std::u16string_view name) { return os::WideToAnsi(name); }

// The engine name a statement's file name stands for. In a session that
// serves a remote client it is the place below the server's root the name
// leads to; a name that leads outside fails the statement (invalid access,
// with the name) and answers false.
inline bool StatementFileName(TCvdCoreSolver& solver, std::u16string_view name,
                              std::string& engineName) {
  TCvdFileConfinement* confinement = solver.Services().Confinement();
  if (confinement == nullptr) {
    engineName = EngineFileName(name);
    return true;
  }
  const std::string native = ConfinedPath(*confinement, EngineFileName(name));
  if (native.empty()) {
    solver.Fail(kErrInvalidAccess, name);
    return false;
  }
  engineName = os::EngineName(native);
  return true;
}

// Program starts: refused (the statement fails with Name as the command
// not allowed) in a session that serves a remote client unless its server
// allows them.
inline bool MayStartProgram(TCvdCoreSolver& solver, std::u16string_view name) {
  const TCvdFileConfinement* confinement = solver.Services().Confinement();
  if (confinement == nullptr || confinement->AllowPrograms) return true;
  solver.Fail(kErrCommandNotAllowed, name);
  return false;
}

inline void SetInteger(TCvdVariant& value, int64_t n) { SetVariantInteger(value, false, n); }
inline void SetReal(TCvdVariant& value, double x) { SetVariantFloat(value, false, mtFloat, x); }
inline void SetText(TCvdVariant& value, std::u16string_view s) { SetVariantString(value, s, false); }

// A kernel of the string group behind the shared argument reading.
using TStringKernel = void (*)(TCvdCoreSolver& solver, std::u16string_view text,
                               TCvdVariant& value);
template <TStringKernel Kernel>
void StringGroupRoutine(TCvdCoreSolver& solver, uint8_t, TCvdVariant& value) {
  std::u16string text;
  if (!ReadSoleString(solver, text)) return;
  Kernel(solver, text, value);
}

}  // namespace cvd::routines
