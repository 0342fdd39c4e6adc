#include "engine/sql/exec/definition_commands.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/foundation/session/services.h"
#include "engine/language/values/scanners.h"
#include "engine/sql/exec/sql_command_session.h"
#include "engine/storage/fulltext/table_fulltext_list.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/calculation.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/stored_table.h"
#include "engine/storage/tablefile/data_file.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

// The shared open of a table a definition works on, and the exclusive one
// of an index creation, which also writes through so that the new index
// is on disk when the statement answers. DROP TABLE holds its table
// exclusively from Prepare on, so no other session starts on it.
constexpr uint16_t kDefinitionAccess = kamRights;
constexpr uint16_t kDropTableAccess = kamRights | kamExclusive;
constexpr uint16_t kIndexCreationAccess = kamRights | kamExclusive | kamWriteThrough;

std::string EngineName(std::u16string_view name) { return os::WideToAnsi(name); }

int16_t Record(TCvdSqlSession& session, int code, std::string_view argument) {
  session.Services().SetError(code, argument);
  return static_cast<int16_t>(-code);
}

// Runs Body with the node's engine errors (a column the table lacks, a
// condition that does not translate) recorded and answered negated.
int32_t Guarded(TCvdSqlSession& session, const std::function<int32_t()>& body) {
  try {
    return body();
  } catch (...) {
    const TCvdFailure failure = CurrentFailure();
    session.Services().SetError(failure.Code, failure.Argument);
    return -failure.Code;
  }
}

// Opens the node's table (or finds it open) before anything is prepared:
// a table named by a path outside the database (and, where Temporary, the
// session's private directory) is refused before any file of it is
// touched. A table that does not exist yet passes: an earlier statement of
// the same text may make it, and Execute reports it when none did. 0 or a
// negated error.
int16_t OpenNodeTable(TCvdCommand& command, bool temporary, uint16_t access) {
  return static_cast<int16_t>(Guarded(command.Session, [&]() -> int32_t {
    RequireTablePlace(*command.Node, temporary);
    const int16_t handle =
        command.Session.Context().FindOrOpenTable(EngineName(command.Node->TableName), access, "");
    if (handle == -kErrFileNotFound) {
      command.Session.Services().ClearError();
      return 0;
    }
    return handle < 0 ? handle : 0;
  }));
}

// The relation under Handle when it is a stored table; nullptr for none and
// for another kind of relation (a result set, an alias).
TCvdRelation* StoredRelationOf(TCvdSqlSession& session, int16_t handle) {
  TCvdRelation* relation =
      handle < 1 ? nullptr : session.Context().RelationOf(static_cast<uint16_t>(handle));
  return relation != nullptr && relation->StoredTable() != nullptr ? relation : nullptr;
}

// The open engine table of the node's name; nullptr after recording error
// 88 when that name is not open or is another kind of relation (a result
// set, an alias).
TCvdRelation* FindTable(TCvdSqlSession& session, const TCvdSqlCommand& node, int16_t& handle) {
  handle = session.Context().FindRelation(EngineName(node.TableName));
  TCvdRelation* table = StoredRelationOf(session, handle);
  if (table == nullptr) Record(session, kErrTableNotFound, EngineName(node.TableName));
  return table;
}

// ---- CREATE ---------------------------------------------------------------------------

int32_t CreateTableFrom(TCvdSqlSession& session, TCvdSqlCreateTableCommand& node) {
  TCvdNamedDefs checks;
  for (int i = 0; i < node.CheckCount(); ++i) checks.Add(node.GetCheckDef(i));
  std::vector<TCvdFieldSpec> columns(static_cast<size_t>(node.ColumnCount()));
  for (int i = 1; i <= node.ColumnCount(); ++i) {
    node.GetFieldSpec(i, columns[static_cast<size_t>(i - 1)]);
  }
  // The tables the foreign keys refer to must be open for the new table's
  // keys to be checked against them; an earlier statement of the same text
  // may just have made one.
  for (int i = 0; i < node.Constraints.ForeignKeys.Count(); ++i) {
    const std::string& parent =
        node.Constraints.ForeignKeys.ItemAs<TCvdEngineForeignKeyDef>(i).ReferencedTable();
    (void)session.Context().FindOrOpenTable(parent, kDefinitionAccess, "");
  }
  const std::string name = EngineName(node.TableName);
  const int16_t result = session.CreateTable(
      name, EngineName(node.Language), static_cast<uint8_t>(node.Encryption), node.Password,
      node.Level, node.Capacity, columns, &node.Constraints.Keys, &checks,
      &node.Constraints.ForeignKeys);
  // Whatever the session recorded, a failed creation answers one code.
  if (result < 0) return kApiCannotCreateTable;
  // The new table is opened once as a user's open opens it, which also
  // lists it in the catalog of a database that has one.
  const int16_t handle = session.OpenTable(name, EngineName(node.Password), kDefinitionAccess);
  if (handle > 0) session.CloseRelation(handle);
  return result;
}

