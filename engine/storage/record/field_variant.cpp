// Column values as engine values: reading, storing, fitting and type
// compatibility (see field_variant.h).
#include "engine/storage/record/field_variant.h"

#include <limits>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/time/date_time.h"
#include "engine/storage/record/field_codec.h"
#include "platform/os/text_codec.h"

namespace cvd::CvdRelation {

namespace {

using namespace CvdFieldCodec;

// Byte order of the text form: the first field and the two 16-bit fields are
// little-endian in storage, the rest is in storage order.
constexpr int kGuidTextOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
// Only capitals are produced, while HexValue also accepts small letters, so a GUID typed in lower
// case comes back in upper case.
constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// The result is signed so that -1 can report a character that is no hex digit; callers must test
// for it before shifting or combining.
int HexValue(char16_t c) noexcept {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Both ends are included. A range whose low end exceeds its high end holds nothing, which the Enum
// case of ValueFitsColumn uses when the column has no values.
bool InRange(int64_t v, int64_t low, int64_t high) { return v >= low && v <= high; }

// The integer range a column type stores; false for types without one.
bool IntegerRange(uint16_t type, int64_t& low, int64_t& high) {
  // For a type without a range, low and high keep what the caller put in them.
  switch (type) {
    case ctSmallInt:
      low = std::numeric_limits<int16_t>::min();
      high = std::numeric_limits<int16_t>::max();
      return true;
    case ctByte:
    case ctBoolean:
    case ctEnum:
      // Boolean and Enum get the whole range of their storage byte here; the narrower limits, 0 to
      // 1 and the number of enum values, are applied by ValueFitsColumn.
      low = 0;
      high = 255;
      return true;
    case ctMemo:
    case ctBlob:
    case ctAutoInc:
    case ctLink:
    case ctLongInt:
    case ctIntegerKey:
      low = std::numeric_limits<int32_t>::min();
      high = std::numeric_limits<int32_t>::max();
      return true;
    case ctLargeInt:
      low = std::numeric_limits<int64_t>::min();
      high = std::numeric_limits<int64_t>::max();
      return true;
    default: return false;
  }
}

bool IsTextType(uint16_t t) {
  // Memo counts as text but Blob does not, so TypesCompatible pairs a Memo with a String and a
  // Blob only with another Blob.
  return t == ctChar || t == ctString || t == ctMemo || t == ctWideString || t == ctWideMemo;
}

bool IsIntegerType(uint16_t t) {
  // Boolean is left out on purpose of TypesCompatible, which lets it match only itself.
  return t == ctSmallInt || t == ctByte || t == ctEnum || t == ctAutoInc || t == ctLink ||
         t == ctLongInt || t == ctLargeInt;
}

int PutInteger(uint8_t* buffer, uint16_t type, uint32_t offset, uint16_t size, bool isNull,
               int64_t v, int16_t level, bool hasNull) {
  // PutFieldVariant passes only types that IntegerRange knows. A new integer type must be added
  // there too, or the starting range of 0 to 0 would refuse every other number.
  int64_t low = 0, high = 0;
  IntegerRange(type, low, high);
  // Checked before any write, which makes the narrowing casts below lossless: 40000 for a SmallInt
  // is refused instead of being stored as -25536.
  if (!isNull && !InRange(v, low, high)) return -kErrOutOfRange;
  // NULL is stored over a zero value, so in a LongInt column without a null byte it reads back as
  // 0.
  if (isNull) v = 0;
  switch (type) {
    case ctSmallInt:
      PutSmallIntField(buffer, offset, size, isNull, static_cast<int16_t>(v), level, hasNull);
      break;
    case ctByte:
    case ctBoolean:
    case ctEnum:
      PutByteField(buffer, offset, size, isNull, static_cast<uint8_t>(v), level, hasNull);
      break;
    // The link writer takes no size; PutFieldVariant has already checked it through FieldHolds.
    case ctLink: PutLinkField(buffer, offset, isNull, static_cast<int32_t>(v)); break;
    case ctLargeInt: PutLargeIntField(buffer, offset, size, isNull, v, level, hasNull); break;
    // Memo, Blob, AutoInc, LongInt and IntegerKey all share the 4-byte signed form.
    default:
      PutIntegerField(buffer, offset, size, isNull, static_cast<int32_t>(v), level, hasNull);
      break;
  }
  return 0;
}

}  // namespace

// The result is always 38 characters: two braces, 32 digits and four hyphens. Stored bytes 78 56
// 34 12 at the start appear as 12345678, because kGuidTextOrder visits them in reverse.
std::u16string GuidToText(const TGuid& guid) {
  std::u16string text = u"{";
  for (int i = 0; i < 16; ++i) {
    // Hyphens go in front of text bytes 4, 6, 8 and 10, which gives digit groups of 8, 4, 4, 4 and
    // 12.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back(u'-');
    const uint8_t b = guid[static_cast<size_t>(kGuidTextOrder[i])];
    text.push_back(kHexDigits[b >> 4]);
    text.push_back(kHexDigits[b & 15]);
  }
  text.push_back(u'}');
  return text;
}

// Reverses GuidToText. The exact length is tested first, so the fixed walk over 32 digits and four
// hyphens ends at position 37, the closing brace, and every index stays inside the text.
bool TextToGuid(std::u16string_view text, TGuid& guid) noexcept {
  if (text.size() != 38 || text.front() != u'{' || text.back() != u'}') return false;
  // Parsing fills a local copy, so the caller's guid is unchanged when the text turns out to be
  // malformed halfway.
  TGuid result{};
  size_t pos = 1;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (text[pos++] != u'-') return false;
    }
    const int hi = HexValue(text[pos]);
    const int lo = HexValue(text[pos + 1]);
    if (hi < 0 || lo < 0) return false;
    pos += 2;
    // The digits are taken in text order and put at the storage position from the same table that
    // GuidToText reads with; the two must share it for a round trip.
    result[static_cast<size_t>(kGuidTextOrder[i])] = static_cast<uint8_t>(hi << 4 | lo);
  }
  guid = result;
  return true;
}

