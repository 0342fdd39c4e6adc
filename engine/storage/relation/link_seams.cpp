#include "engine/storage/relation/link_seams.h"

namespace cvd {

void AddLinkMasters(TCvdLinkModel& model, const TCvdRelationSet& set, TCvdRelationSet& result) {
  TCvdRelationSet masters;
  ClearHandleSet(masters);
  for (int h = 1; h <= kMaxRelationHandle; ++h) {
    if (!HandleInSet(set, h)) continue;
    // A tree has no cycle; the bound keeps a broken model from looping.
    auto current = static_cast<uint16_t>(h);
    for (int step = 0; step < kMaxRelationHandle; ++step) {
      const uint16_t master = model.MasterOf(current);
      if (master == 0 || HandleInSet(masters, master)) break;
      IncludeHandle(masters, master);
      current = master;
    }
  }
  UnionHandleSets(masters, set, result);
}

}  // namespace cvd