// The table of an index creation, opened exclusively unless this session
// has it open already; nullptr after recording error 50.
TCvdRelation* IndexTable(TCvdSqlSession& session, const TCvdSqlCommand& node) {
  const std::string name = EngineName(node.TableName);
  const int16_t handle = session.Context().FindOrOpenTable(name, kIndexCreationAccess, "");
  TCvdRelation* table = StoredRelationOf(session, handle);
  if (table == nullptr) Record(session, kErrUnknownIdentifier, name);
  return table;
}

int32_t CreateIndexFrom(TCvdSqlSession& session, TCvdSqlCreateIndexCommand& node) {
  TCvdRelation* table = IndexTable(session, node);
  if (table == nullptr) return -kErrUnknownIdentifier;
  // The key comes from the columns' numbers: no column name is ever read
  // as key text.
  TCvdIndexFields fields{};
  node.IndexFields(*table, fields);
  const int16_t slot = table->StoredTable()->CreateIndexOnColumns(EngineName(node.IndexName),
                                                                  fields, nullptr, 0, node.Unique);
  return slot < 0 ? slot : 0;
}

int32_t CreateFullTextIndexFrom(TCvdSqlSession& session,
                                TCvdSqlCreateFulltextIndexCommand& node) {
  TCvdRelation* table = IndexTable(session, node);
  if (table == nullptr) return -kErrUnknownIdentifier;
  TCvdTableFullTextList* list = FullTextOf(*table->StoredTable());
  if (list == nullptr) return Record(session, kErrNotSupported, EngineName(node.IndexName));
  std::vector<std::string> columns;
  for (const std::u16string& column : node.Columns) columns.push_back(EngineName(column));
  return list->CreateFullTextIndex(EngineName(node.IndexName), FormatCommaText(columns), nullptr,
                                   EngineName(node.DictionaryName));
}

// ---- ALTER TABLE ------------------------------------------------------------------------

TCvdFieldSpec* ColumnNamed(std::vector<TCvdFieldSpec>& columns, std::string_view name) {
  for (TCvdFieldSpec& column : columns) {
    if (column.Name == name) return &column;
  }
  return nullptr;
}

void RemoveDropped(const TCvdSqlAlterTableCommand& node, TCvdNamedDefs& list) {
  for (int i = 0; i < node.DroppedConstraintCount(); ++i) {
    list.Remove(EngineName(node.GetDroppedConstraint(i)));
  }
}

}  // namespace

int16_t ApplyColumnChanges(TCvdSqlSession& session, const TCvdSqlAlterTableCommand& node,
                           int level, std::vector<TCvdFieldSpec>& columns) {
  for (int change = 0; change < node.ChangeCount(); ++change) {
    const TSqlColumnChange kind = node.GetChangeKind(change);
    if (kind == TSqlColumnChange::Add) {
      TCvdFieldSpec added;  // column number 0: a new column
      node.GetFieldSpec(change, added, level);
      columns.push_back(std::move(added));
      continue;
    }
    const std::u16string& oldName = node.GetOldName(change);
    TCvdFieldSpec* column = ColumnNamed(columns, EngineName(oldName));
    if (column == nullptr) {
      Record(session, kErrNotAColumn, EngineName(oldName));
      return kApiSqlNotExecutable;
    }
    if (kind == TSqlColumnChange::Drop) {
      columns.erase(columns.begin() + (column - columns.data()));
    } else if (kind == TSqlColumnChange::Rename) {
      const std::u16string newName = node.GetNewName(change);
      // A counter's display text names the columns its values are made of.
      for (TCvdFieldSpec& counter : columns) {
        if (counter.Type != ctAutoInc || counter.ExtraText.empty()) continue;
        counter.ExtraText =
            EngineName(ReplaceIdentifier(os::AnsiToWide(counter.ExtraText), oldName, newName));
      }
      column->Name = EngineName(newName);
    } else {
      // MODIFY: the column keeps its name and its values (converted from
      // its source column); everything else is the new definition's.
      TCvdFieldSpec modified;
      modified.ColumnNo = column->ColumnNo;
      node.GetFieldSpec(change, modified, level);
      modified.Name = column->Name;
      *column = std::move(modified);
    }
  }
  return 0;
}