void GetFieldVariant(const uint8_t* buffer, uint16_t type, uint32_t offset, TCvdVariant& value,
                     uint16_t size, bool hasNull, int16_t level) {
  // Each stored type is read by its codec routine, and the negated "present" answer becomes the
  // NULL flag of the value.
  switch (type) {
    case ctChar: {
      char c = 0;
      const bool present = GetCharField(buffer, offset, size, c, level, hasNull);
      // The zero byte is what an empty value stores.
      SetVariantString(value, c == '\0' ? u"" : os::AnsiToWide(std::string_view(&c, 1)), !present);
      return;
    }
    case ctString: {
      std::string s;
      const bool present = GetStringField(buffer, offset, size, s, level, hasNull);
      SetVariantString(value, os::AnsiToWide(s), !present);
      return;
    }
    case ctWideString: {
      std::u16string s;
      const bool present = GetWideStringField(buffer, offset, size, s, level, hasNull);
      SetVariantString(value, s, !present);
      return;
    }
    case ctSmallInt: {
      int16_t v = 0;
      const bool present = GetSmallIntField(buffer, offset, size, v, level, hasNull);
      SetVariantInteger(value, !present, v);
      return;
    }
    case ctByte:
    case ctBoolean: {
      uint8_t v = 0;
      const bool present = GetByteField(buffer, offset, size, v, level, hasNull);
      // Any nonzero byte reads as 1, so a Boolean stored as 255 equals one stored as 1.
      SetVariantInteger(value, !present, type == ctBoolean ? (v != 0 ? 1 : 0) : v);
      return;
    }
    case ctEnum: {
      uint8_t v = 0;
      // Because the reader reports 0 as absent, an enum of 0 is flagged NULL even in a column that
      // has no null byte.
      const bool present = GetEnumField(buffer, offset, size, v, level, hasNull);
      SetVariantInteger(value, !present, v);
      return;
    }
    case ctAutoInc:
    case ctLongInt:
    case ctIntegerKey: {
      int32_t v = 0;
      const bool present = GetIntegerField(buffer, offset, size, v, level, hasNull);
      SetVariantInteger(value, !present, v);
      return;
    }
    case ctLink: {
      int32_t v = 0;
      // The size test must stand first: the link reader would fetch four bytes whatever the field
      // size. A short field leaves v at 0 and is flagged NULL.
      const bool present =
          FieldHolds(type, size, hasNull, level) && GetLinkField(buffer, offset, v, level, hasNull);
      SetVariantInteger(value, !present, v);
      return;
    }
    case ctLargeInt: {
      int64_t v = 0;
      const bool present = GetLargeIntField(buffer, offset, size, v, level, hasNull);
      SetVariantInteger(value, !present, v);
      return;
    }
    case ctFloat: {
      double v = 0;
      const bool present = GetFloatField(buffer, offset, size, v, level, hasNull);
      SetVariantFloat(value, !present, mtFloat, v);
      return;
    }
    case ctDate: {
      // Without a null byte, a packed date of 0 is still reported as present, so it has to be
      // recognised here to become NULL.
      int32_t packed = 0;
      const bool present = GetIntegerField(buffer, offset, size, packed, level, hasNull);
      // A damaged date of day number 0 (year 0, month 1, day 0) is no date:
      // as a value it would be written back as 0, which reads as NULL.
      const TCvdDayNumber day = present && packed != 0 ? DateToDayNumber(packed) : 0;
      if (day == 0) {
        SetVariantNull(value);
      } else {
        SetVariantDate(value, day);
      }
      return;
    }
    case ctTime: {
      // The starting 0 matters for field sizes the reader does not decode, where ticks would
      // otherwise be uninitialised.
      TCvdTicks ticks = 0;
      if (!GetTimeField(buffer, offset, size, ticks, level, hasNull)) {
        SetVariantNull(value);
      } else {
        SetVariantTime(value, ticks);
      }
      return;
    }
    case ctTimeStamp: {
      TCvdTimeStamp ts;
      const bool present = GetTimeStampField(buffer, offset, size, ts, level, hasNull);
      // A missing date makes the whole value NULL. With no null byte, date 0 and time 5000 count
      // as present to the reader but still end as NULL here.
      if (!present || ts.Date == 0) {
        SetVariantNull(value);
      } else {
        SetVariantTimeStamp(value, ts);
      }
      return;
    }
    case ctGuid: {
      TGuid guid{};
      const bool present = GetGuidField(buffer, offset, size, guid, level, hasNull);
      SetVariantString(value, GuidToText(guid), !present);
      return;
    }
    // Nothing is read from the buffer; the answer is a fixed 0 that is not NULL.
    case ctRelation: SetVariantInteger(value, false, 0); return;
    default:  // memo, blob and wide-memo references; no column types
      // The value keeps its earlier content, so a caller must not take it for a column value.
      return;
  }
}

