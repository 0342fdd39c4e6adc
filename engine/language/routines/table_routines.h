// The database routines of the table group (kTableRoutine): records by number, the
// cursor, marks, columns and record buffers, access orders and ranges,
// indexes, locks and transactions, table maintenance, the dBase export and
// full text. Each works on a table of the session by its relation handle,
// through the accessor of the interpreter's current database context.
//
// Routines with effects act only while the interpreter executes; otherwise
// they give a placeholder of their result type without touching a table.
// DbName, DbDir, RecNo, CurrentRecordId, Contains and FullTextRank also
// answer while the evaluation is live (mode 3 with the table open), so
// that the compiler and calculated columns can read them.
//
// Thread-safety: the session's interpreter thread, as the solver.
#pragma once

#include <cstdint>

#include "engine/foundation/session/variant.h"
#include "engine/language/interpreter/core_solver.h"

namespace cvd {

class TCvdLanguageRegistry;

// The table group's routine codes that scripts reach by name.
namespace tableroutine {
inline constexpr uint8_t kFindRec = RoutineCode(TCvdCodeKind::kTableRoutine, "FindRec"), kReadRec = RoutineCode(TCvdCodeKind::kTableRoutine, "ReadRec"), kWriteRec = RoutineCode(TCvdCodeKind::kTableRoutine, "WriteRec"), kDelRec = RoutineCode(TCvdCodeKind::kTableRoutine, "DelRec");
inline constexpr uint8_t kMarkTableBits = 65;
inline constexpr uint8_t kModifyRec = RoutineCode(TCvdCodeKind::kTableRoutine, "ModifyRec"), kNewRec = RoutineCode(TCvdCodeKind::kTableRoutine, "NewRec"), kPostRec = RoutineCode(TCvdCodeKind::kTableRoutine, "PostRec");
}  // namespace tableroutine

// The handler of every database routine (entered after the code byte).
void DatabaseRoutine(TCvdCoreSolver& solver, uint8_t code, TCvdVariant& value);

// Enters the database routines into Registry's routine table, beside the
// index routines of the same group.
void InstallTableRoutines(TCvdLanguageRegistry& registry);

}  // namespace cvd
