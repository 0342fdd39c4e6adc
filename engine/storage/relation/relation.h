// TCvdRelation: the engine's abstract row source (tables, result sets, alias
// relations): numbered records of fixed size with typed columns, index
// slots, blob and memo storage, and the observers positioned on it.
//
// The base owns the column definitions, the name, the access mode, the index
// slot bookkeeping and the observer list, and offers services built on the
// virtual operations: column lookup, index slots, typed column values.
// Operations answer 0 (or a positive value where stated) or a negated engine
// error code, after recording the error in the session's services context.
// The operations a relation provides come in roles (relation_roles.h):
// the relation holds one pointer per role, set by the implementation, and
// offers each role's operations under their names as plain calls of the
// role. A relation that lacks a role answers the absent-role contract
// written below, once for every relation; a wrapper over another relation
// hands out the other's roles (forwarding_relation.h). What every relation
// answers itself (identity, open and close) stays virtual here.
//
// Column numbers are 1-based. Every accessor that takes one checks it: a
// number outside 1..ColumnCount raises ECvdEngine 83 ("Datenfeld nicht
// gefunden: %s") with the number, never a read outside the column list.
//
// Thread-safety: one thread at a time, under the session's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/guid.h"
#include "engine/foundation/schema/blob_data.h"
#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/schema/relation_set.h"
#include "engine/foundation/session/variant.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/relation/index_keys.h"
#include "engine/storage/relation/relation_roles.h"

namespace cvd {

class TCvdServices;
class TCvdIndexFile;
class TCvdEncryption;
class ThvFileSystem;
class TCvdCheckDef;
class TCvdEngineForeignKeyDef;
class TCvdFulltextResult;
class TCvdBookmarkList;
class ICvdStoredTable;

// Access mode bits.
inline constexpr uint16_t kamInsert = 1;
inline constexpr uint16_t kamModify = 2;
inline constexpr uint16_t kamDelete = 4;
inline constexpr uint16_t kamRestructure = 8;
inline constexpr uint16_t kamRights = 0x0F;
inline constexpr uint16_t kamExclusive = 0x100;
inline constexpr uint16_t kamWriteThrough = 0x200;
inline constexpr uint16_t kamNoLockFile = 0x400;

// The source form of a value handed to PutColumnValue.
enum TCvdValueKind : uint16_t {
  tvkNative = 0,       // the column's own storage bytes (a double for Float)
  tvkInteger = 1,      // int32_t
  tvkDouble = 2,       // double; a date-time for Date, Time and TimeStamp
  tvkPChar = 3,        // zero-terminated 8-bit text
  tvkShortString = 4,  // length byte and characters
  tvkPWideChar = 5,    // zero-terminated UTF-16 text
  tvkInt64 = 6,        // int64_t, LargeInt only
};

// Kinds of GetColumnData.
inline constexpr uint16_t kcdStored = 0;
inline constexpr uint16_t kcdInt32 = 1;
inline constexpr uint16_t kcdDouble = 2;
inline constexpr uint16_t kcdText = 3;         // zero-terminated 8-bit text
inline constexpr uint16_t kcdShortString = 4;  // length byte and characters
inline constexpr uint16_t kcdWideText = 5;     // zero-terminated UTF-16
inline constexpr uint16_t kcdInt64 = 6;

// The accessors and alias relations positioned on a relation.
class ICvdRelationObserver {
 public:
  virtual ~ICvdRelationObserver() = default;
  virtual void GetObserverName(std::string& name) = 0;
  // Record RecordNo was deleted and the record numbered MovedFromNo (0: none)
  // now bears its number.
  virtual void RecordMoved(int32_t recordNo, int32_t movedFromNo) = 0;
  virtual void RecordChanged(int32_t recordNo) = 0;
  virtual void RecordsRefreshed() = 0;
  virtual void AllRecordsDeleted() = 0;
  // Sets Allowed to false when the observer's current order is IndexNo.
  virtual void CanRemoveIndex(int8_t indexNo, bool& allowed) = 0;
  virtual void IndexRemoved(int8_t indexNo) = 0;
  virtual bool IsEditingRecord(int32_t recordNo) = 0;
};

// What a relation answers for a role it does not have ("absent roles"),
// the same for every relation:
//   - an operation that would read, change or lock what the role holds
//     raises ECvdEngine 117 (the level does not support it), which the
//     caller's guard turns into its code as any raised engine error;
//   - a question whose honest answer is "none" gets it: GetIndex nullptr,
//     GetFirstIndexNo 0 and GetLastIndexNo -1 (no slot), FindFullTextIndex
//     0, CheckIndexes 0, GetIndexPageSize 100000, GetIndexFileName the name
//     the file would have, IndexListChanged and IndexRemoved nothing;
//     GetNextAutoInc 0 and ReleaseAutoInc nothing; GetBlobSize, GetMemoSize
//     and GetBlobType 0; ReadLockCount and WriteLockCount 0,
//     RefreshIfChanged false.
// The record source and the schema are never absent.
class TCvdRelation {
 public:
  using TForeignKeyHook =
      std::function<int16_t(TCvdRelation&, const TCvdEngineForeignKeyDef&, const uint8_t*)>;
  using TUpdateHook = std::function<int16_t(TCvdRelation&, const uint8_t* newBuffer, int phase,
                                            const uint8_t* oldBuffer)>;
  using TDeleteHook = std::function<int16_t(TCvdRelation&, int phase, const uint8_t* buffer)>;

  // Services is not owned and must outlive the relation. The implementation
  // sets its roles (SetRoles) in its constructor.
  explicit TCvdRelation(TCvdServices& services);
  virtual ~TCvdRelation();
  TCvdRelation(const TCvdRelation&) = delete;
  TCvdRelation& operator=(const TCvdRelation&) = delete;

  // ---- roles -----------------------------------------------------------------
  const TCvdRelationRoles& Roles() const noexcept { return roles_; }
  ICvdRecordSource& Source() const noexcept { return *roles_.Source; }
  ICvdRelationSchema& Schema() const noexcept { return *roles_.Schema; }
  // nullptr when the relation does not have the role.
  ICvdRecordStore* Store() const noexcept { return roles_.Store; }
  ICvdAutoIncValues* AutoIncValues() const noexcept { return roles_.AutoInc; }
  ICvdRelationIndexes* Indexes() const noexcept { return roles_.Indexes; }
  ICvdRelationBlobs* Blobs() const noexcept { return roles_.Blobs; }
  ICvdRelationLocking* Locking() const noexcept { return roles_.Locking; }
  ICvdSharedFiles* SharedFiles() const noexcept { return roles_.SharedFiles; }

