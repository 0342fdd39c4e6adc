// Two databases holding the same tables and rows, one a level-5 database
// of a real local session and one SQLite in memory, and the runner of an
// SQL text through a statement on the session, its result relation read
// back as rows of canonical values (see diff_sqlite.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/session/variant.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/sql_session.h"
#include "engine/session/database/table_maker.h"
#include "engine/session/testing/test_session.h"
#include "engine/sql/exec/result_set.h"
#include "engine/sql/exec/statement.h"
#include "engine/session/database/sqltests/diff_sqlite.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/testing/table/table_session.h"
#include "platform/os/text_codec.h"

namespace cvd::test {

enum class TDiffKind : uint8_t { Integer, Text, Real, Date };

struct TDiffColumn {
  std::string Name;
  TDiffKind Kind = TDiffKind::Integer;
  bool Nullable = true;
};

// A cell in its canonical text ("YYYY-MM-DD" for dates); nullopt is NULL.
using TDiffCell = std::optional<std::string>;

struct TDiffTable {
  std::string Name;
  std::vector<TDiffColumn> Columns;  // the first is the primary key
  std::vector<std::vector<TDiffCell>> Rows;
};

// A cell as an SQL literal for SQLite (dates are plain texts there).
inline std::string DiffSqliteLiteral(const TDiffCell& cell, TDiffKind kind) {
  if (!cell) return "NULL";
  if (kind == TDiffKind::Integer || kind == TDiffKind::Real) return *cell;
  return "'" + *cell + "'";
}

// The same cell as this engine's SQL literal (a date literal is written
// day.month.year).
inline std::string DiffOurLiteral(const TDiffCell& cell, TDiffKind kind) {
  if (cell && kind == TDiffKind::Date) {
    int year = 0, month = 0, day = 0;
    std::sscanf(cell->c_str(), "%d-%d-%d", &year, &month, &day);
    return "DATE '" + std::to_string(day) + "." + std::to_string(month) + "." +
           std::to_string(year) + "'";
  }
  return DiffSqliteLiteral(cell, kind);
}

// One value of a relation as the comparison wants it.
inline std::string DiffValueText(const TCvdVariant& v) {
  if (VariantIsNull(v) || v.ValueType() == mtEmpty) return "NULL";
  switch (v.ValueType()) {
    case mtInteger: return std::to_string(v.AsInteger());
    case mtFloat: return DiffCanonicalNumber(v.AsFloat());
    case mtString: return os::WideToUtf8(v.Text());
    case mtDate: {
      int year = 0, month = 0, day = 0;
      DecodeDate(DayNumberToDate(v.AsDayNumber()), year, month, day);
      char text[16];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
      return text;
    }
    default: {
      std::string s;
      VariantToString(v, s);
      return s;
    }
  }
}

// What one SQL text did on this engine.
struct TDiffOutcome {
  int16_t Code = 0;     // the first negative result of Parse, Prepare or Execute, else 0
  int32_t Changed = 0;  // Execute's row count
  bool HasResult = false;
  TDiffRows Rows;
  std::string Error;    // the session's error text after a failure
  bool Streamed = false;  // forward-only: rows were still to come after Execute
};

class TDiffWorld : public cvd::testing::TLocalSessionTest<TCvdRuntimeLanguageFactory> {
 protected:
  // The table on both sides, with its rows; its relation stays open here.
  void CreateBoth(const TDiffTable& table) {
    std::vector<TCvdFieldSpec> fields;
    std::string sql = "CREATE TABLE " + table.Name + " (";
    for (size_t c = 0; c < table.Columns.size(); ++c) {
      const TDiffColumn& column = table.Columns[c];
      TCvdFieldSpec field;
      field.Name = column.Name;
      field.Flags = column.Nullable ? static_cast<uint8_t>(kcfNullable | kcfNullIndicator) : 0;
      static const char* const kSqlTypes[] = {"INTEGER", "TEXT", "REAL", "TEXT"};
      switch (column.Kind) {
        case TDiffKind::Integer: field.Type = ctLongInt; break;
        case TDiffKind::Text: field.Type = ctString, field.Length = 20; break;
        case TDiffKind::Real: field.Type = ctFloat; break;
        case TDiffKind::Date: field.Type = ctDate; break;
      }
      fields.push_back(field);
      sql += (c > 0 ? ", " : "") + column.Name + " " + kSqlTypes[static_cast<int>(column.Kind)] +
             (c == 0 ? " PRIMARY KEY" : column.Nullable ? "" : " NOT NULL");
    }
    ASSERT_EQ(sqlite.Exec(sql + ")"), SQLITE_OK) << sql << ": " << sqlite.Error();
    TCvdNamedDefs keys;
    keys.Add(std::make_unique<TCvdCandidateKeyDef>("PK_" + table.Name, table.Columns[0].Name,
                                                   true));
    ASSERT_EQ(CreateTable(*session_, table.Name, "*", kNoEncryption, u"", 5, 100000, fields, &keys,
                          nullptr, nullptr, true, nullptr),
              0)
        << table.Name << ": " << session_->Services().ErrorText();
    const int16_t handle = session_->OpenTableRelation(TableFileName(table.Name), u"",
                                                       kTableModeAllRights, true, false, false);
    ASSERT_GT(handle, 0) << session_->Services().ErrorText();
    TCvdRelation& r = *session_->GetRelation(handle);
    std::vector<uint8_t> record(r.GetRecordSize());
    ASSERT_EQ(r.BeginWrite(), 0);
    for (const std::vector<TDiffCell>& row : table.Rows) {
      std::string insert = "INSERT INTO " + table.Name + " VALUES (";
      r.InitRecord(record.data());
      for (size_t c = 0; c < row.size(); ++c) {
        const TDiffKind kind = table.Columns[c].Kind;
        const int column = static_cast<int>(c + 1);
        insert += (c > 0 ? ", " : "") + DiffSqliteLiteral(row[c], kind);
        const bool null = !row[c];
        switch (kind) {
          case TDiffKind::Integer:
            r.PutIntegerValue(record.data(), column, null, null ? 0 : std::stoi(*row[c]));
            break;
          case TDiffKind::Text: r.PutStringValue(record.data(), column, null, row[c].value_or(""));
            break;
          case TDiffKind::Real:
            ASSERT_EQ(r.PutFloatValue(record.data(), column, null, null ? 0 : std::stod(*row[c])),
                      0);
            break;
          case TDiffKind::Date: {
            int32_t packed = 0;
            if (!null) {
              int y = 0, m = 0, d = 0;
              std::sscanf(row[c]->c_str(), "%d-%d-%d", &y, &m, &d);
              packed = static_cast<int32_t>(EncodeDatePacked(y, m, d));
            }
            r.PutIntegerValue(record.data(), column, null, packed);
            break;
          }
        }
      }
      ASSERT_GT(r.AppendRecord(record.data()), 0) << session_->Services().ErrorText();
      ASSERT_EQ(sqlite.Exec(insert + ")"), SQLITE_OK) << insert << ": " << sqlite.Error();
    }
    r.EndWrite();
    handles.push_back(handle);
  }

