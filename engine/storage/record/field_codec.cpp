// The record buffer codec: readers and writers of one column field per type
// (layouts in field_codec.h).
#include "engine/storage/record/field_codec.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/code_page.h"
#include "engine/storage/record/column_type.h"

namespace cvd::CvdFieldCodec {

namespace {

// Strings, characters and floats all switch their stored form at this level. Reader and writer
// must test the same constant, or bytes written in one form would be decoded in the other.
constexpr int16_t kFirstAnsiLevel = 2;  // below: code page 850 text, 6-byte reals

// ---- Null indicator -----------------------------------------------------------

bool Present(const uint8_t* buffer, uint32_t offset, uint16_t size, bool nullable) {
  // A field without a null byte cannot say NULL and so counts as present. The size test keeps
  // offset + size - 1 from landing before the field. With offset 10 and size 5 the indicator is
  // byte 14; any nonzero byte there means present, although MarkNull writes only 1.
  if (!nullable || size == 0) return true;
  return buffer[offset + size - 1] != 0;
}

// In a column without a null byte this does nothing, so a NULL stored there leaves no mark, and
// the next reader judges by the value bytes alone.
void MarkNull(uint8_t* buffer, uint32_t offset, uint16_t size, bool nullable, bool isNull) {
  if (nullable && size != 0) buffer[offset + size - 1] = isNull ? 0 : 1;
}

// Bytes before the null byte.
int RawSize(uint16_t size, bool nullable) { return static_cast<int>(size) - (nullable ? 1 : 0); }

// A field smaller than its type's value (a damaged or forged column
// definition) is never read or written past its end: it reads as the zero
// value, not present, and a write leaves it alone.
bool Holds(uint16_t size, bool nullable, int bytes) { return RawSize(size, nullable) >= bytes; }

// The size checks and the choice of layout both depend on this width. A nullable float takes at
// least 7 bytes at level 1 and 9 bytes from level 2 on.
int FloatBytes(int16_t level) { return level < kFirstAnsiLevel ? 6 : 8; }

// ---- String layouts -------------------------------------------------------------

enum class TStringLayout { kNone, kOneChar, kShortLength, kLongLength };

// GetStringField and PutStringField both take their layout from this result, which keeps the two
// directions in step.
struct TStringField {
  TStringLayout Layout;
  // Excludes the length prefix and the null byte. It bounds the copy on reading and the cut on
  // writing.
  int Capacity;  // characters the field holds
};

// The layout is not stored anywhere; it follows from the column size alone. A nullable field of
// size 21 has 20 raw bytes, so it gets a 1-byte length and room for 19 characters.
TStringField StringFieldOf(uint16_t size, bool nullable) {
  const int raw = RawSize(size, nullable);
  // Raw size is 0 when the field is only a null byte, and -1 for a nullable field of size 0.
  if (raw <= 0) return {TStringLayout::kNone, 0};
  if (raw == 1) return {TStringLayout::kOneChar, 1};
  // The largest short field has 256 raw bytes either way: size 256 without a null byte, 257 with
  // one. Its capacity is then 255, the highest count a length byte can express.
  if (size < 257 || (size == 257 && nullable)) return {TStringLayout::kShortLength, raw - 1};
  return {TStringLayout::kLongLength, raw - 2};
}

// Half a unit left at the end is not used: a nullable field of size 23 has 22 raw bytes, and (22 -
// 2) / 2 gives 10 units. The lower bound keeps the result from going negative when the count
// itself has no room.
int WideCapacity(uint16_t size, bool nullable) {
  return std::max(0, (RawSize(size, nullable) - 2) / 2);
}

}  // namespace

// Uses the same minimum sizes as the readers and writers, so a caller can learn beforehand that a
// write would be skipped. Most writers return nothing and cannot report it themselves.
bool FieldHolds(uint16_t type, uint16_t size, bool nullable, int16_t level) noexcept {
  switch (type) {
    case ctChar:
    case ctByte:
    case ctBoolean:
    case ctEnum: return Holds(size, nullable, 1);
    // Time has layouts of 2, 4 and 8 bytes, so only the shortest is required here; the actual raw
    // size selects the layout later.
    case ctSmallInt:
    case ctTime: return Holds(size, nullable, 2);
    case ctFloat: return Holds(size, nullable, FloatBytes(level));
    case ctDate:
    case ctMemo:
    case ctBlob:
    case ctWideMemo:
    case ctAutoInc:
    case ctLongInt:
    case ctIntegerKey: return Holds(size, nullable, 4);
    // GetLinkField and PutLinkField take no size, so this test has to come before them. A nullable
    // link of exactly 4 bytes passes, while a nullable LongInt needs 5.
    case ctLink: return size >= 4;  // its null byte, if any, is never read
    case ctTimeStamp:
    case ctLargeInt: return Holds(size, nullable, 8);
    case ctGuid: return Holds(size, nullable, 16);
    default: return true;
  }
}

// ===== Readers =====

bool GetStringField(const uint8_t* buffer, uint32_t offset, uint16_t size, std::string& value,
                    int16_t level, bool nullable) {
  // The stored text is delivered even when the null byte says NULL, so a caller must use the
  // result, not an empty value, to recognise NULL.
  const TStringField field = StringFieldOf(size, nullable);
  const uint8_t* p = buffer + offset;
  switch (field.Layout) {
    case TStringLayout::kNone: value.clear(); break;
    case TStringLayout::kOneChar:
      // The zero byte stands for the empty string, so this layout cannot hold a NUL character as
      // text.
      value = p[0] == 0 ? std::string() : std::string(1, static_cast<char>(p[0]));
      break;
    case TStringLayout::kShortLength: {
      // A length byte of 200 in a field with room for 19 characters yields 19, which keeps the
      // copy inside the field.
      const int n = std::min<int>(p[0], field.Capacity);
      value.assign(reinterpret_cast<const char*>(p + 1), n);
      break;
    }
    case TStringLayout::kLongLength: {
      const int n = std::min<int>(ThvMemory::ReadSmallInt(p, 0), field.Capacity);
      value.assign(reinterpret_cast<const char*>(p + 2), n);
      break;
    }
  }
  // Conversion comes after the layout is decoded, so the length and the zero test above work on
  // the bytes as stored.
  if (level < kFirstAnsiLevel) OemToAnsiStr(value);
  return Present(buffer, offset, size, nullable);
}

bool GetCharField(const uint8_t* buffer, uint32_t offset, uint16_t size, char& value, int16_t level,
                  bool nullable) {
  // Without this test, a nullable field of size 1 would deliver its null indicator as the
  // character.
  if (!Holds(size, nullable, 1)) {
    value = '\0';
    return false;
  }
  uint8_t c = buffer[offset];
  if (level < kFirstAnsiLevel) c = OemToAnsiChar(c);
  value = static_cast<char>(c);
  return Present(buffer, offset, size, nullable);
}

bool GetFloatField(const uint8_t* buffer, uint32_t offset, uint16_t size, double& value,
                   int16_t level, bool nullable) {
  // Present alone is not enough, because it answers true for a size of 0; the size test must come
  // first and stop the read.
  const bool present =
      Holds(size, nullable, FloatBytes(level)) && Present(buffer, offset, size, nullable);
  if (!present) {
    value = 0.0;
  } else {
    value = level < kFirstAnsiLevel ? ThvMemory::ReadReal48(buffer, offset)
                                    : ThvMemory::ReadDouble(buffer, offset);
  }
  return present;
}

bool GetEnumField(const uint8_t* buffer, uint32_t offset, uint16_t size, uint8_t& value,
                  int16_t /*level*/, bool nullable) {
  // The condition covers both tests, so a short field and a NULL both give 0. Since the result is
  // taken from the value, a stored 0 counts as absent even in a column without a null byte.
  value = Holds(size, nullable, 1) && Present(buffer, offset, size, nullable) ? buffer[offset] : 0;
  return value != 0;
}

bool GetGuidField(const uint8_t* buffer, uint32_t offset, uint16_t size, TGuid& value,
                  int16_t /*level*/, bool nullable) {
  const bool present = Holds(size, nullable, 16) && Present(buffer, offset, size, nullable);
  value = present ? ThvMemory::ReadGuid(buffer, offset) : TGuid{};
  return present;
}

bool GetSmallIntField(const uint8_t* buffer, uint32_t offset, uint16_t size, int16_t& value,
                      int16_t /*level*/, bool nullable) {
  const bool present = Holds(size, nullable, 2) && Present(buffer, offset, size, nullable);
  // The cast makes the two bytes signed: FF FF reads as -1.
  value = present ? static_cast<int16_t>(ThvMemory::ReadSmallInt(buffer, offset)) : 0;
  return present;
}

bool GetIntegerField(const uint8_t* buffer, uint32_t offset, uint16_t size, int32_t& value,
                     int16_t /*level*/, bool nullable) {
  // A stored 0 and a NULL both deliver 0; only the result tells them apart.
  const bool present = Holds(size, nullable, 4) && Present(buffer, offset, size, nullable);
  value = present ? ThvMemory::ReadInteger(buffer, offset) : 0;
  return present;
}

bool GetLargeIntField(const uint8_t* buffer, uint32_t offset, uint16_t size, int64_t& value,
                      int16_t /*level*/, bool nullable) {
  const bool present = Holds(size, nullable, 8) && Present(buffer, offset, size, nullable);
  value = present ? ThvMemory::ReadInt64(buffer, offset) : 0;
  return present;
}

bool GetTimeField(const uint8_t* buffer, uint32_t offset, uint16_t size, TCvdTicks& value,
                  int16_t /*level*/, bool nullable) {
  // The raw size selects the unit, and the stored number is scaled to ticks: a 2-byte 90 becomes
  // 54,000,000,000 ticks, an hour and a half. The value is decoded before the null byte is looked
  // at, so a NULL field may still deliver a time.
  switch (RawSize(size, nullable)) {
    case 2:
      value = static_cast<int16_t>(ThvMemory::ReadSmallInt(buffer, offset)) * kTicksPerMinute;
      break;
    case 4: value = ThvMemory::ReadInteger(buffer, offset) * kTicksPerMillisecond; break;
    case 8: value = ThvMemory::ReadInt64(buffer, offset); break;
    // Callers should give value a starting content, as GetFieldVariant does with 0, because this
    // path does not set it.
    default: break;
  }
  return Holds(size, nullable, 2) && Present(buffer, offset, size, nullable);
}

bool GetTimeStampField(const uint8_t* buffer, uint32_t offset, uint16_t size, TCvdTimeStamp& value,
                       int16_t /*level*/, bool nullable) {
  if (!Holds(size, nullable, 8)) {
    value = TCvdTimeStamp{};
    return false;
  }
  // Both words are filled in before the null test, so a NULL field still hands out whatever was
  // stored.
  value.Date = ThvMemory::ReadInteger(buffer, offset);
  value.Time = ThvMemory::ReadInteger(buffer, offset + 4);
  // With a null byte, two zero words are an ordinary present value; only without one do they serve
  // as the sign for "no value".
  if (nullable) return Present(buffer, offset, size, nullable);
  return value.Date != 0 || value.Time != 0;
}

bool GetByteField(const uint8_t* buffer, uint32_t offset, uint16_t size, uint8_t& value,
                  int16_t /*level*/, bool nullable) {
  const bool present = Holds(size, nullable, 1) && Present(buffer, offset, size, nullable);
  value = present ? buffer[offset] : 0;
  return present;
}

bool GetWideStringField(const uint8_t* buffer, uint32_t offset, uint16_t size,
                        std::u16string& value, int16_t /*level*/, bool nullable) {
  // Clearing first makes a field without room for the count read as empty text.
  value.clear();
  if (RawSize(size, nullable) >= 2) {
    // A stored count of 5000 in a nullable field of size 23 is cut to 10 units.
    const int n =
        std::min<int>(ThvMemory::ReadSmallInt(buffer, offset), WideCapacity(size, nullable));
    value.resize(static_cast<size_t>(n));
    // Unit i starts 2 + 2 * i bytes into the field, so unit 3 is read at offset + 8.
    for (int i = 0; i < n; ++i) value[i] = ThvMemory::ReadSmallInt(buffer, offset + 2 + 2 * i);
  }
  return Present(buffer, offset, size, nullable);
}

bool GetLinkField(const uint8_t* buffer, uint32_t offset, int32_t& value, int16_t /*level*/,
                  bool nullable) {
  // Four bytes are read unconditionally; the caller must have checked the field size, for example
  // with FieldHolds.
  value = ThvMemory::ReadInteger(buffer, offset);
  return !(nullable && value == 0);
}

// ===== Writers =====

void PutStringField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull,
                    std::string_view value, int16_t level, bool nullable) {
  // The text is cut to the capacity before anything is stored, so 30 characters for a field that
  // holds 19 lose the last 11 without an error.
  const TStringField field = StringFieldOf(size, nullable);
  std::string text(value.substr(0, static_cast<size_t>(field.Capacity)));
  if (level < kFirstAnsiLevel) AnsiToOemStr(text);
  uint8_t* p = buffer + offset;
  switch (field.Layout) {
    case TStringLayout::kNone: break;
    case TStringLayout::kOneChar: p[0] = text.empty() ? 0 : static_cast<uint8_t>(text[0]); break;
    case TStringLayout::kShortLength:
      // The capacity of this layout is at most 255, so a cut text has a length that fits the byte.
      p[0] = static_cast<uint8_t>(text.size());
      std::memcpy(p + 1, text.data(), text.size());
      break;
    case TStringLayout::kLongLength:
      // The field size is itself 16 bits wide, so the capacity cannot exceed 65533 and the count
      // fits.
      ThvMemory::WriteSmallInt(p, 0, static_cast<uint16_t>(text.size()));
      std::memcpy(p + 2, text.data(), text.size());
      break;
  }
  MarkNull(buffer, offset, size, nullable, isNull);
}

