// Fields: value conversions over the native buffer forms (see fields.h).
//
//   TField        — data set access, text, validation, default conversions
//   typed fields  — one section per native form
//   blob fields   — content through the data set's blob stream
//   TFields       — the list and its look-ups
#include "platform/db/fields.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/db/dataset.h"
#include "platform/db/db_errors.h"
#include "platform/os/text_codec.h"

namespace cvd::db {
namespace {

// Converts between typed values and the native buffers a data set holds for its fields. A read
// goes from an AsXxx method or Value through GetData to the data set, and a write goes from a
// setter through SetData, or through a blob stream for blob fields. The base getters are built on
// Value and the base setters mostly raise, so each typed field replaces those that suit its form.
// Null reads as zero or empty text, while Value keeps it apart as a Null variant. Reading or
// writing needs an attached data set, otherwise EDatabaseError is raised.
template <class T>
T ReadNative(const TField& field, bool& has) {
  T value{};
  // T must have the exact width of the field's native form, because the data set writes straight
  // into value.
  has = field.GetData(&value);
  return has ? value : T{};
}

}  // namespace

// ----------------------------------------------------------------------------
// TField

TField::TField(TFieldType type, TComponent* owner) : TComponent(owner), dataType_(type) {}

TField::~TField() = default;

int TField::Index() const { return dataSet_ == nullptr ? -1 : dataSet_->Fields().IndexOf(*this); }

bool TField::CanModify() const {
  return !ReadOnly && FieldKind == TFieldKind::fkData && dataSet_ != nullptr && dataSet_->CanModify();
}

// A null buffer asks only whether there is a value, which is how IsNull works. The result is false
// for a null field, and the buffer's content should then not be used. Even IsNull raises on a
// field without a data set.
bool TField::GetData(void* buffer, bool nativeFormat) const {
  if (dataSet_ == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {DisplayName()});
  return dataSet_->GetFieldData(const_cast<TField&>(*this), buffer, nativeFormat);
}

void TField::SetData(const void* buffer, bool nativeFormat) {
  if (dataSet_ == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {DisplayName()});
  dataSet_->SetFieldValue(*this, buffer, nativeFormat);
}

bool TField::IsNull() const { return !GetData(nullptr); }

// validating_ points at the caller's buffer only while OnValidate runs. The handler refuses a
// value by throwing.
void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  // The destructor clears the slot on a throw as well, so no pointer to a dead buffer stays
  // behind.
  struct TReset {
    const void*& slot;
    ~TReset() { slot = nullptr; }
  } reset{validating_};
  validating_ = buffer;
  OnValidate(*this);
}

// Raises EDatabaseError, not EConvertError: the field's class does not support the type at all,
// whatever the value.
void TField::ConvertError(const char* type) const {
  DatabaseErrorFmt("Cannot access field '%s' as type %s", {DisplayName(), type});
}

// These defaults get their result from Value. A class whose Value calls one of them must override
// that getter, as TStringField does with AsString, or the two would call each other without end.
bool TField::AsBoolean() const {
  TVariant v = Value();
  return v.IsClear() ? false : v.AsBoolean();
}
std::int32_t TField::AsInteger() const {
  TVariant v = Value();
  return v.IsClear() ? 0 : v.AsInteger();
}
std::int64_t TField::AsLargeInt() const {
  TVariant v = Value();
  return v.IsClear() ? 0 : v.AsLargeInt();
}
double TField::AsFloat() const {
  TVariant v = Value();
  return v.IsClear() ? 0 : v.AsFloat();
}
TDateTime TField::AsDateTime() const {
  TVariant v = Value();
  return v.IsClear() ? TDateTime{} : v.AsDateTime();
}
std::string TField::AsString() const {
  TVariant v = Value();
  return v.IsClear() ? std::string() : v.AsString();
}
std::u16string TField::AsWideString() const { return os::AnsiToWide(AsString()); }

void TField::SetAsBoolean(bool) { ConvertError("Boolean"); }
void TField::SetAsInteger(std::int32_t) { ConvertError("Integer"); }
void TField::SetAsLargeInt(std::int64_t) { ConvertError("LargeInt"); }
void TField::SetAsFloat(double) { ConvertError("Float"); }
void TField::SetAsDateTime(TDateTime) { ConvertError("DateTime"); }
void TField::SetAsWideString(const std::u16string& value) { SetAsString(os::WideToAnsi(value)); }

