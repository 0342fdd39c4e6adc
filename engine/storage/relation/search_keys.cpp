// Search keys: the key of an index built from a value text or from engine
// values, with the fields a caller left out filled from the low or high end
// of their type; a key copied back into a record; range tests; record
// lists sorted by a key text; and the language types a column accepts.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/bookmark_list.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/number_text.h"
#include "engine/foundation/text/string_edit.h"
#include "engine/foundation/time/number_literal.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/field_codec.h"
#include "engine/storage/record/field_variant.h"
#include "engine/storage/record/value_types.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/relation/relation_list.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// The top two bits of a raw column are flags, and the low fourteen (mask 0x3FFF) are the column
// number: 0x8003 is column 3, descending. A part with kVariableBit set names no table column, so
// the loops below skip it.
constexpr uint16_t kDescendingBit = 0x8000;
constexpr uint16_t kVariableBit = 0x4000;

// Types whose empty fields take GetMinValue/GetMaxValue: their lowest and
// highest texts would leave values (NULL, times after 23:59, late dates,
// large numbers) outside every open range.
bool FillsFromRange(uint16_t type) {
  switch (type) {
    case ctSmallInt:
    case ctFloat:
    case ctByte:
    case ctDate:
    case ctAutoInc:
    case ctLink:
    case ctLongInt:
    case ctTime:
    case ctTimeStamp:
    case ctLargeInt:
    case ctIntegerKey: return true;
    default: return false;
  }
}

// The high-end text of the other types (the low end is the empty text).
std::u16string HighText(uint16_t type, int32_t length) {
  // A type without a case here gets an empty text, so its high end equals its low end. For char
  // and string types the text depends on the length of the index field, not that of the column.
  switch (type) {
    case ctBoolean: return u"Ja";
    case ctEnum: return std::u16string(1, char16_t{15});
    case ctGuid: return u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}";
    case ctChar:
    case ctString: return os::AnsiToWide(TCvdServices::HighestString(length));
    case ctWideString: return TCvdServices::HighestWideString(length);
    default: return {};
  }
}

bool IsIntegerText(const std::u16string& text) {
  int64_t n = 0;
  // TryStrToInt64 returns 0 when the whole text converts. The number itself is dropped, as only
  // the form of the text matters here.
  return TryStrToInt64(text, n) == 0;
}

void TrimRight(std::u16string& s) {
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.pop_back();
}

}  // namespace

