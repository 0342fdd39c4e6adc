/*
 * Enforces foreign keys between the open tables of a session and fills two report tables, one
 * listing the foreign keys and one holding the findings of index checks. The hooks set on a
 * relation lead here: a child's record is looked up in its parent, and a parent's update or delete
 * walks the open children, once before the change to refuse it and once after it to cascade. Both
 * directions resolve the two indexes, turn one record into a lower and an upper key of the other
 * table's index, and read that range through an accessor. Failures come back as negative codes,
 * with the error itself recorded in the services.
 */
#include "engine/session/database/integrity.h"

#include <climits>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/session/database/database.h"
#include "engine/session/database/table_maker.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/table/table_relation.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Upper bound of the loops over key parts; a column number of 0 normally ends them earlier.
constexpr int kMaxKeyParts = 256;

// "${a},${b}": the column-list form that index lookups compile.
std::string ColumnListText(const std::vector<std::string>& columns) {
  std::string text;
  for (const std::string& c : columns) {
    // Definitions may write a column in several ways, so the decoration is stripped before the
    // uniform one is put on: Id, $Id, {Id} and ${Id} all become ${Id}. The columns A and ${B}
    // together give ${A},${B}.
    std::string_view name = c;
    if (name.starts_with("$")) name.remove_prefix(1);
    if (name.starts_with("{") && name.ends_with("}")) name = name.substr(1, name.size() - 2);
    if (!text.empty()) text += ",";
    text += "${";
    text += name;
    text += "}";
  }
  return text;
}

// Where a foreign key of Child meets its parent: both indexes and the
// parent's handle; Resolved false when any is missing.
struct TKeyPath {
  bool Resolved = false;
  // -1 stands for no index, because slot 0 is a valid one.
  int16_t ChildSlot = -1;
  int16_t ParentHandle = 0;
  int16_t ParentSlot = -1;
};

// Looks the parent up among the relations the session already has and does not open it. A parent
// that is not open leaves Resolved false, which both callers report as a missing index.
TKeyPath ResolvePath(TCvdLocalSession& session, TCvdRelation& child,
                     const TCvdEngineForeignKeyDef& key) {
  TKeyPath path;
  path.ParentHandle = session.FindRelation(key.ReferencedTable());
  TCvdRelation* parent = session.GetRelation(path.ParentHandle);
  if (parent == nullptr || !parent->IsOpen()) return path;
  path.ChildSlot = child.FindIndexForText(ColumnListText(key.Columns()), false);
  path.ParentSlot = parent->FindIndexForText(ColumnListText(key.ReferencedColumns()), false);
  // The slots are tested first, so that EnsureIndexOpen is reached only with an index that was
  // found. Child and parent must both have their index open before keys are built from it.
  path.Resolved = path.ChildSlot >= 0 && path.ParentSlot >= 0 &&
                  child.EnsureIndexOpen(path.ChildSlot, false) &&
                  parent->EnsureIndexOpen(path.ParentSlot, false);
  return path;
}

// Dereferences the index unchecked: Slot has to come from a resolved path.
const TCvdIndexFields& FieldsOf(TCvdRelation& relation, int16_t slot) {
  return relation.GetIndex(slot)->Fields();
}

