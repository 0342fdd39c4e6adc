// The command nodes of the data-definition statements: CREATE TABLE,
// ALTER TABLE, CREATE FULLTEXTINDEX, CREATE [UNIQUE] INDEX, UPDATE INDEX /
// UPDATE FULLTEXTINDEX and DROP. They hold the statement as parsed and
// answer what the definition commands read: column records, check
// definitions, index keys. They keep the base's table names, visiting,
// preparation and completion, and write no SQL text.
//
// Stored expression texts follow the table level (sql_definitions.h).
// ALTER TABLE leaves level, encryption and password of the table alone
// unless the statement names them: Level 0 means "keep", and KeepEncryption
// stays set unless ENCRYPTION or PASSWORD was written.
//
// Places: a table named by a file path must lie in the database
// directory, or for the statements that make or rebuild something also in
// the session's private directory of temporary tables; DROP and ALTER
// TABLE reach only the database. Prepare refuses any other path with
// ECvdEngine 58 (RequireTablePlace) before the command can touch a file;
// so do the parents of its foreign keys, which it opens besides its own.
//
// Ownership: every list owns what it holds and frees it with the node.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/crypto/table_encryption.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/sql/expr/sql_definitions.h"
#include "engine/sql/statement/command.h"
#include "engine/sql/statement/query_nodes.h"
#include "engine/storage/record/definition_records.h"

namespace cvd {

class TCvdRelation;

// The lists CREATE TABLE and ALTER TABLE share: constraints of the table.
struct TCvdSqlTableConstraints {
  TCvdNamedDefs Keys;         // TCvdCandidateKeyDef: PRIMARY KEY and UNIQUE
  TCvdNamedDefs ForeignKeys;  // TCvdEngineForeignKeyDef
  std::vector<std::unique_ptr<TCvdSqlCheckConstraint>> Checks;

  bool Equals(const TCvdSqlTableConstraints& other) const;
};

class TCvdSqlCreateTableCommand final : public TCvdSqlCommand {
 public:
  static constexpr uint32_t kDefaultCapacity = 1000000;

  explicit TCvdSqlCreateTableCommand(TCvdSessionContext* session) : TCvdSqlCommand(session) {}

  void AddColumn(std::unique_ptr<TCvdSqlColumnDefinition> column) {
    Columns.push_back(std::move(column));
  }
  void AddKey(std::unique_ptr<TCvdCandidateKeyDef> key) { Constraints.Keys.Add(std::move(key)); }
  void AddForeignKey(std::unique_ptr<TCvdEngineForeignKeyDef> key) {
    Constraints.ForeignKeys.Add(std::move(key));
  }
  void AddCheck(std::unique_ptr<TCvdSqlCheckConstraint> check) {
    Constraints.Checks.push_back(std::move(check));
  }

  int ColumnCount() const noexcept { return static_cast<int>(Columns.size()); }
  // Column from 1. REQUIRES: 1 <= Column <= ColumnCount.
  void GetFieldSpec(int column, TCvdFieldSpec& field) const;
  int CheckCount() const noexcept { return static_cast<int>(Constraints.Checks.size()); }
  // Check from 0, for the node's Level; the caller owns the result.
  std::unique_ptr<TCvdCheckDef> GetCheckDef(int check) const;

  void Prepare(TCvdDbContext&, uint8_t) override;
  bool Equals(const TCvdSqlCommand& other) const override;

  int16_t Level = 4;
  std::u16string Language;
  TCvdEncryptionMethod Encryption = TCvdEncryptionMethod::temDefault;
  std::u16string Password;
  // No SQL changes it; the definition command hands it to table creation.
  uint32_t Capacity = kDefaultCapacity;
  std::vector<std::unique_ptr<TCvdSqlColumnDefinition>> Columns;
  TCvdSqlTableConstraints Constraints;
};

// The kinds of ALTER TABLE column changes.
enum class TSqlColumnChange : uint8_t { Add, Drop, Modify, Rename };

class TCvdSqlAlterTableCommand final : public TCvdSqlCommand {
 public:
  explicit TCvdSqlAlterTableCommand(TCvdSessionContext* session) : TCvdSqlCommand(session) {}

  // One column change: the old name (empty for ADD) and the new definition
  // (null for DROP; only a Name for RENAME).
  void AddChange(std::u16string oldName, std::unique_ptr<TCvdSqlColumnDefinition> definition);
  void AddDroppedConstraint(std::u16string name) { DroppedConstraints.push_back(std::move(name)); }
  void AddKey(std::unique_ptr<TCvdCandidateKeyDef> key) { Constraints.Keys.Add(std::move(key)); }
  void AddForeignKey(std::unique_ptr<TCvdEngineForeignKeyDef> key) {
    Constraints.ForeignKeys.Add(std::move(key));
  }
  void AddCheck(std::unique_ptr<TCvdSqlCheckConstraint> check) {
    Constraints.Checks.push_back(std::move(check));
  }

