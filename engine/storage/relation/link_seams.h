// What cursor links ask of the layers above table storage: the session's
// link model (link definitions between tables and a primary table) and the
// query execution plan that evaluates the joins of the model. The SQL
// processor and the session layer implement them; the session context
// (session_context.h) hands them out.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/schema/relation_set.h"

namespace cvd {

class TCvdAccessor;

// Key columns of one side of a link: at most 10, ended early by 0 or 65535.
using TCvdLinkColumns = std::array<uint16_t, 10>;

// The session's link model. Tables are named by session-local relation
// handles.
class TCvdLinkModel {
 public:
  virtual ~TCvdLinkModel() = default;
  // Adds " Detail[Fields]= Master[Fields]" until RemoveTemporaryLinks: 0 or
  // a negated engine error code.
  virtual int16_t AddTemporaryLink(std::u16string_view linkText) = 0;
  virtual void RemoveTemporaryLinks() = 0;
  virtual uint16_t PrimaryTable() const = 0;
  virtual void SetPrimaryTable(uint16_t table) = 0;
  // The master of Table along the links towards the primary table; 0 when
  // none.
  virtual uint16_t MasterOf(uint16_t table) = 0;
  // The key columns joining Table with its master, when the index the model
  // names for Table is available: false otherwise.
  virtual bool LinkColumns(uint16_t table, TCvdLinkColumns& tableColumns,
                           TCvdLinkColumns& masterColumns) = 0;
  // The two keys of the link as short index field lists (entry i of one
  // pairs with entry i of the other); by default from LinkColumns, with
  // the lengths and types left 0.
  virtual bool LinkKeys(uint16_t table, TCvdIndexFields& tableKey, TCvdIndexFields& masterKey);
};

// Result := Set and every master along Model's chains from its members.
void AddLinkMasters(TCvdLinkModel& model, const TCvdRelationSet& set, TCvdRelationSet& result);

// A query execution plan over the joins of the link model.
class TCvdLinkPlan {
 public:
  virtual ~TCvdLinkPlan() = default;
  // The plan over Relations joined by the links of Model: 0 or a negated
  // engine error code.
  virtual int16_t BuildFromLinks(TCvdLinkModel& model, const TCvdRelationSet& relations) = 0;
  // The plan's accessor of a relation; nullptr when it holds none.
  virtual TCvdAccessor* AccessorOf(uint16_t relation) = 0;
  // Rows are restricted to the one record RecordNo of Relation.
  virtual int16_t FixRecord(uint16_t relation, int32_t recordNo) = 0;
  virtual int16_t Restart() = 0;
  // The next row: its accessors stand on the row's records. False at the end.
  virtual bool Next() = 0;
  // The relations of the plan's database context.
  virtual int RelationCount() const = 0;
  // 0, or the negated engine error that ended the last scan (Next answers
  // false for it as at the end of the data).
  virtual int16_t LastError() const { return 0; }
};

}  // namespace cvd
