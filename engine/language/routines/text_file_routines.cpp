/*
 * Carries out the script calls that open, read, write, test and close text files. A handler first
 * reads its arguments from the solver, which has to happen in the type probe too, then settles the
 * value the probe needs, and touches the session's file layer only while the solver executes.
 * Routines of like syntax share a handler and are told apart by their code. Exceptions of the file
 * layer are turned into solver errors in one place, so what a failed call leaves as its value
 * depends on whether it was set before or inside the guarded action.
 */
#include "engine/language/routines/text_file_routines.h"

#include <cstdint>
#include <limits>
#include <string>

#include "engine/foundation/base/engine_error.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/io/mello_file.h"
#include "engine/foundation/session/text_chunks.h"
#include "engine/language/routines/routine_support.h"
#include "engine/language/io/session_texts.h"

namespace cvd {

using routines::EngineFileName;
using routines::kArgsNext;
using routines::kArgsOpen;
using routines::SetInteger;
using routines::SetText;

namespace {

// The codes are worked out from the routine names at compile time. They serve both as keys in the
// registry and as the selector inside the shared handlers, so both sides must use these constants.
enum : uint8_t {
  kReset = RoutineCode(TCvdCodeKind::kTextFileRoutine, "Reset"),
  kRewrite = RoutineCode(TCvdCodeKind::kTextFileRoutine, "Rewrite"),
  kWrite = RoutineCode(TCvdCodeKind::kTextFileRoutine, "Write"),
  kWriteln = RoutineCode(TCvdCodeKind::kTextFileRoutine, "Writeln"),
  kRead = RoutineCode(TCvdCodeKind::kTextFileRoutine, "Read"),
  kReadLn = RoutineCode(TCvdCodeKind::kTextFileRoutine, "ReadLn"),
  kEoT = RoutineCode(TCvdCodeKind::kTextFileRoutine, "EoT"),
  kClose = RoutineCode(TCvdCodeKind::kTextFileRoutine, "Close"),
  kAppend = RoutineCode(TCvdCodeKind::kTextFileRoutine, "TAppend"),
};

// Handles are 16-bit; a number outside that range names no file (rather
// than the file its low bits happen to name).
int16_t HandleOf(int64_t n) {
  // Without the range check 65791 (65536 + 255) would be cast to 255, the in-memory text. The 0
  // returned instead is refused by the file layer as an unknown handle.
  if (n < std::numeric_limits<int16_t>::min() || n > std::numeric_limits<int16_t>::max()) return 0;
  return static_cast<int16_t>(n);
}

// Runs Action while executing; a failure of the file layer becomes the
// interpreter's error, leaving the value as the action left it.
template <class TAction>
void WhileExecuting(TCvdCoreSolver& s, TAction action) {
  // Outside execution the action is skipped altogether, so a value the probe needs must be set by
  // the caller beforehand.
  if (!s.Executing()) return;
  try {
    action();
  } catch (const ECvdEngine& e) {
    // Only engine exceptions end here; others pass on to the caller.
    s.Fail(e.ErrorCode(), e.Description());
  }
}

void Open(TCvdCoreSolver& s, uint8_t code, TCvdVariant& value) {
  std::u16string name;
  if (!routines::ReadSoleString(s, name)) return;
  const int mode = code == kReset ? kFileRead : code == kRewrite ? kFileRewrite : kFileAppend;
  // The probe still needs an integer to learn the type, and leaves before the file name is
  // resolved.
  if (!s.Executing()) return SetInteger(value, 0);
  // The in-memory text is no file.
  std::string file = EngineFileName(name);
  if (!IsRamTextName(file) && !routines::StatementFileName(s, name, file)) return;
  // If OpenFile throws, SetInteger is not reached and the value keeps its former content.
  WhileExecuting(s, [&] { SetInteger(value, LanguageTexts(s.Services()).Files.OpenFile(file, mode, 0)); });
}

void Write(TCvdCoreSolver& s, uint8_t code, TCvdVariant& value) {
  int64_t handle = 0;
  std::u16string text;
  // Arguments are read in source order, and the first failure ends the call with the value
  // untouched.
  if (!s.ReadIntegerArg(handle, kArgsOpen, 0, true) ||
      !s.ReadStringArg(text, kArgsNext, {}, true) || !s.ExpectCloseBracket())
    return;
  // Set ahead of the guarded write, so the probe learns the type and a failed write still leaves
  // the text as the value.
  SetText(value, text);
  WhileExecuting(s, [&] {
    if (code == kWriteln) {
      LanguageTexts(s.Services()).Files.WriteLine(text, HandleOf(handle));
    } else {
      LanguageTexts(s.Services()).Files.WriteText(text, HandleOf(handle));
    }
  });
}

void Read(TCvdCoreSolver& s, uint8_t code, TCvdVariant& value) {
  int64_t handle = 0, count = 1;
  if (!s.ReadIntegerArg(handle, kArgsOpen, 0, true)) return;
  // ReadLn has no count. For Read it is optional and stays 1 when left out; a count below 1 is
  // passed on and means the rest of the text.
  if (code == kRead && !s.ReadIntegerArg(count, kArgsNext, 1, false)) return;
  if (!s.ExpectCloseBracket()) return;
  if (!s.Executing()) return SetText(value, u"");
  WhileExecuting(s, [&] {
    SetText(value, code == kReadLn ? LanguageTexts(s.Services()).Files.ReadLine(HandleOf(handle))
                                   : LanguageTexts(s.Services()).Files.ReadChars(count, HandleOf(handle)));
  });
}

void EndOrClose(TCvdCoreSolver& s, uint8_t code, TCvdVariant& value) {
  int64_t handle = 0;
  if (!s.ReadIntegerArg(handle, kArgsOpen, 0, true) || !s.ExpectCloseBracket()) return;
  // Close answers 0 even if closing fails. An executing EoT gets nothing here, so on failure its
  // value stays as it was.
  if (code == kClose || !s.Executing()) SetInteger(value, 0);
  WhileExecuting(s, [&] {
    if (code == kClose) {
      LanguageTexts(s.Services()).Files.CloseFile(HandleOf(handle));
    } else {
      SetInteger(value, LanguageTexts(s.Services()).Files.IsEof(HandleOf(handle)));
    }
  });
}

}  // namespace

// A routine is found by kind and code together. A handler may be entered only for codes it tells
// apart: Open, for one, takes any code but kReset and kRewrite as append.
void InstallTextFileRoutines(TCvdLanguageRegistry& registry) {
  registry.SetRoutine(TCvdCodeKind::kTextFileRoutine, kReset, Open);
  registry.SetRoutine(TCvdCodeKind::kTextFileRoutine, kRewrite, Open);
  registry.SetRoutine(TCvdCodeKind::kTextFileRoutine, kAppend, Open);
  registry.SetRoutine(TCvdCodeKind::kTextFileRoutine, kWrite, Write);
  registry.SetRoutine(TCvdCodeKind::kTextFileRoutine, kWriteln, Write);
  registry.SetRoutine(TCvdCodeKind::kTextFileRoutine, kRead, Read);
  registry.SetRoutine(TCvdCodeKind::kTextFileRoutine, kReadLn, Read);
  registry.SetRoutine(TCvdCodeKind::kTextFileRoutine, kEoT, EndOrClose);
  registry.SetRoutine(TCvdCodeKind::kTextFileRoutine, kClose, EndOrClose);
}

}  // namespace cvd