  int ChangeCount() const noexcept { return static_cast<int>(OldNames.size()); }
  TSqlColumnChange GetChangeKind(int change) const;
  const std::u16string& GetOldName(int change) const { return OldNames.at(static_cast<size_t>(change)); }
  // Empty when the change has no new definition.
  std::u16string GetNewName(int change) const;
  // REQUIRES: the change has a new definition.
  TSqlDataType GetNewDataType(int change) const;
  // The new definition of a change from 0 for a table of TableLevel (0: the
  // node's Level, which is 0 when LEVEL was not written).
  // REQUIRES: the change has a new definition.
  void GetFieldSpec(int change, TCvdFieldSpec& field, int tableLevel = 0) const;
  int DroppedConstraintCount() const noexcept { return static_cast<int>(DroppedConstraints.size()); }
  const std::u16string& GetDroppedConstraint(int i) const {
    return DroppedConstraints.at(static_cast<size_t>(i));
  }
  int CheckCount() const noexcept { return static_cast<int>(Constraints.Checks.size()); }
  // As for CREATE TABLE, for a table of TableLevel (0: the node's Level).
  std::unique_ptr<TCvdCheckDef> GetCheckDef(int check, int tableLevel = 0) const;

  void Prepare(TCvdDbContext&, uint8_t) override;
  bool Equals(const TCvdSqlCommand& other) const override;

  // 0 when not written: the table keeps its level.
  int16_t Level = 0;
  TCvdEncryptionMethod Encryption = TCvdEncryptionMethod::temNone;
  std::u16string Password;
  std::u16string Language;
  // Set until ENCRYPTION or PASSWORD is written: the table keeps its
  // method and password (Encryption and Password then mean nothing).
  bool KeepEncryption = true;
  // 0: the definition command takes the table's current capacity.
  uint32_t Capacity = 0;
  std::vector<std::u16string> OldNames;
  std::vector<std::unique_ptr<TCvdSqlColumnDefinition>> NewDefinitions;
  std::vector<std::u16string> DroppedConstraints;
  TCvdSqlTableConstraints Constraints;

 private:
  const TCvdSqlColumnDefinition& Definition(int change) const;
};

class TCvdSqlCreateFulltextIndexCommand final : public TCvdSqlCommand {
 public:
  explicit TCvdSqlCreateFulltextIndexCommand(TCvdSessionContext* session)
      : TCvdSqlCommand(session) {}
  void Prepare(TCvdDbContext&, uint8_t) override { RequireTablePlace(*this, true); }
  bool Equals(const TCvdSqlCommand& other) const override;

  std::u16string IndexName;
  std::vector<std::u16string> Columns;
  std::u16string DictionaryName;
  bool CreateDictionary = false;
  bool UpdateDictionary = false;
};

class TCvdSqlCreateIndexCommand final : public TCvdSqlCommand {
 public:
  explicit TCvdSqlCreateIndexCommand(TCvdSessionContext* session) : TCvdSqlCommand(session) {}

  void AddSortSpecification(std::unique_ptr<TCvdSqlSortSpecification> item) {
    SortSpecifications.Add(std::move(item));
  }
  // «-{a},{b}» for «(a DESC, b)»: "{" column "}" per entry, "-" in front of
  // a descending one, joined by ",". For showing; the index itself is
  // built from column numbers (IndexFields), never compiled from this
  // text. A name that cannot stand in braces raises ECvdEngine 50.
  std::u16string IndexFieldText() const;
  // The key over Relation from resolved column numbers; ECvdEngine 50 for
  // a name that is no column of Relation.
  void IndexFields(TCvdRelation& relation, TCvdIndexFields& fields) const;

  void Prepare(TCvdDbContext&, uint8_t) override { RequireTablePlace(*this, true); }
  bool Equals(const TCvdSqlCommand& other) const override;

  std::u16string IndexName;
  bool Unique = false;
  TCvdSqlSortSpecificationList SortSpecifications;
};

class TCvdSqlUpdateIndexCommand final : public TCvdSqlCommand {
 public:
  explicit TCvdSqlUpdateIndexCommand(TCvdSessionContext* session) : TCvdSqlCommand(session) {}
  void Prepare(TCvdDbContext&, uint8_t) override { RequireTablePlace(*this, true); }
  bool Equals(const TCvdSqlCommand& other) const override;

  // "*" for every index of the table.
  std::u16string IndexName;
  bool Fulltext = false;
};

class TCvdSqlDropCommand final : public TCvdSqlCommand {
 public:
  explicit TCvdSqlDropCommand(TCvdSessionContext* session) : TCvdSqlCommand(session) {}
  bool IsIndexDrop() const noexcept { return !IndexName.empty(); }
  void Prepare(TCvdDbContext&, uint8_t) override { RequireTablePlace(*this, false); }
  bool Equals(const TCvdSqlCommand& other) const override;

  // Empty for DROP TABLE.
  std::u16string IndexName;
};

}  // namespace cvd
