/*
 * Adapts a table accessor to the operations a full-text index needs on its dictionary. Searches
 * and ranges share one path: the keyword is written into a blank record, the table turns that
 * record into an index key, and the accessor moves by that key. SetOrder has to come first,
 * because the chosen index decides how keys are built. FindKey also stores its key, which NextKey
 * compares against later records. Failing searches, reads and edits become ECvdEngine exceptions,
 * while the write lock calls hand back their result codes.
 */
#include "engine/storage/fulltext/accessor_dictionary.h"

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {
constexpr int kKeywordColumn = 1;
}

TCvdAccessorDictionary::TCvdAccessorDictionary(std::unique_ptr<TCvdAccessor> accessor)
    : accessor_(std::move(accessor)) {
  Precondition(accessor_ != nullptr, "dictionary without accessor");
}

uint8_t TCvdAccessorDictionary::KeywordIndex() {
  TCvdRelation& relation = accessor_->GetRelation();
  // A table without columns has no name to look up, so it counts as having no keyword index.
  if (relation.ColumnCount() < kKeywordColumn) return 0;
  std::string name;
  relation.GetColumnName(kKeywordColumn, name);
  // The result must fit a uint8_t: a slot of 300 would otherwise wrap to 44 and name a different
  // index.
  const int16_t slot = relation.FindIndexForText(name, false);
  // A table keeps slot 0 empty, so 0 is free to mean "none".
  return slot > 0 && slot < 255 ? static_cast<uint8_t>(slot) : 0;
}

bool TCvdAccessorDictionary::KeywordIsWide() {
  return accessor_->GetRelation().ColumnType(kKeywordColumn) == ctWideString;
}

int32_t TCvdAccessorDictionary::KeywordLength() {
  return accessor_->GetRelation().ColumnSize(kKeywordColumn);
}

void TCvdAccessorDictionary::SetOrder(uint8_t index) {
  order_ = index;
  accessor_->SetOrder(TCvdAccessor::kOrderIndex, index);
}

void TCvdAccessorDictionary::PutKeyword(uint8_t* record, const std::u16string& keyword) {
  TCvdRelation& relation = accessor_->GetRelation();
  // The clamp matters because a negative length cast to size_t becomes huge and would cut nothing.
  // With a length of 5, "engineer" is stored and searched as "engin".
  const std::u16string cut =
      keyword.substr(0, static_cast<size_t>(std::max<int32_t>(KeywordLength(), 0)));
  if (KeywordIsWide())
    relation.PutWideStringValue(record, kKeywordColumn, false, cut);
  else
    relation.PutStringValue(record, kKeywordColumn, false, os::WideToAnsi(cut));
}

std::vector<uint8_t> TCvdAccessorDictionary::KeyOf(const std::u16string& keyword,
                                                   int32_t recordNo) {
  TCvdRelation& relation = accessor_->GetRelation();
  TCvdIndexFile* index = relation.GetIndex(order_);
  Precondition(index != nullptr, "dictionary not ordered by its keyword index");
  // An index file that cannot be opened now is a failure of the table, not
  // of the caller.
  if (!relation.EnsureIndexOpen(order_, false)) {
    RaiseEngineError(kErrIndexOpenFailed, std::string_view(index->Name()));
  }
  // Zero filling makes the key depend on the keyword and recordNo alone, not on leftover bytes in
  // other fields.
  std::vector<uint8_t> record(relation.GetRecordSize(), 0);
  PutKeyword(record.data(), keyword);
  std::vector<uint8_t> key(index->KeySize(), 0);
  relation.BuildKey(record.data(), index->Fields(), key.data(), recordNo);
  return key;
}

// Rebuilds the current record's key and compares it with the one FindKey stored. The order must
// not have changed since, as both keys are read with the current index's fields.
bool TCvdAccessorDictionary::Matches() {
  TCvdRelation& relation = accessor_->GetRelation();
  TCvdIndexFile* index = relation.GetIndex(order_);
  std::vector<uint8_t> key(index->KeySize(), 0);
  accessor_->BuildKey(index->Fields(), key.data());
  return relation.KeysMatch(searchKey_.data(), key.data(), index->Fields());
}

