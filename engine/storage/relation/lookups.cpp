// Record lookups through indexes:
//   - a record by the key of a buffer, a record-number list kept in an
//     index's order;
//   - AutoInc values, record numbers and ID texts translated into each
//     other, and the value a Link column takes for a key text;
//   - the open ends of key ranges and range bounds read from text.
// Lookups use the work record and the index's key buffers 0 and 1 as
// scratch space.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/bookmark_list.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/number_text.h"
#include "engine/foundation/text/string_edit.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/field_variant.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/relation/relation_list.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {


}  // namespace

// The buffer is shared by the lookups and keeps its previous contents unless the record size
// changed, so a caller must fill it before relying on it. A nested call that uses it overwrites
// the outer caller's record.
uint8_t* TCvdRelation::WorkRecord() {
  const size_t size = GetRecordSize();
  if (workBuffer_.size() != size) workBuffer_.assign(size, 0);
  return workBuffer_.data();
}

// Returns the number of a record whose key equals the buffer's, 0 when there is none, or a negated
// error.
int32_t TCvdRelation::FindRecordByKey(const uint8_t* recordBuffer, int16_t indexNo) {
  if (!EnsureIndexOpen(indexNo, false)) return -kErrIndexDamaged;
  TCvdIndexFile& index = *GetIndex(indexNo);
  uint8_t* key0 = index.GetKeyBuffer(0);
  uint8_t* key1 = index.GetKeyBuffer(1);
  // Record number 0 places the search key ahead of equal keys with positive record numbers.
  KeyBuilderOf(index).Build(recordBuffer, key0, 0);
  // FindKey replaces its argument with the key it lands on, so the wanted key stays in buffer 0
  // for Match.
  std::copy(key0, key0 + index.KeySize(), key1);
  const int r = index.FindKey(key1);
  if (r < 0) return r;
  if (r != 0) return 0;
  // The key found may be merely a neighbour; only equal parts make it a hit.
  if (!KeyComparerOf(index).Match(key0, key1)) return 0;
  return ThvMemory::ReadInteger(key1, 0);
}

// Inserts RecordNo at its place in a list that must already follow the order of the index. The
// keys are rebuilt from the records, so the search does not touch the index's key buffers.
int16_t TCvdRelation::InsertSorted(int32_t recordNo, TCvdBookmarkList& list, int16_t indexNo) {
  list.Pack();
  if (!EnsureIndexOpen(indexNo, false)) return -kErrIndexDamaged;
  TCvdBracket bracket(*this, false);
  if (bracket.Result() != 0) return bracket.Result();
  TCvdIndexFile& index = *GetIndex(indexNo);
  const TCvdKeyComparer& comparer = KeyComparerOf(index);
  TCvdKeyBuilder& builder = KeyBuilderOf(index);
  std::vector<uint8_t> record(GetRecordSize());
  std::vector<uint8_t> key0(static_cast<size_t>(builder.KeySize()));
  std::vector<uint8_t> key1(key0.size());
  ReadRecord(recordNo, record.data());
  // Key 0 has to be complete before the search starts, because the comparisons below reuse the
  // record buffer.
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
  // High is the end of the list or an entry the new key sorts before; Low is 0 or an entry it does
  // not sort before. Inserting 25 into 10, 20, 30, 40 tests 30 (High 2), then 20 (Low 1), and
  // stops.
  while (low + 1 < high) {
    const int32_t mid = (low + high) / 2;
    if (!before(mid)) {
      low = mid;
    } else {
      high = mid;
    }
  }
  // Entry 0 may still be untested here, so Low is compared once more; in the example 25 does not
  // sort before 20 and goes in at 2. An empty list skips the test and inserts at 0.
  if (list.UsedCount() > low && !before(low)) ++low;
  list.Insert(low, recordNo);
  return bracket.End();
}

// ---- AutoInc values and IDs ------------------------------------------------------------

int32_t TCvdRelation::GetAutoIncValue(const uint8_t* buffer, int32_t& value) {
  // Without an AutoInc column the result is -1 and Value is INT32_MIN; otherwise the result is 4,
  // the value's byte size.
  if (autoIncColumn_ <= 0) {
    value = INT32_MIN;
    return -1;
  }
  GetRawValue(buffer, autoIncColumn_, &value);
  return 4;
}

int32_t TCvdRelation::AutoIncOfRecord(int32_t recordNo) {
  if (autoIncColumn_ <= 0) return -kErrNoAutoInc;
  TCvdBracket bracket(*this, false);
  if (bracket.Result() != 0) return bracket.Result();
  uint8_t* record = WorkRecord();
  const int16_t read = ReadRecord(recordNo, record);
  // The record is now copied into the work record, so the bracket can end before the value is
  // taken out, on the error path too.
  bracket.End();
  if (read < 0) return read;
  int32_t value = 0;
  GetAutoIncValue(record, value);
  return value;
}

