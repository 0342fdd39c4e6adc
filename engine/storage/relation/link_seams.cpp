/*
 * Builds the paired key field lists of a link from its column numbers, and widens a relation set
 * by the masters found by climbing the link model.
 */
#include "engine/storage/relation/link_seams.h"

namespace cvd {

bool TCvdLinkModel::LinkKeys(uint16_t table, TCvdIndexFields& tableKey,
                             TCvdIndexFields& masterKey) {
  ClearIndexFields(tableKey);
  ClearIndexFields(masterKey);
  TCvdLinkColumns tableColumns{}, masterColumns{};
  if (!LinkColumns(table, tableColumns, masterColumns)) return false;
  for (int i = 0; i < kShortIndexFieldCount; ++i) {
    const uint16_t a = tableColumns[static_cast<size_t>(i)];
    const uint16_t b = masterColumns[static_cast<size_t>(i)];
    // A 0 or 65535 on either side ends both lists, which keeps the entries paired: 3, 5, 0 against
    // 7, 65535 gives one pair.
    if (a == 0 || a == 65535 || b == 0 || b == 65535) break;
    index_fields::SetEntry(tableKey, i + 1, a, 0, 0);
    index_fields::SetEntry(masterKey, i + 1, b, 0, 0);
  }
  return true;
}

void AddLinkMasters(TCvdLinkModel& model, const TCvdRelationSet& set, TCvdRelationSet& result) {
  // Masters are collected apart from Set, so a master that is itself a member does not stop the
  // climb.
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
