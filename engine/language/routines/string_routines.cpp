/*
 * Computes the text routines of the script language and enters them into the routine table. A
 * handler made from StringGroupRoutine reads the one bracketed argument and calls a kernel, which
 * puts its result into the value. TextKernel and IntegerKernel fit the plain text functions to
 * that form; the kernels of RealVal, Val and ValStr take the solver as well, because they convert
 * or run the text and can leave an error behind.
 */
#include "engine/language/routines/string_routines.h"

#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/relation_set.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/char_case.h"
#include "engine/foundation/text/code_page.h"
#include "engine/foundation/text/string_edit.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/routines/routine_support.h"
#include "engine/language/values/scanners.h"
#include "engine/storage/access/db_context.h"
#include "platform/os/text_codec.h"

namespace cvd {

using routines::SetInteger;
using routines::SetReal;
using routines::SetText;
using routines::StringGroupRoutine;

namespace {

// A copy of the text changed by one of the engine's in-place text edits.
template <void (*Edit)(std::u16string&)>
std::u16string Edited(std::u16string_view text) {
  // The edits change a string in place and the argument is a read-only view, so they work on a
  // copy.
  std::u16string s(text);
  Edit(s);
  return s;
}

}  // namespace

std::u16string RoutineSoundex(std::u16string_view text) { return TCvdCoreSolver::Soundex(text); }

std::u16string RoutineUpper(std::u16string_view text) { return Edited<UpperCaseWideStr>(text); }

std::u16string RoutineLower(std::u16string_view text) { return Edited<LowerCaseWideStr>(text); }

// Counts UTF-16 units, so a character outside the basic plane counts as two.
int64_t RoutineLength(std::u16string_view text) { return static_cast<int64_t>(text.size()); }

// Indexing an empty view is undefined, hence the test; the result lies between 0 and 65535.
int64_t RoutineAsc(std::u16string_view text) { return text.empty() ? 0 : text[0]; }

std::u16string RoutineSwap(std::u16string_view text) { return Edited<ReplaceCaretW>(text); }

std::u16string RoutineOemToAnsi(std::u16string_view text) { return Edited<OemToAnsiWideStr>(text); }

std::u16string RoutineAnsiToOem(std::u16string_view text) { return Edited<AnsiToOemWideStr>(text); }

std::u16string RoutineTestLn(std::u16string_view text) {
  // Trims blanks only, tabs stay. With two blanks, "ab" and one blank, first is 2 and last is 3,
  // so two characters are kept.
  const size_t first = text.find_first_not_of(u' ');
  // A text of nothing but blanks gives the empty text, without a line end.
  if (first == std::u16string_view::npos) return {};
  const size_t last = text.find_last_not_of(u' ');
  std::u16string s(text.substr(first, last - first + 1));
  s += u"\r\n";
  return s;
}

void RoutineRealVal(TCvdCoreSolver& solver, std::u16string_view text, TCvdVariant& value) {
  TCvdVariant parsed;
  int16_t rc = ParseValueLiteral(text, parsed);
  // Runs only after a successful parse, so rc holds the first failure of the two steps.
  if (rc == 0) rc = solver.ConvertValue(value, parsed, mtFloat, false);
  if (rc == 0) return;
  // Overwrites whatever a failed conversion left in the value.
  SetReal(value, 0);
  if (solver.Executing()) solver.Fail(static_cast<int16_t>(-rc), text);
}

void RoutineVal(TCvdCoreSolver& solver, std::u16string_view text, bool asText,
                TCvdVariant& value) {
  // The fallback also fixes the result's type, Real for Val and text for ValStr, even outside
  // execution, where nothing is compiled.
  auto zero = [&] { asText ? SetText(value, u"") : SetReal(value, 0); };
  TCvdCoder* coder = solver.Services().Coder();
  if (text.empty() || !solver.Executing() || coder == nullptr) return zero();
  TCvdDbContext* context = solver.CurrentDbContext();
  const auto primary = static_cast<uint16_t>(context != nullptr ? context->Primary() : 0);
  std::string code;
  TCvdRelationSet used{};
  const int16_t rc = coder->Compile(0, primary, code, used, text);
  if (rc < 0) {
    solver.SetError(static_cast<int16_t>(-rc));
    solver.SetErrorArgument(os::AnsiToWide(solver.Services().ErrorText()));
    return zero();
  }
  // The setting belongs to the evaluation that called this routine. It is switched off for the
  // nested one and put back on both ways out, the normal one and the exception; otherwise the
  // caller would go on with the changed setting.
  const bool single = solver.SingleFactor;
  solver.SingleFactor = false;
  int32_t position = 1;
  uint16_t level = 0;
  uint16_t error = 0;
  try {
    error = solver.Evaluate(solver.CurrentObject(), code, position, solver.Mode(), value, level);
  } catch (...) {
    solver.SingleFactor = single;
    throw;
  }
  solver.SingleFactor = single;
  solver.RaiseLevel(level);
  if (error != 0) solver.SetError(static_cast<int16_t>(error));
  // Asks the solver instead of the returned code, so an error that was recorded but not returned
  // also replaces the value.
  if (solver.Error() > 0) zero();
}

namespace {

template <std::u16string (*Kernel)(std::u16string_view)>
void TextKernel(TCvdCoreSolver&, std::u16string_view text, TCvdVariant& value) {
  SetText(value, Kernel(text));
}

template <int64_t (*Kernel)(std::u16string_view)>
void IntegerKernel(TCvdCoreSolver&, std::u16string_view text, TCvdVariant& value) {
  SetInteger(value, Kernel(text));
}

void ValKernel(TCvdCoreSolver& s, std::u16string_view text, TCvdVariant& value) {
  RoutineVal(s, text, false, value);
}

void ValStrKernel(TCvdCoreSolver& s, std::u16string_view text, TCvdVariant& value) {
  RoutineVal(s, text, true, value);
}

}  // namespace

void InstallStringRoutines(TCvdLanguageRegistry& registry) {
  const std::pair<uint8_t, TCvdRoutineHandler> routines[] = {
      {RoutineCode(TCvdCodeKind::kStringRoutine, "Soundex"), StringGroupRoutine<TextKernel<RoutineSoundex>>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "Groß"), StringGroupRoutine<TextKernel<RoutineUpper>>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "Length"), StringGroupRoutine<IntegerKernel<RoutineLength>>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "Swap"), StringGroupRoutine<TextKernel<RoutineSwap>>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "Asc"), StringGroupRoutine<IntegerKernel<RoutineAsc>>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "Val"), StringGroupRoutine<ValKernel>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "ValStr"), StringGroupRoutine<ValStrKernel>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "OemToAnsi"), StringGroupRoutine<TextKernel<RoutineOemToAnsi>>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "AnsiToOem"), StringGroupRoutine<TextKernel<RoutineAnsiToOem>>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "TestLn"), StringGroupRoutine<TextKernel<RoutineTestLn>>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "Lower"), StringGroupRoutine<TextKernel<RoutineLower>>},
      {RoutineCode(TCvdCodeKind::kStringRoutine, "RealVal"), StringGroupRoutine<RoutineRealVal>},
  };
  // InstallSystemRoutines enters its own codes under this same kind.
  for (const auto& [code, handler] : routines) registry.SetRoutine(TCvdCodeKind::kStringRoutine, code, handler);
}

}  // namespace cvd
