// Grouping, DISTINCT and the entry points of the set operations.
#include "engine/sql/exec/grouping.h"

#include "engine/foundation/base/engine_error_codes.h"

namespace cvd {

int16_t BuildGroupText(TCvdQuery&, bool, std::u16string& text) {
  text.clear();
  return -kErrNotSupported;
}

int16_t SortKeyFromOrderBy(TCvdQuery&, TCvdRelation&, TCvdIndexFields& key) {
  ClearIndexFields(key);
  return -kErrNotSupported;
}

int16_t ExecuteGrouping(TCvdQuery&) { return -kErrNotSupported; }
int16_t ExecuteDistinct(TCvdQuery&) { return -kErrNotSupported; }
int16_t PrepareSetOperation(TCvdQuery&) { return -kErrNotSupported; }
int16_t ExecuteSetOperation(TCvdQuery&) { return -kErrNotSupported; }

}  // namespace cvd
