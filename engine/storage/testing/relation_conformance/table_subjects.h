// Real tables for the relation conformance suites: the table itself is a
// subject, and the alias and the query result stand on one.
#pragma once

#include <string>
#include <vector>

#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/relation_conformance/relation_conformance.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {

// Creates the level-5 table FileName with Table's columns (closed again):
// CreateFiles' result.
inline int16_t CreateConformanceTable(TTableSession& session, const std::string& fileName,
                                      const TConformanceTable& table) {
  std::vector<TColumnDesc> columns;
  for (const TConformanceColumn& c : table.Columns)
    columns.push_back(
        {c.Name, c.Type, c.Type == ctString || c.Type == ctAutoInc ? c.Size : 0, 0, ""});
  return session.Create(fileName, 5, columns);
}

}  // namespace cvd::test
