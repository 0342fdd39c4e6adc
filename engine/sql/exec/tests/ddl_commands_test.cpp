// The definition commands through whole statements on a session with a
// database: tables made, restructured and dropped, indexes and full-text
// indexes made, rebuilt and dropped, each read back through the table.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/database/database.h"
#include "engine/session/database/sql_session.h"
#include "engine/session/database/table_maker.h"
#include "engine/session/testing/test_session.h"
#include "engine/sql/exec/definition_commands.h"
#include "engine/sql/exec/statement.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/fulltext/table_fulltext_list.h"
#include "engine/storage/record/calculation.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

// Drives SQL definition text through a statement and then inspects the tables it made directly
// through the relation interface, so a wrong result cannot hide behind a query. SetUp swaps the
// base fixture's database for a fresh one with a catalog and builds the SQL session on top of it.
// The helpers fall into two groups: those that run text and those that append to or list a table
// as plain strings for comparison. All of them share the one session, so a table made by a
// statement is found by name afterwards.
class DdlCommands : public cvd::testing::TLocalSessionTest<TCvdRuntimeLanguageFactory> {
 protected:
  void SetUp() override {
    (void)RuntimeLanguageFactory();
    RegisterTableFullText();
    TLocalSessionTest::SetUp();
    // A database with catalog, opened as a user opens one: the integrity
    // rules of foreign keys come with the open.
    session_->CloseDatabase();
    session_->Services().AttachSolver(nullptr);
    session_->Services().AttachCoder(nullptr);
    ASSERT_EQ(CreateDatabase(*session_, 0, dir_.EngineName(), true, kNoEncryption, u""), 0);
    // OpenDatabase gets no path as an argument; the session has to carry it before the call.
    session_->DatabasePath = dir_.EngineName();
    ASSERT_EQ(OpenDatabase(*session_), 0) << session_->Services().ErrorText();
    sql_ = std::make_unique<TCvdDatabaseSqlSession>(*session_);
  }
  // Runs even when an ASSERT ended SetUp early; sql_ is then still null and the reset does
  // nothing. The SQL session was built on *session_, so it goes before the base class takes that
  // down. The full-text registration is static and would otherwise outlast this fixture.
  void TearDown() override {
    sql_.reset();
    TLocalSessionTest::TearDown();
    TCvdTableRelation::RegisterFullText(nullptr);
  }

  // Parse, Prepare and Execute of Text: Execute's result, or the failing
  // step's.
  int32_t DdlRun(std::u16string_view text) {
    // The statement lives only for this call, so it is gone before the caller looks at the tables.
    // A negative code from Parse or Prepare ends the run at that step.
    TCvdStatement statement(*sql_);
    if (const int16_t r = statement.Parse(text); r < 0) return r;
    if (const int16_t r = statement.Prepare(); r < 0) return r;
    return statement.Execute();
  }
  void DdlOk(std::u16string_view text) {
    // Execute answers the sum of changed rows, so 0 is the success value for a definition. The
    // ASSERT leaves only this helper, which is why tests wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(DdlRun(text), 0) << os::WideToUtf8(text) << ": "
                               << session_->Services().ErrorCode() << " "
                               << session_->Services().ErrorText();
  }
  // The one command of Text, prepared, run on its own: its own result.
  int32_t DdlCommandResult(std::u16string_view text) {
    TCvdStatement statement(*sql_);
    EXPECT_EQ(statement.Parse(text), 0);
    if (const int16_t r = statement.Prepare(); r < 0) return r;
    EXPECT_EQ(statement.Commands.Count(), 1u);
    // Calling the command directly goes round TCvdStatement::Execute, which would turn a failure
    // into -60 and would take the statement's table locks first.
    return statement.Commands.Items(0).Execute();
  }

