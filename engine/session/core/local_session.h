// TCvdLocalSession: the engine session on a database inside this process.
// It owns the services context, the open relations under session-local
// handles 1..254 with one "Session_Default" accessor each (in the default
// database context), and the link model; every lower layer reaches the
// relations through it (the session context seam of table storage).
//
// Handle table (guarded by Lock, which the unlock thread also takes while
// it walks the handles):
//   1. handle h is taken  <=>  relations_[h] holds a relation  <=>  h is in
//      usedHandles_  <=>  the process-wide relation list holds the relation
//      under GlobalHandle(h);
//   2. a taken handle entered by AddRelation or an Open... call has exactly
//      one default accessor in the default context; SetRelation alone adds
//      none (its caller does);
//   3. handle 0 and 255 are never taken;
//   4. tables_[h] is the relation of handle h exactly when it entered as a
//      table (its own type known to the caller that made it), else nullptr;
//   5. h is in aliasHandles_  <=>  relations_[h] is an alias relation.
// Transitions: AddRelation / SetRelation (free -> taken), ReleaseHandle
// (taken -> free). Handles are reused lowest first.
//
// Files: local_session.cpp (object, handle table, lookups, closing, links,
// column pairing, opening tables and alias relations), multi_lock.cpp
// (lock lists and sets, the transaction bracket, link masters).
//
// Thread-safety: one client thread at a time uses a session; only the
// entry and exit of relations take Lock. RequestUserBreak may come from any
// thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/foundation/base/critical_section.h"
#include "engine/foundation/schema/relation_set.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/session/session_list.h"
#include "engine/storage/relation/relation_list.h"
#include "engine/storage/relation/session_context.h"

namespace cvd {

class TCvdAccessor;
class TCvdAdlModel;
class TCvdDbContext;
class TCvdTableRelation;
class TCvdCoder;
class TCvdSolver;

// What an open database keeps beside the services (its unlock thread, its
// share of the page cache, the file systems it took from the registry).
// The session calls Stop before it closes any relation, and frees the
// object once the database's file systems are given back.
class ICvdOpenDatabase {
 public:
  virtual ~ICvdOpenDatabase() = default;
  virtual void Stop() = 0;
};

// One column of a table that the session creates (a temporary table).
struct TCvdNewColumn {
  std::string Name;
  int16_t Type = 0;
  int32_t Size = 0;
  uint16_t Flags = 0;
  std::string Text;
};

class TCvdLocalSession;

// A part of the engine: puts right what a structure change that died
// half-way left of a table before the table opens (the database layer's
// recovery): 0 or a negated error, which the open answers. Without it
// tables open as they are.
struct TCvdTableChangeRecovery {
  int16_t (*Recover)(TCvdLocalSession& session, std::string_view fileName,
                     std::u16string_view password) = nullptr;
};

// A part of the engine: the plans of link chains (the SQL processor's
// query plans). Without it the session has none.
struct TCvdLinkPlanMaker {
  std::unique_ptr<TCvdLinkPlan> (*NewPlan)(TCvdSessionContext& session) = nullptr;
};

class TCvdLocalSession final : public TCvdSession, public TCvdSessionContext {
 public:
  static constexpr int kHandleCount = 254;
  static constexpr int32_t kDefaultCacheSizeKB = 40960;
  static constexpr std::string_view kDefaultAccessorName = "Session_Default";

  TCvdLocalSession();
  ~TCvdLocalSession() override;
  TCvdLocalSession(const TCvdLocalSession&) = delete;
  TCvdLocalSession& operator=(const TCvdLocalSession&) = delete;

  // ---- TCvdSession -----------------------------------------------------------
  // True while a database is open.
  bool IsOpen() override;
  // Creates the services for SessionHandle with a fresh non-zero session id
  // and no log, of Engine (not owned; outlives the session, its parts give
  // the language, the dialects, full text, ...), and enters the session as
  // their session context: 0.
  int16_t Open(TCvdSessionHandle sessionHandle, const TCvdEngineParts& engine) override;
  // Closes the database, then frees the link model, the default context,
  // every relation left and the services.
  void Close() override;

