// The definition commands through whole statements on a session with a
// database: tables made, restructured and dropped, indexes and full-text
// indexes made, rebuilt and dropped, each read back through the table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/named_defs.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/database/database.h"
#include "engine/session/database/sql_session.h"
#include "engine/session/database/table_maker.h"
#include "engine/session/testing/test_session.h"
#include "engine/sql/exec/definition_commands.h"
#include "engine/sql/exec/statement.h"
#include "engine/sql/statement/statement_parser.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/relation/fulltext_result.h"
#include "engine/storage/fulltext/table_fulltext_list.h"
#include "engine/storage/record/calculation.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/testing/low_work_factors.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

// Runs SQL definition statements against a newly created database in a temporary directory and
// checks the outcome in table objects, rows, catalog and files. DdlRun takes a text through all
// steps of a statement, while DdlCommandResult runs the single command directly and so sees the
// code before the statement replaces it with a general one. Rows go in and come out as text
// through DdlAppend and DdlRows. Tests that restructure a table fetch it again by name through
// DdlTable afterwards, and the derived fixtures each add one filled table.
class DdlCommands : public cvd::testing::TLocalSessionTest<TCvdRuntimeLanguageFactory> {
 protected:
  void SetUp() override {
    TLocalSessionTest::SetUp();
    // A database with catalog, opened as a user opens one: the integrity
    // rules of foreign keys come with the open.
    session_->CloseDatabase();
    session_->Services().AttachSolver(nullptr);
    session_->Services().AttachCoder(nullptr);
    ASSERT_EQ(CreateDatabase(*session_, 0, dir_.EngineName(), true, kNoEncryption, u""), 0);
    // OpenDatabase is given nothing but the session, so the path has to be stored there before the
    // call.
    session_->DatabasePath = dir_.EngineName();
    ASSERT_EQ(OpenDatabase(*session_), 0) << session_->Services().ErrorText();
    sql_ = std::make_unique<TCvdDatabaseSqlSession>(*session_);
  }
  void TearDown() override {
    // The adapter refers to the session, so it is dropped before the base fixture ends that
    // session.
    sql_.reset();
    TLocalSessionTest::TearDown();
  }

  // Parse, Prepare and Execute of Text: Execute's result, or the failing
  // step's.
  int32_t DdlRun(std::u16string_view text) {
    // The statement is local, so its commands are destroyed before the caller looks at the tables.
    TCvdStatement statement(*sql_);
    // Negative results alone count as failures; zero and above let the next step run.
    if (const int16_t r = statement.Parse(text); r < 0) return r;
    if (const int16_t r = statement.Prepare(); r < 0) return r;
    return statement.Execute();
  }
  void DdlOk(std::u16string_view text) {
    // A fatal failure leaves just this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test itself.
    ASSERT_EQ(DdlRun(text), 0) << os::WideToUtf8(text) << ": "
                               << session_->Services().ErrorCode() << " "
                               << session_->Services().ErrorText();
  }
  // The one command of Text, prepared, run on its own: its own result.
  int32_t DdlCommandResult(std::u16string_view text) {
    TCvdStatement statement(*sql_);
    // The function returns a value, so the fatal ASSERT forms, which return nothing, cannot be
    // used here.
    EXPECT_EQ(statement.Parse(text), 0);
    if (const int16_t r = statement.Prepare(); r < 0) return r;
    EXPECT_EQ(statement.Commands.Count(), 1u);
    // Goes past the statement's own Execute. For an unknown index this yields kApiNoIndex, where
    // DdlRun yields kApiSqlNotExecutable.
    return statement.Commands.Items(0).Execute();
  }