  TCvdTableRelation& DdlTable(const std::string& name) {
    const int16_t handle = session_->FindOrOpenTable(name, kamRights, "");
    EXPECT_GT(handle, 0) << name << ": " << session_->Services().ErrorText();
    auto* table = dynamic_cast<TCvdTableRelation*>(session_->GetRelation(handle));
    // dynamic_cast lets a null pointer through as null, so a missing relation and one of another
    // class both end here. A reference cannot express "none", and the exception fails the test
    // before anything is read through it.
    if (table == nullptr) throw std::runtime_error("no table " + name);
    return *table;
  }
  static std::vector<std::string> DdlColumns(TCvdRelation& table) {
    std::vector<std::string> names;
    // Columns count from 1. Each entry joins the name and the numeric type, so a comparison covers
    // order, names and types at once.
    for (int c = 1; c <= table.ColumnCount(); ++c) {
      TCvdFieldSpec spec;
      table.GetColumnDefRecord(c, spec);
      names.push_back(spec.Name + ":" + std::to_string(spec.Type));
    }
    return names;
  }
  // "name" or "name!" (unique) for every index slot in use.
  static std::vector<std::string> DdlIndexes(TCvdRelation& table) {
    std::vector<std::string> names;
    for (int16_t slot = table.GetFirstIndexNo(); slot <= table.GetLastIndexNo(); ++slot) {
      TCvdIndexFile* index = table.GetIndex(slot);
      // A slot between the first and the last may be empty and is skipped; the names come out in
      // slot order, which the comparisons rely on.
      if (index != nullptr) names.push_back(index->Name() + (index->IsUnique() ? "!" : ""));
    }
    return names;
  }
  // Appends (column values as texts, "" for NULL) in one write bracket:
  // the append's result.
  static int32_t DdlAppend(TCvdRelation& table, const std::vector<std::string>& values) {
    std::vector<uint8_t> record(table.GetRecordSize());
    table.InitRecord(record.data());
    for (size_t c = 0; c < values.size(); ++c) {
      // An empty text leaves the column as InitRecord set it, as do columns beyond the end of the
      // list.
      if (values[c].empty()) continue;
      const int16_t put = table.PutColumnValue(record.data(), static_cast<int>(c + 1), tvkPChar,
                                               values[c].c_str(), false);
      // A value that cannot be stored returns before the write bracket opens, so there is nothing
      // to close.
      if (put < 0) return put;
    }
    if (const int16_t b = table.BeginWrite(); b < 0) return b;
    // The result is kept until the bracket is closed, so a refused record, such as one answering
    // -kErrNotUnique, does not leave the table in write mode.
    const int32_t r = table.AppendRecord(record.data());
    table.EndWrite();
    return r;
  }
  // Every record as "a|b|...".
  static std::vector<std::string> DdlRows(TCvdRelation& table) {
    std::vector<std::string> rows;
    std::vector<uint8_t> record(table.GetRecordSize());
    table.BeginRead();
    for (int32_t n = table.FirstRecordNo(); n > 0; n = table.NextRecordNo(n)) {
      // A failed read ends the loop rather than the function, so EndRead still runs and the rows
      // read so far are returned.
      if (table.ReadRecord(n, record.data()) < 0) break;
      std::string row;
      for (int c = 1; c <= table.ColumnCount(); ++c) {
        std::string value;
        table.GetValueText(record.data(), c, value);
        row += (c > 1 ? "|" : "") + value;
      }
      rows.push_back(row);
    }
    table.EndRead();
    return rows;
  }
  bool DdlFileExists(const std::string& name) {
    return std::filesystem::exists(std::filesystem::path(dir_.Native()) / name);
  }

  std::unique_ptr<TCvdDatabaseSqlSession> sql_;
};

