// The memo, blob and wide-memo values of a record in transit to a table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cvd {

// Memo, blob and wide-memo contents on their way into a record: an entry
// with a Column below 1 is empty and ignored.
struct TCvdBlobData {
  std::int32_t Column = 0;
  std::string Text;         // memo text or blob bytes
  std::u16string WideText;  // wide-memo text
};
using TCvdBlobDataList = std::vector<TCvdBlobData>;

// Empties every entry, then the list, and gives its memory back.
void ClearBlobDataList(TCvdBlobDataList& list) noexcept;

}  // namespace cvd