void PutCharField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull, char value,
                  int16_t level, bool nullable) {
  // Returning before MarkNull matters too: a field that is too small keeps its old null byte along
  // with its old value.
  if (!Holds(size, nullable, 1)) return;
  auto c = static_cast<uint8_t>(value);
  buffer[offset] = level < kFirstAnsiLevel ? AnsiToOemChar(c) : c;
  MarkNull(buffer, offset, size, nullable, isNull);
}

int PutFloatField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull, double value,
                  int16_t level, bool nullable) {
  if (!Holds(size, nullable, FloatBytes(level))) return -kErrOutOfRange;
  if (level < kFirstAnsiLevel) {
    TReal48 real;
    // The conversion can throw, so it runs before the first write and the old value survives a
    // failure. It also runs for NULL, so the number passed along with isNull must have a 6-byte
    // form as well.
    try {
      real = ThvMemory::DoubleToReal48(value);
    } catch (const ECvdEngine& e) {
      return -e.ErrorCode();
    }
    ThvMemory::WriteReal48(buffer, offset, real);
  } else {
    ThvMemory::WriteDouble(buffer, offset, value);
  }
  // Reached only once the value is stored, so a failed conversion does not change the null byte.
  MarkNull(buffer, offset, size, nullable, isNull);
  return 0;
}