// Splits the text at the separator, puts each value into the shared work record and lets the key
// builder make the key from that record. The key buffer must hold KeySize() bytes, and what the
// work record held before is overwritten. recNo has two roles: it goes into the key, and its
// extremes 1 and INT32_MAX select which end fills an empty field. A negative result is an error
// code.
int16_t TCvdRelation::MakeSearchKey(int16_t indexNo, std::u16string_view text, uint8_t* key,
                                    char separator, int32_t recNo) {
  TCvdIndexFile* index = GetIndex(indexNo);
  if (index != nullptr) std::memset(key, 0, index->KeySize());
  if (index == nullptr || !EnsureIndexOpen(indexNo, false)) return -kErrBadIndexFields;
  const TCvdIndexFields& fields = index->Fields();
  const int16_t level = Level();
  // An expression index has a single part, so the whole text is its value: separators and
  // parentheses have no meaning here. The value starts at byte 4, behind the record number.
  if (index_fields::RawColumn(fields, 1) == index_fields::kExpressionColumn) {
    const uint16_t type = index_fields::TypeCode(fields, 1);
    const uint16_t length = index_fields::Length(fields, 1);
    int16_t result = 0;
    using namespace CvdFieldCodec;
    if (type == ctString) {
      std::string s = os::WideToAnsi(text);
      if (s.size() > 255) s.resize(255);
      PutStringField(key + 4, 0, length, false, s, level, false);
    } else if (type == ctWideString) {
      PutWideStringField(key + 4, 0, length, false,
                         text.substr(0, std::min<size_t>(text.size(), 256)), level, false);
    } else if (type == ctFloat || type == ctLargeInt) {
      double f = 0;
      int64_t n = 0;
      // A negative r is an error, 1 means the text was read as an integer into n, and any other
      // result leaves the number in f.
      const int16_t r = ReadNumberOrDate(text, f, n);
      if (r < 0) {
        result = r;
      } else if (type == ctFloat) {
        // The key holds the key's type, whichever form the text spells.
        PutFloatField(key + 4, 0, length, false, r == 1 ? static_cast<double>(n) : f, level, false);
      } else if (r == 1) {
        PutLargeIntField(key + 4, 0, length, false, n, level, false);
      } else {
        f = std::nearbyint(f);
        // The upper bound is exclusive because 2^63 is a valid double but does not fit int64_t,
        // and casting such a value is undefined. NaN fails both comparisons and so also ends in
        // the error.
        if (f >= -9223372036854775808.0 && f < 9223372036854775808.0) {
          PutLargeIntField(key + 4, 0, length, false, static_cast<int64_t>(f), level, false);
        } else {
          result = -kErrNumberExpected;
        }
      }
    }
    ThvMemory::WriteInteger(key, 0, recNo);
    return result;
  }

  uint8_t* record = WorkRecord();
  // At most 10 values are read from the text; the fields after them are
  // filled as empty ones, so no value of an earlier key stays behind.
  const int count = index_fields::FieldsCount(fields, MaxIndexFields() - 1);
  // The step through uint8_t matters where char is signed: a separator with code 0xA7 would
  // otherwise be extended to 0xFFA7 and never match the text.
  const char16_t sep = static_cast<char16_t>(static_cast<uint8_t>(separator));
  size_t pos = 0;
  int16_t result = 0;
  auto skipBlanks = [&] {
    while (pos < text.size() && (text[pos] == u' ' || text[pos] == u'\t')) ++pos;
  };
  for (int i = 1; i <= count; ++i) {
    if (i > kShortIndexFieldCount) pos = text.size();
    // Only values after the first lose their leading blanks; those of the first value are kept as
    // part of it.
    if (i > 1) skipBlanks();
    std::u16string value;
    // Parentheses protect separators inside a value: with a comma as separator, "(Smith, J),5"
    // gives "Smith, J" and then "5". Text between the closing parenthesis and the next separator
    // is appended to the value. Without a closing parenthesis the value runs to the end of the
    // text, and a "(" that is the last character is taken literally.
    if (pos + 1 < text.size() && text[pos] == u'(') {
      const size_t close = text.find(u')', pos + 1);
      const size_t end = close == std::u16string_view::npos ? text.size() : close;
      value = text.substr(pos + 1, end - pos - 1);
      pos = close == std::u16string_view::npos ? text.size() : close + 1;
      skipBlanks();
    }
    const size_t next = text.find(sep, pos);
    if (next == std::u16string_view::npos) {
      value += text.substr(pos);
      pos = text.size();
    } else {
      value += text.substr(pos, next - pos);
      pos = next + 1;
    }
    TrimRight(value);

    const uint16_t raw = index_fields::RawColumn(fields, i);
    const int column = raw & 0x3FFF;
    // This test comes after the value has been cut from the text, so a skipped part still uses up
    // its value and the later values stay matched to their fields.
    if ((raw & kVariableBit) != 0 || column < 1 || column > ColumnCount()) continue;
    const TCvdColumnDef& def = GetColumnDef(column);
    // Only fields after the first are filled; an empty first value is stored as an empty text.
    if (i > 1 && value.empty()) {
      const bool descending = (raw & kDescendingBit) != 0;
      // In a descending field the highest value comes first, so the ends swap. With recNo 1, the
      // start of a range, ascending fields get their lowest value and descending ones their
      // highest; with INT32_MAX it is the reverse. Any other recNo, such as 0, fills the low end
      // in both cases.
      const bool high = (!descending && recNo == INT32_MAX) || (descending && recNo == 1);
      if (FillsFromRange(def.Type())) {
        TCvdVariant fill;
        if (high) {
          GetMaxValue(def.Type(), 0, fill);
        } else {
          GetMinValue(def.Type(), 0, fill, def.IsNullable() && def.HasNullIndicator());
        }
        CvdRelation::PutFieldVariant(record, def.Type(), def.Offset(), def.Size(), fill, level,
                                     def.HasNullIndicator());
        continue;
      }
      if (high) value = HighText(def.Type(), index_fields::Length(fields, i));
    }
    // An integer text is taken as the link value itself. Any other text is looked up through the
    // id index of the linked table, and the id found replaces it. If a step of the lookup fails,
    // the text stays as given and goes to SetColumnWideText.
    if (def.Type() == ctLink && !value.empty() && !IsIntegerText(value)) {
      // A key text of the linked table stands for the record at or after it.
      const auto* link = dynamic_cast<const TCvdAdlColumnDef*>(&def);
      TCvdRelation* target = link == nullptr
                                 ? nullptr
                                 : TRelationList::Instance().GetRelationOf(services_.SessionHandle,
                                                                           link->FirstLinkHandle());
      // A table linked to itself is left out: the nested MakeSearchKey would write into the same
      // work record that is being filled here.
      if (target != nullptr && target != this && target->IdIndexSlot() >= 0 &&
          target->GetIndex(target->IdIndexSlot()) != nullptr &&
          target->EnsureIndexOpen(target->IdIndexSlot(), false)) {
        TCvdIndexFile& targetIndex = *target->GetIndex(target->IdIndexSlot());
        uint8_t* targetKey = targetIndex.GetKeyBuffer(1);
        target->MakeSearchKey(target->IdIndexSlot(), value, targetKey, separator, 0);
        // FindKey leaves the key it found in targetKey, so the first four bytes then hold the
        // number of the matching record.
        if (targetIndex.FindKey(targetKey) == 0) {
          uint8_t* targetRecord = target->WorkRecord();
          int32_t id = 0;
          if (target->ReadRecord(ThvMemory::ReadInteger(targetKey, 0), targetRecord) == 0 &&
              target->GetAutoIncValue(targetRecord, id) > 0) {
            value = os::AnsiToWide(std::to_string(id));
          }
        }
      }
    }
    const int16_t r = SetColumnWideText(record, column, false, value);
    // A rejected value ends the loop, but the key is still built below. The fields after it have
    // then not been set from this text, so the result must be checked before the key is used.
    if (r < 0) {
      result = r;
      break;
    }
  }
  KeyBuilderOf(*index).Build(record, key, recNo);
  return result;
}