// Finds the record through the record-number index, whose key is the AutoInc value. Every failure
// answers 0, so a caller cannot tell a missing record from an index that did not open. The call
// overwrites that index's key buffers 0 and 1.
int32_t TCvdRelation::RecordNoOfAutoInc(int32_t value) {
  if (value <= 0 || autoIncColumn_ <= 0 || IdIndexSlot() < 0 || RecordNoIndexSlot() < 0) return 0;
  if (!EnsureIndexOpen(RecordNoIndexSlot(), false)) return 0;
  TCvdIndexFile& index = *GetIndex(RecordNoIndexSlot());
  // Not the work record: link-reference parts ask this while a key is built
  // from it. Only the AutoInc column makes the key, so a zeroed record does;
  // a table's InitRecord would draw (and write) a new AutoInc value.
  std::vector<uint8_t> buffer(GetRecordSize());
  uint8_t* record = buffer.data();
  PutIntegerValue(record, autoIncColumn_, false, value);
  uint8_t* key0 = index.GetKeyBuffer(0);
  uint8_t* key1 = index.GetKeyBuffer(1);
  KeyBuilderOf(index).Build(record, key0, 0);
  std::memcpy(key1, key0, index.KeySize());
  if (index.FindKey(key1) != 0) return 0;
  if (!KeyComparerOf(index).Match(key0, key1)) return 0;
  return ThvMemory::ReadInteger(key1, 0);
}

// Returns the AutoInc value of the record found, not its record number, or a negated error. Found
// is 2 when the ID text matches the whole key, 1 when the search landed on a different key, and 0
// when it landed on none. The search key stays in key buffer 0, where AppendByIdKey picks it up.
int32_t TCvdRelation::FindRecordById(std::u16string_view idText, uint16_t& found) {
  found = 0;
  if (IdIndexSlot() < 0 || GetIndex(IdIndexSlot()) == nullptr || autoIncColumn_ <= 0) {
    services_.SetError(kErrNoAutoInc, name_);
    return -kErrNoAutoInc;
  }
  if (!EnsureIndexOpen(IdIndexSlot(), false)) return -kErrIndexDamaged;
  TCvdIndexFile& index = *GetIndex(IdIndexSlot());
  uint8_t* key0 = index.GetKeyBuffer(0);
  uint8_t* key1 = index.GetKeyBuffer(1);
  if (MakeSearchKey(IdIndexSlot(), idText, key0, ',', 0) < 0) {
    services_.SetError(kErrRecordNotFound, name_);
    return -kErrRecordNotFound;
  }
  std::memcpy(key1, key0, index.KeySize());
  const int r = index.FindKey(key1);
  if (r < 0) return r;
  if (r != 0) return 0;
  // An inexact hit still goes on to return that record's value, so callers that need the exact ID
  // must test Found for 2.
  found = KeyComparerOf(index).Match(key0, key1) ? 2 : 1;
  uint8_t* record = WorkRecord();
  if (const int16_t read = ReadRecord(ThvMemory::ReadInteger(key1, 0), record); read < 0) {
    return read;
  }
  int32_t value = 0;
  GetAutoIncValue(record, value);
  return value;
}

// Appends a record made from the search key in buffer 0 of the ID index and returns its AutoInc
// value or a negated error. It must follow FindRecordById with no other search on that index in
// between, and it relies on that call having checked that the index exists.
int32_t TCvdRelation::AppendByIdKey() {
  TCvdIndexFile& index = *GetIndex(IdIndexSlot());
  // KeyToRecord writes into the work record too: the key is copied first.
  const std::vector<uint8_t> key(index.GetKeyBuffer(0), index.GetKeyBuffer(0) + index.KeySize());
  uint8_t* record = WorkRecord();
  // The order matters: initial values first, then the key's columns over them, then the AutoInc
  // value, so that neither later step is undone.
  InitRecord(record);
  KeyToRecord(IdIndexSlot(), key.data(), record);
  if (const int16_t r = AssignAutoInc(record); r < 0) return r;
  const int32_t recordNo = AppendRecord(record);
  if (recordNo < 0) return recordNo;
  // The value returned is read from the stored record, not from the buffer handed to AppendRecord.
  if (const int16_t r = ReadRecord(recordNo, record); r < 0) return r;
  int32_t value = 0;
  GetAutoIncValue(record, value);
  return value;
}

