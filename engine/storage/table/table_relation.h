// TCvdTableRelation: the engine's table, the relation over the files of one
// stored table (data, memo, blob and index files, the shared lock file),
// opened by several sessions and processes at once.
//
// Divided into these source files:
//   table_relation.cpp   the object, its files and their names, open, close,
//                        create and rename, the plain virtual operations
//   table_locking.cpp    brackets, lock levels, the delayed release, table
//                        and record locks
//   table_flush.cpp      flush (all or nothing through a flush group),
//                        dropping cached pages, catching up with others
//   table_indexes.cpp    index slots, the index-name list, creating,
//                        dropping and renaming indexes
//   system_indexes.cpp   the system index slots of keys, AutoInc, ID,
//                        links and foreign keys
//   table_records.cpp    memo and blob contents, keys and checks, the record
//                        operations, AutoInc values
//   table_transactions.cpp  the transaction log: undo entries, rollback,
//                        the recovery of a dead writer's transaction
//   table_checks.cpp     the integrity check of indexes, memo and blob files
//   table_fulltext.cpp   the hooks into the table's full-text list
//
// Files of a table named Base (the data file's name without extension):
//   Base.dat (relation tables Base.rel), Base.mmo, Base.blb, Base.cin (a
//   level-1 table's index names 6 to 15); index files: below level 4 the
//   index name (".ind" added without an extension), system indexes Base
//   cut to 8 (level 1) or 40 characters + ".inr", ".id", ".in1".."in9";
//   from level 4 Base + "!" + index name + ".ind". The lock and record-move
//   files (".net"/".mov", relation tables ".rnt"/".rmv") and the transaction
//   log (".tra", ".rtr") are named by LockFileName: the work directory +
//   Base, or for a compound-file database, in the directory that holds it,
//   the compound file's base name + "!" + Base.
//
// Lock protocol (see table_locking.cpp for the states): every read runs in
// a read bracket, every change in a write bracket; brackets nest. The level
// held on the lock file (0 none, 1 read, 2 write) satisfies
//   1. level >= 2 while the write count is above 0;
//   2. level >= 1 while the read count is above 0;
// and may stay above what the counts need until the unlock thread
// (DelayedUnlock) gives it back after 10 ms of idleness.
//
// Lock order: the session's lock (unlock thread only), the table section,
// the lock file's mutex, the page manager.
//
// Thread-safety: the session's thread calls everything; the unlock thread
// calls DelayedUnlock only. The fields DelayedUnlock reads before it enters
// the table section are atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/schema/blob_data.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/stored_table.h"