// Picks the setter by the variant's own type, so checks made in a field's setters apply here too.
// Empty and Null both clear the field, and an array is refused.
void TField::SetValue(const TVariant& value) {
  switch (value.Type()) {
    case TVarType::Empty:
    case TVarType::Null: Clear(); break;
    case TVarType::Boolean: SetAsBoolean(value.AsBoolean()); break;
    case TVarType::Int32: SetAsInteger(value.AsInteger()); break;
    case TVarType::Int64: SetAsLargeInt(value.AsLargeInt()); break;
    case TVarType::Double: SetAsFloat(value.AsFloat()); break;
    case TVarType::DateTime: SetAsDateTime(value.AsDateTime()); break;
    case TVarType::String:
    case TVarType::Bytes: SetAsString(value.AsString()); break;
    case TVarType::WideString: SetAsWideString(value.AsWideString()); break;
    case TVarType::Array: ConvertError("Array");
  }
}

std::string TField::DefaultText(bool) const { return AsString(); }

// The first source that answers wins: the OnGetText handler, then the data set's TextFormat, then
// DefaultText. The handler also runs for null fields and its text is final even when left empty,
// whereas TextFormat is asked only when there is a value.
std::string TField::GetText(bool displayText) const {
  if (OnGetText) {
    std::string text;
    OnGetText(const_cast<TField&>(*this), text, displayText);
    return text;
  }
  if (dataSet_ != nullptr && dataSet_->TextFormat != nullptr && !IsNull()) {
    if (std::optional<std::string> text = dataSet_->TextFormat->GetText(*this, displayText)) return *text;
  }
  return DefaultText(displayText);
}

// A handler replaces the whole conversion. Otherwise TextFormat may store the text itself, and
// SetAsString runs only when there is no format or it answers false.
void TField::SetText(const std::string& text) {
  if (OnSetText)
    OnSetText(*this, text);
  else if (dataSet_ == nullptr || dataSet_->TextFormat == nullptr || !dataSet_->TextFormat->SetText(*this, text))
    SetAsString(text);
}

// ----------------------------------------------------------------------------
// Text fields

TStringField::TStringField(TComponent* owner, TFieldType type) : TField(type, owner) { Size = 20; }

std::string TStringField::AsString() const {
  // The extra zero byte keeps the text terminated when the value fills the buffer.
  std::vector<char> buf(static_cast<size_t>(DataSize()) + 1, '\0');
  if (!GetData(buf.data())) return {};
  // Ends at the first zero byte or after Size characters, so a full-length value needs no
  // terminator of its own.
  return std::string(buf.data(), strnlen(buf.data(), static_cast<size_t>(Size)));
}

TVariant TStringField::Value() const {
  // Checked apart from the text, because AsString gives an empty string for null and for a stored
  // empty text alike.
  if (IsNull()) return TVariant::Null();
  return TVariant(AsString());
}

// Empty text counts as no value in this and the next four getters: it gives false, zero or an
// empty date instead of going to the variant's conversion.
bool TStringField::AsBoolean() const {
  std::string s = AsString();
  return s.empty() ? false : TVariant(s).AsBoolean();
}
std::int64_t TStringField::AsLargeInt() const {
  std::string s = AsString();
  return s.empty() ? 0 : TVariant(s).AsLargeInt();
}
std::int32_t TStringField::AsInteger() const {
  std::string s = AsString();
  return s.empty() ? 0 : TVariant(s).AsInteger();
}
double TStringField::AsFloat() const {
  std::string s = AsString();
  return s.empty() ? 0 : TVariant(s).AsFloat();
}
TDateTime TStringField::AsDateTime() const {
  std::string s = AsString();
  return s.empty() ? TDateTime{} : TVariant(s).AsDateTime();
}

// Text beyond Size is cut without an error: "abcdef" with Size 4 stores "abcd". DataSize() must be
// at least Size or the copy would overrun buf. Empty text is sent as a zeroed buffer, unlike in
// the numeric fields, where it clears the value.
void TStringField::SetAsString(const std::string& value) {
  std::vector<char> buf(static_cast<size_t>(DataSize()), '\0');
  std::memcpy(buf.data(), value.data(), std::min(value.size(), static_cast<size_t>(Size)));
  SetData(buf.data());
}