void TCvdRelation::KeyText(const uint8_t* buffer, int16_t indexNo, std::u16string& text) {
  text.clear();
  if (!EnsureIndexOpen(indexNo, true)) return;
  TCvdIndexFile& index = *GetIndex(indexNo);
  const TCvdIndexFields& fields = index.Fields();
  // An expression index has no columns to print, so its key is built and the value is read back
  // from offset 4, just after the record number.
  if (index_fields::RawColumn(fields, 1) == index_fields::kExpressionColumn) {
    std::vector<uint8_t> key(index.KeySize());
    KeyBuilderOf(index).Build(buffer, key.data(), 0);
    const uint16_t type = index_fields::TypeCode(fields, 1);
    TCvdVariant value;
    CvdRelation::GetFieldVariant(key.data(), type, 4, value, index_fields::Length(fields, 1), false,
                                 Level());
    if (type == ctString || type == ctWideString) {
      if (value.ValueType() == mtString) text = value.Text();
      if (text.size() > 32767) text.resize(32767);
    } else if (value.ValueType() != mtNull && value.ValueType() != mtEmpty) {
      text = os::AnsiToWide(FloatToFixedText(static_cast<double>(VariantToFloat(value)), 4));
    }
    return;
  }
  for (int i = 1; i <= kShortIndexFieldCount; ++i) {
    const uint16_t raw = index_fields::RawColumn(fields, i);
    if (raw == 0) break;
    // The low 14 bits are the column number and 0x8000 marks a descending field: 0x8003 is column
    // 3, descending. An entry with 0x4000 set or a number out of range adds an empty text but
    // keeps its separator.
    const int column = raw & 0x3FFF;
    std::u16string part;
    if ((raw & 0x4000) == 0 && column >= 1 && column <= ColumnCount()) {
      GetValueWideText(buffer, column, part);
    }
    size_t blanks = 0;
    while (blanks < part.size() && part[blanks] == u' ') ++blanks;
    part.erase(0, blanks);
    // A String part shows at most one character less than its length, so an entry of length 11 is
    // cut to 10; other types are not cut.
    const int32_t limit = index_fields::Length(fields, i) - 1;
    if (index_fields::TypeCode(fields, i) == ctString && limit >= 0 &&
        static_cast<int32_t>(part.size()) > limit) {
      part.resize(static_cast<size_t>(limit));
    }
    if (i > 1) text += u", ";
    text += part;
  }
}

// ---- links --------------------------------------------------------------------------------

int32_t TCvdRelation::ResolveLink(int column, std::u16string_view text) {
  // Returns the AutoInc value to store in the link column: 0 for an empty text or a column without
  // a link target, the existing record's value for an exact ID, or that of a newly appended
  // record. Negative results are errors.
  if (const int16_t r = CheckColumnNo(column); r < 0) return r;
  const auto* def = dynamic_cast<const TCvdAdlColumnDef*>(&GetColumnDef(column));
  if (text.empty() || def == nullptr || def->FirstLinkHandle() == 0) return 0;
  TCvdRelation* target =
      TRelationList::Instance().GetRelationOf(services_.SessionHandle, def->FirstLinkHandle());
  if (target == nullptr || !target->IsOpen()) {
    services_.SetError(kErrTableNotFound, def->Target());
    return -kErrTableNotFound;
  }
  uint16_t found = 0;
  const int32_t id = target->FindRecordById(text, found);
  // Errors leave before the append, so a text that cannot be turned into a search key creates no
  // record.
  if (id < 0) return id;
  // Only an exact ID links to an existing record; any other text names a
  // record that does not exist yet.
  if (found == 2) return id;
  return target->AppendByIdKey();
}

int16_t TCvdRelation::GetLinkText(int column, int32_t recordId, std::u16string& text) {
  text.clear();
  if (const int16_t r = CheckColumnNo(column); r < 0) return r;
  const TCvdColumnDef& def = GetColumnDef(column);
  const auto* link = dynamic_cast<const TCvdAdlColumnDef*>(&def);
  if (link == nullptr || (def.Type() != ctLink && def.Type() != ctRelation)) {
    services_.SetError(kErrWrongColumnType, def.Name());
    return -kErrWrongColumnType;
  }
  TRelationList& list = TRelationList::Instance();
  // A Relation column's first handle is its pair table; the texts are the
  // target's.
  const uint16_t handle = def.Type() == ctRelation ? link->SecondLinkHandle() : link->FirstLinkHandle();
  // The handle is checked for an open relation first, because the pointer fetched below is
  // dereferenced without a test.
  if (handle == 0 || !list.IsOpenRelationOf(services_.SessionHandle, handle)) {
    services_.SetError(kErrTableNotFound, link->Target());
    return -kErrTableNotFound;
  }
  TCvdRelation& target = *list.GetRelationOf(services_.SessionHandle, handle);
  if (!target.HasAutoIncColumn()) services_.SetError(kErrNoAutoInc, target.Name());
  target.GetIdText(recordId, text);
  return 0;
}

