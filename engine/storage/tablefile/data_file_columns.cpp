// Column descriptors of the table data file: the per-type storage rules,
// AddColumn for a table about to be created, and the descriptor forms of
// levels 1 to 4 (level 5 describes its columns inside its body, see
// data_file_header.cpp).
//
// Descriptor, levels 1 and 2 (46 bytes):
//   OFFSET SIZE DESCRIPTION
//   0      1    LayoutX
//   1      1    LayoutY
//   2      41   ShortString[40] name; Link and Relation: ShortString[35]
//               "name(target)" in bytes 2..37
//   38     1    Link/Relation: LinkAttr1 (low byte)
//   39     1    Link/Relation: LinkAttr2 (low byte)
//   40     1    Link/Relation: LinkAttr3
//   41     2    Link/Relation: LinkAttr4
//   43     1    Size (low byte); 0 for Relation
//   44     1    Length; Float: decimals | 0xF0; Time: 5
//   45     1    low nibble type, high nibble flags (4-bit form)
// Descriptor, level 3 (54 bytes): 0 LayoutX; 1 LayoutY; 2 ShortString[40]
//   name or "name(target)"; 43 u16 Size (0 for Relation); 45 u16 Length
//   (Float | 0xF0, Time 5); 47 u8 type; 48 u8 flags nibble; 49..53 reserved.
// Descriptor, level 4 (variable): AnsiString16 name; u16 Size; u8 type;
//   u32 flags | 128; Link/Relation: AnsiString16 target; Float, Enum, Time:
//   u16 Length.
//
// The 4-bit flag form keeps 1, 2, 4 and 8; writing folds 64 into 8 and drops
// 32; reading restores 32 from 8 (or from the type's rules) and gives AutoInc
// and Link columns 64 for 8.
#include <algorithm>
#include <cstring>

#include "engine/foundation/base/buffer_codec.h"
#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/foundation/text/char_case.h"
#include "engine/foundation/text/code_page.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/number_text.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/tablefile/data_file_format.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// With the length byte at offset 2, 40 characters fill bytes 3 to 42 and end just before Size at
// 43.
constexpr size_t kNameWidth = 40;
// Shorter for links in levels 1 and 2: 35 characters end at byte 37, because the link attributes
// start at 38.
constexpr int kLinkNameWidth = 35;
constexpr size_t kClassicDescriptorSize = 46;
constexpr size_t kLevel3DescriptorSize = 54;
constexpr uint8_t kFloatLengthMark = 0xF0;
constexpr uint8_t kTimeLengthMark = 5;
constexpr uint8_t kNibbleMask = 0x0F;
constexpr int kMaxIndexedLinks = 9;
// In-memory Size of a column without data. Size holds the byte count less one, so 0 bytes becomes
// 0 - 1, cut to 16 bits.
constexpr uint16_t kNoBytes = 0xFFFF;
// Size is the byte count less one, so 3 stands for a memo field of 4 bytes.
constexpr uint16_t kMemoSize = 3;

// Data bytes of the types whose size does not depend on a length; -1 for
// the others.
int32_t FixedDataBytes(uint16_t type, int16_t level) noexcept {
  // Level 1 stores a Float in 6 bytes; ColumnStorageSize has no level argument, so the exception
  // is made here.
  if (type == ctFloat && level < 2) return 6;
  const uint16_t bytes = ColumnStorageSize(type);
  return bytes == 0 ? -1 : bytes;
}

bool IsLinkType(uint8_t type) { return type == ctLink || type == ctRelation; }

// The name as the old descriptors hold it: up to the first character that
// cannot be part of a name, without trailing "_".
std::string CleanName(const std::string& text) {
  // In a "name(target)" text the scan ends at the parenthesis, so the target falls away here and
  // TargetOf picks it up from the same text.
  size_t end = 0;
  while (end < text.size() &&
         (IsIdentChar(static_cast<unsigned char>(text[end])) || text[end] == '.'))
    ++end;
  std::string name = text.substr(0, end);
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// Returns the text between the first "(" and the next ")". If either is absent the target is
// empty, which the caller stores as it is.
std::string TargetOf(const std::string& text) {
  const size_t open = text.find('(');
  if (open == std::string::npos) return {};
  const size_t close = text.find(')', open + 1);
  if (close == std::string::npos) return {};
  return text.substr(open + 1, close - open - 1);
}

}  // namespace

