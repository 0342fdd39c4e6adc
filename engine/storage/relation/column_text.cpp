// Column values as text and in other source forms:
//   - SetColumnText / SetColumnWideText: a text parsed by the column's type;
//   - the typed puts, one per storage form;
//   - PutColumnValue: a value in one of the TCvdValueKind forms;
//   - AddRelationLinks: the text form of a Relation column as link rows.
// Numbers outside a column type's range are refused, never cut to their
// low bits.
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/number_text.h"
#include "engine/foundation/time/date_text.h"
#include "engine/foundation/time/date_time.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/field_codec.h"
#include "engine/storage/record/field_variant.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_list.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Twelve hours in milliseconds (12 * 3600 * 1000), the limit past which a text for a Date column
// counts as the next day.
constexpr int32_t kHalfDayMs = 43'200'000;

// Indexed by the column type code, so the order is fixed: code 3 gives "Float", code 18
// "WideString". Codes 14 and 15 have no name and hold their place with an empty text.
constexpr std::string_view kInternalTypeNames[22] = {
    "Char",    "String",   "Int16",      "Float",    "Byte",     "Boolean", "Date", "Memo",
    "Enum",    "RecordId", "Link",       "Blob",     "Relation", "Time",    "",     "",
    "LongInt", "DateTime", "WideString", "WideMemo", "Int64",    "Guid"};

// The inclusive range of the integer column types below 64 bits.
bool IntegerRange(uint16_t type, int64_t& low, int64_t& high) {
  // Other types leave low and high untouched. SetColumnText can ignore the result because its
  // integer branch lists the same five types as this switch.
  switch (type) {
    case ctSmallInt:
      low = INT16_MIN;
      high = INT16_MAX;
      return true;
    case ctByte:
      low = 0;
      high = UINT8_MAX;
      return true;
    case ctAutoInc:
    case ctLongInt:
    case ctLink:
      low = INT32_MIN;
      high = INT32_MAX;
      return true;
    default: return false;
  }
}

}  // namespace

std::string_view TCvdRelation::InternalTypeName(uint16_t type) {
  return type < 22 ? kInternalTypeNames[type] : std::string_view{};
}

// A WideString column takes the UTF-16 text directly, without a detour through the ANSI code page;
// the other types go on to SetColumnText. That method sends WideString columns back here, and the
// two do not call each other endlessly because this type is written before the call at the end.
int16_t TCvdRelation::SetColumnWideText(uint8_t* buffer, int column, bool isNull,
                                        std::u16string_view text) {
  if (const int16_t r = CheckColumnNo(column); r < 0) return r;
  const TCvdColumnDef& def = GetColumnDef(column);
  if (def.Type() == ctWideString) {
    CvdFieldCodec::PutWideStringField(buffer, def.Offset(), def.Size(), isNull, text, Level(),
                                      def.HasNullIndicator());
    return 0;
  }
  if (def.Type() == 14 || def.Type() == 15 || def.Type() > ctGuid) return 0;
  return SetColumnText(buffer, column, isNull, os::WideToAnsi(text));
}