  // ---- identity and lifecycle: what every relation answers itself --------------
  virtual bool IsOpen() = 0;
  virtual bool IsReadOnly() = 0;
  virtual bool IsExclusive() = 0;
  virtual bool IsQueryResult() = 0;
  virtual void GetFileName(std::string& name) = 0;
  virtual void GetName(std::string& name) = 0;
  virtual void GetFullPath(std::string& path) = 0;
  virtual int16_t DoOpen(bool tolerant) = 0;
  virtual void ClearColumns() { columns_.Clear(); }
  // Empty: a relation without files.
  virtual void GetDirectory(uint8_t kind, std::string& dir);
  virtual TCvdEncryption* GetEncryption() { return nullptr; }
  // The relation as a table stored in files of its own (stored_table.h);
  // nullptr for every other kind, alias relations and result sets included.
  virtual ICvdStoredTable* StoredTable() { return nullptr; }
  virtual void UpdateColumnInfo();
  virtual int16_t DoClose() { return 0; }
  virtual int16_t UpdateName();
  virtual int16_t Close();
  virtual void GetColumnName(int16_t column, std::string& name);

  // ---- the roles' operations under their names ----------------------------------
  // Not virtual: each is one call of the role's (virtual) operation, so a
  // row read costs what it cost when the relation was the role itself.
  uint16_t GetRecordSize() { return roles_.Source->GetRecordSize(); }
  int32_t GetRecordCount() { return roles_.Source->GetRecordCount(); }
  int32_t FirstRecordNo() { return roles_.Source->FirstRecordNo(); }
  int32_t NextRecordNo(int32_t recordNo) { return roles_.Source->NextRecordNo(recordNo); }
  int32_t PriorRecordNo(int32_t recordNo) { return roles_.Source->PriorRecordNo(recordNo); }
  int32_t LastRecordNo() { return roles_.Source->LastRecordNo(); }
  int16_t ReadRecord(int32_t recordNo, uint8_t* buffer) {
    return roles_.Source->ReadRecord(recordNo, buffer);
  }
  int16_t InitRecord(uint8_t* buffer) { return roles_.Source->InitRecord(buffer); }

  int32_t AppendRecord(const uint8_t* buffer, const TCvdBlobDataList& blobValues = {}) {
    return roles_.Store != nullptr ? roles_.Store->AppendRecord(buffer, blobValues)
                                   : RaiseUnsupported();
  }
  int16_t ModifyRecord(const uint8_t* newBuffer, const uint8_t* oldBuffer, int32_t recordNo,
                       const TCvdBlobDataList& blobValues = {}) {
    return roles_.Store != nullptr
               ? roles_.Store->ModifyRecord(newBuffer, oldBuffer, recordNo, blobValues)
               : RaiseUnsupported();
  }
  int16_t DeleteRecord(const uint8_t* buffer, int32_t recordNo) {
    return roles_.Store != nullptr ? roles_.Store->DeleteRecord(buffer, recordNo)
                                   : RaiseUnsupported();
  }
  int32_t DeleteAll() {
    return roles_.Store != nullptr ? roles_.Store->DeleteAll() : RaiseUnsupported();
  }
  int16_t ValidateRecord(uint8_t* buffer, uint8_t kindMask) {
    return roles_.Store != nullptr ? roles_.Store->ValidateRecord(buffer, kindMask)
                                   : RaiseUnsupported();
  }

  int16_t AssignAutoInc(uint8_t* buffer) {
    return roles_.AutoInc != nullptr ? roles_.AutoInc->AssignAutoInc(buffer) : RaiseUnsupported();
  }
  int16_t AdjustAutoInc(const uint8_t* buffer) {
    return roles_.AutoInc != nullptr ? roles_.AutoInc->AdjustAutoInc(buffer) : RaiseUnsupported();
  }
  void ReleaseAutoInc(int32_t value) {
    if (roles_.AutoInc != nullptr) roles_.AutoInc->ReleaseAutoInc(value);
  }
  int32_t GetNextAutoInc() {
    return roles_.AutoInc != nullptr ? roles_.AutoInc->GetNextAutoInc() : 0;
  }

  int16_t GetFirstIndexNo() {
    return roles_.Indexes != nullptr ? roles_.Indexes->GetFirstIndexNo() : 0;
  }
  int16_t GetLastIndexNo() {
    return roles_.Indexes != nullptr ? roles_.Indexes->GetLastIndexNo() : -1;
  }
  TCvdIndexFile* GetIndex(int16_t indexNo) {
    return roles_.Indexes != nullptr ? roles_.Indexes->GetIndex(indexNo) : nullptr;
  }
  int16_t AddIndex(std::string_view name) {
    return roles_.Indexes != nullptr ? roles_.Indexes->AddIndex(name) : RaiseUnsupported();
  }
  void SetupIndex(int16_t indexNo, std::string_view name) {
    if (roles_.Indexes == nullptr) RaiseUnsupported();
    roles_.Indexes->SetupIndex(indexNo, name);
  }
  void RemoveIndex(int16_t indexNo) {
    if (roles_.Indexes == nullptr) RaiseUnsupported();
    roles_.Indexes->RemoveIndex(indexNo);
  }
  void IndexListChanged() {
    if (roles_.Indexes != nullptr) roles_.Indexes->IndexListChanged();
  }
  void IndexRemoved(int8_t indexNo) {
    if (roles_.Indexes != nullptr) roles_.Indexes->IndexRemoved(indexNo);
  }
  void GetIndexFileName(std::string_view name, std::string& fileName) {
    if (roles_.Indexes != nullptr) roles_.Indexes->GetIndexFileName(name, fileName);
    else DefaultIndexFileName(name, fileName);
  }
  int32_t GetIndexPageSize() {
    return roles_.Indexes != nullptr ? roles_.Indexes->GetIndexPageSize() : 100000;
  }
  int16_t CheckIndexes(TCvdRelation& report) {
    return roles_.Indexes != nullptr ? roles_.Indexes->CheckIndexes(report) : 0;
  }
  int16_t FindFullTextIndex(std::string_view name) {
    return roles_.Indexes != nullptr ? roles_.Indexes->FindFullTextIndex(name) : 0;
  }
  int16_t FullTextSearch(std::u16string_view indexName, std::u16string_view searchText, int option,
                         uint16_t mode, TCvdFulltextResult& result) {
    return roles_.Indexes != nullptr
               ? roles_.Indexes->FullTextSearch(indexName, searchText, option, mode, result)
               : RaiseUnsupported();
  }
  int16_t GetIdText(int32_t recordId, std::u16string& text) {
    return roles_.Indexes != nullptr ? roles_.Indexes->GetIdText(recordId, text)
                                     : RaiseUnsupported();
  }

