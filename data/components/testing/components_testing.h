// Test-only: the engine of the test process, a directory database per test
// with a connected TCvdDatabase, and builders for engine tables.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/application/application.h"
#include "data/components/database.h"
#include "data/components/dataset.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "platform/db/data_link.h"

namespace cvd::data::testing {

// The application of the test process, built as a program builds it (the
// file moves of the engine API need the exchange's external tables).
inline TCvdApplication& Application() {
  static TCvdApplication application;
  return application;
}
inline TCvdEngine& Engine() { return Application().Engine(); }

inline TCvdFieldSpec Column(std::string name, uint16_t type, int32_t length = 0, uint8_t flags = 0) {
  TCvdFieldSpec f;
  f.Name = std::move(name);
  f.Type = type;
  f.Length = length;
  // An AutoInc column's length is its first id. The tables here number
  // from 1, as tables that are linked to must: id 0 is an empty link.
  if (type == ctAutoInc && length == 0) f.Length = 1;
  f.Flags = flags;
  return f;
}

struct TTableSpec {
  std::string Name;
  uint16_t Level = 5;
  std::vector<TCvdFieldSpec> Columns;
  std::vector<TCvdCheckSpec> Checks;
};

// 0 or the engine's negative result.
inline int16_t CreateTable(int16_t session, const TTableSpec& t) {
  std::array<uint8_t, kTableInfoRecordSize> info{};
  TCvdTableInfoRecord record;
  record.FileName = t.Name;
  record.Level = t.Level;
  record.LanguageDriver = "*";
  record.EncryptionMethod = TCvdEncryptionMethod::temNone;
  record.Capacity = 1000;
  EncodeTableInfoRecord(record, info);
  std::vector<uint8_t> fields, checks;
  for (const TCvdFieldSpec& f : t.Columns) {
    std::array<uint8_t, kFieldSpecSize> b{};
    EncodeFieldSpec(f, b);
    fields.insert(fields.end(), b.begin(), b.end());
  }
  for (const TCvdCheckSpec& c : t.Checks) {
    std::array<uint8_t, kCheckSpecSize> b{};
    EncodeCheckSpec(c, b);
    checks.insert(checks.end(), b.begin(), b.end());
  }
  return CvdEng::CreateTable(session, info.data(), u"", fields, {}, checks, {});
}

// The message of the database error F raises.
inline std::string DbText(const std::function<void()>& f) {
  try {
    f();
  } catch (const db::EDatabaseError& e) {
    return e.what();
  }
  return "(nothing raised)";
}

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A data set over a cursor of one table, opened through its database.
class TTestDataSet : public TCvdDataSet {
 public:
  explicit TTestDataSet(db::TComponent* owner = nullptr) : TCvdDataSet(owner) {}
  ~TTestDataSet() override {
    MarkDestroying();
    if (Active()) Close();
  }
  std::string TableName;

  using TCvdDataSet::RecordNoOf;
  using TCvdDataSet::IsStale;
  void AddRecord(db::TRecordBuffer image) { InternalAddRecord(image, true); }

 protected:
  void CreateCursor() override {
    TCvdDatabase& database = GetDatabase();
    std::int32_t table = database.OpenTableHandle(Wide(TableName), u"", 0, database.TableOpenMode(false, 15, TCvdFlushMode::tfmDefault));
    if (table < 0) RaiseCorvoDBErrorFmt(database.SessionHandle, "Opening table \"%s\"", {TableName}, table);
    std::int16_t cursor = CvdEng::OpenCursor(table, TableName.c_str());
    if (cursor < 0) RaiseCorvoDBError(database.SessionHandle, "Opening cursor", cursor);
    CursorHandle = cursor;
  }
};

// A fresh directory database and a connected TCvdDatabase named "Test".
// Hears the moment a post has written its record, before the data set
// reads its window again: what a test counts up to then is the write.
class TPostedLink : public db::TDataLink {
 public:
  std::function<void()> OnEditingChanged;

