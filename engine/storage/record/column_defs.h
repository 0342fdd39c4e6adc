// Column definitions: one TCvdColumnDef per column of a relation (name,
// type, byte size and offset in the record buffer, flags, default or
// computed-value expression), the subclasses that carry the per-type
// details, the owning list TCvdColumnDefs, the stream form of a definition
// and the column record (TCvdFieldSpec) made from a definition.
//
// Sizes include the trailing null-indicator byte when flag kcfNullIndicator
// is set. Names and other 8-bit texts are Windows-1252.
//
// Stream form (little-endian; WideString32 = u32 count, then UTF-16 units):
//   type u16 (SaveToStream only; the reader creates the class from it),
//   name WideString32, flags u32, size u16, then by class:
//     Time: precision u16          Number: digits u16, precision u16
//     Link/Relation: target WideString32   AutoInc: display WideString32
//     Enum: count u16, then one WideString32 per value name
//   The expression, the offset and the origin are not part of the stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/byte_stream.h"
#include "engine/storage/record/calculation.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"

namespace cvd {

// Column flags.
inline constexpr uint32_t kcfComputed = 1;     // the expression computes the value (else: default)
inline constexpr uint32_t kcfRangeCheck = 2;   // the data file keeps range bounds for the column
inline constexpr uint32_t kcfComputeOnce = 4;  // with kcfComputed: only when first stored
inline constexpr uint32_t kcfNullIndicator = 8;  // the last byte of the field says present/NULL
inline constexpr uint32_t kcfNullable = 32;      // the column accepts NULL

// DefaultKind values; a relation ORs them into its column kinds.
inline constexpr uint8_t kdkNone = 0;
inline constexpr uint8_t kdkDefault = 1;
inline constexpr uint8_t kdkComputeOnce = 2;
inline constexpr uint8_t kdkComputeAlways = 4;

// The storage size of a column of Type without a null-indicator byte, as
// TCvdColumnDef::Create gives it (newest level; string, WideString and Time
// sizes come from their subclasses, so they answer 0 here).
uint16_t ColumnStorageSize(uint16_t type) noexcept;

class TCvdColumnDef {
 public:
  // Size := the type's storage size, plus 1 with kcfNullIndicator.
  TCvdColumnDef(std::string name, uint32_t flags, uint16_t type);
  virtual ~TCvdColumnDef();
  TCvdColumnDef(const TCvdColumnDef&) = delete;
  TCvdColumnDef& operator=(const TCvdColumnDef&) = delete;

  // Name, type, size, flags, offset and the subclass fields; no expression,
  // origin 0 and (link columns) run-time handles 0.
  virtual std::unique_ptr<TCvdColumnDef> Clone() const;
  virtual void SaveToStream(ThvStream& stream) const;
  // Reads the fields after the type into this object. Raises the stream's
  // read error when the stream ends early.
  virtual void LoadFromStream(ThvStream& stream);

  // Reads the type, creates the matching class and loads it. Raises
  // EhvStreamError for a type with no column definition.
  static std::unique_ptr<TCvdColumnDef> CreateFromStream(ThvStream& stream);

  // The SQL processor's factory: kcfNullable with a type that can have a
  // null indicator adds kcfNullIndicator; Char gives a string of length 1,
  // string and WideString length 80, Float precision 2, Time precision 4;
  // nullptr for 14, 15 and codes above 21.
  static std::unique_ptr<TCvdColumnDef> CreateForType(int16_t type, std::string name,
                                                      uint16_t flags);

  TCvdCalculation* Expression() const noexcept { return expression_.get(); }
  // Frees the current expression and takes Calc (may be nullptr).
  void SetExpression(std::unique_ptr<TCvdCalculation> calc);