  // ---- the database (the place where opening and creating databases grow) --
  // The database is the directory Path (an engine name): its tables are
  // opened there; the language's coder and solver are attached. REQUIRES:
  // Open was called.
  void AttachDatabaseDirectory(const std::string& path);
  // Closes every relation and gives the database's file systems back.
  void CloseDatabase();
  // What the unlock thread does on each round: under Lock, every table
  // gives back the lock levels it kept beyond its brackets once idle. A
  // failure of one table does not keep the others from their turn.
  void ReleaseIdleLocks(uint32_t now);
  // The layer that opens databases keeps its state here; CloseDatabase
  // stops it first and frees it last. Replaces (and frees) one kept before.
  void AttachOpenDatabase(std::unique_ptr<ICvdOpenDatabase> database);
  ICvdOpenDatabase* OpenDatabaseState() const noexcept { return openDatabase_.get(); }
  // Called for every relation that takes a handle, before it is entered:
  // the database layer binds its integrity callbacks here.
  std::function<void(TCvdRelation&)> RelationCallbacks;
  // Asked first by OpenTableRelation for a name beginning with "sys_": a
  // handle or a negated error ends the open there (the database layer
  // builds a view of that name when no such table file exists), 0 lets the
  // open go on.
  std::function<int16_t(TCvdLocalSession&, std::string_view name)> SystemTableOpener;
  // Makes a new table with the columns of an open relation (the database
  // layer's table maker): scripts' NewTable reaches it through the session
  // context.
  std::function<int16_t(TCvdLocalSession&, int handle, std::string_view name, int32_t autoIncStart,
                        int level)>
      TableLikeMaker;

  // ---- settings --------------------------------------------------------------
  std::string DatabasePath;
  std::u16string Password;
  bool HasCatalog = false;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool NoChangeCheck = false;
  bool WriteThrough = false;
  int32_t CacheSizeKB = kDefaultCacheSizeKB;
  // Set when a program run ends with an error; a new run clears it.
  bool ProgramStopped = false;
  // While set, running programs ask UserBreakPressed before each statement.
  bool CheckUserBreak = false;

  TCvdServices& Services() const { return *services_; }
  bool HasServices() const noexcept { return services_ != nullptr; }
  TCvdAdlModel& AdlModel() const { return *adlModel_; }

  // ---- lookups (none records an error) -----------------------------------
  // The local session of a session handle; nullptr for a free handle or a
  // session of another kind.
  static TCvdLocalSession* GetLocalSession(TCvdSessionHandle handle);
  static bool IsValidColumn(TCvdTableHandle globalHandle, int column);
  // Pairs of (process-wide handle, column); every pair is checked.
  static bool AreValidColumns(std::span<const std::array<uint16_t, 2>> pairs);
  TCvdRelation* GetRelation(int handle) const;
  // The table under Handle, as the session made it; nullptr for a free
  // handle and for a relation of another kind (an alias, a result set).
  // Open or not: the caller asks IsOpen where it matters.
  TCvdTableRelation* TableOf(int handle) const;
  bool IsRelationReady(int handle) const;
  TCvdRelation* FindRelationObject(std::string_view name);
  bool SameRelationName(std::string_view a, std::string_view b) const;
  bool IsSystemTableName(std::string_view name) const;
  TCvdTableHandle GetGlobalHandle(int handle) const;
  static int LocalHandleOf(TCvdTableHandle handle) { return TRelationList::LocalHandle(handle); }
  TCvdAccessor* GetAccessor(int handle) const;
  void GetOpenHandleSet(TCvdRelationSet& set) const;
  const TCvdRelationSet& UsedHandles() const noexcept { return usedHandles_; }
  bool UsesOnlyOpenHandles(const TCvdRelationSet& set) const;
  int16_t HighestHandle() const;
  int CountOpenRelations() const;
  int16_t FindFreeHandle() const;
  int16_t GetSessionHandle() const;
  char GetSeparatorChar() const { return services_->Separator; }
  TCvdCoder* GetCoder() const;
  TCvdSolver* GetSolver() const;
  bool IsCompoundDatabase() const;
  std::u16string GetDefaultPassword() const;
  // 1 (none) without catalog, else the security level of the catalog's
  // data file, which new tables take.
  uint8_t GetDatabaseEncryption() const;
  // Walks the default accessor of the catalog (handle 1) from its first
  // record for a Name equal to TableName; leaves it on the match.
  bool IsInCatalog(std::string_view tableName);
  void SetDatabasePath(std::string path) { DatabasePath = std::move(path); }
  // Asks the interface layer's flag (Ctrl+U) and clears it.
  bool UserBreakPressed() override;
  // The interface layer's side of the user break; any thread.
  void RequestUserBreak() noexcept { breakRequested_.store(true); }