  // Parses, prepares and executes Text on this engine and reads the
  // result relation of its last query through an accessor.
  // ForwardOnly: the statement is run forward-only, its result's read
  // bracket held from before Execute until its rows are read.
  TDiffOutcome RunOurs(const std::string& text, bool forwardOnly = false) {
    TDiffOutcome outcome;
    TCvdDatabaseSqlSession sql(*session_);
    TCvdStatement statement(sql);
    statement.ForwardOnly = forwardOnly;
    session_->Services().ClearError();
    try {
      outcome.Code = statement.Parse(os::Utf8ToWide(text));
      if (outcome.Code >= 0) outcome.Code = std::min<int16_t>(statement.Prepare(), 0);
      TCvdRelation* bracketed = nullptr;
      if (outcome.Code >= 0 && forwardOnly && statement.ResultHandle() > 0) {
        bracketed = session_->GetRelation(static_cast<int16_t>(statement.ResultHandle()));
        if (bracketed != nullptr && bracketed->BeginRead() < 0) bracketed = nullptr;
      }
      if (outcome.Code >= 0) {
        const int32_t changed = statement.Execute();
        if (changed < 0) outcome.Code = static_cast<int16_t>(changed);
        else outcome.Changed = changed;
      }
      if (outcome.Code >= 0) {
        if (const uint16_t handle = statement.ResultHandle(); handle > 0) {
          outcome.HasResult = true;
          if (auto* result = dynamic_cast<TCvdResultSet*>(session_->GetRelation(static_cast<int16_t>(handle))))
            outcome.Streamed = result->IsStreaming();
          if (const int16_t r = ReadResult(static_cast<int16_t>(handle), outcome.Rows); r < 0)
            outcome.Code = r;
        }
      }
      if (bracketed != nullptr) bracketed->EndRead();
    } catch (const std::exception& e) {
      outcome.Code = -1;
      outcome.Error = std::string("exception: ") + e.what();
    }
    if (outcome.Code < 0 && outcome.Error.empty()) outcome.Error = session_->Services().ErrorText();
    if (statement.IsPrepared()) statement.Unprepare();
    return outcome;
  }