  TCvdTableRelation& DdlTable(const std::string& name) {
    // The name is looked up on each call, so a call after ALTER TABLE gives the table as it is
    // then.
    const int16_t handle = session_->FindOrOpenTable(name, kamRights, "");
    EXPECT_GT(handle, 0) << name << ": " << session_->Services().ErrorText();
    TCvdTableRelation* table = session_->TableOf(handle);
    // There is no reference to return without a table; the exception makes the test fail at once.
    if (table == nullptr) throw std::runtime_error("no table " + name);
    return *table;
  }
  static std::vector<std::string> DdlColumns(TCvdRelation& table) {
    std::vector<std::string> names;
    // Columns count from 1 up to and including ColumnCount.
    for (int c = 1; c <= table.ColumnCount(); ++c) {
      TCvdFieldSpec record;
      table.GetColumnDefRecord(c, record);
      names.push_back(record.Name + ":" + std::to_string(record.Type));
    }
    return names;
  }
  // "name" or "name!" (unique) for every index slot in use.
  static std::vector<std::string> DdlIndexes(TCvdRelation& table) {
    std::vector<std::string> names;
    // Both bounds are valid slots, and the names come out in slot order, so the expected lists
    // depend on that order as well.
    for (int16_t slot = table.GetFirstIndexNo(); slot <= table.GetLastIndexNo(); ++slot) {
      TCvdIndexFile* index = table.GetIndex(slot);
      if (index != nullptr) names.push_back(index->Name() + (index->IsUnique() ? "!" : ""));
    }
    return names;
  }
  // Appends (column values as texts, "" for NULL) in one write bracket:
  // the append's result.
  static int32_t DdlAppend(TCvdRelation& table, const std::vector<std::string>& values) {
    std::vector<uint8_t> record(table.GetRecordSize());
    // Puts the buffer into a defined state first; columns that get no value below keep what this
    // call wrote.
    table.InitRecord(record.data());
    // Values may be fewer than the columns: the rows of "posten" bring three values for four
    // columns and leave the counter to the table.
    for (size_t c = 0; c < values.size(); ++c) {
      if (values[c].empty()) continue;
      // The vector counts from 0 and the columns from 1, hence c + 1.
      const int16_t put = table.PutColumnValue(record.data(), static_cast<int>(c + 1), tvkPChar,
                                               values[c].c_str(), false);
      // A text that cannot be stored returns here, before the write bracket is opened, so there is
      // nothing to close.
      if (put < 0) return put;
    }
    if (const int16_t b = table.BeginWrite(); b < 0) return b;
    // The result is kept until the bracket is closed, so a refused append releases the write state
    // too.
    const int32_t r = table.AppendRecord(record.data());
    table.EndWrite();
    return r;
  }
  // Every record as "a|b|...".
  static std::vector<std::string> DdlRows(TCvdRelation& table) {
    std::vector<std::string> rows;
    std::vector<uint8_t> record(table.GetRecordSize());
    table.BeginRead();
    // Record numbers are positive; zero or a negative value ends the walk.
    for (int32_t n = table.FirstRecordNo(); n > 0; n = table.NextRecordNo(n)) {
      // Leaves the loop and not the function, so that EndRead still runs.
      if (table.ReadRecord(n, record.data()) < 0) break;
      std::string row;
      for (int c = 1; c <= table.ColumnCount(); ++c) {
        std::string value;
        table.GetValueText(record.data(), c, value);
        // A NULL adds an empty text but keeps its bar: a last column without value shows as a
        // trailing "|".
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
  // The primary key and the UNIQUE constraint each bring a unique index: the key's is called
  // sys_Primary, the other takes the constraint's name.
  EXPECT_EQ(DdlIndexes(kunden), (std::vector<std::string>{"sys_Primary!", "mail_u!"}));
  ASSERT_EQ(kunden.GetCheckCount(), 1);
  EXPECT_EQ(kunden.GetCheck(0).Name(), "erwachsen");
  TCvdTableRelation& auftraege = DdlTable("auftraege");
  ASSERT_EQ(auftraege.GetForeignKeyCount(), 1);
  EXPECT_EQ(auftraege.GetForeignKey(0).OnDelete(), TCvdEngineForeignKeyDef::kCascade);

  ASSERT_GT(DdlAppend(kunden, {"1", "a@x", "30"}), 0) << session_->Services().ErrorText();
  ASSERT_GT(DdlAppend(kunden, {"2", "b@x", "40"}), 0) << session_->Services().ErrorText();
  // Repeats the mail of customer 1, so the index mail_u refuses the row although its id is new.
  EXPECT_EQ(DdlAppend(kunden, {"3", "a@x", "50"}), -kErrNotUnique);
  // The id and mail are new here, which leaves jahre = 10 against the check jahre >= 18 as the
  // reason for refusal.
  EXPECT_EQ(DdlAppend(kunden, {"4", "c@x", "10"}), -kErrCheckFailed);
  // Orders 10 and 11 belong to customer 1 and order 12 to customer 2, so the cascade has rows to
  // take and one to leave.
  for (const auto& [nr, kunde] : {std::pair{"10", "1"}, {"11", "1"}, {"12", "2"}}) {
    ASSERT_GT(DdlAppend(auftraege, {nr, kunde}), 0) << session_->Services().ErrorText();
  }
  // Deleting customer 1 takes its orders along.
  std::vector<uint8_t> record(kunden.GetRecordSize());
  // Customer 1 was appended first and therefore has record number 1. Its contents are read
  // beforehand because DeleteRecord takes the buffer along with the number.
  ASSERT_EQ(kunden.ReadRecord(1, record.data()), 0);
  ASSERT_EQ(kunden.BeginWrite(), 0);
  EXPECT_EQ(kunden.DeleteRecord(record.data(), 1), 0) << session_->Services().ErrorText();
  kunden.EndWrite();
  EXPECT_EQ(DdlRows(auftraege), std::vector<std::string>{"12|2"});
}

// A small table "artikel" (nr, name, menge) with three rows.
class DdlIndexCommands : public DdlCommands {
 protected:
  void SetUp() override {
    DdlCommands::SetUp();
    ASSERT_NO_FATAL_FAILURE(DdlOk(
        u"CREATE TABLE artikel LEVEL 5 (nr INTEGER NOT NULL, name VARCHAR(30), menge INTEGER)"));
    TCvdTableRelation& artikel = DdlTable("artikel");
    // The order of appending fixes the record numbers the later tests expect: record 1 is nr 3
    // with menge 5, record 2 is nr 1 with menge 7, record 3 is nr 2 with menge 5.
    for (const auto& [nr, name, menge] :
         {std::tuple{"3", "Schraube", "5"}, {"1", "Mutter", "7"}, {"2", "Mutter", "5"}}) {
      ASSERT_GT(DdlAppend(artikel, {nr, name, menge}), 0) << session_->Services().ErrorText();
    }
  }
  // Record numbers in the order of the index Name.
  std::vector<int32_t> DdlOrder(const std::string& name) {
    TCvdTableRelation& artikel = DdlTable("artikel");
    // Slot 0 is a valid index and a missing one gives a negative code, so the test is for below
    // zero.
    const int16_t slot = artikel.FindIndex(name);
    EXPECT_GE(slot, 0) << name;
    std::vector<int32_t> order;
    // A negative code cast to uint8_t below would select some unrelated slot.
    if (slot < 0) return order;
    TCvdAccessor accessor(session_->Services(), "DdlOrder",
                          static_cast<uint16_t>(session_->FindRelation("artikel")));
    accessor.SetOrder(2, static_cast<uint8_t>(slot));
    // The table has three rows; the limit of ten ends the loop even if an index were to lead round
    // in a circle.
    for (int16_t r = accessor.First(); r == 0 && order.size() < 10; r = accessor.Next()) {
      order.push_back(accessor.RecordNo());
    }
    return order;
  }
};

TEST_F(DdlIndexCommands, CreateIndexOrdersByItsColumnsAndUniqueRefusesDuplicates) {
  ASSERT_NO_FATAL_FAILURE(DdlOk(u"CREATE INDEX nach_menge ON artikel (menge DESC, nr)"));
  // Descending menge puts record 2 with 7 first. The two rows with 5 are then ordered by nr:
  // record 3 with nr 2 before record 1 with nr 3.
  EXPECT_EQ(DdlOrder("nach_menge"), (std::vector<int32_t>{2, 3, 1}));
  ASSERT_NO_FATAL_FAILURE(DdlOk(u"CREATE UNIQUE INDEX nach_nr ON artikel (nr)"));
  EXPECT_EQ(DdlIndexes(DdlTable("artikel")),
            (std::vector<std::string>{"nach_menge", "nach_nr!"}));
  // Number 1 is already held by record 2.
  EXPECT_EQ(DdlAppend(DdlTable("artikel"), {"1", "Dübel", "1"}), -kErrNotUnique);
  // Duplicates already there: no index, and no file of it.
  EXPECT_EQ(DdlRun(u"CREATE UNIQUE INDEX nach_name ON artikel (name)"),
            kApiSqlNotExecutable);
  // The statement returns a general code, and the cause has to be read from the session: "Mutter"
  // stands in records 2 and 3.
  EXPECT_EQ(session_->Services().ErrorCode(), -kErrNotUnique);
  EXPECT_EQ(DdlTable("artikel").FindIndex("nach_name"), -kErrIndexMissing);
  // A column the table lacks, and a table that does not exist.
  EXPECT_EQ(DdlRun(u"CREATE INDEX x ON artikel (preis)"), kApiSqlNotExecutable);
  EXPECT_EQ(session_->Services().ErrorCode(), -kErrUnknownIdentifier);
  EXPECT_LT(DdlRun(u"CREATE INDEX x ON fehlt (nr)"), 0);
  EXPECT_FALSE(DdlFileExists("fehlt.dat"));
}

TEST_F(DdlIndexCommands, UpdateAndDropIndexesByNameOrAll) {
  ASSERT_NO_FATAL_FAILURE(DdlOk(u"CREATE INDEX nach_menge ON artikel (menge, nr)"));
  ASSERT_NO_FATAL_FAILURE(DdlOk(u"CREATE INDEX nach_name ON artikel (name DESC)"));
  ASSERT_NO_FATAL_FAILURE(DdlOk(u"UPDATE INDEX artikel.*"));
  ASSERT_NO_FATAL_FAILURE(DdlOk(u"UPDATE INDEX artikel.nach_menge"));
  // Ascending this time: menge 5 with nr 2 is record 3, menge 5 with nr 3 is record 1, and menge 7
  // is record 2. The rebuilds before must not change this.
  EXPECT_EQ(DdlOrder("nach_menge"), (std::vector<int32_t>{3, 1, 2}));
  // "Schraube" comes first in descending order; the other two names are equal, so their order is
  // left unchecked.
  EXPECT_EQ(DdlOrder("nach_name").front(), 1);

  // An unknown name: error 6 and -16 from the command, -60 from the
  // statement.
  for (const char16_t* text : {u"UPDATE INDEX artikel.keiner", u"DROP INDEX artikel.keiner",
                               u"UPDATE FULLTEXTINDEX artikel.nach_menge"}) {
    // In the third text nach_menge does exist, but as an ordinary index, and the FULLTEXTINDEX
    // form does not look among those.
    SCOPED_TRACE(os::WideToUtf8(text));
    EXPECT_EQ(DdlCommandResult(text), kApiNoIndex);
    EXPECT_EQ(session_->Services().ErrorCode(), -kErrIndexMissing);
    EXPECT_EQ(DdlRun(text), kApiSqlNotExecutable);
  }
  ASSERT_NO_FATAL_FAILURE(DdlOk(u"DROP INDEX artikel.nach_menge"));
  EXPECT_EQ(DdlIndexes(DdlTable("artikel")), std::vector<std::string>{"nach_name"});
  // An index lives in its own file, named after table and index, and that file goes with it.
  EXPECT_FALSE(DdlFileExists("artikel!nach_menge.idx"));
}

// An alias shares its target's records and indexes but is no table of its
// own: the definition commands refuse its name as they refuse a table that
// is not open, and the target keeps its indexes and files.
TEST_F(DdlIndexCommands, AnAliasNameIsNoTableForTheDefinitionCommands) {
  ASSERT_NO_FATAL_FAILURE(DdlOk(u"CREATE INDEX nach_menge ON artikel (menge, nr)"));
  TCvdTableRelation& artikel = DdlTable("artikel");
  const std::vector<std::string> indexes = DdlIndexes(artikel);
  const int16_t alias = session_->OpenVirtualRelation("zweitname", artikel);
  ASSERT_GT(alias, 0);
  for (const char16_t* text : {u"DROP INDEX zweitname.nach_menge", u"UPDATE INDEX zweitname.*",
                               u"UPDATE FULLTEXTINDEX zweitname.*",
                               u"ALTER TABLE zweitname DROP menge", u"DROP TABLE zweitname"}) {
    SCOPED_TRACE(os::WideToUtf8(text));
    EXPECT_EQ(DdlCommandResult(text), kApiCannotOpen);
    EXPECT_EQ(session_->Services().ErrorCode(), -kErrTableNotFound);
  }
  // Creating an index reports the unusable table name with a different code from the statements
  // above.
  EXPECT_EQ(DdlCommandResult(u"CREATE INDEX i ON zweitname (nr)"), -kErrUnknownIdentifier);
  EXPECT_EQ(DdlIndexes(artikel), indexes);
  EXPECT_EQ(DdlColumns(artikel).size(), 3u);
  EXPECT_TRUE(DdlFileExists("artikel.dat"));
  // The alias shares the records of "artikel", so it is closed before the fixture takes the tables
  // down.
  ASSERT_EQ(session_->CloseRelation(alias, false, true), 0);
}

TEST_F(DdlIndexCommands, FullTextIndexesAreCreatedRebuiltAndDroppedByName) {
  // The dictionary table is named by the next statement and is made first. The text holds two
  // statements, and one DdlRun executes both.
  ASSERT_NO_FATAL_FAILURE(DdlOk(
      u"CREATE TABLE stichworte LEVEL 5 (wort VARCHAR(40), id AUTOINC);"
      u" CREATE INDEX nach_wort ON stichworte (wort)"));
  ASSERT_NO_FATAL_FAILURE(
      DdlOk(u"CREATE FULLTEXTINDEX volltext ON artikel (name) DICTIONARY stichworte"));
  TCvdTableRelation& artikel = DdlTable("artikel");
  // Full-text indexes count from 1 and 0 means not found, unlike FindIndex, where 0 is a slot and
  // a missing index is negative.
  EXPECT_EQ(artikel.FindFullTextIndex("volltext"), 1);
  EXPECT_TRUE(DdlFileExists("artikel!volltext.ift"));
  const int32_t words = DdlTable("stichworte").GetRecordCount();
  // Three rows give two entries, because the dictionary holds "Mutter" once.
  EXPECT_EQ(words, 2);  // Schraube, Mutter

  ASSERT_NO_FATAL_FAILURE(DdlOk(u"UPDATE FULLTEXTINDEX artikel.*"));
  ASSERT_NO_FATAL_FAILURE(DdlOk(u"UPDATE FULLTEXTINDEX artikel.volltext"));
  // Without FULLTEXT the name is looked for among the full-text indexes
  // when no index has it.
  ASSERT_NO_FATAL_FAILURE(DdlOk(u"UPDATE INDEX artikel.volltext"));
  // The result is built for the table's record count, since hits are asked for by record number.
  TCvdFulltextResult found("", u"Mutter", artikel.GetRecordCount());
  ASSERT_EQ(artikel.FullTextSearch(u"volltext", u"Mutter", 0, 1, found), 0);
  // Record 1 is the "Schraube" row; the two "Mutter" rows are records 2 and 3.
  EXPECT_FALSE(found.IsHit(1));
  EXPECT_TRUE(found.IsHit(2));
  EXPECT_TRUE(found.IsHit(3));

  // DROP INDEX reaches a full-text index of that name.
  ASSERT_NO_FATAL_FAILURE(DdlOk(u"DROP INDEX artikel.volltext"));
  EXPECT_EQ(DdlTable("artikel").FindFullTextIndex("volltext"), 0);
  EXPECT_FALSE(DdlFileExists("artikel!volltext.ift"));
}

TEST_F(DdlIndexCommands, DropTableDeletesFilesAndCatalogEntry) {
  // Gives the table a second file, so that the scan below also covers what belongs to an index.
  ASSERT_NO_FATAL_FAILURE(DdlOk(u"CREATE INDEX nach_name ON artikel (name)"));
  EXPECT_TRUE(session_->IsInCatalog("artikel"));
  ASSERT_TRUE(DdlFileExists("artikel.dat"));
  ASSERT_NO_FATAL_FAILURE(DdlOk(u"DROP TABLE artikel"));
  // Handles start above zero, so 0 means that no open relation has the name.
  EXPECT_EQ(session_->FindRelation("artikel"), 0);
  EXPECT_FALSE(session_->IsInCatalog("artikel"));
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Native())) {
    // With start position 0, rfind gives 0 exactly when the file name begins with "artikel", which
    // catches data and index files alike.
    EXPECT_NE(entry.path().filename().string().rfind("artikel", 0), 0u) << entry.path();
  }
  // Nothing left to drop.
  EXPECT_LT(DdlRun(u"DROP TABLE artikel"), 0);
}

// "posten" (nr, titel, x, zaehler counting per titel) with a primary key,
// a check and a unique index, and two rows.
class DdlAlterCommands : public DdlCommands {
 protected:
  void SetUp() override {
    DdlCommands::SetUp();
    ASSERT_NO_FATAL_FAILURE(DdlOk(
        u"CREATE TABLE posten LEVEL 5 (nr INTEGER NOT NULL, titel VARCHAR(20), x INTEGER,"
        u" zaehler AUTOINC('[titel]'), PRIMARY KEY (nr), CONSTRAINT positiv CHECK (nr > 0));"
        u" CREATE UNIQUE INDEX nach_titel ON posten (titel)"));
    // The counter zaehler gets no value here; the tests read it back as 1 in this row and 2 in the
    // next.
    ASSERT_GT(DdlAppend(DdlTable("posten"), {"1", "A", "5"}), 0);
    ASSERT_GT(DdlAppend(DdlTable("posten"), {"2", "B", "6"}), 0);
  }
  static std::string DdlColumnRecord(TCvdRelation& table, int column) {
    TCvdFieldSpec record;
    table.GetColumnDefRecord(column, record);
    // Name, type, length and display text, joined by colons; a column without display text ends in
    // a colon.
    return record.Name + ":" + std::to_string(record.Type) + ":" + std::to_string(record.Length) +
           ":" + record.ExtraText;
  }
  // What an ALTER must keep: keys, checks and indexes.
  void ExpectConstraintsKept() {
    // Looks the table up anew, so the checks see its state after the ALTER.
    TCvdTableRelation& posten = DdlTable("posten");
    ASSERT_NE(posten.PrimaryKeyDef(), nullptr);
    EXPECT_EQ(posten.PrimaryKeyDef()->Columns(), std::vector<std::string>{"nr"});
    ASSERT_EQ(posten.GetCheckCount(), 1);
    EXPECT_EQ(posten.GetCheck(0).Name(), "positiv");
    // Looked up by the index's own name, which must survive even when the column titel has been
    // renamed.
    EXPECT_GE(posten.FindIndex("nach_titel"), 0);
  }
};

TEST_F(DdlAlterCommands, AddRenameAndModifyKeepTheData) {
  ASSERT_NO_FATAL_FAILURE(
      DdlOk(u"ALTER TABLE posten ADD menge INTEGER, RENAME titel TO name, MODIFY x VARCHAR(10)"));
  TCvdTableRelation& posten = DdlTable("posten");
  EXPECT_EQ(posten.GetLevel(), 5);
  // The renamed column keeps its position and its length of 20.
  EXPECT_EQ(DdlColumnRecord(posten, 2), "name:" + std::to_string(ctString) + ":20:");
  EXPECT_EQ(DdlColumnRecord(posten, 3), "x:" + std::to_string(ctString) + ":10:");
  EXPECT_EQ(DdlColumnRecord(posten, 4), "zaehler:" + std::to_string(ctAutoInc) + ":1:");
  // An added column goes behind the existing ones, whatever its place in the statement.
  EXPECT_EQ(DdlColumnRecord(posten, 5), "menge:" + std::to_string(ctLongInt) + ":0:");
  // The numbers in x carry over as text, the counters keep 1 and 2, and the new menge is NULL,
  // hence the bar at the end.
  EXPECT_EQ(DdlRows(posten), (std::vector<std::string>{"1|A|5|1|", "2|B|6|2|"}));
  ExpectConstraintsKept();

  // MODIFY keeps the column's name whatever the definition holds.
  ASSERT_NO_FATAL_FAILURE(DdlOk(u"ALTER TABLE posten MODIFY name VARCHAR(30)"));
  EXPECT_EQ(DdlColumnRecord(DdlTable("posten"), 2), "name:" + std::to_string(ctString) + ":30:");
  EXPECT_EQ(DdlRows(DdlTable("posten")), (std::vector<std::string>{"1|A|5|1|", "2|B|6|2|"}));
}

TEST_F(DdlAlterCommands, DropAndAddAgainAppendsTheColumn) {
  ASSERT_NO_FATAL_FAILURE(DdlOk(u"ALTER TABLE posten DROP x, ADD x INTEGER"));
  TCvdTableRelation& posten = DdlTable("posten");
  EXPECT_EQ(DdlColumns(posten),
            (std::vector<std::string>{"nr:" + std::to_string(ctLongInt),
                                      "titel:" + std::to_string(ctString),
                                      "zaehler:" + std::to_string(ctAutoInc),
                                      "x:" + std::to_string(ctLongInt)}));
  // The new x shares just the name with the dropped one: the old values 5 and 6 are gone and the
  // column is NULL.
  EXPECT_EQ(DdlRows(posten), (std::vector<std::string>{"1|A|1|", "2|B|2|"}));
  ExpectConstraintsKept();
}

TEST_F(DdlAlterCommands, AColumnThatIsNotThereLeavesTheTableAsItWas) {
  // Columns and rows are copied as text before the loop, so the comparison does not depend on a
  // table object that a statement might replace.
  const std::vector<std::string> columns = DdlColumns(DdlTable("posten"));
  const std::vector<std::string> rows = DdlRows(DdlTable("posten"));
  for (const char16_t* text : {u"ALTER TABLE posten ADD y INTEGER, DROP nosuch",
                               u"ALTER TABLE posten RENAME nosuch TO z",
                               u"ALTER TABLE posten MODIFY nosuch INTEGER"}) {
    SCOPED_TRACE(os::WideToUtf8(text));
    // In the first text the ADD is possible by itself, but the failing DROP must keep it from
    // taking effect as well.
    EXPECT_EQ(DdlCommandResult(text), kApiSqlNotExecutable);
    EXPECT_EQ(session_->Services().ErrorCode(), -kErrNotAColumn);
    // Here command and statement give the same code, so both ways are tried and the table is
    // compared after the two attempts.
    EXPECT_EQ(DdlRun(text), kApiSqlNotExecutable);
    EXPECT_EQ(DdlColumns(DdlTable("posten")), columns);
    EXPECT_EQ(DdlRows(DdlTable("posten")), rows);
  }
  ExpectConstraintsKept();
  EXPECT_LT(DdlRun(u"ALTER TABLE fehlt ADD y INTEGER"), 0);
  EXPECT_EQ(session_->Services().ErrorCode(), -kErrTableNotFound);
}

TEST_F(DdlAlterCommands, ConstraintsAreAddedAndDroppedByName) {
  ASSERT_NO_FATAL_FAILURE(
      DdlOk(u"ALTER TABLE posten DROP CONSTRAINT positiv, ADD CONSTRAINT klein CHECK (nr < 100)"));
  TCvdTableRelation& posten = DdlTable("posten");
  ASSERT_EQ(posten.GetCheckCount(), 1);
  EXPECT_EQ(posten.GetCheck(0).Name(), "klein");
  // The value -1 would break the old check nr > 0, so its acceptance shows that positiv is gone.
  EXPECT_GT(DdlAppend(posten, {"-1", "C", "1"}), 0) << session_->Services().ErrorText();
  // 100 is not below 100. Number and title are both new, so neither unique index can be the one
  // refusing the row.
  EXPECT_EQ(DdlAppend(posten, {"100", "D", "1"}), -kErrCheckFailed);
}

// The column records themselves: a rename reaches every counter's display
// text that names the column as an identifier, and nothing else.
TEST_F(DdlCommands, RenameRewritesTheDisplayTextsOfCounters) {
  // The statement is parsed but not executed, so no table t has to exist; the changes are applied
  // to the records built below.
  auto node = ParseSqlStatements(u"ALTER TABLE t RENAME titel TO name", session_);
  auto& alter = dynamic_cast<TCvdSqlAlterTableCommand&>(*node.at(0));
  std::vector<TCvdFieldSpec> columns(4);
  columns[0] = {1, "titel", 0, "", "", ctString, 20, 0, 0};
  // Holds the name in four surroundings: as an identifier in braces, beside a reference by number,
  // in quotes, and as the start of a longer word. The braces alone are to change.
  columns[1] = {2, "a", 0, "", "${titel}-$2 'titel' titelx", ctAutoInc, 1, 0, 0};
  columns[2] = {3, "b", 0, "", "", ctAutoInc, 1, 0, 0};
  // Its text is exactly the renamed name, but the column is an enumeration and no counter, so it
  // must stay.
  columns[3] = {4, "c", 0, "", "titel", ctEnum, 0, 0, 0};
  ASSERT_EQ(ApplyColumnChanges(*sql_, alter, 5, columns), 0);
  EXPECT_EQ(columns[0].Name, "name");
  // A rename leaves the column number alone.
  EXPECT_EQ(columns[0].ColumnNo, 1);
  EXPECT_EQ(columns[1].ExtraText, "${name}-$2 'titel' titelx");
  EXPECT_EQ(columns[2].ExtraText, "");
  EXPECT_EQ(columns[3].ExtraText, "titel");
}

TEST_F(DdlCommands, AlterKeepsTheEncryptionUnlessTheStatementNamesOne) {
  ASSERT_NO_FATAL_FAILURE(
      DdlOk(u"CREATE TABLE geheim LEVEL 5 ENCRYPTION AES PASSWORD 'pw' (a INTEGER)"));
  // Opened with its key, as by a user who knows it.
  EXPECT_LT(session_->OpenTableRelation("geheim", u"", kamRights, true, false, false), 0);
  // The table stays open under its key from here on, and the ALTER that follows names no password.
  const int16_t handle = session_->OpenTableRelation("geheim", u"pw", kamRights, true, false, false);
  ASSERT_GT(handle, 0) << session_->Services().ErrorText();
  ASSERT_GT(DdlAppend(*session_->GetRelation(handle), {"7"}), 0);

  ASSERT_NO_FATAL_FAILURE(DdlOk(u"ALTER TABLE geheim ADD b INTEGER"));
  EXPECT_EQ(DdlTable("geheim").DataFile().SecurityLevel(), TCvdEncryptionMethod::temRijndael);
  // The row was carried into the restructured table, with the new column b empty.
  EXPECT_EQ(DdlRows(DdlTable("geheim")), std::vector<std::string>{"7|"});
  // Closed first, so that the two attempts below have to open the file again and the password
  // counts.
  ASSERT_EQ(session_->CloseRelation(session_->FindRelation("geheim"), false, true), 0);
  // The old password must still be required after the restructuring, not just the encryption
  // method be kept.
  EXPECT_LT(session_->OpenTableRelation("geheim", u"", kamRights, true, false, false), 0);
  ASSERT_GT(session_->OpenTableRelation("geheim", u"pw", kamRights, true, false, false), 0);

  ASSERT_NO_FATAL_FAILURE(DdlOk(u"ALTER TABLE geheim ENCRYPTION None ADD c INTEGER"));
  // Naming None in the statement removes the encryption, where leaving the clause out kept it.
  EXPECT_EQ(DdlTable("geheim").DataFile().SecurityLevel(), TCvdEncryptionMethod::temNone);
  ASSERT_EQ(session_->CloseRelation(session_->FindRelation("geheim"), false, true), 0);
  const int16_t plain = session_->OpenTableRelation("geheim", u"", kamRights, true, false, false);
  ASSERT_GT(plain, 0) << session_->Services().ErrorText();
  // The row comes back without a password, with b and c both NULL: "7" followed by two bars.
  EXPECT_EQ(DdlRows(*session_->GetRelation(plain)), std::vector<std::string>{"7||"});
}

TEST_F(DdlCommands, FailuresGiveTheirCodesAndTouchNothingOutside) {
  ASSERT_NO_FATAL_FAILURE(DdlOk(u"CREATE TABLE da (a INTEGER)"));
  // A table that exists already.
  EXPECT_EQ(DdlCommandResult(u"CREATE TABLE da (b INTEGER)"), kApiCannotCreateTable);
  // The same failure through the whole statement: its general code takes the place of
  // kApiCannotCreateTable.
  EXPECT_EQ(DdlRun(u"CREATE TABLE da (b INTEGER)"), kApiSqlNotExecutable);
  // Column a is still there and b is not, so the refused statement left the existing table alone.
  EXPECT_EQ(DdlColumns(DdlTable("da")), std::vector<std::string>{"a:" + std::to_string(ctLongInt)});
  // A table outside the database is refused before any of its files is
  // opened, let alone deleted.
  testing_support::TTempDirectory outside;
  { std::ofstream(outside.Native("t.dat")) << "kein Tabellenkopf"; }
  // The path is set in quotes so that the SQL text takes it as one table name.
  const std::u16string path = os::AnsiToWide("'" + outside.EngineName() + "\\t.dat'");
  for (const std::u16string& text : {u"DROP TABLE " + path, u"ALTER TABLE " + path + u" DROP a",
                                     u"DROP INDEX " + path + u".i", u"UPDATE INDEX " + path + u".*",
                                     u"CREATE INDEX i ON " + path + u" (a)"}) {
    SCOPED_TRACE(os::WideToUtf8(text));
    // The error about the name reaches the caller as it is and not as kApiSqlNotExecutable.
    EXPECT_EQ(DdlRun(text), -kErrBadTableName);
  }
  // DROP TABLE was among the statements, so the file's survival shows that the refusal came before
  // any deletion.
  EXPECT_TRUE(std::filesystem::exists(outside.Native("t.dat")));
  // Statements about tables that do not exist.
  for (const char16_t* text : {u"DROP TABLE fehlt", u"DROP INDEX fehlt.i",
                               u"UPDATE INDEX fehlt.*", u"ALTER TABLE fehlt DROP a"}) {
    SCOPED_TRACE(os::WideToUtf8(text));
    EXPECT_EQ(DdlCommandResult(text), kApiCannotOpen);
    EXPECT_EQ(session_->Services().ErrorCode(), -kErrTableNotFound);
  }
  // As with an alias name, CREATE INDEX answers a missing table with a code of its own and not
  // with kApiCannotOpen.
  EXPECT_EQ(DdlCommandResult(u"CREATE INDEX i ON fehlt (a)"), -kErrUnknownIdentifier);
}

}  // namespace
}  // namespace cvd::test
