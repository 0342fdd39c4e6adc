// Fields: the typed view of one column of a data set's active record.
//
// A field reads and writes its value through the data set
// (GetFieldData/SetFieldData) in the field's native buffer form:
//
//   type                         DataSize   native form
//   ftString                     Size + 1   Windows-1252, zero-terminated
//   ftWideString                 2*Size + 2 UTF-16, zero-terminated
//   ftGuid                       39         "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" + 0
//   ftSmallint / ftWord          2          int16 / uint16
//   ftInteger / ftAutoInc        4          int32
//   ftLargeint                   8          int64
//   ftBoolean                    2          int16, 0 or 1 (any non-zero reads True)
//   ftFloat                      8          double
//   ftDate                       4          int32 days since 0001-01-01, plus one
//   ftTime                       4          int32 milliseconds since midnight
//   ftDateTime                   8          double milliseconds of the time stamp
//   ftBlob/ftMemo/ftGraphic/     0          none: the content goes through the
//   ftWideMemo                              data set's blob stream
//
// A missing value (GetFieldData answers false) reads as 0, "", False; Value
// answers Null. Writing needs the data set in a write state (dsEdit,
// dsInsert, dsSetKey for data fields; dsCalcFields for calculated and
// lookup fields), a field that is not read-only, and passes Validate
// (OnValidate) first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/component.h"
#include "platform/db/field_defs.h"
#include "platform/db/variant.h"

namespace cvd::db {

class TDataSet;
class TStream;

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

class TField : public TComponent {
 public:
  using TFieldNotifyEvent = std::function<void(TField&)>;
  using TFieldGetTextEvent = std::function<void(TField&, std::string& text, bool displayText)>;
  using TFieldSetTextEvent = std::function<void(TField&, const std::string& text)>;

  explicit TField(TFieldType type, TComponent* owner = nullptr);
  ~TField() override;

  // The data set whose field this is (TDataSet::AddField), or null.
  TDataSet* DataSet() const { return dataSet_; }

  std::string FieldName;
  TFieldKind FieldKind = TFieldKind::fkData;
  int Size = 0;
  bool Required = false;
  bool ReadOnly = false;
  bool Visible = true;
  int DisplayWidth = 0;
  std::string DisplayFormat;
  std::string EditMask;
  TAlignment Alignment = TAlignment::taLeftJustify;
  // Lookup: the value of LookupResultField in the LookupDataSet record whose
  // LookupKeyFields equal this data set's KeyFields.
  TDataSet* LookupDataSet = nullptr;
  std::string KeyFields, LookupKeyFields, LookupResultField;

  TFieldNotifyEvent OnValidate, OnChange;
  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;

  TFieldType DataType() const { return dataType_; }
  // 1 for the first field of the record, negative for calculated fields.
  int FieldNo() const { return fieldNo_; }
  // The place in the calculated area of a record buffer (calculated and
  // lookup fields): a byte that says whether there is a value, then DataSize.
  int Offset() const { return offset_; }
  int Index() const;
  virtual int DataSize() const = 0;
  std::string DisplayLabel() const { return FieldName; }
  std::string DisplayName() const { return DisplayLabel(); }
  bool Calculated() const { return FieldKind == TFieldKind::fkCalculated; }
  bool Lookup() const { return FieldKind == TFieldKind::fkLookup; }
  bool CanModify() const;

  // Native buffer access; false: no value. Buffer may be null to ask only.
  bool GetData(void* buffer, bool nativeFormat = true) const;
  // Null buffer: clear the value.
  void SetData(const void* buffer, bool nativeFormat = true);

  virtual bool IsNull() const;
  void Clear() { SetData(nullptr); }
  // Runs OnValidate with the value about to be written in Buffer.
  void Validate(const void* buffer);
  // The value about to be written while OnValidate runs (native form).
  const void* ValidatingBuffer() const { return validating_; }