  int32_t GetBlobSize(int16_t column, int32_t blockNo) {
    return roles_.Blobs != nullptr ? roles_.Blobs->GetBlobSize(column, blockNo) : 0;
  }
  int32_t GetMemoSize(int16_t column, int32_t blockNo) {
    return roles_.Blobs != nullptr ? roles_.Blobs->GetMemoSize(column, blockNo) : 0;
  }
  int16_t ReadMemo(int16_t column, int32_t blockNo, std::string& text, bool crAsSpace,
                   int32_t maxLength) {
    return roles_.Blobs != nullptr
               ? roles_.Blobs->ReadMemo(column, blockNo, text, crAsSpace, maxLength)
               : RaiseUnsupported();
  }
  int32_t GetBlobType(int16_t column, int32_t blockNo) {
    return roles_.Blobs != nullptr ? roles_.Blobs->GetBlobType(column, blockNo) : 0;
  }
  int16_t ReadBlob(int16_t column, int32_t blockNo, std::string& data) {
    return roles_.Blobs != nullptr ? roles_.Blobs->ReadBlob(column, blockNo, data)
                                   : RaiseUnsupported();
  }
  int16_t ReadWideMemo(int16_t column, int32_t blockNo, std::u16string& text) {
    return roles_.Blobs != nullptr ? roles_.Blobs->ReadWideMemo(column, blockNo, text)
                                   : RaiseUnsupported();
  }
  int16_t WriteMemo(uint8_t* buffer, int16_t column, std::string_view text) {
    return roles_.Blobs != nullptr ? roles_.Blobs->WriteMemo(buffer, column, text)
                                   : RaiseUnsupported();
  }
  int16_t WriteBlob(uint8_t* buffer, int16_t column, std::string_view data) {
    return roles_.Blobs != nullptr ? roles_.Blobs->WriteBlob(buffer, column, data)
                                   : RaiseUnsupported();
  }
  int16_t WriteWideMemo(uint8_t* buffer, int16_t column, std::u16string_view text) {
    return roles_.Blobs != nullptr ? roles_.Blobs->WriteWideMemo(buffer, column, text)
                                   : RaiseUnsupported();
  }

  bool RefreshIfChanged() {
    return roles_.Locking != nullptr && roles_.Locking->RefreshIfChanged();
  }
  int16_t TryBeginWrite() {
    return roles_.Locking != nullptr ? roles_.Locking->TryBeginWrite() : RaiseUnsupported();
  }
  int16_t LockTable() {
    return roles_.Locking != nullptr ? roles_.Locking->LockTable() : RaiseUnsupported();
  }
  int16_t UnlockTable() {
    return roles_.Locking != nullptr ? roles_.Locking->UnlockTable() : RaiseUnsupported();
  }
  int16_t LockRecord(int32_t recordNo, ICvdRelationObserver* observer) {
    return roles_.Locking != nullptr ? roles_.Locking->LockRecord(recordNo, observer)
                                     : RaiseUnsupported();
  }
  void MoveRecordLock(int32_t oldNo, int32_t newNo) {
    if (roles_.Locking == nullptr) RaiseUnsupported();
    roles_.Locking->MoveRecordLock(oldNo, newNo);
  }
  void UnlockRecord(int32_t recordNo) {
    if (roles_.Locking == nullptr) RaiseUnsupported();
    roles_.Locking->UnlockRecord(recordNo);
  }
  uint16_t ReadLockCount() {
    return roles_.Locking != nullptr ? roles_.Locking->ReadLockCount() : uint16_t{0};
  }
  uint16_t WriteLockCount() {
    return roles_.Locking != nullptr ? roles_.Locking->WriteLockCount() : uint16_t{0};
  }
  int16_t BeginRead() {
    return roles_.Locking != nullptr ? roles_.Locking->BeginRead() : RaiseUnsupported();
  }
  int16_t BeginWrite() {
    return roles_.Locking != nullptr ? roles_.Locking->BeginWrite() : RaiseUnsupported();
  }
  int16_t EndRead() {
    return roles_.Locking != nullptr ? roles_.Locking->EndRead() : RaiseUnsupported();
  }
  int16_t EndWrite() {
    return roles_.Locking != nullptr ? roles_.Locking->EndWrite() : RaiseUnsupported();
  }
  int16_t Flush(bool force) {
    return roles_.Locking != nullptr ? roles_.Locking->Flush(force) : RaiseUnsupported();
  }

  int16_t GetLockInfo() {
    return roles_.SharedFiles != nullptr ? roles_.SharedFiles->GetLockInfo() : RaiseUnsupported();
  }
  int16_t TryBeginRead() {
    return roles_.SharedFiles != nullptr ? roles_.SharedFiles->TryBeginRead()
                                         : RaiseUnsupported();
  }
  void Reload(int32_t reserved, uint16_t indexCount, uint64_t changeCounter) {
    if (roles_.SharedFiles == nullptr) RaiseUnsupported();
    roles_.SharedFiles->Reload(reserved, indexCount, changeCounter);
  }
  int16_t DiscardBuffers() {
    return roles_.SharedFiles != nullptr ? roles_.SharedFiles->DiscardBuffers()
                                         : RaiseUnsupported();
  }

  uint16_t GetLevel() { return roles_.Schema->GetLevel(); }
  int32_t GetCheckCount() { return roles_.Schema->GetCheckCount(); }
  TCvdCheckDef& GetCheck(int32_t index) { return roles_.Schema->GetCheck(index); }
  int32_t GetForeignKeyCount() { return roles_.Schema->GetForeignKeyCount(); }
  TCvdEngineForeignKeyDef& GetForeignKey(int32_t index) {
    return roles_.Schema->GetForeignKey(index);
  }
  int16_t FindColumn(std::string_view name) { return roles_.Schema->FindColumn(name); }
  int16_t GetColumnOrigin(int16_t column, std::string& tableName, std::string& columnName) {
    return roles_.Schema->GetColumnOrigin(column, tableName, columnName);
  }
  void GetIdIndexFields(TCvdIndexFields& fields) { roles_.Schema->GetIdIndexFields(fields); }

  // ---- index slot services for the index role's implementations ----------------
  // The highest slot an index was added to; -1 before the first.
  int16_t LastIndexSlot() const noexcept { return lastIndexSlot_; }
  // Puts an index called Name into the first empty slot (SetupIndex): the
  // slot, or -67 recorded with Name when every slot holds one.
  int16_t AddIndexInFreeSlot(std::string_view name);
  // The file of an index called Name: in PrivateIndexDirectory for a
  // temporary index, else in the relation's directory; from level 4 the
  // table name, "!", Name and ".ind"; cut to the longest file name.
  void DefaultIndexFileName(std::string_view name, std::string& fileName);
  // Where temporary indexes live apart from the table: the session's own
  // directory (their files through the OS file system), so that nothing of
  // them is shared with other sessions or left beside the table. Empty when
  // the session has no such directory: they then live beside the table.
  std::string PrivateIndexDirectory();
  // True when the index called Name lives in PrivateIndexDirectory.
  bool IsPrivateIndex(std::string_view name) {
    return ClassifyIndexName(name) == 2 && !PrivateIndexDirectory().empty();
  }
  // The file system of the index called Name.
  ThvFileSystem* IndexFileSystem(std::string_view name) {
    return GetFileSystem(ClassifyIndexName(name));
  }

