// An in-memory dictionary table for the full-text index tests: records with a
// keyword and an AutoInc value, an index on the keyword ordered by the engine
// collation (without regard to case, "ß" as one "s") and record number.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/fulltext/fulltext_dictionary.h"

namespace cvd::test {

class TMemoryDictionary : public TCvdFulltextDictionary {
 public:
  struct TRecord {
    std::u16string Keyword;
    int32_t AutoInc = 0;
  };

  explicit TMemoryDictionary(bool wide = true, int32_t keywordLength = 40, uint8_t keywordIndex = 1)
      : wide_(wide), keywordLength_(keywordLength), keywordIndex_(keywordIndex) {}

  uint8_t KeywordIndex() override { return keywordIndex_; }
  bool KeywordIsWide() override { return wide_; }
  int32_t KeywordLength() override { return keywordLength_; }
  void SetOrder(uint8_t index) override { order_ = index; }
  bool FindKey(const std::u16string& keyword) override;
  bool NextKey() override;
  void SetRange(const std::u16string& low, int32_t lowRecord, const std::u16string& high,
                int32_t highRecord) override;
  bool FirstInRange() override;
  bool NextInRange() override;
  std::u16string Keyword() override { return records_.at(Current()).Keyword; }
  int32_t RecordNumber() override { return Current() + 1; }
  int32_t AutoIncValue() override { return records_.at(Current()).AutoInc; }
  void AppendKeyword(const std::u16string& keyword) override;
  void DeleteAll() override;
  int BeginWrite() override;
  int EndWrite() override;

  // Test controls and views.
  void FailNextLock(int code) { lockFailure_ = code; }
  bool InWrite() const { return inWrite_; }
  const std::vector<TRecord>& Records() const { return records_; }
  // The AutoInc value of Keyword (collation-equal), 0 when absent.
  int32_t IdOf(const std::u16string& keyword) const;
  int Scans() const { return scans_; }

 private:
  struct TEntry {
    std::u16string Keyword;  // cut to the column length
    int32_t Record;
  };
  struct EntryLess {
    bool operator()(const TEntry& a, const TEntry& b) const;
  };
  int32_t Current() const;
  std::u16string Cut(const std::u16string& s) const {
    return s.substr(0, static_cast<size_t>(keywordLength_));
  }

  bool wide_;
  int32_t keywordLength_;
  uint8_t keywordIndex_;
  uint8_t order_ = 0;
  std::vector<TRecord> records_;
  std::set<TEntry, EntryLess> index_;
  std::set<TEntry, EntryLess>::const_iterator at_;
  std::u16string searchKey_;
  TEntry rangeLow_, rangeHigh_;
  int32_t nextAutoInc_ = 1;
  int lockFailure_ = 0;
  bool inWrite_ = false;
  int scans_ = 0;
};

// Hands an index a dictionary that the test keeps: the index owns the
// proxy, the test the table behind it, which outlives a reopened index.
class TDictionaryProxy : public TCvdFulltextDictionary {
 public:
  explicit TDictionaryProxy(TCvdFulltextDictionary& target) : t_(target) {}
  uint8_t KeywordIndex() override { return t_.KeywordIndex(); }
  bool KeywordIsWide() override { return t_.KeywordIsWide(); }
  int32_t KeywordLength() override { return t_.KeywordLength(); }
  void SetOrder(uint8_t index) override { t_.SetOrder(index); }
  bool FindKey(const std::u16string& keyword) override { return t_.FindKey(keyword); }
  bool NextKey() override { return t_.NextKey(); }
  void SetRange(const std::u16string& low, int32_t lowRecord, const std::u16string& high,
                int32_t highRecord) override {
    t_.SetRange(low, lowRecord, high, highRecord);
  }
  bool FirstInRange() override { return t_.FirstInRange(); }
  bool NextInRange() override { return t_.NextInRange(); }
  std::u16string Keyword() override { return t_.Keyword(); }
  int32_t RecordNumber() override { return t_.RecordNumber(); }
  int32_t AutoIncValue() override { return t_.AutoIncValue(); }
  void AppendKeyword(const std::u16string& keyword) override { t_.AppendKeyword(keyword); }
  void DeleteAll() override { t_.DeleteAll(); }
  int BeginWrite() override { return t_.BeginWrite(); }
  int EndWrite() override { return t_.EndWrite(); }

 private:
  TCvdFulltextDictionary& t_;
};

}  // namespace cvd::test