  virtual bool AsBoolean() const;
  virtual std::int32_t AsInteger() const;
  virtual std::int64_t AsLargeInt() const;
  virtual double AsFloat() const;
  virtual TDateTime AsDateTime() const;
  virtual std::string AsString() const;
  virtual std::u16string AsWideString() const;
  // Null when there is no value.
  virtual TVariant Value() const = 0;

  virtual void SetAsBoolean(bool value);
  virtual void SetAsInteger(std::int32_t value);
  virtual void SetAsLargeInt(std::int64_t value);
  virtual void SetAsFloat(double value);
  virtual void SetAsDateTime(TDateTime value);
  virtual void SetAsString(const std::string& value) = 0;
  virtual void SetAsWideString(const std::u16string& value);
  // A Null or Empty variant clears the field.
  virtual void SetValue(const TVariant& value);

  // Text for editing (DisplayText false) or showing (true), through OnGetText.
  std::string Text() const { return GetText(false); }
  std::string DisplayText() const { return GetText(true); }
  void SetText(const std::string& text);

 protected:
  friend class TDataSet;
  friend class TFields;
  virtual std::string DefaultText(bool displayText) const;
  [[noreturn]] void ConvertError(const char* type) const;

 private:
  std::string GetText(bool displayText) const;

  TFieldType dataType_;
  TDataSet* dataSet_ = nullptr;
  int fieldNo_ = 0;
  int offset_ = 0;
  const void* validating_ = nullptr;
  bool createdByDefault_ = false;  // made by CreateFields, gone at Close
};

class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner = nullptr, TFieldType type = TFieldType::ftString);
  int DataSize() const override { return Size + 1; }
  std::string AsString() const override;
  bool AsBoolean() const override;
  std::int64_t AsLargeInt() const override;
  std::int32_t AsInteger() const override;
  double AsFloat() const override;
  TDateTime AsDateTime() const override;
  TVariant Value() const override;
  // A longer text is cut to Size.
  void SetAsString(const std::string& value) override;
  void SetAsInteger(std::int32_t value) override { SetAsString(std::to_string(value)); }
  void SetAsLargeInt(std::int64_t value) override { SetAsString(std::to_string(value)); }
  void SetAsFloat(double value) override { SetAsString(TVariant(value).AsString()); }
  void SetAsBoolean(bool value) override { SetAsString(value ? "True" : "False"); }
  void SetAsDateTime(TDateTime value) override { SetAsString(DateTimeToText(value)); }
};

class TWideStringField : public TField {
 public:
  explicit TWideStringField(TComponent* owner = nullptr);
  int DataSize() const override { return 2 * Size + 2; }
  std::string AsString() const override;
  std::u16string AsWideString() const override;
  TVariant Value() const override;
  void SetAsString(const std::string& value) override;
  void SetAsWideString(const std::u16string& value) override;
};

// A GUID in its 38-character text; anything else raises EConvertError.
class TGuidField : public TStringField {
 public:
  explicit TGuidField(TComponent* owner = nullptr);
  void SetAsString(const std::string& value) override;
};

class TNumericField : public TField {
 public:
  using TField::TField;
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  void SetAsBoolean(bool value) override { SetAsInteger(value ? 1 : 0); }
  void SetAsDateTime(TDateTime value) override { SetAsFloat(value.Value); }
};

// Integer fields of every width; MinValue/MaxValue (both 0: the type's own
// range) bound what may be written.
class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TComponent* owner = nullptr, TFieldType type = TFieldType::ftInteger);
  int DataSize() const override;
  std::int64_t AsLargeInt() const override;
  std::int32_t AsInteger() const override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  bool AsBoolean() const override { return AsLargeInt() != 0; }
  TVariant Value() const override;
  void SetAsLargeInt(std::int64_t value) override;
  void SetAsInteger(std::int32_t value) override { SetAsLargeInt(value); }
  void SetAsFloat(double value) override;
  std::int64_t MinValue = 0, MaxValue = 0;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner = nullptr) : TIntegerField(owner, TFieldType::ftSmallint) {}
};
class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner = nullptr) : TIntegerField(owner, TFieldType::ftWord) {}
};
class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner = nullptr) : TIntegerField(owner, TFieldType::ftAutoInc) {}
};
class TLargeintField : public TIntegerField {
 public:
  explicit TLargeintField(TComponent* owner = nullptr) : TIntegerField(owner, TFieldType::ftLargeint) {}
};

