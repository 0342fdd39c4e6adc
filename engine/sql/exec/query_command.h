// The command of a SELECT statement and of every subquery the rewriting
// splits off: it gives each table of the query an alias relation, decides
// the kind of result, builds the result relation and fills it on every
// run. The result is a session relation with a handle, read like a table.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/sql/exec/command_objects.h"
#include "engine/sql/statement/query_nodes.h"

namespace cvd {

class TCvdAccessor;
class TCvdRelation;

class TCvdQuery : public TCvdDmlCommand {
 public:
  // Kind values.
  static constexpr uint8_t kKindNamedTable = 0;  // also EXCEPT
  static constexpr uint8_t kKindUnion = 1;
  static constexpr uint8_t kKindIntersect = 2;
  static constexpr uint8_t kKindSelect = 3;
  static constexpr uint8_t kKindGrouped = 4;  // GROUP BY, aggregates or DISTINCT

  // Node must be a TCvdSqlQuery.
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

  uint8_t Kind = kKindNamedTable;
  // 1 or 3: a single named table is delivered as a key-set result; any
  // other value as a virtual relation.
  uint8_t ResultMode = 4;
  TCvdRelation* Intermediate = nullptr;  // owned by the session
  TCvdRelation* Result = nullptr;        // owned by the session
  std::unique_ptr<TCvdAccessor> IntermediateHolder;
  std::unique_ptr<TCvdAccessor> ResultHolder;
  uint8_t OrderIndex = 255;  // 255: none
};

}  // namespace cvd