void PutGuidField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull, const TGuid& value,
                  int16_t /*level*/, bool nullable) {
  if (!Holds(size, nullable, 16)) return;
  ThvMemory::WriteGuid(buffer, offset, value);
  MarkNull(buffer, offset, size, nullable, isNull);
}

void PutSmallIntField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull, int16_t value,
                      int16_t /*level*/, bool nullable) {
  if (!Holds(size, nullable, 2)) return;
  // The cast keeps the bit pattern: -1 is stored as FF FF, which GetSmallIntField turns back into
  // -1.
  ThvMemory::WriteSmallInt(buffer, offset, static_cast<uint16_t>(value));
  MarkNull(buffer, offset, size, nullable, isNull);
}

void PutIntegerField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull, int32_t value,
                     int16_t /*level*/, bool nullable) {
  if (!Holds(size, nullable, 4)) return;
  ThvMemory::WriteInteger(buffer, offset, value);
  MarkNull(buffer, offset, size, nullable, isNull);
}

void PutLargeIntField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull, int64_t value,
                      int16_t /*level*/, bool nullable) {
  if (!Holds(size, nullable, 8)) return;
  ThvMemory::WriteInt64(buffer, offset, value);
  MarkNull(buffer, offset, size, nullable, isNull);
}

