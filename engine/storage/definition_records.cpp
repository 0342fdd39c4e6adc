// Encode/Decode of the column, key, check, foreign-key and table records
// (layouts in definition_records.h).
#include "engine/storage/definition_records.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/memory.h"

namespace cvd {

namespace {

// A zero-terminated 8-bit text in a field of FieldBytes bytes: at most
// FieldBytes - 1 characters, then zeros.
void PutText(uint8_t* record, size_t offset, size_t fieldBytes, const std::string& text) {
  // The field needs at least one byte, since fieldBytes - 1 would wrap around at zero. Longer text
  // is cut without an error: "ABCDE" in a 4-byte field is stored as "ABC" and a zero.
  const size_t n = std::min(text.size(), fieldBytes - 1);
  std::memcpy(record + offset, text.data(), n);
  // Clears at least one byte, because n never exceeds fieldBytes - 1, so the terminator is there
  // even after a cut.
  std::memset(record + offset + n, 0, fieldBytes - n);
}

// Reads up to the first zero, so a zero inside the original text ends it here. The last byte of
// the field is never looked at: without any zero the result is fieldBytes - 1 characters and the
// read stays inside the field.
std::string GetText(const uint8_t* record, size_t offset, size_t fieldBytes) {
  const auto* begin = reinterpret_cast<const char*>(record + offset);
  const size_t limit = fieldBytes - 1;
  const size_t n = std::find(begin, begin + limit, '\0') - begin;
  return std::string(begin, n);
}

// The wide counterpart of PutText, with the size counted in 16-bit units rather than bytes. Each
// unit takes two bytes, hence the offset + 2 * i, and the loop runs over the whole field so that
// the units after the text become zero.
void PutWideText(uint8_t* record, size_t offset, size_t fieldUnits, const std::u16string& text) {
  const size_t n = std::min(text.size(), fieldUnits - 1);
  for (size_t i = 0; i < fieldUnits; ++i) {
    ThvMemory::WriteSmallInt(record, offset + 2 * i, i < n ? text[i] : 0);
  }
}

std::u16string GetWideText(const uint8_t* record, size_t offset, size_t fieldUnits) {
  std::u16string text;
  // Writing the bound as i + 1 < fieldUnits leaves out the last unit, which is kept for the
  // terminator, and does not wrap for a size of zero.
  for (size_t i = 0; i + 1 < fieldUnits; ++i) {
    const char16_t c = ThvMemory::ReadSmallInt(record, offset + 2 * i);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// Field offsets and sizes.
constexpr size_t kFsColumnNo = 0, kFsName = 2, kFsFlags = 43, kFsDefault = 44, kFsExtra = 300,
                 kFsType = 556, kFsLength = 560, kFsOffset = 564, kFsSize = 566;
// One more than the character limit, for the terminating zero. The offsets depend on these sizes:
// the column name lies between 2 and 43, which leaves 41 bytes, and the default text between 44
// and 300, which leaves 256.
constexpr size_t kNameBytes = kSpecNameChars + 1, kTextBytes = kSpecTextChars + 1;

constexpr size_t kKsPrimary = 0, kKsName = 1, kKsColumns = 42;
constexpr size_t kCsName = 2, kCsCondition = 44;
// The fields follow each other without gaps: the table name at 41 takes 45 bytes and ends at 86,
// where the referenced columns begin. The table name has its own size, larger than that of the
// other names.
constexpr size_t kIrName = 0, kIrTable = 41, kIrTableBytes = 45, kIrRefColumns = 86,
                 kIrColumns = 342, kIrReserved = 598, kIrUpdate = 600, kIrDelete = 602;
constexpr size_t kTiFileName = 0, kTiLevel = 256, kTiDriver = 258, kTiDriverBytes = 4,
                 kTiMethod = 262, kTiCapacity = 264;

}  // namespace

// The span has a fixed extent, so the record size is part of the type and the writes below need no
// length check.
void EncodeFieldSpec(const TCvdFieldSpec& spec, std::span<uint8_t, kFieldSpecSize> record) {
  uint8_t* r = record.data();
  // Some bytes belong to no field, such as 558 and 559 between the type and the length. Clearing
  // the record first keeps leftover buffer contents out of them.
  std::memset(r, 0, record.size());
  ThvMemory::WriteSmallInt(r, kFsColumnNo, spec.ColumnNo);
  PutText(r, kFsName, kNameBytes, spec.Name);
  ThvMemory::WriteByte(r, kFsFlags, spec.Flags);
  PutText(r, kFsDefault, kTextBytes, spec.DefaultText);
  PutText(r, kFsExtra, kTextBytes, spec.ExtraText);
  ThvMemory::WriteSmallInt(r, kFsType, spec.Type);
  ThvMemory::WriteInteger(r, kFsLength, spec.Length);
  ThvMemory::WriteSmallInt(r, kFsOffset, spec.Offset);
  ThvMemory::WriteSmallInt(r, kFsSize, spec.Size);
}

TCvdFieldSpec DecodeFieldSpec(std::span<const uint8_t, kFieldSpecSize> record) {
  const uint8_t* r = record.data();
  TCvdFieldSpec spec;
  spec.ColumnNo = ThvMemory::ReadSmallInt(r, kFsColumnNo);
  spec.Name = GetText(r, kFsName, kNameBytes);
  spec.Flags = ThvMemory::ReadByte(r, kFsFlags);
  spec.DefaultText = GetText(r, kFsDefault, kTextBytes);
  spec.ExtraText = GetText(r, kFsExtra, kTextBytes);
  spec.Type = ThvMemory::ReadSmallInt(r, kFsType);
  spec.Length = ThvMemory::ReadInteger(r, kFsLength);
  spec.Offset = ThvMemory::ReadSmallInt(r, kFsOffset);
  spec.Size = ThvMemory::ReadSmallInt(r, kFsSize);
  return spec;
}

void EncodeKeySpec(const TCvdKeySpec& spec, std::span<uint8_t, kKeySpecSize> record) {
  uint8_t* r = record.data();
  std::memset(r, 0, record.size());
  ThvMemory::WriteByte(r, kKsPrimary, spec.Primary ? 1 : 0);
  PutText(r, kKsName, kNameBytes, spec.Name);
  PutText(r, kKsColumns, kTextBytes, spec.Columns);
}

TCvdKeySpec DecodeKeySpec(std::span<const uint8_t, kKeySpecSize> record) {
  const uint8_t* r = record.data();
  TCvdKeySpec spec;
  // Any nonzero byte counts as primary, while encoding writes only 0 or 1, so a stored 2 would
  // become 1 when written again.
  spec.Primary = ThvMemory::ReadByte(r, kKsPrimary) != 0;
  spec.Name = GetText(r, kKsName, kNameBytes);
  spec.Columns = GetText(r, kKsColumns, kTextBytes);
  return spec;
}

void EncodeCheckSpec(const TCvdCheckSpec& spec, std::span<uint8_t, kCheckSpecSize> record) {
  uint8_t* r = record.data();
  std::memset(r, 0, record.size());
  PutText(r, kCsName, kNameBytes, spec.Name);
  // kTextBytes is passed here as a number of 16-bit units, so the condition takes twice as many
  // bytes as an 8-bit text field of the same limit.
  PutWideText(r, kCsCondition, kTextBytes, spec.Condition);
}

TCvdCheckSpec DecodeCheckSpec(std::span<const uint8_t, kCheckSpecSize> record) {
  const uint8_t* r = record.data();
  TCvdCheckSpec spec;
  spec.Name = GetText(r, kCsName, kNameBytes);
  spec.Condition = GetWideText(r, kCsCondition, kTextBytes);
  return spec;
}

void EncodeIntegrityRuleSpec(const TCvdIntegrityRuleSpec& spec,
                             std::span<uint8_t, kIntegrityRuleSpecSize> record) {
  uint8_t* r = record.data();
  std::memset(r, 0, record.size());
  PutText(r, kIrName, kNameBytes, spec.Name);
  PutText(r, kIrTable, kIrTableBytes, spec.ReferencedTable);
  PutText(r, kIrRefColumns, kTextBytes, spec.ReferencedColumns);
  PutText(r, kIrColumns, kTextBytes, spec.Columns);
  // Decoding skips this field, so a nonzero value in an existing record is not carried over when
  // the record is decoded and encoded again.
  ThvMemory::WriteSmallInt(r, kIrReserved, 0);
  ThvMemory::WriteSmallInt(r, kIrUpdate, spec.UpdateRule);
  ThvMemory::WriteSmallInt(r, kIrDelete, spec.DeleteRule);
}

TCvdIntegrityRuleSpec DecodeIntegrityRuleSpec(
    std::span<const uint8_t, kIntegrityRuleSpecSize> record) {
  const uint8_t* r = record.data();
  TCvdIntegrityRuleSpec spec;
  spec.Name = GetText(r, kIrName, kNameBytes);
  spec.ReferencedTable = GetText(r, kIrTable, kIrTableBytes);
  spec.ReferencedColumns = GetText(r, kIrRefColumns, kTextBytes);
  spec.Columns = GetText(r, kIrColumns, kTextBytes);
  spec.UpdateRule = ThvMemory::ReadSmallInt(r, kIrUpdate);
  spec.DeleteRule = ThvMemory::ReadSmallInt(r, kIrDelete);
  return spec;
}

void EncodeTableInfoRecord(const TCvdTableInfoRecord& info,
                           std::span<uint8_t, kTableInfoRecordSize> record) {
  uint8_t* r = record.data();
  std::memset(r, 0, record.size());
  PutText(r, kTiFileName, kTextBytes, info.FileName);
  ThvMemory::WriteSmallInt(r, kTiLevel, info.Level);
  PutText(r, kTiDriver, kTiDriverBytes, info.LanguageDriver);
  ThvMemory::WriteByte(r, kTiMethod, static_cast<uint8_t>(info.EncryptionMethod));
  ThvMemory::WriteInteger(r, kTiCapacity, static_cast<int32_t>(info.Capacity));
}

TCvdTableInfoRecord DecodeTableInfoRecord(std::span<const uint8_t, kTableInfoRecordSize> record) {
  const uint8_t* r = record.data();
  TCvdTableInfoRecord info;
  info.FileName = GetText(r, kTiFileName, kTextBytes);
  info.Level = ThvMemory::ReadSmallInt(r, kTiLevel);
  info.LanguageDriver = GetText(r, kTiDriver, kTiDriverBytes);
  // The byte is converted without a range check, so a value with no matching enumerator reaches
  // the caller unchanged.
  info.EncryptionMethod = static_cast<TCvdEncryptionMethod>(ThvMemory::ReadByte(r, kTiMethod));
  // The capacity is unsigned but travels through a signed 32-bit field. The two casts undo each
  // other: 3000000000 is stored as -1294967296 and comes back as 3000000000.
  info.Capacity = static_cast<uint32_t>(ThvMemory::ReadInteger(r, kTiCapacity));
  return info;
}

}  // namespace cvd