// ---- type rules ---------------------------------------------------------------------

int32_t ColumnTypeDataSize(uint16_t type, int16_t level) noexcept {
  // The string types answer with a flat 512 because their real size depends on the declared
  // length, which is not passed in. Types without a fixed size give 0 here, where FixedDataBytes
  // gives -1.
  switch (type) {
    case ctString:
    case ctWideString: return 512;
    case ctTime: return 4;
    case ctFloat: return level < 2 ? 6 : 8;
    case ctRelation: return 0;
    default: return std::max(FixedDataBytes(type, level), 0);
  }
}

// Reverses the size arithmetic of AddColumn. A String of 255 characters takes 256 bytes and gives
// 256 - 1 = 255; one of 256 takes 258 bytes and gives 258 - 2 = 256. A WideString of 10 takes 22
// bytes and gives (22 - 2) / 2 = 10. Other types give 0.
int32_t CharacterCapacity(const TColumnDefinition& definition) noexcept {
  int32_t bytes = static_cast<int32_t>(definition.WholeSize());
  // The null indicator byte is part of the whole size, so it must go before the 256 comparison;
  // otherwise a nullable String of 255 characters would be taken for the form with two extra
  // bytes.
  if ((definition.Flags & kcfNullIndicator) != 0) --bytes;
  if (definition.ColumnType == ctString) return bytes <= 256 ? bytes - 1 : bytes - 2;
  if (definition.ColumnType == ctWideString) return (bytes - 2) / 2;
  return 0;
}

// Splits a comma list into values joined by line feeds and returns their count, or a negative
// error code with values left empty. "red, green" gives "red\ngreen" and 2. Spaces around an item
// are trimmed, and an empty item between two commas still counts as a value.
int16_t ParseEnumValues(std::string_view text, std::u16string& values) {
  values.clear();
  if (text.empty()) return 0;
  std::string joined;
  int16_t count = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    std::string_view item =
        text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    // Fifteen values are the limit, the same one CheckDescriptor applies to the Length of an Enum
    // column when a header is read.
    if (++count == 16) {
      values.clear();
      return -kErrLevelUnsupported;
    }
    joined.append(item);
    joined += '\n';
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Drops the line feed after the last item. The loop has run at least once, so joined holds at
  // least that one character.
  joined.pop_back();
  values = os::AnsiToWide(joined);
  return count;
}

// Tests the whole size, including a possible null indicator byte. It depends on level_, since a
// Float has another size in level 1.
bool TCvdDataFile1::IsSaneColumnSize(const TColumnDefinition& column) const noexcept {
  const uint32_t bytes = column.WholeSize();
  switch (column.ColumnType) {
    case ctString: return bytes >= 2 && bytes <= static_cast<uint32_t>(kMaxRecordSize);
    case ctWideString: return bytes >= 4 && bytes <= static_cast<uint32_t>(kMaxRecordSize);
    // AddColumn gives a Time 2 or 4 data bytes; with the null indicator that makes 3 or 5.
    case ctTime: return bytes >= 2 && bytes <= 5;
    // Holds for a descriptor from levels 1 to 3 only after its stored Size of 0 has been replaced
    // by kNoBytes, so the check has to come after that step.
    case ctRelation: return bytes == 0;
    default: {
      const int32_t base = FixedDataBytes(column.ColumnType, level_);
      if (base < 0) return false;
      // The second size is the same column with a null indicator byte, such as 8 or 9 bytes for a
      // Float from level 2 on.
      return bytes == static_cast<uint32_t>(base) || bytes == static_cast<uint32_t>(base) + 1;
    }
  }
}

