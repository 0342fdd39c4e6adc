// TCvdDataSet's field values: each column kind decoded from and encoded
// into the engine's record image, links and relations shown as text.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "data/components/dataset.h"
#include "engine/foundation/time/date_time.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/storage/record/definition_records.h"
#include "engine/storage/record/field_codec.h"
#include "platform/os/text_codec.h"

namespace cvd::data {

using db::TDataSetState;
using db::TField;
using db::TRecordBuffer;

namespace {

// Day counts from 1 January of year 1 (day 1) to the engine's day numbers
// (1 January of year 1 is day 367).
constexpr std::int32_t kYear1Offset = 366;

// The largest day count a date field accepts, in the platform's counting. SetFieldData checks
// against it before adding the offset back.
std::int32_t MaxYear1Days() { return DateToDayNumber(EncodeDatePacked(9999, 12, 31)) - kYear1Offset; }

std::string GuidToText(const TGuid& g) {
  // Reads n bytes with the lowest first: 78 56 34 12 becomes 12345678 in the text. Only the first
  // three groups are stored this way; the last eight bytes are printed in order.
  auto le = [&](int at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | g[static_cast<size_t>(at + i)];
    return v;
  };
  // The text takes 38 characters plus the terminator.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", le(0, 4), le(4, 2), le(6, 2),
                g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return text;
}

// Accepts only the braced form that GuidToText writes, with hex digits of either case. The output
// is assigned at the very end, so a refused text leaves it untouched.
bool TextToGuid(const std::string& text, TGuid& g) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  static constexpr int kDash[] = {9, 14, 19, 24};
  std::string hex;
  // Walks the 36 characters between the braces. Dashes are required at the four listed positions
  // and nowhere else, which leaves exactly 32 digits for the 16 bytes.
  for (int i = 1; i < 37; ++i) {
    if (std::find(std::begin(kDash), std::end(kDash), i) != std::end(kDash)) {
      if (text[static_cast<size_t>(i)] != '-') return false;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(text[static_cast<size_t>(i)]))) return false;
    hex += text[static_cast<size_t>(i)];
  }
  // Every character was checked as a hex digit above, so stoul cannot throw here.
  auto byteAt = [&](size_t i) { return static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16)); };
  std::array<std::uint8_t, 16> raw{};
  for (size_t i = 0; i < 16; ++i) raw[i] = byteAt(i);
  // The first three groups are stored little-endian.
  g = {raw[3], raw[2], raw[1], raw[0], raw[5], raw[4], raw[7], raw[6],
       raw[8], raw[9], raw[10], raw[11], raw[12], raw[13], raw[14], raw[15]};
  return true;
}

// Asked only for fields kept outside the engine's record; the record's own columns depend on
// GetActiveRecordBuffer alone.
bool InReadStates(TDataSetState s) {
  return s == TDataSetState::dsBrowse || s == TDataSetState::dsEdit || s == TDataSetState::dsInsert ||
         s == TDataSetState::dsCalcFields || s == TDataSetState::dsBlockRead;
}

// dsCalcFields is included for calculated fields; SetFieldData refuses it for columns of the
// record in a second check.
bool InWriteStates(TDataSetState s) {
  switch (s) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsSetKey:
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsFilter:
    case TDataSetState::dsNewValue:
    case TDataSetState::dsInternalCalc: return true;
    default: return false;
  }
}