TWideStringField::TWideStringField(TComponent* owner) : TField(TFieldType::ftWideString, owner) { Size = 20; }

std::u16string TWideStringField::AsWideString() const {
  // Size counts 16-bit units here, not bytes. The spare unit leaves room for a terminator.
  std::vector<char16_t> buf(static_cast<size_t>(Size) + 1, u'\0');
  if (!GetData(buf.data())) return {};
  size_t n = 0;
  while (n < static_cast<size_t>(Size) && buf[n] != 0) ++n;
  return std::u16string(buf.data(), n);
}

std::string TWideStringField::AsString() const { return os::WideToAnsi(AsWideString()); }

TVariant TWideStringField::Value() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsWideString());
}

void TWideStringField::SetAsString(const std::string& value) { SetAsWideString(os::AnsiToWide(value)); }

void TWideStringField::SetAsWideString(const std::u16string& value) {
  std::vector<char16_t> buf(static_cast<size_t>(Size) + 1, u'\0');
  // Cuts at Size units, so a surrogate pair that straddles the limit loses its second half.
  std::copy_n(value.begin(), std::min(value.size(), static_cast<size_t>(Size)), buf.begin());
  SetData(buf.data());
}

TGuidField::TGuidField(TComponent* owner) : TStringField(owner, TFieldType::ftGuid) { Size = 38; }

void TGuidField::SetAsString(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  // The length is tested first, so the fixed positions below exist. Braces sit at 0 and 37.
  bool ok = value.size() == 38 && value.front() == '{' && value.back() == '}';
  for (size_t i = 1; ok && i < 37; ++i) {
    // With the opening brace at 0, the groups of 8, 4, 4, 4 and 12 hex digits put the dashes at 9,
    // 14, 19 and 24.
    if (i == 9 || i == 14 || i == 19 || i == 24)
      ok = value[i] == '-';
    else
      ok = std::isxdigit(static_cast<unsigned char>(value[i])) != 0;
  }
  if (!ok) throw EConvertError("'" + value + "' is not a valid GUID value");
  TStringField::SetAsString(value);
}

// ----------------------------------------------------------------------------
// Numbers

std::string TNumericField::AsString() const {
  TVariant v = Value();
  return v.IsClear() ? std::string() : v.AsString();
}

// Empty text means null. Other text is parsed by TVariant and then passes through the typed
// setter, so the finite check or the range check still applies to typed input.
void TNumericField::SetAsString(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  TVariant text(value);
  if (DataType() == TFieldType::ftFloat)
    SetAsFloat(text.AsFloat());
  else
    SetAsLargeInt(text.AsLargeInt());
}

TIntegerField::TIntegerField(TComponent* owner, TFieldType type) : TNumericField(type, owner) {
  Alignment = TAlignment::taRightJustify;
}

// These widths must agree with the types AsLargeInt reads and the buffer SetAsLargeInt fills. The
// default covers ftInteger and ftAutoInc.
int TIntegerField::DataSize() const {
  switch (DataType()) {
    case TFieldType::ftSmallint:
    case TFieldType::ftWord: return 2;
    case TFieldType::ftLargeint: return 8;
    default: return 4;
  }
}

std::int64_t TIntegerField::AsLargeInt() const {
  bool has = false;
  switch (DataType()) {
    case TFieldType::ftSmallint: return ReadNative<std::int16_t>(*this, has);
    // Read as unsigned, so the stored bits FFFF give 65535 and not -1.
    case TFieldType::ftWord: return ReadNative<std::uint16_t>(*this, has);
    case TFieldType::ftLargeint: return ReadNative<std::int64_t>(*this, has);
    default: return ReadNative<std::int32_t>(*this, has);
  }
}

std::int32_t TIntegerField::AsInteger() const { return TVariant(AsLargeInt()).AsInteger(); }

TVariant TIntegerField::Value() const {
  if (IsNull()) return TVariant::Null();
  // Only ftLargeint needs a 64-bit variant; the other forms, ftWord included, fit in 32 bits.
  if (DataType() == TFieldType::ftLargeint) return TVariant(AsLargeInt());
  return TVariant(static_cast<std::int32_t>(AsLargeInt()));
}

