// The dictionary of a full-text index on a real table, reached through an
// accessor the dictionary owns. The keyword index is the first index whose
// fields begin with the keyword column (column 1), found by that column's
// name; search keys are built by the table's own key builder from a zeroed
// record holding the keyword, so the collation is the table's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/access/accessor.h"
#include "engine/storage/fulltext/fulltext_dictionary.h"

namespace cvd {

class TCvdAccessorDictionary final : public TCvdFulltextDictionary {
 public:
  explicit TCvdAccessorDictionary(std::unique_ptr<TCvdAccessor> accessor);

  TCvdAccessor& Accessor() { return *accessor_; }

  uint8_t KeywordIndex() override;
  bool KeywordIsWide() override;
  int32_t KeywordLength() override;
  void SetOrder(uint8_t index) override;
  bool FindKey(const std::u16string& keyword) override;
  bool NextKey() override;
  void SetRange(const std::u16string& low, int32_t lowRecord, const std::u16string& high,
                int32_t highRecord) override;
  bool FirstInRange() override;
  bool NextInRange() override;
  std::u16string Keyword() override;
  int32_t RecordNumber() override { return accessor_->RecordNo(); }
  int32_t AutoIncValue() override;
  void AppendKeyword(const std::u16string& keyword) override;
  void DeleteAll() override;
  int BeginWrite() override;
  int EndWrite() override;

 private:
  // The key of the order's index for a record holding only Keyword.
  std::vector<uint8_t> KeyOf(const std::u16string& keyword, int32_t recordNo);
  // Keyword into column 1 of Record, cut to the column's length.
  void PutKeyword(uint8_t* record, const std::u16string& keyword);
  bool Matches();

  std::unique_ptr<TCvdAccessor> accessor_;
  uint8_t order_ = 0;
  std::vector<uint8_t> searchKey_;
};

}  // namespace cvd