// A key of Target's index holding, part by part, the values that Source's
// record has under Source's index; the parts Source's index lacks take the
// lowest (or, Upper, the highest) values of their type, and so does the
// record number. The range from the lower to the upper key is every record
// of Target with those values.
std::vector<uint8_t> ReferencingKey(TCvdRelation& source, int16_t sourceSlot,
                                    const uint8_t* sourceRecord, TCvdRelation& target,
                                    int16_t targetSlot, bool upper) {
  // Serves both directions: the foreign key check goes from child to parent, the update and delete
  // rules from parent to child. The values pass through a scratch record of Target, because
  // BuildKey reads its columns in Target's layout.
  const TCvdIndexFields& sourceFields = FieldsOf(source, sourceSlot);
  const TCvdIndexFields& targetFields = FieldsOf(target, targetSlot);
  std::vector<uint8_t> record(target.GetRecordSize());
  target.InitRecord(record.data());
  int16_t parts = 0;
  // Parts are paired by position, not by column name. With a source index on Id and a target index
  // on ParentId, Line, part 1 copies Id into ParentId; part 2 finds source column 0 and ends the
  // loop with parts = 1, so MakeRangeKey opens the range over Line.
  for (int i = 1; i <= kMaxKeyParts; ++i) {
    const uint16_t targetColumn = index_fields::FieldColumn(targetFields, i);
    const uint16_t sourceColumn = index_fields::FieldColumn(sourceFields, i);
    // An expression part has no column to copy. The loop ends there instead of skipping it,
    // because parts counts the leading parts that carry a value.
    if (targetColumn == 0 || sourceColumn == 0 || targetColumn == index_fields::kExpressionColumn ||
        sourceColumn == index_fields::kExpressionColumn) {
      break;
    }
    (void)target.CopyColumnValue(sourceRecord, source.GetColumnDef(sourceColumn), targetColumn,
                                 record.data(), static_cast<int16_t>(source.GetLevel()));
    ++parts;
  }
  std::vector<uint8_t> key(target.GetIndex(targetSlot)->KeySize());
  // The record number tells apart rows with equal column values. Going from 1 to INT32_MAX, the
  // two keys enclose all duplicates: for the value 7, from 7 with record 1 up to 7 with the
  // highest record number.
  target.BuildKey(record.data(), targetFields, key.data(), upper ? INT32_MAX : 1);
  target.MakeRangeKey(key.data(), targetSlot, upper, parts);
  return key;
}

// An accessor on Handle in the order of index Slot, limited to the range.
std::unique_ptr<TCvdAccessor> RangeAccessor(TCvdLocalSession& session, int16_t handle,
                                            std::string_view name, int16_t slot,
                                            const std::vector<uint8_t>& lower,
                                            const std::vector<uint8_t>& upper) {
  auto accessor = std::make_unique<TCvdAccessor>(session.Services(), std::string(name),
                                                 static_cast<uint16_t>(handle));
  // The bounds are keys of index Slot, so the accessor is put in that index's order first. They
  // are handed over as raw pointers; both callers declare the two vectors ahead of the accessor,
  // in the same scope, so the vectors outlive it.
  accessor->SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(slot));
  accessor->SetRange(lower.data(), upper.data());
  return accessor;
}

// Passes Result through unchanged and records a failure on the way. Results are negative while
// SetError takes the positive code, hence the sign change; a failure that is already recorded
// keeps its first, more precise entry.
int16_t Record(TCvdServices& services, int16_t result, const TCvdEngineForeignKeyDef& key) {
  if (result < 0 && result != -kErrorAlreadyRecorded) services.SetError(-result, key.Name());
  return result;
}

// Calls Apply for every foreign key of an open relation that refers to
// Parent and has Rule in Pick; the first failure ends the walk.
template <class TPick, class TApply>
int16_t ForEachReferringKey(TCvdLocalSession& session, TCvdRelation& parent, TPick pick,
                            TApply apply) {
  // Handles start at 1, so the last one is included. Parent's own handle is not left out: a table
  // that refers to itself is treated like any other child.
  for (int h = 1; h <= TCvdLocalSession::kHandleCount; ++h) {
    if (!session.IsRelationReady(h)) continue;
    TCvdTableRelation* child = session.TableOf(h);
    if (child == nullptr) continue;
    for (int32_t i = 0; i < child->GetForeignKeyCount(); ++i) {
      const TCvdEngineForeignKeyDef& key = child->GetForeignKey(i);
      // The rule is tested before the path is resolved, so that a key which does not concern this
      // phase cannot fail the walk with a missing index.
      if (!pick(key)) continue;
      // Compared by handle, so the name in the definition is resolved by the session instead of
      // being matched as text here.
      if (session.FindRelation(key.ReferencedTable()) != parent.Handle()) continue;
      const TKeyPath path = ResolvePath(session, *child, key);
      if (!path.Resolved) {
        session.Services().SetError(kErrIndexMissing, key.ColumnsCommaText());
        return -kErrIndexMissing;
      }
      // Only a negative answer stops the walk; 0 goes on to the next key.
      if (const int16_t r = apply(static_cast<int16_t>(h), *child, key, path); r < 0) return r;
    }
  }
  return 0;
}