// Checks the value against the type's range and the field's own limits before narrowing it, so the
// casts below cannot lose digits. A value out of range raises and nothing is written.
void TIntegerField::SetAsLargeInt(std::int64_t value) {
  std::int64_t lo = 0, hi = 0;
  switch (DataType()) {
    case TFieldType::ftSmallint: lo = INT16_MIN, hi = INT16_MAX; break;
    case TFieldType::ftWord: lo = 0, hi = UINT16_MAX; break;
    case TFieldType::ftLargeint: lo = INT64_MIN, hi = INT64_MAX; break;
    default: lo = INT32_MIN, hi = INT32_MAX; break;
  }
  // Both limits at zero mean no limit. Once either is set both apply, and they can only narrow the
  // type's range: 1 and 100 on an ftSmallint field turn -32768..32767 into 1..100.
  if (MinValue != 0 || MaxValue != 0) lo = std::max(lo, MinValue), hi = std::min(hi, MaxValue);
  if (value < lo || value > hi)
    DatabaseErrorFmt("%d is not a valid value for field '%s'. The allowed range is %d to %d",
                     {value, DisplayName(), lo, hi});
  std::uint8_t buf[8];
  switch (DataSize()) {
    case 2: {
      // Serves ftWord as well: 65535 becomes the bits FFFF, which AsLargeInt reads back as
      // unsigned.
      std::int16_t v = static_cast<std::int16_t>(value);
      std::memcpy(buf, &v, 2);
      break;
    }
    case 4: {
      std::int32_t v = static_cast<std::int32_t>(value);
      std::memcpy(buf, &v, 4);
      break;
    }
    default: std::memcpy(buf, &value, 8);
  }
  SetData(buf);
}

// The variant makes the whole number, and SetAsLargeInt then checks its range.
void TIntegerField::SetAsFloat(double value) { SetAsLargeInt(TVariant(value).AsLargeInt()); }

TFloatField::TFloatField(TComponent* owner) : TNumericField(TFieldType::ftFloat, owner) {
  Alignment = TAlignment::taRightJustify;
}

double TFloatField::AsFloat() const {
  bool has = false;
  return ReadNative<double>(*this, has);
}
std::int64_t TFloatField::AsLargeInt() const { return TVariant(AsFloat()).AsLargeInt(); }
std::int32_t TFloatField::AsInteger() const { return TVariant(AsFloat()).AsInteger(); }

TVariant TFloatField::Value() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsFloat());
}

void TFloatField::SetAsFloat(double value) {
  // NaN and the infinities are refused before anything reaches the record.
  if (!std::isfinite(value)) throw EConvertError("Invalid floating point value for field '" + DisplayName() + "'");
  SetData(&value);
}

// ----------------------------------------------------------------------------
// Booleans

TBooleanField::TBooleanField(TComponent* owner) : TField(TFieldType::ftBoolean, owner) {}

// The native form is a 16-bit integer. SetAsBoolean writes 1 or 0, but any nonzero value reads as
// true.
bool TBooleanField::AsBoolean() const {
  bool has = false;
  return ReadNative<std::int16_t>(*this, has) != 0;
}

std::string TBooleanField::AsString() const {
  if (IsNull()) return {};
  // The first name in DisplayValues stands for true, the second for false. Padding with empty
  // texts makes both indexes valid when fewer are given.
  std::vector<std::string> texts = SplitFieldNames(DisplayValues);
  while (texts.size() < 2) texts.emplace_back();
  return AsBoolean() ? texts[0] : texts[1];
}

TVariant TBooleanField::Value() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsBoolean());
}

void TBooleanField::SetAsBoolean(bool value) {
  std::int16_t v = value ? 1 : 0;
  SetData(&v);
}

void TBooleanField::SetAsString(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  std::vector<std::string> texts = SplitFieldNames(DisplayValues);
  while (texts.size() < 2) texts.emplace_back();
  // A leading part of either text is enough, as when typed into a grid.
  auto starts = [&](const std::string& whole) {
    // The length test stops a value longer than the text from matching, and an empty text matches
    // nothing. With "Yes;No", "n" gives false and "Yess" raises.
    return !whole.empty() && value.size() <= whole.size() && SameText(whole.substr(0, value.size()), value);
  };
  // The true text is tried first, so a beginning that both texts share means true.
  if (starts(texts[0]))
    SetAsBoolean(true);
  else if (starts(texts[1]))
    SetAsBoolean(false);
  else
    throw EConvertError("'" + value + "' is not a valid boolean value for field '" + DisplayName() + "'");
}