// Takes values by position, the first for the first index field, with no parsing and no link
// lookup. Values beyond the number of index fields are ignored. Like MakeSearchKey it overwrites
// the shared work record.
int16_t TCvdRelation::MakeKeyFromValues(int16_t indexNo, const std::vector<TCvdVariant>& values,
                                        uint8_t* key, int32_t recNo) {
  TCvdIndexFile* index = GetIndex(indexNo);
  if (index == nullptr || !EnsureIndexOpen(indexNo, false)) {
    services_.SetError(kErrIndexMissing, "#" + std::to_string(indexNo));
    return -kErrIndexMissing;
  }
  const TCvdIndexFields& fields = index->Fields();
  const int16_t level = Level();
  if (index_fields::RawColumn(fields, 1) == index_fields::kExpressionColumn) {
    std::memset(key, 0, index->KeySize());
    ThvMemory::WriteInteger(key, 0, recNo);
    if (values.empty()) return 0;
    // As the key builder writes an expression part: without null indicator.
    const int r =
        CvdRelation::PutFieldVariant(key + 4, index_fields::TypeCode(fields, 1), 0,
                                     index_fields::Length(fields, 1), values[0], level, false);
    // Only errors are passed on; a positive result of the put is reported as 0.
    return static_cast<int16_t>(std::min(r, 0));
  }
  uint8_t* record = WorkRecord();
  const int count = index_fields::FieldsCount(fields, MaxIndexFields() - 1);
  int16_t result = 0;
  for (int i = 1; i <= count && i <= static_cast<int>(values.size()); ++i) {
    const uint16_t raw = index_fields::RawColumn(fields, i);
    const int column = raw & 0x3FFF;
    if ((raw & kVariableBit) != 0 || column < 1 || column > ColumnCount()) continue;
    const TCvdColumnDef& def = GetColumnDef(column);
    const int r = CvdRelation::PutFieldVariant(record, def.Type(), def.Offset(), def.Size(),
                                               values[static_cast<size_t>(i - 1)], level,
                                               def.HasNullIndicator());
    // The first error is kept while the remaining values are still stored, unlike MakeSearchKey,
    // which stops at the first rejected value.
    if (r < 0 && result == 0) result = static_cast<int16_t>(r);
  }
  KeyBuilderOf(*index).Build(record, key, recNo);
  return result;
}