  // ---- the handle table ------------------------------------------------------
  // The relation takes the lowest free handle (closing unused temporary,
  // then unused relations when none is free) and gets its default accessor
  // on its first record: the handle, or -94 (error 94 recorded).
  int16_t AddRelation(std::unique_ptr<TCvdRelation> relation);
  // Puts Relation under Handle without accessor and link resolution; a
  // relation already there is freed.
  void SetRelation(int handle, std::unique_ptr<TCvdRelation> relation);
  // The same for a table handed with its own type, which TableOf answers
  // for the handle from then on; a table handed as a plain relation is
  // none for TableOf.
  template <class TTable>
    requires std::is_base_of_v<TCvdTableRelation, TTable>
  int16_t AddRelation(std::unique_ptr<TTable> table) {
    TCvdTableRelation* typed = table.get();
    return AddRelationAs(std::move(table), typed);
  }
  template <class TTable>
    requires std::is_base_of_v<TCvdTableRelation, TTable>
  void SetRelation(int handle, std::unique_ptr<TTable> table) {
    TCvdTableRelation* typed = table.get();
    SetRelationAs(handle, std::move(table), typed);
  }
  // Frees the relation of Handle with its default accessor and links.
  void ReleaseHandle(int handle);
  // 0, or -175 while another accessor, an alias relation or a Relation
  // column of an open relation still uses the relation.
  int16_t CanCloseRelation(int handle);
  // 0 or a negative error; -175 (recorded with the name) for a relation in
  // use. A temporary table is dropped, its files deleted.
  int16_t CloseRelation(int handle, bool closeLinked, bool release);
  void CloseUnusedRelations(bool onlyTemporary, bool includeSys);
  // Closes what it can of Set, in as many passes as the uses between the
  // relations need.
  void CloseRelationSet(const TCvdRelationSet& set);
  std::string MakeUniqueRelationName(std::string_view base);
  // Recomputes the run-time targets of the Link and Relation columns of
  // every relation from First on.
  void ResolveLinks(int first);
  int16_t ResolveLinkTarget(int handle, int column);
  int16_t FindLinkIndex(int handle, int column);

  // ---- opening ---------------------------------------------------------------
  // A table of the database (or, with a directory, of the OS) into a new
  // handle with its default accessor: the handle or a negated error (-94,
  // -35 a relation of that name is open, the open's error).
  int16_t OpenTableRelation(std::string_view name, std::u16string_view password,
                            uint16_t accessMode, bool openLinked, bool tolerant, bool keepMode);
  // An alias relation named Name over the open relation Target.
  int16_t OpenVirtualRelation(std::string_view name, TCvdRelation& target);
  // A new level-5 table named Base + "_" + 8 random letters in the
  // session's private directory (made for this session alone, mode 0700,
  // removed with the database), opened and flagged temporary: its handle or
  // a negated error. Closing it deletes its files.
  int16_t CreateTempTable(std::string_view base, const std::vector<TCvdNewColumn>& columns);

  // ---- column pairing --------------------------------------------------------
  bool ColumnsCompatible(int handleA, int columnA, int columnB, int handleB);
  // List[0] := count; List[i] and List[1000 + i] the i-th pair of columns
  // of A and B with the same name and compatible types.
  void MatchColumns(int handleA, int handleB, std::vector<int16_t>& list,
                    bool withAutoInc) override;
  // One side (1 or 2) of a link text: the coder's result for its field
  // list, -54 without "=" or a bracket, -58 for a table that is not open.
  int16_t CompileLinkKey(int side, std::u16string_view text, int16_t& handle,
                         TCvdIndexFields& fields);
  bool FindColumnInRelations(std::string_view text, const TCvdRelationSet& set, int16_t& handle,
                             int16_t& column);

  // ---- multi-table locks and transactions (multi_lock.cpp) -----------------
  // Entries from 0 on; a negative entry or the 254th entry ends the list,
  // zero entries are skipped. A failing Begin gives back, in reverse order,
  // what it took and answers the failure.
  int16_t BeginReadList(std::span<const int16_t> list);
  int16_t BeginWriteList(std::span<const int16_t> list);
  int16_t EndReadList(std::span<const int16_t> list);
  int16_t EndWriteList(std::span<const int16_t> list);
  int16_t BeginReadSet(const TCvdRelationSet& set) override;
  int16_t EndReadSet(const TCvdRelationSet& set) override;
  // Result := Set and every master along the model's chains from its
  // members.
  static void AddLinkMasters(TCvdLinkModel& model, const TCvdRelationSet& set,
                             TCvdRelationSet& result);
  // 0, or -183 while a transaction runs.
  int16_t StartTransaction() override;
  // Commits or rolls back every table and gives back every write lock the
  // transaction kept, then answers the first failure. -170 (nothing done)
  // while a table still holds a bracket of its own.
  int16_t EndTransaction(bool commit) override;
  uint16_t GlobalHandleOf(uint16_t localHandle) override {
    return IsRelationReady(localHandle) ? static_cast<uint16_t>(GetGlobalHandle(localHandle)) : 0;
  }
  // Through TableLikeMaker (the database layer's); -187 without it.
  int16_t CreateTableLike(uint16_t handle, std::string_view name, int32_t autoIncStart,
                          int level) override {
    if (!TableLikeMaker) return -kErrNotSupported;
    return TableLikeMaker(*this, handle, name, autoIncStart, level);
  }

