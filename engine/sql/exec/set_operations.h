// The set operations UNION, EXCEPT and INTERSECT over two operand
// relations: which operand column feeds which result column, the result
// table's column records (the two operands' columns merged), and the
// fills of the result table.
//
// The operands may be tables or query results; nothing here needs an
// index on an operand.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/foundation/schema/index_fields.h"
#include "engine/storage/record/definition_records.h"

namespace cvd {

class TCvdQuery;
class TCvdRelation;
class TCvdServices;
class TCvdSolver;
class TCvdSqlSession;

// The column correspondence of one operand, laid out as the session's
// record copy takes it: [0] the number of result columns n; [1..n] the
// operand's column of result column 1..n; [1001..1000+n] the result column
// (1..n).
inline constexpr int kSetMapTargets = 1000;
using TCvdSetColumnMap = std::array<int16_t, 2 * kSetMapTargets + 1>;

// Fills both maps. Without Corresponding the operands must have as many
// columns (ECvdEngine 57); with a list, result column k is the k-th name,
// looked up in both operands; with an empty list, every column of Left in
// order, looked up by name in Right. A name missing in an operand raises
// ECvdEngine 50 with the name.
void MatchSetColumns(TCvdRelation& left, TCvdRelation& right,
                     const std::vector<std::u16string>* corresponding, TCvdSetColumnMap& leftMap,
                     TCvdSetColumnMap& rightMap);

// The column records of the result: for each result column, Left's column
// merged with Right's, else Right's with Left's, named after Left's column
// either way; ECvdEngine 44 with the two type names ("Type<->Type") when
// neither merges. Solver judges the
// assignability of the language types (strict).
void MergeSetColumns(TCvdRelation& left, TCvdRelation& right, const TCvdSetColumnMap& leftMap,
                     const TCvdSetColumnMap& rightMap, TCvdSolver* solver,
                     std::vector<TCvdFieldSpec>& columns);

// MatchSetColumns, MergeSetColumns, then the temporary table "SetOpResult"
// of those columns: its handle. A failed creation raises ECvdEngine with
// the creation's code and the session's last message.
int16_t CreateSetResult(TCvdSqlSession& session, TCvdRelation& left, TCvdRelation& right,
                        const std::vector<std::u16string>* corresponding,
                        TCvdSetColumnMap& leftMap, TCvdSetColumnMap& rightMap);

// The key of every result column that can be indexed, in column order,
// after the fields already in Key (which are left as they are); at most
// 256 fields.
void AppendRemainingColumns(TCvdRelation& result, TCvdIndexFields& key);

// Empties a temporary result table before a fill (granting the delete
// right its opening left out): the rows deleted or a negated error.
int32_t ClearResultTable(TCvdRelation& result);

// UNION: every row of Left, then every row of Right, appended to Result
// (emptied first) through their maps; a unique index on Result drops
// duplicates. The rows appended, or a negated error.
int32_t FillUnion(TCvdSqlSession& session, int left, int right, int result,
                  const TCvdSetColumnMap& leftMap, const TCvdSetColumnMap& rightMap);

// UNION without ALL and without a unique index of Result's: as FillUnion,
// the duplicates found in memory while the keys of all operand rows fit in
// the session's sort memory, else by a unique index made on Result (and
// kept for later fills). The rows appended, or a negated error.
int32_t FillDistinctUnion(TCvdSqlSession& session, int left, int right, int result,
                          const TCvdSetColumnMap& leftMap, const TCvdSetColumnMap& rightMap);

// A query's set-operation step, prepared and run. UNION without ALL and
// without ORDER BY builds its result without an index and fills it with
// FillDistinctUnion; every other step goes to PrepareSetOperation and
// ExecuteSetOperation. Both answer 0 or a negated error.
int16_t PrepareSetStep(TCvdQuery& query);
int16_t ExecuteSetStep(TCvdQuery& query);

// EXCEPT (Intersect false) or INTERSECT into Result (emptied first). Rows
// are compared by the result's indexable columns after conversion to the
// result's column types; NULL equals NULL. Without All every qualifying row
// appears once; with All a row that Left holds m times and Right n times
// appears max(m - n, 0) times (EXCEPT) or min(m, n) times (INTERSECT).
// Rows keep Left's order of first appearance. 0 or a negated error.
int16_t FillExceptIntersect(TCvdSqlSession& session, int left, int right, int result,
                            const TCvdSetColumnMap& leftMap, const TCvdSetColumnMap& rightMap,
                            bool intersect, bool all);

}  // namespace cvd