// Parses first and puts afterwards, so a text that cannot be read returns its error before the
// codec touches the buffer. Parsing does not depend on isNull: an unreadable number fails even
// when the caller asks for NULL. For numbers an empty text means NULL; Char, String and Enum keep
// the caller's flag instead.
int16_t TCvdRelation::SetColumnText(uint8_t* buffer, int column, bool isNull,
                                    std::string_view text) {
  using namespace CvdFieldCodec;
  if (const int16_t r = CheckColumnNo(column); r < 0) return r;
  const TCvdColumnDef& def = GetColumnDef(column);
  const uint32_t offset = def.Offset();
  const uint16_t size = def.Size();
  const int16_t level = Level();
  const bool nullable = def.HasNullIndicator();
  const uint16_t type = def.Type();
  // Records the text and the type's name as the error message, for example "abc -> Float", and
  // yields the negative code that the caller returns.
  auto fail = [&] {
    std::string message(text);
    message += " -> ";
    message += InternalTypeName(type);
    services_.SetError(kErrNumberExpected, message);
    return static_cast<int16_t>(-kErrNumberExpected);
  };
  const bool empty = text.empty();
  switch (type) {
    case ctChar:
      // An empty text is stored as a blank and stays non-null unless isNull says otherwise.
      PutCharField(buffer, offset, size, isNull, empty ? ' ' : text[0], level, nullable);
      return 0;
    case ctString: PutStringField(buffer, offset, size, isNull, text, level, nullable); return 0;
    case ctWideString: return SetColumnWideText(buffer, column, isNull, os::AnsiToWide(text));
    case ctSmallInt:
    case ctByte:
    case ctAutoInc:
    case ctLongInt:
    case ctLink: {
      int64_t value = 0;
      bool null = isNull || empty;
      if (!empty) {
        double x = 0;
        // Read as a double, so a text with a fraction is accepted and rounded below: 2.5 becomes 2
        // and 3.5 becomes 4.
        if (TryStrToFloat(os::AnsiToWide(text), x) != 0) return fail();
        // Halves go to the even neighbour; a value beyond the type is a
        // failure, never its low bits.
        x = std::nearbyint(x);
        int64_t low = 0;
        int64_t high = 0;
        IntegerRange(type, low, high);
        // Tested after rounding, so 32767.4 fits a SmallInt while 32767.5 rounds to 32768 and
        // fails. The negated form also refuses NaN, for which both comparisons are false. It must
        // come before the cast, which is undefined for a double outside the target's range.
        if (!(x >= static_cast<double>(low) && x <= static_cast<double>(high))) return fail();
        value = static_cast<int64_t>(x);
      }
      switch (type) {
        case ctSmallInt:
          PutSmallIntField(buffer, offset, size, null, static_cast<int16_t>(value), level,
                           nullable);
          break;
        case ctByte:
          PutByteField(buffer, offset, size, null, static_cast<uint8_t>(value), level, nullable);
          break;
        case ctLink: PutLinkField(buffer, offset, null, static_cast<int32_t>(value)); break;
        default:
          PutIntegerField(buffer, offset, size, null, static_cast<int32_t>(value), level, nullable);
      }
      return 0;
    }
    case ctFloat: {
      double x = 0;
      if (!empty && TryStrToFloat(os::AnsiToWide(text), x) != 0) return fail();
      if (PutFloatField(buffer, offset, size, isNull || empty, x, level, nullable) != 0) {
        return fail();
      }
      return 0;
    }
    case ctLargeInt: {
      int64_t value = 0;
      // Parsed as an integer and not through a double, which is exact only up to 2^53:
      // 9007199254740993 would come out as 9007199254740992.
      if (!empty && TryStrToInt64(os::AnsiToWide(text), value) != 0) return fail();
      PutLargeIntField(buffer, offset, size, isNull || empty, value, level, nullable);
      return 0;
    }
    case ctBoolean: {
      // The match is exact and case-sensitive. Another text, such as "true" or "1", is stored as 0
      // and is not an error.
      const bool value = text == "Ja" || text == "True";
      PutByteField(buffer, offset, size, isNull || empty, value ? 1 : 0, level, nullable);
      return 0;
    }
    case ctDate:
    case ctTime:
    case ctTimeStamp: {
      TCvdTimeStamp ts;
      if (text.size() > 255 || StrToTimeStamp(text, ts) != 0) return fail();
      const bool null = isNull || empty;
      if (type == ctDate) {
        TCvdPackedDate date = ts.Date;
        // Rounds to the nearer day: a time of 43,200,000 ms (noon) keeps the date, 43,200,001
        // moves it to the next one. The step goes through the day number so that it crosses the
        // end of a month or year correctly. Date 0 is never moved.
        if (ts.Time > kHalfDayMs && date != 0) date = DayNumberToDate(DateToDayNumber(date) + 1);
        PutIntegerField(buffer, offset, size, null, date, level, nullable);
      } else if (type == ctTime) {
        PutTimeField(buffer, offset, size, null, TCvdTicks{ts.Time} * kTicksPerMillisecond, level,
                     nullable);
      } else {
        PutTimeStampField(buffer, offset, size, null, ts, level, nullable);
      }
      return 0;
    }
    case ctEnum: {
      int32_t index = 0;
      // A single character with code 0..15 or 255 is the index itself, not a value's name. The
      // byte 3 therefore gives index 3, while the digit "3" (code 51) is looked up as a name.
      if (text.size() == 1 &&
          (static_cast<uint8_t>(text[0]) <= 15 || static_cast<uint8_t>(text[0]) == 255)) {
        index = static_cast<uint8_t>(text[0]);
      } else if (!empty) {
        index = EnumValueIndex(column, text);
        // EnumValueIndex answers 0 for a name it does not know, so 0 is a failure here. An empty
        // text skips the lookup and stores index 0 under the caller's null flag.
        if (index == 0) return fail();
      }
      PutByteField(buffer, offset, size, isNull, static_cast<uint8_t>(index), level, nullable);
      return 0;
    }
    case ctGuid: {
      TGuid guid{};
      if (!empty && !CvdRelation::TextToGuid(os::AnsiToWide(text), guid)) return fail();
      PutGuidField(buffer, offset, size, isNull || empty, guid, level, nullable);
      return 0;
    }
    // Types without a case above, such as Memo and Blob, report success although nothing is
    // written.
    default: return 0;
  }
}

// ---- typed puts ----------------------------------------------------------------------

