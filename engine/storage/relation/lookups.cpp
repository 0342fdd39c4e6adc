// Record lookups through indexes: a record by the key of a buffer, and a
// record-number list kept in an index's order.
#include <vector>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/session/bookmark_list.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/relation/relation.h"

namespace cvd {

int32_t TCvdRelation::FindRecordByKey(const uint8_t* recordBuffer, int16_t indexNo) {
  if (!EnsureIndexOpen(indexNo, false)) return -95;
  TCvdIndexFile& index = *GetIndex(indexNo);
  uint8_t* key0 = index.GetKeyBuffer(0);
  uint8_t* key1 = index.GetKeyBuffer(1);
  TCvdKeyBuilder(*this, index.Fields()).Build(recordBuffer, key0, 0);
  std::copy(key0, key0 + index.KeySize(), key1);
  const int r = index.FindKey(key1);
  if (r < 0) return r;
  if (r != 0) return 0;
  if (!KeyComparerOf(index).Match(key0, key1)) return 0;
  return ThvMemory::ReadInteger(key1, 0);
}

int16_t TCvdRelation::InsertSorted(int32_t recordNo, TCvdBookmarkList& list, int16_t indexNo) {
  list.Pack();
  if (!EnsureIndexOpen(indexNo, false)) return -95;
  if (const int16_t r = BeginRead(); r != 0) return r;
  TCvdIndexFile& index = *GetIndex(indexNo);
  const TCvdKeyComparer& comparer = KeyComparerOf(index);
  TCvdKeyBuilder builder(*this, index.Fields());
  std::vector<uint8_t> record(GetRecordSize());
  std::vector<uint8_t> key0(static_cast<size_t>(builder.KeySize()));
  std::vector<uint8_t> key1(key0.size());
  ReadRecord(recordNo, record.data());
  builder.Build(record.data(), key0.data(), recordNo);
  // Key 0 sorts before the key of List[At].
  auto before = [&](int32_t at) {
    const int32_t other = list.GetItem(at);
    ReadRecord(other, record.data());
    builder.Build(record.data(), key1.data(), other);
    bool unique = true;
    return comparer.Less(key0.data(), key1.data(), unique);
  };
  int32_t low = 0;
  int32_t high = list.UsedCount();
  while (low + 1 < high) {
    const int32_t mid = (low + high) / 2;
    if (!before(mid)) {
      low = mid;
    } else {
      high = mid;
    }
  }
  if (list.UsedCount() > low && !before(low)) ++low;
  list.Insert(low, recordNo);
  return EndRead();
}

}  // namespace cvd