void PutTimeField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull, TCvdTicks value,
                  int16_t /*level*/, bool nullable) {
  if (!Holds(size, nullable, 2)) return;
  // The shorter layouts lose precision: 01:30:45 in two bytes is stored as 90 and reads back as
  // 01:30:00.
  switch (RawSize(size, nullable)) {
    case 2:
      ThvMemory::WriteSmallInt(buffer, offset, static_cast<uint16_t>(TicksToWholeMinutes(value)));
      break;
    case 4:
      ThvMemory::WriteInteger(buffer, offset, static_cast<int32_t>(TicksToMilliseconds(value)));
      break;
    case 8: ThvMemory::WriteInt64(buffer, offset, value); break;
    // For a raw size such as 3 the value bytes stay as they were, but the null byte below is still
    // updated.
    default: break;
  }
  MarkNull(buffer, offset, size, nullable, isNull);
}

void PutTimeStampField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull,
                       const TCvdTimeStamp& value, int16_t /*level*/, bool nullable) {
  if (!Holds(size, nullable, 8)) return;
  // In a column without a null byte, a value whose two words are 0 reads back as not present.
  ThvMemory::WriteInteger(buffer, offset, value.Date);
  ThvMemory::WriteInteger(buffer, offset + 4, value.Time);
  MarkNull(buffer, offset, size, nullable, isNull);
}

