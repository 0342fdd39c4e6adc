/*
 * Keeps one process-wide array of atomic relation pointers, indexed by a number that combines
 * session and local handle. SetRelation's release store pairs with GetRelation's acquire load, so
 * a thread that reads a pointer also sees what the storing thread wrote before publishing it.
 */
#include "engine/storage/relation/relation_list.h"

#include "engine/storage/relation/relation.h"

namespace cvd {

TRelationList& TRelationList::Instance() {
  static TRelationList list;
  return list;
}

TCvdTableHandle TRelationList::GlobalHandle(int session, int local) noexcept {
  if (local < 1) return static_cast<TCvdTableHandle>(local);
  // Session 3 with local handle 5 gives 2 * 256 + 5 = 517, which SessionNo and LocalHandle split
  // back into 3 and 5.
  return static_cast<TCvdTableHandle>(static_cast<uint16_t>((session - 1) * 256 + local));
}

TCvdRelation* TRelationList::GetRelation(TCvdTableHandle handle) const noexcept {
  if (!InRange(handle)) return nullptr;
  return slots_[static_cast<size_t>(handle)].load(std::memory_order_acquire);
}

bool TRelationList::IsOpenRelation(TCvdTableHandle handle) const {
  const int local = LocalHandle(handle);
  if (!InRange(handle) || local < 1 || local > 254) return false;
  TCvdRelation* relation = GetRelation(handle);
  return relation != nullptr && relation->IsOpen();
}

void TRelationList::SetRelation(TCvdTableHandle handle, TCvdRelation* relation) noexcept {
  if (InRange(handle))
    slots_[static_cast<size_t>(handle)].store(relation, std::memory_order_release);
}

void TRelationList::HandleSet(TCvdTableHandle handle, TCvdRelationSet& set) noexcept {
  HandleSetOf(LocalHandle(handle), set);
}

}  // namespace cvd
