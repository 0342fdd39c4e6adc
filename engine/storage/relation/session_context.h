// What table storage asks of its session: relations by session-local
// handle, tables by name, read brackets over a set of relations, the user
// break and the transaction state. The session layer implements it and sets
// it in the services context (TCvdServices::SetSessionContext).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/relation_set.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/relation/link_seams.h"

namespace cvd {

class TCvdDbContext;
class TCvdRelation;

class TCvdSessionContext : public TCvdSessionSeam {
 public:
  TCvdSessionContext() noexcept { storageContext_ = true; }
  // The session's handle (its number in the session list).
  virtual TCvdSessionHandle SessionHandle() const = 0;
  // The relation under a session-local handle (1..254); nullptr when none.
  virtual TCvdRelation* RelationOf(uint16_t localHandle) = 0;
  virtual bool IsRelationOpen(uint16_t localHandle) = 0;
  // The local handle of the open relation of that name; 0 when none.
  virtual int16_t FindRelation(std::string_view name) = 0;
  // The handle of the open table of that name, else opens it (retrying
  // read-only when access is refused): the handle or a negated engine error
  // code. Used for the parent tables of foreign keys.
  virtual int16_t FindOrOpenTable(std::string_view name, uint16_t accessMode,
                                  std::string_view password) = 0;
  // BeginRead on every relation of Set in handle order; when one fails, the
  // brackets already taken are closed again and the failure is answered.
  virtual int16_t BeginReadSet(const TCvdRelationSet& set) = 0;
  // EndRead on every relation of Set, stopping at the first error.
  virtual int16_t EndReadSet(const TCvdRelationSet& set) = 0;
  virtual bool UserBreakPressed() = 0;
  // Sets or clears the session's user-break flag, which UserBreakPressed
  // reads: scans set it from their progress callbacks and clear it when
  // they end. A session without such a flag ignores it.
  virtual void SetUserBreak(bool) {}
  // 0 none, 2 a transaction runs.
  virtual uint8_t TransactionState() const = 0;

  // The session's services context; nullptr while the session has none
  // (before its first open).
  virtual TCvdServices* SessionServices() { return nullptr; }
  // True when the relation under the handle is an alias of another open
  // relation (a second name with records, indexes and locks of its target).
  virtual bool IsAliasRelation(uint16_t /*localHandle*/) { return false; }
  // The context of the session's default accessors (one per open
  // relation); nullptr when the session keeps none.
  virtual TCvdDbContext* DefaultContext() { return nullptr; }
  // The session's own directory (made on first use, gone at its database
  // close) as an engine name with its trailing separator; empty when the
  // session has none and cannot make one.
  virtual std::string PrivateDirectory() { return {}; }

  // ---- links (until the session layer offers them, they are not available)
  // The session's link model; nullptr when none.
  virtual TCvdLinkModel* LinkModel() { return nullptr; }
  // A new query execution plan of the session; nullptr when none can be made.
  virtual std::unique_ptr<TCvdLinkPlan> NewLinkPlan() { return nullptr; }
  // The pairs of columns of A and B with the same name and compatible
  // types: List[0] the count, List[i] and List[1000 + i] the i-th pair.
  // Without a session to ask there are none.
  virtual void MatchColumns(int /*handleA*/, int /*handleB*/, std::vector<int16_t>& list,
                            bool /*withAutoInc*/) {
    list.assign(1, 0);
  }
  // A temporary alias relation over the relation under Handle, named
  // "Alias" and a number that no open relation carries: its handle (and
  // AliasName), or a negated engine error code.
  virtual int16_t OpenAliasRelation(uint16_t /*handle*/, std::string& /*aliasName*/) {
    return -kErrTableNotFound;
  }
  virtual void CloseAliasRelation(uint16_t /*aliasHandle*/) {}
  // ---- what scripts ask of their session (a session that cannot refuses)
  // Starts the session's transaction: 0, or -183 while one runs.
  virtual int16_t StartTransaction() { return -kErrNotSupported; }
  // Ends it, keeping (Commit) or undoing the changes: 0 or a negated error.
  virtual int16_t EndTransaction(bool /*commit*/) { return -kErrNotSupported; }
  // The process-wide handle of the relation under LocalHandle; 0 when none.
  virtual uint16_t GlobalHandleOf(uint16_t /*localHandle*/) { return 0; }
  // A new table Name with the columns of the relation under Handle, its
  // AutoInc columns starting at AutoIncStart, at Level (below 1: the
  // relation's): 0 or a negated error.
  virtual int16_t CreateTableLike(uint16_t /*handle*/, std::string_view /*name*/,
                                  int32_t /*autoIncStart*/, int /*level*/) {
    return -kErrNotSupported;
  }

  // Saves the state of the session's default database context on the
  // services' stack; Pop restores the state saved last.
  virtual void PushDefaultContextState() {}
  virtual void PopDefaultContextState() {}

  // Changes whenever a handle gets or loses its relation, so that a holder of
  // a relation pointer (an accessor) tells with one load whether RelationOf
  // would still answer it. 0: this session does not count, and its holders
  // ask RelationOf on every use.
  uint64_t RelationGeneration() const noexcept {
    return relationGeneration_.load(std::memory_order_acquire);
  }

 protected:
  // Called by a counting session before and after it changes what a handle
  // answers: a pointer looked up while the change is under way (the old
  // relation being destroyed) is never taken for the new state.
  void NoteRelationsChanged() noexcept {
    relationGeneration_.fetch_add(1, std::memory_order_acq_rel);
  }

 private:
  std::atomic<uint64_t> relationGeneration_{0};
};

// The session context set in Services; nullptr when none (or a foreign one)
// is set.
inline TCvdSessionContext* SessionContextOf(const TCvdServices& services) {
  TCvdSessionSeam* seam = services.SessionContext();
  return seam != nullptr && seam->IsStorageContext() ? static_cast<TCvdSessionContext*>(seam)
                                                     : nullptr;
}

}  // namespace cvd