  // ---- lifecycle -----------------------------------------------------------
  // DoOpen; on success the name and the Link/Relation targets lose a ".dat"
  // extension; on failure Close runs.
  int16_t Open(bool tolerant);
  int16_t BeginAccess(bool write) { return write ? BeginWrite() : BeginRead(); }
  int16_t EndAccess(bool write) { return write ? EndWrite() : EndRead(); }

  // ---- observers -----------------------------------------------------------
  void AddObserver(ICvdRelationObserver* observer);
  void RemoveObserver(ICvdRelationObserver* observer);
  uint16_t AccessorCount() const noexcept { return static_cast<uint16_t>(observers_.size()); }
  // nullptr outside 0..AccessorCount-1.
  ICvdRelationObserver* GetAccessor(int index) const noexcept;
  // A quiet observer stays among the accessors (it counts, it is asked
  // before an index goes and told when one went) but hears none of the
  // record notices below until it listens again: an idle accessor of a
  // prepared statement then costs a write nothing, however many there are.
  // NoticeCount grows with every round sent, so an observer that wakes
  // knows whether it missed one.
  void SetObserverQuiet(ICvdRelationObserver* observer, bool quiet);
  uint64_t NoticeCount() const noexcept { return notices_; }
  // Resume false opens a bracket; Resume true closes one, and closing the
  // last sends RecordsRefreshed.
  void SuspendNotifications(bool resume);
  int32_t SuspensionCount() const noexcept { return suspended_; }
  // Sent while no suspension bracket is open, to a snapshot of the
  // listening observers, so an observer may remove itself (or another)
  // meanwhile; a removed or quieted observer that has not been told yet is
  // skipped.
  void NotifyRecordMoved(int32_t recordNo, int32_t movedFromNo);
  void NotifyRecordChanged(int32_t recordNo);
  void NotifyRefreshed();
  void NotifyAllDeleted();
  void ReportIndexError(int code, std::string_view indexName);

  // ---- handles and settings ------------------------------------------------
  TCvdServices& Services() const noexcept { return services_; }
  uint16_t Handle() const noexcept { return handle_; }
  void SetHandle(uint16_t local);
  // (session number - 1) * 256 + handle.
  uint16_t GetGlobalHandle() const noexcept;
  uint16_t AccessMode() const noexcept { return accessMode_; }
  void SetAccessMode(uint16_t mode) noexcept { accessMode_ = mode; }
  const TCvdRelationSet& HandleSet() const noexcept { return handleSet_; }
  const std::string& Name() const noexcept { return name_; }
  // A relation table (".rel") of Relation columns.
  bool IsRelationTable() const noexcept { return relationTable_; }
  void SetRelationTable(bool on) noexcept { relationTable_ = on; }
  // The ID index is kept unique.
  bool UniqueId() const noexcept { return uniqueId_; }
  void SetUniqueId(bool on) noexcept { uniqueId_ = on; }
  // A temporary relation writes no transaction log.
  bool Temporary() const noexcept { return temporary_; }
  void SetTemporary(bool on) noexcept { temporary_ = on; }
  // True while the relation catches up with another session's changes.
  bool Reloading() const noexcept { return reloading_; }
  // The slots of the system indexes; -1 when the relation has none.
  int8_t RecordNoIndexSlot() const noexcept { return recordNoIndexSlot_; }
  int8_t IdIndexSlot() const noexcept { return idIndexSlot_; }
  int8_t PrimaryIndexSlot() const noexcept { return primaryIndexSlot_; }
  void SetRecordNoIndexSlot(int8_t slot) noexcept { recordNoIndexSlot_ = slot; }
  void SetIdIndexSlot(int8_t slot) noexcept { idIndexSlot_ = slot; }
  void SetPrimaryIndexSlot(int8_t slot) noexcept { primaryIndexSlot_ = slot; }
  // The integrity hooks the session sets: foreign keys of new and changed
  // records, and what hangs on a record that changes or goes.
  const TForeignKeyHook& ForeignKeyHook() const noexcept { return foreignKeyHook_; }
  const TUpdateHook& UpdateHook() const noexcept { return updateHook_; }
  const TDeleteHook& DeleteHook() const noexcept { return deleteHook_; }
  void SetForeignKeyHook(TForeignKeyHook hook) { foreignKeyHook_ = std::move(hook); }
  void SetUpdateHook(TUpdateHook hook) { updateHook_ = std::move(hook); }
  void SetDeleteHook(TDeleteHook hook) { deleteHook_ = std::move(hook); }

  // ---- columns -------------------------------------------------------------
  TCvdColumnDefs& Columns() noexcept { return columns_; }
  int32_t ColumnCount() const noexcept { return columns_.Count(); }
  // The checked accessors: ECvdEngine 83 for a column outside the list.
  TCvdColumnDef& GetColumnDef(int column) const {
    if (column < 1 || column > columns_.Count()) [[unlikely]]
      NoSuchColumn(column);
    return columns_.At(column - 1);
  }
  int16_t ColumnType(int column) const { return static_cast<int16_t>(GetColumnDef(column).Type()); }
  int32_t ColumnOffset(int column) const {
    return static_cast<int32_t>(GetColumnDef(column).Offset());
  }
  int16_t ColumnSize(int column) const { return static_cast<int16_t>(GetColumnDef(column).Size()); }
  bool HasColumnFlag(int column, uint16_t mask) const {
    return (GetColumnDef(column).Flags() & mask) != 0;
  }
  bool HasNullIndicator(int column) const { return HasColumnFlag(column, kcfNullIndicator); }
  bool IsComputedColumn(int column) const { return HasColumnFlag(column, kcfComputed); }
  bool HasColumnKind(uint8_t kindMask) const noexcept { return (columnKinds_ & kindMask) != 0; }
  int16_t AutoIncColumn() const noexcept { return autoIncColumn_; }
  bool HasAutoIncColumn() const noexcept { return autoIncColumn_ > 0; }
  // The first column named Name (exact with the session's case-sensitive
  // names option, else the case-insensitive collation); 0 when none.
  int16_t ColumnNoByName(std::string_view name) const;
  // A number text that covers the whole text gives that number unchecked
  // (the accessors check it); else ColumnNoByName; else, with the session's
  // name-prefix option, the first column whose name begins with Text.
  int16_t FindColumnNo(std::string_view text) const;
  int16_t GetColumnNo(std::string_view text) const { return FindColumnNo(text); }
  // The Index-th name (1-based) of an Enum column; empty outside 1..count or
  // for another column type.
  void EnumValueName(int column, int32_t index, std::string& name) const;
  // 0 when Name is no value of the column (or it is no Enum column).
  int32_t EnumValueIndex(int column, std::string_view name) const;
  // Column name (first 8 characters below level 2) and ".rel".
  void RelationTableFileName(std::string_view columnName, std::string& fileName);
  // The file name without directory and without a ".dat" extension (any case).
  static void TableNameOfFile(std::string_view fileName, std::string& name);