// The rows of Child under handle H that refer to the parent's Record
// through Path. Before the change any row refuses it (180); after it,
// Cascade works on the rows inside the child's write bracket, and the end
// of the rows is no failure. 0 or the failure, recorded with the key's
// name.
template <class TCascade>
int16_t ApplyRule(TCvdLocalSession& session, TCvdRelation& parent, const uint8_t* record, int16_t h,
                  TCvdRelation& child, const TCvdEngineForeignKeyDef& key, const TKeyPath& path,
                  std::string_view accessorName, bool before, TCascade cascade) {
  TCvdServices& services = session.Services();
  try {
    // Record holds the parent's values from before the change, because the child rows still carry
    // those, even in the phase after it.
    const auto lower =
        ReferencingKey(parent, path.ParentSlot, record, child, path.ChildSlot, false);
    const auto upper = ReferencingKey(parent, path.ParentSlot, record, child, path.ChildSlot, true);
    const auto rows = RangeAccessor(session, h, accessorName, path.ChildSlot, lower, upper);
    if (before) {
      // One read settles this phase: First answers 0 as soon as the range holds a row. The phase
      // returns before the write bracket is opened, since it changes nothing.
      if (rows->First() != 0) return 0;
      services.SetError(kErrIntegrityViolated, key.Name());
      return -kErrIntegrityViolated;
    }
    // The cascade may throw: the child's bracket ends with the scope.
    TCvdBracket writing(child, true);
    if (writing.Result() < 0) return Record(services, writing.Result(), key);
    int16_t r = cascade(*rows);
    // Ended by hand, although the scope would end it too, because the result of ending is needed.
    // It is ended before r is judged, so a failed cascade closes the bracket as well.
    const int16_t ended = writing.End();
    // The cascades loop until First finds no more rows, so this code is their normal way out. A
    // real failure of the cascade takes precedence; the bracket's own result counts only when the
    // cascade went well.
    if (r == -kErrRecordNotFound) r = 0;
    if (r == 0) r = ended;
    return Record(services, r, key);
  } catch (...) {
    // Exceptions are turned into a result here, so they do not travel through the hook into the
    // operation that called it. The accessor and the bracket are already destroyed at this point.
    const TCvdFailure failure = CurrentFailure(kErrWriteFailed);
    services.SetError(failure.Code, key.Name());
    return static_cast<int16_t>(-failure.Code);
  }
}

// The two tests do not cover all values: a key with some other rule is picked in neither phase.
// CheckForeignKeyRules turns such definitions down.
bool IsRefusing(uint8_t rule) { return rule == TCvdEngineForeignKeyDef::kNoAction; }
bool IsCascading(uint8_t rule) { return rule == TCvdEngineForeignKeyDef::kCascade; }

}  // namespace

// The hooks keep a plain pointer to the session, so the session must outlive the relation or at
// least its last change.
void SetRelationCallbacks(TCvdLocalSession& session, TCvdRelation& relation) {
  TCvdLocalSession* s = &session;
  relation.SetForeignKeyHook(
      [s](TCvdRelation& child, const TCvdEngineForeignKeyDef& key, const uint8_t* record) {
        return CheckForeignKey(*s, child, key, record);
      });
  // A nonzero phase is the one before the change, 0 the one after it. The hook delivers the phase
  // between the two records, while ApplyUpdateRules takes new and old record first; both are byte
  // pointers, so the compiler would not notice them swapped.
  relation.SetUpdateHook(
      [s](TCvdRelation& parent, const uint8_t* newRecord, int phase, const uint8_t* oldRecord) {
        return ApplyUpdateRules(*s, parent, newRecord, oldRecord, phase != 0);
      });
  relation.SetDeleteHook([s](TCvdRelation& parent, int phase, const uint8_t* record) {
    return ApplyDeleteRules(*s, parent, record, phase != 0);
  });
}

