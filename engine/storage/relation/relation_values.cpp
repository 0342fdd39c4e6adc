// Typed column values of a record: getters, display texts, the caller-form
// reads of GetColumnData, the range ends of each type and SetColumnValue.
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/code_page.h"
#include "engine/foundation/text/number_text.h"
#include "engine/foundation/time/date_text.h"
#include "engine/foundation/time/date_time.h"
#include "engine/storage/record/field_codec.h"
#include "engine/storage/record/field_variant.h"
#include "engine/storage/record/value_types.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/text_codec.h"

namespace cvd {

using namespace CvdFieldCodec;

namespace {

// 31.12.9999
constexpr int32_t kHighestPackedDate = 5119903;

// The largest finite value of the stored form: a 6-byte real below level 2,
// a double from there on. Open key ranges must reach every stored value.
double HighestFloat(int level) {
  // The 6-byte real has a 39-bit mantissa fraction and a highest exponent of 126, so its maximum
  // is (2 - 2^-39) * 2^126, about 1.7e38. A double's maximum could not be stored in that form.
  if (level < 2) return std::ldexp(2.0 - std::ldexp(1.0, -39), 126);
  return std::numeric_limits<double>::max();
}

// The day number of the OLE date's day 0, 30.12.1899.
double OleDateOrigin() {
  // Computed once, on the first call. DateData and TimeStampData subtract it to turn the engine's
  // day numbers into OLE dates.
  static const double origin = DateToDayNumber(EncodeDatePacked(1899, 12, 30));
  return origin;
}

// Writes into the caller's buffer without ever passing Size.
class TDest {
 public:
  // Size may be zero or negative: each writer below tests it before it touches Dest, so nothing is
  // written then.
  TDest(void* dest, int32_t size) : dest_(static_cast<uint8_t*>(dest)), size_(size) {}

  // A fixed-width form: refused (nothing written) when it does not fit.
  bool Fixed(const void* bytes, size_t count) {
    // The test for Size <= 0 has to come first, because a negative Size cast to size_t would
    // become huge and let any count through.
    if (size_ <= 0 || count > static_cast<size_t>(size_)) return false;
    std::memcpy(dest_, bytes, count);
    return true;
  }
  template <typename T>
  bool Value(T value) {
    // The value goes out in its full width or not at all: a double offered to a 4-byte buffer
    // answers false and leaves the buffer as it was.
    return Fixed(&value, sizeof value);
  }
  // At most Size - 1 characters and a terminating zero.
  bool Text(std::string_view text) {
    if (size_ <= 0) return false;
    // Text is cut to fit, not refused: "Monday" into Size 5 becomes "Mond" and the zero. With Size
    // 1 only the zero is written.
    const size_t n = std::min(text.size(), static_cast<size_t>(size_ - 1));
    std::memcpy(dest_, text.data(), n);
    dest_[n] = 0;
    return true;
  }
  // A length byte and at most min(Size - 1, 255) characters.
  bool ShortString(std::string_view text) {
    if (size_ <= 0) return false;
    // The length byte limits the text to 255 even in a larger buffer: 400 characters into Size 300
    // give min(400, 299, 255) = 255.
    const size_t n = std::min({text.size(), static_cast<size_t>(size_ - 1), size_t{255}});
    dest_[0] = static_cast<uint8_t>(n);
    std::memcpy(dest_ + 1, text.data(), n);
    return true;
  }
  // At most MaxChars UTF-16 units and a terminating zero unit.
  bool WideText(std::u16string_view text, int32_t maxChars) {
    if (size_ < 2 || maxChars < 0) return false;
    const size_t n = std::min(text.size(), static_cast<size_t>(maxChars));
    // Text beyond MaxChars is cut, but a buffer too small for what remains is refused, unlike in
    // Text. Four units need (4 + 1) * 2 = 10 bytes, so Size 8 answers false.
    if ((n + 1) * 2 > static_cast<size_t>(size_)) return false;
    for (size_t i = 0; i < n; ++i) WriteUnit(i * 2, text[i]);
    WriteUnit(n * 2, 0);
    return true;
  }
  // A 16-bit count and at most MaxChars UTF-16 units.
  bool CountedWide(std::u16string_view text, int32_t maxChars) {
    if (size_ < 2 || maxChars < 0) return false;
    const size_t n = std::min(text.size(), static_cast<size_t>(maxChars));
    // The count takes the first 2 bytes and there is no terminator, so four units need 2 + 8 = 10
    // bytes.
    if (2 + n * 2 > static_cast<size_t>(size_)) return false;
    WriteUnit(0, static_cast<char16_t>(n));
    for (size_t i = 0; i < n; ++i) WriteUnit(2 + i * 2, text[i]);
    return true;
  }

 private:
  void WriteUnit(size_t at, char16_t unit) {
    // Low byte first, one byte at a time, so the caller's buffer needs no 16-bit alignment.
    dest_[at] = static_cast<uint8_t>(unit & 0xFF);
    dest_[at + 1] = static_cast<uint8_t>(unit >> 8);
  }

