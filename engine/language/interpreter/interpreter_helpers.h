// Interpreter operations that the routine groups share: the index routines
// of the table group (IndName, IndDef, DelIndex, RegenInd), the file name of
// a linked blob, the column text put into the in-memory text, and the
// write of one value into one column of one record.
//
// Thread-safety: the session's interpreter thread, as the solver.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/session/variant.h"
#include "engine/language/values/code_elements.h"

namespace cvd {

class TCvdAccessor;
class TCvdCoreSolver;
class TCvdLanguageRegistry;

// Table-group codes of the index routines.
inline constexpr uint8_t kRoutineIndName = RoutineCode(TCvdCodeKind::kTableRoutine, "IndName");
inline constexpr uint8_t kRoutineIndDef = RoutineCode(TCvdCodeKind::kTableRoutine, "IndDef");
inline constexpr uint8_t kRoutineDelIndex = RoutineCode(TCvdCodeKind::kTableRoutine, "DelIndex");
inline constexpr uint8_t kRoutineRegenInd = RoutineCode(TCvdCodeKind::kTableRoutine, "RegenInd");

// The routine handler of the four index routines (entered after the code
// byte). While executing: IndName gives the index's name ("Markierung" for
// -2); IndDef its field text (option bit 0: plain names, bit 1: column
// numbers; lengths where they differ from the column's); DelIndex the
// negated result of dropping it (1 for a relation that is no table, as
// definition commands refuse it); RegenInd 0 after rebuilding it (a
// failure is error 9999, the error the services keep). Numbers outside the
// relation's index slots give nothing (an empty text, 0). Not executing,
// the zero value of the result type.
void IndexRoutines(TCvdCoreSolver& solver, uint8_t code, TCvdVariant& value);
// Sets IndexRoutines for its four codes of the table group.
void InstallIndexRoutines(TCvdLanguageRegistry& registry);

// The file a linked blob of Column (the kind word odd: kind, name length,
// name) names, expanded against the table's directory (a relation that is
// no table keeps the name as stored); empty for a blob that holds its data.
// 0; -2 when Handle holds no relation; -3 for column 0 or above the column
// count; the blob read's negative code.
int16_t LinkedFileName(TCvdCoreSolver& solver, uint16_t handle, uint16_t column,
                       std::string& fileName);

// Replaces the first Placeholder in the in-memory text by the text of
// Column of the handle's current record (memo and wide memo contents whole,
// other columns as their text). The replacement's result (0, or 1 when the
// placeholder does not occur); -2 when Handle holds no relation; -3 for
// column 0 or above the column count; a read's negative code.
int16_t SubstColumnText(TCvdCoreSolver& solver, uint16_t handle, uint16_t column,
                        std::u16string_view placeholder);

// Stores Value into Column of record RecordNo through the handle's
// accessor: position saved, record reached, edit begun, value set, record
// posted; any failure cancels the edit, and the saved position comes back
// on every path. 0, or the negative code of the first failure (-58 when
// the handle has no accessor).
int16_t ReplaceOnRecord(TCvdCoreSolver& solver, uint16_t handle, uint16_t column, int32_t recordNo,
                        const TCvdVariant& value);
// The same on an accessor at hand (a link path's last accessor).
int16_t ReplaceOnAccessor(TCvdAccessor& accessor, uint16_t column, int32_t recordNo,
                          const TCvdVariant& value);

}  // namespace cvd
