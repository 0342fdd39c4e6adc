// Index keys: the column-list compiler, the checks and text form of field
// lists, the key builders of both level families and the prepared key
// order.
#include "engine/storage/relation/index_keys.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/guid.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/number_text.h"
#include "engine/foundation/text/string_edit.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/field_variant.h"
#include "engine/storage/record/value_types.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// A column word holds flags above a 14-bit number: 0x8003 is column 3 descending, 0x4005 is
// variable 5. The expression marker 0xFFFF has both flags set, so it has to be tested for before
// the flags are.
constexpr uint16_t kDescendingBit = 0x8000;
constexpr uint16_t kVariableBit = 0x4000;
// Size of the buffer in which BuildOld prepares one part; longer parts are filled up to this many
// bytes, and the rest stays zero.
constexpr int32_t kOldScratch = 512;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The characters of a ShortString part, its count clamped to Capacity.
std::string_view ShortChars(const uint8_t* p, int32_t capacity) {
  if (capacity <= 0) return {};
  // The first byte is the count. With a capacity of 11 a stored 200 is cut to 10, so a damaged
  // count cannot lead beyond the part.
  const int32_t n = std::min<int32_t>(p[0], capacity - 1);
  return {reinterpret_cast<const char*>(p + 1), static_cast<size_t>(n)};
}

// The characters after a 16-bit count, clamped to Capacity bytes in all.
std::string_view LongChars(const uint8_t* p, int32_t capacity) {
  if (capacity < 2) return {};
  const int32_t n = std::min<int32_t>(ThvMemory::ReadSmallInt(p, 0), capacity - 2);
  return {reinterpret_cast<const char*>(p + 2), static_cast<size_t>(n)};
}

std::u16string WideChars(const uint8_t* p, int32_t capacity) {
  if (capacity < 2) return {};
  // Counts 16-bit characters: a capacity of 22 leaves 20 bytes after the count, so 10 characters.
  const int32_t n = std::min<int32_t>(ThvMemory::ReadSmallInt(p, 0), (capacity - 2) / 2);
  std::u16string s(static_cast<size_t>(n), u'\0');
  for (int32_t i = 0; i < n; ++i)
    s[i] = static_cast<char16_t>(ThvMemory::ReadSmallInt(p, 2 + 2 * i));
  return s;
}

// A string column whose stored length takes two bytes.
bool TwoByteLength(int32_t size, bool nullByte) { return nullByte ? size >= 258 : size >= 257; }

}  // namespace

bool IsIndexableType(uint16_t type) noexcept {
  return type != ctMemo && type != ctBlob && type != ctRelation && type != ctWideMemo;
}

// ---- comparison of parts -----------------------------------------------------------

int16_t CompareFieldValues(const TCvdServices& services, int16_t level, const uint8_t* a,
                           const uint8_t* b, bool nullByte, int32_t size, int32_t length,
                           uint16_t type) {
  if (length <= 0) return 0;
  if (level >= 4 && nullByte && (a[length - 1] == 0 || b[length - 1] == 0)) {
    // The last byte is 0 for NULL. NULL sorts before every value, and two NULLs are equal whatever
    // their value bytes hold.
    return static_cast<int16_t>(Sign(int(a[length - 1]) - int(b[length - 1])));
  }
  // The bytes of the value, without a trailing null indicator.
  const int32_t valueBytes = nullByte && level >= 4 ? length - 1 : length;
  // A part too short for its type leaves result at 0: a LongInt with 3 value bytes compares equal
  // instead of reading into the neighbouring part.
  auto need = [&](int32_t n) { return valueBytes >= n; };
  int result = 0;
  switch (type) {
    case ctChar:
    case ctByte:
    case ctBoolean:
    case ctEnum: result = Sign(int(a[0]) - int(b[0])); break;
    case ctSmallInt:
      if (need(2)) {
        result =
            Sign(int16_t(ThvMemory::ReadSmallInt(a, 0)) - int16_t(ThvMemory::ReadSmallInt(b, 0)));
      }
      break;
    case ctDate:
    case ctAutoInc:
    case ctLink:
    case ctLongInt:
    case ctIntegerKey:
      // The difference is taken in 64 bits, because -2147483648 minus 1 does not fit into 32.
      if (need(4))
        result = Sign(int64_t(ThvMemory::ReadInteger(a, 0)) - ThvMemory::ReadInteger(b, 0));
      break;
    case ctTime:
      // A time part shorter than 4 bytes holds a 16-bit value; from 4 on it is a 32-bit one.
      if (length < 4) {
        if (need(2)) {
          result =
              Sign(int16_t(ThvMemory::ReadSmallInt(a, 0)) - int16_t(ThvMemory::ReadSmallInt(b, 0)));
        }
      } else if (need(4)) {
        result = Sign(int64_t(ThvMemory::ReadInteger(a, 0)) - ThvMemory::ReadInteger(b, 0));
      }
      break;
    case ctTimeStamp:
      if (need(8)) {
        result = Sign(int64_t(ThvMemory::ReadInteger(a, 0)) - ThvMemory::ReadInteger(b, 0));
        if (result == 0) {
          result = Sign(int64_t(ThvMemory::ReadInteger(a, 4)) - ThvMemory::ReadInteger(b, 4));
        }
      }
      break;
    case ctLargeInt:
      if (need(8)) {
        const int64_t x = ThvMemory::ReadInt64(a, 0);
        const int64_t y = ThvMemory::ReadInt64(b, 0);
        result = x < y ? -1 : (x > y ? 1 : 0);
      }
      break;
    case ctFloat: {
      double x = 0;
      double y = 0;
      if (level >= 2 && need(8)) {
        x = ThvMemory::ReadDouble(a, 0);
        y = ThvMemory::ReadDouble(b, 0);
      } else if (level < 2 && need(6)) {
        x = ThvMemory::ReadReal48(a, 0);
        y = ThvMemory::ReadReal48(b, 0);
      }
      result = x < y ? -1 : (x > y ? 1 : 0);
      break;
    }
    case ctGuid:
      if (need(16)) {
        TGuid x;
        TGuid y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        result = Sign(CompareGuid(x, y));
      }
      break;
    case ctString:
      if (level < 2) {
        result = Sign(CompareOemShortText(ShortChars(a, valueBytes), ShortChars(b, valueBytes)));
      } else if (TwoByteLength(std::min(size, length), nullByte)) {
        // One count byte reaches 255, so 1 + 255 bytes, or 257 with the null byte, make the
        // longest short string. From 257 or 258 on the count takes two bytes. The smaller of size
        // and length decides, so a 300-byte column cut to an 11-byte part is read with one count
        // byte.
        const std::string_view x = LongChars(a, valueBytes);
        const std::string_view y = LongChars(b, valueBytes);
        result = Sign(services.CompareBuffers(x.data(), y.data(), int(x.size()), int(y.size()), 0));
      } else {
        result = Sign(
            services.CompareShortStrings(ShortChars(a, valueBytes), ShortChars(b, valueBytes), 0));
      }
      break;
    case ctWideString:
      result =
          Sign(services.CompareWideStrings(WideChars(a, valueBytes), WideChars(b, valueBytes), 0));
      break;
    default: break;
  }
  if (result == 0 && level < 4 && nullByte) {
    // Below level 4 the indicator byte does not go first: it decides only between equal values,
    // and it is looked for at the end of the column's size, or of the part if that is shorter.
    const int32_t at = std::min(size, length) - 1;
    if (at >= 0) result = Sign(int(a[at]) - int(b[at]));
  }
  return static_cast<int16_t>(result);
}

