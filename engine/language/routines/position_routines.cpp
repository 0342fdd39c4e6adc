/*
 * Searches and trims UTF-16 text, and binds those operations to the language's routine table. The
 * kernels work on already evaluated views and hold no state, so they can be called without a
 * solver. For a call from program text, a template wrapper reads both arguments, runs its kernel
 * and stores the answer. If reading fails, the wrapper leaves the value untouched.
 */
#include "engine/language/routines/position_routines.h"

#include "engine/language/interpreter/core_solver.h"
#include "engine/language/routines/routine_support.h"

namespace cvd {

using routines::kArgsNext;
using routines::kArgsOpen;
using routines::SetInteger;
using routines::SetText;

int64_t RoutinePos(std::u16string_view sub, std::u16string_view text) {
  if (sub.empty()) return 0;
  const size_t at = text.find(sub);
  return at == std::u16string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
}

// Stepping by one character rather than by the length of the part is what counts overlaps: "aa" in
// "aaa" is hit at 0 and 1, giving 2.
int64_t RoutineScan(std::u16string_view part, std::u16string_view text) {
  if (part.empty()) return 0;
  int64_t count = 0;
  for (size_t at = text.find(part); at != std::u16string_view::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

std::u16string RoutineSubPath(std::u16string_view whole, std::u16string_view part) {
  // A nonzero position also proves that the part is no longer than the whole, so the substr below
  // cannot throw. With "xab" and "ab" the hit is at 2, yet the first two characters go and "b"
  // remains.
  if (RoutinePos(part, whole) == 0) return std::u16string(whole);
  // The prefix of Part's length goes, wherever Part was found: the routine
  // strips a leading path that the caller knows to be there.
  return std::u16string(whole.substr(part.size()));
}

namespace {

// Only the first character counts, so a fill of "xy" trims x alone.
char16_t FillCharOf(std::u16string_view fill) { return fill.empty() ? u' ' : fill.front(); }

}  // namespace

std::u16string RoutineLTrim(std::u16string_view text, std::u16string_view fill) {
  const size_t first = text.find_first_not_of(FillCharOf(fill));
  // Text made up only of the fill character, or empty, gives npos, which substr would reject with
  // an exception.
  return first == std::u16string_view::npos ? std::u16string() : std::u16string(text.substr(first));
}

std::u16string RoutineRTrim(std::u16string_view text, std::u16string_view fill) {
  const size_t last = text.find_last_not_of(FillCharOf(fill));
  return last == std::u16string_view::npos ? std::u16string()
                                            : std::u16string(text.substr(0, last + 1));
}

// ---- the dispatch ------------------------------------------------------------------------

namespace {

// '(' String ',' String ')', the second optional with the empty default.
bool ReadTwoTexts(TCvdCoreSolver& s, std::u16string& a, std::u16string& b, bool secondRequired) {
  // The && chain keeps the reads in source order and stops at the first failure.
  return s.ReadStringArg(a, kArgsOpen, {}, true) &&
         s.ReadStringArg(b, kArgsNext, {}, secondRequired) && s.ExpectCloseBracket();
}

// The kernel is a template argument, so each instance is a plain function the registry can hold,
// and the code byte can go unused.
template <int64_t (*Kernel)(std::u16string_view, std::u16string_view)>
void IntegerRoutine(TCvdCoreSolver& s, uint8_t, TCvdVariant& value) {
  std::u16string a, b;
  if (ReadTwoTexts(s, a, b, true)) SetInteger(value, Kernel(a, b));
}

// When the second text is optional and left out, the kernel receives an empty one, which the trims
// turn into a blank.
template <std::u16string (*Kernel)(std::u16string_view, std::u16string_view), bool SecondRequired>
void TextRoutine(TCvdCoreSolver& s, uint8_t, TCvdVariant& value) {
  std::u16string a, b;
  if (ReadTwoTexts(s, a, b, SecondRequired)) SetText(value, Kernel(a, b));
}

}  // namespace

void InstallPositionRoutines(TCvdLanguageRegistry& registry) {
  registry.SetRoutine(TCvdCodeKind::kPositionRoutine, RoutineCode(TCvdCodeKind::kPositionRoutine, "Pos"), IntegerRoutine<RoutinePos>);
  registry.SetRoutine(TCvdCodeKind::kPositionRoutine, RoutineCode(TCvdCodeKind::kPositionRoutine, "Scan"), IntegerRoutine<RoutineScan>);
  registry.SetRoutine(TCvdCodeKind::kPositionRoutine, RoutineCode(TCvdCodeKind::kPositionRoutine, "SubPath"), TextRoutine<RoutineSubPath, true>);
  registry.SetRoutine(TCvdCodeKind::kPositionRoutine, RoutineCode(TCvdCodeKind::kPositionRoutine, "LTrim"), TextRoutine<RoutineLTrim, false>);
  registry.SetRoutine(TCvdCodeKind::kPositionRoutine, RoutineCode(TCvdCodeKind::kPositionRoutine, "RTrim"), TextRoutine<RoutineRTrim, false>);
}

}  // namespace cvd