  uint8_t* dest_;
  int32_t size_;
};

std::string Narrow(std::u16string_view s) { return os::WideToAnsi(s); }

}  // namespace

// ---- getters -------------------------------------------------------------------

#define CVD_COLUMN_COORDS(column)                  \
  const TCvdColumnDef& def = GetColumnDef(column); \
  const uint32_t offset = def.Offset();            \
  const uint16_t size = def.Size();                \
  const int16_t level = Level();                   \
  const bool nullable = def.HasNullIndicator()

// A Char column is answered as a text of one character, or as an empty text when it is NULL. The
// result says whether a value is present, which the text alone cannot tell for an empty string.
bool TCvdRelation::GetStringValue(const uint8_t* buffer, int column, std::string& value) {
  CVD_COLUMN_COORDS(column);
  if (def.Type() == ctChar) {
    char c = 0;
    const bool present = GetCharField(buffer, offset, size, c, level, nullable);
    value.assign(present ? 1 : 0, c);
    return present;
  }
  return GetStringField(buffer, offset, size, value, level, nullable);
}

bool TCvdRelation::GetWideStringValue(const uint8_t* buffer, int column, std::u16string& value) {
  CVD_COLUMN_COORDS(column);
  return GetWideStringField(buffer, offset, size, value, level, nullable);
}

bool TCvdRelation::GetSmallIntValue(const uint8_t* buffer, int column, int16_t& value) {
  CVD_COLUMN_COORDS(column);
  return GetSmallIntField(buffer, offset, size, value, level, nullable);
}

bool TCvdRelation::GetIntegerValue(const uint8_t* buffer, int column, int32_t& value) {
  CVD_COLUMN_COORDS(column);
  return GetIntegerField(buffer, offset, size, value, level, nullable);
}

// Links do not use the shared coordinates: GetLinkField takes no field size and is told whether
// the column is nullable, not whether it has an indicator byte.
bool TCvdRelation::GetLinkValue(const uint8_t* buffer, int column, int32_t& value) {
  const TCvdColumnDef& def = GetColumnDef(column);
  return GetLinkField(buffer, def.Offset(), value, Level(), def.IsNullable());
}

bool TCvdRelation::GetLargeIntValue(const uint8_t* buffer, int column, int64_t& value) {
  CVD_COLUMN_COORDS(column);
  return GetLargeIntField(buffer, offset, size, value, level, nullable);
}

bool TCvdRelation::GetFloatValue(const uint8_t* buffer, int column, double& value) {
  CVD_COLUMN_COORDS(column);
  return GetFloatField(buffer, offset, size, value, level, nullable);
}

// Serves Char and Enum columns as well as plain bytes, each through its own decoder because the
// stored forms differ.
bool TCvdRelation::GetByteValue(const uint8_t* buffer, int column, uint8_t& value) {
  CVD_COLUMN_COORDS(column);
  bool present;
  if (def.Type() == ctChar) {
    char c = 0;
    present = GetCharField(buffer, offset, size, c, level, nullable);
    value = static_cast<uint8_t>(c);
  } else if (def.Type() == ctEnum) {
    present = GetEnumField(buffer, offset, size, value, level, nullable);
  } else {
    present = GetByteField(buffer, offset, size, value, level, nullable);
  }
  // A caller that ignores the result gets 0 for a NULL, whatever the decoder left in the value.
  if (!present) value = 0;
  return present;
}

bool TCvdRelation::GetTimeValue(const uint8_t* buffer, int column, int64_t& value) {
  CVD_COLUMN_COORDS(column);
  value = 0;
  return GetTimeField(buffer, offset, size, value, level, nullable);
}

bool TCvdRelation::GetTimeStampValue(const uint8_t* buffer, int column, TCvdTimeStamp& value) {
  CVD_COLUMN_COORDS(column);
  return GetTimeStampField(buffer, offset, size, value, level, nullable);
}

bool TCvdRelation::GetGuidValue(const uint8_t* buffer, int column, TGuid& value) {
  CVD_COLUMN_COORDS(column);
  return GetGuidField(buffer, offset, size, value, level, nullable);
}

void TCvdRelation::GetValue(const uint8_t* buffer, int column, TCvdVariant& value) {
  CVD_COLUMN_COORDS(column);
  // A reader asks each row for each column: 32-bit integers and the 8-byte
  // reals of level 2 on are decoded here as GetFieldVariant decodes them
  // (a field too small for its value or a NULL indicator of 0 is NULL).
  const uint16_t type = static_cast<uint16_t>(def.Type());
  // Size counts the NULL indicator byte, raw does not. A nullable integer of Size 5 has raw 4 and
  // is decoded here; a nullable one of Size 4 has raw 3 and goes on to GetFieldVariant.
  const int raw = static_cast<int>(size) - (nullable ? 1 : 0);
  // The indicator is the last byte of the field. The test for a size of 0 keeps the index from
  // pointing at the byte before the field.
  const bool isNull = nullable && size != 0 && buffer[offset + size - 1] == 0;
  if ((type == ctLongInt || type == ctAutoInc || type == ctIntegerKey) && raw >= 4) {
    SetVariantInteger(value, isNull, isNull ? 0 : ThvMemory::ReadInteger(buffer, offset));
    return;
  }
  // Below level 2 a Float is a 6-byte real, which ReadDouble cannot decode, so the level is tested
  // as well as the size.
  if (type == ctFloat && level >= 2 && raw >= 8) {
    SetVariantFloat(value, isNull, mtFloat, isNull ? 0.0 : ThvMemory::ReadDouble(buffer, offset));
    return;
  }
  CvdRelation::GetFieldVariant(buffer, def.Type(), offset, value, size, nullable, level);
}

// Copies the stored bytes without the NULL indicator, so a NULL is not reported. Dest must have
// room for the column's size less that byte, since no length is passed to check it against.
void TCvdRelation::GetRawValue(const uint8_t* buffer, int column, void* dest) {
  const TCvdColumnDef& def = GetColumnDef(column);
  std::memcpy(dest, buffer + def.Offset(), def.Size() - (def.HasNullIndicator() ? 1u : 0u));
}

int32_t TCvdRelation::GetBlobSizeOf(const uint8_t* buffer, int column) {
  int32_t block = 0;
  GetBlockNo(buffer, column, block);
  // Block 0 means no content and is answered here without asking the blobs role.
  return block == 0 ? 0 : GetBlobSize(static_cast<int16_t>(column), block);
}

int32_t TCvdRelation::GetBlobTypeOf(const uint8_t* buffer, int column) {
  int32_t block = 0;
  GetBlockNo(buffer, column, block);
  return block == 0 ? 0 : GetBlobType(static_cast<int16_t>(column), block);
}

int32_t TCvdRelation::GetMemoSizeOf(const uint8_t* buffer, int column) {
  int32_t block = 0;
  GetBlockNo(buffer, column, block);
  return GetMemoSize(static_cast<int16_t>(column), block);
}

// No content is not an error: a block number of 0 or below gives empty data and 0. The data is
// cleared first, so an earlier row's content cannot remain in it.
int16_t TCvdRelation::ReadBlobOf(const uint8_t* buffer, int column, std::string& data) {
  int32_t block = 0;
  GetBlockNo(buffer, column, block);
  data.clear();
  return block <= 0 ? 0 : ReadBlob(static_cast<int16_t>(column), block, data);
}

int16_t TCvdRelation::ReadMemoOf(const uint8_t* buffer, int column, std::string& text,
                                 bool crAsSpace, int32_t maxLength) {
  int32_t block = 0;
  GetBlockNo(buffer, column, block);
  text.clear();
  // Only a real block reaches ReadMemo, so CrAsSpace and MaxLength have no effect on an empty
  // memo.
  return block <= 0 ? 0 : ReadMemo(static_cast<int16_t>(column), block, text, crAsSpace, maxLength);
}

int16_t TCvdRelation::ReadWideMemoOf(const uint8_t* buffer, int column, std::u16string& text) {
  int32_t block = 0;
  GetBlockNo(buffer, column, block);
  text.clear();
  return block <= 0 ? 0 : ReadWideMemo(static_cast<int16_t>(column), block, text);
}

// Copies a column between two records whose layouts may differ. Fields of the same type and width
// are copied byte for byte; others are decoded to a variant at the source's level and encoded
// again at this relation's level.
int16_t TCvdRelation::CopyColumnValue(const uint8_t* sourceBuffer, const TCvdColumnDef& sourceDef,
                                      int column, uint8_t* destBuffer, int16_t sourceLevel) {
  const TCvdColumnDef& def = GetColumnDef(column);
  const uint16_t sourceRaw =
      static_cast<uint16_t>(sourceDef.Size() - (sourceDef.HasNullIndicator() ? 1 : 0));
  const uint16_t destRaw = static_cast<uint16_t>(def.Size() - (def.HasNullIndicator() ? 1 : 0));
  // The widths are compared without the indicator byte, so a nullable integer of Size 5 and a
  // plain one of Size 4 still take the direct copy.
  if (sourceDef.Type() == def.Type() && sourceRaw == destRaw) {
    std::memcpy(destBuffer + def.Offset(), sourceBuffer + sourceDef.Offset(), destRaw);
    if (def.HasNullIndicator()) {
      // The destination's indicator has to be set even when the source has none: a value of 4
      // bytes then gets 1 as its fifth byte, because 0 would make it read as NULL.
      destBuffer[def.Offset() + destRaw] =
          sourceDef.HasNullIndicator() ? sourceBuffer[sourceDef.Offset() + sourceRaw] : 1;
    }
    return 0;
  }
  TCvdVariant value;
  // The source is decoded with its own definition and level. Using this relation's level could
  // misread it, for example a 6-byte real as a double.
  CvdRelation::GetFieldVariant(sourceBuffer, sourceDef.Type(), sourceDef.Offset(), value,
                               sourceDef.Size(), sourceDef.HasNullIndicator(), sourceLevel);
  return static_cast<int16_t>(CvdRelation::PutFieldVariant(
      destBuffer, def.Type(), def.Offset(), def.Size(), value, Level(), def.HasNullIndicator()));
}

void TCvdRelation::GetColumnDefRecord(int column, TCvdFieldSpec& fieldRecord) {
  MakeColumnDefRecord(static_cast<uint16_t>(column), GetColumnDef(column), fieldRecord, Level());
}

int16_t TCvdRelation::GetBlockNo(const uint8_t* buffer, int column, int32_t& blockNo) {
  const TCvdColumnDef& def = GetColumnDef(column);
  // Copied bytewise because a field may start at any offset in the record. The NULL indicator is
  // not looked at; a block number of 0 stands for no content.
  std::memcpy(&blockNo, buffer + def.Offset(), 4);
  return 4;
}

// ---- display texts -------------------------------------------------------------

bool TCvdRelation::GetValueText(const uint8_t* buffer, int column, std::string& text) {
  const TCvdColumnDef& def = GetColumnDef(column);
  text.clear();
  switch (def.Type()) {
    case ctChar:
    case ctString: return GetStringValue(buffer, column, text);
    case ctWideString: {
      std::u16string wide;
      const bool present = GetWideStringValue(buffer, column, wide);
      // The presence flag is taken from the wide read, so it does not depend on how the narrowing
      // turns out.
      text = Narrow(wide);
      return present;
    }
    case ctSmallInt: {
      int16_t v = 0;
      if (GetSmallIntValue(buffer, column, v)) text = std::to_string(v);
      break;
    }
    case ctByte: {
      uint8_t v = 0;
      if (GetByteValue(buffer, column, v)) text = std::to_string(v);
      break;
    }
    case ctAutoInc:
    case ctLongInt: {
      int32_t v = 0;
      if (GetIntegerValue(buffer, column, v)) text = std::to_string(v);
      break;
    }
    case ctLink: {
      int32_t v = 0;
      if (GetLinkValue(buffer, column, v)) text = std::to_string(v);
      break;
    }
    case ctLargeInt: {
      int64_t v = 0;
      if (GetLargeIntValue(buffer, column, v)) text = std::to_string(v);
      break;
    }
    case ctFloat: {
      double v = 0;
      // The number of decimals comes from the column definition when it is a number definition;
      // otherwise 2 is used.
      const auto* number = dynamic_cast<const TCvdNumberColumnDef*>(&def);
      if (GetFloatValue(buffer, column, v))
        text = FloatToStrDec(static_cast<int16_t>(number ? number->Precision() : 2), v);
      break;
    }
    case ctBoolean: {
      uint8_t v = 0;
      // A NULL leaves the text empty, so it stays distinct from "False".
      if (GetByteValue(buffer, column, v)) text = v != 0 ? "True" : "False";
      break;
    }
    case ctDate: {
      int32_t v = 0;
      // A stored date of 0 is no date: the text stays empty and the method answers false, even if
      // the NULL indicator says a value is present.
      if (GetIntegerValue(buffer, column, v) && v != 0) DateToStrDMY(v, text);
      break;
    }
    case ctMemo:
    case ctWideMemo: {
      int32_t block = 0;
      GetBlockNo(buffer, column, block);
      // Only a placeholder is given; the content itself is read with ReadMemoOf or ReadWideMemoOf.
      if (block != 0) text = "Memo";
      break;
    }
    case ctBlob: {
      int32_t block = 0;
      GetBlockNo(buffer, column, block);
      if (block != 0) text = "Blob";
      break;
    }
    case ctEnum: {
      uint8_t v = 0;
      if (GetByteValue(buffer, column, v)) EnumValueName(column, v, text);
      break;
    }
    case ctTime: {
      int64_t v = 0;
      if (GetTimeValue(buffer, column, v)) TicksToStr(4, text, v);
      break;
    }
    case ctTimeStamp: {
      TCvdTimeStamp v;
      if (GetTimeStampValue(buffer, column, v)) TimeStampToStr(v, 4, text);
      break;
    }
    case ctGuid: {
      TGuid v{};
      if (GetGuidValue(buffer, column, v)) text = Narrow(CvdRelation::GuidToText(v));
      break;
    }
    default: break;
  }
  // Reached by types whose text is empty only when there is nothing to show. Types without a case,
  // such as ctRelation, answer false here.
  return !text.empty();
}

bool TCvdRelation::GetValueWideText(const uint8_t* buffer, int column, std::u16string& text) {
  const uint16_t type = GetColumnDef(column).Type();
  text.clear();
  // Wide strings are read directly, because the way through GetValueText would narrow them to the
  // ANSI code page and lose characters it does not have.
  if (type == ctWideString) return GetWideStringValue(buffer, column, text);
  // Turned away before GetValueText is asked; the text has already been cleared and stays empty.
  if (type == ctFormPlaceholder14 || type == ctFormPlaceholder15 || type > ctGuid) return false;
  std::string narrow;
  const bool result = GetValueText(buffer, column, narrow);
  text = os::AnsiToWide(narrow);
  return result;
}

// ---- range ends ------------------------------------------------------------------

void TCvdRelation::GetMinValue(uint16_t type, int32_t length, TCvdVariant& value, bool nullable) {
  (void)length;
  // These types have no range. Leaving before the NULL test keeps the caller's value unchanged for
  // them even when the column is nullable.
  switch (type) {
    case ctMemo:
    case ctBlob:
    case ctRelation:
    case ctFormPlaceholder14:
    case ctFormPlaceholder15:
    case ctWideMemo: return;
    default: break;
  }
  // From level 4 on the low end of a nullable column is NULL itself. Below level 4 a nullable
  // column gets the lowest value of its type like any other.
  if (nullable && GetLevel() >= 4) {
    SetVariantNull(value);
    return;
  }
  switch (type) {
    case ctChar:
    case ctString:
    case ctWideString: SetVariantString(value, u"", false); break;
    case ctSmallInt: SetVariantInteger(value, false, -32768); break;
    // The level decides the limit here too: about -1.7e38 below level 2, the lowest finite double
    // from there on.
    case ctFloat: SetVariantFloat(value, false, mtFloat, -HighestFloat(GetLevel())); break;
    case ctByte:
    case ctBoolean:
    case ctEnum: SetVariantInteger(value, false, 0); break;
    case ctDate: SetVariantDate(value, 0); break;
    case ctAutoInc:
    case ctLink:
    case ctLongInt:
    case ctIntegerKey: SetVariantInteger(value, false, INT32_MIN); break;
    case ctTime: SetVariantTime(value, 0); break;
    case ctTimeStamp: SetVariantTimeStamp(value, TCvdTimeStamp{0, 0}); break;
    case ctLargeInt: SetVariantInteger(value, false, INT64_MIN); break;
    case ctGuid: SetVariantString(value, u"{00000000-0000-0000-0000-000000000000}", false); break;
    default: break;
  }
}

void TCvdRelation::GetMaxValue(uint16_t type, int32_t length, TCvdVariant& value) {
  switch (type) {
    case ctChar: SetVariantString(value, u"\x7F", false); break;
    case ctString:
    case ctWideString:
      // The high end is as long as the column: Length 3 gives three 0x7F characters. A negative
      // Length is raised to 0, since as a size_t it would ask for an enormous string.
      SetVariantString(value, std::u16string(static_cast<size_t>(std::max(length, 0)), u'\x7F'),
                       false);
      break;
    case ctSmallInt: SetVariantInteger(value, false, 32767); break;
    case ctFloat: SetVariantFloat(value, false, mtFloat, HighestFloat(GetLevel())); break;
    case ctByte: SetVariantInteger(value, false, 255); break;
    case ctEnum: SetVariantInteger(value, false, 15); break;
    case ctBoolean: SetVariantInteger(value, false, 1); break;
    // A date variant takes a day number, so the packed constant is converted. The time stamp below
    // takes the packed date as it is.
    case ctDate: SetVariantDate(value, DateToDayNumber(kHighestPackedDate)); break;
    case ctAutoInc:
    case ctLink:
    case ctLongInt:
    case ctIntegerKey: SetVariantInteger(value, false, INT32_MAX); break;
    // Times run from 0 to the last tick before midnight; kTicksPerDay itself would already be the
    // next day.
    case ctTime: SetVariantTime(value, kTicksPerDay - 1); break;
    case ctTimeStamp:
      SetVariantTimeStamp(value, TCvdTimeStamp{kHighestPackedDate, kMillisecondsPerDay - 1});
      break;
    case ctLargeInt: SetVariantInteger(value, false, INT64_MAX); break;
    case ctGuid: SetVariantString(value, u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}", false); break;
    default: break;
  }
}

// ---- storing a value -------------------------------------------------------------

int16_t TCvdRelation::SetColumnValue(uint8_t* buffer, int column, const TCvdVariant& value) {
  // The number has to be checked before the coordinates are taken, which look up the column's
  // definition.
  if (const int16_t r = CheckColumnNo(column); r < 0) return r;
  CVD_COLUMN_COORDS(column);
  const uint16_t type = def.Type();
  const bool isNull = value.ValueType() == mtNull;
  // Tested before the type is looked at, so a NULL for a column that is not nullable is refused
  // for memos and relations too.
  if (isNull && !def.IsNullable()) {
    services_.SetError(kErrNotNullable, def.Name());
    return -kErrNotNullable;
  }
  switch (type) {
    case ctMemo:
    case ctBlob:
    // Answers 0 without touching the buffer. Memo and blob contents are stored through WriteMemo,
    // WriteBlob and WriteWideMemo, which put the block number into the field.
    case ctWideMemo: return 0;
    case ctRelation:
      // Only a text can name links to add; a value of another type is passed over without an
      // error.
      if (value.ValueType() != mtString) return 0;
      return AddRelationLinks(buffer, column, value.Text());
    default: break;
  }
  // Declared outside the branches because source may point to it until the value is put into the
  // buffer. Source starts at the caller's value and moves here only after a conversion.
  TCvdVariant converted;
  const TCvdVariant* source = &value;
  auto mismatch = [&] {
    services_.SetError(kErrTypeMismatch, def.Name());
    return static_cast<int16_t>(-kErrTypeMismatch);
  };
  // A link holds a record's number, so it takes an integer as it is, a float after conversion and
  // a text after ResolveLink has found its record. Other types are a mismatch.
  if (type == ctLink) {
    if (value.ValueType() == mtFloat) {
      TCvdSolver* solver = services_.Solver();
      if (solver == nullptr) return mismatch();
      const int16_t r = solver->ConvertValue(converted, value, mtInteger, true);
      if (r < 0) return r;
      source = &converted;
    } else if (value.ValueType() == mtString) {
      const int32_t id = ResolveLink(column, value.Text());
      // A negative answer is an error code and must not be stored as a link.
      if (id < 0) return static_cast<int16_t>(id);
      SetVariantInteger(converted, false, id);
      source = &converted;
    } else if (value.ValueType() != mtInteger && value.ValueType() != mtNull) {
      return mismatch();
    }
    // A NULL value has not been converted, so source still points to the caller's value here.
    if (source->ValueType() == mtNull) {
      PutLinkField(buffer, offset, true, 0);
    } else {
      PutLinkField(buffer, offset, false, static_cast<int32_t>(source->AsInteger()));
    }
    return 0;
  }
  const TMelloType columnType = ColumnTypeToMelloType(type);
  // A NULL needs no conversion: PutFieldVariant receives it as it is, together with the column's
  // nullable flag.
  if (!isNull && value.ValueType() != columnType) {
    if (type == ctEnum && value.ValueType() == mtString) {
      const int32_t index = EnumValueIndex(column, Narrow(value.Text()));
      // Index 0 means that the enumeration has no such name, so it is refused and not stored.
      if (index == 0) return -kErrUnknownIdentifier;
      SetVariantInteger(converted, false, index);
    } else {
      TCvdSolver* solver = services_.Solver();
      // Without a solver in the session's services no conversion is possible, so a value of
      // another type is refused; one that already has the column's type is still stored.
      if (solver == nullptr) return mismatch();
      const int16_t r = solver->ConvertValue(converted, value, columnType, true);
      if (r < 0) return r;
    }
    source = &converted;
  }
  return static_cast<int16_t>(
      CvdRelation::PutFieldVariant(buffer, type, offset, size, *source, level, nullable));
}

// ---- caller forms ----------------------------------------------------------------

namespace {

// One GetColumnData call: the column's coordinates, the caller's form and
// buffer; the reader of the column's type sets Present.
struct TDataRequest {
  // Needed by EnumData, which asks the relation for the name of a value.
  TCvdRelation& Relation;
  const uint8_t* Buffer;
  int Column;
  const TCvdColumnDef& Def;
  uint32_t Offset;
  // Includes the NULL indicator byte when Nullable is set; a reader that copies raw bytes has to
  // allow for it.
  uint16_t FieldSize;
  int16_t Level;
  bool Nullable;
  uint16_t Kind;
  // The same size that Out was made with. Some readers work out their character limits from it.
  int32_t Size;
  TDest Out;
  // Says whether the column has a value, apart from the reader's own result, which says whether
  // the requested form was written. A NULL can therefore be written successfully.
  bool Present = true;

