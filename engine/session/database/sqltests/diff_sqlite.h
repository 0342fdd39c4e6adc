// SQLite as the reference side of the differential SQL tests: one
// in-memory database, statements run as given, rows read back as the
// tests compare values (see DiffCanonicalNumber).
#pragma once

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace cvd::test {

using TDiffRow = std::vector<std::string>;
using TDiffRows = std::vector<TDiffRow>;

// Numbers compare by value, whichever side typed them integer or real:
// an integral real prints as an integer, any other with 12 significant
// digits (both sides round floating sums differently in the last bits).
inline std::string DiffCanonicalNumber(double value) {
  if (std::isfinite(value) && std::fabs(value) < 1e15 && value == std::floor(value)) {
    return std::to_string(static_cast<long long>(value));
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.12g", value);
  return text;
}

class TDiffSqlite {
 public:
  TDiffSqlite() {
    sqlite3_open(":memory:", &db_);
    // LIKE is case sensitive here as it is on the other side.
    Exec("PRAGMA case_sensitive_like = ON");
    Exec("PRAGMA foreign_keys = ON");
  }
  ~TDiffSqlite() { sqlite3_close(db_); }
  TDiffSqlite(const TDiffSqlite&) = delete;
  TDiffSqlite& operator=(const TDiffSqlite&) = delete;

  // SQLITE_OK or the failing code; the message stays in Error().
  int Exec(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    error_ = message != nullptr ? message : "";
    sqlite3_free(message);
    return rc;
  }

  // The rows of one query; false with Error() set when it fails.
  bool Query(const std::string& sql, TDiffRows& rows) {
    rows.clear();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      error_ = sqlite3_errmsg(db_);
      return false;
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      TDiffRow row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_NULL: row.push_back("NULL"); break;
          case SQLITE_INTEGER:
            row.push_back(std::to_string(sqlite3_column_int64(statement, c)));
            break;
          case SQLITE_FLOAT:
            row.push_back(DiffCanonicalNumber(sqlite3_column_double(statement, c)));
            break;
          default:
            row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)));
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) {
      error_ = sqlite3_errmsg(db_);
      return false;
    }
    return true;
  }

  int Changes() const { return sqlite3_changes(db_); }
  const std::string& Error() const { return error_; }
  sqlite3* Handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::string error_;
};

}  // namespace cvd::test
