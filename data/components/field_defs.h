// The column kinds of the data-access components and their definitions.
//
// TCvdDataType is the engine's view of a column; the platform's TFieldType
// is coarser (an enumeration, a link and a relation are all strings), so the
// kind is kept beside the platform's definition. TCvdFieldDefs holds no
// definitions of its own: each TCvdFieldDef wraps one platform TFieldDef of
// the data set (bound by the definition's collection ID), so the two views
// cannot drift apart. A wrapper whose kind no longer maps to its platform
// definition's field type takes the kind the field type gives.
//
// TCvdForeignKeyDefs and TCvdFulltextIndexDefs are plain definition lists;
// their Update runs the reader the owning table installs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/schema/data_type.h"
#include "platform/db/field_defs.h"

namespace cvd::db {
class TDataSet;
}

namespace cvd::data {

using TCvdDataType = cvd::TCvdDataType;

// Engine column type codes; -1 for dtUnknown.
std::int16_t DataTypeToEngineType(TCvdDataType type);
// Codes without a kind of their own (Char is read as a one-character
// string) give dtUnknown: such a column is never decoded as another kind.
TCvdDataType EngineTypeToDataType(std::int16_t code);
db::TFieldType DataTypeToFieldType(TCvdDataType type);
TCvdDataType FieldTypeToDataType(db::TFieldType type);

class TCvdFieldDefs;

// Column flags as the engine reports them.
inline constexpr std::uint16_t kCvdFlagComputed = 1;
inline constexpr std::uint16_t kCvdFlagNullIndicator = 8;
inline constexpr std::uint16_t kCvdFlagNullable = 32;
inline constexpr std::uint16_t kCvdFlagSpecial = 64;

class TCvdFieldDef {
 public:
  // A new platform definition is added when Id < 0.
  TCvdFieldDef(TCvdFieldDefs& collection, int id = -1);
  ~TCvdFieldDef();
  TCvdFieldDef(const TCvdFieldDef&) = delete;
  TCvdFieldDef& operator=(const TCvdFieldDef&) = delete;

  // The wrapped platform definition; "FieldDef does not exist." when gone.
  db::TFieldDef& GetFieldDef() const;
  int FieldDefID() const { return fieldDefId_; }
  int Index() const;

  std::string Name() const { return GetFieldDef().Name; }
  void SetName(const std::string& name) { GetFieldDef().Name = name; }
  int Size() const { return GetFieldDef().Size; }
  void SetSize(int size) { GetFieldDef().Size = size; }
  int Precision() const { return GetFieldDef().Precision; }
  void SetPrecision(int precision) { GetFieldDef().Precision = precision; }
  bool Required() const { return GetFieldDef().Required(); }
  void SetRequired(bool value) { GetFieldDef().SetRequired(value); }
  bool Nullable() const { return !Required(); }
  void SetNullable(bool value) { SetRequired(!value); }
  std::string DisplayName() const;

  TCvdDataType DataTypeCvd() const;
  void SetDataTypeCvd(TCvdDataType type);
  // The kind as stored, without reconciling it with the platform's type.
  TCvdDataType StoredDataTypeCvd() const { return dataType_; }

  // From a platform definition or another wrapper.
  void Assign(const db::TFieldDef& source);
  void Assign(const TCvdFieldDef& source);

  bool IsSpecial = false;
  std::string CalcExpression;
  std::string ExtraText;
  std::int16_t ColumnNo = 0;
  std::uint16_t RecOffset = 0;
  std::uint16_t RecSize = 0;
  std::uint16_t Flags = 0;

 private:
  friend class TCvdFieldDefs;
  TCvdFieldDefs& collection_;
  int fieldDefId_ = -1;
  mutable TCvdDataType dataType_ = TCvdDataType::dtUnknown;
};

class TCvdFieldDefs {
 public:
  TCvdFieldDefs(db::TDataSet* dataSet, db::TFieldDefs& fieldDefs);
  ~TCvdFieldDefs();
  TCvdFieldDefs(const TCvdFieldDefs&) = delete;
  TCvdFieldDefs& operator=(const TCvdFieldDefs&) = delete;

  db::TFieldDefs& FieldDefs() const { return *fieldDefs_; }
  // Binds the collection to another platform list (the wrappers go).
  void SetFieldDefs(db::TFieldDefs& fieldDefs);
  db::TDataSet* DataSet() const { return dataSet_; }

  int Count() const { return fieldDefs_->Count(); }
  // The wrapper of FieldDefs()[Index], made on first use.
  TCvdFieldDef& Items(int index);
  TCvdFieldDef& operator[](int index) { return Items(index); }
  // The wrapper of the platform definition of that name, when one exists.
  TCvdFieldDef* Find(const std::string& name) const;
  TCvdFieldDef& FieldDefByName(const std::string& name) const;
  TCvdFieldDef* FindByID(int id) const;
  int IndexOf(const std::string& name) const;
  TCvdFieldDef& Add(const std::string& name, TCvdDataType type, bool required = false, int size = 0);
  void Assign(const TCvdFieldDefs& source);
  void Assign(const db::TFieldDefs& source);
  // Frees every wrapper and its platform definition.
  void Clear();
  void BeginUpdate() { fieldDefs_->BeginUpdate(); }
  void EndUpdate() { fieldDefs_->EndUpdate(); }
  void Update() {}

 private:
  friend class TCvdFieldDef;
  void Remove(TCvdFieldDef* item);
  db::TDataSet* dataSet_;
  db::TFieldDefs* fieldDefs_;
  std::vector<std::unique_ptr<TCvdFieldDef>> items_;
};

enum class TCvdForeignKeyAction : std::uint8_t { tiaReject, tiaSetNull, tiaSetDefault, tiaCascade };

class TCvdForeignKeyDef : public db::TCollectionItem {
 public:
  std::string Name;
  std::string ParentTableName;
  std::string ParentFields;  // names separated by ';'
  std::string ChildFields;
  TCvdForeignKeyAction UpdateAction = TCvdForeignKeyAction::tiaReject;
  TCvdForeignKeyAction DeleteAction = TCvdForeignKeyAction::tiaReject;
  void Assign(const TCvdForeignKeyDef& source);
};

enum class TCvdFulltextIndexOption : std::uint8_t { tfoUpdateDictionary = 1 };

class TCvdFulltextIndexDef : public db::TCollectionItem {
 public:
  std::string Name;
  std::string Fields;  // names separated by ';'
  std::string Dictionary;
  std::uint8_t Options = 0;  // set of TCvdFulltextIndexOption
  std::int16_t MinRelevance = 0;
  void Assign(const TCvdFulltextIndexDef& source);
};

template <class TItem>
class TCvdDefList : public db::TDefCollection<TItem> {
 public:
  explicit TCvdDefList(db::TDataSet* dataSet) : dataSet_(dataSet) {}
  db::TDataSet* DataSet() const { return dataSet_; }
  TItem& Add() { return this->AddItem(); }
  void Assign(const TCvdDefList& source) {
    this->BeginUpdate();
    this->Clear();
    for (int i = 0; i < source.Count(); ++i) Add().Assign(source.Items(i));
    this->EndUpdate();
  }
  // The reader the owning table installs; nothing without one.
  std::function<void(TCvdDefList&)> OnUpdate;
  void Update() {
    if (OnUpdate) OnUpdate(*this);
  }

 private:
  db::TDataSet* dataSet_;
};

using TCvdForeignKeyDefs = TCvdDefList<TCvdForeignKeyDef>;
using TCvdFulltextIndexDefs = TCvdDefList<TCvdFulltextIndexDef>;

}  // namespace cvd::data
