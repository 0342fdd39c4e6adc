// Where a statement may reach when it names a table by a file path: every
// statement kind (queries with and without WHERE, INSERT with VALUES and
// with a query as target and as source, UPDATE and DELETE with and without
// WHERE, the definitions) refuses a place outside the database with error
// 58 before any file of it is opened, in a directory database (absolute
// and relative paths, "..", a symbolic link inside that leads out, spelt in
// another letter case) and in a compound-file database (any name with a
// directory leaves the file). The outside tables keep every byte, also
// when the session has one of them open through the native operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/database.h"
#include "engine/session/database/sql_session.h"
#include "engine/session/database/table_maker.h"
#include "engine/session/testing/test_session.h"
#include "engine/sql/exec/statement.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

namespace fs = std::filesystem;

// Every regular file below Directory with its bytes, by path.
std::map<std::string, std::string> PlaceSnapshot(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().string()] = {std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
  }
  return files;
}

TCvdFieldSpec PlaceField(std::string name, uint16_t type, int32_t length = 0) {
  TCvdFieldSpec field;
  field.Name = std::move(name);
  field.Type = type;
  field.Length = length;
  return field;
}

// Parameter: 0 a directory database, kCompoundDatabase one compound file.
// Either lives in dir_ ("db" or "db.cvdd"), with a table "aussen" beside
// it in dir_\beside and another in a directory of its own.
class TablePlaces : public cvd::testing::TLocalSessionTest<TCvdRuntimeLanguageFactory>,
                    public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    TLocalSessionTest::SetUp();
    if (HasFatalFailure()) return;
    // The outside tables first, through the native operations, which may
    // reach any place.
    fs::create_directory(dir_.Native("beside"));
    for (const std::string& table :
         {dir_.EngineName() + "\\beside\\aussen.dat", outside_.EngineName() + "\\aussen.dat"}) {
      ASSERT_NO_FATAL_FAILURE(MakeOutsideTable(table));
    }
    session_->CloseDatabase();
    session_->Services().AttachSolver(nullptr);
    session_->Services().AttachCoder(nullptr);
    database_ = dir_.EngineName() + (Compound() ? "\\db.cvdd" : "\\db");
    ASSERT_EQ(CreateDatabase(*session_, GetParam(), database_, false, kNoEncryption, u""), 0);
    session_->DatabasePath = database_;
    ASSERT_EQ(OpenDatabase(*session_), 0) << session_->Services().ErrorText();
    sql_ = std::make_unique<TCvdDatabaseSqlSession>(*session_);
    ASSERT_EQ(PlaceRun(u"CREATE TABLE innen LEVEL 5 (nr INTEGER, name VARCHAR(20))"), 0);
    ASSERT_EQ(PlaceRun(u"INSERT INTO innen VALUES (1, 'eins')"), 1);
  }
  void TearDown() override {
    sql_.reset();
    TLocalSessionTest::TearDown();
  }

  bool Compound() const { return GetParam() == kCompoundDatabase; }

  void MakeOutsideTable(const std::string& path) {
    const std::vector<TCvdFieldSpec> columns = {PlaceField("nr", ctLongInt),
                                                PlaceField("name", ctString, 20)};
    ASSERT_EQ(CreateTable(*session_, path, "*", kNoEncryption, u"", 5, 1000, columns, nullptr,
                          nullptr, nullptr, true, nullptr),
              0)
        << session_->Services().ErrorText();
    const int16_t h = session_->OpenTableRelation(path, u"", kTableModeAllRights, true, false, false);
    ASSERT_GT(h, 0) << session_->Services().ErrorText();
    {
      TCvdAccessor row(session_->Services(), "TablePlaces_Make", static_cast<uint16_t>(h));
      ASSERT_EQ(row.NewRecord(), 0);
      ASSERT_EQ(row.SetAsString(1, "1", false), 0);
      ASSERT_EQ(row.SetAsString(2, "aussen", false), 0);
      ASSERT_EQ(row.Post(), 0);
    }
    ASSERT_EQ(session_->CloseRelation(h, false, true), 0);
  }

  // Parse, Prepare and Execute: Execute's result, or the failing step's.
  int32_t PlaceRun(std::u16string_view text) {
    TCvdStatement statement(*sql_);
    session_->Services().ClearError();
    if (const int16_t r = statement.Parse(text); r < 0) return r;
    if (const int16_t r = statement.Prepare(); r < 0) return r;
    return statement.Execute();
  }

  // Every statement kind over the table Name: each must answer Expected.
  void EveryStatementAnswers(const std::string& name, int32_t expected) {
    const std::u16string p = u"[" + os::AnsiToWide(name) + u"]";
    for (const std::u16string& text : {
             u"SELECT * FROM " + p,
             u"SELECT nr FROM " + p + u" WHERE nr = 1",
             u"SELECT i.nr FROM innen i, " + p + u" a WHERE a.nr = i.nr",
             u"INSERT INTO " + p + u" VALUES (5, 'x')",
             u"INSERT INTO " + p + u" SELECT nr, name FROM innen",
             u"INSERT INTO innen SELECT nr, name FROM " + p,
             u"UPDATE " + p + u" SET nr = 9",
             u"UPDATE " + p + u" SET nr = 9 WHERE nr = 1",
             u"DELETE FROM " + p,
             u"DELETE FROM " + p + u" WHERE nr = 1",
             u"CREATE TABLE " + p + u" (a INTEGER)",
             u"ALTER TABLE " + p + u" ADD b INTEGER",
             u"CREATE INDEX i ON " + p + u" (nr)",
             u"UPDATE INDEX " + p + u".*",
             u"DROP INDEX " + p + u".i",
             u"DROP TABLE " + p,
             u"CREATE TABLE kind (nr INTEGER, FOREIGN KEY (nr) REFERENCES " + p + u" (nr))",
         }) {
      SCOPED_TRACE(os::WideToUtf8(text));
      EXPECT_EQ(PlaceRun(text), expected) << session_->Services().ErrorText();
    }
  }

  testing_support::TTempDirectory outside_;
  std::string database_;
  std::unique_ptr<TCvdDatabaseSqlSession> sql_;
};

