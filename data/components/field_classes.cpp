// The field classes of TCvdDataSet.
#include "data/components/field_classes.h"

#include "data/components/blob_stream.h"
#include "data/components/dataset.h"
#include "platform/db/db_errors.h"
#include "platform/os/text_codec.h"

namespace cvd::data {

namespace {

// Gives the data set's fields their behaviour by the kind of column behind them, which the field's
// class alone does not tell. Each override asks IsKind first and falls back to the platform's
// method when the kind does not match. Link columns exchange record ids with the data set, text is
// checked against the column size, and wide memos pass through a TCvdBlobStream as two-byte
// characters. MakeCvdField picks the class, and CreateFieldOf hands that choice to the data set.
TCvdDataSet* CvdOf(const db::TField& field) { return dynamic_cast<TCvdDataSet*>(field.DataSet()); }

// False also for a field with no data set or one of another class, so such fields get plain
// platform behaviour. True guarantees that CvdOf is not null, which the link branches rely on.
bool IsKind(const db::TField& field, TCvdDataType kind) {
  TCvdDataSet* ds = CvdOf(field);
  return ds != nullptr && ds->ColumnKindOf(field) == kind;
}

// The column keeps its first Size characters only: the value is refused
// rather than stored cut.
void CheckLength(const db::TField& field, size_t length) {
  // A text that just fits passes: with Size 30, 30 characters are accepted and 31 raise the error.
  if (length <= static_cast<size_t>(field.Size)) return;
  db::DatabaseErrorFmt("Der Text f\xFCr Feld %s ist zu lang: %s Zeichen, die Spalte fasst %s",
                       {field.FieldName, std::to_string(length), std::to_string(field.Size)});
}

}  // namespace

std::int32_t TCvdStringField::AsInteger() const {
  if (IsKind(*this, TCvdDataType::dtLink)) return CvdOf(*this)->GetLinkRecordId(const_cast<TCvdStringField&>(*this));
  return db::TStringField::AsInteger();
}

void TCvdStringField::SetAsInteger(std::int32_t value) {
  if (IsKind(*this, TCvdDataType::dtLink)) {
    CvdOf(*this)->SetLinkRecordId(*this, value);
    return;
  }
  db::TStringField::SetAsInteger(value);
}

void TCvdStringField::SetAsString(const std::string& value) {
  if (IsKind(*this, TCvdDataType::dtString)) CheckLength(*this, value.size());
  db::TStringField::SetAsString(value);
}

// Converted first, so the length check counts UTF-16 units and not the bytes of the ANSI text.
void TCvdWideStringField::SetAsString(const std::string& value) { SetAsWideString(os::AnsiToWide(value)); }

void TCvdWideStringField::SetAsWideString(const std::u16string& value) {
  if (IsKind(*this, TCvdDataType::dtWideString)) CheckLength(*this, value.size());
  // The platform's form of an empty text is a lone terminator: a value.
  db::TWideStringField::SetAsWideString(value);
}

void TCvdLargeIntField::SetValue(const db::TVariant& value) {
  // A clear variant empties the field instead of being converted to a number.
  if (value.IsClear()) {
    Clear();
    return;
  }
  SetAsLargeInt(value.AsLargeInt());
}

bool TCvdBlobField::IsWideMemo() const { return IsKind(*this, TCvdDataType::dtWideMemo); }

std::u16string TCvdBlobField::AsWideString() const {
  if (!IsWideMemo()) return db::TBlobField::AsWideString();
  TCvdBlobStream stream(const_cast<TCvdBlobField&>(*this), db::TBlobStreamMode::bmRead);
  std::u16string s;
  stream.ReadWideString(s, stream.Size());
  return s;
}

std::string TCvdBlobField::AsString() const {
  if (IsWideMemo()) return os::WideToAnsi(AsWideString());
  return db::TBlobField::AsString();
}

db::TVariant TCvdBlobField::Value() const {
  // Tested before the text is read, so that null stays distinct from an empty text.
  if (IsNull()) return db::TVariant::Null();
  if (IsWideMemo()) return db::TVariant(AsWideString());
  return db::TVariant(AsString());
}

void TCvdBlobField::SetAsString(const std::string& value) {
  if (IsWideMemo()) {
    SetAsWideString(os::AnsiToWide(value));
    return;
  }
  db::TBlobField::SetAsString(value);
}

void TCvdBlobField::SetAsWideString(const std::u16string& value) {
  if (!IsWideMemo()) {
    db::TBlobField::SetAsWideString(value);
    return;
  }
  TCvdBlobStream stream(*this, db::TBlobStreamMode::bmWrite);
  std::string bytes(value.size() * 2, '\0');
  // Low byte first, whatever the machine's byte order: 0x20AC is stored as AC 20.
  for (size_t i = 0; i < value.size(); ++i) {
    bytes[2 * i] = static_cast<char>(value[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(value[i] >> 8);
  }
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TCvdBlobField::SetValue(const db::TVariant& value) {
  // Wide text goes straight to the wide setter, without a detour through ANSI that could lose
  // characters.
  if (value.Type() == db::TVarType::WideString) {
    SetAsWideString(value.AsWideString());
    return;
  }
  db::TBlobField::SetValue(value);
}

std::unique_ptr<db::TField> MakeCvdField(db::TFieldType type) {
  switch (type) {
    case db::TFieldType::ftString: return std::make_unique<TCvdStringField>();
    case db::TFieldType::ftWideString: return std::make_unique<TCvdWideStringField>();
    case db::TFieldType::ftLargeint: return std::make_unique<TCvdLargeIntField>();
    case db::TFieldType::ftBlob:
    case db::TFieldType::ftMemo:
    case db::TFieldType::ftWideMemo:
    // One class serves all four types, so the field is told which it stands for.
    case db::TFieldType::ftGraphic: return std::make_unique<TCvdBlobField>(nullptr, type);
    default: return db::MakeField(type);
  }
}

std::unique_ptr<db::TField> TCvdDataSet::CreateFieldOf(db::TFieldType type) { return MakeCvdField(type); }

}  // namespace cvd::data
