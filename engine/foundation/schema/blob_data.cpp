/*
 * Empties a list of column values; swapping with an empty temporary releases the vector's buffer,
 * which clear() would keep.
 */
#include "engine/foundation/schema/blob_data.h"

namespace cvd {

void ClearBlobDataList(TCvdBlobDataList& list) noexcept {
  for (auto& entry : list) {
    entry.Column = 0;
    entry.Text.clear();
    entry.WideText.clear();
  }
  TCvdBlobDataList().swap(list);
}

}  // namespace cvd