  const std::string& Name() const noexcept { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  uint16_t Type() const noexcept { return type_; }
  uint16_t Size() const noexcept { return size_; }
  void SetSize(uint16_t size) noexcept { size_ = size; }
  uint32_t Flags() const noexcept { return flags_; }
  void SetFlags(uint32_t flags) noexcept { flags_ = flags; }
  uint32_t Offset() const noexcept { return offset_; }
  void SetOffset(uint32_t offset) noexcept { offset_ = offset; }
  uint16_t OriginRelation() const noexcept { return originRelation_; }
  uint16_t OriginColumn() const noexcept { return originColumn_; }
  void SetOrigin(uint16_t relation, uint16_t column) noexcept {
    originRelation_ = relation;
    originColumn_ = column;
  }

  uint8_t DefaultKind() const noexcept;
  bool HasNullIndicator() const noexcept { return (flags_ & kcfNullIndicator) != 0; }
  bool IsNullable() const noexcept { return (flags_ & kcfNullable) != 0; }
  // Sets kcfNullable, and adds the null-indicator byte when the type can
  // have one at Level. Nothing makes a column non-nullable again.
  void SetNullable(int level);
  // Characters a text column holds: Char 1; string: raw size - 1 below a
  // whole size of 258, else raw size - 2; WideString raw size / 2 - 1; 0 for
  // every other type (raw size: without the null-indicator byte).
  int32_t GetCharLength() const noexcept;

 protected:
  // Copies what Clone copies of the base into Dest.
  void CopyBaseTo(TCvdColumnDef& dest) const;
  void SaveBase(ThvStream& stream) const;

 private:
  std::unique_ptr<TCvdCalculation> expression_;
  std::string name_;
  uint16_t type_;
  uint16_t size_;
  uint32_t flags_;
  uint32_t offset_ = 0;
  uint16_t originRelation_ = 0;
  uint16_t originColumn_ = 0;
};

// Float columns.
class TCvdNumberColumnDef : public TCvdColumnDef {
 public:
  TCvdNumberColumnDef(std::string name, uint16_t precision, uint32_t flags, uint16_t type);
  std::unique_ptr<TCvdColumnDef> Clone() const override;
  void SaveToStream(ThvStream& stream) const override;
  void LoadFromStream(ThvStream& stream) override;

  uint16_t Digits() const noexcept { return digits_; }
  uint16_t Precision() const noexcept { return precision_; }

 private:
  uint16_t digits_ = 15;
  uint16_t precision_;
};

// Char, string and WideString columns; the length lives in the size.
class TCvdStringColumnDef : public TCvdColumnDef {
 public:
  // Size: 1 for Char; Length + 1 for string when Length < 256, else
  // Length + 2; (Length + 1) * 2 for WideString; plus 1 with the null
  // indicator. REQUIRES: the size fits 16 bits (larger lengths are cut to
  // the largest that fits).
  TCvdStringColumnDef(std::string name, int32_t length, uint32_t flags, uint16_t type);
  std::unique_ptr<TCvdColumnDef> Clone() const override;
};

// Time columns; precision 1 hours, 2 minutes, 3 seconds, 4 milliseconds.
class TCvdTimeColumnDef : public TCvdColumnDef {
 public:
  // A precision outside 1..4 becomes 2. Size 2 for precision 1 and 2 (whole
  // minutes), 4 for 3 and 4 (milliseconds), plus 1 with the null indicator.
  TCvdTimeColumnDef(std::string name, int16_t precision, uint32_t flags, uint16_t type);
  std::unique_ptr<TCvdColumnDef> Clone() const override;
  void SaveToStream(ThvStream& stream) const override;
  void LoadFromStream(ThvStream& stream) override;

  uint16_t Precision() const noexcept { return precision_; }

 private:
  uint16_t precision_;
};

// A column that carries one text of up to 255 characters beside its base
// fields (stream: the text as WideString32 after the size).
class TCvdShortTextColumnDef : public TCvdColumnDef {
 public:
  void SaveToStream(ThvStream& stream) const override;
  void LoadFromStream(ThvStream& stream) override;

 protected:
  // Text is cut to 255 characters.
  TCvdShortTextColumnDef(std::string name, std::string text, uint32_t flags, uint16_t type);
  const std::string& ShortText() const noexcept { return text_; }
  void SetShortText(std::string text);

 private:
  std::string text_;
};

// Link and Relation columns; the text is the target table.
class TCvdAdlColumnDef : public TCvdShortTextColumnDef {
 public:
  TCvdAdlColumnDef(std::string name, std::string target, uint32_t flags, uint16_t type)
      : TCvdShortTextColumnDef(std::move(name), std::move(target), flags, type) {}
  std::unique_ptr<TCvdColumnDef> Clone() const override;

  const std::string& Target() const noexcept { return ShortText(); }
  void SetTarget(std::string target) { SetShortText(std::move(target)); }