// Walks the key parts in field order and writes each into its column of the buffer; columns
// outside the index stay untouched. Nothing is written when the index cannot be opened or is built
// on an expression.
void TCvdRelation::KeyToRecord(int16_t indexNo, const uint8_t* key, uint8_t* buffer) {
  if (!EnsureIndexOpen(indexNo, false)) return;
  const TCvdIndexFields& fields = GetIndex(indexNo)->Fields();
  if (index_fields::RawColumn(fields, 1) == index_fields::kExpressionColumn) return;
  const int16_t level = Level();
  const int count = index_fields::FieldsCount(fields, MaxIndexFields() - 1);
  int32_t offset = 4;
  for (int i = 1; i <= count; ++i) {
    const uint16_t raw = index_fields::RawColumn(fields, i);
    const uint16_t length = index_fields::Length(fields, i);
    const uint16_t type = index_fields::TypeCode(fields, i);
    const uint8_t* part = key + offset;
    // The offset moves on before any part is skipped, as a skipped part still takes up its bytes.
    // With lengths 4 and 10 the parts start at 4 and 8, and a third would start at 18.
    offset += length;
    const int column = raw & 0x3FFF;
    // Link references hold a record number of another table, no column value.
    if ((raw & kVariableBit) != 0 || type == ctIntegerKey || column < 1 || column > ColumnCount())
      continue;
    const TCvdColumnDef& def = GetColumnDef(column);
    // Bytes are copied directly only when type and size agree and the level is at least 4; below
    // that, every part takes the conversion path further down.
    if (level >= 4 && def.Type() == type && def.Size() == length) {
      std::memcpy(buffer + def.Offset(), part, length);
      if (type == ctString) {
        std::string s;
        // The string is read back from the buffer just copied and stored again through the
        // column's put, with its null state carried over by present.
        const bool present = GetStringValue(buffer, column, s);
        if (services_.CaretOption) ReplaceCaret(s);
        PutStringValue(buffer, column, !present, s);
      } else if (type == ctWideString) {
        std::u16string s;
        const bool present = GetWideStringValue(buffer, column, s);
        if (services_.CaretOption) ReplaceCaretW(s);
        PutWideStringValue(buffer, column, !present, s);
      }
      continue;
    }
    // A part cut shorter than its column, or of another layout: read in the
    // part's own layout and stored through the column's put, so nothing is
    // written beyond the column.
    TCvdVariant value;
    CvdRelation::GetFieldVariant(part, type, 0, value, length, level >= 4 && def.HasNullIndicator(),
                                 level);
    if (value.ValueType() == mtString && services_.CaretOption) ReplaceCaretW(value.MutableText());
    CvdRelation::PutFieldVariant(buffer, def.Type(), def.Offset(), def.Size(), value, level,
                                 def.HasNullIndicator());
  }
}

