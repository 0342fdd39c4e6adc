/*
 * Borrows the target's roles at construction; opening clones its columns if the wrapper has none,
 * then updates the column info before asking for the work record.
 */
#include "engine/storage/relation/forwarding_relation.h"

namespace cvd {

TCvdForwardingRelation::TCvdForwardingRelation(TCvdServices& services, TCvdRelation& target)
    : TCvdRelation(services), target_(target) {
  SetRoles(target.Roles());
}

int16_t TCvdForwardingRelation::DoOpen(bool) {
  if (ColumnCount() == 0) {
    ClearColumns();
    for (int c = 1; c <= target_.ColumnCount(); ++c) Columns().Add(target_.GetColumnDef(c).Clone());
  }
  SetAccessMode(target_.AccessMode());
  UpdateColumnInfo();
  WorkRecord();
  return 0;
}

}  // namespace cvd