// Empty items are kept, because the position in the list is the stored number: "a,,b" gives three
// entries and "b" stays number 3. An empty text gives one empty entry.
std::vector<std::string> SplitEnum(const std::string& items) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = items.find(',', start);
    out.push_back(items.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

// Field numbers start at 1 and indexes at 0. Callers must rule out numbers below 1 first, as those
// fields have no column definition.
TCvdFieldDef& TCvdDataSet::DefOf(const TField& field) { return fieldDefsCvd_.Items(field.FieldNo() - 1); }

std::string TCvdDataSet::LinkText(int fieldNo, std::int32_t id, int cursor) {
  // Zero-filled and one character longer than the length passed on, so the text ends with a
  // terminator even at 255 characters.
  std::array<char16_t, 256> text{};
  std::int16_t r = CvdEng::GetLinkDisplayText(cursor, static_cast<std::int16_t>(fieldNo), id, text.data(), 255);
  // A column unknown to the engine still shows something: id 42 reads as "(42)". Any other
  // negative result is raised as an error.
  if (r == kApiUnknownColumn) return "(" + std::to_string(id) + ")";
  if (r < 0) RaiseCorvoDBError(SessionOf(), "Reading Data", r);
  return os::WideToAnsi(std::u16string(text.data()));
}

// ----------------------------------------------------------------------------
// Reading

bool TCvdDataSet::GetFieldData(TField& field, void* buffer) {
  // Returns whether the field has a value and, if a buffer is given, copies the value in the
  // platform's form. A null buffer only asks whether there is one. Fields numbered below 1 are not
  // in the engine's record: they lie behind its RecordSize bytes, each with a flag byte (0 for
  // Null) followed by the data.
  if (field.FieldNo() < 1) {
    if (!InReadStates(State())) return false;
    TRecordBuffer rec = GetActiveRecordBuffer();
    if (rec == nullptr) return false;
    const std::uint8_t* p = rec + RecordSize + field.Offset();
    if (p[0] != 0 && buffer != nullptr) std::memcpy(buffer, p + 1, static_cast<size_t>(field.DataSize()));
    return p[0] != 0;
  }
  TRecordBuffer rec = GetActiveRecordBuffer();
  if (rec == nullptr) return false;
  TCvdFieldDef& def = DefOf(field);
  const std::uint32_t at = def.RecOffset;
  const std::uint16_t size = def.RecSize;
  const std::int16_t level = static_cast<std::int16_t>(TableLevel);
  // Handed to the codec with each column, as the layout of the record image depends on it and on
  // the table level.
  const bool nullable = (def.Flags & kCvdFlagNullIndicator) != 0;
  namespace C = CvdFieldCodec;
  switch (def.DataTypeCvd()) {
    case TCvdDataType::dtString: {
      std::string v;
      bool has = C::GetStringField(rec, at, size, v, level, nullable);
      if (buffer != nullptr) {
        // Cut to the field's size because the caller's buffer is made for that many characters
        // plus the terminator, which the copy includes.
        if (field.Size > 0 && v.size() > static_cast<size_t>(field.Size)) v.resize(static_cast<size_t>(field.Size));
        std::memcpy(buffer, v.c_str(), v.size() + 1);
      }
      return has;
    }
    case TCvdDataType::dtInteger:
    case TCvdDataType::dtAutoInc: {
      std::int32_t v = 0;
      bool has = C::GetIntegerField(rec, at, size, v, level, nullable);
      // The buffer is written even for Null and then holds the initial 0, so callers must go by
      // the result. The other numeric kinds do the same.
      if (buffer != nullptr) std::memcpy(buffer, &v, 4);
      return has;
    }
    case TCvdDataType::dtSmallInt: {
      std::int16_t v = 0;
      bool has = C::GetSmallIntField(rec, at, size, v, level, nullable);
      if (buffer != nullptr) std::memcpy(buffer, &v, 2);
      return has;
    }
    case TCvdDataType::dtFloat: {
      double v = 0;
      bool has = C::GetFloatField(rec, at, size, v, level, nullable);
      if (buffer != nullptr) std::memcpy(buffer, &v, 8);
      return has;
    }
    case TCvdDataType::dtByte:
    case TCvdDataType::dtBoolean: {
      std::uint8_t v = 0;
      bool has = C::GetByteField(rec, at, size, v, level, nullable);
      // The platform's form is 16 bits wide for both.
      std::int16_t wide = v;
      if (buffer != nullptr) std::memcpy(buffer, &wide, 2);
      return has;
    }
    case TCvdDataType::dtDate: {
      std::int32_t packed = 0;
      // A packed date of 0 or less counts as Null even if the codec reports a value, and is kept
      // away from the day conversion.
      bool has = C::GetIntegerField(rec, at, size, packed, level, nullable) && packed > 0;
      // Turns the engine's day number into the platform's count: 1 January of year 1 is 367 - 366
      // = 1. SetFieldData adds the same offset back.
      std::int32_t days = has ? DateToDayNumber(packed) - kYear1Offset : 0;
      if (buffer != nullptr) std::memcpy(buffer, &days, 4);
      return has;
    }
    case TCvdDataType::dtMemo:
    case TCvdDataType::dtBlob:
    case TCvdDataType::dtWideMemo: {
      // Content written in this edit decides until it is posted.
      if (IsBlobModified(field, rec)) return !CachedBlob(field, rec).empty();
      // The record holds only a block number, where 0 means no content. This branch answers the
      // Null question alone and never fills the buffer.
      std::int32_t block = 0;
      return C::GetIntegerField(rec, at, size, block, level, nullable) && block != 0;
    }
    case TCvdDataType::dtEnum: {
      std::uint8_t n = 0;
      bool has = C::GetEnumField(rec, at, size, n, level, nullable);
      std::string text;
      // The stored number counts from 1: with "one,two,three" a 2 reads as "two". A number beyond
      // the list gives an empty text, while the result still follows the codec.
      if (n > 0) {
        std::vector<std::string> items = SplitEnum(def.ExtraText);
        if (n <= items.size()) text = items[n - 1];
        if (field.Size > 0 && text.size() > static_cast<size_t>(field.Size)) text.resize(static_cast<size_t>(field.Size));
      }
      if (buffer != nullptr) std::memcpy(buffer, text.c_str(), text.size() + 1);
      return has;
    }
    case TCvdDataType::dtLink: {
      std::int32_t id = 0;
      // The codec's result is not needed, as an id of 0 or less is taken as Null.
      C::GetLinkField(rec, at, id, level, nullable);
      if (id <= 0) {
        if (buffer != nullptr) static_cast<char*>(buffer)[0] = '\0';
        return false;
      }
      // The record holds only the id, so the text is fetched from the engine on each read. An
      // empty display text makes the field read as Null.
      std::string text = LinkText(field.FieldNo(), id, CursorHandle);
      // Keeps the copy within 256 bytes, terminator included.
      if (text.size() > 255) text.resize(255);
      if (buffer != nullptr) std::memcpy(buffer, text.c_str(), text.size() + 1);
      return !text.empty();
    }
    case TCvdDataType::dtTime: {
      TCvdTicks ticks = 0;
      bool has = C::GetTimeField(rec, at, size, ticks, level, nullable);
      // Fractions below a millisecond are dropped by the integer division.
      std::int32_t ms = static_cast<std::int32_t>(ticks / kTicksPerMillisecond);
      if (buffer != nullptr) std::memcpy(buffer, &ms, 4);
      return has;
    }
    case TCvdDataType::dtRelation: {
      // The text comes from the cached list, so targets changed but not yet posted show up at
      // once. Without a list, for instance when no relation cursor can be opened, the field reads
      // as Null.
      TRelations* list = GetRelations(field, rec);
      std::string text = list == nullptr ? std::string() : list->GetText();
      // Limits the copy to 8193 bytes with its terminator; the buffer must have room for that.
      if (text.size() > 8192) text.resize(8192);
      if (buffer != nullptr) std::memcpy(buffer, text.c_str(), text.size() + 1);
      return !text.empty();
    }
    case TCvdDataType::dtDateTime: {
      TCvdTimeStamp ts;
      bool has = C::GetTimeStampField(rec, at, size, ts, level, nullable);
      double ms = 0;
      if (has) {
        TCvdPlatformTimeStamp p;
        TimeStampToPlatform(ts, p);
        ms = db::TimeStampToMSecs(db::TTimeStamp{p.Time, p.Date});
        // Written as a negation so that NaN is caught along with negative values; both read as
        // Null.
        if (!(ms >= 0)) ms = 0, has = false;
      }
      if (buffer != nullptr) std::memcpy(buffer, &ms, 8);
      return has;
    }
    case TCvdDataType::dtWideString: {
      std::u16string v;
      bool has = C::GetWideStringField(rec, at, size, v, level, nullable);
      if (buffer != nullptr) {
        if (field.Size > 0 && v.size() > static_cast<size_t>(field.Size)) v.resize(static_cast<size_t>(field.Size));
        // Sizes are in UTF-16 units, so the byte count is doubled, terminator included.
        std::memcpy(buffer, v.c_str(), (v.size() + 1) * 2);
      }
      return has;
    }
    case TCvdDataType::dtLargeInt: {
      std::int64_t v = 0;
      bool has = C::GetLargeIntField(rec, at, size, v, level, nullable);
      if (buffer != nullptr) std::memcpy(buffer, &v, 8);
      return has;
    }
    case TCvdDataType::dtGuid: {
      TGuid g{};
      bool has = C::GetGuidField(rec, at, size, g, level, nullable);
      std::string text = has ? GuidToText(g) : std::string();
      if (buffer != nullptr) std::memcpy(buffer, text.c_str(), text.size() + 1);
      return has;
    }
    // Columns of an unknown kind read as Null and leave the buffer alone.
    default: return false;
  }
}

// ----------------------------------------------------------------------------
// Writing

bool TCvdDataSet::ResolveLink(TField& field, const std::u16string& text, std::int32_t& id) {
  // Turns a typed text into the id of the linked record and returns whether it may be used.
  // OnResolveLink can supply another id or accept the one found; without a handler, anything not
  // accepted outright is refused.
  std::int16_t match = 0;
  std::int32_t found = CvdEng::FindLinkedRecord(CursorHandle, field.FieldNo(), text.c_str(), match);
  // Finding no record is a normal outcome that the handler may still settle; other negative
  // results are errors.
  if (found < 0 && found != kApiNoRecord) RaiseCorvoDBError(SessionOf(), "Suche verkn\xFCpften Datensatz", found);
  if (found == kApiNoRecord) {
    found = 0;
    match = 0;
  }
  id = found;
  // Only match value 2 with ResolveAllLinks off is accepted without asking. In all other cases
  // cancel starts as true, so a handler must clear it to accept.
  bool cancel = !(match == 2 && !ResolveAllLinks);
  if (cancel && OnResolveLink) OnResolveLink(*this, field.FieldNo(), text, id, cancel);
  return !cancel;
}

void TCvdDataSet::SetFieldData(TField& field, const void* buffer) {
  // A null buffer stands for Null throughout. The checks come first, so a refused write leaves the
  // record as it was.
  if (!InWriteStates(State())) db::DatabaseError("Dataset not in edit or insert mode", this);
  TRecordBuffer rec = GetActiveRecordBuffer();
  if (rec == nullptr) db::DatabaseError("Dataset not in edit or insert mode", this);
  // The counterpart of the read: flag byte first, then the data. Null only clears the flag and
  // leaves the old bytes, which GetFieldData then ignores.
  if (field.FieldNo() < 1) {
    std::uint8_t* p = rec + RecordSize + field.Offset();
    p[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(p + 1, buffer, static_cast<size_t>(field.DataSize()));
    return;
  }
  // While calculated fields are computed only the fields handled above may change, never the
  // record's own columns.
  if (State() == TDataSetState::dsCalcFields) db::DatabaseError("Dataset not in edit or insert mode", this);
  if (field.Required && buffer == nullptr)
    db::DatabaseErrorFmt("Feld '%s' darf nicht leer sein", {field.DisplayName()}, this);
  // Skipped silently, but only after the Required check, so a required field of this kind still
  // refuses Null.
  if (field.FieldKind == db::TFieldKind::fkInternalCalc) return;

  TCvdFieldDef& def = DefOf(field);
  const std::uint32_t at = def.RecOffset;
  const std::uint16_t size = def.RecSize;
  const std::int16_t level = static_cast<std::int16_t>(TableLevel);
  const bool nullable = (def.Flags & kCvdFlagNullIndicator) != 0;
  const bool isNull = buffer == nullptr;
  // Leaves the caller's initial 0 in place for Null, so the range checks below pass. Copying bytes
  // also avoids any demand on the buffer's alignment.
  auto read = [&](auto& value) {
    if (buffer != nullptr) std::memcpy(&value, buffer, sizeof value);
  };
  auto text = [&]() { return buffer == nullptr ? std::string() : std::string(static_cast<const char*>(buffer)); };
  namespace C = CvdFieldCodec;
  switch (def.DataTypeCvd()) {
    case TCvdDataType::dtString: C::PutStringField(rec, at, size, isNull, text(), level, nullable); break;
    case TCvdDataType::dtWideString: {
      std::u16string v = buffer == nullptr ? std::u16string() : std::u16string(static_cast<const char16_t*>(buffer));
      C::PutWideStringField(rec, at, size, isNull, v, level, nullable);
      break;
    }
    case TCvdDataType::dtSmallInt: {
      std::int16_t v = 0;
      read(v);
      C::PutSmallIntField(rec, at, size, isNull, v, level, nullable);
      break;
    }
    case TCvdDataType::dtInteger:
    case TCvdDataType::dtAutoInc: {
      std::int32_t v = 0;
      read(v);
      C::PutIntegerField(rec, at, size, isNull, v, level, nullable);
      break;
    }
    case TCvdDataType::dtLargeInt: {
      std::int64_t v = 0;
      read(v);
      C::PutLargeIntField(rec, at, size, isNull, v, level, nullable);
      break;
    }
    case TCvdDataType::dtFloat: {
      double v = 0;
      read(v);
      // Infinity and NaN are refused before the codec is called; a negative result from the codec
      // leads to the same message.
      if (!std::isfinite(v) || C::PutFloatField(rec, at, size, isNull, v, level, nullable) < 0)
        throw db::EConvertError(db::Format("%g is not a valid value for field '%s'", {v, field.DisplayName()}));
      break;
    }
    case TCvdDataType::dtByte: {
      std::int16_t v = 0;
      read(v);
      // The platform delivers 16 bits but the column holds one. Without this check 300 would be
      // stored as 44.
      if (v < 0 || v > 255)
        throw db::EConvertError(db::Format("%d is not a valid value for field '%s'. The allowed range is 0 to 255",
                                           {static_cast<std::int32_t>(v), field.DisplayName()}));
      C::PutByteField(rec, at, size, isNull, static_cast<std::uint8_t>(v), level, nullable);
      break;
    }
    case TCvdDataType::dtBoolean: {
      std::int16_t v = 0;
      read(v);
      // Only the low byte is kept, so a platform True of -1 is stored as 255.
      C::PutByteField(rec, at, size, isNull, static_cast<std::uint8_t>(v & 0xFF), level, nullable);
      break;
    }
    case TCvdDataType::dtDate: {
      std::int32_t days = 0;
      read(days);
      // Keeps the result within 1 January of year 1 and 31 December 9999. Null carries a 0 and
      // must therefore bypass the check.
      if (!isNull && (days < 1 || days > MaxYear1Days()))
        throw db::EConvertError(db::Format("%d is not a valid date for field '%s'", {days, field.DisplayName()}));
      C::PutIntegerField(rec, at, size, isNull, isNull ? 0 : DayNumberToDate(days + kYear1Offset), level, nullable);
      break;
    }
    case TCvdDataType::dtDateTime: {
      TCvdTimeStamp ts;
      if (!isNull) {
        double ms = 0;
        read(ms);
        // Whatever fails inside, including the empty error thrown on the next line, leaves as one
        // message that names the field and the value.
        try {
          if (!std::isfinite(ms) || ms < 0) throw db::EConvertError("");
          // Rounded to whole milliseconds, so small errors of the floating-point value do not push
          // it into the neighbouring millisecond.
          db::TTimeStamp p = db::MSecsToTimeStamp(std::round(ms));
          PlatformToTimeStamp(TCvdPlatformTimeStamp{p.Time, p.Date}, false, ts);
        } catch (...) {
          throw db::EConvertError(db::Format("%s is not a valid time stamp for field '%s'",
                                             {std::to_string(ms), field.DisplayName()}));
        }
      }
      C::PutTimeStampField(rec, at, size, isNull, ts, level, nullable);
      break;
    }
    case TCvdDataType::dtTime: {
      TCvdTicks ticks = 0;
      if (!isNull) {
        std::int32_t ms = 0;
        read(ms);
        if (ms < 0 || ms >= kMillisecondsPerDay)
          throw db::EConvertError(db::Format("%d is not a valid time for field '%s'", {ms, field.DisplayName()}));
        ticks = static_cast<TCvdTicks>(ms) * kTicksPerMillisecond;
        // Rounds to the nearest multiple of a unit set by the precision, by adding half a unit
        // before dividing. With precision 3, 14999999 ticks become 10000000 and 15000000 become
        // 20000000.
        switch (def.Precision()) {
          case 2: ticks = (ticks + 300000000) / 600000000 * 600000000; break;
          case 3: ticks = (ticks + 5000000) / 10000000 * 10000000; break;
          case 4: ticks = (ticks + 5000) / 10000 * 10000; break;
          default: db::DatabaseError("This precision is not allowed for a CorvoDB time field", this);
        }
        // A time late in the day can round up to a full day, which wraps to 0 and so stays a valid
        // time.
        ticks %= kTicksPerDay;
      }
      C::PutTimeField(rec, at, size, isNull, ticks, level, nullable);
      break;
    }
    case TCvdDataType::dtEnum: {
      std::string v = text();
      // An empty text and a null buffer both arrive here as empty and are stored as Null.
      if (v.empty()) {
        C::PutByteField(rec, at, size, true, 0, level, nullable);
        break;
      }
      // The engine looks up the text and gives a number counted from 1, which must fit the
      // column's single byte.
      std::int32_t n = CvdEng::GetEnumValueIndex(CursorHandle, static_cast<std::int16_t>(field.FieldNo()), v.c_str());
      if (n <= 0 || n > 255)
        throw db::EConvertError(db::Format("'%s' ist kein g\xFCltiger Aufz\xE4hlungswert f\xFCr dieses Feld", {v}));
      C::PutByteField(rec, at, size, false, static_cast<std::uint8_t>(n), level, nullable);
      break;
    }
    case TCvdDataType::dtGuid: {
      std::string v = text();
      TGuid g{};
      // Empty text means Null; any other text must have the full braced form.
      if (!v.empty() && !TextToGuid(v, g))
        throw db::EConvertError(db::Format("'%s' is not a valid GUID value", {v}));
      C::PutGuidField(rec, at, size, v.empty(), g, level, nullable);
      break;
    }
    case TCvdDataType::dtLink: {
      std::string v = text();
      std::int32_t id = 0;
      // An empty text skips the lookup and keeps id 0, which the next statement stores as Null. A
      // refused text throws before the record is touched.
      if (!v.empty() && !ResolveLink(field, os::AnsiToWide(v), id))
        throw db::EConvertError("\"" + v + "\" ist kein g\xFCltiger Wert f\xFCr das Feld \"" + field.DisplayName() + "\"");
      C::PutLinkField(rec, at, id == 0, id);
      break;
    }
    case TCvdDataType::dtMemo:
    case TCvdDataType::dtBlob:
    case TCvdDataType::dtWideMemo:
      // Clearing empties the cached content; the post writes it.
      if (isNull) {
        // From here on GetFieldData sees a modified field with empty content and reports Null. A
        // buffer that is not null is ignored for these kinds.
        SetBlobData(field, rec, std::string());
        SetBlobModified(field, rec);
      }
      break;
    case TCvdDataType::dtRelation: {
      // Null leaves the targets as they are; it is an empty text that reaches ClearTargets and
      // removes them.
      if (isNull) break;
      TRelations* list = GetRelations(field, rec);
      if (list == nullptr) db::DatabaseErrorFmt("Relation field '%s' cannot be written here", {field.DisplayName()}, this);
      // Every item is resolved before the list changes: an unresolvable one
      // leaves the list as it was.
      std::vector<std::pair<std::int32_t, std::string>> resolved;
      std::string all = text();
      size_t start = 0;
      // "A/B//C" gives A, B and C, since empty items are skipped. The condition allows start to
      // equal the length, as it does after a trailing slash; substr then gives an empty item and
      // the loop ends.
      while (start <= all.size()) {
        size_t slash = all.find('/', start);
        std::string item = all.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!item.empty()) {
          std::int32_t id = 0;
          if (!ResolveLink(field, os::AnsiToWide(item), id))
            throw db::EConvertError("\"" + item + "\" ist kein g\xFCltiger Wert f\xFCr das Feld \"" +
                                    field.DisplayName() + "\"");
          // Keeps the linked record's own display text instead of the typed one, which may differ
          // from it.
          resolved.emplace_back(id, LinkText(field.FieldNo(), id, CursorHandle));
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
      }
      // Changes only the cached list. WriteRelations later carries the difference between old and
      // new ids to the engine.
      list->ClearTargets();
      for (size_t i = 0; i < resolved.size(); ++i)
        list->SetItem(static_cast<int>(i), resolved[i].first, resolved[i].second);
      break;
    }
    default: break;
  }
}

// ----------------------------------------------------------------------------
// Links and relations

std::int32_t TCvdDataSet::GetLinkRecordId(TField& field) {
  // Reads the bare id without fetching the display text. The result is 0 when there is no active
  // record; a column of another kind raises an error.
  TCvdFieldDef& def = DefOf(field);
  if (def.DataTypeCvd() != TCvdDataType::dtLink)
    db::DatabaseErrorFmt("Feld %s ist kein Link-Feld", {field.FieldName}, this);
  TRecordBuffer rec = GetActiveRecordBuffer();
  std::int32_t id = 0;
  if (rec != nullptr)
    CvdFieldCodec::GetLinkField(rec, def.RecOffset, id, static_cast<std::int16_t>(TableLevel),
                                (def.Flags & kCvdFlagNullIndicator) != 0);
  return id;
}

void TCvdDataSet::SetLinkRecordId(TField& field, std::int32_t recordId) {
  TCvdFieldDef& def = DefOf(field);
  if (def.DataTypeCvd() != TCvdDataType::dtLink)
    db::DatabaseErrorFmt("Feld %s ist kein Link-Feld", {field.FieldName}, this);
  if (!InWriteStates(State())) db::DatabaseError("Dataset not in edit or insert mode", this);
  TRecordBuffer rec = GetActiveRecordBuffer();
  if (rec == nullptr) db::DatabaseError("Dataset not in edit or insert mode", this);
  // Stores the id as given, without a lookup and without asking OnResolveLink; the caller answers
  // for it being a record of the linked table.
  CvdFieldCodec::PutLinkField(rec, def.RecOffset, false, recordId);
  // The record image was changed directly, so the field change is announced here.
  DataEvent(db::TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&field));
}

// Gives 0 when the table has no such column; with several, the last one decides. WriteRelations
// uses the value as the record's own id.
std::int32_t TCvdDataSet::GetAutoIncOfRecord(TRecordBuffer buffer) {
  std::int32_t value = 0;
  for (int i = 0; i < fieldDefsCvd_.Count(); ++i) {
    TCvdFieldDef& def = fieldDefsCvd_.Items(i);
    if (def.DataTypeCvd() != TCvdDataType::dtAutoInc) continue;
    std::int32_t v = 0;
    CvdFieldCodec::GetIntegerField(buffer, def.RecOffset, def.RecSize, v, static_cast<std::int16_t>(TableLevel),
                                   (def.Flags & kCvdFlagNullIndicator) != 0);
    value = v;
  }
  return value;
}

// Returns the relation targets of one field in one record buffer, loading them on first use. The
// buffer carries a slot number, and each slot holds one list per field. The data set owns the
// lists, so the pointer is only borrowed. Null means there is no buffer, no column, or no relation
// cursor.
TRelations* TCvdDataSet::GetRelations(TField& field, TRecordBuffer buffer) {
  if (buffer == nullptr || field.FieldNo() < 1) return nullptr;
  std::int32_t slot = RelationSlotOf(buffer);
  // A buffer without a slot takes the first free one. When none is free, both vectors grow by 100
  // and must stay the same length, since one index serves both.
  if (slot < 0) {
    auto free = std::find(relationSlotUsed_.begin(), relationSlotUsed_.end(), false);
    if (free == relationSlotUsed_.end()) {
      size_t n = relationSlots_.size();
      relationSlots_.resize(n + 100);
      relationSlotUsed_.resize(n + 100, false);
      // The resize may have moved the storage, so the iterator is formed anew; it points at the
      // first added slot.
      free = relationSlotUsed_.begin() + static_cast<std::ptrdiff_t>(n);
    }
    *free = true;
    slot = static_cast<std::int32_t>(free - relationSlotUsed_.begin());
    // Recorded in the buffer so that the next call for it finds the same lists.
    SetRelationSlotOf(buffer, slot);
  }
  auto& lists = relationSlots_[static_cast<size_t>(slot)];
  const size_t no = static_cast<size_t>(field.FieldNo());
  // Indexed by the field number itself, which starts at 1, so entry 0 stays unused. The 10 spare
  // entries save resizing for each following field.
  if (lists.size() <= no) lists.resize(no + 10);
  // A loaded list is returned as it stands, with changes not yet written; reading again would lose
  // them.
  if (lists[no]) return lists[no].get();

  const TCvdRelationAccess& access = RelationAccess();
  if (!access.OpenRelationCursor) return nullptr;
  std::int32_t h = access.OpenRelationCursor(CursorHandle, buffer, field.FieldName);
  // The failure is not cached, so the next call tries again.
  if (h <= 0) return nullptr;
  auto list = std::make_unique<TRelations>();
  // At least 8 bytes, even if the engine reports a smaller size or a negative error code.
  std::int32_t size = std::max(CvdEng::GetRecordSize(h), 8);
  std::vector<std::uint8_t> image(static_cast<size_t>(size));
  // The pair table's second column holds the target's id; its texts come
  // from the target through the own Relation column.
  std::array<std::uint8_t, kFieldSpecSize> record{};
  CvdEng::GetColumnDef(h, 2, record.data());
  const TCvdFieldSpec target = DecodeFieldSpec(record);
  const auto level = static_cast<std::int16_t>(CvdEng::GetTableLevel(h));
  if (CvdEng::FirstRecord(h) >= 0) {
    do {
      if (CvdEng::GetRecordBuffer(h, image) < 0) break;
      std::int32_t id = 0;
      CvdFieldCodec::GetLinkField(image.data(), target.Offset, id, level, (target.Flags & kCvdFlagNullIndicator) != 0);
      // In a do-while loop continue goes to the condition, so the cursor still moves on and the
      // row is merely skipped.
      if (id <= 0) continue;
      auto item = std::make_unique<TRelation>();
      // Equal ids mark the item as unchanged for WriteRelations.
      item->OldRecordId = item->RecordId = id;
      item->Text = LinkText(field.FieldNo(), id, CursorHandle);
      list->List.push_back(std::move(item));
    } while (CvdEng::MoveBy(h, 1) >= 0);
  }
  CvdEng::CloseCursor(h);
  // Stored only once it is filled, so a load that throws leaves no partial list behind.
  lists[no] = std::move(list);
  return lists[no].get();
}

// Writes the changed relation targets of the active record. It compares the old and new id of each
// item, so a list that was merely read costs no write.
void TCvdDataSet::WriteRelations() {
  TRecordBuffer rec = ActiveBuffer();
  if (rec == nullptr) return;
  const TCvdRelationAccess& access = RelationAccess();
  std::int32_t ownId = -1;
  for (int i = 0; i < FieldCount(); ++i) {
    TField& field = Fields()[i];
    if (field.FieldKind != db::TFieldKind::fkData || field.FieldNo() < 1) continue;
    if (DefOf(field).DataTypeCvd() != TCvdDataType::dtRelation) continue;
    // Loads the list if nobody has asked for it yet; its items then count as unchanged and the
    // field is skipped below.
    TRelations* list = GetRelations(field, rec);
    if (list == nullptr) continue;
    bool changed = std::any_of(list->List.begin(), list->List.end(),
                               [](const auto& item) { return item && item->OldRecordId != item->RecordId; });
    if (!changed) continue;
    // Checked only after a change was found, so records with untouched relations need no write
    // access.
    if (!access.SetRelationEntry) db::DatabaseErrorFmt("Relation field '%s' cannot be written here", {field.DisplayName()}, this);
    // Looked up once, when the first changed field needs it, and kept for the remaining fields.
    if (ownId < 0) ownId = GetAutoIncOfRecord(rec);
    std::int32_t h = access.OpenRelationCursor(CursorHandle, rec, field.FieldName);
    // A handle of 0 carries no error code of its own, so -101 is reported instead; a negative
    // handle is already the code.
    if (h <= 0) RaiseCorvoDBErrorFmt(SessionOf(), "Schreiben des Datensatzes in Datenmenge %s", {Name()}, h < 0 ? h : -101);
    for (auto& item : list->List) {
      if (!item) continue;
      // Both ids are passed, since the old one tells the engine which entry the new one replaces.
      std::int32_t r = access.SetRelationEntry(h, ownId, item->OldRecordId, item->RecordId);
      if (r < 0) {
        // The raise leaves the method, so the cursor must be closed before it.
        CvdEng::CloseCursor(h);
        RaiseCorvoDBErrorFmt(SessionOf(), "Schreiben des Datensatzes in Datenmenge %s", {Name()}, r);
      }
      // Marks the item as written, so a later call does not take it for a change. Items after a
      // failed one keep their difference and are still due.
      item->OldRecordId = item->RecordId;
    }
    CvdEng::CloseCursor(h);
  }
}

}  // namespace cvd::data
