// Definitions: field types, field and index definitions, check constraints.
//
// Each definition list is a collection: its items carry an ID that no other
// item of the collection ever had (so a stored reference survives deletes),
// BeginUpdate/EndUpdate bracket several changes into one OnChange, and
// Assign copies another list's items. TFieldDefs and TIndexDefs also know
// whether they are up to date: Update calls the reader the data set set
// (InternalInitFieldDefs) when they are not.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cvd::db {

enum class TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftDate,
  ftTime,
  ftDateTime,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftWideString,
  ftLargeint,
  ftGuid,
  ftWideMemo
};

// The name the platform's messages use ("Integer", "WideString", …).
const char* FieldTypeName(TFieldType type);
bool IsBlobType(TFieldType type);

// Field attributes, a set of bits.
enum TFieldAttribute : std::uint32_t { faReadonly = 1, faRequired = 2 };

// The collection all definition lists share.
template <class TItem>
class TDefCollection {
 public:
  std::function<void()> OnChange;

  int Count() const { return static_cast<int>(items_.size()); }
  TItem& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
  TItem& AddItem() {
    items_.push_back(std::make_unique<TItem>());
    items_.back()->id_ = nextId_++;
    Changed();
    return *items_.back();
  }
  void Delete(int index) {
    items_.erase(items_.begin() + index);
    Changed();
  }
  void Clear() {
    items_.clear();
    Changed();
  }
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate() {
    if (--updateCount_ == 0 && pending_) {
      pending_ = false;
      if (OnChange) OnChange();
    }
  }
  // Copies every item of Source (the copies get IDs of this collection).
  void Assign(const TDefCollection& source) {
    BeginUpdate();
    items_.clear();
    for (const auto& item : source.items_) {
      items_.push_back(std::make_unique<TItem>(*item));
      items_.back()->id_ = nextId_++;
    }
    Changed();
    EndUpdate();
  }

 protected:
  void Changed() {
    if (updateCount_ > 0)
      pending_ = true;
    else if (OnChange)
      OnChange();
  }
  std::vector<std::unique_ptr<TItem>> items_;

 private:
  int nextId_ = 1;
  int updateCount_ = 0;
  bool pending_ = false;
};

class TCollectionItem {
 public:
  int ID() const { return id_; }

 private:
  template <class>
  friend class TDefCollection;
  int id_ = 0;
};

class TFieldDef : public TCollectionItem {
 public:
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int Size = 0;
  int Precision = 0;
  std::uint32_t Attributes = 0;
  // The field's number in the record, 1 for the first; 0 until set.
  int FieldNo = 0;
  // The value is computed by the data set's source, not stored by the user.
  bool InternalCalcField = false;

  bool Required() const { return (Attributes & faRequired) != 0; }
  void SetRequired(bool value) { Attributes = value ? Attributes | faRequired : Attributes & ~faRequired; }
};

class TFieldDefs : public TDefCollection<TFieldDef> {
 public:
  // The data set's reader of definitions, run by Update.
  std::function<void()> OnUpdate;

  // Adds a definition numbered after the last one. An empty name or a name
  // already present (ignoring case) raises EDatabaseError.
  TFieldDef& Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
  int IndexOf(const std::string& name) const;
  TFieldDef* FindDef(const std::string& name) const;
  // As FindDef, raising "Field '%s' not found" when there is none.
  TFieldDef& Find(const std::string& name) const;

  bool Updated = false;
  void Update();
};

enum TIndexOption : std::uint32_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16
};

class TIndexDef : public TCollectionItem {
 public:
  std::string Name;
  // Field names separated by ';'; DescFields those of them sorted downwards.
  std::string Fields;
  std::string DescFields;
  std::string Expression;
  std::uint32_t Options = 0;
};

class TIndexDefs : public TDefCollection<TIndexDef> {
 public:
  std::function<void()> OnUpdate;

  TIndexDef& Add(const std::string& name, const std::string& fields, std::uint32_t options);
  int IndexOf(const std::string& name) const;
  TIndexDef& Find(const std::string& name) const;
  // The first index whose fields begin with Fields (ignoring case), or null.
  TIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive) const;

  bool Updated = false;
  void Update();
};

class TCheckConstraint : public TCollectionItem {
 public:
  std::string CustomConstraint;
  std::string ErrorMessage;
  std::string ImportedConstraint;
  bool FromDictionary = false;
};

class TCheckConstraints : public TDefCollection<TCheckConstraint> {
 public:
  TCheckConstraint& Add() { return AddItem(); }
};

// Splits "A;B;C" into its names, blanks around each removed.
std::vector<std::string> SplitFieldNames(const std::string& names);
bool SameText(const std::string& a, const std::string& b);

}  // namespace cvd::db