  // Every row of the relation Handle in its order, each value canonical:
  // 0, or the failure that ended the rows early.
  int16_t ReadResult(int16_t handle, TDiffRows& rows) {
    TCvdAccessor accessor(session_->Services(), "OpenSql_Result", static_cast<uint16_t>(handle));
    TCvdRelation& r = accessor.GetRelation();
    r.BeginRead();
    int16_t moved = accessor.First();
    for (; moved == 0; moved = accessor.Next()) {
      TDiffRow row;
      const uint8_t* buffer = accessor.GetRecordBuffer();
      for (int c = 1; c <= r.ColumnCount(); ++c) {
        TCvdVariant v;
        r.GetValue(buffer, c, v);
        row.push_back(DiffValueText(v));
      }
      rows.push_back(std::move(row));
    }
    r.EndRead();
    return moved == -kErrRecordNotFound ? int16_t{0} : moved;
  }

  // The rows of an open table of this engine, read directly (no SQL).
  TDiffRows TableRows(std::string_view name) {
    TDiffRows rows;
    const int16_t handle = session_->FindRelation(TableFileName(name));
    if (handle <= 0) return rows;
    ReadResult(handle, rows);
    return rows;
  }

  TDiffSqlite sqlite;
  std::vector<int16_t> handles;
};

// Multisets compare sorted.
inline TDiffRows DiffSorted(TDiffRows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

inline std::string DiffRowsText(const TDiffRows& rows, size_t limit = 30) {
  std::string text;
  for (size_t i = 0; i < rows.size() && i < limit; ++i) {
    text += "  (";
    for (size_t c = 0; c < rows[i].size(); ++c) text += (c > 0 ? ", " : "") + rows[i][c];
    text += ")\n";
  }
  if (rows.size() > limit) text += "  ... " + std::to_string(rows.size()) + " rows\n";
  if (rows.empty()) text += "  (no rows)\n";
  return text;
}

// Rows under ORDER BY: the sort columns (the first KeyCount of each row)
// must come in the same sequence; rows that tie on them compare as
// multisets.
inline bool DiffSameOrdered(const TDiffRows& ours, const TDiffRows& theirs, size_t keyCount) {
  if (ours.size() != theirs.size()) return false;
  const auto key = [keyCount](const TDiffRow& row) {
    return TDiffRow(row.begin(), row.begin() + static_cast<ptrdiff_t>(std::min(keyCount, row.size())));
  };
  size_t begin = 0;
  while (begin < ours.size()) {
    size_t end = begin + 1;
    while (end < ours.size() && key(ours[end]) == key(ours[begin])) ++end;
    TDiffRows a(ours.begin() + static_cast<ptrdiff_t>(begin), ours.begin() + static_cast<ptrdiff_t>(end));
    TDiffRows b(theirs.begin() + static_cast<ptrdiff_t>(begin), theirs.begin() + static_cast<ptrdiff_t>(end));
    if (DiffSorted(a) != DiffSorted(b)) return false;
    begin = end;
  }
  return true;
}

}  // namespace cvd::test
