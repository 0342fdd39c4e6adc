// TSqliteDsn: an ODBC data source over a fresh SQLite file, for tests.
//
// It makes a private folder for the SQLite file and adds a data source for
// it to the process's ini files: one folder for the life of the process,
// with an odbcinst.ini naming the SQLite ODBC driver by its absolute path
// (kept loaded to the end of the process, so that a leak checker still
// knows its name) and an odbc.ini of every data source made so far, which
// the driver manager finds through ODBCSYSINI and ODBCINI. The file is filled and read back through SQLite itself, so
// what a test reads through ODBC is compared with an independent reader.
#pragma once

#include <string>
#include <vector>

struct sqlite3;

namespace cvd::odbc::testing {

class TSqliteDsn {
 public:
  // The data source's name in odbc.ini is DataSourceName + "_" + a
  // random suffix (Name).
  explicit TSqliteDsn(const std::string& dataSourceName = "CvdTestSource");
  ~TSqliteDsn();
  TSqliteDsn(const TSqliteDsn&) = delete;
  TSqliteDsn& operator=(const TSqliteDsn&) = delete;

  // False (with the reason in Problem) when the driver is not installed.
  bool Available() const { return problem_.empty(); }
  const std::string& Problem() const { return problem_; }
  const std::string& Name() const { return name_; }
  const std::string& DatabasePath() const { return database_; }
  const std::string& Folder() const { return folder_; }

  // Runs SQL on the file through SQLite; fails the test on an error.
  void Exec(const std::string& sql);
  // The rows of a query through SQLite, each column as text ("NULL" for
  // none; blobs as lower-case hex).
  std::vector<std::vector<std::string>> Rows(const std::string& sql);

 private:
  std::string name_;
  std::string folder_;
  std::string database_;
  std::string problem_;
  sqlite3* db_ = nullptr;
};

// The path of the SQLite ODBC driver, empty when it is not installed.
std::string SqliteOdbcDriver();

}  // namespace cvd::odbc::testing