// ----------------------------------------------------------------------------
// Dates and times

TDateTimeField::TDateTimeField(TComponent* owner, TFieldType type) : TField(type, owner) {}

// Each type has its own native form: ftDate a 32-bit day number, ftTime 32-bit milliseconds since
// midnight, ftDateTime a double of milliseconds. SetAsDateTime writes the same three forms, so the
// two must change together.
TDateTime TDateTimeField::AsDateTime() const {
  bool has = false;
  switch (DataType()) {
    case TFieldType::ftDate: {
      std::int32_t days = ReadNative<std::int32_t>(*this, has);
      return has ? TimeStampToDateTime(TTimeStamp{0, days}) : TDateTime{};
    }
    case TFieldType::ftTime: {
      std::int32_t ms = ReadNative<std::int32_t>(*this, has);
      // Milliseconds become a fraction of a day: 45000000 gives about 0.5208, which is 12:30. Null
      // needs no test, since ReadNative then returns 0.
      return TDateTime{ms / 86400000.0};
    }
    default: {
      double ms = ReadNative<double>(*this, has);
      return has ? TimeStampToDateTime(MSecsToTimeStamp(ms)) : TDateTime{};
    }
  }
}

std::string TDateTimeField::AsString() const {
  if (IsNull()) return {};
  TDateTime v = AsDateTime();
  if (DataType() == TFieldType::ftTime) {
    std::int32_t ms = DateTimeToTimeStamp(v).Time;
    char buf[16];
    // For 45296000 ms the three divisions give 12, 34 and 56, so the text is "12:34:56".
    // Milliseconds are dropped, not rounded.
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
    return buf;
  }
  std::string text = DateTimeToText(v);
  // The first ten characters are the ISO date, such as "2001-02-03"; the time part is cut off.
  return DataType() == TFieldType::ftDate ? text.substr(0, 10) : text;
}

TVariant TDateTimeField::Value() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsDateTime());
}

// A date field keeps only the day and a time field only the time of day; the other half of the
// value is dropped.
void TDateTimeField::SetAsDateTime(TDateTime value) {
  TTimeStamp ts = DateTimeToTimeStamp(value);
  switch (DataType()) {
    case TFieldType::ftDate: SetData(&ts.Date); break;
    case TFieldType::ftTime: SetData(&ts.Time); break;
    default: {
      double ms = TimeStampToMSecs(ts);
      SetData(&ms);
    }
  }
}

void TDateTimeField::SetAsString(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  if (DataType() == TFieldType::ftTime) {
    int h = 0, m = 0, s = 0;
    // Two numbers are enough: "12:30" leaves the seconds at 0, while "12" alone raises.
    if (std::sscanf(value.c_str(), "%d:%d:%d", &h, &m, &s) < 2)
      throw EConvertError("'" + value + "' is not a valid time");
    SetAsDateTime(EncodeTime(h, m, s, 0));
    return;
  }
  SetAsDateTime(TVariant(value).AsDateTime());
}

// ----------------------------------------------------------------------------
// Blobs

TBlobField::TBlobField(TComponent* owner, TFieldType type) : TField(type, owner) {}

bool TBlobField::IsNull() const { return !GetData(nullptr); }

std::string TBlobField::ReadBytes() const {
  if (DataSet() == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {DisplayName()});
  return DataSet()->CreateBlobStream(const_cast<TBlobField&>(*this), TBlobStreamMode::bmRead)->ReadAll();
}