namespace {

int32_t AlterTableFrom(TCvdSqlSession& session, TCvdSqlAlterTableCommand& node) {
  int16_t handle = 0;
  TCvdRelation* table = FindTable(session, node, handle);
  if (table == nullptr) return kApiCannotOpen;
  ICvdStoredTable& stored = *table->StoredTable();
  const int level = node.Level >= 1 ? node.Level : static_cast<int>(table->GetLevel());
  const uint32_t capacity = node.Capacity != 0 ? node.Capacity : stored.DataFile().Capacity();
  // A table altered without ENCRYPTION or PASSWORD keeps its encryption
  // and key, and one without LANGUAGE its language.
  uint8_t method = static_cast<uint8_t>(node.Encryption);
  std::u16string_view password = node.Password;
  if (node.KeepEncryption) {
    method = static_cast<uint8_t>(stored.DataFile().SecurityLevel());
    password = stored.Password();
  }
  const std::string driver =
      node.Language.empty() ? stored.DataFile().LanguageDriver() : EngineName(node.Language);

  std::vector<TCvdFieldSpec> columns(static_cast<size_t>(table->ColumnCount()));
  for (int c = 1; c <= table->ColumnCount(); ++c) {
    table->GetColumnDefRecord(c, columns[static_cast<size_t>(c - 1)]);
  }
  if (const int16_t r = ApplyColumnChanges(session, node, level, columns); r < 0) return r;

  TCvdNamedDefs keys;
  if (std::unique_ptr<TCvdCandidateKeyDef> primary = stored.PrimaryKeyDef()) {
    keys.Add(std::move(primary));
  }
  RemoveDropped(node, keys);
  for (int i = 0; i < node.Constraints.Keys.Count(); ++i) {
    keys.Add(node.Constraints.Keys.Items(i)->Clone());
  }
  TCvdNamedDefs checks;
  for (int32_t i = 0; i < table->GetCheckCount(); ++i) checks.Add(table->GetCheck(i).Clone());
  RemoveDropped(node, checks);
  for (int i = 0; i < node.CheckCount(); ++i) checks.Add(node.GetCheckDef(i, level));
  TCvdNamedDefs foreignKeys;
  for (int32_t i = 0; i < table->GetForeignKeyCount(); ++i) {
    foreignKeys.Add(table->GetForeignKey(i).Clone());
  }
  RemoveDropped(node, foreignKeys);
  for (int i = 0; i < node.Constraints.ForeignKeys.Count(); ++i) {
    foreignKeys.Add(node.Constraints.ForeignKeys.Items(i)->Clone());
  }
  // The session keeps the table as it was when the change fails.
  return session.AlterTable(handle, driver, method, password, level, capacity, columns, &keys,
                            &checks, &foreignKeys);
}

// ---- UPDATE INDEX and DROP ----------------------------------------------------------------

int32_t RebuildFrom(TCvdSqlSession& session, TCvdSqlUpdateIndexCommand& node) {
  int16_t handle = 0;
  TCvdRelation* table = FindTable(session, node, handle);
  if (table == nullptr) return kApiCannotOpen;
  ICvdStoredTable& stored = *table->StoredTable();
  const std::string name = EngineName(node.IndexName);
  if (name == "*") {
    const int16_t r =
        node.Fulltext ? stored.RebuildFullTextIndexes() : stored.RebuildIndexes(nullptr);
    return r < 0 ? kApiSqlNotExecutable : r;
  }
  if (!node.Fulltext) {
    if (const int16_t slot = table->FindIndex(name); slot >= 0) {
      if (!table->EnsureIndexOpen(slot, false)) return kApiSqlNotExecutable;
      return table->BuildIndex(slot, 0, nullptr, true) != 0 ? kApiSqlNotExecutable : 0;
    }
  }
  TCvdTableFullTextList* list = FullTextOf(stored);
  const int16_t number = list != nullptr ? list->FindFullTextIndex(name) : 0;
  if (number < 1) {
    Record(session, kErrIndexMissing, name);
    return kApiNoIndex;
  }
  return list->BuildFullTextIndex(number, nullptr) != 0 ? kApiSqlNotExecutable : 0;
}

int32_t DropFrom(TCvdSqlSession& session, TCvdSqlDropCommand& node) {
  int16_t handle = 0;
  TCvdRelation* table = FindTable(session, node, handle);
  if (table == nullptr) return kApiCannotOpen;
  if (!node.IsIndexDrop()) return session.DeleteTable(EngineName(node.TableName));
  ICvdStoredTable& stored = *table->StoredTable();
  // DROP INDEX and DROP FULLTEXTINDEX alike: an index of the name, else a
  // full-text index of the name.
  const std::string name = EngineName(node.IndexName);
  int16_t result = 0;
  if (const int16_t slot = table->FindIndex(name); slot >= 0) {
    result = stored.DropIndex(slot);
  } else {
    TCvdTableFullTextList* list = FullTextOf(stored);
    const int16_t number = list != nullptr ? list->FindFullTextIndex(name) : 0;
    if (number < 1) {
      Record(session, kErrIndexMissing, name);
      return kApiNoIndex;
    }
    result = list->DropFullTextIndex(number);
  }
  return result != 0 ? kApiSqlNotExecutable : 0;
}

int32_t CreateFrom(TCvdSqlSession& session, TCvdSqlCommand& node) {
  if (auto* table = dynamic_cast<TCvdSqlCreateTableCommand*>(&node)) {
    return CreateTableFrom(session, *table);
  }
  if (auto* index = dynamic_cast<TCvdSqlCreateIndexCommand*>(&node)) {
    return CreateIndexFrom(session, *index);
  }
  if (auto* fulltext = dynamic_cast<TCvdSqlCreateFulltextIndexCommand*>(&node)) {
    return CreateFullTextIndexFrom(session, *fulltext);
  }
  return Record(session, kErrInternal, "CREATE");
}

// Execute of a definition command: the subcommands, then Body on the node
// (-52 for a node of another kind), its engine errors recorded.
template <class TNode>
int32_t RunDefinition(TCvdCommand& command, int32_t (*body)(TCvdSqlSession&, TNode&)) {
  const int32_t sub = command.TCvdCommand::Execute();
  if (sub < 0) return sub;
  auto* node = dynamic_cast<TNode*>(command.Node.get());
  if (node == nullptr) return Record(command.Session, kErrInternal, "definition");
  return Guarded(command.Session, [&]() -> int32_t { return body(command.Session, *node); });
}

}  // namespace