// Both bounds are inclusive, as a key equal to either is in range, and a null bound leaves that
// side open. Note the argument order: upper, key, lower. An index that cannot be opened gives
// false.
bool TCvdRelation::KeyOutOfRange(int16_t indexNo, const uint8_t* upper, const uint8_t* key,
                                 const uint8_t* lower) {
  if (upper == nullptr && lower == nullptr) return false;
  if (!EnsureIndexOpen(indexNo, false)) return false;
  const TCvdKeyComparer& comparer = KeyComparerOf(*GetIndex(indexNo));
  bool unique = true;
  if (lower != nullptr && comparer.Less(key, lower, unique)) return true;
  return upper != nullptr && comparer.Less(upper, key, unique);
}

// Sorts by a key compiled from the text, without needing an index for it. The keys of all records
// are built in memory first, and the list is rewritten only once every record has been read. The
// work record is overwritten on the way.
int16_t TCvdRelation::SortRecordList(std::string_view keyText, TCvdBookmarkList& list) {
  TCvdIndexFields fields;
  if (const int16_t r = CompileIndexFieldsText(keyText, fields); r < 0) return r;
  TCvdBracket bracket(*this, false);
  int16_t result = bracket.Result();
  if (result < 0) return result;
  // Packing comes first so that the entries lie at 0 to UsedCount() - 1, which the loop below
  // relies on.
  list.Pack();
  TCvdKeyBuilder builder(*this, fields);
  const TCvdKeyComparer comparer(*this, fields);
  const size_t keySize = static_cast<size_t>(builder.KeySize());
  const int32_t n = list.UsedCount();
  // All keys share one block, entry i starting at keySize * i: with 24-byte keys, entry 2 begins
  // at byte 48.
  std::vector<uint8_t> keys(keySize * static_cast<size_t>(n));
  uint8_t* record = WorkRecord();
  for (int32_t i = 0; i < n; ++i) {
    const int32_t recordNo = list.GetItem(i);
    result = ReadRecord(recordNo, record);
    if (result < 0) {
      // The list stays as it was rather than lose or misplace an entry.
      return result;
    }
    builder.Build(record, keys.data() + keySize * static_cast<size_t>(i), recordNo);
  }
  std::vector<int32_t> order(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  // Positions are sorted instead of the keys, so the key block stays in place. std::sort is not
  // stable: entries the comparer treats as equal may change their order.
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    bool unique = true;
    return comparer.Less(keys.data() + keySize * static_cast<size_t>(a),
                         keys.data() + keySize * static_cast<size_t>(b), unique);
  });
  list.Clear();
  for (const int32_t i : order) {
    // Each key starts with its record number, so the list can be refilled from the keys alone
    // after it was cleared.
    list.Add(ThvMemory::ReadInteger(keys.data() + keySize * static_cast<size_t>(i), 0));
  }
  bracket.End();
  // On success this is the result of the last ReadRecord, or that of the bracket for an empty
  // list, so it may be above 0.
  return result;
}

// Enum, link and relation columns accept a string whatever the solver says. For all other pairs
// the solver decides whether the value type can be assigned to the column's language type, and
// without a solver the answer is false.
bool TCvdRelation::TypeSupportsOperator(int16_t columnType, int16_t valueType) {
  if ((columnType == ctEnum || columnType == ctLink || columnType == ctRelation) &&
      valueType == mtString) {
    return true;
  }
  TCvdSolver* solver = services_.Solver();
  if (solver == nullptr) return false;
  // The strict-types flag is read by setting it back at once.
  const bool strict = solver->SetStrictTypes(false);
  solver->SetStrictTypes(strict);
  return solver->IsAssignable(ColumnTypeToMelloType(static_cast<uint16_t>(columnType)),
                              static_cast<TMelloType>(valueType), strict);
}

}  // namespace cvd