namespace cvd {

class TCvdDataFile1;
class TCvdMemoFile;
class TCvdBlobFile;
class TCvdBlockedBinaryFile;
class TCvdRedoLog;
class TCvdLockFile;
class TCvdFlushGroup;
class TCvdPageManager;
class TCvdClientStorage;
class ICvdTableFullText;
struct TCvdFailure;

// What an open resolved of a foreign key (foreign keys are not resolved by
// a tolerant open).
struct TCvdForeignKeyLink {
  int16_t IndexSlot = -1;
  int16_t ParentHandle = 0;
  int16_t ParentIndexSlot = -1;
};

// A table has every role, and is each of them itself.
class TCvdTableRelation : public TCvdRelation,
                          public ICvdRecordSource,
                          public ICvdRecordStore,
                          public ICvdAutoIncValues,
                          public TCvdIndexSlotDefaults,
                          public ICvdRelationBlobs,
                          public ICvdRelationLocking,
                          public ICvdSharedFiles,
                          public ICvdRelationSchema,
                          public ICvdStoredTable {
 public:
  // Files live on the process's page manager. Services is not owned.
  explicit TCvdTableRelation(TCvdServices& services);
  TCvdTableRelation(TCvdServices& services, TCvdPageManager& pageManager);
  // Close when open.
  ~TCvdTableRelation() override;

  // ---- settings (before Open or PrepareCreate) ------------------------------
  const std::string& FileName() const noexcept override { return fileName_; }
  void SetFileName(std::string name) { AssignFileName(std::move(name)); }
  void SetPassword(std::u16string password) { password_ = std::move(password); }
  // What the table was opened with, so that a structure change can keep it.
  const std::u16string& Password() const noexcept override { return password_; }

  // ---- creating a table -------------------------------------------------------
  // File objects on the file system of the table's directory; the data file
  // gets Level. The caller then adds the columns to DataFile().
  void PrepareCreate(uint16_t level);
  // Writes the new table's files (data, memo, blob, system indexes) and
  // closes them again: 0, or the first failure (reported with the file,
  // table or index name); nothing is flushed then.
  int16_t CreateFiles(TCvdNamedDefs& candidateKeys, const TCvdNamedDefs& foreignKeys);
  // The ID index field list kept in the data file header.
  void SetIdIndexFields(const TCvdIndexFields& fields);
  // REQUIRES: PrepareCreate or an open table.
  TCvdDataFile1& DataFile() const override { return *dataFile_; }
  bool HasDataFile() const noexcept { return dataFile_ != nullptr; }

  // ---- renaming ---------------------------------------------------------------
  // All or nothing: -26 for a new name that cannot be a file name, -72 when
  // a file of the new name exists; any failed rename moves back what was
  // moved and reopens the table under its old name. The table is open
  // afterwards either way (unless reopening failed, whose code is answered).
  int16_t RenameTable(std::string_view newName);

  // ---- names --------------------------------------------------------------------
  std::string WorkDirectory() override;
  std::string LockFileName();
  std::string LogFileName() { return LockFileName(); }
  // A temporary table's files on the OS file system (a result, a work
  // table): written without a journal and never synced.
  bool TemporaryFiles();
  bool HasPrimaryIndex() const noexcept { return PrimaryIndexSlot() >= 0; }
  std::unique_ptr<TCvdCandidateKeyDef> PrimaryKeyDef() override;
  bool HasRelationColumnFor(std::string_view fileName);
  void LoadColumnDefs();

  // ---- overrides of the relation and its roles ---------------------------------------
  using TCvdIndexSlotDefaults::GetFirstIndexNo;
  using TCvdIndexSlotDefaults::GetIndexFileName;
  using TCvdIndexSlotDefaults::GetLastIndexNo;
  void GetDirectory(uint8_t kind, std::string& dir) override;
  TCvdEncryption* GetEncryption() override;
  ICvdStoredTable* StoredTable() override { return this; }
  bool IsOpen() override;
  bool IsReadOnly() override { return (AccessMode() & kamRights) == 0; }
  bool IsExclusive() override { return (AccessMode() & kamExclusive) != 0; }
  void GetFileName(std::string& name) override;
  void GetName(std::string& name) override;
  uint16_t GetLevel() override;
  uint16_t GetRecordSize() override;
  int32_t GetRecordCount() override;
  int32_t GetCheckCount() override { return checks_.Count(); }
  TCvdCheckDef& GetCheck(int32_t index) override;
  int32_t GetForeignKeyCount() override { return foreignKeys_.Count(); }
  TCvdEngineForeignKeyDef& GetForeignKey(int32_t index) override;
  void IndexRemoved(int8_t indexNo) override;
  int16_t DoOpen(bool tolerant) override;
  int16_t DoClose() override;
  TCvdIndexFile* GetIndex(int16_t indexNo) override;
  // The slot after the last one (slot 0 stays empty): 67 when none is left.
  int16_t AddIndex(std::string_view name) override;
  void SetupIndex(int16_t indexNo, std::string_view name) override;
  void RemoveIndex(int16_t indexNo) override;
  void IndexListChanged() override;
  ThvFileSystem* GetFileSystem(uint8_t kind) override;
  bool IsQueryResult() override { return false; }
  int16_t UpdateName() override;
  int16_t Flush(bool force) override;
  int16_t DiscardBuffers() override;
  void GetFullPath(std::string& path) override { path = WorkDirectory(); }
  int16_t GetColumnOrigin(int16_t column, std::string& tableName, std::string& columnName) override;
  int32_t GetIndexPageSize() override;
  int16_t FindColumn(std::string_view name) override;
  void GetIdIndexFields(TCvdIndexFields& fields) override;
  int32_t FirstRecordNo() override;
  int32_t NextRecordNo(int32_t recordNo) override;
  int32_t PriorRecordNo(int32_t recordNo) override;
  int32_t LastRecordNo() override;
  int16_t ReadRecord(int32_t recordNo, uint8_t* buffer) override;
  int16_t FindFullTextIndex(std::string_view name) override;
  int16_t FullTextSearch(std::u16string_view indexName, std::u16string_view condition, int option,
                         uint16_t mode, TCvdFulltextResult& result) override;
  int16_t GetLockInfo() override;
  bool RefreshIfChanged() override;
  int16_t TryBeginRead() override { return BeginReadWait(false); }
  int16_t TryBeginWrite() override { return BeginWriteWait(false); }
  int16_t LockTable() override;
  int16_t UnlockTable() override;
  int16_t LockRecord(int32_t recordNo, ICvdRelationObserver* observer) override;
  void MoveRecordLock(int32_t oldNo, int32_t newNo) override;
  void UnlockRecord(int32_t recordNo) override;
  void Reload(int32_t reserved, uint16_t indexCount, uint64_t changeCounter) override;
  uint16_t ReadLockCount() override { return static_cast<uint16_t>(readCount_); }
  uint16_t WriteLockCount() override { return static_cast<uint16_t>(writeCount_); }
  int16_t BeginRead() override { return BeginReadWait(true); }
  int16_t BeginWrite() override { return BeginWriteWait(true); }
  int16_t EndRead() override;
  int16_t EndWrite() override;

  // The invariants: slot 0 empty, slots 1 .. GetLastIndexNo filled and none
  // above; the lock level satisfies the counts (file comment); a lock file
  // exactly while open without 0x100 and 0x400; data, memo and blob file
  // objects all present or all absent. Takes the table section.
  bool IsConsistent();

  // ---- locking (table_locking.cpp) ------------------------------------------------
  // The table section is held by the scope these answer, never entered and
  // left by hand: an exception on the way must not leave it held.
  using TTableScope = std::unique_lock<std::recursive_mutex>;
  [[nodiscard]] TTableScope TableScope() { return TTableScope(tableSection_); }
  // Held only when it could be entered without waiting (owns_lock()).
  [[nodiscard]] TTableScope TryTableScope() { return TTableScope(tableSection_, std::try_to_lock); }
  int16_t BeginReadWait(bool wait);
  int16_t BeginWriteWait(bool wait);
  // True while the session's thread holds a read bracket, no write bracket
  // and level 1: a read nested in it then needs neither a bracket (it would
  // only count up and down) nor the section. The counts change on this
  // thread alone; the unlock thread cannot lower level 1 while the read
  // count is above 0, and it stores level 1 only after the flush of a level
  // 2 it gave back, so nothing of it touches the files while this holds.
  bool InsideReadAtLevelOne() const noexcept {
    return readCount_ > 0 && writeCount_ == 0 && lockLevel_.load(std::memory_order_acquire) == 1;
  }
  // Enters and leaves the section: waits for a round of the unlock thread
  // that is under way, as a nested bracket's start and end did.
  void PassSection() { const TTableScope section = TableScope(); }
  // Lowers the level to what the counts need; keeps level 2 when the flush
  // before giving it back fails.
  void LowerLockLevel();
  // The unlock thread's round, with the tick it read once for all tables.
  void DelayedUnlock(uint32_t now);
  bool HasTableChanged();
  void StartDelayedRelease();
  void StopDelayedRelease() { delayedRelease_ = false; }
  // The lock information record; without a lock file one open session.
  int16_t GetLockInfoRecord(std::vector<uint8_t>& info);
  uint8_t LockLevel() const noexcept { return lockLevel_; }
  int32_t TableLockCount() const noexcept { return tableLockCount_; }
  int32_t RecordLockCount() const noexcept { return recordLockCount_; }
  uint16_t PendingWriteError() const noexcept { return pendingWriteError_; }
  bool DelayedRelease() const noexcept { return delayedRelease_; }
  TCvdLockFile* LockFile() const noexcept { return lockFile_.get(); }
  int32_t DeferredFlushCount() const noexcept { return deferredFlushCount_; }

  // ---- indexes (table_indexes.cpp) ---------------------------------------------------
  using TCvdRelation::CreateIndex;
  int16_t CreateIndex(std::string_view name, std::string_view fieldText,
                      const TIndexProgress& callback, int32_t pageSize, bool unique);
  // The same over a key already resolved to column numbers, so that no
  // column name is ever read as key text.
  int16_t CreateIndexOnColumns(std::string_view name, const TCvdIndexFields& fields,
                               const TIndexProgress& callback, int32_t pageSize, bool unique) override;
  int16_t DropIndex(int16_t indexNo) override;
  int16_t RenameIndex(int16_t indexNo, std::string_view newName);
  int16_t RebuildIndexes(const TIndexProgress& callback) override;
  // Sets up the user indexes of the index-name list that no slot holds.
  // Raises ECvdEngine 134 for a name that cannot be a file name, unless
  // Tolerant (then the name is skipped).
  void LoadIndexList(bool tolerant = false);
  void SaveIndexList();
  void FreeIndexes();
  int16_t IndexNoByName(std::string_view name);
  int16_t ConfigureRelationTableIndex(int16_t indexNo, uint16_t categoryColumn) override;

  // ---- system indexes (system_indexes.cpp) ------------------------------------------
  // Raises ECvdEngine 134 for more than nine indexed Link columns, and for a
  // key name that cannot be a file name unless Tolerant (then skipped).
  void SetupSystemIndexes(TCvdNamedDefs& candidateKeys, bool tolerant = false);
  const std::vector<TCvdForeignKeyLink>& ForeignKeyLinks() const { return foreignKeyLinks_; }

  // ---- integrity checks (table_checks.cpp) -------------------------------------------
  // Compares every index with the records and checks the memo and blob
  // files chain by chain; every finding becomes one record of Report (the
  // five columns TableName, ObjectType, ObjectName, Severity, Description).
  // 0, or BeginRead's refusal; findings and failed appends never stop it.
  int16_t CheckIndexes(TCvdRelation& report) override;
  // Checks one memo (ColumnType 7) or blob (11) file. The status: 0 nothing
  // found, 2 no column of that kind, 3 a read failure, 4 a cycle in the
  // free list, 5 a chain outside the file, 6 a chain through a free block,
  // 7 a block used twice, 8 the file is marked damaged; or BeginRead's
  // refusal.
  int16_t CheckStorageFile(TCvdRelation& report, int16_t columnType, TCvdBlockedBinaryFile* file);
  // Writes one finding into Buffer (Report's record size) at Report's own
  // level and appends it: 0 or the negative append result.
  int16_t AddCheckResult(std::string_view tableName, uint8_t objectType, uint8_t* buffer,
                         TCvdRelation& report, std::string_view message, uint8_t severity,
                         std::string_view objectName);
  TCvdMemoFile* MemoFile() const noexcept { return memoFile_.get(); }
  TCvdBlobFile* BlobFile() const noexcept { return blobFile_.get(); }

  // ---- records, memos and blobs (table_records.cpp) ---------------------------------
  // Memo, blob and wide-memo contents: a write puts the new contents into a
  // new chain and stores its first block in Buffer; the chain the column
  // held before stays until the record operation that writes Buffer has
  // written the record (then it is freed; when the operation fails the new
  // chains are freed instead).
  int32_t GetBlobSize(int16_t column, int32_t blockNo) override;
  int32_t GetMemoSize(int16_t column, int32_t blockNo) override;
  int32_t GetBlobType(int16_t column, int32_t blockNo) override;
  int16_t ReadMemo(int16_t column, int32_t blockNo, std::string& text, bool crAsSpace,
                   int32_t maxLength) override;
  int16_t ReadBlob(int16_t column, int32_t blockNo, std::string& data) override;
  int16_t ReadWideMemo(int16_t column, int32_t blockNo, std::u16string& text) override;
  int16_t WriteMemo(uint8_t* buffer, int16_t column, std::string_view text) override;
  int16_t WriteBlob(uint8_t* buffer, int16_t column, std::string_view data) override;
  int16_t WriteWideMemo(uint8_t* buffer, int16_t column, std::u16string_view text) override;

  // Record operations: each runs in one write bracket; a negative result is
  // a negated engine error with the session error set; an exception inside
  // is answered through CurrentFailure, never passed on. Append needs the
  // insert right (-34), modify the modify right, delete and DeleteAll the
  // delete right (-160); rollback and recovery bypass the rights.
  int16_t InitRecord(uint8_t* buffer) override;
  int16_t ValidateRecord(uint8_t* buffer, uint8_t kindMask) override;
  int32_t AppendRecord(const uint8_t* buffer, const TCvdBlobDataList& blobValues = {}) override;
  int16_t ModifyRecord(const uint8_t* newBuffer, const uint8_t* oldBuffer, int32_t recordNo,
                       const TCvdBlobDataList& blobValues = {}) override;
  // Buffer holds the record's current image. The record's keys and chains go
  // only once nothing can fail any more; a failure restores what was done.
  int16_t DeleteRecord(const uint8_t* buffer, int32_t recordNo) override;
  // The former record count; refused with 183 inside a transaction (it
  // writes no undo entries).
  int32_t DeleteAll() override { return DeleteAllWait(true); }
  int32_t DeleteAllWait(bool wait);
  int16_t AssignAutoInc(uint8_t* buffer) override;
  int16_t AdjustAutoInc(const uint8_t* buffer) override;
  void ReleaseAutoInc(int32_t value) override;
  int32_t GetNextAutoInc() override;
  void SetNextAutoInc(int32_t value) override;
  int16_t GetIdText(int32_t recordId, std::u16string& text) override;
  int16_t CheckUniqueKeys(const uint8_t* buffer, int32_t recordNo);
  int16_t CheckConstraints(const uint8_t* buffer);
  int16_t CheckForeignKeys(const uint8_t* buffer);
  int16_t InsertKeys(const uint8_t* buffer, int32_t recordNo);
  int16_t UpdateKeys(const uint8_t* newBuffer, const uint8_t* oldBuffer, int32_t recordNo);
  int16_t WriteBlobValues(uint8_t* buffer, const TCvdBlobDataList& blobValues);
  // One entry per column; the wanted Memo, Blob and WideMemo columns get the
  // contents stored in Buffer's chains (see the record operations).
  int16_t CollectBlobValues(const uint8_t* buffer, bool fullTextOnly, TCvdBlobDataList& list,
                            const TCvdBlobDataList* changedColumns, bool onlyChanged);
  bool SkipIntegrity = false;

  // Named crash points between the steps of the record operations, commit
  // and rollback. Tests (and their peer processes) install the hook; it is
  // empty otherwise and costs one test of a null function.
  static void (*CrashHook)(const char* point);
  // False: a delete re-keys the moved record with a key deletion and an
  // insertion in every index, never in place. Tests set it to compare the
  // two ways' files byte for byte.
  static bool RekeyInPlace;

  // ---- full-text hooks (table_fulltext.cpp) ------------------------------------------
  // Made on first use by the factory of the session's engine (see
  // table_fulltext.h); nullptr without one.
  ICvdTableFullText* FullTextList() override;
  int32_t FullTextIndexCount();
  bool HasFullTextIndexes() { return FullTextIndexCount() > 0; }
  // The directory of the table, the table name + "!" + IndexName + ".ift".
  void FullTextFileName(std::string_view indexName, std::string& fileName);
  // A storage for a full-text index file: the table's page manager and the
  // file system of its data file (which its flush group needs).
  std::unique_ptr<TCvdClientStorage> NewFullTextStorage();
  // The list's open index files changed: a newly opened one joins the flush
  // group before anything can change it, a closed one leaves it before its
  // storage goes. Takes the table section.
  void FullTextFilesChanged();
  // Called by the record operations only when the table has full-text
  // indexes; each skips indexes that cannot be opened.
  void AddFullTextWords(const uint8_t* buffer, const TCvdBlobDataList& values, int32_t recordNo);
  void RemoveFullTextWords(const uint8_t* buffer, const TCvdBlobDataList& values, int32_t recordNo);
  int16_t FlushFullTextIndexes();
  void DiscardFullTextChanges();
  int16_t RebuildFullTextIndexes() override;

  // ---- transactions (table_transactions.cpp) ----------------------------------------
  // The log starts at the first write bracket of a transaction; every record
  // operation inside it writes its undo entry right after the change. The
  // transaction's pages stay out of the files until the commit's flush, so
  // the log serves the rollback of a live transaction only; a log a dead
  // writer left undoes nothing and is removed.
  // 0, or the log's failure (recorded): the bracket that asked is refused.
  virtual int16_t StartTransactionLog();
  // A transaction with a log runs on this table: flushes wait for its end.
  bool InTransaction();
  // 0, or -3 (session error set) when the entry could not be written: the
  // change is done but could not be undone, which the operation reports.
  int16_t LogChange(uint8_t kind, int32_t recordNo, const TCvdBlobDataList& values,
                    const uint8_t* buffer);
  // Commit in two steps, so that a session can flush every table of its
  // transaction before it deletes the first log: FlushForCommit writes and
  // syncs all files of the table (0 or negative); FinishTransaction then
  // deletes the log.
  int16_t FlushForCommit();
  int16_t FinishTransaction();
  int16_t CommitTransaction();
  // Commits the session's transaction on every table of Tables (open ones
  // of one session) all or nothing, also at a crash: tables of a folder
  // through a super-journal, tables of a compound file in one write group
  // of it. A table whose commit fails leaves every table as before the
  // transaction (files, caches reread, logs removed). The first failure is
  // the answer (recorded); 0 when every table committed.
  static int16_t CommitTransactions(const std::vector<TCvdTableRelation*>& tables);
  // Replays the log backwards with the rights bypassed and deletes it; a
  // failing step stops the replay and answers its error (the log goes all
  // the same: what the replay left is in the cache only, and the caller
  // discards it).
  int16_t Rollback();
  // A log left behind by a dead writer is removed (at open, and at the
  // next bracket after dead sessions were cleared), after the table's flush
  // journal was rolled back: the files hold the dead transaction whole
  // (its commit's flush ended) or not at all. 0, or negative when the log
  // cannot be removed.
  virtual void RecoverFromLog();
  int16_t RecoverLog();
  bool HasTransactionLog() const noexcept { return redoLog_ != nullptr; }
  bool RecoveryPending() const noexcept { return recoveryPending_; }
  // Runs a recovery that the clearing of dead slots only marked.
  void RunPendingRecovery();

 protected:
  // Inside a write bracket a build's nodes go out with the bracket's flush
  // group, all or nothing: a crash leaves the old index or the new one.
  int CommitIndexBuild(TCvdIndexFile& index) override;

 private:
  // ReadRecord's read itself. REQUIRES: a bracket is held.
  int16_t ReadRecordCounted(int32_t recordNo, uint8_t* buffer);
  // ---- table_indexes.cpp ----
  // The name a user index gets at the table's level: 0, or -176 / the bad
  // name error recorded.
  int16_t UserIndexName(std::string_view name, std::string& indexName);

  // ---- table_relation.cpp ----
  void CreateFileObjects(ThvFileSystem& fileSystem);
  void FreeFileObjects();
  int16_t OpenLockFile();
  void CloseLockFile();
  void OpenBody(bool tolerant, TCvdNamedDefs& candidateKeys);
  void OpenSideFiles(bool tolerant);
  void CompileCandidateKeys(TCvdNamedDefs& candidateKeys);
  void OpenSystemIndexes(bool tolerant);
  void LoadChecks();
  void ResolveForeignKeys();
  void RecoverJournal();
  // Owner numbers of the client storages of all tables of the process.
  static int32_t NewOwnerNumber();
  std::unique_ptr<TCvdClientStorage> NewStorage(ThvFileSystem& fileSystem, const std::string& name);
  int16_t Fail(int code, std::string_view text);
  // A caught failure (CurrentFailure) as an operation's answer: its code is
  // recorded (a failure of the file layer with the table's file name) and
  // answered negated; one already recorded is answered as recorded.
  int16_t Fail(const TCvdFailure& failure);
  std::string BaseName() const;
  std::string DirectoryOf() const;
  std::string ExtensionOf() const;
  // Renames Moves (old and new names on the table's file system) in order;
  // Done is how many were renamed. 0, or -3 recorded with the name.
  int16_t RenameFiles(const std::vector<std::pair<std::string, std::string>>& moves, size_t& done);

  // ---- table_locking.cpp ----
  void PauseAfterEarlyRelease();

  // ---- table_flush.cpp ----
  void FlushFiles();
  void ReopenFiles();
  void SyncFlushGroup();
  // Every client storage of the table's files (REQUIRES: the data file).
  void CollectStorages(std::set<TCvdClientStorage*>& storages);
  void RekeyBack(const uint8_t* record, int32_t from, int32_t to, int16_t endSlot);

  // ---- table_indexes.cpp ----
  void ReleaseIndex(int16_t indexNo);

  // ---- table_fulltext.cpp ----
  std::unique_ptr<ICvdTableFullText> fullText_;

  // ---- table_checks.cpp ----
  // The columns whose chains the memo file (Memo) or the blob file holds.
  std::vector<int> StorageColumns(bool memo);
  // Visit(record number, column, first block) for every chain that Columns
  // of a record name, in record order, until Visit answers false. 0, or a
  // failed record read.
  using TChainVisit = std::function<bool(int32_t, const TCvdColumnDef&, int32_t)>;
  int16_t ForEachChain(const std::vector<int>& columns, const TChainVisit& visit);
  // Gives a damaged memo or blob file a new free list of every block that
  // no chain holds: 0 with the file whole again, or its damaged code.
  int32_t RebuildFreeList(TCvdBlockedBinaryFile& file);

  // ---- table_records.cpp ----
  // The file that holds a column's chains; nullptr for other column types.
  TCvdBlockedBinaryFile* ChainFile(int column);
  int16_t WriteChainValue(uint8_t* buffer, int column, std::string_view bytes);
  // After the record was written: the replaced chains go; after a failure:
  // the new chains go. Both forget the pending lists.
  void FreeReplacedChains();
  void FreeNewChains();
  void FreeChainsOf(const uint8_t* buffer);
  // Block number 0 in the chain columns BlobValues names: a new record's
  // contents replace no chain.
  void ForgetChains(uint8_t* record, const TCvdBlobDataList& blobValues);
  // Only inside a handler: the record operation's answer to the exception
  // (Fail of CurrentFailure: its own code, a failure of the files naming the
  // table's file) once the new chains and buffered words of a record that
  // was not written are given up.
  int16_t FailInRecordOperation();
  int16_t RefuseWithoutRight(uint16_t right);
  int32_t AppendLocked(uint8_t* record, const TCvdBlobDataList& blobValues);
  int16_t ModifyLocked(uint8_t* record, const uint8_t* oldBuffer, int32_t recordNo,
                       const TCvdBlobDataList& blobValues);
  int16_t DeleteLocked(const uint8_t* buffer, int32_t recordNo, int32_t& movedFrom);
  // Writes a deletion's record move to the lock file's change file, the
  // record lock following the moved record. Throws when it cannot.
  void PublishDeletion(int32_t recordNo, int32_t movedFrom);
  // The full-text contents of the chain columns that Named does not name
  // and whose block number in Buffer differs from Base's (any block without
  // Base): a rollback puts chains back by their block numbers alone.
  int16_t CollectSwappedChains(const uint8_t* buffer, const uint8_t* base,
                               const TCvdBlobDataList& named, TCvdBlobDataList& list);
  void DeleteKeysAbove(const uint8_t* buffer, int32_t recordNo, int16_t lastSlot);
  static void Crash(const char* point) {
    if (CrashHook != nullptr) CrashHook(point);
  }
  struct TPendingChain {
    TCvdBlockedBinaryFile* File;
    int32_t Block;
  };
  // A record-sized work buffer of a record operation, kept between calls so
  // that no operation allocates one; an operation nested in another on the
  // same table (an integrity hook that deletes a record of it) takes the
  // next buffer.
  class TScratchRecord;
  // The pages of the data, memo, blob and index files as a record operation
  // found them, put back when it fails before it is complete; the
  // outermost operation's alone (a nested one is part of it).
  class TRecordSavepoint;
  TRecordSavepoint* recordSavepoint_ = nullptr;
  // Called by a record operation once what it did is complete: a failure
  // after it keeps the record change.
  void KeepRecordChanges();
  std::vector<std::vector<uint8_t>> scratchRecords_;
  size_t scratchRecordsInUse_ = 0;
  // The old and the new key of UpdateKeys, side by side.
  std::vector<uint8_t> keyPair_;
  // Per index slot: deletes since a moved record's key was last rewritten
  // in place. An index that keeps refusing (equal keys between the two
  // record numbers) is asked only now and then, since each refusal costs a
  // search.
  std::vector<uint32_t> rekeyMisses_;
  std::vector<TPendingChain> replacedChains_;
  std::vector<TPendingChain> newChains_;
  bool bypassRights_ = false;

  // ---- table_transactions.cpp ----
  std::unique_ptr<TCvdRedoLog> NewRedoLog();
  int16_t ReplayLog();
  static int16_t CommitEachOnItsOwn(const std::vector<TCvdTableRelation*>& tables);
  static int16_t CommitThroughSuperJournal(const std::vector<TCvdTableRelation*>& tables);
  static int16_t CommitInOneWriteGroup(const std::vector<TCvdTableRelation*>& tables);
  // A commit given up before its commit point: the files as before the
  // transaction (Discard of the flush group's journal), every cache reread,
  // the log removed. 0, or the failure of the rollback (recorded).
  int16_t AbandonCommit();
  std::unique_ptr<TCvdRedoLog> redoLog_;
  // Changed inside a transaction without a log (a bracket that began
  // before the transaction): a rollback cannot undo it and says so.
  bool unloggedChanges_ = false;
  // Set while the commit's flush writes the transaction's pages.
  bool committing_ = false;
  // Set where dead slots are cleared (under the table section, possibly on
  // the unlock thread), read by the next bracket.
  std::atomic<bool> recoveryPending_{false};

  TCvdPageManager& pageManager_;
  // Changed only by AssignFileName, which keeps baseName_ (BaseName) in
  // step: every search for a relation by name asks each table its name.
  std::string fileName_;
  std::string baseName_;
  void AssignFileName(std::string name);
  std::u16string password_;
  TCvdNamedDefs checks_;
  TCvdNamedDefs foreignKeys_;
  std::vector<TCvdForeignKeyLink> foreignKeyLinks_;
  int32_t deferredFlushCount_ = 0;
  std::vector<std::unique_ptr<TCvdIndexFile>> slots_;

  // Lock state: the counts and the pending error change only inside the
  // table section; the unlock thread reads the atomics before entering it.
  std::recursive_mutex tableSection_;
  std::unique_ptr<TCvdLockFile> lockFile_;
  int32_t readCount_ = 0;
  int32_t writeCount_ = 0;
  // The key reads inside an open read bracket that have not ended yet,
  // innermost last, and whether each went without the section (the
  // session's thread only).
  static constexpr int32_t kNestedKeyReads = 8;
  int32_t nestedKeyReads_ = 0;
  std::array<bool, kNestedKeyReads> nestedKeyReadBare_{};
  int32_t tableLockCount_ = 0;
  int32_t recordLockCount_ = 0;
  std::atomic<uint8_t> lockLevel_{0};
  std::atomic<bool> delayedRelease_{false};
  std::atomic<uint32_t> lastReleaseTick_{0};
  uint16_t pendingWriteError_ = 0;

  std::unique_ptr<TCvdFlushGroup> flushGroup_;
  std::set<TCvdClientStorage*> groupMembers_;
  // The storages of indexes in the session's own directory: never group
  // members (the table's journal must not recover a file of another file
  // system that goes with the session); they hold their changes until the
  // table's flush writes them after the group's.
  std::set<TCvdClientStorage*> privateStorages_;
  std::unique_ptr<TCvdMemoFile> memoFile_;
  std::unique_ptr<TCvdBlobFile> blobFile_;
  std::unique_ptr<TCvdDataFile1> dataFile_;
  // The storages the running record savepoint holds, kept from one record
  // operation to the next (TRecordSavepoint).
  std::vector<TCvdClientStorage*> savepointStorages_;
};

}  // namespace cvd
