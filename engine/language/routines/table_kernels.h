// The kernels behind the table routines: each takes its arguments as
// values and the relation handle of its table, reports through the
// interpreter's error field, and is shared by the table group's argument
// reading and by callers that evaluate their arguments themselves (the SQL
// function nodes, compiled modules' column assignments).
//
// A handle that names no open relation of the session is error 88 with the
// text "#<handle>" unless a kernel says otherwise.
//
// Thread-safety: the session's interpreter thread, as the solver.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/session/variant.h"
#include "engine/language/interpreter/core_solver.h"

namespace cvd {

class TCvdAccessor;
class TCvdDbContext;
class TCvdRelation;

namespace tablekernels {
// The open relation and its accessor of Handle in the solver's current
// context; false (error 88 with "#<handle>" set) when there is none.
bool OpenTable(TCvdCoreSolver& solver, uint16_t handle, TCvdRelation*& relation,
               TCvdAccessor*& accessor);
}  // namespace tablekernels

// The record whose key in the index called IndexName (the accessor's
// current index when empty) is the first not below the key built from
// Searched (key fields separated by ','), the table's position untouched:
// its number; 0 when none or the table is empty; with Mode other than 0,
// 0 unless the key found equals the search key. An unknown index is error
// 6 (result 0); a key that cannot be built is error 9999 (result -1).
int32_t RoutineFindRec(TCvdCoreSolver& solver, uint16_t handle, std::u16string_view searched,
                       std::u16string_view indexName, int64_t mode);

// The one-letter code of the column's type; from Detail 2 on the length of
// string columns, the decimals of Float and the precision of Time columns
// right-aligned in three characters; from Detail 5 on ",N" for a column
// with a null indicator. 0, or a negated error (-14 for no such column).
int16_t RoutineGetType(TCvdCoreSolver& solver, uint16_t handle, int64_t column, TCvdVariant& value,
                       int64_t detail);

// The relation's next auto-number minus 1, at least 0 (0 without an
// AutoInc column).
int64_t RoutineCurrentRecordId(TCvdCoreSolver& solver, uint16_t handle);

// The marks-array kernels: 0 on success; the array check's code (44, 51);
// 88 when the table is not open. Nothing happens while not Executing (0).
// GetMarks: the array receives the table's marks.
int16_t RoutineMarksToArray(TCvdCoreSolver& solver, uint16_t variable, uint16_t handle,
                            bool executing);
// PutMarks: a Bit array replaces the marks; the record numbers of an
// Integer or Real array are added to them (each once).
int16_t RoutineArrayToMarks(TCvdCoreSolver& solver, uint16_t variable, uint16_t handle,
                            bool executing);
// NotMarks: the array's record numbers up to its first 0 that are marked
// become -1 in the array; the marks become the array's remaining records.
int16_t RoutineMarksExcept(TCvdCoreSolver& solver, uint16_t variable, uint16_t handle,
                           bool executing);

// Full-text search of the table through its keyword table IndexTable (and
// the link tables Links, session-local handles, 0 for none): the hits
// become the table's marks. The number of hits or a negative search code.
int32_t RoutineMarkTable(TCvdCoreSolver& solver, uint16_t handle, uint16_t indexTable,
                         int64_t mask, const std::array<int64_t, 10>& links,
                         std::u16string_view operators, std::u16string_view extraAlphabet,
                         std::u16string_view search);
// The same into the Bit array Variable (its bit n is record n) instead of
// the marks; -51 when Variable is no Bit array.
int32_t RoutineMarkTableBits(TCvdCoreSolver& solver, uint16_t variable, uint16_t handle,
                             uint16_t indexTable, int64_t mask, const std::array<int64_t, 10>& links,
                             std::u16string_view operators, std::u16string_view extraAlphabet,
                             std::u16string_view search);

// Marks the detail records linked to T's current record through the link
// table R (its columns 1 and 2 link T and the detail table D; R's link
// index on T's side must exist). Only links whose link-type word (R's
// SmallInt column 3, when it has one) shares a bit with a Mask other than
// 0 count. Mode 0 adds the linked records D has not marked; 1 keeps D's
// marks on linked records only; 2 removes the linked records from D's
// marks (counting none). The count; 0 without the link index.
int32_t RoutineMarkRel(TCvdCoreSolver& solver, uint16_t handle, uint16_t linkTable, int64_t mask,
                       int64_t mode);

// The column assignments of compiled modules. AssignFieldAndPost appends a
// record to the code's target table with the assignments; the handle is
// added to Handles. AssignFieldChecked assigns to the target's current
// record (edit, assign, post; any failure cancels the edit); a target
// outside Context's relations is error 87 unless the session allows
// relations of other contexts. CheckOnly evaluates and checks without
// writing. Err: 0 or a positive error.
void AssignFieldAndPost(TCvdCoreSolver& solver, std::string_view code, bool checkOnly,
                        uint16_t& err, TCvdRelationSet& handles, TCvdDbContext* context);
void AssignFieldChecked(TCvdCoreSolver& solver, std::string_view code, bool checkOnly,
                        uint16_t& err, TCvdDbContext* context);

}  // namespace cvd
