// The table the data-set, controller and grid benchmarks move through:
// "Zeilen" with a long key K, two strings A and B and a float F, made and
// opened through the handle API. Each benchmark fills it as it needs.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/session/api/cvd_eng.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"

namespace cvd::bench {

// The open table's handle; throws when the table cannot be made or opened.
inline int16_t CreateRowsTable(int16_t session) {
  std::array<uint8_t, kTableInfoRecordSize> info{};
  TCvdTableInfoRecord record;
  record.FileName = "Zeilen";
  record.Level = 5;
  record.LanguageDriver = "*";
  record.EncryptionMethod = TCvdEncryptionMethod::temNone;
  record.Capacity = 2'000'000;
  EncodeTableInfoRecord(record, info);
  auto field = [](std::string name, uint16_t type, int32_t length = 0) {
    TCvdFieldSpec f;
    f.Name = std::move(name);
    f.Type = type;
    f.Length = length;
    return f;
  };
  std::vector<uint8_t> fields;
  for (const TCvdFieldSpec& f : {field("K", ctLongInt), field("A", ctString, 20), field("B", ctString, 20),
                                 field("F", ctFloat, 2)}) {
    std::array<uint8_t, kFieldSpecSize> b{};
    EncodeFieldSpec(f, b);
    fields.insert(fields.end(), b.begin(), b.end());
  }
  if (CvdEng::CreateTable(session, info.data(), u"", fields, {}, {}, {}) != 0) throw std::runtime_error("no table");
  const int16_t table = CvdEng::OpenTable(session, u"Zeilen", u"", 0x0F, 0, 0);
  if (table <= 0) throw std::runtime_error("table not open");
  return table;
}

}  // namespace cvd::bench