  // ---- limits by level -------------------------------------------------------
  int16_t IndexSlotCount() { return GetLevel() < 4 ? 15 : 50; }
  int32_t MaxIndexFields() { return GetLevel() < 4 ? 10 : 256; }
  int32_t MaxKeyLength() { return GetLevel() < 4 ? 512 : 32767; }
  int32_t MaxIndexExpressionLength() { return GetLevel() < 4 ? 40 : 255; }

  // ---- index names and slots (index_names.cpp) -----------------------------
  // 0 not an index name, 1 user, 2 temporary, 3 system ("sys_Id", "sys_Inr",
  // "sys_In<n>" or the old extensions), 4 other "sys_" names.
  uint8_t ClassifyIndexName(std::string_view name);
  // The numbers of the system indexes without a slot number of their own;
  // in an access order the ID index's number stands for the marked records.
  enum TSystemIndexNo : int32_t {
    kRecordNoIndexNo = -1,
    kIdIndexNo = -2,
    kMarkedOrderNo = -2,
    kPrimaryIndexNo = -3,
    kNoSystemIndexNo = -9999,
  };
  // kRecordNoIndexNo, kIdIndexNo, kPrimaryIndexNo, 1..9 "sys_In<n>";
  // kNoSystemIndexNo else.
  int32_t SystemIndexNo(std::string_view name);
  // Empty for a number without a system index.
  void SystemIndexName(int32_t no, std::string& name);
  void TempIndexName(int32_t n, std::string& name);
  // The number of a temporary index name; -1 for any other name.
  int32_t TempIndexNumber(std::string_view name);
  // The slot of a logical index number (-1..-3 system, n the n-th slot above
  // the system slots); -1 for 0.
  int32_t PhysicalIndexNo(int32_t logicalNo);
  // -1 when every slot holds an index.
  int8_t FirstFreeIndexSlot();
  // The slot of the index called Name (case-insensitive); -6 when none.
  int16_t FindIndex(std::string_view name);
  // 0, or -176 recorded with Name: an index or full-text index name becomes
  // part of a file name, so it passes the file-name check with room for
  // what the file name adds around it (MaxIndexNameLength).
  int16_t CheckIndexFileName(std::string_view name);
  // The longest index name whose file name, directory included, is not cut
  // (GetIndexFileName keeps 255 characters) and whose own name part is a
  // valid file name.
  size_t MaxIndexNameLength();

  // ---- index creation and builds (index_build.cpp) ------------------------
  using TIndexProgress = std::function<void(int32_t done, int32_t total)>;
  // The file system of the index files; nullptr when the relation has none.
  virtual ThvFileSystem* GetFileSystem(uint8_t) { return nullptr; }
  // A new index Name over Fields filled from every record: the slot, or a
  // negated engine error with no slot and no file left behind (176 a name
  // that cannot be a file name, 149 no restructure right, 67 no free slot,
  // 98 an invalid list, 23 the name in use, 22 the file exists, 30
  // duplicates under Unique, 2/4 read or insert failures).
  int16_t CreateIndex(std::string_view name, const TCvdIndexFields& fields,
                      const TIndexProgress& callback, int32_t pageSize, bool unique);
  // CompileIndexFieldsText, then the field count (61) and key length (11)
  // checks, then CreateIndex.
  int16_t CreateIndexByText(std::string_view name, std::string_view fieldText,
                            const TIndexProgress& callback, int32_t pageSize, bool unique);
  // The field count (61) and key length (11) checks, then CreateIndex;
  // ShownAs names the key in the error.
  int16_t CreateCheckedIndex(std::string_view name, const TCvdIndexFields& fields,
                             std::string_view shownAs, const TIndexProgress& callback,
                             int32_t pageSize, bool unique);
  // The first free temporary name tmp001..tmp099 (or NAME.$01..).
  int16_t CreateTempIndex(const TCvdIndexFields& fields, bool unique);
  // Fills index IndexNo from all records: every key sorted (in runs on disk
  // beyond the build memory), the tree written bottom-up and committed once
  // (CommitIndexBuild). 0 or a negated error.
  int16_t BuildIndex(int16_t indexNo, int32_t pageSize, const TIndexProgress& callback,
                     bool rebuild);
  // Bytes of keys a build sorts in memory before it writes sorted runs to a
  // temporary file.
  void SetIndexBuildMemory(size_t bytes) { indexBuildMemory_ = bytes; }
  size_t IndexBuildMemory() const { return indexBuildMemory_; }
  // Closes the index, frees its slot and deletes its file.
  void DeleteIndex(int16_t indexNo);
  // True when slot IndexNo holds an open index, opening it first. A system
  // index whose file is missing is built into a temporary file beside it
  // and moved into place without replacing (another session's file wins);
  // with CheckCount an index whose key count differs from the record count
  // is refilled. A damaged index reports 95 and answers false.
  bool EnsureIndexOpen(int16_t indexNo, bool checkCount);
  // FormatIndexFields of an available index; empty otherwise.
  void GetIndexFieldsText(int16_t indexNo, bool plainNames, std::string& text, uint16_t lengthMode,
                          bool numbers);
  // 0 when index IndexNo may be removed; -34 for system indexes and, without
  // the restructure right, any index that is not temporary; -116 when an
  // observer still uses it. Nothing is reported.
  int16_t CanRemoveIndex(int16_t indexNo);
  // Removes, under the table lock, every temporary index that may go and
  // every damaged system index, from the last slot down to the first.
  // True when the lock was taken or a slot was removed.
  bool RemoveObsoleteIndexes();
  // The prepared key order of an index (made on first use, and again when
  // its field list changed).
  TCvdKeyComparer& KeyComparerOf(TCvdIndexFile& index);
  // Orders the index's tree by KeyComparerOf(Index).
  void UseKeyOrder(TCvdIndexFile& index);
  // The key builder of an index, its expression compiled once; made like
  // KeyComparerOf.
  TCvdKeyBuilder& KeyBuilderOf(TCvdIndexFile& index);
  // Gives a key that KeyBuilderOf(Index) built the values of the parts its
  // inserter filled (TCvdKeyBuilder::FilledParts), taken from the stored
  // key of the same record whose other parts equal Key's. True when the
  // index has no such parts or that key was found; false leaves Key as it
  // was. Uses no key buffer of the index.
  bool CompleteStoredKey(TCvdIndexFile& index, uint8_t* key);
  // Copies the filled parts of From into To (keys of Index).
  void CopyFilledParts(TCvdIndexFile& index, const uint8_t* from, uint8_t* to);