// ---- range ends -----------------------------------------------------------------------

void TCvdRelation::FillRangeEnd(const TCvdIndexFields& fields, int fromField, bool high) {
  // Only the fields after FromField are set, in the work record, which the caller must have filled
  // for the earlier ones; FromField 0 sets them all.
  uint8_t* record = WorkRecord();
  const int count = index_fields::FieldsCount(fields, MaxIndexFields() - 1);
  for (int i = fromField + 1; i <= count; ++i) {
    const uint16_t raw = index_fields::RawColumn(fields, i);
    // Expression entries and those with 0x4000 set name no column of the record, so there is
    // nothing to fill.
    if (raw == index_fields::kExpressionColumn || (raw & 0x4000) != 0) continue;
    const int column = raw & 0x3FFF;
    if (column < 1 || column > ColumnCount()) continue;
    const TCvdColumnDef& def = GetColumnDef(column);
    const bool descending = (raw & 0x8000) != 0;
    TCvdVariant value;
    const int32_t valueBytes = def.Size() - (def.HasNullIndicator() ? 1 : 0);
    int32_t characters = valueBytes;
    // The column size is turned into a character count. A String of 21 bytes with a null indicator
    // has 20 value bytes and 19 characters; from 257 value bytes on, two bytes are taken off
    // instead of one. A WideString of 42 value bytes holds 20.
    if (def.Type() == ctString) characters = valueBytes - (valueBytes >= 257 ? 2 : 1);
    if (def.Type() == ctWideString) characters = (valueBytes - 2) / 2;
    // A descending field sorts its largest value first, so it swaps the ends: an upper bound takes
    // the maximum of an ascending field but the minimum of a descending one.
    if (high != descending) {
      GetMaxValue(def.Type(), std::max(characters, 0), value);
    } else {
      GetMinValue(def.Type(), characters, value, def.IsNullable() && def.HasNullIndicator());
    }
    // A type without such an extreme value leaves the column as it is in the record.
    if (value.ValueType() == mtEmpty) continue;
    CvdRelation::PutFieldVariant(record, def.Type(), def.Offset(), def.Size(), value, Level(),
                                 def.HasNullIndicator());
  }
}

// Completes a partial range key in place by turning it into a record, filling the open fields and
// building the key again. If the index cannot be opened, Key stays unchanged.
void TCvdRelation::MakeRangeKey(uint8_t* key, int16_t indexNo, bool upper, int16_t fromField) {
  if (!EnsureIndexOpen(indexNo, false)) return;
  TCvdIndexFile& index = *GetIndex(indexNo);
  // Building the key rewrites its first four bytes, so the record number is saved here and passed
  // back in.
  const int32_t recordNo = ThvMemory::ReadInteger(key, 0);
  uint8_t* record = WorkRecord();
  KeyToRecord(indexNo, key, record);
  FillRangeEnd(index.Fields(), fromField, upper);
  KeyBuilderOf(index).Build(record, key, recordNo);
}

// Makes the bound's bytes from text: a search key for OrderKind 2, otherwise a four-byte record
// number. It returns 0, or '.' when the text is not a usable record number.
uint8_t TCvdRelation::ParseRangeBound(uint8_t orderKind, int16_t indexNo, bool lower,
                                      char separator, std::vector<uint8_t>& bound,
                                      std::u16string_view text) {
  std::u16string value(text);
  if (services_.CaretOption) ReplaceCaretW(value);
  if (orderKind == 2) {
    TCvdIndexFile* index = GetIndex(indexNo);
    bound.assign(index == nullptr ? 4 : index->KeySize(), 0);
    // Record number 1 fills a lower bound from the low end of ascending
    // fields and the high end of descending ones; INT32_MAX the reverse.
    if (index != nullptr)
      MakeSearchKey(indexNo, value, bound.data(), separator, lower ? 1 : INT32_MAX);
    return 0;
  }
  bound.assign(4, 0);
  int64_t n = 0;
  // Only plain digits are accepted, so signs and blanks are refused before the conversion. The
  // empty text needs its own test, since all_of is true for it, and 2147483648 fails as larger
  // than INT32_MAX. On refusal Bound stays four zero bytes.
  const bool whole =
      !value.empty() &&
      std::all_of(value.begin(), value.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }) &&
      TryStrToInt64(value, n) == 0 && n <= INT32_MAX;
  if (!whole) return '.';
  ThvMemory::WriteInteger(bound.data(), 0, static_cast<int32_t>(n));
  return 0;
}

}  // namespace cvd