#define CVD_PUT_COORDS(column)                     \
  const TCvdColumnDef& def = GetColumnDef(column); \
  const uint32_t offset = def.Offset();            \
  const uint16_t size = def.Size();                \
  const int16_t level = Level();                   \
  const bool nullable = def.HasNullIndicator()

// Like the other typed puts, this one neither calls CheckColumnNo nor compares the column's type
// with the value's form; the caller must have settled both. Only Char is told apart from String
// here, because its field has no room for a length.
void TCvdRelation::PutStringValue(uint8_t* buffer, int column, bool isNull,
                                  std::string_view value) {
  CVD_PUT_COORDS(column);
  if (def.Type() == ctChar) {
    CvdFieldCodec::PutCharField(buffer, offset, size, isNull, value.empty() ? ' ' : value[0], level,
                                nullable);
  } else {
    CvdFieldCodec::PutStringField(buffer, offset, size, isNull, value, level, nullable);
  }
}

// Hands on the codec's result, since PutFloatField can refuse a value; a nonzero result means it
// did.
int16_t TCvdRelation::PutFloatValue(uint8_t* buffer, int column, bool isNull, double value) {
  CVD_PUT_COORDS(column);
  return static_cast<int16_t>(
      CvdFieldCodec::PutFloatField(buffer, offset, size, isNull, value, level, nullable));
}

void TCvdRelation::PutGuidValue(uint8_t* buffer, int column, bool isNull, const TGuid& value) {
  CVD_PUT_COORDS(column);
  CvdFieldCodec::PutGuidField(buffer, offset, size, isNull, value, level, nullable);
}

void TCvdRelation::PutSmallIntValue(uint8_t* buffer, int column, bool isNull, int16_t value) {
  CVD_PUT_COORDS(column);
  CvdFieldCodec::PutSmallIntField(buffer, offset, size, isNull, value, level, nullable);
}

void TCvdRelation::PutIntegerValue(uint8_t* buffer, int column, bool isNull, int32_t value) {
  CVD_PUT_COORDS(column);
  CvdFieldCodec::PutIntegerField(buffer, offset, size, isNull, value, level, nullable);
}

void TCvdRelation::PutLargeIntValue(uint8_t* buffer, int column, bool isNull, int64_t value) {
  CVD_PUT_COORDS(column);
  CvdFieldCodec::PutLargeIntField(buffer, offset, size, isNull, value, level, nullable);
}

void TCvdRelation::PutLinkValue(uint8_t* buffer, int column, bool isNull, int32_t value) {
  const TCvdColumnDef& def = GetColumnDef(column);
  CvdFieldCodec::PutLinkField(buffer, def.Offset(), isNull, value);
}

void TCvdRelation::PutTimeValue(uint8_t* buffer, int column, bool isNull, int64_t ticks) {
  CVD_PUT_COORDS(column);
  CvdFieldCodec::PutTimeField(buffer, offset, size, isNull, ticks, level, nullable);
}

void TCvdRelation::PutTimeStampValue(uint8_t* buffer, int column, bool isNull,
                                     const TCvdTimeStamp& value) {
  CVD_PUT_COORDS(column);
  CvdFieldCodec::PutTimeStampField(buffer, offset, size, isNull, value, level, nullable);
}

void TCvdRelation::PutByteValue(uint8_t* buffer, int column, bool isNull, uint8_t value) {
  CVD_PUT_COORDS(column);
  CvdFieldCodec::PutByteField(buffer, offset, size, isNull, value, level, nullable);
}

void TCvdRelation::PutWideStringValue(uint8_t* buffer, int column, bool isNull,
                                      std::u16string_view value) {
  CVD_PUT_COORDS(column);
  CvdFieldCodec::PutWideStringField(buffer, offset, size, isNull, value, level, nullable);
}

// Column numbers start at 1, so 0 or less in autoIncColumn_ means the relation has no such column
// and the answer is -1. A value below 1 is written as NULL: 0 gives NULL, 7 gives 7.
int16_t TCvdRelation::PutAutoIncValue(uint8_t* buffer, int32_t value) {
  if (autoIncColumn_ <= 0) return -1;
  PutIntegerValue(buffer, autoIncColumn_, value < 1, value);
  return 0;
}

// A field narrower than four bytes is left alone, as the write would run into the next column. The
// null indicator is the caller's business; PutColumnValue sets it beforehand.
void TCvdRelation::PutBlockNumber(uint8_t* buffer, int column, int32_t block) {
  const TCvdColumnDef& def = GetColumnDef(column);
  // The codec would touch the null indicator; only the block number moves.
  if (def.Size() < 4) return;
  ThvMemory::WriteInteger(buffer, def.Offset(), block);
}

// ---- values of a source form -----------------------------------------------------------

