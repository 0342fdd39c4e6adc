/*
 * Gives an already open relation a second handle: what the alias does not answer itself goes
 * through the forwarding base to the target. The constructor takes the target's roles, swaps in
 * its own index role and registers link_ on the target; the destructor takes it off again. Between
 * the two, notices from the target pass through the link to the alias's accessors.
 */
#include "engine/session/core/alias_relation.h"

#include <vector>

namespace cvd {

TCvdVirtualRelation::TCvdVirtualRelation(TCvdServices& services, TCvdRelation& target,
                                         std::string name)
    : TCvdForwardingRelation(services, target), indexes_(target), aliasName_(std::move(name)) {
  TCvdRelationRoles roles = target.Roles();
  // A target without an index role leaves the alias without one too, so a null role means the same
  // on both.
  if (roles.Indexes != nullptr) roles.Indexes = &indexes_;
  SetRoles(roles);
  Target().AddObserver(&link_);
}

// link_ must leave the target's list before it is destroyed as a member, so the target has to
// outlive the alias.
TCvdVirtualRelation::~TCvdVirtualRelation() { Target().RemoveObserver(&link_); }

void TCvdVirtualRelation::GetObserverName(std::string& name) {
  name = "VirtualRelation_" + Name();
}

int16_t TCvdVirtualRelation::DoOpen(bool tolerant) {
  const int16_t result = TCvdForwardingRelation::DoOpen(tolerant);
  open_ = true;
  return result;
}

int16_t TCvdVirtualRelation::Close() {
  // Goes straight to TCvdRelation, past the forwarding base. A nonzero result leaves open_ true.
  const int16_t result = TCvdRelation::Close();
  if (result == 0) open_ = false;
  return result;
}

// ---- the observer link ------------------------------------------------------------

template <class F>
void TCvdVirtualRelation::TObserverLink::Each(F send) {
  // A snapshot: an observer may leave the alias while it is told.
  std::vector<ICvdRelationObserver*> observers;
  for (int i = 0; i < owner_.AccessorCount(); ++i) observers.push_back(owner_.GetAccessor(i));
  for (ICvdRelationObserver* observer : observers)
    if (observer != nullptr) send(*observer);
}

void TCvdVirtualRelation::TObserverLink::RecordMoved(int32_t recordNo, int32_t movedFromNo) {
  Each([&](ICvdRelationObserver& o) { o.RecordMoved(recordNo, movedFromNo); });
}

void TCvdVirtualRelation::TObserverLink::RecordChanged(int32_t recordNo) {
  Each([&](ICvdRelationObserver& o) { o.RecordChanged(recordNo); });
}

void TCvdVirtualRelation::TObserverLink::RecordsRefreshed() {
  Each([](ICvdRelationObserver& o) { o.RecordsRefreshed(); });
}

void TCvdVirtualRelation::TObserverLink::AllRecordsDeleted() {
  Each([](ICvdRelationObserver& o) { o.AllRecordsDeleted(); });
}

void TCvdVirtualRelation::TObserverLink::CanRemoveIndex(int8_t indexNo, bool& allowed) {
  Each([&](ICvdRelationObserver& o) { o.CanRemoveIndex(indexNo, allowed); });
}

void TCvdVirtualRelation::TObserverLink::IndexRemoved(int8_t indexNo) {
  Each([&](ICvdRelationObserver& o) { o.IndexRemoved(indexNo); });
}

// The first yes settles it; with no accessors the answer is false.
bool TCvdVirtualRelation::TObserverLink::IsEditingRecord(int32_t recordNo) {
  for (int i = 0; i < owner_.AccessorCount(); ++i) {
    ICvdRelationObserver* observer = owner_.GetAccessor(i);
    if (observer != nullptr && observer->IsEditingRecord(recordNo)) return true;
  }
  return false;
}

}  // namespace cvd