  // Set by the session's link handling: Link: the opened target table;
  // Relation: its relation table (first) and its target table (second).
  uint16_t FirstLinkHandle() const noexcept { return firstLinkHandle_; }
  uint16_t SecondLinkHandle() const noexcept { return secondLinkHandle_; }
  uint8_t LinkIndex() const noexcept { return linkIndex_; }
  void SetLinkHandles(uint16_t first, uint16_t second, uint8_t linkIndex) noexcept {
    firstLinkHandle_ = first;
    secondLinkHandle_ = second;
    linkIndex_ = linkIndex;
  }

 private:
  uint16_t firstLinkHandle_ = 0;
  uint16_t secondLinkHandle_ = 0;
  uint8_t linkIndex_ = 0;
};

// AutoInc columns; the display text is the ID index's field list, shown in
// place of the value.
class TCvdRecordIdColumnDef : public TCvdShortTextColumnDef {
 public:
  TCvdRecordIdColumnDef(std::string name, std::string displayText, uint32_t flags, uint16_t type)
      : TCvdShortTextColumnDef(std::move(name), std::move(displayText), flags, type) {}
  std::unique_ptr<TCvdColumnDef> Clone() const override;

  const std::string& DisplayText() const noexcept { return ShortText(); }
};

// Enumeration columns; value 1 is the first name, 0 stands for NULL.
class TCvdEnumColumnDef : public TCvdColumnDef {
 public:
  // One name per entry of Values, each cut to 255 characters.
  TCvdEnumColumnDef(std::string name, const std::vector<std::string>* values, uint32_t flags,
                    uint16_t type);
  std::unique_ptr<TCvdColumnDef> Clone() const override;
  void SaveToStream(ThvStream& stream) const override;
  void LoadFromStream(ThvStream& stream) override;

  const std::vector<std::string>& Values() const noexcept { return values_; }
  // A one-character name with code 1..15 is that value number; otherwise
  // 1 + the index of the first name equal to Name (case-sensitive); 0 when
  // there is none.
  int32_t IndexOfName(std::string_view name) const;
  void JoinValues(char separator, std::string& text) const;

 private:
  std::vector<std::string> values_;
};

// The definitions of one relation; column numbers are 1-based positions.
class TCvdColumnDefs {
 public:
  TCvdColumnDefs() noexcept { Touch(); }
  TCvdColumnDefs(const TCvdColumnDefs&) = delete;
  TCvdColumnDefs& operator=(const TCvdColumnDefs&) = delete;

  // Takes ownership and answers the 0-based index.
  int Add(std::unique_ptr<TCvdColumnDef> def);
  void Clear() noexcept {
    items_.clear();
    Touch();
  }
  // Frees the definition at the 0-based Index. Raises EhvPreconditionFailed
  // for a bad index.
  void Delete(int index);
  int Count() const noexcept { return static_cast<int>(items_.size()); }
  // 0-based. Raises EhvPreconditionFailed for a bad index. Inline: scans
  // over every relation's columns ask it of each column.
  TCvdColumnDef& Items(int index) const {
    if (index < 0 || index >= Count()) FailIndex();
    return *items_[static_cast<size_t>(index)];
  }

  // Changes with every Add, Clear and Delete and with Touch, and is never
  // the same for two lists of the process: whoever keeps what it read of
  // the definitions (a column's offset, type, size) keeps it while the
  // stamp stands.
  uint64_t Stamp() const noexcept { return stamp_; }
  // For changes made to the definitions in place (offsets laid out anew).
  void Touch() noexcept;
  // 0-based, unchecked. REQUIRES: 0 <= Index < Count().
  TCvdColumnDef& At(int index) const noexcept { return *items_[static_cast<size_t>(index)]; }

 private:
  [[noreturn]] static void FailIndex();

  std::vector<std::unique_ptr<TCvdColumnDef>> items_;
  uint64_t stamp_ = 0;
};

// Fills the field record from Def as the column record of column ColumnNo of a table of
// Level. The definition is left as it was (its range-check flag included).
void MakeColumnDefRecord(uint16_t columnNo, const TCvdColumnDef& def, TCvdFieldSpec& fieldSpec,
                         int16_t level);

}  // namespace cvd