int PutFieldVariant(uint8_t* buffer, uint16_t type, uint32_t offset, uint16_t size,
                    const TCvdVariant& value, int16_t level, bool hasNull) {
  // A field too small for its type (a damaged column definition) is left
  // alone rather than written past its end.
  if (!FieldHolds(type, size, hasNull, level)) return -kErrOutOfRange;
  // A NULL is accepted whatever its tag. The tag tests below concern real values only, and a
  // mismatch returns before any byte of the field changes.
  const bool isNull = VariantIsNull(value);
  const TMelloType tag = value.ValueType();
  switch (type) {
    case ctChar: {
      if (!isNull && tag != mtString) return -kErrTypeMismatch;
      const std::u16string& text = value.Text();
      // Empty text is stored exactly like NULL, so in a nullable column it reads back as NULL. Of
      // longer text only the first character is kept: "AB" stores A.
      const bool empty = isNull || text.empty();
      // The 8-bit form of the character, as a String column stores it ('?'
      // for a character Windows-1252 lacks).
      const char c = empty ? '\0' : static_cast<char>(os::WideCharToAnsi(text[0]));
      PutCharField(buffer, offset, size, empty, c, level, hasNull);
      return 0;
    }
    case ctString:
      if (!isNull && tag != mtString) return -kErrTypeMismatch;
      // The text is first narrowed to 8 bits; the codec then cuts it to the field and, below level
      // 2, converts it to code page 850. None of these steps reports a loss.
      PutStringField(buffer, offset, size, isNull, os::WideToAnsi(value.Text()), level, hasNull);
      return 0;
    case ctWideString:
      if (!isNull && tag != mtString) return -kErrTypeMismatch;
      PutWideStringField(buffer, offset, size, isNull, value.Text(), level, hasNull);
      return 0;
    case ctSmallInt:
    case ctByte:
    case ctBoolean:
    case ctEnum:
    case ctMemo:
    case ctBlob:
    case ctAutoInc:
    case ctLink:
    case ctLongInt:
    case ctIntegerKey:
    case ctLargeInt:
      if (!isNull && tag != mtInteger) return -kErrTypeMismatch;
      // The number is replaced by 0 for NULL, so AsInteger is asked only of an integer value.
      return PutInteger(buffer, type, offset, size, isNull, isNull ? 0 : value.AsInteger(), level,
                        hasNull);
    case ctFloat: {
      double v = 0;
      if (tag == mtFloat) {
        v = value.AsFloat();
      } else if (tag == mtInteger) {
        v = static_cast<double>(value.AsInteger());
      } else if (!isNull) {
        return -kErrTypeMismatch;
      }
      // The codec's own result is passed on, since a value can lack a 6-byte real form below level
      // 2.
      return PutFloatField(buffer, offset, size, isNull, v, level, hasNull);
    }
    case ctDate:
      if (!isNull && tag != mtDate) return -kErrTypeMismatch;
      PutIntegerField(buffer, offset, size, isNull,
                      isNull ? 0 : DayNumberToDate(value.AsDayNumber()), level, hasNull);
      return 0;
    case ctTime:
      if (!isNull && tag != mtTime) return -kErrTypeMismatch;
      PutTimeField(buffer, offset, size, isNull, isNull ? 0 : value.AsTicks(), level, hasNull);
      return 0;
    case ctTimeStamp:
      if (!isNull && tag != mtTimeStamp) return -kErrTypeMismatch;
      PutTimeStampField(buffer, offset, size, isNull,
                        isNull ? TCvdTimeStamp{} : value.AsTimeStamp(), level, hasNull);
      return 0;
    case ctGuid: {
      TGuid guid{};
      // The text is parsed before the write, so malformed text leaves the stored GUID in place.
      // NULL stores sixteen zero bytes.
      if (!isNull) {
        if (tag != mtString) return -kErrTypeMismatch;
        if (!TextToGuid(value.Text(), guid)) return -kErrTextNotAllowed;
      }
      PutGuidField(buffer, offset, size, isNull, guid, level, hasNull);
      return 0;
    }
    default:  // Relation, wide-memo references, form placeholders
      // Answers success although no byte is written.
      return 0;
  }
}