  // ---- column values as text (column_text.cpp) -----------------------------
  // Parses Text by the column's type and stores it; 0, or -55 with error 55
  // recorded as "<text> -> <type name>" for a text that does not convert,
  // including a number outside the column type's range (never its low bits).
  // An empty text stores NULL (with a zero value) for the number, date and
  // time types. Memo, Blob, Relation and WideMemo columns are left alone.
  int16_t SetColumnText(uint8_t* buffer, int column, bool isNull, std::string_view text);
  // WideString columns take Text unchanged; the others through SetColumnText.
  int16_t SetColumnWideText(uint8_t* buffer, int column, bool isNull, std::u16string_view text);
  // The type names of the error texts, by column type code (0..21).
  static std::string_view InternalTypeName(uint16_t type);
  // Stores Value, given in the source form Kind, into the column. 0, or -14
  // (not recorded) for a form the type does not take, a text that does not
  // convert and a number outside the type's range; the null indicator is
  // written in every case. Link texts are resolved (ResolveLink) and
  // Relation texts stored as links (AddRelationLinks); their failures are
  // answered as they come.
  int16_t PutColumnValue(uint8_t* buffer, int column, uint16_t kind, const void* value,
                         bool isNull);
  // The typed puts: the value in the column's layout at the table level.
  // A Char column takes the first character (a blank for an empty text).
  void PutStringValue(uint8_t* buffer, int column, bool isNull, std::string_view value);
  // 0, or -43 when the value has no form in the column (Real48 range).
  int16_t PutFloatValue(uint8_t* buffer, int column, bool isNull, double value);
  void PutGuidValue(uint8_t* buffer, int column, bool isNull, const TGuid& value);
  void PutSmallIntValue(uint8_t* buffer, int column, bool isNull, int16_t value);
  // LongInt, Date (packed) and AutoInc.
  void PutIntegerValue(uint8_t* buffer, int column, bool isNull, int32_t value);
  void PutLargeIntValue(uint8_t* buffer, int column, bool isNull, int64_t value);
  void PutLinkValue(uint8_t* buffer, int column, bool isNull, int32_t value);
  void PutTimeValue(uint8_t* buffer, int column, bool isNull, int64_t ticks);
  void PutTimeStampValue(uint8_t* buffer, int column, bool isNull, const TCvdTimeStamp& value);
  // Byte, Boolean and Enum.
  void PutByteValue(uint8_t* buffer, int column, bool isNull, uint8_t value);
  void PutWideStringValue(uint8_t* buffer, int column, bool isNull, std::u16string_view value);
  // Value into the AutoInc column (NULL below 1); -1 without one, else 0.
  int16_t PutAutoIncValue(uint8_t* buffer, int32_t value);
  // The 4-byte first block of a Memo, Blob or WideMemo column, nothing else.
  void PutBlockNumber(uint8_t* buffer, int column, int32_t block);
  // The text form of a Relation column ("A / B") as rows of its relation
  // table, with Buffer's AutoInc value as the source id; a key that names
  // no target record appends one. 0, or the first negated error (a failed
  // append raises as the append does).
  int16_t AddRelationLinks(const uint8_t* buffer, int column, std::u16string_view text);

  // ---- record lookups (lookups.cpp) ---------------------------------------
  // The record whose key under index IndexNo has RecordBuffer's field
  // parts; 0 when none, a negated engine error when the index fails.
  int32_t FindRecordByKey(const uint8_t* recordBuffer, int16_t indexNo);
  // Inserts RecordNo into List (holes removed first) where the index's key
  // order puts it; equal keys go by record number. 0 or BeginRead's refusal.
  int16_t InsertSorted(int32_t recordNo, TCvdBookmarkList& list, int16_t indexNo);

  // The AutoInc value of a record buffer: 4, or -1 (Value INT32_MIN)
  // without AutoInc column.
  int32_t GetAutoIncValue(const uint8_t* buffer, int32_t& value);
  // The AutoInc value of record RecordNo; -64 (not recorded) without AutoInc
  // column, or the read's refusal.
  int32_t AutoIncOfRecord(int32_t recordNo);
  // The record number whose AutoInc value is Value; 0 when none (or without
  // ID and record-number indexes).
  int32_t RecordNoOfAutoInc(int32_t value);
  // The record at or after the ID text IdText (fields separated by ","):
  // its AutoInc value, with Found 2 for an exact match, 1 for a following
  // record, 0 (result 0) for none. -64 without ID index, -19 for a text that
  // does not convert. The search key stays in key buffer 0 of the ID index.
  int32_t FindRecordById(std::u16string_view idText, uint16_t& found);
  // The display text of a record under an index: its first 10 fields
  // joined with ", " (an expression index: its value); empty when the index
  // is not available.
  void KeyText(const uint8_t* buffer, int16_t indexNo, std::u16string& text);
  // The value a Link column takes for the key text Text: the AutoInc value
  // of the target record whose ID is exactly Text, else of a record
  // appended with that ID. 0 for an empty text or a column without target;
  // -88 when the target is not open; a lookup's or append's refusal.
  int32_t ResolveLink(int column, std::u16string_view text);
  // The ID text of RecordId in the table behind a Link or Relation column.
  // 0, -162 for another column type, -88 when that table is not open.
  int16_t GetLinkText(int column, int32_t recordId, std::u16string& text);
  // Turns a key whose first FromField parts are set into the lowest (Upper
  // false) or highest key with that beginning.
  void MakeRangeKey(uint8_t* key, int16_t indexNo, bool upper, int16_t fromField);
  // A range bound from text: for OrderKind 2 the search key of IndexNo
  // (KeySize bytes), else a record number (4 bytes). 0, or 46 ('.') for a
  // record number that is not whole.
  uint8_t ParseRangeBound(uint8_t orderKind, int16_t indexNo, bool lower, char separator,
                          std::vector<uint8_t>& bound, std::u16string_view text);

