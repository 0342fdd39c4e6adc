// TCvdFulltextResult: the records that satisfy a full-text search, one bit
// per record, with the index name and the search text they came from.
//
// Bit n - 1 stands for record n; the result covers records 1..Count and
// nothing else: record numbers below 1 or above Count are never hits.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/containers/bit_array.h"

namespace cvd {

class TCvdBookmarkList;

// Modes of ApplyToList.
inline constexpr uint16_t kftlReplace = 1;   // the list becomes the hits in record order
inline constexpr uint16_t kftlToggle = 2;    // every hit toggled in the list
inline constexpr uint16_t kftlRemove = 3;    // every hit removed from the list
inline constexpr uint16_t kftlKeepHits = 6;  // every record that is no hit removed

class TCvdFulltextResult {
 public:
  // No hits; a negative RecordCount covers no record.
  TCvdFulltextResult(std::string name, std::u16string text, int32_t recordCount);
  TCvdFulltextResult(const TCvdFulltextResult&) = delete;
  TCvdFulltextResult& operator=(const TCvdFulltextResult&) = delete;

  const std::string& Name() const noexcept { return name_; }
  const std::u16string& SearchText() const noexcept { return text_; }
  const TCvdBitArray& Hits() const noexcept { return hits_; }

  int32_t Count() const noexcept { return static_cast<int32_t>(hits_.Size()); }
  bool IsHit(int32_t recordNo) const noexcept;
  // Records outside 1..Count are ignored.
  void AddHit(int32_t recordNo);
  void RemoveHit(int32_t recordNo);
  void SetAll() noexcept { hits_.SetAll(); }
  void ClearAll() noexcept { hits_.ClearAll(); }

  // Hits := hits AND Other's; records beyond Other's Count are no hits of
  // Other, so they stop being hits here.
  void IntersectWith(const TCvdFulltextResult& other) { IntersectWithBits(other.hits_); }
  // Hits := hits OR Other's (over the records this result covers).
  void UnionWith(const TCvdFulltextResult& other);
  // Hits := hits AND Bits; bits beyond Bits' size count as clear.
  void IntersectWithBits(const TCvdBitArray& bits);
  // Hits := Bits over the bytes both have; the hits beyond are cleared.
  void AssignBits(const TCvdBitArray& bits);

  // Walks records 1..Count; see the kftl modes. Other modes change nothing.
  void ApplyToList(TCvdBookmarkList& list, uint16_t mode) const;
  // No weights are kept.
  int32_t GetWeight() const noexcept { return 0; }

 private:
  // Clears the bits from record Count + 1 on inside the last byte, which
  // byte-wise operations may have set.
  void TrimTail() noexcept;

  std::string name_;
  std::u16string text_;
  TCvdBitArray hits_;
};

}  // namespace cvd
