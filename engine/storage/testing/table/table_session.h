// Sessions of tests on real tables without the session layer: a services
// context whose database and directory file systems are the operating
// system's, rooted at one directory (the database file system may be
// wrapped for fault injection), a session context that keeps relations by
// handle and opens the parent tables of foreign keys, and helpers that
// create tables. Used by test executables, their peer processes and the
// table benchmark.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/foundation/compound/compound_host.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/foundation/session/engine_parts.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/testing/file_system_wrapper.h"
#include "engine/storage/relation/session_context.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"
#include "platform/os/os_error.h"

namespace cvd::test {

// One column of a table to create: AddColumn's arguments.
struct TColumnDesc {
  std::string Name;
  int16_t Type = 0;
  int32_t Size = 0;
  uint16_t Flags = 0;
  std::string Text;
};

// Counts the calls that reach files (opens, transfers, locks) and fails
// page writes while FailWrites is set.
class TCountingFileSystem final : public testing_support::ThvFileSystemWrapper {
 public:
  using ThvFileSystemWrapper::ThvFileSystemWrapper;
  int32_t OpenFile(const std::string& n, uint8_t m) override {
    ++Opens;
    ++Calls;
    return ThvFileSystemWrapper::OpenFile(n, m);
  }
  int32_t ReadFile(int32_t h, void* b, int64_t p, int32_t c) override {
    ++Calls;
    return ThvFileSystemWrapper::ReadFile(h, b, p, c);
  }
  int32_t WriteFile(int32_t h, const void* b, int64_t p, int32_t c) override {
    ++Calls;
    if (FailWrites) {
      SetLastError(os::kErrorWriteFault);
      return -1;
    }
    return ThvFileSystemWrapper::WriteFile(h, b, p, c);
  }
  int32_t LockRange(int32_t h, bool e, int64_t a, int64_t b) override {
    ++Calls;
    return ThvFileSystemWrapper::LockRange(h, e, a, b);
  }
  int32_t UnlockRange(int32_t h, bool e, int64_t a, int64_t b) override {
    ++Calls;
    return ThvFileSystemWrapper::UnlockRange(h, e, a, b);
  }
  bool IsRangeLocked(int32_t h, int64_t a, int64_t b) override {
    ++Calls;
    return ThvFileSystemWrapper::IsRangeLocked(h, a, b);
  }
  bool RenameFile(const std::string& a, const std::string& b) override {
    ++Renames;
    if (FailRenameAt > 0 && Renames == FailRenameAt) {
      SetLastError(os::kErrorAccessDenied);
      return false;
    }
    return ThvFileSystemWrapper::RenameFile(a, b);
  }

  int64_t Calls = 0;
  int64_t Opens = 0;
  int64_t Renames = 0;
  int64_t FailRenameAt = 0;  // the n-th rename from now on fails; 0 never
  bool FailWrites = false;
};

// Records what a table tells its observers: moves, refreshes and removed
// indexes; it refuses the removal of the index it is ordered by.
class TRecordingObserver final : public ICvdRelationObserver {
 public:
  void GetObserverName(std::string& name) override { name = "Beobachter"; }
  void RecordMoved(int32_t recordNo, int32_t movedFromNo) override {
    moves.emplace_back(recordNo, movedFromNo);
  }
  void RecordChanged(int32_t) override {}
  void RecordsRefreshed() override { ++refreshes; }
  void AllRecordsDeleted() override {}
  void CanRemoveIndex(int8_t indexNo, bool& allowed) override {
    if (indexNo == orderedBy) allowed = false;
  }
  void IndexRemoved(int8_t indexNo) override { removed.push_back(indexNo); }
  bool IsEditingRecord(int32_t) override { return false; }

  int8_t orderedBy = -1;
  std::vector<int> removed;
  std::vector<std::pair<int32_t, int32_t>> moves;
  int refreshes = 0;
};

class TTableSession : public TCvdSessionContext {
 public:
  // Directory: an engine name of an existing directory. Wrap: when set,
  // the database file system is Wrap(os file system), which it owns.
  // Sessions of one table need distinct ids, in one process or two.
  using TWrap = std::function<std::unique_ptr<ThvFileSystem>(ThvFileSystem&)>;
  // Engine: the engine of the session's services when set (a test of a
  // higher layer composes one with its language), else the session's own.
  TTableSession(const std::string& directory, int32_t sessionId, const TWrap& wrap = nullptr,
                const TWrap& wrapDirectory = nullptr, TCvdEngineParts* engine = nullptr);
  ~TTableSession() override;

  TCvdServices& Services() { return *services_; }
  // The session's small engine: the wait line of every test session's
  // tables, else empty; a test adds the parts it needs (the
  // test dialects, the full-text list, ...) before it opens tables.
  TCvdEngineParts& Engine() { return *activeEngine_; }
  // The database becomes the compound file FileName (an engine name in the
  // directory), created when missing.
  void UseCompoundFile(const std::string& fileName);
  // The same on an existing compound file whose host files come from Hosts
  // (not owned; outlives the session).
  void UseCompoundFile(const std::string& fileName, ThvCompoundHostFactory& hosts);
  ThvFileSystem& DatabaseFiles() { return *Services().DatabaseFileSystem(); }

