/*
 * Keeps the dictionary's records in a vector and, beside it, a sorted set of keyword and record
 * number, with one cursor into that set which searches, range scans and appends all move. FindKey
 * or FirstInRange places the cursor, and NextKey or NextInRange steps it until the key or the
 * range ends. Keyword searches need the keyword order set first, and appends need an open write
 * bracket; a call without them throws.
 */
#include "engine/storage/testing/table/memory_dictionary.h"

#include <stdexcept>

#include "engine/foundation/text/collation.h"

namespace cvd::test {

namespace {

int CompareKeyword(const std::u16string& a, const std::u16string& b) {
  return CompareWithPatternW(a.data(), b.data(), static_cast<int>(a.size()),
                             static_cast<int>(b.size()), kCompareSharpSAsS);
}

}  // namespace

bool TMemoryDictionary::EntryLess::operator()(const TEntry& a, const TEntry& b) const {
  const int order = CompareKeyword(a.Keyword, b.Keyword);
  return order != 0 ? order < 0 : a.Record < b.Record;
}

int32_t TMemoryDictionary::Current() const {
  if (at_ == index_.end()) throw std::logic_error("no current dictionary record");
  return at_->Record - 1;
}

bool TMemoryDictionary::FindKey(const std::u16string& keyword) {
  if (order_ != keywordIndex_) throw std::logic_error("dictionary not ordered by keyword");
  ++scans_;
  searchKey_ = Cut(keyword);
  // Record numbers start at 1, so 0 sorts before the keyword's real entries and the search lands
  // on its lowest record.
  at_ = index_.lower_bound({searchKey_, 0});
  return at_ != index_.end() && CompareKeyword(at_->Keyword, searchKey_) == 0;
}

bool TMemoryDictionary::NextKey() {
  if (at_ == index_.end()) return false;
  ++at_;
  return at_ != index_.end() && CompareKeyword(at_->Keyword, searchKey_) == 0;
}

void TMemoryDictionary::SetRange(const std::u16string& low, int32_t lowRecord,
                                 const std::u16string& high, int32_t highRecord) {
  if (order_ != keywordIndex_) throw std::logic_error("dictionary not ordered by keyword");
  rangeLow_ = {Cut(low), lowRecord};
  rangeHigh_ = {high, highRecord};
}

bool TMemoryDictionary::FirstInRange() {
  at_ = index_.lower_bound(rangeLow_);
  // The high bound is inclusive: an entry is outside only when the bound sorts before it.
  return at_ != index_.end() && !EntryLess{}(rangeHigh_, *at_);
}

bool TMemoryDictionary::NextInRange() {
  if (at_ == index_.end()) return false;
  ++at_;
  return at_ != index_.end() && !EntryLess{}(rangeHigh_, *at_);
}

void TMemoryDictionary::AppendKeyword(const std::u16string& keyword) {
  if (!inWrite_) throw std::logic_error("dictionary written outside its write lock");
  records_.push_back({Cut(keyword), nextAutoInc_++});
  at_ = index_.insert({records_.back().Keyword, static_cast<int32_t>(records_.size())}).first;
}

void TMemoryDictionary::DeleteAll() {
  // The AutoInc counter is not reset, so numbers of deleted keywords are not given out again.
  records_.clear();
  index_.clear();
  at_ = index_.end();
}

int TMemoryDictionary::BeginWrite() {
  // A failure set for the next lock is used up here, so the call after it succeeds.
  if (lockFailure_ != 0) {
    const int code = lockFailure_;
    lockFailure_ = 0;
    return -code;
  }
  inWrite_ = true;
  return 0;
}

int TMemoryDictionary::EndWrite() {
  inWrite_ = false;
  return 0;
}

int32_t TMemoryDictionary::IdOf(const std::u16string& keyword) const {
  for (const TRecord& record : records_)
    if (CompareKeyword(record.Keyword, Cut(keyword)) == 0) return record.AutoInc;
  return 0;
}

}  // namespace cvd::test
