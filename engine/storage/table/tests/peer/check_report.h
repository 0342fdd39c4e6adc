// The report relation a session hands the table check: the five columns,
// rows kept in memory. Shared by the check's tests and its fuzz target.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/testing/table/stub_relation.h"

namespace cvd::test {

// Keeps appended report records as raw byte copies in memory, so a test can read back what was
// written. The constructor lays out the columns one after another and thereby fixes the record
// size. AppendRecord copies that many bytes per record, and Rows decodes the copies through the
// same column definitions.
class TReportRelation final : public TStubRelation {
 public:
  TReportRelation(TCvdServices& services, uint16_t level) : TStubRelation(services), level_(level) {
    const std::vector<std::string> kinds{"Meta", "Table", "Index", "Blob"};
    // The order of these calls sets both the byte offsets and the column numbers 1 to 5 that Rows
    // reads by.
    Add(std::make_unique<TCvdStringColumnDef>("TableName", 40, 0u, ctString));
    Add(std::make_unique<TCvdEnumColumnDef>("ObjectType", &kinds, 0u, ctEnum));
    Add(std::make_unique<TCvdStringColumnDef>("ObjectName", 40, 0u, ctString));
    Add(std::make_unique<TCvdColumnDef>("Severity", 0u, ctByte));
    Add(std::make_unique<TCvdStringColumnDef>("Description", 80, 0u, ctString));
  }
  bool IsOpen() override { return true; }
  uint16_t GetLevel() override { return level_; }
  uint16_t GetRecordSize() override { return size_; }
  int32_t GetRecordCount() override { return static_cast<int32_t>(rows.size()); }
  int32_t AppendRecord(const uint8_t* buffer, const TCvdBlobDataList&) override {
    // A refused append returns before the copy, so the rows and the count stay as they were.
    if (refuseAppends) return -4;
    // The buffer must hold at least size_ bytes. The result is the count after the append, so the
    // first record yields 1.
    rows.emplace_back(buffer, buffer + size_);
    return GetRecordCount();
  }

  // "Table|type|object|severity|description" per row.
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    for (const auto& row : rows) {
      std::string table, object, text;
      // The enum column is read as its byte and printed as a number: "T", 1, "I", 2, "x" gives
      // "T|1|I|2|x".
      uint8_t type = 0, severity = 0;
      GetStringValue(row.data(), 1, table);
      GetByteValue(row.data(), 2, type);
      GetStringValue(row.data(), 3, object);
      GetByteValue(row.data(), 4, severity);
      GetStringValue(row.data(), 5, text);
      out.push_back(table + "|" + std::to_string(type) + "|" + object + "|" +
                    std::to_string(severity) + "|" + text);
    }
    return out;
  }

  std::vector<std::vector<uint8_t>> rows;
  bool refuseAppends = false;

 private:
  void Add(std::unique_ptr<TCvdColumnDef> def) {
    // The offset is taken before size_ grows: after a first column of 10 bytes at offset 0, the
    // next starts at 10.
    def->SetOffset(size_);
    size_ = static_cast<uint16_t>(size_ + def->Size());
    Columns().Add(std::move(def));
  }
  uint16_t level_;
  uint16_t size_ = 0;
};

}  // namespace cvd::test