TEST_P(TablePlaces, EveryStatementRefusesATableOutsideTheDatabase) {
  const auto beside = PlaceSnapshot(dir_.Native("beside"));
  const auto outside = PlaceSnapshot(outside_.Native());
  ASSERT_EQ(outside.size(), 1u);

  std::vector<std::string> names = {
      outside_.EngineName() + "\\aussen.dat",
      outside_.EngineName() + "\\aussen",
      dir_.EngineName() + "\\beside\\aussen.dat",
      // Leaving through ".." from inside.
      database_ + "\\..\\beside\\aussen.dat",
      "..\\beside\\aussen",
      "../beside/aussen.dat",
  };
  if (!Compound()) {
    // A link inside the database that leads out, also spelt in another
    // case (the name layer finds "link" for "LINK").
    fs::create_directory_symlink(outside_.Native(), os::NativePath(database_) + "/link");
    names.push_back("link\\aussen.dat");
    names.push_back(database_ + "\\LINK\\aussen.dat");
    // A bare name whose data file is a link that leads out, named with and
    // without its extension and in another case, and one whose file is
    // not there yet (a create would make it outside).
    fs::create_symlink(outside_.Native("aussen.dat"), os::NativePath(database_) + "/ausflug.dat");
    fs::create_symlink(outside_.Native("weg.dat"), os::NativePath(database_) + "/weg.dat");
    for (const char* bare : {"ausflug", "ausflug.dat", "AUSFLUG", "weg"}) names.push_back(bare);
  } else {
    // Beside the compound file, in its own directory: still not the
    // database, which is the file.
    fs::copy_file(dir_.Native("beside/aussen.dat"), dir_.Native("aussen.dat"));
    names.push_back(dir_.EngineName() + "\\aussen.dat");
    names.push_back("beside\\aussen.dat");
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EveryStatementAnswers(name, -kErrBadTableName);
  }
  EXPECT_EQ(PlaceSnapshot(dir_.Native("beside")), beside);
  EXPECT_EQ(PlaceSnapshot(outside_.Native()), outside);

  // Open already through the native operations: SQL still may not reach it.
  const std::string open = outside_.EngineName() + "\\aussen.dat";
  const int16_t h = session_->OpenTableRelation(open, u"", kTableModeAllRights, true, false, false);
  ASSERT_GT(h, 0) << session_->Services().ErrorText();
  for (const std::u16string& text : {u"DELETE FROM [" + os::AnsiToWide(open) + u"]",
                                     u"SELECT * FROM [" + os::AnsiToWide(open) + u"]",
                                     u"UPDATE [" + os::AnsiToWide(open) + u"] SET nr = 9"}) {
    SCOPED_TRACE(os::WideToUtf8(text));
    EXPECT_EQ(PlaceRun(text), -kErrBadTableName);
  }
  EXPECT_EQ(session_->GetRelation(h)->GetRecordCount(), 1);
}

TEST_P(TablePlaces, PathsInsideTheDatabaseStillReachTheirTables) {
  std::vector<std::string> names = {"innen"};
  if (!Compound()) names.push_back(database_ + "\\innen.dat");
  int32_t rows = 1;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::u16string p = u"[" + os::AnsiToWide(name) + u"]";
    EXPECT_EQ(PlaceRun(u"INSERT INTO " + p + u" VALUES (7, 'sieben')"), 1)
        << session_->Services().ErrorText();
    ++rows;
    EXPECT_EQ(PlaceRun(u"UPDATE " + p + u" SET name = 'acht' WHERE nr = 7"), rows - 1);
    EXPECT_GE(PlaceRun(u"SELECT * FROM " + p + u" WHERE nr = 7"), 0);
  }
  EXPECT_EQ(PlaceRun(u"DELETE FROM innen WHERE nr = 7"), rows - 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TablePlaces, ::testing::Values(0, kCompoundDatabase),
                         [](const auto& info) {
                           return std::string(info.param == 0 ? "Directory" : "CompoundFile");
                         });

}  // namespace
}  // namespace cvd::test