 protected:
  void EditingChanged() override {
    if (OnEditingChanged) OnEditingChanged();
  }
};

class TComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Another application of the same test program may have become the
    // handle API's since the last test: the sessions here open on this one.
    Application().MakeCurrent();
    database = std::make_unique<TCvdDatabase>();
    database->SetDatabaseName(DatabaseName());
    database->SetLocation(Location());
    database->SystemCatalog = true;
    database->CreateDatabase();
    database->Open();
    ASSERT_GT(database->SessionHandle, 0);
  }
  void TearDown() override { database.reset(); }

  virtual std::string DatabaseName() const { return "Test"; }
  // Where the database lies; a remote test adds its server.
  virtual std::string Location() const { return dir.EngineName(); }

  void MakeTable(const TTableSpec& t) {
    ASSERT_EQ(CreateTable(database->SessionHandle, t), 0) << LastError();
  }

  std::string LastError() const {
    int16_t code = 0;
    char text[256] = {};
    CvdEng::GetLastError(database->SessionHandle, code, text, 255);
    return std::to_string(code) + " " + text;
  }

  std::unique_ptr<TTestDataSet> DataSet(const std::string& table) {
    auto ds = std::make_unique<TTestDataSet>();
    ds->SetName("Daten");
    ds->SetDatabaseName(DatabaseName());
    ds->TableName = table;
    return ds;
  }

  testing_support::TTempDirectory dir;
  std::unique_ptr<TCvdDatabase> database;
};

// A database for the platform's conformance suite; each data set of the
// suite gets a table of its own in it. Held in a function's static, made
// on first use, so that it goes before the engine and the database list.
class TConformanceDatabase {
 public:
  explicit TConformanceDatabase(const std::string& name) {
    database_.SetDatabaseName(name);
    database_.SetLocation(dir_.EngineName());
    database_.SystemCatalog = true;
    database_.CreateDatabase();
    database_.Open();
  }
  std::string NewTable(const std::vector<TCvdFieldSpec>& columns, const std::vector<TCvdCheckSpec>& checks) {
    std::string name = "T" + std::to_string(++tables_);
    EXPECT_EQ(CreateTable(database_.SessionHandle, {name, 5, columns, checks}), 0);
    return name;
  }
  // The suite's rows: Nr, Name (the table refuses a record without it, so
  // it may be left empty only while editing) and Notiz; "R1".."Rn". Open
  // makes the inactive data set of a table.
  template <class TOpen>
  auto Rows(TOpen open, int rows) {
    auto ds = open(NewTable({Column("Nr", ctLongInt, 0, kCvdFlagNullable), Column("Name", ctString, 20, kCvdFlagNullable),
                             Column("Notiz", ctMemo, 0, kCvdFlagNullable)},
                            {{"ck_Name", u"[Name] IS NOT NULL"}}));
    ds->Open();
    for (int i = 1; i <= rows; ++i) ds->AppendRecord({i, "R" + std::to_string(i)});
    ds->Close();
    return ds;
  }
  // Detail rows (Nr, MasterNr, Text) for the master/detail cases.
  template <class TOpen>
  auto Detail(TOpen open, const std::vector<std::pair<int, std::string>>& rows) {
    auto ds = open(NewTable({Column("Nr", ctLongInt, 0, kCvdFlagNullable), Column("MasterNr", ctLongInt, 0, kCvdFlagNullable),
                             Column("Text", ctString, 20, kCvdFlagNullable)},
                            {}));
    ds->Open();
    int nr = 0;
    for (const auto& [master, text] : rows) ds->AppendRecord({++nr, master, text});
    ds->Close();
    return ds;
  }

 private:
  // The application comes first: the database's constructor enters itself
  // in the application's list.
  TCvdEngine& engine_ = Engine();
  testing_support::TTempDirectory dir_;
  TCvdDatabase database_;
  int tables_ = 0;
};

}  // namespace cvd::data::testing
