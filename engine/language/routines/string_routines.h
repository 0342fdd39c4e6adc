// The text routines of the engine language's string group (201): Soundex,
// case, length, character codes, the caret swap, code-page translation,
// TestLn, and the routines that read a value from a text (RealVal, and Val
// and ValStr, which compile the text as an expression and run it).
//
// The kernels take the evaluated text so that the SQL processor's function
// nodes share them; they leave their result in Value.
#pragma once

#include <string>
#include <string_view>

#include "engine/foundation/session/variant.h"

namespace cvd {

class TCvdLanguageRegistry;
class TCvdCoreSolver;

std::u16string RoutineSoundex(std::u16string_view text);
// By the engine's Latin-1 case rules.
std::u16string RoutineUpper(std::u16string_view text);
std::u16string RoutineLower(std::u16string_view text);
int64_t RoutineLength(std::u16string_view text);
// The code of the first character; 0 for the empty text.
int64_t RoutineAsc(std::u16string_view text);
// The parts around the first '^' exchanged.
std::u16string RoutineSwap(std::u16string_view text);
// Characters below 256 from code page 850 to Windows-1252 and back; the
// others stay.
std::u16string RoutineOemToAnsi(std::u16string_view text);
std::u16string RoutineAnsiToOem(std::u16string_view text);
// Without leading and trailing blanks, and CR LF after a text that is left.
std::u16string RoutineTestLn(std::u16string_view text);

// The text as a literal of the native dialect converted to Real; Real 0 when
// it is none, with the parser's (or the conversion's) error and the text
// while executing.
void RoutineRealVal(TCvdCoreSolver& solver, std::u16string_view text, TCvdVariant& value);
// Compiles the text as an expression of the current database context and
// evaluates it: compiling and running script text at run time is what the
// routine is for. The text runs under the same rights as the calling script.
// Real 0 (AsText: the empty text) for the empty text, outside execution, or
// after an error, which stays set.
void RoutineVal(TCvdCoreSolver& solver, std::u16string_view text, bool asText,
                TCvdVariant& value);

// Enters the text routines of group 201 into Registry's routine table.
void InstallStringRoutines(TCvdLanguageRegistry& registry);

}  // namespace cvd
