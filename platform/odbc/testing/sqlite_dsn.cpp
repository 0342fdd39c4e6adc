// The SQLite data source of the ODBC tests.
#include "platform/odbc/testing/sqlite_dsn.h"

#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/os/temp_dir.h"

// The driver manager keeps what it read of the ini files for the life of
// the process, and the SQLite driver leaves a little behind each
// connection; neither is ours to free. Every program that links this
// data source links these suppressions (the leak checker asks for them
// by this name).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libodbcinst.so\nleak:libsqlite3odbc.so\nleak:libodbc.so\n";
}

namespace cvd::odbc::testing {

std::string SqliteOdbcDriver() {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
                           "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so", "/usr/lib/odbc/libsqlite3odbc.so"})
    if (::access(path, R_OK) == 0) return path;
  return {};
}

namespace {

// The driver manager reads ODBCSYSINI once per process and keeps what it
// read of the ini files for some seconds, so a data source whose ini files
// sat in a folder of its own was not found once an earlier one's folder was
// gone. The ini files live in one folder for the whole process; each data
// source is a section of its own in an odbc.ini that only grows.
class TIniFolder {
 public:
  explicit TIniFolder(const std::string& driver) : path_(os::CreatePrivateSubdirectory("odbc-ini-")) {
    if (path_.empty()) throw std::runtime_error("no private folder for the ODBC tests");
    std::ofstream(path_ + "/odbcinst.ini") << "[CvdSQLite3]\nDescription=SQLite3\nDriver=" << driver
                                           << "\nDontDLClose=1\n";
    ::setenv("ODBCSYSINI", path_.c_str(), 1);
    ::setenv("ODBCINI", (path_ + "/odbc.ini").c_str(), 1);
  }
  ~TIniFolder() {
    for (const char* file : {"/odbc.ini", "/odbcinst.ini"}) std::remove((path_ + file).c_str());
    ::rmdir(path_.c_str());
  }
  TIniFolder(const TIniFolder&) = delete;
  TIniFolder& operator=(const TIniFolder&) = delete;

  void Add(const std::string& name, const std::string& database) {
    std::ofstream(path_ + "/odbc.ini", std::ios::app) << "[" << name << "]\nDriver=CvdSQLite3\nDatabase="
                                                      << database << "\nTimeout=2000\n";
  }

 private:
  std::string path_;
};

TIniFolder& IniFolder(const std::string& driver) {
  static TIniFolder folder(driver);
  return folder;
}

}  // namespace

TSqliteDsn::TSqliteDsn(const std::string& dataSourceName) : name_(dataSourceName) {
  const std::string driver = SqliteOdbcDriver();
  if (driver.empty()) {
    problem_ = "the SQLite ODBC driver (libsqliteodbc) is not installed";
    return;
  }
  // Kept loaded to the end, so that the leak checker can still name them
  // when it matches its suppressions.
  for (const std::string& library : {std::string("libodbcinst.so.2"), driver}) ::dlopen(library.c_str(), RTLD_LAZY | RTLD_NODELETE);
  folder_ = os::CreatePrivateSubdirectory("odbc-");
  if (folder_.empty()) throw std::runtime_error("no private folder for the ODBC tests");
  // The driver manager keeps what it read of a data source for a while, so
  // each one gets a name of its own.
  name_ += "_" + folder_.substr(folder_.rfind('-') + 1);
  database_ = folder_ + "/source.db";
  IniFolder(driver).Add(name_, database_);
  if (sqlite3_open(database_.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot make the SQLite file");
}

TSqliteDsn::~TSqliteDsn() {
  if (db_ != nullptr) sqlite3_close(db_);
  if (folder_.empty()) return;
  for (const char* file : {"/source.db", "/source.db-journal"}) std::remove((folder_ + file).c_str());
  ::rmdir(folder_.c_str());
}

void TSqliteDsn::Exec(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error != nullptr ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error("SQLite: " + text);
  }
}

std::vector<std::vector<std::string>> TSqliteDsn::Rows(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("SQLite: ") + sqlite3_errmsg(db_));
  std::vector<std::vector<std::string>> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL:
          row.emplace_back("NULL");
          break;
        case SQLITE_BLOB: {
          const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
          std::string hex;
          char two[3];
          for (int k = 0; k < sqlite3_column_bytes(stmt, i); ++k) {
            std::snprintf(two, sizeof two, "%02x", p[k]);
            hex += two;
          }
          row.push_back(hex);
          break;
        }
        default:
          row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

}  // namespace cvd::odbc::testing