// Replaces the content through a write stream, which is released when the method returns. This
// path does not go through SetData.
void TBlobField::WriteBytes(const std::string& bytes) {
  if (DataSet() == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {DisplayName()});
  std::unique_ptr<TStream> stream = DataSet()->CreateBlobStream(*this, TBlobStreamMode::bmWrite);
  stream->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

std::string TBlobField::AsString() const { return ReadBytes(); }

TVariant TBlobField::Value() const {
  if (IsNull()) return TVariant::Null();
  std::string bytes = ReadBytes();
  return TVariant(TVariant::TBytes(bytes.begin(), bytes.end()));
}

void TBlobField::SetAsString(const std::string& value) { WriteBytes(value); }

// Raw bytes are caught here because the base would send them through SetAsString, which in
// TWideMemoField widens text and would change them.
void TBlobField::SetValue(const TVariant& value) {
  if (value.Type() == TVarType::Bytes) {
    TVariant::TBytes b = value.AsBytes();
    WriteBytes(std::string(b.begin(), b.end()));
  } else {
    TField::SetValue(value);
  }
}

void TBlobField::LoadFromStream(TStream& stream) {
  // Loads the whole stream wherever its position was. SaveToStream, in contrast, writes at the
  // target's current position.
  stream.SetPosition(0);
  std::string bytes(static_cast<size_t>(stream.Size()), '\0');
  stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  WriteBytes(bytes);
}

void TBlobField::SaveToStream(TStream& stream) const {
  std::string bytes = ReadBytes();
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// Gives the content as a string variant, where the base blob field gives Bytes.
TVariant TMemoField::Value() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(ReadBytes());
}

// Each unit is stored low byte first, so the bytes AC 20 give U+20AC. An odd last byte is ignored:
// five bytes give two units.
std::u16string TWideMemoField::AsWideString() const {
  std::string bytes = ReadBytes();
  std::u16string out(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                   static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
  return out;
}

std::string TWideMemoField::AsString() const { return os::WideToAnsi(AsWideString()); }

TVariant TWideMemoField::Value() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsWideString());
}

void TWideMemoField::SetAsString(const std::string& value) { SetAsWideString(os::AnsiToWide(value)); }

// Writes the byte order AsWideString reads, whatever the machine's own order, with no terminator
// or length in front.
void TWideMemoField::SetAsWideString(const std::u16string& value) {
  std::string bytes(value.size() * 2, '\0');
  for (size_t i = 0; i < value.size(); ++i) {
    bytes[2 * i] = static_cast<char>(value[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(value[i] >> 8);
  }
  WriteBytes(bytes);
}

// ----------------------------------------------------------------------------
// Classes and the list

std::unique_ptr<TField> MakeField(TFieldType type) {
  switch (type) {
    case TFieldType::ftString: return std::make_unique<TStringField>();
    case TFieldType::ftWideString: return std::make_unique<TWideStringField>();
    case TFieldType::ftGuid: return std::make_unique<TGuidField>();
    case TFieldType::ftSmallint: return std::make_unique<TSmallintField>();
    case TFieldType::ftWord: return std::make_unique<TWordField>();
    case TFieldType::ftInteger: return std::make_unique<TIntegerField>();
    case TFieldType::ftAutoInc: return std::make_unique<TAutoIncField>();
    case TFieldType::ftLargeint: return std::make_unique<TLargeintField>();
    case TFieldType::ftFloat: return std::make_unique<TFloatField>();
    case TFieldType::ftBoolean: return std::make_unique<TBooleanField>();
    case TFieldType::ftDate: return std::make_unique<TDateField>();
    case TFieldType::ftTime: return std::make_unique<TTimeField>();
    case TFieldType::ftDateTime: return std::make_unique<TDateTimeField>();
    case TFieldType::ftBlob: return std::make_unique<TBlobField>();
    case TFieldType::ftMemo: return std::make_unique<TMemoField>();
    case TFieldType::ftWideMemo: return std::make_unique<TWideMemoField>();
    case TFieldType::ftGraphic: return std::make_unique<TGraphicField>();
    case TFieldType::ftUnknown: break;
  }
  DatabaseErrorFmt("Field type %s is not supported", {FieldTypeName(type)});
}

// Searches in list order ignoring case and gives null when nothing matches; FieldByName raises
// instead.
TField* TFields::FindField(const std::string& name) const {
  for (TField* f : fields_)
    if (SameText(f->FieldName, name)) return f;
  return nullptr;
}

TField& TFields::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseErrorFmt("Field '%s' not found", {name});
  return *f;
}

// Compares addresses, not names, so another field object with the same FieldName is not found.
int TFields::IndexOf(const TField& field) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i] == &field) return static_cast<int>(i);
  return -1;
}

}  // namespace cvd::db