namespace {

// The text of a text form; false for another form.
bool SourceText(uint16_t kind, const void* value, std::string& text, std::u16string& wide) {
  // Value must point to a text even when the put is for NULL, because PutColumnValue calls this
  // without looking at its flag. A tvkPChar or tvkPWideChar text ends at its zero character; a
  // short string starts with its length byte and needs no terminator. The narrow forms leave wide
  // empty, which PutLinkColumn relies on.
  switch (kind) {
    case tvkPChar: text = static_cast<const char*>(value); return true;
    case tvkShortString: {
      const auto* p = static_cast<const uint8_t*>(value);
      text.assign(reinterpret_cast<const char*>(p + 1), p[0]);
      return true;
    }
    case tvkPWideChar:
      wide = static_cast<const char16_t*>(value);
      text = os::WideToAnsi(wide);
      return true;
    default: return false;
  }
}

// A whole number of a text inside Low..High.
bool IntegerText(std::string_view text, int64_t low, int64_t high, int64_t& value) {
  // A number outside the range has already been stored in value when the answer is false, so
  // callers must not use it then.
  return TryStrToInt64(os::AnsiToWide(text), value) == 0 && value >= low && value <= high;
}

// A double rounded (halves to the even neighbour) inside Low..High.
bool RoundedDouble(double x, int64_t low, int64_t high, int64_t& value) {
  // For the range 0..255, 254.5 rounds to 254 and is accepted, while 255.5 rounds to 256 and is
  // refused. NaN fails the range test below.
  x = std::nearbyint(x);
  // Both bounds as doubles: 2^63 itself is out of an int64's range.
  if (!(x >= static_cast<double>(low) && x < static_cast<double>(high) + 1.0)) return false;
  // As a double this literal is 2^63, the first value an int64 cannot hold, so the cast after it
  // stays defined.
  if (x >= 9223372036854775807.0) return false;
  value = static_cast<int64_t>(x);
  return value <= high;
}

// Folds only a..z, 32 above their capitals, so the result does not depend on the locale. Bytes
// beyond ASCII must be equal as they are.
bool AsciiSameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

namespace {

// One PutColumnValue call: the column's coordinates, the caller's value and
// its text when it comes in a text form.
struct TPutRequest {
  // The fields are filled by position in PutColumnValue, so their order must match the initializer
  // there. The references and the Value pointer are borrowed for that one call.
  TCvdRelation& Relation;
  uint8_t* Buffer;
  int Column;
  uint16_t Kind;
  // Carries no length: Kind alone tells how many bytes may be read from it.
  const void* Value;
  bool IsNull;
  const TCvdColumnDef& Def;
  uint32_t Offset;
  uint16_t Size;
  int16_t Level;
  bool Nullable;
  int32_t ValueBytes;  // the column's bytes without the null indicator
  // Filled for the three text forms; a wide text is held here in its ANSI form.
  std::string Text;
  std::u16string Wide;
  bool IsText = false;

