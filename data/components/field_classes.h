// The field classes of TCvdDataSet: the platform's string, wide-string,
// large-integer and blob fields adapted to the engine's column kinds.
#pragma once

#include <memory>
#include <string>

#include "platform/db/fields.h"

namespace cvd::data {

// A link column answers AsInteger with the linked record's id and takes
// one through SetAsInteger. A text longer than a string column holds is
// refused (EDatabaseError naming the field), never cut.
class TCvdStringField : public db::TStringField {
 public:
  explicit TCvdStringField(db::TComponent* owner = nullptr) : db::TStringField(owner) {}
  std::int32_t AsInteger() const override;
  void SetAsInteger(std::int32_t value) override;
  void SetAsString(const std::string& value) override;
};

// An empty text is an empty value, never Null; a text longer than the
// column holds is refused as in TCvdStringField.
class TCvdWideStringField : public db::TWideStringField {
 public:
  explicit TCvdWideStringField(db::TComponent* owner = nullptr) : db::TWideStringField(owner) {}
  void SetAsString(const std::string& value) override;
  void SetAsWideString(const std::u16string& value) override;
};

class TCvdLargeIntField : public db::TLargeintField {
 public:
  explicit TCvdLargeIntField(db::TComponent* owner = nullptr) : db::TLargeintField(owner) {}
  void SetValue(const db::TVariant& value) override;
};

// Memo, wide-memo and blob columns; a wide memo reads and writes UTF-16
// characters, the others bytes.
class TCvdBlobField : public db::TBlobField {
 public:
  explicit TCvdBlobField(db::TComponent* owner = nullptr, db::TFieldType type = db::TFieldType::ftBlob)
      : db::TBlobField(owner, type) {}
  std::string AsString() const override;
  std::u16string AsWideString() const override;
  db::TVariant Value() const override;
  void SetAsString(const std::string& value) override;
  void SetAsWideString(const std::u16string& value) override;
  void SetValue(const db::TVariant& value) override;

 private:
  bool IsWideMemo() const;
};

std::unique_ptr<db::TField> MakeCvdField(db::TFieldType type);

}  // namespace cvd::data