bool TCvdAccessorDictionary::FindKey(const std::u16string& keyword) {
  searchKey_ = KeyOf(keyword, 0);
  bool exact = false;
  const int32_t found = accessor_->FindKey(order_, searchKey_.data(), exact);
  // A negative result is a negated engine error code, so -found restores the code.
  if (found < 0) throw ECvdEngine(static_cast<int16_t>(-found), u"dictionary search failed");
  return found > 0 && exact;
}

bool TCvdAccessorDictionary::NextKey() {
  // An empty search key means no FindKey has run yet or DeleteAll dropped it, so there is nothing
  // to continue.
  if (searchKey_.empty() || accessor_->Next() != 0) return false;
  return Matches();
}

// The record numbers let a scan resume: after a hit on record 7, NextMatchingKeyword passes the
// same word with 8, so the range starts behind that hit.
void TCvdAccessorDictionary::SetRange(const std::u16string& low, int32_t lowRecord,
                                      const std::u16string& high, int32_t highRecord) {
  const std::vector<uint8_t> lower = KeyOf(low, lowRecord);
  const std::vector<uint8_t> upper = KeyOf(high, highRecord);
  accessor_->SetRange(lower.data(), upper.data());
}

bool TCvdAccessorDictionary::FirstInRange() { return accessor_->First() == 0; }

bool TCvdAccessorDictionary::NextInRange() { return accessor_->Next() == 0; }

std::u16string TCvdAccessorDictionary::Keyword() {
  std::u16string keyword;
  const int16_t r = accessor_->GetAsWideString(kKeywordColumn, keyword);
  if (r < 0) throw ECvdEngine(static_cast<int16_t>(-r), u"dictionary keyword unreadable");
  return keyword;
}

int32_t TCvdAccessorDictionary::AutoIncValue() {
  int32_t value = 0;
  if (accessor_->GetAutoIncValue(value) < 0)
    throw ECvdEngine(kErrOpenFailed, u"dictionary table without AutoInc column");
  return value;
}

// The first failing step leaves its negative code in r, which skips the remaining steps and
// reaches the throw below.
void TCvdAccessorDictionary::AppendKeyword(const std::u16string& keyword) {
  int16_t r = accessor_->NewRecord();
  if (r >= 0) {
    PutKeyword(accessor_->GetRecordBuffer(), keyword);
    // A fresh table's counter gives its first record 0, which the index
    // reads as "no keyword": such a record draws the next value instead.
    int32_t id = 0;
    if (accessor_->GetAutoIncValue(id) >= 0 && id < 1)
      r = accessor_->GetRelation().AssignAutoInc(accessor_->GetRecordBuffer());
  }
  if (r >= 0) {
    r = accessor_->Post();
  }
  if (r < 0) {
    // Abandons the unfinished record so the accessor isn't left in an edit state after the
    // exception.
    if (accessor_->State() != TCvdAccessor::kBrowse) accessor_->Cancel();
    throw ECvdEngine(static_cast<int16_t>(-r), u"keyword not added to the dictionary");
  }
}

void TCvdAccessorDictionary::DeleteAll() {
  const int32_t r = accessor_->GetRelation().DeleteAll();
  // Position and search key are dropped before the result is checked, so even a failed deletion
  // leaves neither pointing at old records.
  accessor_->ClearPosition();
  searchKey_.clear();
  if (r < 0) throw ECvdEngine(static_cast<int16_t>(-r), u"dictionary not emptied");
}

int TCvdAccessorDictionary::BeginWrite() { return accessor_->GetRelation().BeginWrite(); }

int TCvdAccessorDictionary::EndWrite() { return accessor_->GetRelation().EndWrite(); }

}  // namespace cvd