  // False for a wide text although IsText is true. A putter that tests this refuses wide texts,
  // one that tests IsText takes them as well.
  bool IsNarrowText() const { return Kind == tvkPChar || Kind == tvkShortString; }
  int32_t ReadInt32() const {
    return ThvMemory::ReadInteger(static_cast<const uint8_t*>(Value), 0);
  }
  double ReadDouble() const {
    double x;
    // Copied bytewise because the caller's value need not be aligned for a double.
    std::memcpy(&x, Value, sizeof x);
    return x;
  }
};

using TValuePutter = int16_t (*)(TPutRequest&);
using namespace CvdFieldCodec;

// The putters share one scheme: turn Value into the column's own form according to Kind, answer
// -kErrNotAColumn for a form or value that does not fit, then write through the codec. A refusal
// comes before the value is written, but PutColumnValue has set the null indicator by then.
int16_t PutCharColumn(TPutRequest& r) {
  char c = 0;
  if (r.Kind == tvkNative) {
    c = *static_cast<const char*>(r.Value);
  } else if (r.IsNarrowText()) {
    c = r.Text.empty() ? '\0' : r.Text[0];
  } else {
    return -kErrNotAColumn;
  }
  PutCharField(r.Buffer, r.Offset, r.Size, r.IsNull, c, r.Level, r.Nullable);
  return 0;
}

int16_t PutStringColumn(TPutRequest& r) {
  if (r.Kind == tvkNative) {
    // The column's layout: a length byte, or two above 255 characters.
    const auto* p = static_cast<const uint8_t*>(r.Value);
    // Amounts to more than 256 value bytes. A nullable column of 257 has 256 of them, one length
    // byte and 255 characters; the same size without an indicator has 257 and needs the two-byte
    // length.
    const bool twoBytes = !(r.Size < 257 || (r.Size == 257 && r.Nullable));
    // A field this small has no length byte: its single byte is the character, and 0 stands for an
    // empty text.
    if (r.ValueBytes <= 1) {
      r.Text = p[0] == 0 ? std::string() : std::string(1, static_cast<char>(p[0]));
    } else if (twoBytes) {
      const int32_t count = std::min<int32_t>(ThvMemory::ReadSmallInt(p, 0), r.ValueBytes - 2);
      r.Text.assign(reinterpret_cast<const char*>(p + 2), static_cast<size_t>(count));
    } else {
      // The stored length is cut to what the column can hold: with 10 value bytes at most 9
      // characters are read, even if the length byte says 12.
      const int32_t count = std::min<int32_t>(p[0], r.ValueBytes - 1);
      r.Text.assign(reinterpret_cast<const char*>(p + 1), static_cast<size_t>(count));
    }
  } else if (!r.IsText) {
    return -kErrNotAColumn;
  }
  PutStringField(r.Buffer, r.Offset, r.Size, r.IsNull, r.Text, r.Level, r.Nullable);
  return 0;
}

int16_t PutWideStringColumn(TPutRequest& r) {
  if (r.Kind == tvkNative) {
    const auto* p = static_cast<const uint8_t*>(r.Value);
    // The length counts UTF-16 units and takes two bytes itself, so 42 value bytes hold at most 20
    // units. A negative length is read as 0.
    const int32_t count =
        std::max(0, std::min<int32_t>(ThvMemory::ReadSmallInt(p, 0), (r.ValueBytes - 2) / 2));
    r.Wide.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
      r.Wide[i] = static_cast<char16_t>(ThvMemory::ReadSmallInt(p, 2 + 2 * i));
  } else if (r.IsNarrowText()) {
    r.Wide = os::AnsiToWide(r.Text);
  } else if (r.Kind != tvkPWideChar) {
    return -kErrNotAColumn;
  }
  PutWideStringField(r.Buffer, r.Offset, r.Size, r.IsNull, r.Wide, r.Level, r.Nullable);
  return 0;
}

int16_t PutSmallIntColumn(TPutRequest& r) {
  int64_t n = 0;
  if (r.Kind == tvkNative) {
    n = static_cast<int16_t>(ThvMemory::ReadSmallInt(static_cast<const uint8_t*>(r.Value), 0));
  } else if (r.Kind == tvkInteger) {
    // Range-checked because the cast at the end would otherwise keep just the low 16 bits.
    n = r.ReadInt32();
    if (n < INT16_MIN || n > INT16_MAX) return -kErrNotAColumn;
  } else if (!r.IsText || !IntegerText(r.Text, INT16_MIN, INT16_MAX, n)) {
    return -kErrNotAColumn;
  }
  PutSmallIntField(r.Buffer, r.Offset, r.Size, r.IsNull, static_cast<int16_t>(n), r.Level,
                   r.Nullable);
  return 0;
}

int16_t PutFloatColumn(TPutRequest& r) {
  double x = 0;
  if (r.Kind == tvkNative || r.Kind == tvkDouble) {
    x = r.ReadDouble();
  } else if (r.Kind == tvkInteger) {
    x = r.ReadInt32();
  } else if (r.IsNarrowText()) {
    if (TryStrToFloat(os::AnsiToWide(r.Text), x) != 0) return -kErrNotAColumn;
  } else {
    return -kErrNotAColumn;
  }
  return PutFloatField(r.Buffer, r.Offset, r.Size, r.IsNull, x, r.Level, r.Nullable) == 0
             ? 0
             : -kErrNotAColumn;
}

// Byte and Enum.
int16_t PutByteColumn(TPutRequest& r) {
  // Byte and Enum share a one-byte field but not their sources: a double is taken for a Byte
  // alone, and a text is a number for a Byte but a value's name for an Enum.
  const bool isByte = r.Def.Type() == ctByte;
  int64_t n = 0;
  if (r.Kind == tvkNative) {
    n = *static_cast<const uint8_t*>(r.Value);
  } else if (r.Kind == tvkInteger) {
    n = r.ReadInt32();
    // An Enum takes the low byte as its index; a Byte refuses what it
    // cannot hold.
    if (isByte && (n < 0 || n > UINT8_MAX)) return -kErrNotAColumn;
  } else if (isByte && r.Kind == tvkDouble) {
    if (!RoundedDouble(r.ReadDouble(), 0, UINT8_MAX, n)) return -kErrNotAColumn;
  } else if (r.IsNarrowText()) {
    if (!isByte) {
      n = r.Relation.EnumValueIndex(r.Column, r.Text);
    } else if (!IntegerText(r.Text, 0, UINT8_MAX, n)) {
      return -kErrNotAColumn;
    }
  } else {
    return -kErrNotAColumn;
  }
  PutByteField(r.Buffer, r.Offset, r.Size, r.IsNull, static_cast<uint8_t>(n), r.Level, r.Nullable);
  return 0;
}

int16_t PutBooleanColumn(TPutRequest& r) {
  uint8_t n = 0;
  if (r.Kind == tvkNative) {
    n = *static_cast<const uint8_t*>(r.Value);
  } else if (r.Kind == tvkInteger) {
    // Reduces a nonzero integer to 1, while a native byte is stored as it comes.
    n = r.ReadInt32() != 0 ? 1 : 0;
  } else if (r.IsNarrowText()) {
    n = AsciiSameText(r.Text, "True") ? 1 : 0;
  } else {
    return -kErrNotAColumn;
  }
  PutByteField(r.Buffer, r.Offset, r.Size, r.IsNull, n, r.Level, r.Nullable);
  return 0;
}

int16_t PutDateColumn(TPutRequest& r) {
  TCvdPackedDate date = 0;
  if (r.Kind == tvkNative) {
    date = r.ReadInt32();
  } else if (r.Kind == tvkDouble) {
    // For NULL the double is not looked at, so a meaningless value cannot make the conversion
    // throw.
    if (!r.IsNull) {
      TCvdTimeStamp ts;
      DateTimeToTimeStamp(ts, r.ReadDouble());
      // The time of day is dropped, not rounded as in SetColumnText: a double for 18:00 keeps its
      // own day.
      date = ts.Date;
    }
  } else if (r.IsNarrowText()) {
    if (StrToDate(r.Text, date) != 0) return -kErrNotAColumn;
  } else {
    return -kErrNotAColumn;
  }
  PutIntegerField(r.Buffer, r.Offset, r.Size, r.IsNull, date, r.Level, r.Nullable);
  return 0;
}

// Memo, Blob and WideMemo: their first block number, nothing else.
int16_t PutBlockColumn(TPutRequest& r) {
  if (r.Kind != tvkNative) return -kErrNotAColumn;
  r.Relation.PutBlockNumber(r.Buffer, r.Column, r.ReadInt32());
  return 0;
}

// AutoInc and LongInt.
int16_t PutIntegerColumn(TPutRequest& r) {
  const bool autoInc = r.Def.Type() == ctAutoInc;
  int64_t n = 0;
  if (r.Kind == tvkNative || r.Kind == tvkInteger) {
    n = r.ReadInt32();
  } else if (r.Kind == tvkDouble) {
    if (!RoundedDouble(r.ReadDouble(), INT32_MIN, INT32_MAX, n)) return -kErrNotAColumn;
  } else if (autoInc && r.Kind == tvkPChar) {
    return -kErrNotAColumn;
  } else if ((autoInc && r.IsText) || r.IsNarrowText()) {
    if (!IntegerText(r.Text, INT32_MIN, INT32_MAX, n)) return -kErrNotAColumn;
  } else {
    return -kErrNotAColumn;
  }
  PutIntegerField(r.Buffer, r.Offset, r.Size, r.IsNull, static_cast<int32_t>(n), r.Level,
                  r.Nullable);
  return 0;
}

int16_t PutLinkColumn(TPutRequest& r) {
  int32_t n = 0;
  if (r.Kind == tvkNative || r.Kind == tvkInteger) {
    // A number is stored as the link without a lookup; a text is resolved to one through the
    // relation, and a negative answer is returned as the error.
    n = r.ReadInt32();
  } else if (r.IsText) {
    if (r.Wide.empty()) r.Wide = os::AnsiToWide(r.Text);
    n = r.Relation.ResolveLink(r.Column, r.Wide);
    if (n < 0) return static_cast<int16_t>(n);
  } else {
    return -kErrNotAColumn;
  }
  PutLinkField(r.Buffer, r.Offset, r.IsNull, n);
  return 0;
}

int16_t PutRelationColumn(TPutRequest& r) {
  if (!r.IsNarrowText()) return -kErrNotAColumn;
  // Nothing is put into the field itself: the text becomes rows of another relation, with the
  // buffer read for the record's own number.
  return r.Relation.AddRelationLinks(r.Buffer, r.Column, os::AnsiToWide(r.Text));
}

int16_t PutTimeColumn(TPutRequest& r) {
  TCvdTicks ticks = 0;
  if (r.Kind == tvkNative) {
    // Native bytes are copied unchanged. ValueBytes leaves out the null indicator, which
    // PutColumnValue has already set.
    std::memcpy(r.Buffer + r.Offset, r.Value, static_cast<size_t>(std::max(r.ValueBytes, 0)));
    return 0;
  }
  if (r.Kind == tvkInteger) {
    // An integer counts milliseconds.
    ticks = TCvdTicks{r.ReadInt32()} * kTicksPerMillisecond;
  } else if (r.Kind == tvkDouble) {
    const double x = r.ReadDouble();
    // NaN and infinity have no time of day, and casting the result for them would be undefined.
    if (!std::isfinite(x)) return -kErrNotAColumn;
    // Takes the part after the whole day: 2.25 gives a quarter of a day, 06:00. floor goes
    // downwards for negative values too, so -0.25 gives 0.75, which is 18:00.
    ticks = static_cast<TCvdTicks>(
        std::nearbyint((x - std::floor(x)) * static_cast<double>(kTicksPerDay)));
    // A fraction just below 1 can round up to a full day; it is held at the day's last tick
    // instead.
    if (ticks >= kTicksPerDay) ticks = kTicksPerDay - 1;
  } else if (r.IsNarrowText()) {
    if (StrToTicks(r.Text, ticks) != 0) return -kErrNotAColumn;
  } else {
    return -kErrNotAColumn;
  }
  PutTimeField(r.Buffer, r.Offset, r.Size, r.IsNull, ticks, r.Level, r.Nullable);
  return 0;
}

int16_t PutTimeStampColumn(TPutRequest& r) {
  TCvdTimeStamp ts{0, 0};
  if (r.Kind == tvkNative) {
    const auto* p = static_cast<const uint8_t*>(r.Value);
    // The native form is two 32-bit integers, the date first and the time after it.
    ts.Date = ThvMemory::ReadInteger(p, 0);
    ts.Time = ThvMemory::ReadInteger(p, 4);
  } else if (r.Kind == tvkDouble) {
    if (!r.IsNull) DateTimeToTimeStamp(ts, r.ReadDouble());
  } else if (r.IsText) {
    if (r.Text.size() > 255 || StrToTimeStamp(r.Text, ts) != 0) return -kErrNotAColumn;
  } else {
    return -kErrNotAColumn;
  }
  PutTimeStampField(r.Buffer, r.Offset, r.Size, r.IsNull, ts, r.Level, r.Nullable);
  return 0;
}

int16_t PutLargeIntColumn(TPutRequest& r) {
  int64_t n = 0;
  if (r.Kind == tvkNative || r.Kind == tvkInt64) {
    n = ThvMemory::ReadInt64(static_cast<const uint8_t*>(r.Value), 0);
  } else if (r.Kind == tvkInteger) {
    n = r.ReadInt32();
  } else if (r.Kind == tvkDouble) {
    if (!RoundedDouble(r.ReadDouble(), INT64_MIN, INT64_MAX, n)) return -kErrNotAColumn;
  } else if (r.IsNarrowText()) {
    if (!IntegerText(r.Text, INT64_MIN, INT64_MAX, n)) return -kErrNotAColumn;
  } else {
    return -kErrNotAColumn;
  }
  PutLargeIntField(r.Buffer, r.Offset, r.Size, r.IsNull, n, r.Level, r.Nullable);
  return 0;
}

int16_t PutGuidColumn(TPutRequest& r) {
  TGuid guid{};
  if (r.Kind == tvkNative) {
    std::memcpy(&guid, r.Value, sizeof guid);
  } else if (r.IsNarrowText()) {
    // An unreadable text is refused only for a non-null put; for NULL the guid stays zeroed.
    if (!r.IsNull && !CvdRelation::TextToGuid(os::AnsiToWide(r.Text), guid)) return -kErrNotAColumn;
  } else {
    return -kErrNotAColumn;
  }
  PutGuidField(r.Buffer, r.Offset, r.Size, r.IsNull, guid, r.Level, r.Nullable);
  return 0;
}

// nullptr for a type that takes no value.
TValuePutter PutterOf(uint16_t type) {
  switch (type) {
    case ctChar: return PutCharColumn;
    case ctString: return PutStringColumn;
    case ctWideString: return PutWideStringColumn;
    case ctSmallInt: return PutSmallIntColumn;
    case ctFloat: return PutFloatColumn;
    case ctByte:
    case ctEnum: return PutByteColumn;
    case ctBoolean: return PutBooleanColumn;
    case ctDate: return PutDateColumn;
    case ctMemo:
    case ctBlob:
    case ctWideMemo: return PutBlockColumn;
    case ctAutoInc:
    case ctLongInt: return PutIntegerColumn;
    case ctLink: return PutLinkColumn;
    case ctRelation: return PutRelationColumn;
    case ctTime: return PutTimeColumn;
    case ctTimeStamp: return PutTimeStampColumn;
    case ctLargeInt: return PutLargeIntColumn;
    case ctGuid: return PutGuidColumn;
    default: return nullptr;
  }
}

}  // namespace

// Selects the putter by the column's type and lets it interpret the value by kind. Failures come
// back as negative codes: CheckColumnNo's own, -kErrNotAColumn, or what a link or relation lookup
// returned. After a refusal the record should not be taken as unchanged, since the null indicator
// is written first.
int16_t TCvdRelation::PutColumnValue(uint8_t* buffer, int column, uint16_t kind, const void* value,
                                     bool isNull) {
  if (const int16_t r = CheckColumnNo(column); r < 0) return r;
  CVD_PUT_COORDS(column);
  // The null indicator follows the caller's flag even when the value is
  // refused.
  if (nullable && size >= 1) buffer[offset + size - 1] = isNull ? 0 : 1;
  // ValueBytes is the size less the indicator byte: a nullable column of 5 bytes has 4 for its
  // value.
  TPutRequest request{*this, buffer, column, kind,  value,    isNull,
                      def,   offset, size,   level, nullable, size - (nullable ? 1 : 0),
                      {},    {},     false};
  request.IsText = SourceText(kind, value, request.Text, request.Wide);
  const TValuePutter put = PutterOf(def.Type());
  if (put == nullptr) return -kErrNotAColumn;
  // ECvdEngine alone is turned into a code; another exception, such as a failed allocation, passes
  // through to the caller.
  try {
    return put(request);
  } catch (const ECvdEngine&) {
    return -kErrNotAColumn;  // e.g. a date-time beyond the calendar
  }
}

#undef CVD_PUT_COORDS

// ---- relation columns ------------------------------------------------------------------

int16_t TCvdRelation::AddRelationLinks(const uint8_t* buffer, int column,
                                       std::u16string_view text) {
  // Each name between slashes is looked up in the target relation, added there if not found, and
  // tied to this record by a row in the link relation. A column that is no Relation, or whose two
  // relations are not available, gives 0 with nothing done. An error ends the loop, and rows
  // appended for earlier names stay.
  if (const int16_t r = CheckColumnNo(column); r < 0) return r;
  const auto* def = dynamic_cast<const TCvdAdlColumnDef*>(&GetColumnDef(column));
  if (def == nullptr || def->Type() != ctRelation) return 0;
  if (def->FirstLinkHandle() == 0 || def->SecondLinkHandle() == 0) return 0;
  TRelationList& list = TRelationList::Instance();
  TCvdRelation* links = list.GetRelationOf(services_.SessionHandle, def->FirstLinkHandle());
  TCvdRelation* target = list.GetRelationOf(services_.SessionHandle, def->SecondLinkHandle());
  if (links == nullptr || target == nullptr) return 0;
  int32_t sourceId = 0;
  // The record must have its AutoInc value by now, because that number becomes the first field of
  // each link row.
  GetAutoIncValue(buffer, sourceId);

  // At most 255 characters of the list are used, and at most 60 of each name.
  std::u16string rest(text.substr(0, std::min<size_t>(text.size(), 255)));
  auto dropBlanks = [](std::u16string& s) {
    size_t i = 0;
    while (i < s.size() && s[i] == u' ') ++i;
    s.erase(0, i);
  };
  dropBlanks(rest);
  while (!rest.empty()) {
    // For "a / b//c" the rounds take "a ", "b", an empty piece and "c". Blanks around a name are
    // removed and the empty piece is skipped, so three names remain.
    const size_t slash = rest.find(u'/');
    std::u16string piece = rest.substr(0, slash);
    rest = slash == std::u16string::npos ? std::u16string() : rest.substr(slash + 1);
    dropBlanks(rest);
    if (piece.size() > 60) piece.resize(60);
    dropBlanks(piece);
    while (!piece.empty() && piece.back() == u' ') piece.pop_back();
    if (piece.empty()) continue;

    uint16_t found = 0;
    int32_t targetId = target->FindRecordById(piece, found);
    if (targetId < 0) return static_cast<int16_t>(targetId);
    if (found != 2) {
      targetId = target->AppendByIdKey();
      if (targetId < 0) return static_cast<int16_t>(targetId);
    }

    const int16_t pair = 3;
    if (links->GetLastIndexNo() >= pair) {
      if (!links->EnsureIndexOpen(pair, false)) break;
    }
    uint8_t* row = links->WorkRecord();
    links->InitRecord(row);
    // Written at fixed offsets: the link relation must begin with two four-byte columns, the
    // source number and then the target number.
    ThvMemory::WriteInteger(row, 0, sourceId);
    ThvMemory::WriteInteger(row, 4, targetId);
    if (links->GetLastIndexNo() >= pair) {
      const TCvdIndexFields& fields = links->GetIndex(pair)->Fields();
      // The index can answer whether the pair exists only if its key is exactly columns 1 and 2 in
      // that order; the 0 in third place marks the end. With other fields the row is appended
      // without the check.
      if (index_fields::RawColumn(fields, 1) == 1 && index_fields::RawColumn(fields, 2) == 2 &&
          index_fields::RawColumn(fields, 3) == 0) {
        // Negative is an error, a positive record number means the pair is already linked and is
        // skipped, and 0 leads to the append.
        const int32_t existing = links->FindRecordByKey(row, pair);
        if (existing < 0) return static_cast<int16_t>(existing);
        if (existing > 0) continue;
      }
    }
    const int32_t appended = links->AppendRecord(row);
    if (appended < 0) return static_cast<int16_t>(appended);
  }
  return 0;
}

}  // namespace cvd