// An old Memo descriptor asks for repair (124); sizes and value counts a
// type cannot have mark a damaged header. Types 14 and 15 leave the list.
void TCvdDataFile1::CheckDescriptor(const THeaderReader& reader,
                                    const TColumnDefinition& column) const {
  if (column.ColumnType == ctMemo && column.Size != kMemoSize) {
    RaiseEngineError(kErrOutdatedMemo, storage_->FileName());
  }
  // Must stay ahead of the size checks: these types are not measured against the storage rules, so
  // a file that contains one can still be read.
  if (column.ColumnType == ctFormPlaceholder14 || column.ColumnType == ctFormPlaceholder15) return;
  if (!IsSaneColumnSize(column)) reader.Damaged();
  if (column.ColumnType == ctEnum && column.Length > 15) reader.Damaged();
}

// ---- 4-bit flag form -----------------------------------------------------------------

uint32_t TCvdDataFile1::FlagsFromNibble(uint8_t nibble, uint8_t type) const noexcept {
  // Example for a Link with nibble 8: 32 is added, giving 40; then 8 is exchanged for 64, giving
  // 96. NibbleFromFlags turns 96 back into 8.
  uint32_t flags = nibble & kNibbleMask;
  // The type uses null values but has no room for an indicator byte, so the nibble cannot show it
  // and the flag is derived from the type.
  if ((flags & kcfNullIndicator) == 0 && UsesNullIndicator(type, level_) &&
      !CanHaveNullIndicator(type, level_)) {
    flags |= kcfNullable;
  }
  if ((flags & kcfNullIndicator) != 0) flags |= kcfNullable;
  // For these two types bit 8 of the nibble means the not-indexed flag. Leaving kcfNullIndicator
  // set would make size calculations count an indicator byte that the column does not have.
  if ((flags & kcfNullIndicator) != 0 && (type == ctAutoInc || type == ctLink)) {
    flags = (flags | kcfNotIndexedLink) & ~kcfNullIndicator;
  }
  return flags;
}

uint8_t TCvdDataFile1::NibbleFromFlags(uint32_t flags) noexcept {
  flags &= ~kcfNullable;
  // The fold has to come before the mask, which would otherwise cut off 64 and lose the flag.
  if ((flags & kcfNotIndexedLink) != 0) flags = (flags & ~kcfNotIndexedLink) | kcfNullIndicator;
  return static_cast<uint8_t>(flags & kNibbleMask);
}

// ---- descriptors of levels 1 to 3 ----------------------------------------------------

void TCvdDataFile1::ReadDescriptorClassic(THeaderReader& reader, TColumnDefinition& column) const {
  uint8_t raw[kLevel3DescriptorSize] = {};
  // The buffer has the level 3 size, but levels 1 and 2 must consume 46 bytes, or the next
  // descriptor would be read from the wrong offset.
  reader.Bytes(raw,
               static_cast<uint32_t>(level_ == 3 ? kLevel3DescriptorSize : kClassicDescriptorSize));
  column.LayoutX = raw[0];
  column.LayoutY = raw[1];
  uint8_t nibble;
  if (level_ == 3) {
    column.ColumnType = raw[47];
    nibble = raw[48] & kNibbleMask;
    if (column.ColumnType > ctGuid) reader.Damaged();
  } else {
    column.ColumnType = raw[45] & kNibbleMask;
    nibble = raw[45] >> 4;
  }
  const bool link = IsLinkType(column.ColumnType);
  const int width = level_ < 3 && link ? kLinkNameWidth : static_cast<int>(kNameWidth);
  // The length byte comes from the file. A value above the field width would make the name run
  // into the fields behind it, so it is checked before the string is read.
  if (raw[2] > width) reader.Damaged();
  // The conversion from the file's character form covers the whole text, so name and target are
  // split from already converted characters.
  const std::string text = FromFile(ThvMemory::ReadShortString(raw, 2), level_);
  column.Name = CleanName(text);
  if (link) column.Target = TargetOf(text).substr(0, kNameWidth);
  if (level_ == 3) {
    column.Size = ThvMemory::ReadSmallInt(raw, 43);
    column.Length = ThvMemory::ReadSmallInt(raw, 45);
  } else {
    column.Size = raw[43];
    column.Length = raw[44];
    if (link) {
      column.LinkAttr1 = raw[38];
      column.LinkAttr2 = raw[39];
      column.LinkAttr3 = raw[40];
      column.LinkAttr4 = ThvMemory::ReadSmallInt(raw, 41);
    }
  }
  // The file holds 0 for a Relation, which in memory would mean one byte. kNoBytes is also what
  // AddColumn produces.
  if (column.ColumnType == ctRelation) column.Size = kNoBytes;
  // The stored Length is just a mark, so the precision is derived from Size: 1 or 2 (2 bytes,
  // without or with indicator) gives 2, larger sizes give 3.
  if (column.ColumnType == ctTime) column.Length = column.Size <= 2 ? 2 : 3;
  // Removes the 0xF0 mark that writing adds: 0xF2 becomes 2 decimals.
  if (column.ColumnType == ctFloat) column.Length &= kNibbleMask;
  column.Flags = FlagsFromNibble(nibble, column.ColumnType);
  // Comes last because it expects Size and Length in their in-memory form, after the corrections
  // above.
  CheckDescriptor(reader, column);
}