  // ---- search keys (search_keys.cpp) ----------------------------------------
  // The key of IndexNo from a value text, fields split at Separator; a field
  // left empty after the first is filled with the lowest value of its type,
  // or the highest when ascending with RecNo INT32_MAX or descending with
  // RecNo 1. 0, -28 for an index that is not available, or the first
  // negated parse error (the key then holds the values converted so far).
  int16_t MakeSearchKey(int16_t indexNo, std::u16string_view text, uint8_t* key, char separator,
                        int32_t recNo);
  // One value per key field (one for an expression index). 0, or -6
  // recorded with "#<index>" for an index that is not available.
  int16_t MakeKeyFromValues(int16_t indexNo, const std::vector<TCvdVariant>& values, uint8_t* key,
                            int32_t recNo);
  // Copies the key's field values into their columns; never writes beyond
  // a column.
  void KeyToRecord(int16_t indexNo, const uint8_t* key, uint8_t* buffer);
  // True when Key sorts before Lower or Upper before Key (either may be
  // nullptr); false when the index is not available.
  bool KeyOutOfRange(int16_t indexNo, const uint8_t* upper, const uint8_t* key,
                     const uint8_t* lower);
  // Reorders List by the key of the index field text KeyText. 0, or the
  // compile, lock or read refusal.
  int16_t SortRecordList(std::string_view keyText, TCvdBookmarkList& list);
  // True when a value of language type ValueType may be stored in a column
  // of ColumnType; Enum, Link and Relation columns also take texts.
  bool TypeSupportsOperator(int16_t columnType, int16_t valueType);
  // The relation's scratch record (GetRecordSize bytes); lookups change it.
  uint8_t* WorkRecord();

  // ---- index keys (index_keys.cpp) ------------------------------------------
  // An index field text into Fields by the session's coder, which knows
  // every form of key text; a session without one (storage alone) gets
  // ParseIndexFieldsLocally, where a text that needs the language is 98. 0,
  // or a negated engine error recorded with the text: 41 empty, 98
  // malformed, 162 a column that cannot be indexed, 61 more than 256
  // fields, 11 a key longer than MaxKeyLength.
  int16_t CompileIndexFieldsText(std::string_view text, TCvdIndexFields& fields);
  // The column-list form ("Name, -2, ${Other Name}:10", "+" ascending, ":n"
  // a width of n + 1) without the language: 0, a negated error as above,
  // or kNeedsLanguage for an "(expression)" text or a list naming anything
  // that is no column (nothing recorded then).
  static constexpr int16_t kNeedsLanguage = 1;
  int16_t ParseIndexFieldsLocally(std::string_view text, TCvdIndexFields& fields);
  // Each column entry names a column of its own type (widths fixed except
  // for texts), each link-reference entry a column whose 32-bit word lies
  // inside the record; the key is 1..MaxKeyLength bytes.
  bool ValidateIndexFields(const TCvdIndexFields& fields);
  // The text form of a list: LengthMode 0 no ":n", 1 where the width differs
  // from the column's, 2 always; Numbers writes column numbers ("$3" or,
  // with PlainNames, "3"), else names ("${Name}" or the plain name).
  void FormatIndexFields(const TCvdIndexFields& fields, bool plainNames, std::string& text,
                         uint16_t lengthMode, bool numbers);
  // Writes RecordNo and every part of Record's key into Key (KeySize bytes
  // of the list). An expression is compiled on each call: index objects keep
  // a TCvdKeyBuilder, which compiles once.
  void BuildKey(const uint8_t* record, const TCvdIndexFields& fields, uint8_t* key,
                int32_t recordNo);
  bool CompareKeys(const uint8_t* key1, const uint8_t* key2, bool& unique,
                   const TCvdIndexFields& fields);
  bool KeysMatch(const uint8_t* searchKey, const uint8_t* foundKey, const TCvdIndexFields& fields);
  // The first available index (slot order) whose list Fields begins (all
  // of it with Exact); a shorter text length is accepted on the index's
  // last entry. With CreateTemp a temporary index is made when none
  // matches. The slot, or -1.
  int16_t FindIndexForFields(const TCvdIndexFields& fields, bool exact, bool createTemp);
  // The first 10 entries of Fields, then FindIndexForFields.
  int16_t FindIndexForShortFields(const TCvdIndexFields& fields, bool exact, bool createTemp);
  // The first available index whose columns are those of FieldText (or
  // begin with them); lengths are not compared. -1 when none.
  int16_t FindIndexForText(std::string_view fieldText, bool exact);
  // With Mode 2, Column's part of Key decoded into Value; false otherwise.
  bool GetKeyFieldValue(const uint8_t* key, int16_t indexNo, TCvdVariant& value, int column,
                        int mode);
  // Position (1-based) of Column among the first 10 entries of index
  // IndexNo and its part's offset after the record number; -1 (Offset
  // 0xFFFF for an expression index) when absent or cut shorter.
  int16_t KeyFieldPosition(int column, int16_t indexNo, uint16_t& offset);

  // ---- typed column values (the column's null rule and the level) ---------
  bool GetStringValue(const uint8_t* buffer, int column, std::string& value);
  bool GetWideStringValue(const uint8_t* buffer, int column, std::u16string& value);
  bool GetSmallIntValue(const uint8_t* buffer, int column, int16_t& value);
  bool GetIntegerValue(const uint8_t* buffer, int column, int32_t& value);
  bool GetLinkValue(const uint8_t* buffer, int column, int32_t& value);
  bool GetLargeIntValue(const uint8_t* buffer, int column, int64_t& value);
  bool GetFloatValue(const uint8_t* buffer, int column, double& value);
  bool GetByteValue(const uint8_t* buffer, int column, uint8_t& value);
  bool GetTimeValue(const uint8_t* buffer, int column, int64_t& value);
  bool GetTimeStampValue(const uint8_t* buffer, int column, TCvdTimeStamp& value);
  bool GetGuidValue(const uint8_t* buffer, int column, TGuid& value);
  void GetValue(const uint8_t* buffer, int column, TCvdVariant& value);
  // The column's bytes without its null indicator; Dest holds that many.
  void GetRawValue(const uint8_t* buffer, int column, void* dest);
  // The display text; true when present (texts) or not empty (others).
  bool GetValueText(const uint8_t* buffer, int column, std::string& text);
  bool GetValueWideText(const uint8_t* buffer, int column, std::u16string& text);
  // The 32-bit block number of a Memo, Blob or WideMemo column; answers 4.
  int16_t GetBlockNo(const uint8_t* buffer, int column, int32_t& blockNo);
  // By the block number in the record: size and type 0 for block 0.
  int32_t GetBlobSizeOf(const uint8_t* buffer, int column);
  int32_t GetBlobTypeOf(const uint8_t* buffer, int column);
  int32_t GetMemoSizeOf(const uint8_t* buffer, int column);
  // Empty and 0 for a block number of 0 or less.
  int16_t ReadBlobOf(const uint8_t* buffer, int column, std::string& data);
  int16_t ReadMemoOf(const uint8_t* buffer, int column, std::string& text, bool crAsSpace,
                     int32_t maxLength);
  int16_t ReadWideMemoOf(const uint8_t* buffer, int column, std::u16string& text);
  // One value from a record of another layout (SourceDef at SourceLevel)
  // into this relation's Column of DestBuffer: the bytes when type and size
  // agree, else decoded and encoded again. 0, or the encoder's error.
  int16_t CopyColumnValue(const uint8_t* sourceBuffer, const TCvdColumnDef& sourceDef, int column,
                          uint8_t* destBuffer, int16_t sourceLevel);
  // The column record of Column at the relation's level.
  void GetColumnDefRecord(int column, TCvdFieldSpec& fieldRecord);
  // Notes and raises ECvdEngine 83 for Column.
  [[noreturn]] void NoSuchColumn(int column) const;