class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TComponent* owner = nullptr);
  int DataSize() const override { return 8; }
  double AsFloat() const override;
  std::int64_t AsLargeInt() const override;
  std::int32_t AsInteger() const override;
  bool AsBoolean() const override { return AsFloat() != 0; }
  TVariant Value() const override;
  void SetAsFloat(double value) override;
  void SetAsLargeInt(std::int64_t value) override { SetAsFloat(static_cast<double>(value)); }
  void SetAsInteger(std::int32_t value) override { SetAsFloat(value); }
  int Precision = 15;
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner = nullptr);
  int DataSize() const override { return 2; }
  bool AsBoolean() const override;
  std::int32_t AsInteger() const override { return AsBoolean() ? 1 : 0; }
  std::int64_t AsLargeInt() const override { return AsInteger(); }
  std::string AsString() const override;
  TVariant Value() const override;
  void SetAsBoolean(bool value) override;
  void SetAsInteger(std::int32_t value) override { SetAsBoolean(value != 0); }
  // The two texts of DisplayValues ("True;False" unless set), ignoring case.
  void SetAsString(const std::string& value) override;
  std::string DisplayValues = "True;False";
};

// ftDateTime, and with its own native forms ftDate and ftTime.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner = nullptr, TFieldType type = TFieldType::ftDateTime);
  int DataSize() const override { return DataType() == TFieldType::ftDateTime ? 8 : 4; }
  TDateTime AsDateTime() const override;
  double AsFloat() const override { return AsDateTime().Value; }
  std::string AsString() const override;
  TVariant Value() const override;
  void SetAsDateTime(TDateTime value) override;
  void SetAsFloat(double value) override { SetAsDateTime(TDateTime{value}); }
  void SetAsString(const std::string& value) override;
};
class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner = nullptr) : TDateTimeField(owner, TFieldType::ftDate) {}
};
class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner = nullptr) : TDateTimeField(owner, TFieldType::ftTime) {}
};

// The content lives behind the data set's blob stream; Modified says a
// stream wrote it during the current edit.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner = nullptr, TFieldType type = TFieldType::ftBlob);
  int DataSize() const override { return 0; }
  bool IsNull() const override;
  std::string AsString() const override;
  TVariant Value() const override;
  void SetAsString(const std::string& value) override;
  void SetValue(const TVariant& value) override;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  bool Modified = false;

 protected:
  // The stored bytes as they are.
  std::string ReadBytes() const;
  void WriteBytes(const std::string& bytes);
};

// Text in Windows-1252.
class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner = nullptr, TFieldType type = TFieldType::ftMemo) : TBlobField(owner, type) {}
  TVariant Value() const override;
};

// UTF-16 text, stored as its code units (little-endian).
class TWideMemoField : public TBlobField {
 public:
  explicit TWideMemoField(TComponent* owner = nullptr) : TBlobField(owner, TFieldType::ftWideMemo) {}
  std::string AsString() const override;
  std::u16string AsWideString() const override;
  TVariant Value() const override;
  void SetAsString(const std::string& value) override;
  void SetAsWideString(const std::u16string& value) override;
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner = nullptr) : TBlobField(owner, TFieldType::ftGraphic) {}
};

// The platform's class for each field type.
std::unique_ptr<TField> MakeField(TFieldType type);

// The fields of a data set, in order. Does not own them: the data set does.
class TFields {
 public:
  int Count() const { return static_cast<int>(fields_.size()); }
  TField& operator[](int index) const { return *fields_.at(static_cast<size_t>(index)); }
  TField* FindField(const std::string& name) const;
  // Raises "Field '%s' not found".
  TField& FieldByName(const std::string& name) const;
  int IndexOf(const TField& field) const;

 private:
  friend class TDataSet;
  std::vector<TField*> fields_;
};

}  // namespace cvd::db