// Stricter than PutFieldVariant, which cuts long strings and takes any byte for Boolean and Enum.
// A caller that must not lose data has to ask here before storing.
bool ValueFitsColumn(const TCvdColumnDef& def, const TCvdVariant& value) noexcept {
  try {
    // NULL is settled first, so the cases below can rely on a value with a meaningful tag.
    if (VariantIsNull(value)) return def.IsNullable();
    const TMelloType tag = value.ValueType();
    const uint16_t type = def.Type();
    switch (type) {
      case ctChar: return tag == mtString && value.Text().size() <= 1;
      case ctString: {
        if (tag != mtString) return false;
        const std::u16string& text = value.Text();
        // Converting to 8 bits and back shows whether the text survives storage: a character the
        // ANSI code page lacks returns as something else, and the comparison fails.
        return text.size() <= static_cast<size_t>(def.GetCharLength()) &&
               os::AnsiToWide(os::WideToAnsi(text)) == text;
      }
      case ctWideString:
        return tag == mtString && value.Text().size() <= static_cast<size_t>(def.GetCharLength());
      case ctSmallInt:
      case ctByte:
      case ctLongInt:
      case ctLargeInt: {
        int64_t low = 0, high = 0;
        IntegerRange(type, low, high);
        return tag == mtInteger && InRange(value.AsInteger(), low, high);
      }
      case ctBoolean: return tag == mtInteger && InRange(value.AsInteger(), 0, 1);
      case ctEnum: {
        if (tag != mtInteger) return false;
        // A definition that is not an enum definition counts as having no values, which leaves
        // only 0 in a nullable column.
        const auto* e = dynamic_cast<const TCvdEnumColumnDef*>(&def);
        const int64_t count = e != nullptr ? static_cast<int64_t>(e->Values().size()) : 0;
        const int64_t v = value.AsInteger();
        // Enum numbers start at 1: with three values, 1 to 3 fit. Zero is accepted only where NULL
        // is, because GetEnumField reads it as absent.
        return InRange(v, 1, count) || (v == 0 && def.IsNullable());
      }
      case ctAutoInc:
        // Only positive numbers fit, although PutInteger would store any signed 32-bit one.
        return tag == mtInteger &&
               InRange(value.AsInteger(), 1, std::numeric_limits<int32_t>::max());
      case ctLink: {
        if (tag != mtInteger) return false;
        const int64_t v = value.AsInteger();
        // Zero is how a nullable link stores NULL, so it fits only there.
        return InRange(v, 1, std::numeric_limits<int32_t>::max()) || (v == 0 && def.IsNullable());
      }
      case ctFloat: return tag == mtFloat;
      case ctDate: return tag == mtDate;
      case ctTime: return tag == mtTime;
      case ctTimeStamp: return tag == mtTimeStamp;
      case ctMemo:
      case ctBlob: return tag == mtInteger;
      case ctGuid: {
        if (tag != mtString) return false;
        // Empty text stands for no GUID and is judged like NULL, before the parser would refuse it
        // for its length.
        if (value.Text().empty()) return def.IsNullable();
        TGuid guid{};
        // The comparison runs only after a successful parse; a GUID of all zeros is refused even
        // if well formed.
        return TextToGuid(value.Text(), guid) && guid != TGuid{};
      }
      default: return false;
    }
  } catch (...) {
    // The answer is only whether the value fits (noexcept): a value that
    // cannot even be looked at does not.
    return false;
  }
}

// The order of the arguments matters: Float with SmallInt is compatible, SmallInt with Float is
// not.
bool TypesCompatible(uint16_t typeA, uint16_t typeB) noexcept {
  if (IsTextType(typeA)) return IsTextType(typeB);
  if (IsIntegerType(typeA)) return IsIntegerType(typeB);
  // Enum is excluded although it counts as an integer type, so an enum number is not taken for a
  // measured quantity.
  if (typeA == ctFloat) return typeB == ctFloat || (IsIntegerType(typeB) && typeB != ctEnum);
  switch (typeA) {
    case ctBoolean:
    case ctDate:
    case ctBlob:
    case ctTime:
    case ctTimeStamp:
    case ctGuid: return typeA == typeB;
    // Types not named above, such as IntegerKey and Relation, are incompatible even with
    // themselves.
    default: return false;
  }
}

}  // namespace cvd::CvdRelation
