// Locks over several relations at once, all or nothing, and the session's
// transaction bracket.
//
// Taking locks: relations are locked in list (or handle) order; when one
// refuses, the locks this call took are given back in reverse order before
// the refusal is answered, so a failing call leaves nothing of its own
// behind. Callers whose groups overlap use the same order so that they
// never wait on each other in a circle.
#include <algorithm>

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
  int16_t r = 0;
  for (size_t i = 0; i < used.size(); ++i) {
    if (used[i] == 0) continue;
    r = GetRelation(used[i])->BeginAccess(write);
    if (r >= 0) continue;
    for (size_t j = i; j-- > 0;)
      if (used[j] != 0) GetRelation(used[j])->EndAccess(write);
    return r;
  }
  return r;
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
  for (int h = 1; h <= kHandleCount; ++h)
    if (HandleInSet(set, h) && GetRelation(h) == nullptr)
      throw EhvPreconditionFailed("read set names a free handle");
  int16_t r = 0;
  for (int h = 1; h <= kHandleCount; ++h) {
    if (!HandleInSet(set, h)) continue;
    r = GetRelation(h)->BeginRead();
    if (r >= 0) continue;
    for (int g = h - 1; g >= 1; --g)
      if (HandleInSet(set, g)) GetRelation(g)->EndRead();
    return r;
  }
  return r;
}

int16_t TCvdLocalSession::EndReadSet(const TCvdRelationSet& set) {
  for (int h = 1; h <= kHandleCount; ++h) {
    if (!HandleInSet(set, h)) continue;
    TCvdRelation* relation = GetRelation(h);
    if (relation == nullptr) continue;
    if (const int16_t r = relation->EndRead(); r != 0) return r;
  }
  return 0;
}

void TCvdLocalSession::AddLinkMasters(TCvdLinkModel& model, const TCvdRelationSet& set,
                                      TCvdRelationSet& result) {
  TCvdRelationSet masters;
  ClearHandleSet(masters);
  for (int h = 1; h <= kHandleCount; ++h) {
    if (!HandleInSet(set, h)) continue;
    // A tree has no cycle; the bound keeps a broken model from looping.
    uint16_t current = static_cast<uint16_t>(h);
    for (int step = 0; step < kHandleCount; ++step) {
      const uint16_t master = model.MasterOf(current);
      if (master == 0 || HandleInSet(masters, master)) break;
      IncludeHandle(masters, master);
      current = master;
    }
  }
  UnionHandleSets(masters, set, result);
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
  int16_t result = 0;
  for (int h = 1; h <= kHandleCount; ++h) {
    auto* table = dynamic_cast<TCvdTableRelation*>(GetRelation(h));
    if (table == nullptr || !table->IsOpen()) continue;
    int16_t r;
    try {
      r = commit ? table->CommitTransaction() : table->Rollback();
      // A table whose commit failed would keep its log, and with it every
      // other session out of the table: its part is undone instead, and the
      // commit's failure stays the answer.
      if (r < 0 && commit) table->Rollback();
    } catch (...) {
      r = RecordedFailure();
    }
    if (r < 0 && result == 0) result = r;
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