void PutByteField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull, uint8_t value,
                  int16_t /*level*/, bool nullable) {
  if (!Holds(size, nullable, 1)) return;
  // Enum columns are written here but read by GetEnumField, so a 0 stored for them comes back as
  // absent.
  buffer[offset] = value;
  MarkNull(buffer, offset, size, nullable, isNull);
}

void PutWideStringField(uint8_t* buffer, uint32_t offset, uint16_t size, bool isNull,
                        std::u16string_view value, int16_t /*level*/, bool nullable) {
  if (RawSize(size, nullable) >= 2) {
    const size_t n = std::min(value.size(), static_cast<size_t>(WideCapacity(size, nullable)));
    // A 16-bit field size allows at most 32766 units, so the count always fits its two bytes.
    ThvMemory::WriteSmallInt(buffer, offset, static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i) ThvMemory::WriteSmallInt(buffer, offset + 2 + 2 * i, value[i]);
  }
  MarkNull(buffer, offset, size, nullable, isNull);
}

void PutLinkField(uint8_t* buffer, uint32_t offset, bool isNull, int32_t value) {
  // Zero itself is the NULL mark, and a null byte, if the field has one, is not touched. A value
  // of 0 written to a nullable link therefore reads back as absent.
  ThvMemory::WriteInteger(buffer, offset, isNull ? 0 : value);
}

}  // namespace cvd::CvdFieldCodec
