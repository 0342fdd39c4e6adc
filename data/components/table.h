// TCvdTable: the data set over one engine table named by TableName.
//
// It opens the table and a cursor over it, reads the table's index,
// full-text index, check and foreign-key definitions, orders the cursor by
// IndexName, follows a master data set and applies the full-text word
// filter. A master that is a TCvdTable restricts the cursor through the
// engine's own cursor link; any other master through marks set by a
// condition built from the master's values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "data/components/dataset.h"
#include "engine/foundation/crypto/table_encryption.h"
#include "platform/db/data_link.h"

namespace cvd {
struct TCvdTableUsage;
}

namespace cvd::data {

class TCvdTable;
struct TCvdTableProperties;

// The platform's master link, knowing whether the engine links the two
// tables itself.
class TCvdMasterDataLink : public db::TMasterDataLink {
 public:
  explicit TCvdMasterDataLink(TCvdTable& table);
  bool EngineLink = false;
};

class TCvdTable : public TCvdDataSet {
 public:
  explicit TCvdTable(db::TComponent* owner = nullptr);
  ~TCvdTable() override;

  // --- Properties
  const std::string& TableName() const { return tableName_; }
  void SetTableName(const std::string& name);
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(const std::string& name);
  db::TIndexDefs& IndexDefs() { return indexDefs_; }
  void SetIndexDefs(const db::TIndexDefs& defs) { indexDefs_.Assign(defs); }
  TCvdFulltextIndexDefs& FulltextIndexDefs() { return fulltextIndexDefs_; }
  void SetFulltextIndexDefs(const TCvdFulltextIndexDefs& defs) { fulltextIndexDefs_.Assign(defs); }
  std::string FulltextIndexName;
  TCvdTable* FullTextTable() const { return fullTextTable_; }
  void SetFullTextTable(TCvdTable* table);
  db::TDataSource* MasterSource() const { return masterSource_; }
  void SetMasterSource(db::TDataSource* source);
  std::string MasterFields() const;
  void SetMasterFields(const std::string& fields);
  const std::string& DetailFields() const { return detailFields_; }
  void SetDetailFields(const std::string& fields);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  TCvdFlushMode FlushMode = TCvdFlushMode::tfmDefault;
  bool StoreDefs = false;
  // The level of a new table while inactive, the table's own once open.
  void SetTableLevel(int level);
  std::int32_t Capacity = 10000000;
  std::string LangDriver;
  std::u16string Password;
  TCvdEncryptionMethod EncryptionMethod = TCvdEncryptionMethod::temDefault;
  bool OpenLinked = false;
  std::int16_t TableHandle = 0;
  TCvdMasterDataLink& MasterLink() { return *masterLink_; }

  // --- Operations
  bool Exists();
  bool GotoKey() override;
  void GotoNearest();
  void SetKey() override;
  std::string GetBaseTableName() const;
  std::string GetTableFileName();
  void GetTableUsage(TCvdTableUsage& usage);
  void OpenTableHandle();
  std::string ResolveIndexName(const std::string& name) const;
  std::string GetIndexFieldText();
  // The field text of the index Name: PlainNames gives the column names
  // alone (for showing), else the key expression with the length mode
  // LengthMode (0..2); nullopt when the table has no such index.
  std::optional<std::string> IndexFieldsOf(const std::string& name, bool plainNames, int lengthMode);
  // The name of the AutoInc column of the open table TableName; empty when
  // it is not open or has none.
  std::string FindAutoIncColumn(const std::string& tableName);
  static std::string FormatLinkText(const std::string& detailTable, const std::string& detailFields,
                                    const std::string& masterTable, const std::string& masterFields);
  std::string BuildMasterLinkText();
  void SetupMasterLink();
  void LinkToMaster();
  void MasterChanged();
  void MasterDisabled();
  void SwitchToIndex();
  void ReadIndexDefs();
  void ReadFulltextIndexDefs();
  void ReadConstraints();
  void ReadForeignKeyDefs();
  void UpdateIndexDefs();
  void Assign(const TCvdTable& source);

  // --- Structure: the table built from FieldDefsCvd, IndexDefs,
  // Constraints, ForeignKeyDefs, FulltextIndexDefs and the properties.
  void CreateTable();
  void AlterTable();
  void DeleteTable();
  void RenameTable(const std::string& newName);
  void EmptyTable();
  void AddIndex(const std::string& name, const std::string& fields, std::uint32_t options,
                const std::string& descFields = {});
  void DoAddIndex(const std::string& name, const std::string& fields, const std::string& descFields,
                  std::uint32_t options);
  void DeleteIndex(const std::string& name);
  void RegenerateIndex(const std::string& name);
  void CreateFulltextIndex(const std::string& name, const std::string& fields, const std::string& dictionary);
  void CreateKeywordIndex(const std::string& fields, const std::string& relationField, std::int32_t upperLimit,
                          const std::string& stopWordFile);

  // --- What a batch move asks of a table
  bool IsTableComponent() const override { return true; }
  std::string MoveTableName() const override { return tableName_; }
  void SetMoveTableName(const std::string& name) override { SetTableName(name); }
  void SetMoveTableLevel(int level) override { SetTableLevel(level); }
  db::TIndexDefs* MoveIndexDefs() override { return &indexDefs_; }
  std::int32_t MoveTableHandle() override { return TableHandle; }

  // --- Overrides
  void ApplyFilter(const std::u16string& condition, const std::u16string& wordFilter, unsigned options) override;
  std::string GetOrderName() override;
  void CreateCursor() override;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInsert() override;
  void InternalPost() override;
  void InternalFirst() override;
  void InternalLast() override;
  db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) override;
  int GetRecords(std::span<db::TRecordBuffer> buffers, db::TGetMode mode, bool doCheck) override;
  void InternalDelete() override;
  void Notification(db::TComponent& component, db::TOperation operation) override;

 private:
  struct TLinkParts {
    std::string DetailTable, DetailFields, MasterTable, MasterFields;
    bool Valid = false;
  };
  TLinkParts MasterLinkParts();
  TCvdTableProperties Properties() const;
  TCvdTable* MasterTable() const;
  db::TDataSet* MasterDataSet() const;
  bool KeySearch(std::uint8_t exact, const char* operation);
  // Marks linking a detail to another data set are rebuilt after a change.
  void RelinkByMarks();
  bool LinkedByMarks() const;
  void KeepMarkedView();

  std::string tableName_;
  std::string indexName_;
  std::string masterFields_;
  std::string detailFields_;
  bool readOnly_ = false;
  bool exclusive_ = false;
  db::TIndexDefs indexDefs_;
  TCvdFulltextIndexDefs fulltextIndexDefs_;
  TCvdTable* fullTextTable_ = nullptr;
  db::TDataSource* masterSource_ = nullptr;
  std::unique_ptr<TCvdMasterDataLink> masterLink_;
};

}  // namespace cvd::data
