// The one place a column name of SQL text becomes a column of a relation:
// every phase that meets a name (expressions and conditions, the outer
// references of correlated subqueries, ORDER BY over a result's sources)
// binds it here, so that they all agree on which relation a name means
// and on the column's type.
//
// A bound column is a slot: the relation's handle, the column's number,
// the relation's place among the context's relations (the level an
// evaluation reports) and the column's definition and type. Later phases
// read the slot; they never look the name up again.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/sql/expr/expression.h"

namespace cvd {

class TCvdAccessor;
class TCvdColumnDef;
class TCvdDbContext;

struct TCvdSqlColumnSlot {
  uint16_t Handle = 0;
  uint16_t Column = 0;
  uint16_t Position = kNoRelationLevel;
  // The context's accessor of the relation; nullptr when it has none.
  TCvdAccessor* Accessor = nullptr;
  // Set with Accessor.
  const TCvdColumnDef* Definition = nullptr;
  int8_t Type = kSqlTypeUndetermined;
};

// Binds Name ("column", "qualifier.column" or a column number) among the
// relations of Context; with SearchAll also through a result's column
// taken from another open relation. False when no relation matches (Slot
// then means nothing).
bool SqlBindColumn(TCvdDbContext& context, std::u16string_view name, bool searchAll,
                   TCvdSqlColumnSlot& slot);

}  // namespace cvd
