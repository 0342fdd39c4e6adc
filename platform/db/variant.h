// TVariant: the value a field, a lookup or a locate key carries, and the
// date-time number of the platform.
//
// A variant is Empty (never assigned), Null (SQL null), or holds one of the
// kinds below. Conversions follow the platform: numbers convert among
// themselves and from text (locale-free, '.' as decimal point), Booleans are
// "True"/"False" as text and -1/0 as numbers, Null and Empty read as 0, ""
// and False through the As… accessors of a field but refuse a conversion
// here (EConvertError), so that a caller sees the difference.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace cvd::db {

// Days since 1899-12-30, the fraction being the time of day. For a negative
// value the fraction still counts forward from midnight (-1.25 is
// 1899-12-29 06:00), as the platform has it.
struct TDateTime {
  double Value = 0;
  friend bool operator==(TDateTime a, TDateTime b) { return a.Value == b.Value; }
};

enum class TVarType { Empty, Null, Boolean, Int32, Int64, Double, DateTime, String, WideString, Bytes, Array };

class TVariant {
 public:
  using TArray = std::vector<TVariant>;
  using TBytes = std::vector<std::uint8_t>;

  TVariant() = default;
  TVariant(bool v) : value_(v) {}
  TVariant(std::int32_t v) : value_(v) {}
  TVariant(std::int64_t v) : value_(v) {}
  TVariant(double v) : value_(v) {}
  TVariant(TDateTime v) : value_(v) {}
  TVariant(std::string v) : value_(std::move(v)) {}
  TVariant(const char* v) : value_(std::string(v)) {}
  TVariant(std::u16string v) : value_(std::move(v)) {}
  TVariant(TBytes v) : value_(std::move(v)) {}
  TVariant(TArray v) : value_(std::move(v)) {}

  static TVariant Null();

  TVarType Type() const { return static_cast<TVarType>(value_.index()); }
  bool IsEmpty() const { return Type() == TVarType::Empty; }
  bool IsNull() const { return Type() == TVarType::Null; }
  // Empty or Null: no value at all.
  bool IsClear() const { return IsEmpty() || IsNull(); }

  // Conversions; each raises EConvertError when this value has no such form
  // (text that is no number, a number out of range, Null, an array).
  bool AsBoolean() const;
  std::int32_t AsInteger() const;
  std::int64_t AsLargeInt() const;
  double AsFloat() const;
  TDateTime AsDateTime() const;
  // Text in Windows-1252; UTF-16 text converts, bytes are taken as they are.
  std::string AsString() const;
  std::u16string AsWideString() const;
  TBytes AsBytes() const;
  const TArray& AsArray() const;

  // Exact equality of kind and value, except that numbers of different kinds
  // compare by value and the two text kinds by their UTF-16 form.
  friend bool operator==(const TVariant& a, const TVariant& b);

 private:
  struct TNullTag {
    friend bool operator==(TNullTag, TNullTag) { return true; }
  };
  std::variant<std::monostate, TNullTag, bool, std::int32_t, std::int64_t, double, TDateTime, std::string,
               std::u16string, TBytes, TArray>
      value_;
};

// The date-time text "YYYY-MM-DD hh:mm:ss" (the time part left out when it is
// midnight) and back; these are the framework's own, locale-free forms.
std::string DateTimeToText(TDateTime value);
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);

// The platform's time stamp: Date = days since 0001-01-01 plus one, Time =
// milliseconds since midnight. A date part < 1 raises EConvertError.
struct TTimeStamp {
  std::int32_t Time = 0;
  std::int32_t Date = 0;
};
TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(TTimeStamp stamp);
double TimeStampToMSecs(TTimeStamp stamp);
TTimeStamp MSecsToTimeStamp(double msecs);

}  // namespace cvd::db
