// The rows of a relation as the grouping and set-operation tests compare
// them: record order, "a|b|c", "-" for a value that is absent.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/relation/relation.h"

namespace cvd::test {

inline std::vector<std::string> SetopRecordRows(TCvdRelation& r) {
  std::vector<std::string> out;
  std::vector<uint8_t> record(r.GetRecordSize());
  EXPECT_EQ(r.BeginRead(), 0);
  for (int32_t n = r.FirstRecordNo(); n > 0; n = r.NextRecordNo(n)) {
    if (r.ReadRecord(n, record.data()) < 0) break;
    std::string row;
    for (int c = 1; c <= r.ColumnCount(); ++c) {
      std::string value;
      if (!r.GetValueText(record.data(), c, value)) value = "-";
      row += (c > 1 ? "|" : "") + value;
    }
    out.push_back(row);
  }
  r.EndRead();
  return out;
}

}  // namespace cvd::test
