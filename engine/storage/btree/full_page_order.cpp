// The full-page insertion order of sorted keys (see the header).
#include "engine/storage/btree/full_page_order.h"

#include <algorithm>
#include <vector>

#include "engine/storage/btree/btree.h"

namespace cvd {

// Halves with integer division, so 101 entries give a run of 50. Before the tree has a geometry,
// MaxEntries is 0 and the run is 1.
int32_t FullPageRun(const TCvdBTree& tree) { return std::max(tree.MaxEntries() / 2, 1); }

// With count 8 and run 2 the order is 0 1, 4 5 6, 3 2, 7. Next is shared by both loops, so each
// number is handed out once.
bool InsertInFullPageOrder(int32_t count, int32_t run, const std::function<bool(int32_t)>& insert) {
  const int32_t m = std::max(run, 1);
  std::vector<int32_t> stack;
  int32_t next = 0;
  auto direct = [&](int32_t n) {
    for (; n > 0 && next < count; --n, ++next) {
      if (!insert(next)) return false;
    }
    return true;
  };
  auto popAll = [&] {
    while (!stack.empty()) {
      const int32_t k = stack.back();
      stack.pop_back();
      if (!insert(k)) return false;
    }
    return true;
  };
  bool ok = direct(m);
  while (ok && next < count) {
    for (int32_t n = 0; n < m && next < count; ++n, ++next) stack.push_back(next);
    ok = direct(m + 1) && popAll();
  }
  return ok && popAll();
}

}  // namespace cvd