// Checks each constraint twice: first as a definition read back from the table, then by its effect
// on real records. The referenced table is made first, and the foreign key then names its id
// column.
TEST_F(DdlCommands, CreateTableMakesKeysChecksAndACascadingForeignKey) {
  ASSERT_NO_FATAL_FAILURE(DdlOk(
      u"CREATE TABLE kunden LEVEL 5 (id INTEGER NOT NULL, mail VARCHAR(40), jahre INTEGER"
      u" DEFAULT 18, PRIMARY KEY (id), CONSTRAINT mail_u UNIQUE (mail),"
      u" CONSTRAINT erwachsen CHECK (jahre >= 18))"));
  ASSERT_NO_FATAL_FAILURE(DdlOk(
      u"CREATE TABLE auftraege LEVEL 5 (nr INTEGER NOT NULL, kunde INTEGER, PRIMARY KEY (nr),"
      u" CONSTRAINT fk_kunde FOREIGN KEY (kunde) REFERENCES kunden (id) ON DELETE CASCADE)"));
  EXPECT_TRUE(session_->IsInCatalog("kunden"));
  TCvdTableRelation& kunden = DdlTable("kunden");
  EXPECT_EQ(kunden.GetLevel(), 5);
  EXPECT_EQ(DdlColumns(kunden),
            (std::vector<std::string>{"id:" + std::to_string(ctLongInt),
                                      "mail:" + std::to_string(ctString),
                                      "jahre:" + std::to_string(ctLongInt)}));
  ASSERT_NE(kunden.PrimaryKeyDef(), nullptr);
  EXPECT_EQ(kunden.PrimaryKeyDef()->Columns(), std::vector<std::string>{"id"});
  // PRIMARY KEY and UNIQUE each bring a unique index, with the primary key's in the first slot;
  // the CHECK adds none.
  EXPECT_EQ(DdlIndexes(kunden), (std::vector<std::string>{"sys_Primary!", "mail_u!"}));
  ASSERT_EQ(kunden.GetCheckCount(), 1);
  EXPECT_EQ(kunden.GetCheck(0).Name(), "erwachsen");
  TCvdTableRelation& auftraege = DdlTable("auftraege");
  ASSERT_EQ(auftraege.GetForeignKeyCount(), 1);
  EXPECT_EQ(auftraege.GetForeignKey(0).OnDelete(), TCvdEngineForeignKeyDef::kCascade);

  ASSERT_GT(DdlAppend(kunden, {"1", "a@x", "30"}), 0) << session_->Services().ErrorText();
  ASSERT_GT(DdlAppend(kunden, {"2", "b@x", "40"}), 0) << session_->Services().ErrorText();
  // Each refused record breaks one rule only. The first has a new id and passes the check with 50
  // but repeats the mail of customer 1; the second has a new id and mail, but 10 is below 18.
  EXPECT_EQ(DdlAppend(kunden, {"3", "a@x", "50"}), -kErrNotUnique);
  EXPECT_EQ(DdlAppend(kunden, {"4", "c@x", "10"}), -kErrCheckFailed);
  // Orders 10 and 11 belong to customer 1 and order 12 to customer 2, so the cascade has rows to
  // take and one to leave.
  for (const auto& [nr, kunde] : {std::pair{"10", "1"}, {"11", "1"}, {"12", "2"}}) {
    ASSERT_GT(DdlAppend(auftraege, {nr, kunde}), 0) << session_->Services().ErrorText();
  }
  // Deleting customer 1 takes its orders along.
  std::vector<uint8_t> record(kunden.GetRecordSize());
  // Record number 1 is the first record appended, which also has id 1. DeleteRecord takes the
  // record's bytes together with its number, hence the read before it.
  ASSERT_EQ(kunden.ReadRecord(1, record.data()), 0);
  ASSERT_EQ(kunden.BeginWrite(), 0);
  EXPECT_EQ(kunden.DeleteRecord(record.data(), 1), 0) << session_->Services().ErrorText();
  kunden.EndWrite();
  // Only kunden was written to by the test itself; the loss of orders 10 and 11 comes from the
  // foreign key's rule alone.
  EXPECT_EQ(DdlRows(auftraege), std::vector<std::string>{"12|2"});
}

}  // namespace
}  // namespace cvd::test