  // A new relation on this session, registered under the next handle.
  TCvdTableRelation& NewTable(const std::string& fileName, uint16_t accessMode = 0x0F) {
    return Adopt(std::make_unique<TCvdTableRelation>(*services_), fileName, accessMode);
  }
  // Opens with a test's own table class, one that replaces some operations.
  template <class T>
  T* OpenAs(const std::string& fileName) {
    auto& table = static_cast<T&>(Adopt(std::make_unique<T>(*services_), fileName, uint16_t{0x0F}));
    if (table.Open(false) < 0) {
      relations_.erase(table.Handle());
      return nullptr;
    }
    return &table;
  }
  // Opens FileName into a new handle: the relation or nullptr (the error
  // is in the services context).
  TCvdTableRelation* Open(const std::string& fileName, uint16_t accessMode = 0x0F,
                          bool tolerant = false);
  // Closes and forgets a relation.
  void Drop(TCvdTableRelation& relation);
  // Creates a table's files and closes them again: CreateFiles' result.
  int16_t Create(const std::string& fileName, uint16_t level,
                 const std::vector<TColumnDesc>& columns, TCvdNamedDefs* keys = nullptr,
                 TCvdNamedDefs* foreignKeys = nullptr, const TCvdIndexFields* idFields = nullptr,
                 bool uniqueId = false);

  // TCvdSessionContext
  TCvdSessionHandle SessionHandle() const override { return services_->SessionHandle; }
  TCvdRelation* RelationOf(uint16_t localHandle) override;
  bool IsRelationOpen(uint16_t localHandle) override;
  int16_t FindRelation(std::string_view name) override;
  int16_t FindOrOpenTable(std::string_view name, uint16_t accessMode,
                          std::string_view password) override;
  int16_t BeginReadSet(const TCvdRelationSet&) override { return 0; }
  int16_t EndReadSet(const TCvdRelationSet&) override { return 0; }
  bool UserBreakPressed() override { return false; }
  uint8_t TransactionState() const override { return services_->GetTransactionState(); }
  TCvdServices* SessionServices() override { return services_.get(); }
  bool IsAliasRelation(uint16_t localHandle) override { return aliases.count(localHandle) > 0; }
  TCvdDbContext* DefaultContext() override { return defaultContext; }
  TCvdLinkModel* LinkModel() override { return linkModel; }
  std::string PrivateDirectory() override { return privateDirectory; }

  // The run-time targets of every open relation's Link and Relation
  // columns, as a session resolves them after its handle table changed:
  // a Link column gets the handle of its target table and the first index
  // led by the column (255 when none); a Relation column its relation
  // table ("<column>.rel"), the table that one's second column points at,
  // and the relation table's first user index.
  void ResolveLinks();

  // Handles that pose as alias relations of another relation.
  std::set<uint16_t> aliases;
  // What DefaultContext and LinkModel answer (not owned).
  TCvdDbContext* defaultContext = nullptr;
  TCvdLinkModel* linkModel = nullptr;
  // What PrivateDirectory answers (an engine name with its separator).
  std::string privateDirectory;
  // New relations take the lowest free handle (as a session gives them out)
  // instead of the next one never used.
  bool reuseHandles = false;

 private:
  std::string directory_;
  std::unique_ptr<ThvFileSystem> directoryTarget_;
  TCvdEngineParts engine_;
  TCvdEngineParts* activeEngine_ = &engine_;
  std::unique_ptr<TCvdServices> services_;
  // Registers Relation under the next handle with its file name and access.
  TCvdTableRelation& Adopt(std::unique_ptr<TCvdTableRelation> relation, const std::string& fileName,
                           uint16_t accessMode);
  std::map<uint16_t, std::unique_ptr<TCvdTableRelation>> relations_;
  uint16_t nextHandle_ = 1;
};

// The session the accessor and full-text tests know: session handle 3,
// tables created at level 4 from (name, type, size) triples.
class TBareTableSession final : public TTableSession {
 public:
  // Wrap, when set, wraps both the database and the directory file system.
  TBareTableSession(const std::string& directory, int32_t sessionId, const TWrap& wrap = nullptr);
  using TTableSession::Create;
  // Columns: name, type, size.
  int16_t Create(const std::string& fileName,
                 const std::vector<std::tuple<std::string, int16_t, int32_t>>& columns);
};

// The table of the recovery tests: AutoInc, string, memo, blob and wide
// memo, with a unique index on Name.
inline constexpr int kRecoveryNotiz = 3, kRecoveryBild = 4, kRecoveryText = 5;
int16_t CreateRecoveryTable(TTableSession& session, const std::string& fileName, uint16_t level);
// Appends a record of the recovery table: its number or a negative result.
int32_t AppendRecoveryRecord(TCvdTableRelation& table, const std::string& name,
                             const std::string& memo, const std::string& blob,
                             const std::u16string& wide);
// One transaction on the recovery table (an append, new memos for records
// 1 to 3, the delete of record 5), committed: 0 or the first failure.
int32_t RunRecoveryTransaction(TTableSession& session, TCvdTableRelation& table);

// The table's own check (CheckIndexes) into a new report table of the
// session, which is dropped again: one "object: description" line per row,
// or the failure. Unused blocks outside the free list are left out unless
// Leaks: they waste room but lose nothing.
std::vector<std::string> CheckReport(TTableSession& session, TCvdTableRelation& table,
                                     bool leaks = false);

// The file names in the directory (not the directory's subdirectories),
// sorted, as the OS layer gives them back.
std::vector<std::string> FilesIn(const std::string& nativeDirectory);

}  // namespace cvd::test
