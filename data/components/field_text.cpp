// Field texts in the locale's forms.
#include "data/components/field_text.h"

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/time/date_time.h"
#include "engine/foundation/time/locale_numbers.h"
#include "platform/db/db_errors.h"
#include "platform/db/fields.h"

namespace cvd::data {
namespace {

using db::TFieldType;

// These types share one path in SetText: the text is read as a 64-bit integer and handed to
// SetAsLargeInt.
bool IsIntegerType(TFieldType type) {
  return type == TFieldType::ftSmallint || type == TFieldType::ftInteger || type == TFieldType::ftWord ||
         type == TFieldType::ftLargeint || type == TFieldType::ftAutoInc;
}

// "Betrag: "12x" ist keine gültige Zahl."
[[noreturn]] void Refuse(const db::TField& field, int code, const std::string& text) {
  // Does not return, so callers may use the converted value straight after the check.
  throw db::EConvertError(field.DisplayName() + ": " + FormatEngineMessage(code, text) + ".");
}

TCvdTimeStamp ToTimeStamp(db::TDateTime value) {
  int year = 0, month = 0, day = 0;
  db::DecodeDate(value, year, month, day);
  return TCvdTimeStamp{EncodeDatePacked(year, month, day), db::DateTimeToTimeStamp(value).Time};
}

// In a TDateTime the fraction is the time of day whatever the sign of the day. Day -2 at 06:00 is
// therefore -2.25, not -1.75.
db::TDateTime FromTimeStamp(const TCvdTimeStamp& ts) {
  int year = 0, month = 0, day = 0;
  DecodeDate(ts.Date, year, month, day);
  const double date = db::EncodeDate(year, month, day).Value;
  const double time = ts.Time / 86400000.0;
  // Days before 1899-12-30 count their time forward.
  return db::TDateTime{date >= 0 ? date + time : date - time};
}

// The decimals and grouping a display format such as "0.00" or "#,##0.0"
// asks for; false for a format this does not read.
bool ReadDisplayFormat(const std::string& format, int& decimals, bool& thousands) {
  // "0.00" gives 2 decimals without grouping, "#,##0.0" gives 1 with grouping. A format with
  // sections or literal text, such as "0.00;-0.00", is refused. The outputs may already be changed
  // when the result is false, so the caller must reset them.
  if (format.empty()) return false;
  decimals = 0;
  thousands = format.find(',') != std::string::npos;
  size_t point = format.find('.');
  if (point == std::string::npos) return format.find_first_not_of("0#,") == std::string::npos;
  if (format.substr(0, point).find_first_not_of("0#,") != std::string::npos) return false;
  // '#' counts like '0', so "0.0#" asks for two decimals.
  for (size_t i = point + 1; i < format.size(); ++i) {
    if (format[i] != '0' && format[i] != '#') return false;
    ++decimals;
  }
  return true;
}

}  // namespace

// No value means the field is to form its own text, which is the case for integers and strings
// among others.
std::optional<std::string> TLocaleFieldText::GetText(const db::TField& field, bool displayText) const {
  switch (field.DataType()) {
    case TFieldType::ftFloat: {
      int decimals = -1;
      bool thousands = false;
      // The display format applies only to text for showing; text for editing, or an unreadable
      // format, uses -1 decimals and no grouping.
      if (!displayText || !ReadDisplayFormat(field.DisplayFormat, decimals, thousands)) decimals = -1, thousands = false;
      return LocaleFloatText(field.AsFloat(), decimals, thousands);
    }
    case TFieldType::ftDate: return LocaleDateText(ToTimeStamp(field.AsDateTime()));
    case TFieldType::ftTime: return LocaleTimeText(db::DateTimeToTimeStamp(field.AsDateTime()).Time);
    case TFieldType::ftDateTime: return LocaleDateTimeText(ToTimeStamp(field.AsDateTime()), true);
    default: return std::nullopt;
  }
}

// True means the value has been stored, false leaves the text to the field, and a text that cannot
// be read throws through Refuse. The field is set only after a successful conversion.
bool TLocaleFieldText::SetText(db::TField& field, const std::string& text) const {
  // The empty text clears the field, as the field itself does.
  if (text.find_first_not_of(' ') == std::string::npos) return false;
  const TFieldType type = field.DataType();
  if (type == TFieldType::ftFloat) {
    double value = 0;
    if (!LocaleTextToFloat(text, value)) Refuse(field, kErrNotANumber, text);
    field.SetAsFloat(value);
    return true;
  }
  if (IsIntegerType(type)) {
    int64_t value = 0;
    if (!LocaleTextToInt(text, value)) Refuse(field, kErrNotANumber, text);
    field.SetAsLargeInt(value);
    return true;
  }
  if (type == TFieldType::ftDate || type == TFieldType::ftDateTime) {
    TCvdTimeStamp ts;
    if (!LocaleTextToTimeStamp(text, ts)) Refuse(field, type == TFieldType::ftDate ? kErrInvalidDate : kErrInvalidTimeStamp, text);
    // A time typed along with a date is accepted but must not reach a pure date field.
    if (type == TFieldType::ftDate) ts.Time = 0;
    field.SetAsDateTime(FromTimeStamp(ts));
    return true;
  }
  if (type == TFieldType::ftTime) {
    int32_t ms = 0;
    if (!LocaleTextToTime(text, ms)) Refuse(field, kErrInvalidTime, text);
    // A time alone is the fraction of a day: 43200000 ms gives 0.5.
    field.SetAsDateTime(db::TDateTime{ms / 86400000.0});
    return true;
  }
  return false;
}

// Works on a bare value without a field, so no display format applies; integers and texts take the
// default branch.
std::string LocaleValueText(const db::TVariant& value) {
  switch (value.Type()) {
    case db::TVarType::Empty:
    case db::TVarType::Null: return {};
    case db::TVarType::Double: return LocaleFloatText(value.AsFloat());
    case db::TVarType::DateTime: return LocaleDateTimeText(ToTimeStamp(value.AsDateTime()), true);
    default: return value.AsString();
  }
}

const db::IFieldTextFormat& LocaleFieldText() {
  // Built on the first call and shared afterwards; C++ guarantees that this initialization runs
  // once even with several threads.
  static const TLocaleFieldText instance;
  return instance;
}

}  // namespace cvd::data
