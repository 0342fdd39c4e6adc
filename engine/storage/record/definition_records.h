// The fixed byte records that describe columns, keys, check constraints,
// foreign keys and whole tables where they cross the engine API, and their
// Encode/Decode pairs.
//
// All integers little-endian, no alignment gaps. Texts are zero-terminated
// within their field (8-bit texts Windows-1252, wide texts UTF-16); writers
// cut a text to the field's characters and zero the rest of the record;
// readers stop at the first zero or at the field's last character, so a
// record without terminators never reads past its field.
//
// TCvdFieldSpec, 568 bytes:
//   OFFSET SIZE DESCRIPTION
//   0      2    column number, 1-based
//   2      41   column name, up to 40 characters
//   43     1    flags: low byte of the column flags
//   44     256  default or computed-value expression, up to 255 characters
//   300    256  extra text, up to 255 characters (enumeration values joined
//               by ",", the AutoInc display text, the link target)
//   556    2    column type code (Char reported as string of length 1)
//   558    2    unused
//   560    4    length: characters of a text column, precision of a Float or
//               Time column, 1 for Char and AutoInc, 0 otherwise
//   564    2    offset of the column in the record
//   566    2    byte size of the column
//
// TCvdKeySpec, 298 bytes: 0 u8 primary (1 PRIMARY KEY, 0 UNIQUE); 1 name (41);
//   42 column list (256, comma-separated names).
// TCvdCheckSpec, 556 bytes: 0 two unused bytes; 2 name (41); 43 unused byte;
//   44 condition text (256 UTF-16 units).
// TCvdIntegrityRuleSpec, 604 bytes: 0 name (41); 41 referenced table (45);
//   86 referenced columns (256); 342 columns (256); 598 u16 reserved (0);
//   600 u16 update rule; 602 u16 delete rule (0 no action, 1 set null,
//   2 set default, 3 cascade).
// TCvdTableInfoRecord, 268 bytes: 0 file name (256); 256 u16 table level;
//   258 language driver (4); 262 u8 encryption method; 263 unused;
//   264 u32 capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engine/foundation/crypto/table_encryption.h"

namespace cvd {

inline constexpr size_t kFieldSpecSize = 568;
inline constexpr size_t kKeySpecSize = 298;
inline constexpr size_t kCheckSpecSize = 556;
inline constexpr size_t kIntegrityRuleSpecSize = 604;
inline constexpr size_t kTableInfoRecordSize = 268;

inline constexpr size_t kSpecNameChars = 40;
inline constexpr size_t kSpecTextChars = 255;

struct TCvdFieldSpec {
  uint16_t ColumnNo = 0;
  std::string Name;
  uint8_t Flags = 0;
  std::string DefaultText;
  std::string ExtraText;
  uint16_t Type = 0;
  int32_t Length = 0;
  uint16_t Offset = 0;
  uint16_t Size = 0;
  bool operator==(const TCvdFieldSpec&) const = default;
};

struct TCvdKeySpec {
  bool Primary = false;
  std::string Name;
  std::string Columns;
  bool operator==(const TCvdKeySpec&) const = default;
};

struct TCvdCheckSpec {
  std::string Name;
  std::u16string Condition;
  bool operator==(const TCvdCheckSpec&) const = default;
};

struct TCvdIntegrityRuleSpec {
  std::string Name;
  std::string ReferencedTable;
  std::string ReferencedColumns;
  std::string Columns;
  uint16_t UpdateRule = 0;
  uint16_t DeleteRule = 0;
  bool operator==(const TCvdIntegrityRuleSpec&) const = default;
};

struct TCvdTableInfoRecord {
  std::string FileName;
  uint16_t Level = 0;
  std::string LanguageDriver;
  TCvdEncryptionMethod EncryptionMethod = TCvdEncryptionMethod::temDefault;
  uint32_t Capacity = 0;
  bool operator==(const TCvdTableInfoRecord&) const = default;
};

void EncodeFieldSpec(const TCvdFieldSpec& fieldSpec, std::span<uint8_t, kFieldSpecSize> record);
TCvdFieldSpec DecodeFieldSpec(std::span<const uint8_t, kFieldSpecSize> record);

void EncodeKeySpec(const TCvdKeySpec& fieldSpec, std::span<uint8_t, kKeySpecSize> record);
TCvdKeySpec DecodeKeySpec(std::span<const uint8_t, kKeySpecSize> record);

void EncodeCheckSpec(const TCvdCheckSpec& fieldSpec, std::span<uint8_t, kCheckSpecSize> record);
TCvdCheckSpec DecodeCheckSpec(std::span<const uint8_t, kCheckSpecSize> record);

void EncodeIntegrityRuleSpec(const TCvdIntegrityRuleSpec& fieldSpec,
                             std::span<uint8_t, kIntegrityRuleSpecSize> record);
TCvdIntegrityRuleSpec DecodeIntegrityRuleSpec(
    std::span<const uint8_t, kIntegrityRuleSpecSize> record);

void EncodeTableInfoRecord(const TCvdTableInfoRecord& info,
                           std::span<uint8_t, kTableInfoRecordSize> record);
TCvdTableInfoRecord DecodeTableInfoRecord(std::span<const uint8_t, kTableInfoRecordSize> record);

}  // namespace cvd