// The child's record is the source here and the parent's index the target, the reverse of the
// update and delete rules. A child value of 7 becomes the range of all parent keys with 7, and a
// single row in it is enough.
int16_t CheckForeignKey(TCvdLocalSession& session, TCvdRelation& child,
                        const TCvdEngineForeignKeyDef& key, const uint8_t* record) {
  TCvdServices& services = session.Services();
  const TKeyPath path = ResolvePath(session, child, key);
  if (!path.Resolved) {
    services.SetError(kErrIndexMissing, key.ColumnsCommaText());
    return -kErrIndexMissing;
  }
  TCvdRelation& parent = *session.GetRelation(path.ParentHandle);
  try {
    const auto lower =
        ReferencingKey(child, path.ChildSlot, record, parent, path.ParentSlot, false);
    const auto upper = ReferencingKey(child, path.ChildSlot, record, parent, path.ParentSlot, true);
    const auto rows = RangeAccessor(session, path.ParentHandle, "CheckIntegrity_Temp",
                                    path.ParentSlot, lower, upper);
    if (rows->First() == 0) return 0;
  } catch (...) {
    const TCvdFailure failure = CurrentFailure(kErrReadFailed);
    services.SetError(failure.Code, failure.Argument);
    return static_cast<int16_t>(-failure.Code);
  }
  services.SetError(kErrNoParentRow, key.Name());
  return -kErrNoParentRow;
}

// The phase decides which keys take part: before the delete those with NoAction, after it those
// with Cascade. Every refusing key on the parent is thus asked before any cascade for this record
// has removed a row.
int16_t ApplyDeleteRules(TCvdLocalSession& session, TCvdRelation& parent, const uint8_t* record,
                         bool before) {
  auto pick = [before](const TCvdEngineForeignKeyDef& key) {
    return before ? IsRefusing(key.OnDelete()) : IsCascading(key.OnDelete());
  };
  return ForEachReferringKey(session, parent, pick,
                             [&](int16_t h, TCvdRelation& child, const TCvdEngineForeignKeyDef& key,
                                 const TKeyPath& path) -> int16_t {
                               return ApplyRule(session, parent, record, h, child, key, path,
                                                "DeleteIntegrity_Temp", before,
                                                [](TCvdAccessor& rows) {
                                                  int16_t r = 0;
                                                  // Each delete takes the row out of the range: the
                                                  // next one is the first again. A child's own
                                                  // rules run inside its delete.
                                                  while ((r = rows.First()) == 0) {
                                                    // A row that could not be deleted is still the first
                                                    // of the range, so going on would meet it again
                                                    // without end.
                                                    if ((r = rows.Delete()) < 0) break;
                                                  }
                                                  return r;
                                                });
                             });
}