  // The two text forms share one path once the value's text is known.
  bool PutText(std::string_view text) {
    if (Kind == kcdText) return Out.Text(text);
    if (Kind == kcdShortString) return Out.ShortString(text);
    // Any other form answers false, so a reader may pass a kind it does not handle itself straight
    // on to this method.
    return false;
  }
};

// True when the value was written in the caller's form.
using TDataReader = bool (*)(TDataRequest&);

bool CharData(TDataRequest& r) {
  char c = 0;
  r.Present = GetCharField(r.Buffer, r.Offset, r.FieldSize, c, r.Level, r.Nullable);
  const uint8_t code = static_cast<uint8_t>(c);
  // The numeric forms are the stored byte (code page 850 below level 2);
  // only the texts are translated.
  const uint8_t stored = r.Buffer[r.Offset];
  // Below level 2 an "ä" is stored as 132 in code page 850. The numeric forms give that 132, while
  // the texts use the translated character.
  switch (r.Kind) {
    case kcdStored: return r.Out.Value(stored);
    case kcdInt32: return r.Out.Value(static_cast<int32_t>(stored));
    case kcdDouble: return r.Out.Value(static_cast<double>(stored));
    case kcdText:
    case kcdShortString:
      // One character needs 2 bytes, with its terminating zero or its length byte. The test
      // refuses Size 1, which PutText would accept by cutting the text to nothing.
      return r.Size >= 2 && r.PutText(code == 0 ? std::string_view() : std::string_view(&c, 1));
    case kcdWideText:
      // Four bytes hold one UTF-16 unit and the terminating zero unit. Character code 0 gives an
      // empty text.
      return r.Size >= 4 &&
             r.Out.WideText(std::u16string(code == 0 ? 0 : 1, os::AnsiCharToWide(code)), 1);
    default: return false;
  }
}

bool StringData(TDataRequest& r) {
  std::string text;
  r.Present = GetStringField(r.Buffer, r.Offset, r.FieldSize, text, r.Level, r.Nullable);
  if (r.Kind != kcdStored) return r.PutText(text);
  // GetStringField has already translated the text to ANSI at these levels, so the stored form
  // needs the way back.
  if (r.Level < 2) AnsiToOemStr(text);  // the stored characters
  return r.Out.ShortString(text);
}

// SmallInt, Byte and Boolean.
bool SmallNumberData(TDataRequest& r) {
  const uint16_t type = r.Def.Type();
  // Wide enough for both sources without changing the value: a SmallInt of -5 stays -5 and a Byte
  // of 200 stays 200.
  int64_t v = 0;
  if (type == ctSmallInt) {
    int16_t s = 0;
    r.Present = GetSmallIntField(r.Buffer, r.Offset, r.FieldSize, s, r.Level, r.Nullable);
    v = s;
  } else {
    uint8_t b = 0;
    r.Present = GetByteField(r.Buffer, r.Offset, r.FieldSize, b, r.Level, r.Nullable);
    v = b;
  }
  switch (r.Kind) {
    case kcdStored:
      // The stored form keeps the column's own width, 2 bytes for a SmallInt and 1 for a Byte or
      // Boolean. A wider write could run past the caller's variable.
      return type == ctSmallInt ? r.Out.Value(static_cast<int16_t>(v))
                                : r.Out.Value(static_cast<uint8_t>(v));
    case kcdInt32: return r.Out.Value(static_cast<int32_t>(v));
    case kcdDouble: return r.Out.Value(static_cast<double>(v));
    case kcdText:
    case kcdShortString:
      return r.PutText(type == ctBoolean ? (v != 0 ? "True" : "False") : std::to_string(v));
    default: return false;
  }
}

bool FloatData(TDataRequest& r) {
  double v = 0;
  r.Present = GetFloatField(r.Buffer, r.Offset, r.FieldSize, v, r.Level, r.Nullable);
  const auto* number = dynamic_cast<const TCvdNumberColumnDef*>(&r.Def);
  const uint16_t rawSize = static_cast<uint16_t>(r.FieldSize - (r.Nullable ? 1 : 0));
  switch (r.Kind) {
    case kcdStored:
      // Copies the field's bytes without the indicator: a nullable double of Size 9 gives min(8,
      // 8) = 8 bytes, and a 6-byte real below level 2 gives 6.
      return r.Out.Fixed(r.Buffer + r.Offset, std::min<uint16_t>(rawSize, r.Level < 2 ? 6 : 8));
    case kcdDouble: return r.Out.Value(v);
    // This form does not follow the column's precision; the short string below does, with 2
    // decimals when the definition has none.
    case kcdText: return r.Out.Text(FloatToFixedText(v, 15));
    case kcdShortString:
      return r.Out.ShortString(
          FloatToStrDec(static_cast<int16_t>(number ? number->Precision() : 2), v));
    default: return false;
  }
}

bool DateData(TDataRequest& r) {
  int32_t v = 0;
  // A packed date of 0 is no date and counts as absent, like a NULL.
  r.Present = GetIntegerField(r.Buffer, r.Offset, r.FieldSize, v, r.Level, r.Nullable) && v != 0;
  switch (r.Kind) {
    case kcdStored:
    case kcdInt32: return r.Out.Value(v);
    // OLE dates count from 30.12.1899, so 1.1.1900 gives 2. A missing date gives 0.0, which is
    // also the value of day 0, so the caller needs hasValue to tell them apart.
    case kcdDouble: return r.Out.Value(r.Present ? DateToDayNumber(v) - OleDateOrigin() : 0.0);
    case kcdText:
    case kcdShortString: {
      std::string text;
      if (r.Present) DateToStrDMY(v, text);
      return r.PutText(text);
    }
    default: return false;
  }
}

// Memo, WideMemo and Blob: the block number, or a placeholder text.
bool BlockData(TDataRequest& r) {
  int32_t block = 0;
  std::memcpy(&block, r.Buffer + r.Offset, 4);
  // Presence is decided by the block number alone; the NULL indicator is not read.
  r.Present = block != 0;
  switch (r.Kind) {
    case kcdStored:
    case kcdInt32: return r.Out.Value(block);
    case kcdText:
    case kcdShortString:
      // For a Blob only the letter case of the placeholder shows whether there is content. A memo
      // without content gives an empty text.
      if (r.Def.Type() == ctBlob) return r.PutText(r.Present ? "(BLOB)" : "(Blob)");
      return r.PutText(r.Present ? "Memo" : "");
    default: return false;
  }
}

bool EnumData(TDataRequest& r) {
  uint8_t v = 0;
  r.Present = GetEnumField(r.Buffer, r.Offset, r.FieldSize, v, r.Level, r.Nullable);
  switch (r.Kind) {
    case kcdStored: return r.Out.Value(v);
    case kcdInt32: return r.Out.Value(static_cast<int32_t>(v));
    case kcdText:
    case kcdShortString: {
      std::string text;
      // A NULL has no name to look up and gives an empty text.
      if (r.Present) r.Relation.EnumValueName(r.Column, v, text);
      return r.PutText(text);
    }
    default: return false;
  }
}

// AutoInc, LongInt and Link.
bool IntegerData(TDataRequest& r) {
  const uint16_t type = r.Def.Type();
  int32_t v = 0;
  if (type == ctLink) {
    // Links have their own decoder here as well, told by IsNullable and not by the indicator flag.
    r.Present = GetLinkField(r.Buffer, r.Offset, v, r.Level, r.Def.IsNullable());
  } else {
    r.Present = GetIntegerField(r.Buffer, r.Offset, r.FieldSize, v, r.Level, r.Nullable);
  }
  switch (r.Kind) {
    case kcdStored:
    case kcdInt32: return r.Out.Value(v);
    // The forms depend on the type: a double is given only for AutoInc and a zero-terminated text
    // only for LongInt and Link. The short string is given for all three.
    case kcdDouble: return type == ctAutoInc && r.Out.Value(static_cast<double>(v));
    case kcdText: return type != ctAutoInc && r.Out.Text(std::to_string(v));
    case kcdShortString: return r.Out.ShortString(std::to_string(v));
    default: return false;
  }
}

// A Relation column holds no value of its own.
bool RelationData(TDataRequest& r) {
  r.Present = false;
  switch (r.Kind) {
    // Succeeds without writing anything: the caller's buffer keeps its contents, and only hasValue
    // = 0 says that there is no value.
    case kcdStored: return true;
    case kcdText:
    case kcdShortString: return r.PutText("");
    case kcdWideText: return r.Out.WideText(u"", (r.Size - 1) / 2);
    default: return false;
  }
}

bool TimeData(TDataRequest& r) {
  int64_t ticks = 0;
  r.Present = GetTimeField(r.Buffer, r.Offset, r.FieldSize, ticks, r.Level, r.Nullable);
  switch (r.Kind) {
    case kcdStored: return r.Out.Fixed(r.Buffer + r.Offset, r.FieldSize);
    // A day has 86,400,000 milliseconds, which fits in 32 bits. Noon gives 43,200,000 in this form
    // and 0.5, a fraction of the day, in the double form.
    case kcdInt32: return r.Out.Value(static_cast<int32_t>(ticks / kTicksPerMillisecond));
    case kcdDouble: return r.Out.Value(static_cast<double>(ticks) / kTicksPerDay);
    case kcdText:
    case kcdShortString: {
      std::string text;
      if (r.Present) TicksToStr(4, text, ticks);
      return r.PutText(text);
    }
    default: return false;
  }
}

bool TimeStampData(TDataRequest& r) {
  TCvdTimeStamp ts;
  // As in DateData, a date part of 0 counts as absent even when the decoder found a value.
  r.Present =
      GetTimeStampField(r.Buffer, r.Offset, r.FieldSize, ts, r.Level, r.Nullable) && ts.Date != 0;
  switch (r.Kind) {
    // The two halves of the time stamp without a NULL indicator that may follow them.
    case kcdStored: return r.Out.Fixed(r.Buffer + r.Offset, 8);
    case kcdDouble: return r.Out.Value(r.Present ? TimeStampToDays(ts) - OleDateOrigin() : 0.0);
    case kcdText:
    case kcdShortString: {
      std::string text;
      if (r.Present) TimeStampToStr(ts, 4, text);
      return r.PutText(text);
    }
    default: return false;
  }
}

bool WideStringData(TDataRequest& r) {
  std::u16string wide;
  r.Present = GetWideStringField(r.Buffer, r.Offset, r.FieldSize, wide, r.Level, r.Nullable);
  switch (r.Kind) {
    // The limit leaves room for the count and one spare unit: Size 20 allows 20 / 2 - 2 = 8 units,
    // which take 18 bytes. A longer text is cut to that, and a Size below 4 makes the limit
    // negative and is refused.
    case kcdStored: return r.Out.CountedWide(wide, r.Size / 2 - 2);
    case kcdText:
    case kcdShortString: return r.PutText(Narrow(wide));
    case kcdWideText: return r.Out.WideText(wide, r.Size / 2 - 2);
    default: return false;
  }
}

bool LargeIntData(TDataRequest& r) {
  int64_t v = 0;
  r.Present = GetLargeIntField(r.Buffer, r.Offset, r.FieldSize, v, r.Level, r.Nullable);
  switch (r.Kind) {
    case kcdStored:
    case kcdInt64: return r.Out.Value(v);
    // Keeps the low 32 bits without a range check: 4294967297 becomes 1, while -1 stays -1.
    // Callers that need the full value ask for kcdInt64.
    case kcdInt32: return r.Out.Value(static_cast<int32_t>(static_cast<uint32_t>(v)));
    case kcdText:
    case kcdShortString: return r.PutText(std::to_string(v));
    default: return false;
  }
}

bool GuidData(TDataRequest& r) {
  TGuid g{};
  r.Present = GetGuidField(r.Buffer, r.Offset, r.FieldSize, g, r.Level, r.Nullable);
  // A NULL gives an empty text and not a GUID of zeros.
  const std::u16string brace = r.Present ? CvdRelation::GuidToText(g) : std::u16string();
  switch (r.Kind) {
    case kcdStored: return r.Out.Fixed(g.data(), g.size());
    case kcdText:
    case kcdShortString: return r.PutText(Narrow(brace));
    case kcdWideText: return r.Out.CountedWide(brace, (r.Size - 2) / 2);
    default: return false;
  }
}

// nullptr for a type that has no value.
TDataReader DataReaderOf(uint16_t type) {
  // Each reader accepts only the types listed for it, since it decodes their stored form. A type
  // without a case, ctIntegerKey among them, gets nullptr, which GetColumnData answers with an
  // error.
  switch (type) {
    case ctChar: return CharData;
    case ctString: return StringData;
    case ctSmallInt:
    case ctByte:
    case ctBoolean: return SmallNumberData;
    case ctFloat: return FloatData;
    case ctDate: return DateData;
    case ctMemo:
    case ctWideMemo:
    case ctBlob: return BlockData;
    case ctEnum: return EnumData;
    case ctAutoInc:
    case ctLongInt:
    case ctLink: return IntegerData;
    case ctRelation: return RelationData;
    case ctTime: return TimeData;
    case ctTimeStamp: return TimeStampData;
    case ctWideString: return WideStringData;
    case ctLargeInt: return LargeIntData;
    case ctGuid: return GuidData;
    default: return nullptr;
  }
}

}  // namespace

// Writes one column's value into the caller's buffer in the form Kind asks for. The column's type
// picks a reader, which decodes the field, notes whether it has a value and writes through TDest,
// so Size is respected in one place.
int16_t TCvdRelation::GetColumnData(const uint8_t* buffer, int column, uint16_t kind, void* dest,
                                    int32_t size, uint32_t& hasValue) {
  if (const int16_t r = CheckColumnNo(column); r < 0) return r;
  const TCvdColumnDef& def = GetColumnDef(column);
  TDataRequest request{*this,
                       buffer,
                       column,
                       def,
                       def.Offset(),
                       def.Size(),
                       Level(),
                       def.HasNullIndicator(),
                       kind,
                       size,
                       TDest(dest, size),
                       true};
  const TDataReader read = DataReaderOf(def.Type());
  // One error covers a type without a reader, a form the type does not offer and a buffer too
  // small for a fixed form. HasValue is left unchanged then, so it may be read only after a result
  // of 0.
  if (read == nullptr || !read(request)) return -kErrNotAColumn;
  // A NULL also ends with 0 here, often with a zero or an empty text in the buffer; this flag is
  // what marks it.
  hasValue = request.Present ? 1 : 0;
  return 0;
}

}  // namespace cvd