  // ---- TCvdSessionContext ------------------------------------------------------
  TCvdSessionHandle SessionHandle() const override { return services_->SessionHandle; }
  TCvdRelation* RelationOf(uint16_t localHandle) override { return GetRelation(localHandle); }
  // The lower layers ask before they work on a relation: present and open
  // (a relation closed without giving its handle back is not).
  bool IsRelationOpen(uint16_t localHandle) override { return IsRelationReady(localHandle); }
  int16_t FindRelation(std::string_view name) override;
  int16_t FindOrOpenTable(std::string_view name, uint16_t accessMode,
                          std::string_view password) override;
  void SetUserBreak(bool on) override { breakRequested_.store(on); }
  uint8_t TransactionState() const override { return services_->GetTransactionState(); }
  TCvdLinkModel* LinkModel() override;
  std::unique_ptr<TCvdLinkPlan> NewLinkPlan() override;
  TCvdServices* SessionServices() override { return services_.get(); }
  bool IsAliasRelation(uint16_t localHandle) override;
  TCvdDbContext* DefaultContext() override { return defaultContext_.get(); }
  std::string PrivateDirectory() override;
  int16_t OpenAliasRelation(uint16_t handle, std::string& aliasName) override;
  void CloseAliasRelation(uint16_t aliasHandle) override;
  void PushDefaultContextState() override;
  void PopDefaultContextState() override;

 private:
  using TLockGuard = std::lock_guard<ThvCriticalSection>;
  // The relation named Name, else (with Alternative not empty) the one
  // named Alternative; 0 when neither.
  int16_t FindRelationOnce(std::string_view name, std::string_view alternative);
  // The lowest free handle; when none, each sweep in turn closes unused
  // relations (true: temporary ones only) and looks again. -94 (recorded)
  // when none is left.
  int16_t TakeFreeHandle(std::initializer_list<bool> sweeps);
  // Step 3 of AddRelation and SetRelation: handle, list, used set and the
  // process-wide list; Table is the relation when it is a table, else
  // nullptr. Under Lock.
  void Enter(int handle, std::unique_ptr<TCvdRelation> relation, TCvdTableRelation* table);
  int16_t AddRelationAs(std::unique_ptr<TCvdRelation> relation, TCvdTableRelation* table);
  void SetRelationAs(int handle, std::unique_ptr<TCvdRelation> relation, TCvdTableRelation* table);
  void AddDefaultAccessor(int handle);
  int16_t DropTemporaryTable(int handle);
  void RemovePrivateDirectory();
  // Begin (or End) on the relations of a list; see BeginReadList.
  int16_t BeginList(std::span<const int16_t> list, bool write);
  int16_t EndList(std::span<const int16_t> list, bool write);
  // Inside a handler: the failure recorded in the services, negated.
  int16_t RecordedFailure();
  // The public operations of the same names run these under the one guard:
  // whatever they throw answers as its code, recorded in the services.
  template <class Fn>
  int16_t Guarded(Fn&& operation) {
    const auto record = [this](TCvdStatus& failure) {
      if (services_ != nullptr) RecordIn(*services_)(failure);
    };
    return ResultOf(GuardedCall(record, std::forward<Fn>(operation)));
  }
  int16_t OpenUnguarded(TCvdSessionHandle sessionHandle, const TCvdEngineParts& engine);
  int16_t CloseRelationUnguarded(int handle, bool closeLinked, bool release);
  int16_t OpenTableRelationUnguarded(std::string_view name, std::u16string_view password,
                                     uint16_t accessMode, bool openLinked, bool tolerant,
                                     bool keepMode);
  int16_t OpenVirtualRelationUnguarded(std::string_view name, TCvdRelation& target);
  int16_t CreateTempTableUnguarded(std::string_view base,
                                   const std::vector<TCvdNewColumn>& columns);

  std::unique_ptr<TCvdServices> services_;
  // Item h holds the relation of handle h; items 0 and 255 stay empty.
  std::array<std::unique_ptr<TCvdRelation>, 256> relations_;
  // Item h is relations_[h] when that is a table (rule 4), else nullptr.
  std::array<TCvdTableRelation*, 256> tables_{};
  std::unique_ptr<TCvdDbContext> defaultContext_;
  std::unique_ptr<TCvdAdlModel> adlModel_;
  std::unique_ptr<ICvdOpenDatabase> openDatabase_;
  ThvCriticalSection lock_;
  TCvdRelationSet usedHandles_{};
  // Rule 5: the question is asked of every handle whenever a relation
  // closes or the link tree is rebuilt, so it is answered once, on entry.
  TCvdRelationSet aliasHandles_{};
  std::atomic<bool> breakRequested_{false};
  // The session's own directory of temporary tables (native); empty until
  // the first one.
  std::string privateDirectory_;
  // The aliases of OpenAliasRelation, counted per session.
  uint32_t nextAlias_ = 1;
};

}  // namespace cvd
