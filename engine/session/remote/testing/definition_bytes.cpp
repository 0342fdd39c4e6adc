/*
 * Builds sample table and column definitions by filling a record with fixed plain values and the
 * caller's few arguments, then running it through the storage layer's own encoder, so the bytes
 * follow the stored layout without repeating it here.
 */
#include "engine/session/remote/testing/definition_bytes.h"

#include <span>

#include "engine/storage/record/definition_records.h"

namespace cvd::remote::testing {

std::vector<uint8_t> TableInfoBytes(const std::string& name, uint32_t capacity) {
  TCvdTableInfoRecord record;
  record.FileName = name;
  record.Level = 5;
  record.LanguageDriver = "*";
  record.EncryptionMethod = TCvdEncryptionMethod::temNone;
  record.Capacity = capacity;
  // The encoder takes a span of fixed extent, so the vector must have exactly the record's size
  // before it is called.
  std::vector<uint8_t> bytes(kTableInfoRecordSize);
  EncodeTableInfoRecord(record, std::span<uint8_t, kTableInfoRecordSize>(bytes.data(), kTableInfoRecordSize));
  return bytes;
}

std::vector<uint8_t> FieldSpecBytes(const std::string& name, uint16_t type, int32_t length) {
  TCvdFieldSpec field;
  field.Name = name;
  field.Type = type;
  field.Length = length;
  std::vector<uint8_t> bytes(kFieldSpecSize);
  EncodeFieldSpec(field, std::span<uint8_t, kFieldSpecSize>(bytes.data(), kFieldSpecSize));
  return bytes;
}

}  // namespace cvd::remote::testing
