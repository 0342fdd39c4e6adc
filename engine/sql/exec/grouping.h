// The result paths of a query that write their rows into a temporary table
// instead of presenting a result set: grouping with aggregates, RASTER and
// HAVING; DISTINCT; and the set operations UNION, EXCEPT and INTERSECT
// (their table building lives in set_operations.cpp).
//
// Every operation answers 0 or a negated engine error code; the error is
// recorded in the session's services context where it arises.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/schema/index_fields.h"

namespace cvd {

class TCvdQuery;
class TCvdRelation;

// The positions of the GROUP BY expressions among the non-aggregate select
// elements, joined by ", ", each with a leading "$" when WithDollar. A
// GROUP BY expression that is no such element records engine error 172
// with its text and answers -172.
int16_t BuildGroupText(TCvdQuery& query, bool withDollar, std::u16string& text);

// The key of the query's ORDER BY list over the columns of Result (names,
// names qualified by Result's name, or column numbers). An item that is no
// column records engine error 50 and answers -50.
int16_t SortKeyFromOrderBy(TCvdQuery& query, TCvdRelation& result, TCvdIndexFields& key);

// Fills Result from the freshly filled Intermediate: one row per group
// (aggregates, RASTER fill, HAVING, TOP). With Filling, the Intermediate
// is not filled yet: the grouping fills it itself, one row per group,
// gathering the aggregates as the plan delivers the rows (see
// GroupsWhileFilling).
int16_t ExecuteGrouping(TCvdQuery& query, bool filling = false);
// Whether a grouped query's groups can be gathered while the plan runs, in
// a table of groups, instead of sorting every row by the group columns
// first: the group columns hold integers (or dates and times, compared by
// their numbers), there is no RASTER and no subquery.
bool GroupsWhileFilling(TCvdQuery& query);
// Fills Result with the distinct rows of the Intermediate.
int16_t ExecuteDistinct(TCvdQuery& query);

// Builds the result table of a UNION, EXCEPT or INTERSECT and its ordering
// index: sets the query's Kind, Result and OrderIndex. Raises ECvdEngine
// when the operands' columns do not correspond or do not merge.
int16_t PrepareSetOperation(TCvdQuery& query);
// Fills the result table of a set operation from its two operands.
int16_t ExecuteSetOperation(TCvdQuery& query);

}  // namespace cvd