void TCvdDataFile1::WriteDescriptorClassic(THeaderWriter& writer,
                                           const TColumnDefinition& column) const {
  // Zero filling gives the reserved bytes, and those a column type does not use, a defined value
  // in the file.
  uint8_t raw[kLevel3DescriptorSize] = {};
  raw[0] = column.LayoutX;
  raw[1] = column.LayoutY;
  const bool link = IsLinkType(column.ColumnType);
  const std::string text =
      ToFile(link ? column.Name + "(" + column.Target + ")" : column.Name, level_);
  // The low byte of kNoBytes would read as a size of 256 bytes, so a Relation is written with 0
  // and restored by ReadDescriptorClassic.
  const uint16_t size = column.ColumnType == ctRelation ? 0 : column.Size;
  uint16_t length = column.Length;
  if (column.ColumnType == ctFloat)
    length = static_cast<uint16_t>((length & kNibbleMask) | kFloatLengthMark);
  if (column.ColumnType == ctTime) length = kTimeLengthMark;
  if (level_ == 3) {
    ThvMemory::WriteShortString(raw, 2, text, static_cast<int>(kNameWidth));
    ThvMemory::WriteSmallInt(raw, 43, size);
    ThvMemory::WriteSmallInt(raw, 45, length);
    raw[47] = column.ColumnType;
    raw[48] = NibbleFromFlags(column.Flags);
  } else {
    ThvMemory::WriteShortString(raw, 2, text, link ? kLinkNameWidth : static_cast<int>(kNameWidth));
    if (link) {
      raw[38] = static_cast<uint8_t>(column.LinkAttr1);
      raw[39] = static_cast<uint8_t>(column.LinkAttr2);
      raw[40] = column.LinkAttr3;
      ThvMemory::WriteSmallInt(raw, 41, column.LinkAttr4);
    }
    raw[43] = static_cast<uint8_t>(size);
    raw[44] = static_cast<uint8_t>(length);
    // Type and flags share one byte, four bits each. The descriptor of these levels therefore has
    // no room for a type code above 15.
    raw[45] = static_cast<uint8_t>((column.ColumnType & kNibbleMask) |
                                   (NibbleFromFlags(column.Flags) << 4));
  }
  writer.Bytes(raw, level_ == 3 ? kLevel3DescriptorSize : kClassicDescriptorSize);
}

// ---- descriptors of level 4 ----------------------------------------------------------

