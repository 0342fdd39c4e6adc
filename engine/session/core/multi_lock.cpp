// Locks over several relations at once, all or nothing, and the session's
// transaction bracket.
//
// Taking locks: relations are locked in list (or handle) order; when one
// refuses, the locks this call took are given back in reverse order before
// the refusal is answered, so a failing call leaves nothing of its own
// behind. Callers whose groups overlap use the same order so that they
// never wait on each other in a circle.
#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/precondition.h"
#include "engine/session/core/local_session.h"
#include "engine/storage/table/table_relation.h"

namespace cvd {

namespace {

// The entries of a handle list that count: up to the first negative one,
// at most 254.
std::span<const int16_t> UsedPart(std::span<const int16_t> list) {
  const size_t limit = std::min<size_t>(list.size(), kMaxRelationHandle);
  size_t n = 0;
  while (n < limit && list[n] >= 0) ++n;
  return list.first(n);
}

// Begin on each relation in order. When one refuses, or throws, the ones
// taken by this call are ended again, last first, so nothing of the call is
// left behind: the refusal is answered, the exception goes on. The answer is
// the last Begin's (0 for none).
template <class Begin, class End>
int16_t TakeAllOrNothing(std::span<TCvdRelation* const> relations, Begin begin, End end) {
  struct TGiveBack {
    std::span<TCvdRelation* const> relations;
    End& end;
    size_t taken = 0;
    ~TGiveBack() {
      // May run while an exception unwinds: a failing release must not end
      // the process, and the lock it could not give back is the owner's.
      while (taken > 0) {
        try {
          end(*relations[--taken]);
        } catch (...) {
        }
      }
    }
  } giveBack{relations, end};
  int16_t r = 0;
  for (TCvdRelation* relation : relations) {
    r = begin(*relation);
    if (r < 0) return r;
    ++giveBack.taken;
  }
  giveBack.taken = 0;
  return r;
}

}  // namespace

int16_t TCvdLocalSession::RecordedFailure() {
  const TCvdFailure failure = CurrentFailure();
  services_->SetError(failure.Code, failure.Argument);
  return static_cast<int16_t>(-failure.Code);
}

int16_t TCvdLocalSession::BeginList(std::span<const int16_t> list, bool write) {
  const std::span<const int16_t> used = UsedPart(list);
  // Checked before anything is taken: a refusal halfway would leave locks.
  for (const int16_t h : used)
    if (h != 0 && GetRelation(h) == nullptr) throw EhvPreconditionFailed("lock list names a free handle");
  // At most 254 entries: the list lives on the stack, a statement's run
  // allocates nothing for its locks.
  std::array<TCvdRelation*, kMaxRelationHandle> relations;
  size_t count = 0;
  for (const int16_t h : used)
    if (h != 0) relations[count++] = GetRelation(h);
  return TakeAllOrNothing(
      std::span<TCvdRelation* const>(relations.data(), count),
      [write](TCvdRelation& r) { return r.BeginAccess(write); },
      [write](TCvdRelation& r) { r.EndAccess(write); });
}

int16_t TCvdLocalSession::EndList(std::span<const int16_t> list, bool write) {
  for (const int16_t h : UsedPart(list))
    if (TCvdRelation* relation = GetRelation(h)) relation->EndAccess(write);
  return 0;
}

int16_t TCvdLocalSession::BeginReadList(std::span<const int16_t> list) {
  return BeginList(list, false);
}
int16_t TCvdLocalSession::BeginWriteList(std::span<const int16_t> list) {
  return BeginList(list, true);
}
int16_t TCvdLocalSession::EndReadList(std::span<const int16_t> list) { return EndList(list, false); }
int16_t TCvdLocalSession::EndWriteList(std::span<const int16_t> list) { return EndList(list, true); }

int16_t TCvdLocalSession::BeginReadSet(const TCvdRelationSet& set) {
  // On the stack and by the set's bits alone: a statement's result opens
  // this bracket on every run.
  std::array<TCvdRelation*, kMaxRelationHandle> relations;
  size_t count = 0;
  ForEachHandleInSet(set, [&](int h) {
    TCvdRelation* relation = GetRelation(h);
    if (relation == nullptr) throw EhvPreconditionFailed("read set names a free handle");
    relations[count++] = relation;
  });
  return TakeAllOrNothing(
      std::span<TCvdRelation* const>(relations.data(), count),
      [](TCvdRelation& r) { return r.BeginRead(); }, [](TCvdRelation& r) { r.EndRead(); });
}

int16_t TCvdLocalSession::EndReadSet(const TCvdRelationSet& set) {
  int16_t r = 0;
  ForEachHandleInSet(set, [&](int h) {
    if (r != 0) return;
    if (TCvdRelation* relation = GetRelation(h)) r = relation->EndRead();
  });
  return r;
}

void TCvdLocalSession::AddLinkMasters(TCvdLinkModel& model, const TCvdRelationSet& set,
                                      TCvdRelationSet& result) {
  cvd::AddLinkMasters(model, set, result);
}

int16_t TCvdLocalSession::StartTransaction() {
  if (services_->GetTransactionState() != 0) {
    services_->SetError(kErrTransactionRunning, "");
    return -kErrTransactionRunning;
  }
  services_->SetTransactionState(2);
  return 0;
}

int16_t TCvdLocalSession::EndTransaction(bool commit) {
  if (services_->GetTransactionState() == 0) return 0;
  for (int h = 1; h <= kHandleCount; ++h) {
    TCvdRelation* relation = GetRelation(h);
    if (relation == nullptr) continue;
    if (relation->ReadLockCount() > 0 || relation->WriteLockCount() > 1) {
      services_->SetError(kErrTableHasLocks, relation->Name());
      return -kErrTableHasLocks;
    }
  }
  services_->SetTransactionState(0);
  // Every table is finished and every kept write lock given back whatever
  // one of them answers: a table left locked would block every other
  // session until this one ends. The first failure is the answer.
  std::vector<TCvdTableRelation*> tables;
  for (int h = 1; h <= kHandleCount; ++h) {
    TCvdTableRelation* table = TableOf(h);
    if (table != nullptr && table->IsOpen()) tables.push_back(table);
  }
  int16_t result = 0;
  if (commit) {
    // All tables or none, also at a crash (CommitTransactions): in a folder
    //   1. a super-journal naming every changed table's journal, synced;
    //   2. each table's pages, synced, its journal naming it kept hot;
    //   3. the commit point: the super-journal emptied, synced, deleted;
    //   4. the journals retired, then the transaction logs;
    // in a compound file every table's flush in one write group, one
    // commit. A failure before the commit point leaves every table as before.
    result = TCvdTableRelation::CommitTransactions(tables);
  } else {
    for (TCvdTableRelation* table : tables) {
      int16_t r;
      try {
        r = table->Rollback();
      } catch (...) {
        r = RecordedFailure();
      }
      if (r < 0 && result == 0) result = r;
    }
  }
  for (int h = 1; h <= kHandleCount; ++h) {
    TCvdRelation* relation = GetRelation(h);
    if (relation == nullptr || relation->WriteLockCount() == 0) continue;
    int16_t r;
    try {
      r = relation->EndWrite();
    } catch (...) {
      r = RecordedFailure();
    }
    if (r < 0 && result == 0) result = r;
  }
  return result;
}

}  // namespace cvd
