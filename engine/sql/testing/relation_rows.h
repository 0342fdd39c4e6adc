// What the SQL tests compare relations and values by: every record of a
// relation as one line of its values' texts, and engine values made in one
// call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/session/variant.h"
#include "engine/storage/relation/relation.h"

namespace cvd::test {

// Every record's values as text, "a|b|..." in record order (NULL and an
// empty value both read as nothing between the bars).
inline std::vector<std::string> RelationRowsText(TCvdRelation& r) {
  std::vector<std::string> rows;
  std::vector<uint8_t> record(r.GetRecordSize());
  r.BeginRead();
  for (int32_t n = r.FirstRecordNo(); n > 0; n = r.NextRecordNo(n)) {
    if (r.ReadRecord(n, record.data()) < 0) break;
    std::string row;
    for (int c = 1; c <= r.ColumnCount(); ++c) {
      std::string value;
      r.GetValueText(record.data(), c, value);
      row += (c > 1 ? "|" : "") + value;
    }
    rows.push_back(row);
  }
  r.EndRead();
  return rows;
}

inline TCvdVariant SqlIntValue(int64_t v) {
  TCvdVariant value;
  SetVariantInteger(value, false, v);
  return value;
}

inline TCvdVariant SqlTextValue(std::u16string_view s) {
  TCvdVariant value;
  SetVariantString(value, s, false);
  return value;
}

inline TCvdVariant SqlNullValue() {
  TCvdVariant value;
  SetVariantNull(value);
  return value;
}

}  // namespace cvd::test
