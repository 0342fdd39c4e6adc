// The command of a SELECT statement and of every subquery the rewriting
// splits off: it gives each table of the query an alias relation, decides
// the kind of result, builds the result relation and fills it on every
// run. The result is a session relation with a handle, read like a table.
//
// Result kinds: a single named table is presented as a virtual relation
// over the table ("TableResultSet") or as a key-set result ("KeySetResult",
// a result set of record numbers); a SELECT block as a result set
// ("SimpleResultSet"); grouping, DISTINCT and the set operations write a
// temporary table. Whatever the kind, the reader of the handed-out result
// gets the rows in ORDER BY order: a result set is filled sorted (a named
// table with ORDER BY becomes a sorted key-set result), and a temporary
// table is written in its order. No index is ever made on a user's table
// for ORDER BY.
//
// Join order: the items of a SELECT block's FROM list are entered in the
// order the join planner (engine/sql/plan) finds cheapest, fed with the
// tables' record counts, their indexes and the ranges of the block's
// conditions; an item written as a join keeps its own tree, so no outer
// join is reordered.
//
// Temporary indexes: the plan optimisation may make an index for a join or
// a key range (in the session's private directory, under the table's read
// lock); Unprepare drops every index it made.
//
// Ownership: the relations live in the session; the command holds them
// through accessors ("Statement_...Holder") while it is prepared, so that
// the session keeps them, and lets go at Unprepare.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/schema/index_fields.h"
#include "engine/sql/exec/command_objects.h"
#include "engine/sql/statement/query_nodes.h"

namespace cvd {

class TCvdAccessor;
class TCvdColumnDef;
class TCvdColumnOrigin;
class TCvdRelation;
class TCvdIndexFile;
class TCvdResultSet;
class TCvdSqlSelectExpression;

class TCvdQuery : public TCvdDmlCommand {
 public:
  // Kind values.
  static constexpr uint8_t kKindNamedTable = 0;  // also EXCEPT
  static constexpr uint8_t kKindUnion = 1;
  static constexpr uint8_t kKindIntersect = 2;
  static constexpr uint8_t kKindSelect = 3;
  static constexpr uint8_t kKindGrouped = 4;  // GROUP BY, aggregates or DISTINCT

  TCvdQuery* AsQuery() noexcept override { return this; }

  // Longest result column name the unique-name rule produces.
  static constexpr size_t kMaxColumnName = 40;

  // Node must be a TCvdSqlQuery. Its re-execution hook runs this command
  // (a correlated subquery is run once per row of its outer query).
  TCvdQuery(TCvdSqlSession& session, std::unique_ptr<TCvdSqlCommand> node);
  ~TCvdQuery() override;

  TCvdDbContext* GetContext() override;
  int16_t Split() override;          // query_split.cpp
  void BindSplitNames() override;    // query_split.cpp
  int16_t BuildResult() override;
  int16_t OpenTables() override;
  int16_t Complete() override;
  int32_t Execute() override;
  int16_t Unprepare() override;

  TCvdSqlQuery& QueryNode() const { return static_cast<TCvdSqlQuery&>(*Node); }
  // The handle of Result; 0 without one.
  uint16_t ResultHandle() const noexcept;
  // True when more accessors stand on Result than when it was built: a
  // reader of the rows the last run handed out.
  bool ResultIsRead();
  // The query reads a value of its outer query (it runs once per outer
  // row): fixed by the preparation, so found once per preparation.
  bool IsCorrelated();

  // The columns of the select elements (aggregates left out in result-set
  // mode), named uniquely. Origins get the calculations of computed
  // columns in result-set mode. 0, or a negated engine error (recorded).
  int16_t BuildColumns(TCvdSqlSelectExpression& select, bool resultSetMode,
                       std::vector<std::unique_ptr<TCvdColumnDef>>& columns,
                       std::vector<std::unique_ptr<TCvdColumnOrigin>>& origins);

  uint8_t Kind = kKindNamedTable;
  // 1 or 3: a single named table is delivered as a key-set result; any
  // other value as a virtual relation.
  uint8_t ResultMode = 4;
  TCvdRelation* Intermediate = nullptr;  // owned by the session
  TCvdRelation* Result = nullptr;        // owned by the session
  std::unique_ptr<TCvdAccessor> IntermediateHolder;
  std::unique_ptr<TCvdAccessor> ResultHolder;
  uint8_t OrderIndex = 255;  // 255: none

 private:
  struct TTemporaryIndex {
    uint16_t Handle;   // the table the index belongs to
    std::string Name;  // found again by name: slots move when others go
  };

  int16_t OpenAlias(const std::u16string& tableName, std::u16string& relationName);
  int16_t OpenReference(TCvdSqlTableReference& reference);
  int16_t ExpandStars(TCvdSqlSelectExpression& select);
  int16_t BuildTableResult(TCvdSqlTableSimplePrimitive& primitive);
  int16_t BuildKeySetResult(TCvdRelation& table, bool ordered);
  int16_t BuildSelectResult(TCvdSqlSelectExpression& select);
  int16_t CheckGroupedElements(TCvdSqlSelectExpression& select);
  // The ORDER BY list as a key over the result set's columns; -188 with
  // error 188 recorded for an item the result does not hold.
  int16_t ApplySelectOrder(TCvdResultSet& result, TCvdSqlSelectExpression& select);
  // The ORDER BY list over the columns of a single table; -50 with error 50
  // recorded for an item that is no column of it.
  int16_t TableSortKey(TCvdRelation& table, TCvdIndexFields& key);
  void ReleaseBuilt();
  void NewHolder(TCvdRelation& relation, const char* name, std::unique_ptr<TCvdAccessor>& holder);
  // The relation an alias handle stands for (the handle itself otherwise).
  TCvdRelation* TargetOf(uint16_t handle);
  // The plan of Result (Kind 3) or Intermediate (Kind 4): join order and
  // key ranges. 0 or the number of the last index it made.
  int16_t Optimise(TCvdResultSet& result);
  // Finds an index of Fields on the table behind Handle or, with Make,
  // makes one for the statement: its number, or -1.
  int16_t FindOrMakeIndex(uint16_t handle, const TCvdIndexFields& fields, bool make);
  // A temporary index of Table that another statement made (and drops when
  // it is unprepared).
  bool IsForeignTemporaryIndex(TCvdRelation& table, const TCvdIndexFile& index);
  // Results bound to EXISTS predicates need no more than one row.
  void LimitExistsResults(TCvdSqlSelectExpression& select);
  int32_t ExecuteSelect(TCvdSqlSelectExpression& select);
  void DropTemporaryIndexes();

  // Alias relation handle -> handle of the relation it stands for.
  std::vector<std::pair<uint16_t, uint16_t>> aliasTargets_;
  // The name each alias relation was opened under -> its handle: the plan
  // finds its relations by these names without searching the session.
  std::map<std::u16string, uint16_t> aliasHandles_;
  std::vector<TTemporaryIndex> temporaryIndexes_;
  // The accessors on Result once built (the holder, the session's own).
  uint16_t ownResultAccessors_ = 0;
  // A key-set result is refilled on every run; a virtual relation is not.
  bool keySet_ = false;
  // The alias a single named table was written with (its qualifier in
  // ORDER BY).
  std::u16string tableAlias_;
  // Found at the first run of a preparation (-1: not yet): whether the
  // query is correlated, and whether its WHERE searches a full-text index.
  int8_t correlated_ = -1;
  int8_t searches_ = -1;
};

}  // namespace cvd
