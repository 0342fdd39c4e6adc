// The miscellaneous routines of the engine language (group 207, kMiscRoutine):
// value tests, string helpers, bit operations, array maintenance, session
// facts, memo and blob columns, running program text, the in-memory text
// and the clipboard, the print position, today and now. One dispatcher
// reads the routine's code and its arguments; the work is done by the
// kernels of misc_kernels.h and blob_kernels.h.
//
// Besides the solver's own hooks, the group reaches four outside parties
// through the language registry of the solver's engine, each absent until
// the layer that offers it sets it there: the print position (the job
// print output, for its lifetime), the memo-to-HTML writer (the module
// layer), automation objects and sound. Without them GotoXY, WhereX and
// WhereY answer 0, Memo2Html answers 187, CreateOleObject fails with error
// 132 and PlaySound answers -2.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/foundation/session/variant.h"
#include "engine/language/interpreter/language_registry.h"

namespace cvd {

class TCvdCoreSolver;

// The dispatcher of the group, entered after the routine's code byte. A
// code no routine has leaves Value as it is and sets no error.
void RoutinesMisc(TCvdCoreSolver& solver, uint8_t code, TCvdVariant& value);

// Enters RoutinesMisc for every code of group 207 into Registry.
void InstallMiscRoutines(TCvdLanguageRegistry& registry);

}  // namespace cvd