  // The lowest and highest value of a type for the open ends of key ranges;
  // from level 4 the lowest of a nullable column is NULL. Types without a
  // range (7, 11, 12, 14, 15, 19) leave Value unchanged.
  void GetMinValue(uint16_t type, int32_t length, TCvdVariant& value, bool nullable);
  void GetMaxValue(uint16_t type, int32_t length, TCvdVariant& value);

  // Stores Value into the column with the NULL rule (-47), the Enum names
  // (-50) and the solver's conversion; the codec's range error passes on.
  // A column outside the list answers -83.
  int16_t SetColumnValue(uint8_t* buffer, int column, const TCvdVariant& value);

  // One value in the caller's form Kind (kcd...) into Dest of Size bytes;
  // never more than Size bytes are written. 0, or -14 with nothing written
  // for a form the type has not or that does not fit Size, -83 for a column
  // outside the list. HasValue is 1 for a present value, 0 for NULL.
  int16_t GetColumnData(const uint8_t* buffer, int column, uint16_t kind, void* dest, int32_t size,
                        uint32_t& hasValue);

 protected:
  // Called by the implementation's constructor (and again when a role
  // changes hands); Source and Schema must be set.
  void SetRoles(const TCvdRelationRoles& roles) noexcept { roles_ = roles; }
  // Raises ECvdEngine 117: what a relation lacking a role answers for an
  // operation of it that cannot answer "none".
  [[noreturn]] static int16_t RaiseUnsupported();
  // 0, or -83 with the error recorded for a column outside the list: for
  // the operations that answer a result instead of raising.
  int16_t CheckColumnNo(int column) const;
  void SetLastIndexSlot(int16_t slot) noexcept { lastIndexSlot_ = slot; }
  // Drops what the base keeps of an index object (its prepared key order
  // and damage mark) before the object goes or changes its fields: a later
  // object at the same address must not inherit them.
  void ForgetIndex(const TCvdIndexFile* index);
  void SetName(std::string name) { name_ = std::move(name); }
  void SetReloading(bool on) noexcept { reloading_ = on; }
  int16_t Level() { return static_cast<int16_t>(GetLevel()); }
  // Writes a finished build's nodes to the index file: 0 or a negated
  // error. Here the index file's own commit; a table whose files flush
  // together writes them in one step with the rest of its write bracket.
  virtual int CommitIndexBuild(TCvdIndexFile& index);

 private:
  void Notify(const std::function<void(ICvdRelationObserver&)>& send);
  // Appends a record whose ID fields come from the search key that
  // FindRecordById left in the ID index's key buffer 0; its AutoInc value
  // or the append's refusal.
  int32_t AppendByIdKey();
  // Fills the fields after the first FromField of the work record with
  // their type's lowest or highest value (the key order's ends).
  void FillRangeEnd(const TCvdIndexFields& fields, int fromField, bool high);

  TCvdServices& services_;
  TCvdRelationRoles roles_;
  int32_t suspended_ = 0;
  std::vector<ICvdRelationObserver*> observers_;
  // The observers that are not quiet, in the order they began to listen,
  // and the quiet ones (many, when a long text's statements are prepared).
  std::vector<ICvdRelationObserver*> listeners_;
  std::unordered_set<ICvdRelationObserver*> quiet_;
  uint64_t notices_ = 0;
  std::string name_;
  uint16_t accessMode_ = 0;
  TCvdColumnDefs columns_;
  int16_t autoIncColumn_ = 0;
  uint8_t columnKinds_ = 0;
  std::vector<uint8_t> workBuffer_;
  TCvdRelationSet handleSet_{};
  std::map<const TCvdIndexFile*, std::unique_ptr<TCvdKeyComparer>> comparers_;
  // The entry KeyComparerOf answered last: a walk asks for the same one at
  // every step.
  const TCvdIndexFile* lastComparerIndex_ = nullptr;
  TCvdKeyComparer* lastComparer_ = nullptr;
  size_t indexBuildMemory_ = size_t{64} << 20;
  std::map<const TCvdIndexFile*, std::unique_ptr<TCvdKeyBuilder>> builders_;
  std::map<const TCvdIndexFile*, bool> damaged_;
  int16_t lastIndexSlot_ = -1;
  uint16_t handle_ = 0;
  bool relationTable_ = false;
  bool uniqueId_ = false;
  bool temporary_ = false;
  bool reloading_ = false;
  int8_t recordNoIndexSlot_ = -1;
  int8_t idIndexSlot_ = -1;
  int8_t primaryIndexSlot_ = -1;
  TForeignKeyHook foreignKeyHook_;
  TUpdateHook updateHook_;
  TDeleteHook deleteHook_;
};

// The slot bookkeeping an index role of a relation usually keeps as it is:
// slots from 0 to the last one added, a new index in the first empty slot,
// index files named by DefaultIndexFileName, no stored list of index names.
// A relation that is its own index role derives from this as well and
// brings these names into its scope with using-declarations (they also name
// the relation's forwards).
class TCvdIndexSlotDefaults : public ICvdRelationIndexes {
 public:
  explicit TCvdIndexSlotDefaults(TCvdRelation& relation) noexcept : slotsOf_(relation) {}
  int16_t GetFirstIndexNo() override { return 0; }
  int16_t GetLastIndexNo() override { return slotsOf_.LastIndexSlot(); }
  int16_t AddIndex(std::string_view name) override { return slotsOf_.AddIndexInFreeSlot(name); }
  void IndexListChanged() override {}
  void IndexRemoved(int8_t) override {}
  void GetIndexFileName(std::string_view name, std::string& fileName) override {
    slotsOf_.DefaultIndexFileName(name, fileName);
  }

 private:
  TCvdRelation& slotsOf_;
};

}  // namespace cvd
