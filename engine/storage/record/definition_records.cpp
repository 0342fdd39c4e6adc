// Encode/Decode of the column, key, check, foreign-key and table records
// (layouts in definition_records.h).
#include "engine/storage/record/definition_records.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/base/buffer_codec.h"

namespace cvd {

namespace {

// Field offsets and sizes.
constexpr size_t kFsColumnNo = 0, kFsName = 2, kFsFlags = 43, kFsDefault = 44, kFsExtra = 300,
                 kFsType = 556, kFsLength = 560, kFsOffset = 564, kFsSize = 566;
// Both widths count the terminating zero: 40 + 1 = 41 bytes for a name, 255 + 1 = 256 for a text.
// In a wide text the same 256 counts UTF-16 units, so the field takes 512 bytes.
constexpr size_t kNameBytes = kSpecNameChars + 1, kTextBytes = kSpecTextChars + 1;

constexpr size_t kKsPrimary = 0, kKsName = 1, kKsColumns = 42;
// The name ends at 2 + 41 = 43. The byte at 43 is left as a gap so that the 16-bit units of the
// condition start at the even offset 44.
constexpr size_t kCsName = 2, kCsCondition = 44;
// The referenced table has a width of its own, 45 bytes instead of 41, so the next field starts at
// 41 + 45 = 86.
constexpr size_t kIrName = 0, kIrTable = 41, kIrTableBytes = 45, kIrRefColumns = 86,
                 kIrColumns = 342, kIrReserved = 598, kIrUpdate = 600, kIrDelete = 602;
// The method is one byte in a two-byte slot: 262 holds the value, 263 stays zero, and the capacity
// starts at 264.
constexpr size_t kTiFileName = 0, kTiLevel = 256, kTiDriver = 258, kTiDriverBytes = 4,
                 kTiMethod = 262, kTiCapacity = 264;

// Each field ends where the next begins and the last one ends the record:
// a shifted offset or a wrong width fails to compile.
static_assert(kFsName == kFsColumnNo + 2 && kFsFlags == kFsName + kNameBytes &&
              kFsDefault == kFsFlags + 1 && kFsExtra == kFsDefault + kTextBytes &&
              kFsType == kFsExtra + kTextBytes && kFsLength == kFsType + 4 &&
              kFsOffset == kFsLength + 4 && kFsSize + 2 == kFieldSpecSize);
static_assert(kKsName == kKsPrimary + 1 && kKsColumns == kKsName + kNameBytes &&
              kKsColumns + kTextBytes == kKeySpecSize);
// The condition counts twice because its width is in UTF-16 units: 44 + 2 * 256 = 556.
static_assert(kCsName + kNameBytes + 1 == kCsCondition &&
              kCsCondition + 2 * kTextBytes == kCheckSpecSize);
static_assert(kIrTable == kIrName + kNameBytes && kIrRefColumns == kIrTable + kIrTableBytes &&
              kIrColumns == kIrRefColumns + kTextBytes && kIrReserved == kIrColumns + kTextBytes &&
              kIrUpdate == kIrReserved + 2 && kIrDelete == kIrUpdate + 2 &&
              kIrDelete + 2 == kIntegrityRuleSpecSize);
// Worked through: 0 + 256 = 256 level, + 2 = 258 driver, + 4 = 262 method, + 2 = 264 capacity, + 4
// = 268, the record size.
static_assert(kTiLevel == kTiFileName + kTextBytes && kTiDriver == kTiLevel + 2 &&
              kTiMethod == kTiDriver + kTiDriverBytes && kTiCapacity == kTiMethod + 2 &&
              kTiCapacity + 4 == kTableInfoRecordSize);

}  // namespace

// The fixed extent of the span makes the record size part of the type, so the body checks no
// length. A caller that converts a span of run-time size must make sure it holds exactly
// kFieldSpecSize bytes.
void EncodeFieldSpec(const TCvdFieldSpec& fieldSpec, std::span<uint8_t, kFieldSpecSize> record) {
  uint8_t* r = record.data();
  // This has to come before the writes. No write below covers bytes 558 and 559, so without it
  // they would keep whatever the caller's buffer held.
  std::memset(r, 0, record.size());
  ThvMemory::WriteSmallInt(r, kFsColumnNo, fieldSpec.ColumnNo);
  ThvMemory::WriteFixedText(r, kFsName, kNameBytes, fieldSpec.Name);
  ThvMemory::WriteByte(r, kFsFlags, fieldSpec.Flags);
  ThvMemory::WriteFixedText(r, kFsDefault, kTextBytes, fieldSpec.DefaultText);
  ThvMemory::WriteFixedText(r, kFsExtra, kTextBytes, fieldSpec.ExtraText);
  ThvMemory::WriteSmallInt(r, kFsType, fieldSpec.Type);
  ThvMemory::WriteInteger(r, kFsLength, fieldSpec.Length);
  ThvMemory::WriteSmallInt(r, kFsOffset, fieldSpec.Offset);
  ThvMemory::WriteSmallInt(r, kFsSize, fieldSpec.Size);
}

// Gives back a spec equal to the encoded one as long as its texts fit their fields and contain no
// zero character; a longer text comes back cut. The unused bytes after the type are not looked at.
TCvdFieldSpec DecodeFieldSpec(std::span<const uint8_t, kFieldSpecSize> record) {
  const uint8_t* r = record.data();
  TCvdFieldSpec fieldSpec;
  fieldSpec.ColumnNo = ThvMemory::ReadSmallInt(r, kFsColumnNo);
  fieldSpec.Name = ThvMemory::ReadFixedText(r, kFsName, kNameBytes);
  fieldSpec.Flags = ThvMemory::ReadByte(r, kFsFlags);
  fieldSpec.DefaultText = ThvMemory::ReadFixedText(r, kFsDefault, kTextBytes);
  fieldSpec.ExtraText = ThvMemory::ReadFixedText(r, kFsExtra, kTextBytes);
  fieldSpec.Type = ThvMemory::ReadSmallInt(r, kFsType);
  fieldSpec.Length = ThvMemory::ReadInteger(r, kFsLength);
  fieldSpec.Offset = ThvMemory::ReadSmallInt(r, kFsOffset);
  fieldSpec.Size = ThvMemory::ReadSmallInt(r, kFsSize);
  return fieldSpec;
}

void EncodeKeySpec(const TCvdKeySpec& fieldSpec, std::span<uint8_t, kKeySpecSize> record) {
  uint8_t* r = record.data();
  std::memset(r, 0, record.size());
  // Written as exactly 0 or 1, while DecodeKeySpec takes every nonzero byte as primary.
  ThvMemory::WriteByte(r, kKsPrimary, fieldSpec.Primary ? 1 : 0);
  ThvMemory::WriteFixedText(r, kKsName, kNameBytes, fieldSpec.Name);
  ThvMemory::WriteFixedText(r, kKsColumns, kTextBytes, fieldSpec.Columns);
}

TCvdKeySpec DecodeKeySpec(std::span<const uint8_t, kKeySpecSize> record) {
  const uint8_t* r = record.data();
  TCvdKeySpec fieldSpec;
  fieldSpec.Primary = ThvMemory::ReadByte(r, kKsPrimary) != 0;
  fieldSpec.Name = ThvMemory::ReadFixedText(r, kKsName, kNameBytes);
  fieldSpec.Columns = ThvMemory::ReadFixedText(r, kKsColumns, kTextBytes);
  return fieldSpec;
}

void EncodeCheckSpec(const TCvdCheckSpec& fieldSpec, std::span<uint8_t, kCheckSpecSize> record) {
  uint8_t* r = record.data();
  std::memset(r, 0, record.size());
  ThvMemory::WriteFixedText(r, kCsName, kNameBytes, fieldSpec.Name);
  // The width argument is in UTF-16 units here, not bytes. Passing 2 * kTextBytes would describe a
  // field that runs past the end of the record.
  ThvMemory::WriteFixedWideText(r, kCsCondition, kTextBytes, fieldSpec.Condition);
}

TCvdCheckSpec DecodeCheckSpec(std::span<const uint8_t, kCheckSpecSize> record) {
  const uint8_t* r = record.data();
  TCvdCheckSpec fieldSpec;
  fieldSpec.Name = ThvMemory::ReadFixedText(r, kCsName, kNameBytes);
  fieldSpec.Condition = ThvMemory::ReadFixedWideText(r, kCsCondition, kTextBytes);
  return fieldSpec;
}

void EncodeIntegrityRuleSpec(const TCvdIntegrityRuleSpec& fieldSpec,
                             std::span<uint8_t, kIntegrityRuleSpecSize> record) {
  uint8_t* r = record.data();
  std::memset(r, 0, record.size());
  ThvMemory::WriteFixedText(r, kIrName, kNameBytes, fieldSpec.Name);
  // Uses the table field's own width; with kNameBytes a name of more than 40 characters would be
  // cut although the field has room for it.
  ThvMemory::WriteFixedText(r, kIrTable, kIrTableBytes, fieldSpec.ReferencedTable);
  ThvMemory::WriteFixedText(r, kIrRefColumns, kTextBytes, fieldSpec.ReferencedColumns);
  ThvMemory::WriteFixedText(r, kIrColumns, kTextBytes, fieldSpec.Columns);
  // The clearing above already makes this field zero; the write spells out its value.
  // DecodeIntegrityRuleSpec skips the field, so a nonzero value in a record is lost when it is
  // decoded and encoded again.
  ThvMemory::WriteSmallInt(r, kIrReserved, 0);
  ThvMemory::WriteSmallInt(r, kIrUpdate, fieldSpec.UpdateRule);
  ThvMemory::WriteSmallInt(r, kIrDelete, fieldSpec.DeleteRule);
}

TCvdIntegrityRuleSpec DecodeIntegrityRuleSpec(
    std::span<const uint8_t, kIntegrityRuleSpecSize> record) {
  const uint8_t* r = record.data();
  TCvdIntegrityRuleSpec fieldSpec;
  fieldSpec.Name = ThvMemory::ReadFixedText(r, kIrName, kNameBytes);
  fieldSpec.ReferencedTable = ThvMemory::ReadFixedText(r, kIrTable, kIrTableBytes);
  fieldSpec.ReferencedColumns = ThvMemory::ReadFixedText(r, kIrRefColumns, kTextBytes);
  fieldSpec.Columns = ThvMemory::ReadFixedText(r, kIrColumns, kTextBytes);
  // The rule numbers are handed on as stored, with no mapping or range check.
  fieldSpec.UpdateRule = ThvMemory::ReadSmallInt(r, kIrUpdate);
  fieldSpec.DeleteRule = ThvMemory::ReadSmallInt(r, kIrDelete);
  return fieldSpec;
}

void EncodeTableInfoRecord(const TCvdTableInfoRecord& info,
                           std::span<uint8_t, kTableInfoRecordSize> record) {
  uint8_t* r = record.data();
  std::memset(r, 0, record.size());
  ThvMemory::WriteFixedText(r, kTiFileName, kTextBytes, info.FileName);
  ThvMemory::WriteSmallInt(r, kTiLevel, info.Level);
  ThvMemory::WriteFixedText(r, kTiDriver, kTiDriverBytes, info.LanguageDriver);
  ThvMemory::WriteByte(r, kTiMethod, static_cast<uint8_t>(info.EncryptionMethod));
  // The capacity passes through the signed 32-bit writer with its bits unchanged: 3000000000 is
  // written as -1294967296, and the cast back in DecodeTableInfoRecord yields 3000000000 again.
  ThvMemory::WriteInteger(r, kTiCapacity, static_cast<int32_t>(info.Capacity));
}

TCvdTableInfoRecord DecodeTableInfoRecord(std::span<const uint8_t, kTableInfoRecordSize> record) {
  const uint8_t* r = record.data();
  TCvdTableInfoRecord info;
  info.FileName = ThvMemory::ReadFixedText(r, kTiFileName, kTextBytes);
  info.Level = ThvMemory::ReadSmallInt(r, kTiLevel);
  info.LanguageDriver = ThvMemory::ReadFixedText(r, kTiDriver, kTiDriverBytes);
  info.EncryptionMethod = static_cast<TCvdEncryptionMethod>(ThvMemory::ReadByte(r, kTiMethod));
  // The cast to unsigned is needed for capacities from 2147483648 up, which the signed reader
  // returns as negative numbers.
  info.Capacity = static_cast<uint32_t>(ThvMemory::ReadInteger(r, kTiCapacity));
  return info;
}

}  // namespace cvd