bool FieldValuesEqual(const TCvdServices& services, int16_t level, const uint8_t* a,
                      const uint8_t* b, bool nullByte, uint16_t type, int32_t length) {
  if (length <= 0) return true;
  // Identical bytes are an identical value under every collation (a lookup's
  // found key usually is its search key).
  if (std::memcmp(a, b, static_cast<size_t>(length)) == 0) return true;
  // Equality follows the session's compare options with the lowest bit cleared, while the ordering
  // calls pass a fixed 0.
  const int flags = services.CompareOptions & ~1;
  const int32_t valueBytes = nullByte ? length - 1 : length;
  bool equal;
  if (type == ctString) {
    if (level < 2) {
      equal = CompareOemShortText(ShortChars(a, valueBytes), ShortChars(b, valueBytes)) == 0;
    } else if (TwoByteLength(length, nullByte)) {
      const std::string_view x = LongChars(a, valueBytes);
      const std::string_view y = LongChars(b, valueBytes);
      equal = services.CompareBuffers(x.data(), y.data(), int(x.size()), int(y.size()), flags) == 0;
    } else {
      equal = services.CompareShortStrings(ShortChars(a, valueBytes), ShortChars(b, valueBytes),
                                           flags) == 0;
    }
  } else if (type == ctWideString) {
    equal =
        services.CompareWideStrings(WideChars(a, valueBytes), WideChars(b, valueBytes), flags) == 0;
  } else {
    return std::memcmp(a, b, static_cast<size_t>(length)) == 0;
  }
  if (equal && nullByte) equal = a[length - 1] == b[length - 1];
  return equal;
}

// ---- the prepared order --------------------------------------------------------------

TCvdKeyComparer::TCvdKeyComparer(TCvdRelation& relation, const TCvdIndexFields& fields)
    : services_(relation.Services()),
      level_(static_cast<int16_t>(relation.GetLevel())),
      fields_(fields) {
  const int maxEntries = relation.MaxIndexFields();
  // A key starts with its 4-byte record number; the parts follow in entry order without gaps.
  int32_t offset = 4;
  for (int i = 1; i <= maxEntries; ++i) {
    const uint16_t raw = index_fields::RawColumn(fields, i);
    if (raw == 0) break;
    TPart part{};
    part.offset = offset;
    part.length = index_fields::Length(fields, i);
    part.type = index_fields::TypeCode(fields, i);
    if (i == 1 && raw == index_fields::kExpressionColumn) {
      part.expression = true;
      part.size = part.length;
      Prepare(part);
      parts_.push_back(part);
      offset += part.length;
      break;
    }
    if (raw == index_fields::kExpressionColumn) {
      // A later 0xFFFF entry is a plain part that its inserter fills (the
      // category of a keyword-link index).
      part.size = part.length;
      parts_.push_back(part);
      offset += part.length;
      continue;
    }
    part.descending = (raw & kDescendingBit) != 0;
    const uint16_t column = raw & 0x3FFF;
    if ((raw & kVariableBit) == 0 && part.type != ctIntegerKey && column >= 1 &&
        column <= relation.ColumnCount()) {
      // The column supplies what the entry lacks, the full size and the null indicator. For
      // variables and link keys the part's length is the size and there is no indicator.
      const TCvdColumnDef& def = relation.GetColumnDef(column);
      part.size = def.Size();
      part.nullByte = def.HasNullIndicator();
    } else {
      part.size = part.length;
    }
    Prepare(part);
    parts_.push_back(part);
    offset += part.length;
  }
  // With a 4-byte LongInt and an 11-byte String the key size is 4 + 4 + 11 = 19.
  keySize_ = offset;
  // The bytes the walk above read: an expression's entry and text, or the
  // entries up to and including the one that ends the list.
  const bool expression = index_fields::RawColumn(fields, 1) == index_fields::kExpressionColumn;
  // With 2 parts, 3 entries count: the ending one is included, or a list with one more column
  // would pass as the same. For an expression, byte 10 is the length of the text that begins at
  // byte 11.
  usedBytes_ = expression ? 11 + size_t{fields[10]}
                          : std::min(fields.size(), (parts_.size() + 1) * kIndexFieldEntrySize);
  ChooseCompare();
}

bool TCvdKeyComparer::SameFields(const TCvdIndexFields& fields) const noexcept {
  return std::memcmp(fields_.data(), fields.data(), usedBytes_) == 0;
}

