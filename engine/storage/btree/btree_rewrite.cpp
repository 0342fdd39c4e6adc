// Rewriting one key in place: the short form of a Delete of one key followed
// by an Insert of another, taken only where both would touch nothing but the
// one leaf slot, so that the nodes come out byte for byte as the two
// operations would leave them.
//
// Why the two agree (in an ordered tree): a Delete of a key in a leaf that
// keeps at least MinEntries entries (or is the root) only closes its slot;
// the separators above stay. A key that sorts strictly between the deleted
// key's neighbours then takes the same path down and lands in the slot just
// closed, with room to spare, so the Insert opens it again without a split.
// The Insert writes a leaf entry with page 0 and the key, which is what the
// rewrite writes.
#include <cstring>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/storage/btree/btree.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/cache/page_codec.h"

namespace cvd {

using namespace storage_codec;

int TCvdBTree::Replace(const uint8_t* oldKey, const uint8_t* newKey) {
  errorCode_ = 0;
  // The Insert would start from the owner's flag: the search for the old key
  // must not count against it.
  const uint8_t flag = compareFlag_;
  bool rewritten = false;
  // The search answers its own failures; what follows it can only fail on
  // marking the leaf changed, before any byte is written.
  const auto body = [&] {
    int32_t page;
    int d;
    int position;
    if (const int found = Search(oldKey, page, d, position); found != 0) return found;
    // In an inner node the Delete would pull the successor up from a leaf.
    if (d != HeaderValue(heightOffset_)) return 1;
    TCvdStoragePageSite& site = SiteAt(d);
    uint8_t* leaf = site.Data();
    const int count = Count(leaf);
    // One entry fewer would make the Delete borrow or merge.
    if (d > 1 && count - 1 < minEntries_) return 1;
    // The neighbours in key order: in the leaf, else the separator of the
    // nearest ancestor on that side.
    const uint8_t* before = nullptr;
    const uint8_t* after = nullptr;
    if (position > 1) before = KeyAt(leaf, position - 1);
    if (position < count) after = KeyAt(leaf, position + 1);
    for (int k = d - 1; k >= 1 && (before == nullptr || after == nullptr); --k) {
      const uint8_t* node = SiteAt(k).View();
      const int taken = path_[static_cast<size_t>(k)].Position;
      if (before == nullptr && taken > 0) before = KeyAt(node, taken);
      if (after == nullptr && taken < Count(node)) after = KeyAt(node, taken + 1);
    }
    compareFlag_ = flag;
    if (before != nullptr && !Less(before, newKey)) return 1;
    if (after != nullptr && !Less(newKey, after)) return 1;
    // A neighbour with equal parts: whether the Insert's own comparisons
    // would meet one and clear the flag depends on the path it takes.
    if (compareFlag_ != flag) return 1;
    site.Changed();
    uint8_t* entry = EntryAt(leaf, position);
    if (wide_) {
      StoreI32(entry, 0);
    } else {
      StoreU16(entry, 0);
    }
    std::memcpy(entry + pageWidth_, newKey, keySize_);
    rewritten = true;
    return 0;
  };
  int result;
  try {
    result = body();
  } catch (...) {
    result = Fail(CurrentFailure(kErrReadFailed).Code);
  }
  compareFlag_ = flag;
  if (rewritten || result == 2) TreeChanged();
  return result;
}

// The key count and the distinct flag come out as the Delete and the Insert
// would leave them (one down and one up; the flag as it was), so neither is
// written.
int TCvdIndexFile::ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey) {
  if (!isOpened_) {
    Open();
    if (!isOpened_) return -1;
  }
  if (tree_->Height() == 0) return 1;
  if (OnLock) {
    if (const int16_t locked = OnLock(true); locked != 0) return locked;
  }
  int result;
  try {
    tree_->CompareFlag() = ReadDistinctFlag();
    result = tree_->Replace(oldKey, newKey);
    if (result == 2) {
      result = -tree_->ErrorCode();
      if (OnError) OnError(kErrIndexWrite, name_);
    }
  } catch (...) {
    if (OnUnlock) OnUnlock(true);
    throw;
  }
  if (OnUnlock) OnUnlock(true);
  return result;
}

}  // namespace cvd