// The old record finds the child rows, the new one supplies their values. As with deletes,
// NoAction keys are handled before the change and Cascade keys after it.
int16_t ApplyUpdateRules(TCvdLocalSession& session, TCvdRelation& parent, const uint8_t* newRecord,
                         const uint8_t* oldRecord, bool before) {
  auto pick = [before](const TCvdEngineForeignKeyDef& key) {
    return before ? IsRefusing(key.OnUpdate()) : IsCascading(key.OnUpdate());
  };
  return ForEachReferringKey(
      session, parent, pick,
      [&](int16_t h, TCvdRelation& child, const TCvdEngineForeignKeyDef& key,
          const TKeyPath& path) -> int16_t {
        // Referenced values unchanged: nothing refers to anything new.
        const TCvdIndexFields& parentFields = FieldsOf(parent, path.ParentSlot);
        const int32_t size = parent.GetIndex(path.ParentSlot)->KeySize();
        // Both buffers start as zeros and both keys get record number 1, so only the indexed
        // values can make them differ. Changing a parent's Name under an index on Id gives equal
        // keys and leaves the children alone. The cascade relies on this test to end: with equal
        // keys a posted row would stay in the range and be the first again.
        std::vector<uint8_t> oldKey(size), newKey(size);
        parent.BuildKey(oldRecord, parentFields, oldKey.data(), 1);
        parent.BuildKey(newRecord, parentFields, newKey.data(), 1);
        if (oldKey == newKey) return 0;
        const TCvdIndexFields& childFields = FieldsOf(child, path.ChildSlot);
        return ApplyRule(
            session, parent, oldRecord, h, child, key, path, "UpdateIntegrity_Temp", before,
            [&](TCvdAccessor& rows) {
              int16_t r = 0;
              // Each post moves the row out of the old key's range.
              while ((r = rows.First()) == 0) {
                if ((r = rows.Edit()) < 0) break;
                // Child and parent columns are paired by their position in the two indexes, as in
                // ReferencingKey. Further parts of the child's index have no counterpart and keep
                // their values.
                for (int i = 1; i <= kMaxKeyParts; ++i) {
                  const uint16_t childColumn = index_fields::FieldColumn(childFields, i);
                  const uint16_t parentColumn = index_fields::FieldColumn(parentFields, i);
                  if (childColumn == 0 || parentColumn == 0) break;
                  r = child.CopyColumnValue(newRecord, parent.GetColumnDef(parentColumn),
                                            childColumn, rows.GetRecordBuffer(),
                                            static_cast<int16_t>(parent.GetLevel()));
                  if (r < 0) break;
                }
                // Posted only when the copying succeeded, so a row with half of its new key is not
                // written.
                if (r == 0) r = rows.Post();
                if (r < 0) {
                  // Takes the accessor out of the edit begun above before the failure goes back to
                  // ApplyRule, which then ends the child's bracket.
                  rows.Cancel();
                  break;
                }
              }
              return r;
            });
      });
}

// Accepts a set of definitions only when both rules of each foreign key are NoAction or Cascade,
// the ones the hooks carry out. The first other one is recorded by name and ends the check; an
// empty set passes.
int16_t CheckForeignKeyRules(TCvdServices& services, const TCvdNamedDefs& foreignKeys) {
  auto known = [](uint8_t rule) { return IsRefusing(rule) || IsCascading(rule); };
  for (int i = 0; i < foreignKeys.Count(); ++i) {
    const auto* key = dynamic_cast<const TCvdEngineForeignKeyDef*>(foreignKeys.Items(i));
    // The cast gives null for an item of another type, which has no rules to test.
    if (key == nullptr || (known(key->OnUpdate()) && known(key->OnDelete()))) continue;
    services.SetError(kErrNotSupported, key->Name());
    return -kErrNotSupported;
  }
  return 0;
}

// ---- the view of foreign keys ----------------------------------------------------

namespace {

// The view's rule: 1 NoAction, 2 Cascade, anything else no value.
std::u16string RuleName(uint8_t rule) {
  // The names must match the Enum values that OpenReferentialConstraintsView gives the two rule
  // columns.
  if (IsRefusing(rule)) return u"NoAction";
  if (IsCascading(rule)) return u"Cascade";
  return u"";
}

// Adds one row for each foreign key of Table. The numbers 1 to 7 are positions in the column list
// of OpenReferentialConstraintsView, so the two must change together.
int16_t FillReferentialConstraints(TCvdRelation& table, TCvdAccessor& view) {
  for (int32_t i = 0; i < table.GetForeignKeyCount(); ++i) {
    const TCvdEngineForeignKeyDef& key = table.GetForeignKey(i);
    if (const int16_t r = view.NewRecord(); r < 0) return r;
    // From here on each step runs only while r is 0: the first failure skips the rest, and the
    // cancel below drops the unfinished row.
    int16_t r = view.SetAsWideString(1, os::AnsiToWide(table.Name()), false);
    if (r == 0) r = view.SetAsWideString(2, os::AnsiToWide(key.Name()), false);
    if (r == 0) r = view.SetAsWideString(3, os::AnsiToWide(key.ReferencedTable()), false);
    if (r == 0) r = view.SetAsWideString(4, key.ColumnNames(), false);
    if (r == 0) r = view.SetAsWideString(5, key.ReferencedColumnNames(), false);
    const std::u16string update = RuleName(key.OnUpdate());
    const std::u16string remove = RuleName(key.OnDelete());
    // The last argument marks the value as missing, so a rule without a name is stored as no value
    // and not as an empty Enum text.
    if (r == 0) r = view.SetAsWideString(6, update, update.empty());
    if (r == 0) r = view.SetAsWideString(7, remove, remove.empty());
    if (r == 0) r = view.Post();
    if (r < 0) {
      view.Cancel();
      return r;
    }
  }
  return 0;
}

}  // namespace