namespace {

// Little-endian reads that the compiler turns into single loads.
inline int32_t Int16At(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }
inline int64_t Int32At(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}
inline int64_t Int64At(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<int64_t>(v);
}
template <class T>
inline int Order(T x, T y) {
  // Two comparisons instead of a difference, which could overflow. With a NaN both are false, and
  // it counts as equal.
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

// Makes once per part the choices that CompareFieldValues makes on every call: how to read the
// value, where the null byte is and where a tie byte is. ComparePart then only follows them. The
// conditions have to stay the same as there, or the two would order keys differently.
void TCvdKeyComparer::Prepare(TPart& p) const {
  // Stays None if the part is too short for its type or the type has no case below; such a part
  // counts as equal, apart from its null or tie byte.
  p.order = TOrder::None;
  p.nullAt = -1;
  p.tieAt = -1;
  if (p.length <= 0) return;
  if (level_ >= 4 && p.nullByte) p.nullAt = p.length - 1;
  // A 9-byte LargeInt with an indicator has 8 value bytes at level 4 and passes the test for
  // Int64; with 8 bytes in all, 7 are left and it gets no order.
  p.valueBytes = p.nullByte && level_ >= 4 ? p.length - 1 : p.length;
  const int32_t n = p.valueBytes;
  switch (p.type) {
    case ctChar:
    case ctByte:
    case ctBoolean:
    case ctEnum: p.order = TOrder::Byte; break;
    case ctSmallInt:
      if (n >= 2) p.order = TOrder::Int16;
      break;
    case ctDate:
    case ctAutoInc:
    case ctLink:
    case ctLongInt:
    case ctIntegerKey:
      if (n >= 4) p.order = TOrder::Int32;
      break;
    case ctTime:
      if (p.length < 4) {
        if (n >= 2) p.order = TOrder::Int16;
      } else if (n >= 4) {
        p.order = TOrder::Int32;
      }
      break;
    case ctTimeStamp:
      if (n >= 8) p.order = TOrder::TimeStamp;
      break;
    case ctLargeInt:
      if (n >= 8) p.order = TOrder::Int64;
      break;
    case ctFloat:
      if (level_ >= 2 && n >= 8) p.order = TOrder::Double;
      if (level_ < 2 && n >= 6) p.order = TOrder::Real48;
      break;
    case ctGuid:
      if (n >= 16) p.order = TOrder::Guid;
      break;
    case ctString:
      if (level_ < 2) {
        p.order = TOrder::OemText;
      } else if (TwoByteLength(std::min(p.size, p.length), p.nullByte)) {
        p.order = TOrder::LongText;
      } else {
        p.order = TOrder::ShortText;
      }
      break;
    case ctWideString: p.order = TOrder::WideText; break;
    default: break;
  }
  if (level_ < 4 && p.nullByte) {
    const int32_t at = std::min(p.size, p.length) - 1;
    if (at >= 0) p.tieAt = at;
  }
}

// Orders one part as ascending and returns -1, 0 or 1; LessFrom turns the sign for descending
// parts. The pointers stand at the part, not at the start of the key.
int TCvdKeyComparer::ComparePart(const TPart& p, const uint8_t* a, const uint8_t* b) const {
  // If either side is NULL, the indicators alone decide. As the sign is turned later, NULLs come
  // last in a descending part.
  if (p.nullAt >= 0 && (a[p.nullAt] == 0 || b[p.nullAt] == 0)) {
    return Order<int>(a[p.nullAt], b[p.nullAt]);
  }
  int result = 0;
  switch (p.order) {
    case TOrder::None: break;
    case TOrder::Byte: result = Order<int>(a[0], b[0]); break;
    case TOrder::Int16: result = Order(Int16At(a), Int16At(b)); break;
    case TOrder::Int32: result = Order(Int32At(a), Int32At(b)); break;
    case TOrder::TimeStamp:
      result = Order(Int32At(a), Int32At(b));
      if (result == 0) result = Order(Int32At(a + 4), Int32At(b + 4));
      break;
    case TOrder::Int64: result = Order(Int64At(a), Int64At(b)); break;
    case TOrder::Double: {
      double x;
      double y;
      std::memcpy(&x, a, sizeof x);
      std::memcpy(&y, b, sizeof y);
      result = Order(x, y);
      break;
    }
    case TOrder::Real48:
      result = Order(ThvMemory::ReadReal48(a, 0), ThvMemory::ReadReal48(b, 0));
      break;
    case TOrder::Guid: {
      TGuid x;
      TGuid y;
      std::memcpy(&x, a, sizeof x);
      std::memcpy(&y, b, sizeof y);
      result = Sign(CompareGuid(x, y));
      break;
    }
    case TOrder::OemText:
      result = Sign(CompareOemShortText(ShortChars(a, p.valueBytes), ShortChars(b, p.valueBytes)));
      break;
    case TOrder::ShortText:
      result = Sign(services_.CompareShortStrings(ShortChars(a, p.valueBytes),
                                                  ShortChars(b, p.valueBytes), 0));
      break;
    case TOrder::LongText: {
      const std::string_view x = LongChars(a, p.valueBytes);
      const std::string_view y = LongChars(b, p.valueBytes);
      result = Sign(services_.CompareBuffers(x.data(), y.data(), int(x.size()), int(y.size()), 0));
      break;
    }
    case TOrder::WideText:
      result = Sign(
          services_.CompareWideStrings(WideChars(a, p.valueBytes), WideChars(b, p.valueBytes), 0));
      break;
  }
  if (result == 0 && p.tieAt >= 0) result = Order<int>(a[p.tieAt], b[p.tieAt]);
  return result;
}

// True if key1 sorts before key2 by the parts from first on; CompareLead passes 1 after deciding
// part 0 itself. Flag is written only when the parts are equal, so the caller has to preset it.
// For equal parts with records 7 and 9 flag becomes 0 and record 7 comes first, which gives
// duplicates a fixed order.
bool TCvdKeyComparer::LessFrom(size_t first, const uint8_t* key1, const uint8_t* key2,
                               uint8_t* flag) const {
  for (size_t i = first; i < parts_.size(); ++i) {
    const TPart& p = parts_[i];
    int r = ComparePart(p, key1 + p.offset, key2 + p.offset);
    if (p.descending) r = -r;
    if (r != 0) return r < 0;
  }
  if (flag != nullptr) *flag = 0;
  return ThvMemory::ReadInteger(key1, 0) < ThvMemory::ReadInteger(key2, 0);
}

// Uses FieldValuesEqual and not the sort order, so the session's text options apply. The record
// number of the search key is ignored; a found key with record number 0 is no match.
bool TCvdKeyComparer::Match(const uint8_t* searchKey, const uint8_t* foundKey) const {
  for (const TPart& p : parts_) {
    if (!FieldValuesEqual(services_, level_, searchKey + p.offset, foundKey + p.offset, p.nullByte,
                          p.type, p.length)) {
      return false;
    }
  }
  return ThvMemory::ReadInteger(foundKey, 0) != 0;
}

// Plain function for the tree's callback: param must be the comparer that was passed with it.
bool TCvdKeyComparer::Compare(void* param, const uint8_t* x, const uint8_t* y, uint8_t* flag) {
  return static_cast<const TCvdKeyComparer*>(param)->LessFrom(0, x, y, flag);
}

// ---- the straight-line lead part ---------------------------------------------------------

namespace {

// The order of two values of a number part as ComparePart has it, with the
// order known when the code is compiled.
template <class TOrderKind, TOrderKind O>
inline int NumberOrder(const uint8_t* a, const uint8_t* b) {
  if constexpr (O == TOrderKind::Byte) {
    return Order<int>(a[0], b[0]);
  } else if constexpr (O == TOrderKind::Int16) {
    return Order(Int16At(a), Int16At(b));
  } else if constexpr (O == TOrderKind::Int32) {
    return Order(Int32At(a), Int32At(b));
  } else if constexpr (O == TOrderKind::TimeStamp) {
    const int r = Order(Int32At(a), Int32At(b));
    return r != 0 ? r : Order(Int32At(a + 4), Int32At(b + 4));
  } else if constexpr (O == TOrderKind::Int64) {
    return Order(Int64At(a), Int64At(b));
  } else {
    static_assert(O == TOrderKind::Double);
    double x;
    double y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return Order(x, y);
  }
}

}  // namespace

// Compares the first part with its kind, null test and direction fixed at compile time, and goes
// through LessFrom only on a tie. It does not look at tieAt, so ChooseCompare must not select it
// for a lead part that has one.
template <TCvdKeyComparer::TOrder O, bool Null, bool Descending>
bool TCvdKeyComparer::CompareLead(void* param, const uint8_t* x, const uint8_t* y, uint8_t* flag) {
  const auto& self = *static_cast<const TCvdKeyComparer*>(param);
  // The lead part always follows the record number.
  const uint8_t* a = x + 4;
  const uint8_t* b = y + 4;
  int r;
  if (Null && (a[self.leadNullAt_] == 0 || b[self.leadNullAt_] == 0)) {
    r = Order<int>(a[self.leadNullAt_], b[self.leadNullAt_]);
  } else if constexpr (O == TOrder::ShortText) {
    r = Sign(self.services_.CompareShortStrings(ShortChars(a, self.leadValueBytes_),
                                                ShortChars(b, self.leadValueBytes_), 0));
  } else {
    r = NumberOrder<TOrder, O>(a, b);
  }
  if (r != 0) return Descending ? r > 0 : r < 0;
  return self.LessFrom(1, x, y, flag);
}

template <TCvdKeyComparer::TOrder O>
void TCvdKeyComparer::ChooseLead(const TPart& lead) {
  if (lead.nullAt >= 0) {
    compare_ = lead.descending ? &CompareLead<O, true, true> : &CompareLead<O, true, false>;
  } else {
    compare_ = lead.descending ? &CompareLead<O, false, true> : &CompareLead<O, false, false>;
  }
}

void TCvdKeyComparer::ChooseCompare() {
  // The general walk is the default and remains for lead kinds without a case below, such as Guid,
  // OemText or WideText.
  compare_ = &Compare;
  prefix_ = TPrefix::None;
  if (parts_.empty()) return;
  const TPart& lead = parts_.front();
  // A tie byte below level 4 orders equal values after the value itself:
  // those parts keep the general walk.
  if (lead.offset != 4 || lead.tieAt >= 0) return;
  leadNullAt_ = lead.nullAt;
  leadDescending_ = lead.descending;
  leadValueBytes_ = lead.valueBytes;
  switch (lead.order) {
    case TOrder::Byte:
      ChooseLead<TOrder::Byte>(lead);
      prefix_ = TPrefix::Byte;
      break;
    case TOrder::Int16:
      ChooseLead<TOrder::Int16>(lead);
      prefix_ = TPrefix::Int16;
      break;
    case TOrder::Int32:
      ChooseLead<TOrder::Int32>(lead);
      prefix_ = TPrefix::Int32;
      break;
    case TOrder::TimeStamp: ChooseLead<TOrder::TimeStamp>(lead); break;
    case TOrder::Int64:
      ChooseLead<TOrder::Int64>(lead);
      // NULL needs a 65th bit.
      if (lead.nullAt < 0) prefix_ = TPrefix::Int64;
      break;
    // Doubles get no prefix: -0 equals 0, and a NaN equals everything.
    case TOrder::Double: ChooseLead<TOrder::Double>(lead); break;
    // A name or code: the collation is called straight away, without the
    // walk over the parts' kinds.
    case TOrder::ShortText: ChooseLead<TOrder::ShortText>(lead); break;
    default: break;
  }
}

bool TCvdKeyComparer::HasPlainInt32Lead() const noexcept {
  // True for an ascending 32-bit lead part without a null byte, the one case for which this
  // instance is chosen.
  return compare_ == &CompareLead<TOrder::Int32, false, false>;
}

// Maps the lead part to a number whose unsigned order is the order of that part, so that the
// sorter can use it ahead of the full comparison. Equal prefixes leave the later parts and the
// record number undecided.
uint64_t TCvdKeyComparer::OrderPrefix(const uint8_t* key) const noexcept {
  const uint8_t* a = key + 4;
  uint64_t v = 0;
  // A NULL keeps v at 0. Values of a nullable lead get 2 to the 32nd added, so even the smallest,
  // -2147483648, becomes 4294967296 and sorts above it.
  if (leadNullAt_ < 0 || a[leadNullAt_] != 0) {
    switch (prefix_) {
      case TPrefix::None: return 0;
      case TPrefix::Byte: v = a[0]; break;
      case TPrefix::Int16: v = static_cast<uint16_t>(Int16At(a)) ^ 0x8000u; break;
      // Turning the sign bit makes signed order unsigned: -1 becomes 0x7FFFFFFF and 0 becomes
      // 0x80000000.
      case TPrefix::Int32: v = static_cast<uint32_t>(Int32At(a)) ^ 0x80000000u; break;
      case TPrefix::Int64: v = static_cast<uint64_t>(Int64At(a)) ^ (uint64_t{1} << 63); break;
    }
    // Every value above NULL (0); the 64-bit lead has no null indicator.
    if (leadNullAt_ >= 0) v += uint64_t{1} << 32;
  }
  // The complement reverses the order, so for a descending lead NULL gets the largest prefix.
  return leadDescending_ ? ~v : v;
}

// ---- key builders ------------------------------------------------------------------------

std::vector<TCvdFilledKeyPart> FilledKeyParts(const TCvdIndexFields& fields, int maxEntries) {
  // Lists the parts whose content the key builder cannot make. For a 4-byte column followed by a
  // 2-byte 0xFFFF entry the result is offset 8, length 2, counted from the start of the key. An
  // expression in first place has none.
  std::vector<TCvdFilledKeyPart> filled;
  int32_t offset = 4;
  for (int i = 1; i <= maxEntries; ++i) {
    const uint16_t raw = index_fields::RawColumn(fields, i);
    if (raw == 0 || (i == 1 && raw == index_fields::kExpressionColumn)) break;
    const int32_t length = index_fields::Length(fields, i);
    if (raw == index_fields::kExpressionColumn) filled.push_back({offset, length});
    offset += length;
  }
  return filled;
}

TCvdKeyBuilder::TCvdKeyBuilder(TCvdRelation& relation, const TCvdIndexFields& fields)
    : relation_(relation), fields_(fields) {
  const int maxEntries = relation.MaxIndexFields();
  for (int i = 1; i <= maxEntries; ++i) {
    const uint16_t raw = index_fields::RawColumn(fields_, i);
    if (raw == 0) break;
    keySize_ += index_fields::Length(fields_, i);
    ++entries_;
    if (i == 1 && raw == index_fields::kExpressionColumn) break;
  }
  filled_ = FilledKeyParts(fields_, maxEntries);
  const bool expression = index_fields::RawColumn(fields_, 1) == index_fields::kExpressionColumn;
  usedBytes_ = expression ? 11 + size_t{fields_[10]}
                          : std::min(fields_.size(), size_t(entries_ + 1) * kIndexFieldEntrySize);
  // The copies BuildNew would make, when they are all it would do.
  copiesOnly_ = !expression && relation.GetLevel() >= 4 && entries_ > 0;
  int32_t to = 4;
  // A part is a plain copy when it is a column of the same type and full length; an 11-byte part
  // of a 31-byte String is not, since its count may have to be cut. One such entry ends the loop,
  // and the whole key then goes through BuildNew.
  for (int i = 1; i <= entries_ && copiesOnly_; ++i) {
    const uint16_t raw = index_fields::RawColumn(fields_, i);
    const int32_t length = index_fields::Length(fields_, i);
    const uint16_t type = index_fields::TypeCode(fields_, i);
    const int column = raw & 0x3FFF;
    copiesOnly_ = raw != index_fields::kExpressionColumn && (raw & kVariableBit) == 0 &&
                  type != ctIntegerKey && column >= 1 && column <= relation.ColumnCount();
    if (!copiesOnly_) break;
    const TCvdColumnDef& def = relation.GetColumnDef(column);
    copiesOnly_ = def.Type() == type && def.Size() == length &&
                  def.Offset() + length <= relation.GetRecordSize();
    // Text is noted because the caret option, read on each Build, can forbid the direct copy
    // later.
    if (type == ctString || type == ctWideString) copiesText_ = true;
    copies_.push_back({static_cast<int32_t>(def.Offset()), to, length});
    to += length;
  }
  if (!copiesOnly_) copies_.clear();
  if (entries_ == 1 && index_fields::RawColumn(fields_, 1) == index_fields::kExpressionColumn) {
    const uint8_t n = fields_[10];
    std::string_view text(reinterpret_cast<const char*>(fields_.data() + 11), n);
    if (relation.GetLevel() >= 5 && !text.empty()) text.remove_prefix(1);  // the "@"
    TCvdCoder* coder = relation.Services().Coder();
    if (coder == nullptr) {
      // Without a coder the failure is kept in compileResult_: PartValue then returns false for
      // each record, and the part stays zero.
      compileResult_ = -kErrBadIndexDefinition;
    } else {
      TCvdRelationSet used{};
      compileResult_ = coder->Compile(0, relation.Handle(), code_, used, os::AnsiToWide(text));
    }
  }
}

bool TCvdKeyBuilder::SameFields(const TCvdIndexFields& fields) const noexcept {
  return std::memcmp(fields_.data(), fields.data(), usedBytes_) == 0;
}

void TCvdKeyBuilder::Build(const uint8_t* record, uint8_t* key, int32_t recordNo) {
  // The fast path is closed while the caret option is on and a text part exists, since the
  // characters then need replacing.
  if (copiesOnly_ && !(copiesText_ && relation_.Services().CaretOption)) {
    // The parts fill the key after the record number without a gap.
    ThvMemory::WriteInteger(key, 0, recordNo);
    for (const TCopy& copy : copies_) {
      std::memcpy(key + copy.to, record + copy.from, static_cast<size_t>(copy.length));
    }
    return;
  }
  // Parts that get no value, and bytes behind a short one, have to be 0 and not what the buffer
  // held before, so that the same record gives the same key.
  std::memset(key, 0, static_cast<size_t>(keySize_));
  ThvMemory::WriteInteger(key, 0, recordNo);
  if (relation_.GetLevel() >= 4) {
    BuildNew(record, key + 4);
  } else {
    BuildOld(record, key + 4);
  }
}

// Fetches the value of an entry from the compiled expression, a session variable or the record's
// column. The expression marker is tested first because it has the variable bit set as well. False
// means no value, and the builders leave the part zero.
bool TCvdKeyBuilder::PartValue(const uint8_t* record, int entry, TCvdVariant& value) {
  const uint16_t raw = index_fields::RawColumn(fields_, entry);
  TCvdServices& services = relation_.Services();
  if (entry == 1 && raw == index_fields::kExpressionColumn) {
    if (compileResult_ < 0) return false;
    TCvdSolver* solver = services.Solver();
    if (solver == nullptr) return false;
    return solver->EvaluateOnBuffer(relation_.Handle(), record, value, code_) >= 0;
  }
  if ((raw & kVariableBit) != 0) {
    uint16_t typeWord = 0;
    return services.Variables().EvaluateVariable(raw & 0x3FFF, 0, typeWord, value) >= 0;
  }
  relation_.GetValue(record, raw & 0x3FFF, value);
  return true;
}

namespace {

// Converts Value to the part's type and cuts a text to the characters the
// part holds; false when the value does not convert.
bool PrepareText(TCvdServices& services, TCvdVariant& value, uint16_t type, int32_t length,
                 bool keepNull) {
  TCvdSolver* solver = services.Solver();
  const TMelloType target = ColumnTypeToMelloType(type);
  // A NULL passes unconverted only if keepNull is set, which BuildNew does for a column with an
  // indicator, so that it can be stored as NULL.
  if (value.ValueType() != target && !(keepNull && value.ValueType() == mtNull)) {
    if (solver == nullptr || solver->ConvertValue(value, value, target, keepNull) < 0) return false;
  }
  if (value.ValueType() != mtString) return true;
  std::u16string& text = value.MutableText();
  if (services.CaretOption) ReplaceCaretW(text);
  int32_t limit;
  if (type == ctWideString) {
    limit = length / 2 - 1;
  } else {
    // An 11-byte part holds 10 characters behind one count byte, a 302-byte part 300 behind two.
    limit = length <= 256 ? length - 1 : length - 2;
  }
  if (limit < 0) limit = 0;
  if (static_cast<int32_t>(text.size()) > limit) text.resize(static_cast<size_t>(limit));
  return true;
}

}  // namespace

int32_t TCvdKeyBuilder::LinkReference(const uint8_t* record, int column) {
  // The link value itself (the linked record's AutoInc value), not the
  // record number it has now: that changes when the last record moves into
  // a deleted one's place, and a key that depended on it could no longer be
  // found, nor rebuilt from the links' rows.
  if (column < 1 || int64_t{column} * 4 > relation_.GetRecordSize()) return 0;
  // Column 3 is read from byte 8: link values are taken as the record's 32-bit words, counted from
  // 1.
  return ThvMemory::ReadInteger(record, static_cast<size_t>(column - 1) * 4);
}

// Fills the parts for level 4 and above into a key that Build has zeroed. The offset moves on
// before anything can skip an entry, so a missing value leaves zeros and does not shift the parts
// behind it.
void TCvdKeyBuilder::BuildNew(const uint8_t* record, uint8_t* parts) {
  TCvdServices& services = relation_.Services();
  const int16_t level = static_cast<int16_t>(relation_.GetLevel());
  int32_t offset = 0;
  for (int i = 1; i <= entries_; ++i) {
    const uint16_t raw = index_fields::RawColumn(fields_, i);
    const int32_t length = index_fields::Length(fields_, i);
    const uint16_t type = index_fields::TypeCode(fields_, i);
    uint8_t* part = parts + offset;
    offset += length;
    const bool expression = i == 1 && raw == index_fields::kExpressionColumn;
    if (!expression && type == ctIntegerKey) {
      if (length >= 4) ThvMemory::WriteInteger(part, 0, LinkReference(record, raw & 0x3FFF));
      continue;
    }
    if (!expression && raw == index_fields::kExpressionColumn) continue;  // filled by its inserter
    bool hasNull = false;
    if (!expression && (raw & kVariableBit) == 0) {
      const int column = raw & 0x3FFF;
      if (column < 1 || column > relation_.ColumnCount()) continue;
      const TCvdColumnDef& def = relation_.GetColumnDef(column);
      const bool text = def.Type() == ctString || def.Type() == ctWideString;
      if (def.Type() == type && def.Size() == length && !(text && services.CaretOption)) {
        // Same type and size means the same bytes, indicator included. Text with the caret option
        // on takes the way through PartValue.
        std::memcpy(part, record + def.Offset(), static_cast<size_t>(length));
        continue;
      }
      hasNull = def.HasNullIndicator();
    }
    TCvdVariant value;
    if (!PartValue(record, i, value)) continue;
    if (!PrepareText(services, value, type, length, hasNull)) continue;
    // A NULL that the part has no indicator for is left as zero bytes.
    if (!hasNull && value.ValueType() == mtNull) continue;
    CvdRelation::PutFieldVariant(part, type, 0, static_cast<uint16_t>(length), value, level,
                                 hasNull);
  }
}

// Fills the parts below level 4. Each value that is not a link is prepared in a zeroed buffer
// first, because the column can be longer than its part and the text count has to be corrected
// before the bytes are cut.
void TCvdKeyBuilder::BuildOld(const uint8_t* record, uint8_t* parts) {
  TCvdServices& services = relation_.Services();
  int32_t offset = 0;
  for (int i = 1; i <= entries_; ++i) {
    const uint16_t raw = index_fields::RawColumn(fields_, i);
    const int32_t length = std::min(int32_t{index_fields::Length(fields_, i)}, kOldScratch);
    const uint16_t type = index_fields::TypeCode(fields_, i);
    uint8_t* part = parts + offset;
    // Moves on by the full length even if the part was clamped above, to stay in step with the
    // comparer's offsets.
    offset += index_fields::Length(fields_, i);
    const bool expression = i == 1 && raw == index_fields::kExpressionColumn;
    if (!expression && type == ctIntegerKey) {
      if (length >= 4) ThvMemory::WriteInteger(part, 0, LinkReference(record, raw & 0x3FFF));
      continue;
    }
    if (!expression && raw == index_fields::kExpressionColumn) continue;  // filled by its inserter
    uint8_t scratch[kOldScratch] = {};
    bool filled = false;
    if (!expression && (raw & kVariableBit) == 0) {
      const int column = raw & 0x3FFF;
      if (column < 1 || column > relation_.ColumnCount()) continue;
      const TCvdColumnDef& def = relation_.GetColumnDef(column);
      if (def.Type() == type) {
        const int32_t bytes =
            std::min<int32_t>(def.Size() - (def.HasNullIndicator() ? 1 : 0), kOldScratch);
        std::memcpy(scratch, record + def.Offset(), static_cast<size_t>(std::max(bytes, 0)));
        filled = true;
      }
    }
    if (!filled) {
      TCvdVariant value;
      if (!PartValue(record, i, value)) continue;
      if (!PrepareText(services, value, type, length, false)) continue;
      if (value.ValueType() == mtNull) continue;
      // Below level 2 an expression's Float is a 6-byte real.
      const int16_t encoding = expression && relation_.GetLevel() < 2 ? 1 : kNewestTableLevel;
      CvdRelation::PutFieldVariant(scratch, type, 0, static_cast<uint16_t>(length), value, encoding,
                                   false);
    }
    if (type == ctString) {
      if (services.CaretOption) {
        std::string s(ShortChars(scratch, kOldScratch));
        ReplaceCaret(s);
        std::memcpy(scratch + 1, s.data(), s.size());
      }
      // A 20-character text from a 31-byte column going into an 11-byte part gets the count 10;
      // the copy below then takes the count and 10 characters.
      scratch[0] = static_cast<uint8_t>(std::min<int32_t>(scratch[0], std::max(length - 1, 0)));
    } else if (type == ctWideString) {
      const int32_t count =
          std::min<int32_t>(ThvMemory::ReadSmallInt(scratch, 0), std::max((length - 2) / 2, 0));
      ThvMemory::WriteSmallInt(scratch, 0, static_cast<uint16_t>(count));
    }
    std::memcpy(part, scratch, static_cast<size_t>(length));
  }
}

// ---- the relation's services -------------------------------------------------------------

int16_t TCvdRelation::CompileIndexFieldsText(std::string_view text, TCvdIndexFields& fields) {
  // The coder has the first say if the session has one. The local parser covers plain column
  // lists; what it hands back as kNeedsLanguage becomes a bad definition here, with the fields
  // cleared.
  if (TCvdCoder* coder = services_.Coder()) return coder->CompileIndexFields(text, handle_, fields);
  const int16_t rc = ParseIndexFieldsLocally(text, fields);
  if (rc != kNeedsLanguage) return rc;
  ClearIndexFields(fields);
  services_.SetError(kErrBadIndexDefinition, text);
  return -kErrBadIndexDefinition;
}

// Reads comma-separated items of sign, column, colon and width. In "-Name:10, 3" the first entry
// is descending with length 11, if Name is a String of at least 11 bytes, and the second is column
// 3 at full size. Returns 0, a negative code or kNeedsLanguage; after a failure fields may be
// partly filled, so the caller has to look at the result first.
int16_t TCvdRelation::ParseIndexFieldsLocally(std::string_view text, TCvdIndexFields& fields) {
  ClearIndexFields(fields);
  const std::string_view whole = Trim(text);
  auto fail = [&](int code, std::string_view argument) {
    services_.SetError(code, argument);
    return static_cast<int16_t>(-code);
  };
  if (whole.empty()) return fail(kErrIncompleteExpression, "");
  auto toCoder = [&]() -> int16_t { return kNeedsLanguage; };
  if (whole.front() == '(') return toCoder();
  int entry = 0;
  int32_t total = 0;
  size_t start = 0;
  for (;;) {
    size_t comma = whole.find(',', start);
    const bool last = comma == std::string_view::npos;
    if (last) comma = whole.size();
    // A comma at the end or two in a row give an empty item, which fails in the last branch below.
    std::string_view item = Trim(whole.substr(start, comma - start));
    start = comma + 1;
    bool descending = false;
    if (!item.empty() && (item.front() == '-' || item.front() == '+')) {
      descending = item.front() == '-';
      item = Trim(item.substr(1));
    }
    int32_t width = -1;
    if (const size_t colon = item.rfind(':'); colon != std::string_view::npos) {
      const std::string_view digits = Trim(item.substr(colon + 1));
      // A width given by a variable is the coder's to read.
      if (!AllDigits(digits))
        return digits.empty() ? fail(kErrBadIndexDefinition, text) : toCoder();
      size_t position = 1;
      width = ScanShortNumber(digits, position);
      if (position != digits.size() + 1 || width < 0) return fail(kErrBadIndexDefinition, text);
      item = Trim(item.substr(0, colon));
    }
    int16_t column = 0;
    if (item.starts_with("${") && item.ends_with("}") && item.size() > 3) {
      // Cuts the two characters in front and the one behind: "${Name}" gives "Name".
      column = ColumnNoByName(item.substr(2, item.size() - 3));
    } else if (AllDigits(item)) {
      size_t position = 1;
      const int32_t n = ScanShortNumber(item, position);
      // Unlike an unknown name, a number outside the columns is not left to the coder as a
      // possible variable and fails at once.
      if (n < 1 || n > ColumnCount()) return fail(kErrBadIndexDefinition, text);
      column = static_cast<int16_t>(n);
    } else if (!item.empty() && item.find_first_of("()+-*/<>=\"'$ {}") == std::string_view::npos) {
      column = ColumnNoByName(item);
    } else {
      return fail(kErrBadIndexDefinition, text);
    }
    // A name that is no column may be a variable of the session.
    if (column < 1) return toCoder();
    if (++entry > kIndexFieldCount) return fail(kErrIndexTooDeep, text);
    const TCvdColumnDef& def = GetColumnDef(column);
    if (!IsIndexableType(def.Type())) return fail(kErrWrongColumnType, def.Name());
    int32_t length = def.Size();
    if ((def.Type() == ctString || def.Type() == ctWideString) && width >= 1 &&
        width + 1 <= def.Size()) {
      // A width is in characters, so one byte is added for the count of a String: 10 gives 11. A
      // width that does not fit the column, such as 40 for a 31-byte String, is ignored and the
      // full size stays.
      length = width + 1;
    }
    total += length;
    index_fields::SetEntry(fields, entry,
                           static_cast<uint16_t>(column | (descending ? kDescendingBit : 0)),
                           static_cast<uint16_t>(length), static_cast<uint8_t>(def.Type()));
    if (last) break;
  }
  if (total > MaxKeyLength()) return fail(kErrKeyTooLong, text);
  return 0;
}

// Checks a field list against the relation's present columns. BuildIndex and EnsureIndexOpen call
// it before keys are built, because columns or lengths that do not fit would carry the builders
// beyond the record or the key buffer.
bool TCvdRelation::ValidateIndexFields(const TCvdIndexFields& fields) {
  const int maxEntries = MaxIndexFields();
  int32_t total = 0;
  for (int i = 1; i <= maxEntries; ++i) {
    const uint16_t raw = index_fields::RawColumn(fields, i);
    if (raw == 0) break;
    if (raw == index_fields::kExpressionColumn) {
      // Only the first entry marks an expression; a later one is a plain
      // part of its own length.
      total += i == 1 ? 256 : index_fields::Length(fields, i);
      continue;
    }
    // The variable bit stays in, so an entry for a variable gives 16384 or more and fails the
    // range test, unless the relation had that many columns.
    const int column = raw & 0x7FFF;
    const uint16_t type = index_fields::TypeCode(fields, i);
    const int32_t length = index_fields::Length(fields, i);
    if (column < 1 || column > ColumnCount()) return false;
    if (type == ctIntegerKey) {
      // The link value is the column-th 32-bit word of the record.
      if (int64_t{column} * 4 > GetRecordSize()) return false;
    } else {
      const TCvdColumnDef& def = GetColumnDef(column);
      if (def.Type() != type || !IsIndexableType(type)) return false;
      // Text parts may be shorter than their column, while the other types have to keep its exact
      // size because their values cannot be cut.
      if (type != ctString && type != ctWideString && length != def.Size()) return false;
    }
    total += length;
  }
  if (total <= 0 || total > MaxKeyLength()) return false;
  // The record number accounts for the 4: parts of 4 and 11 bytes need a key size of 19. An
  // expression is exempt, because its total was counted as a flat 256 and not by its length.
  return index_fields::KeySizeOf(fields, maxEntries - 1) == total + 4 ||
         index_fields::RawColumn(fields, 1) == index_fields::kExpressionColumn;
}

void TCvdRelation::FormatIndexFields(const TCvdIndexFields& fields, bool plainNames,
                                     std::string& text, uint16_t lengthMode, bool numbers) {
  text.clear();
  // Appends the length as a colon and a number. Mode 0 writes none, mode 1 leaves out a length
  // equal to the column's size, and other modes write it every time.
  auto suffix = [&](int i, int column) {
    const int32_t length = index_fields::Length(fields, i);
    const uint16_t type = index_fields::TypeCode(fields, i);
    if (lengthMode == 0) return;
    if (lengthMode == 1 && column >= 1 && column <= ColumnCount() &&
        GetColumnDef(column).Size() == length) {
      return;
    }
    int32_t n = length;
    // Shows characters again, the reverse of the parser: a String length of 11 is written as 10.
    if (type == ctString) n = length - 1;
    if (type == ctWideString) n = length / 2 - 1;
    std::string digits = std::to_string(n);
    if (digits.size() > 3) digits.resize(3);
    text += ':';
    text += digits;
  };
  if (index_fields::RawColumn(fields, 1) == index_fields::kExpressionColumn) {
    text.assign(1, '(');
    text.append(reinterpret_cast<const char*>(fields.data() + 11), fields[10]);
    text += ')';
    // Column 0 is outside the columns, so mode 1 writes the length too.
    if (lengthMode > 0) suffix(1, 0);
    return;
  }
  const int maxEntries = MaxIndexFields();
  for (int i = 1; i <= maxEntries; ++i) {
    const uint16_t raw = index_fields::RawColumn(fields, i);
    if (raw == 0) break;
    if (i > 1) text += ", ";
    if ((raw & kDescendingBit) != 0) text += '-';
    const int column = raw & 0x7FFF;
    if (numbers) {
      std::string digits = std::to_string(column);
      if (digits.size() > 4) digits.resize(4);
      if (!plainNames) text += '$';
      text += digits;
    } else if (column < 1 || column > ColumnCount()) {
      // Stands for a number outside the columns, such as the 32767 that a later 0xFFFF entry gives
      // once its top bit is masked off.
      text += '?';
    } else if (plainNames) {
      text += GetColumnDef(column).Name();
    } else {
      text += "${" + GetColumnDef(column).Name() + "}";
    }
    suffix(i, column);
  }
}

void TCvdRelation::BuildKey(const uint8_t* record, const TCvdIndexFields& fields, uint8_t* key,
                            int32_t recordNo) {
  // Sets up a builder for one key, which includes compiling an expression. For many keys
  // KeyBuilderOf keeps one prepared.
  TCvdKeyBuilder(*this, fields).Build(record, key, recordNo);
}

bool TCvdRelation::CompareKeys(const uint8_t* key1, const uint8_t* key2, bool& unique,
                               const TCvdIndexFields& fields) {
  return TCvdKeyComparer(*this, fields).Less(key1, key2, unique);
}

bool TCvdRelation::KeysMatch(const uint8_t* searchKey, const uint8_t* foundKey,
                             const TCvdIndexFields& fields) {
  return TCvdKeyComparer(*this, fields).Match(searchKey, foundKey);
}

// Returns the first slot that serves the fields, the slot of a new temporary index if createTemp
// allows one, or a negative number.
int16_t TCvdRelation::FindIndexForFields(const TCvdIndexFields& fields, bool exact,
                                         bool createTemp) {
  const bool expression = index_fields::RawColumn(fields, 1) == index_fields::kExpressionColumn;
  for (int16_t slot = GetFirstIndexNo(); slot <= GetLastIndexNo(); ++slot) {
    // Indexes that cannot be opened are passed over. Key counts are not compared, so the search
    // does not rebuild an index because its count differs.
    if (GetIndex(slot) == nullptr || !EnsureIndexOpen(slot, false)) continue;
    const TCvdIndexFields& own = GetIndex(slot)->Fields();
    const bool ownExpression = index_fields::RawColumn(own, 1) == index_fields::kExpressionColumn;
    if (expression || ownExpression) {
      TCvdCoder* coder = services_.Coder();
      if (expression && ownExpression && coder != nullptr &&
          coder->SameCode(handle_,
                          os::AnsiToWide(std::string_view(
                              reinterpret_cast<const char*>(fields.data() + 11), fields[10])),
                          os::AnsiToWide(std::string_view(
                              reinterpret_cast<const char*>(own.data() + 11), own[10])))) {
        return slot;
      }
      continue;
    }
    bool matches = false;
    for (int i = 1; i <= kIndexFieldCount; ++i) {
      const uint16_t column = index_fields::RawColumn(fields, i);
      const uint16_t ownColumn = index_fields::RawColumn(own, i);
      if (column == 0) {
        // The wanted list is at its end. Without exact, the index may have further columns: a
        // search for A fits an index on A, B.
        matches = !exact || ownColumn == 0;
        break;
      }
      if (column != ownColumn) break;
      const uint16_t length = index_fields::Length(fields, i);
      const uint16_t ownLength = index_fields::Length(own, i);
      if (length == ownLength) continue;
      const bool lastOwn = i == kIndexFieldCount || index_fields::RawColumn(own, i + 1) == 0;
      // A shorter wanted part is accepted only in the index's last entry: length 11 fits an index
      // that ends in length 21 of the same column. Further forward, the rest of that text would
      // come before the next wanted column in the order.
      if (exact || length > ownLength || !lastOwn) break;
    }
    if (matches) return slot;
  }
  if (createTemp && !IsReadOnly() && GetRecordCount() >= 0) return CreateTempIndex(fields, false);
  return -1;
}

int16_t TCvdRelation::FindIndexForShortFields(const TCvdIndexFields& fields, bool exact,
                                              bool createTemp) {
  TCvdIndexFields wide;
  CopyShortIndexFields(wide, fields);
  return FindIndexForFields(wide, exact, createTemp);
}

// Compares column words alone, so lengths play no part even with exact: "Name:5" finds an index on
// Name at full size. A text that does not compile gives -1, like no match.
int16_t TCvdRelation::FindIndexForText(std::string_view fieldText, bool exact) {
  TCvdIndexFields fields;
  if (CompileIndexFieldsText(fieldText, fields) < 0) return -1;
  for (int16_t slot = GetFirstIndexNo(); slot <= GetLastIndexNo(); ++slot) {
    if (GetIndex(slot) == nullptr || !EnsureIndexOpen(slot, false)) continue;
    const TCvdIndexFields& own = GetIndex(slot)->Fields();
    for (int i = 1; i <= kIndexFieldCount; ++i) {
      const uint16_t column = index_fields::RawColumn(fields, i);
      const uint16_t ownColumn = index_fields::RawColumn(own, i);
      if (column == 0) {
        if (!exact || ownColumn == 0) return slot;
        break;
      }
      if (column != ownColumn) break;
    }
  }
  return -1;
}

bool TCvdRelation::GetKeyFieldValue(const uint8_t* key, int16_t indexNo, TCvdVariant& value,
                                    int column, int mode) {
  // Only mode 2 reads from a key; with another mode the caller gets false and value is not
  // touched.
  if (mode != 2 || GetIndex(indexNo) == nullptr || !EnsureIndexOpen(indexNo, false)) return false;
  const TCvdIndexFields& fields = GetIndex(indexNo)->Fields();
  if (index_fields::RawColumn(fields, 1) == index_fields::kExpressionColumn) return false;
  if (column < 1 || column > ColumnCount()) return false;
  const int count = index_fields::FieldsCount(fields, MaxIndexFields() - 1);
  int32_t offset = 4;
  for (int i = 1; i <= count; ++i) {
    const uint16_t raw = index_fields::RawColumn(fields, i);
    const uint16_t length = index_fields::Length(fields, i);
    if ((raw & kVariableBit) == 0 && (raw & 0x3FFF) == column) {
      const bool nullByte = GetLevel() >= 4 && GetColumnDef(column).HasNullIndicator();
      CvdRelation::GetFieldVariant(key, index_fields::TypeCode(fields, i),
                                   static_cast<uint32_t>(offset), value, length, nullByte, Level());
      return true;
    }
    offset += length;
  }
  return false;
}

// Returns the number of the entry that holds the column in full, or -1. Offset counts from the
// first part, without the 4 bytes of the record number that GetKeyFieldValue includes: after a
// 4-byte part it is 4, not 8. Without an index offset is 0, while a failed search sets 0xFFFF.
int16_t TCvdRelation::KeyFieldPosition(int column, int16_t indexNo, uint16_t& offset) {
  TCvdIndexFile* index = GetIndex(indexNo);
  offset = 0;
  if (index == nullptr) return -1;
  const TCvdIndexFields& fields = index->Fields();
  if (index_fields::RawColumn(fields, 1) == index_fields::kExpressionColumn) {
    offset = 0xFFFF;
    return -1;
  }
  uint16_t at = 0;
  for (int i = 1; i <= kShortIndexFieldCount; ++i) {
    const uint16_t raw = index_fields::RawColumn(fields, i);
    if (raw == 0) break;
    const int32_t length = index_fields::Length(fields, i);
    if ((raw & 0x3FFF) == column && (raw & kVariableBit) == 0) {
      // A part shorter than its column does not hold the whole value and ends the search without a
      // result.
      if (column < 1 || column > ColumnCount() || length < GetColumnDef(column).Size()) break;
      offset = at;
      return static_cast<int16_t>(i);
    }
    at = static_cast<uint16_t>(at + length);
  }
  offset = 0xFFFF;
  return -1;
}

}  // namespace cvd
