/*
 * Holds full-text hits as one bit per record and carries them over to a bookmark list. Record
 * numbers are checked against 1..Count and shifted down by one on their way into the bit array.
 * The set operations hand the work to TCvdBitArray, which goes by whole bytes, and then clear what
 * lies outside the operand or the covered records, so that IsHit and ApplyToList find only real
 * hits.
 */
#include "engine/storage/relation/fulltext_result.h"

#include <algorithm>

#include "engine/foundation/session/bookmark_list.h"

namespace cvd {

// A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
// size_t.
TCvdFulltextResult::TCvdFulltextResult(std::string name, std::u16string text, int32_t recordCount)
    : name_(std::move(name)),
      text_(std::move(text)),
      hits_(static_cast<size_t>(std::max<int32_t>(recordCount, 0)), false) {}

bool TCvdFulltextResult::IsHit(int32_t recordNo) const noexcept {
  return recordNo >= 1 && recordNo <= Count() && hits_.GetBit(recordNo - 1);
}

void TCvdFulltextResult::AddHit(int32_t recordNo) {
  if (recordNo >= 1 && recordNo <= Count()) hits_.Include(recordNo - 1);
}

void TCvdFulltextResult::RemoveHit(int32_t recordNo) {
  if (recordNo >= 1 && recordNo <= Count()) hits_.Exclude(recordNo - 1);
}

void TCvdFulltextResult::UnionWith(const TCvdFulltextResult& other) {
  TCvdBitArray::Union(hits_, other.hits_);
  TrimTail();
}

void TCvdFulltextResult::IntersectWithBits(const TCvdBitArray& bits) {
  TCvdBitArray::Intersect(hits_, bits);
  // Intersect leaves the bytes that Bits lacks, and the bits of its last
  // byte beyond its size may be set; neither are hits of Bits.
  for (size_t i = bits.Size(); i < hits_.Size(); ++i) {
    if (hits_.GetBit(static_cast<int64_t>(i))) hits_.Exclude(static_cast<int64_t>(i));
  }
}

void TCvdFulltextResult::AssignBits(const TCvdBitArray& bits) {
  TCvdBitArray::Copy(hits_, bits);
  // With 3 bytes here and 2 in Bits, 16 bits are copied, and clearing starts at index 16, which is
  // record 17.
  const size_t copiedBits = std::min(hits_.ByteSize(), bits.ByteSize()) * 8;
  for (size_t i = copiedBits; i < hits_.Size(); ++i) {
    if (hits_.GetBit(static_cast<int64_t>(i))) hits_.Exclude(static_cast<int64_t>(i));
  }
  TrimTail();
}

void TCvdFulltextResult::TrimTail() noexcept {
  // The bits beyond Size in the last byte are not addressable through the
  // array; rebuild them through a copy that keeps only covered records.
  const size_t size = hits_.Size();
  if (size % 8 == 0) return;
  TCvdBitArray trimmed(size, false);
  for (size_t i = 0; i < size; ++i) {
    if (hits_.GetBit(static_cast<int64_t>(i))) trimmed.Include(static_cast<int64_t>(i));
  }
  hits_ = std::move(trimmed);
}

void TCvdFulltextResult::ApplyToList(TCvdBookmarkList& list, uint16_t mode) const {
  const int32_t count = Count();
  switch (mode) {
    case kftlReplace:
      list.Clear();
      for (int32_t r = 1; r <= count; ++r) {
        if (IsHit(r)) list.Add(r);
      }
      break;
    case kftlToggle:
      for (int32_t r = 1; r <= count; ++r) {
        if (IsHit(r)) list.Toggle(r);
      }
      break;
    case kftlRemove:
      for (int32_t r = 1; r <= count; ++r) {
        if (IsHit(r)) {
          // Repeated until Remove returns a negative number, so a record listed more than once
          // goes completely.
          while (list.Remove(r) >= 0) {
          }
        }
      }
      break;
    case kftlKeepHits:
      // Entries above Count stay in the list, since the walk ends there.
      for (int32_t r = 1; r <= count; ++r) {
        if (!IsHit(r)) {
          while (list.Remove(r) >= 0) {
          }
        }
      }
      break;
    default: break;
  }
}

}  // namespace cvd