int16_t OpenReferentialConstraintsView(TCvdLocalSession& session) {
  // Closes an earlier view first, so that the table made below under the same name starts anew
  // with the present definitions.
  InvalidateSystemViews(session);
  OpenAllTables(session);
  const int16_t view = CreateTempTable(
      session, kSysUserReferentialConstraints,
      std::vector<TCvdFieldSpec>{ColumnSpec("TableName", ctWideString, 40),
                                 ColumnSpec("ConstraintName", ctWideString, 40),
                                 ColumnSpec("ReferencedTableName", ctWideString, 40),
                                 ColumnSpec("ColumnNames", ctWideString, 255),
                                 ColumnSpec("ReferencedColumnNames", ctWideString, 255),
                                 ColumnSpec("UpdateRule", ctEnum, 0, 0, "NoAction,Cascade"),
                                 ColumnSpec("DeleteRule", ctEnum, 0, 0, "NoAction,Cascade")});
  if (view < 1) return view;
  TCvdRelation& relation = *session.GetRelation(view);
  (void)relation.DeleteAll();
  TCvdAccessor rows(session.Services(), std::string(relation.Name()) + "_Temp",
                    static_cast<uint16_t>(view));
  std::vector<std::string> names;
  ListTables(session, names);
  for (const std::string& name : names) {
    // The catalog and the views themselves are not listed.
    if (session.IsSystemTableName(name)) continue;
    // OpenAllTables skips tables it cannot open, so a listed name may still have no handle. Such a
    // table gets one more try here and is left out of the view when that fails too.
    int16_t h = session.FindRelation(name);
    const bool openedHere = h < 1;
    if (openedHere) h = session.OpenTableRelation(name, u"", 0, false, true, true);
    if (h < 1) continue;
    const int16_t r = FillReferentialConstraints(*session.GetRelation(h), rows);
    // Closes only what this loop opened; tables that were open before stay so. It comes before the
    // test of r, so a failed fill does not leave the table open.
    if (openedHere) session.CloseRelation(h, false, true);
    if (r < 0) break;
  }
  return view;
}

// Handle 0 checks every relation the session has, any other value just that one. The answer is the
// handle of the report table, or a value below 1 when the report could not be made.
int16_t CheckTables(TCvdLocalSession& session, int handle) {
  // Tested before the report is created, so an unknown handle answers 0 and makes no table.
  if (handle != 0 && session.GetRelation(handle) == nullptr) return 0;
  const int16_t results =
      CreateTempTable(session, kCheckResultsName,
                      std::vector<TCvdFieldSpec>{
                          ColumnSpec("TableName", ctString, 40, 32),
                          ColumnSpec("ObjectType", ctEnum, 0, 0, "Meta,Table,Index,Blob"),
                          ColumnSpec("ObjectName", ctString, 40), ColumnSpec("Severity", ctByte),
                          ColumnSpec("Description", ctString, 255)});
  if (results < 1) return results;
  TCvdRelation& report = *session.GetRelation(results);
  if (handle != 0) {
    (void)session.GetRelation(handle)->CheckIndexes(report);
    return results;
  }
  // Starts as the report's handle and is replaced by a negative code when a check fails. The loop
  // goes on after a failure, so the remaining relations are still reported; of several failures
  // the last one is answered.
  int16_t result = results;
  for (int h = 1; h <= TCvdLocalSession::kHandleCount; ++h) {
    TCvdRelation* relation = session.GetRelation(h);
    if (relation == nullptr) continue;
    if (const int16_t r = relation->CheckIndexes(report); r < 0) result = r;
  }
  return result;
}

}  // namespace cvd
