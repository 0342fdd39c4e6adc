// Named definitions that travel with a table's structure: the candidate key
// (PRIMARY KEY / UNIQUE) and the foreign key, and the owning list of them.
//
// Column references in definitions follow the engine language: "$name", or
// "${name}" when the name needs enclosing. Texts are 8-bit (Windows-1252).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/object_list.h"
#include "engine/foundation/base/precondition.h"
#include "engine/foundation/schema/index_fields.h"

namespace cvd {

class TCvdNamedDef {
 public:
  explicit TCvdNamedDef(std::string name) : name_(std::move(name)) {}
  virtual ~TCvdNamedDef() = default;
  TCvdNamedDef(const TCvdNamedDef&) = delete;
  TCvdNamedDef& operator=(const TCvdNamedDef&) = delete;

  const std::string& Name() const noexcept { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // A new definition of the same class with the same content.
  virtual std::unique_ptr<TCvdNamedDef> Clone() const = 0;

 private:
  std::string name_;
};

// Owns its definitions.
class TCvdNamedDefs : public ThvObjectList<TCvdNamedDef> {
 public:
  TCvdNamedDefs() : ThvObjectList<TCvdNamedDef>(true) {}

  using ThvObjectList<TCvdNamedDef>::Add;
  void Add(std::unique_ptr<TCvdNamedDef> def) { Add(def.release()); }
  using ThvObjectList<TCvdNamedDef>::IndexOf;
  // Index of the first definition named `name`, compared with the engine's
  // case rules; -1 when none.
  int IndexOf(std::string_view name) const;
  using ThvObjectList<TCvdNamedDef>::Remove;
  // Deletes (and frees) the definition IndexOf finds; nothing when none.
  void Remove(std::string_view name);

  // The entry as a T; EhvPreconditionFailed when it is another kind of
  // definition (or no definition), EhvListError for a bad index.
  template <typename T>
  T& ItemAs(int index) const {
    auto* def = dynamic_cast<T*>(Items(index));
    Precondition(def != nullptr, "definition of another kind");
    return *def;
  }
};

// PRIMARY KEY (Primary) or UNIQUE constraint.
class TCvdCandidateKeyDef : public TCvdNamedDef {
 public:
  // Columns from a comma list of references: blanks around items dropped,
  // a leading "$" removed, then an enclosing "{...}" removed: "$a, ${b c}"
  // gives the columns a and "b c".
  TCvdCandidateKeyDef(std::string name, std::string_view columnsText, bool primary);
  static std::unique_ptr<TCvdCandidateKeyDef> CreateW(std::string name,
                                                      std::u16string_view columnsText,
                                                      bool primary);

  bool Primary() const noexcept { return primary_; }
  // Bare column names (no "$", no braces).
  const std::vector<std::string>& Columns() const noexcept { return columns_; }
  // Appends a column name unchanged.
  void AddColumn(std::string name) { columns_.push_back(std::move(name)); }
  // The columns joined by ",", a leading "$" removed from each.
  std::u16string ColumnNames() const;
  // "${c1},${c2},...".
  std::string ColumnReferences() const;

  // The compiled key, filled by the table relation; empty after creation.
  TCvdIndexFields& IndexFields() noexcept { return indexFields_; }
  const TCvdIndexFields& IndexFields() const noexcept { return indexFields_; }

  // Same name, columns and Primary; an empty IndexFields.
  std::unique_ptr<TCvdNamedDef> Clone() const override;

 private:
  bool primary_;
  std::vector<std::string> columns_;
  TCvdIndexFields indexFields_{};
};

// FOREIGN KEY constraint.
class TCvdEngineForeignKeyDef : public TCvdNamedDef {
 public:
  // Referential actions of OnUpdate and OnDelete.
  static constexpr std::uint8_t kNoAction = 0;
  static constexpr std::uint8_t kSetNull = 1;
  static constexpr std::uint8_t kSetDefault = 2;
  static constexpr std::uint8_t kCascade = 3;

  // The column lists are comma texts (see ParseCommaText), stored unchanged.
  TCvdEngineForeignKeyDef(std::string name, std::string_view columns, std::string referencedTable,
                          std::string_view referencedColumns, std::uint8_t onUpdate,
                          std::uint8_t onDelete);
  // The same, with "$" put in front of every column of both lists.
  static std::unique_ptr<TCvdEngineForeignKeyDef> CreateFromNames(
      std::string name, std::string_view columns, std::string referencedTable,
      std::string_view referencedColumns, std::uint8_t onUpdate, std::uint8_t onDelete);

  const std::vector<std::string>& Columns() const noexcept { return columns_; }
  const std::vector<std::string>& ReferencedColumns() const noexcept { return referencedColumns_; }
  const std::string& ReferencedTable() const noexcept { return referencedTable_; }
  std::uint8_t OnUpdate() const noexcept { return onUpdate_; }
  std::uint8_t OnDelete() const noexcept { return onDelete_; }

  void AddColumn(std::string name) { columns_.push_back(std::move(name)); }
  void AddReferencedColumn(std::string name) { referencedColumns_.push_back(std::move(name)); }
  void SetReferencedTable(std::string name) { referencedTable_ = std::move(name); }
  void SetOnUpdate(std::uint8_t code) noexcept { onUpdate_ = code; }
  void SetOnDelete(std::uint8_t code) noexcept { onDelete_ = code; }

  // The lists joined by ",", a leading "$" removed from each column.
  std::u16string ColumnNames() const;
  std::u16string ReferencedColumnNames() const;
  // The lists as stored, as comma text (see FormatCommaText).
  std::string ColumnsCommaText() const;
  std::string ReferencedColumnsCommaText() const;

  std::unique_ptr<TCvdNamedDef> Clone() const override;

 private:
  std::vector<std::string> columns_;
  std::string referencedTable_;
  std::vector<std::string> referencedColumns_;
  std::uint8_t onUpdate_;
  std::uint8_t onDelete_;
};

// Comma text of a string list: items joined by ","; an item that is empty
// in a one-item list, or holds a control character, blank, '"' or ',', is
// enclosed in '"' with inner '"' doubled.
std::string FormatCommaText(const std::vector<std::string>& items);
// The reverse: items separated by ","; blanks and control characters around
// an item are dropped; a '"' at an item's start encloses it (doubled quotes
// inside stand for one); a "," at the very end adds an empty item.
std::vector<std::string> ParseCommaText(std::string_view text);

}  // namespace cvd