void TCvdDataFile1::ReadDescriptorLevel4(THeaderReader& reader, TColumnDefinition& column) const {
  // The fields follow each other without offsets, so the order of reads must match
  // WriteDescriptorLevel4 exactly.
  column.Name = reader.AnsiString16().substr(0, kNameWidth);
  column.Size = reader.U16();
  column.ColumnType = reader.U8();
  if (column.ColumnType > ctGuid) reader.Damaged();
  column.Flags = reader.U32();
  // Without the 128 mark the value is in the 4-bit form and is expanded as in the older levels.
  // With it, the flags are taken whole, and the mark itself stays set in column.Flags.
  if ((column.Flags & kcfFullFlags) == 0) {
    column.Flags =
        FlagsFromNibble(static_cast<uint8_t>(column.Flags & kNibbleMask), column.ColumnType);
  }
  if (IsLinkType(column.ColumnType)) column.Target = reader.AnsiString16().substr(0, kNameWidth);
  // The same three types must be tested in the writer. A difference would shift every descriptor
  // that follows by two bytes.
  if (column.ColumnType == ctFloat || column.ColumnType == ctEnum || column.ColumnType == ctTime) {
    column.Length = reader.U16();
  }
  CheckDescriptor(reader, column);
}

void TCvdDataFile1::WriteDescriptorLevel4(THeaderWriter& writer,
                                          const TColumnDefinition& column) const {
  writer.AnsiString16(column.Name);
  writer.U16(column.Size);
  writer.U8(column.ColumnType);
  writer.U32(column.Flags | kcfFullFlags);
  if (IsLinkType(column.ColumnType)) writer.AnsiString16(column.Target);
  if (column.ColumnType == ctFloat || column.ColumnType == ctEnum || column.ColumnType == ctTime) {
    writer.U16(column.Length);
  }
}

// A later column named like an earlier one (case ignored) becomes
// "name_N" with the smallest free N from 2, cut to 40 characters.
void TCvdDataFile1::MakeNamesUnique() {
  // Looks at later columns as well as earlier ones, so a new name does not take one that is still
  // to come. With A, A, A_2 the second column becomes A_3.
  auto isUsed = [this](const std::string& name, size_t except) {
    for (size_t j = 0; j < columns_.size(); ++j) {
      if (j != except && CompareAnsiText(columns_[j].Name, name) == 0) return true;
    }
    return false;
  };
  for (size_t i = 1; i < columns_.size(); ++i) {
    bool duplicate = false;
    for (size_t j = 0; j < i && !duplicate; ++j)
      duplicate = CompareAnsiText(columns_[j].Name, columns_[i].Name) == 0;
    if (!duplicate) continue;
    for (int n = 2;; ++n) {
      const std::string suffix = "_" + std::to_string(n);
      // Starts again from the original name for each number, so suffixes do not pile up. A name of
      // 40 characters is cut to 38 before "_2" is added.
      std::string base = columns_[i].Name;
      if (base.size() + suffix.size() > kNameWidth) base.resize(kNameWidth - suffix.size());
      const std::string candidate = base + suffix;
      if (!isUsed(candidate, i)) {
        columns_[i].Name = candidate;
        break;
      }
    }
  }
}

// ---- defining columns ------------------------------------------------------------------

bool TCvdDataFile1::IsValidColumnName(std::string_view name) const {
  if (name.empty()) return false;
  // From level 4 on, visible characters are enough, even in first place. Older levels need a
  // letter first and identifier characters after it, which also keeps parentheses out of the
  // "name(target)" text.
  if (level_ >= 4) {
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return IsVisibleChar(static_cast<unsigned char>(c)); });
  }
  if (!IsLetter(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [](char c) { return IsIdentChar(static_cast<unsigned char>(c)); });
}