// ---- the commands ---------------------------------------------------------------------------

int16_t TCvdCreateCommand::OpenTables() {
  // CREATE TABLE has no table yet; a full-text index opens its own at
  // Execute.
  if (dynamic_cast<TCvdSqlCreateIndexCommand*>(Node.get()) == nullptr) return 0;
  return OpenNodeTable(*this, true, kDefinitionAccess);
}

int32_t TCvdCreateCommand::Execute() { return RunDefinition<TCvdSqlCommand>(*this, CreateFrom); }

int16_t TCvdAlterTableCommand::OpenTables() {
  return OpenNodeTable(*this, false, kDefinitionAccess);
}

int32_t TCvdAlterTableCommand::Execute() { return RunDefinition(*this, AlterTableFrom); }

int16_t TCvdUpdateIndexCommand::OpenTables() {
  return OpenNodeTable(*this, true, kDefinitionAccess);
}

int32_t TCvdUpdateIndexCommand::Execute() { return RunDefinition(*this, RebuildFrom); }

int16_t TCvdDropCommand::OpenTables() {
  auto* node = dynamic_cast<TCvdSqlDropCommand*>(Node.get());
  const bool indexDrop = node != nullptr && node->IsIndexDrop();
  return OpenNodeTable(*this, false, indexDrop ? kDefinitionAccess : kDropTableAccess);
}

int32_t TCvdDropCommand::Execute() { return RunDefinition(*this, DropFrom); }

}  // namespace cvd
