// Column values as text: the parser of each column type and the error text
// of a conversion failure.
#include <cmath>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/number_text.h"
#include "engine/foundation/time/date_text.h"
#include "engine/foundation/time/date_time.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/field_codec.h"
#include "engine/storage/record/field_variant.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

constexpr int kErrNumberExpected = 55;
constexpr int32_t kHalfDayMs = 43'200'000;

constexpr std::string_view kInternalTypeNames[22] = {
    "Char",    "String",   "Int16",      "Float",    "Byte",     "Boolean", "Date", "Memo",
    "Enum",    "RecordId", "Link",       "Blob",     "Relation", "Time",    "",     "",
    "LongInt", "DateTime", "WideString", "WideMemo", "Int64",    "Guid"};

// The inclusive range of the integer column types below 64 bits.
bool IntegerRange(uint16_t type, int64_t& low, int64_t& high) {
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
        if (TryStrToFloat(os::AnsiToWide(text), x) != 0) return fail();
        // Halves go to the even neighbour; a value beyond the type is a
        // failure, never its low bits.
        x = std::nearbyint(x);
        int64_t low = 0;
        int64_t high = 0;
        IntegerRange(type, low, high);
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
      if (!empty && TryStrToInt64(os::AnsiToWide(text), value) != 0) return fail();
      PutLargeIntField(buffer, offset, size, isNull || empty, value, level, nullable);
      return 0;
    }
    case ctBoolean: {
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
      if (text.size() == 1 &&
          (static_cast<uint8_t>(text[0]) <= 15 || static_cast<uint8_t>(text[0]) == 255)) {
        index = static_cast<uint8_t>(text[0]);
      } else if (!empty) {
        index = EnumValueIndex(column, text);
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
    default: return 0;
  }
}

}  // namespace cvd