// Returns 0 or an error code. The meaning of size depends on the type: characters for strings,
// decimals for Float, precision for Time, start value for AutoInc. The text parameter holds the
// target of a link or the value list of an Enum. Checks that need no layout come first, so a
// refusal there leaves the column list and counters as they were.
int16_t TCvdDataFile1::AddColumn(const std::string& name, int16_t type, int32_t size,
                                 uint16_t flags, const std::string& text,
                                 const std::string& defaultText) {
  if (columns_.size() >= static_cast<size_t>(kMaxColumnCount))
    return ReportError(kErrRecordTooLarge, "");
  // 14 and 15 are no table columns: a reader drops them, so a table that
  // held one would no longer open.
  if (type < 0 || type > ctGuid || type == ctFormPlaceholder14 || type == ctFormPlaceholder15) {
    return ReportError(kErrUnknownColumnType, name);
  }
  // 32765 characters need 32767 data bytes with the two extra ones. The WideString limit below
  // works out alike: (16382 + 1) * 2 = 32766.
  if (type == ctString && ((size > 255 && level_ < 4) || size > 32765))
    return ReportError(kErrLevelUnsupported, name);
  if (type == ctWideString && ((size > 255 && level_ < 4) || size > 16382))
    return ReportError(kErrLevelUnsupported, name);
  if ((type == ctString || type == ctWideString) && size < 1)
    return ReportError(kErrZeroSizeColumn, name);
  if (type >= ctLongInt && level_ < 3) return ReportError(kErrLevelUnsupported, name);
  // Limits indexed links to nine, so a tenth is refused. Links marked as not indexed are neither
  // counted nor limited.
  if (type == ctLink && (flags & kcfNotIndexedLink) == 0) {
    const auto indexed =
        std::count_if(columns_.begin(), columns_.end(), [](const TColumnDefinition& c) {
          return c.ColumnType == ctLink && (c.Flags & kcfNotIndexedLink) == 0;
        });
    if (indexed >= kMaxIndexedLinks) return ReportError(kErrTooManyLinkColumns, name);
  }
  // Below level 4 a range-check column carries its bounds in DefaultText;
  // only other default texts need the computed-value flag there.
  if (!defaultText.empty() && (flags & kcfComputed) == 0 && (flags & kcfRangeCheck) == 0 &&
      level_ < 4) {
    return ReportError(kErrLevelUnsupported, name);
  }
  // These types take no default text at any level, not even with the computed flag.
  if (!defaultText.empty() && (flags & kcfRangeCheck) == 0 &&
      (type == ctMemo || type == ctBlob || type == ctRelation || type == ctWideMemo)) {
    return ReportError(kErrLevelUnsupported, name);
  }
  if (!IsValidColumnName(name)) return ReportError(kErrBadIdentifier, name);
  for (const auto& column : columns_) {
    if (CompareAnsiText(column.Name, name) == 0) return ReportError(kErrDuplicateIdentifier, name);
  }

  const auto columnType = static_cast<uint16_t>(type);
  TColumnDefinition column;
  column.LayoutX = 1;
  // One-based position kept in a byte: the first column gets 1, and the 256th wraps to 0.
  column.LayoutY = static_cast<uint8_t>((columns_.size() + 1) % 256);
  column.Name = name.substr(0, kNameWidth);
  if (IsLinkType(static_cast<uint8_t>(columnType)))
    column.Target = FileBaseName(text).substr(0, kNameWidth);
  column.ColumnType = static_cast<uint8_t>(columnType);
  uint32_t f = flags;
  // Flags the type cannot carry are dropped first; then a nullable column that can have an
  // indicator gets one. Size below counts the indicator from this adjusted value, not from the
  // caller's flags.
  if (!UsesNullIndicator(columnType, level_)) f &= ~kcfNullable;
  if (!CanHaveNullIndicator(columnType, level_)) f &= ~kcfNullIndicator;
  if ((f & kcfNullable) != 0 && CanHaveNullIndicator(columnType, level_)) f |= kcfNullIndicator;
  column.Flags = f;

  int32_t dataBytes = 0;
  int16_t enumResult = 0;
  switch (columnType) {
    case ctString:
      // One extra byte up to 255 characters, two from 256 on. CharacterCapacity relies on the same
      // boundary.
      dataBytes = size < 256 ? size + 1 : size + 2;
      column.Length = static_cast<uint16_t>(std::min(size, 40));
      break;
    case ctWideString:
      dataBytes = (size + 1) * 2;
      column.Length = static_cast<uint16_t>(std::min(size, 40));
      break;
    case ctFloat:
      dataBytes = FixedDataBytes(ctFloat, level_);
      column.Length = static_cast<uint16_t>(size & 15);
      break;
    case ctTime: {
      int32_t precision = size;
      // Precision 0 asks for the default of the level: 2 below level 4, otherwise 3. Up to 2 the
      // value takes 2 bytes, above that 4.
      if (precision == 0) precision = level_ < 4 ? 2 : 3;
      dataBytes = precision <= 2 ? 2 : 4;
      column.Length = static_cast<uint16_t>(precision);
      break;
    }
    case ctEnum:
      dataBytes = 1;
      enumResult = ParseEnumValues(text, column.EnumValues);
      // An error code is negative, so Length becomes 0 here; the code itself is returned further
      // down.
      column.Length = static_cast<uint16_t>(std::max<int16_t>(enumResult, 0));
      break;
    case ctLink:
      dataBytes = 4;
      column.Length = 1;
      break;
    case ctAutoInc:
      dataBytes = 4;
      // A size of 0 or more is the start of the counter, and the column is recorded by its
      // one-based number. It is not in the list yet, hence the + 1. A negative size starts the
      // counter at 1 and records column 0.
      if (size >= 0) {
        autoIncCounter_ = static_cast<uint32_t>(size);
        column.Length = 10;
        autoIncColumn_ = static_cast<uint16_t>(columns_.size() + 1);
      } else {
        autoIncCounter_ = 1;
        column.Length = 0;
        autoIncColumn_ = 0;
      }
      break;
    case ctRelation:
      dataBytes = 0;
      column.Length = 0;
      break;
    default:
      dataBytes = FixedDataBytes(columnType, level_);
      column.Length = 2;
      break;
  }
  // A String of 10 characters has 11 data bytes and gets Size 10, or 11 with a null indicator. A
  // Relation has 0 bytes and wraps to 0xFFFF, the value of kNoBytes.
  column.Size = static_cast<uint16_t>(dataBytes - 1 + ((f & kcfNullIndicator) != 0 ? 1 : 0));
  if (columnType == ctMemo) hasMemo_ = true;
  if (columnType == ctBlob || columnType == ctWideMemo) hasBlob_ = true;
  if (columnType == ctAutoInc) hasAutoInc_ = true;

  std::u16string kept;
  // For a range-check column the text holds the bounds, which are parsed below, so it is not kept
  // as a default.
  if ((flags & kcfRangeCheck) == 0 && !defaultText.empty()) {
    kept = os::AnsiToWide(defaultText);
    if (level_ < 5 && kept[0] == u'@') kept.erase(0, 1);
  }
  column.DefaultText = kept;
  // Taken before the move, after which column must not be read any more.
  const uint32_t whole = column.WholeSize();
  columns_.push_back(std::move(column));
  if (enumResult < 0) return enumResult;

  const uint32_t total = recordSize_ + whole;
  // The sum is formed in 32 bits and capped, so the 16-bit member cannot wrap round to a small
  // size. The limit is then tested on the uncapped total.
  recordSize_ = static_cast<uint16_t>(std::min<uint32_t>(total, 0xFFFF));
  if (total > static_cast<uint32_t>(kMaxRecordSize)) return ReportError(kErrRecordTooLarge, "");

  if ((flags & kcfRangeCheck) != 0) {
    const size_t semicolon = defaultText.find(';');
    // The column is already in the list, so the list size is its one-based number.
    TCvdRangeCheck range{static_cast<uint16_t>(columns_.size()), 0, 0};
    // The bounds come as "low;high": "1;100" gives Low 1 and High 100. A missing semicolon or a
    // part that is not a number is an error, and the range is stored after both parts have parsed.
    if (semicolon == std::string::npos ||
        TryStrToFloat(os::AnsiToWide(defaultText.substr(0, semicolon)), range.Low) != 0 ||
        TryStrToFloat(os::AnsiToWide(defaultText.substr(semicolon + 1)), range.High) != 0) {
      return ReportError(kErrBadRangeCheck, name);
    }
    rangeChecks_.push_back(range);
  }
  return 0;
}

}  // namespace cvd
