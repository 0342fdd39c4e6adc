// The ODBC query over a real data source: an SQLite file behind the SQLite
// ODBC driver, named in a private odbc.ini.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/db/db_errors.h"
#include "platform/odbc/odbc_query.h"
#include "platform/odbc/testing/sqlite_dsn.h"
#include "platform/os/text_codec.h"

namespace cvd::odbc {
namespace {

using testing::TSqliteDsn;

// Runs TOdbcConnection and TOdbcQuery against a fresh SQLite file that is filled through SQLite
// itself, so the values read through ODBC are checked against literals or against what SQLite
// returns for the same data. SetUp creates table t, and a test then connects, gives the query its
// connection and SQL text, and opens it; that order matters because both setters work only while
// the query is closed. The tests share no rows, since each one gets its own file, data source,
// connection and query.
class OdbcQueryTest : public ::testing::Test {
 protected:
  // The skip returns from SetUp and keeps the test body from running. Without a driver there is no
  // database for Exec to fill.
  void SetUp() override {
    if (!dsn.Available()) GTEST_SKIP() << dsn.Problem();
    // Three rows cover a value in each column, NULL in each column, and a mix. 5000000000 lies
    // above the 32-bit maximum of 2147483647, so a BIGINT cut to 32 bits would show.
    dsn.Exec(
        "CREATE TABLE t (i INTEGER, s SMALLINT, b BIGINT, f DOUBLE, v VARCHAR(12), m TEXT,"
        " x BIT, d DATE, tm TIME, ts TIMESTAMP, bl BLOB);"
        "INSERT INTO t VALUES (1, -2, 5000000000, 2.5, 'Grüße', 'lang', 1, '2024-02-29', '13:45:10',"
        " '2001-12-31 23:59:58', x'00ff10');"
        "INSERT INTO t VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
        "INSERT INTO t (i, v) VALUES (3, 'drei');");
  }
  void Connect() { connection.Open(dsn.Name(), "", ""); }

  // Members are destroyed in reverse order: the query first, then its connection, and the SQLite
  // file and folder last, when no ODBC handle uses them any more.
  TSqliteDsn dsn;
  TOdbcConnection connection;
  TOdbcQuery query;
};

TEST_F(OdbcQueryTest, ColumnsBecomeFieldsOfTheirTypesAndValuesArriveInTheirNativeForms) {
  Connect();
  query.SetConnection(&connection);
  // The rowid order is the insertion order, which the checks after each Next rely on.
  query.SetSQL("SELECT * FROM t ORDER BY rowid");
  query.Open();
  struct TExpect {
    const char* name;
    db::TFieldType type;
  } const expect[] = {{"i", db::TFieldType::ftInteger},   {"s", db::TFieldType::ftSmallint},
                      {"b", db::TFieldType::ftLargeint},  {"f", db::TFieldType::ftFloat},
                      {"v", db::TFieldType::ftString},    {"m", db::TFieldType::ftMemo},
                      {"x", db::TFieldType::ftBoolean},   {"d", db::TFieldType::ftDate},
                      {"tm", db::TFieldType::ftTime},     {"ts", db::TFieldType::ftDateTime},
                      {"bl", db::TFieldType::ftBlob}};
  for (const TExpect& e : expect) {
    db::TField* field = query.FindField(e.name);
    ASSERT_NE(field, nullptr) << e.name;
    EXPECT_EQ(field->DataType(), e.type) << e.name << " is " << db::FieldTypeName(field->DataType());
  }
  // The size is the declared 12 of VARCHAR(12), not the length of a value.
  EXPECT_EQ(query.FieldByName("v").Size, 12);
  EXPECT_EQ(query.FieldByName("i").AsInteger(), 1);
  EXPECT_EQ(query.FieldByName("s").AsInteger(), -2);
  EXPECT_EQ(query.FieldByName("b").AsLargeInt(), 5000000000LL);
  EXPECT_DOUBLE_EQ(query.FieldByName("f").AsFloat(), 2.5);
  // The UTF-8 text has 7 bytes and becomes 5, since ü and ß take one byte each in Windows-1252.
  // The literal is split because "\xDFe" would read the e as a further hex digit.
  EXPECT_EQ(query.FieldByName("v").AsString(), "Gr\xFC\xDF" "e");  // Windows-1252
  EXPECT_EQ(query.FieldByName("m").AsString(), "lang");
  EXPECT_TRUE(query.FieldByName("x").AsBoolean());
  EXPECT_EQ(query.FieldByName("d").AsString(), "2024-02-29");
  EXPECT_EQ(query.FieldByName("tm").AsDateTime().Value, db::EncodeTime(13, 45, 10, 0).Value);
  EXPECT_EQ(query.FieldByName("ts").AsString(), "2001-12-31 23:59:58");
  // The length is given because the first byte is zero; without it the expected string would be
  // empty.
  EXPECT_EQ(query.FieldByName("bl").AsString(), std::string("\x00\xff\x10", 3));

  query.Next();
  for (int i = 0; i < query.FieldCount(); ++i) EXPECT_TRUE(query.Fields()[i].IsNull()) << query.Fields()[i].FieldName;
  query.Next();
  EXPECT_EQ(query.FieldByName("v").AsString(), "drei");
  // Eof turns true only on the step past the third row, not on reaching it.
  query.Next();
  EXPECT_TRUE(query.Eof());
  EXPECT_EQ(query.RecordCount(), 3);
}

TEST_F(OdbcQueryTest, TheCursorMovesBothWaysAndBookmarksHold) {
  dsn.Exec("CREATE TABLE n (k INTEGER);");
  // One transaction around the 200 inserts spares SQLite a commit for each.
  std::string inserts = "BEGIN;";
  for (int i = 1; i <= 200; ++i) inserts += "INSERT INTO n VALUES (" + std::to_string(i) + ");";
  dsn.Exec(inserts + "COMMIT;");
  Connect();
  query.SetConnection(&connection);
  query.SetSQL("SELECT k FROM n ORDER BY k");
  query.Open();
  // From row 1, 49 steps lead to row 50. Record numbers count from 1, so here k always equals
  // RecNo.
  EXPECT_EQ(query.MoveBy(49), 49);
  EXPECT_EQ(query.FieldByName("k").AsInteger(), 50);
  // Taken before Last fetches the remaining rows, so the bookmark must survive the growth of the
  // kept rows to 200.
  const db::TBookmark at50 = query.GetBookmark();
  EXPECT_EQ(query.RecNo(), 50);
  query.Last();
  EXPECT_EQ(query.FieldByName("k").AsInteger(), 200);
  query.Prior();
  EXPECT_EQ(query.FieldByName("k").AsInteger(), 199);
  query.GotoBookmark(at50);
  EXPECT_EQ(query.FieldByName("k").AsInteger(), 50);
  query.SetRecNo(7);
  EXPECT_EQ(query.FieldByName("k").AsInteger(), 7);
  query.First();
  EXPECT_TRUE(query.Bof());
  EXPECT_EQ(query.FieldByName("k").AsInteger(), 1);
  EXPECT_TRUE(query.IsConsistent());
}

// Values longer than one read of the driver arrive whole, byte for byte.
TEST_F(OdbcQueryTest, LongTextsAndBlobsArriveWhole) {
  // The hex text is 100000 zeros, and each of its 50000 pairs becomes 'äb'. That makes 150000
  // bytes in UTF-8 but 100000 in Windows-1252, and a piece read from the driver may end in the
  // middle of an ä. The blob's 70001 bytes give 140002 hex digits.
  dsn.Exec("CREATE TABLE lang (m TEXT, b BLOB);"
           "INSERT INTO lang VALUES (replace(hex(zeroblob(50000)), '00', 'äb'), randomblob(70001));");
  // randomblob ran once, at the insert, so both readers see the same bytes. SQL's hex() writes
  // capitals, hence %02X below, whereas Rows writes blobs in lower case.
  const auto want = dsn.Rows("SELECT m, hex(b) FROM lang");
  Connect();
  query.SetConnection(&connection);
  query.SetSQL("SELECT m, b FROM lang");
  query.Open();
  const std::string memo = query.FieldByName("m").AsString();
  EXPECT_EQ(memo.size(), 100000u);
  EXPECT_EQ(memo, os::Utf8ToAnsi(want[0][0]));
  std::string hex;
  char two[3];
  // The bytes must be unsigned: a signed 0x80 would widen to FFFFFF80 and be cut to "FF".
  for (unsigned char c : query.FieldByName("b").AsString()) {
    std::snprintf(two, sizeof two, "%02X", c);
    hex += two;
  }
  EXPECT_EQ(hex.size(), 140002u);
  EXPECT_EQ(hex, want[0][1]);
}

TEST_F(OdbcQueryTest, AQueryWithoutRowsIsEmptyAndNoError) {
  Connect();
  query.SetConnection(&connection);
  // No row qualifies: i is 1, NULL and 3, and a comparison with NULL is not true.
  query.SetSQL("SELECT * FROM t WHERE i > 100");
  query.Open();
  EXPECT_TRUE(query.IsEmpty());
  EXPECT_TRUE(query.Eof());
  EXPECT_EQ(query.RecordCount(), 0);
  // The fields come from the statement's columns, so all 11 exist without a row.
  EXPECT_EQ(query.FieldCount(), 11);
}

TEST_F(OdbcQueryTest, TheQueryIsReadOnly) {
  Connect();
  query.SetConnection(&connection);
  query.SetSQL("SELECT i FROM t");
  query.Open();
  EXPECT_FALSE(query.CanModify());
  EXPECT_THROW(query.Edit(), db::EDatabaseError);
  EXPECT_THROW(query.Append(), db::EDatabaseError);
  // The refused calls must leave the query browsing, not halfway into an edit.
  EXPECT_EQ(query.State(), db::TDataSetState::dsBrowse);
}

TEST_F(OdbcQueryTest, FailuresRaiseWithTheDriversDiagnostics) {
  // A query the data source refuses; a query without a connection.
  EXPECT_THROW(query.Open(), db::EDatabaseError);
  Connect();
  query.SetConnection(&connection);
  query.SetSQL("SELECT x FROM nowhere");
  try {
    query.Open();
    FAIL() << "opened";
  } catch (const db::EDatabaseError& e) {
    // The table name can only come from the driver's own message, which shows that its diagnostics
    // are passed on.
    EXPECT_NE(std::string(e.what()).find("nowhere"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(query.Active());
}

// The name goes to the driver manager as a name: attributes after ";" (a
// different database file here) never reach the driver, whatever the
// driver manager would make of them.
TEST_F(OdbcQueryTest, ADataSourceNameCannotCarryAttributes) {
  const std::string other = dsn.Folder() + "/other.db";
  // In turn: a semicolon, a line break that would start a new ini line, braces, an empty name, and
  // 40 characters where the driver manager allows 32.
  for (const std::string& name : {dsn.Name() + ";Database=" + other, dsn.Name() + "\nDatabase=" + other,
                                  std::string("{") + dsn.Name() + "}", std::string(), std::string(40, 'a')}) {
    EXPECT_FALSE(TOdbcConnection::ValidDataSourceName(name)) << name;
    EXPECT_THROW(connection.Open(name, "", ""), db::EDatabaseError) << name;
    EXPECT_FALSE(connection.Connected());
  }
  struct stat st {};
  // SQLite can create a missing database file on opening, so other.db would give away an attribute
  // that got through.
  EXPECT_NE(::stat(other.c_str(), &st), 0) << "the driver opened a file named in the data source name";
  // Guards against a check that simply refuses everything.
  EXPECT_TRUE(TOdbcConnection::ValidDataSourceName(dsn.Name()));
}

TEST_F(OdbcQueryTest, TheUserAndPasswordNeverAppearInAMessage) {
  try {
    // This name passes ValidDataSourceName, so the failure comes from the driver manager, whose
    // message is the one to examine.
    connection.Open("NoSuchSource", "geheimer-benutzer", "geheimes-passwort");
    FAIL() << "connected";
  } catch (const db::EDatabaseError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("NoSuchSource"), std::string::npos) << text;
    // User and password both begin with "geheim", so one search covers both.
    EXPECT_EQ(text.find("geheim"), std::string::npos) << text;
  }
  // Credentials the driver does not need are passed and ignored; empty ones
  // open without a prompt.
  connection.Open(dsn.Name(), "jemand", "etwas");
  EXPECT_TRUE(connection.Connected());
  // Opens over a live connection, which Open closes first.
  connection.Open(dsn.Name(), "", "");
  EXPECT_TRUE(connection.Connected());
}

// The names SQLite itself lists; a table name that is a pattern to the
// driver ("a_b" matches "aXb") lists only its own columns.
TEST_F(OdbcQueryTest, TheTablesAndTheirColumnsAreThoseOfTheFile) {
  dsn.Exec("CREATE TABLE a_b (eins INTEGER, zwei TEXT); CREATE TABLE aXb (drei INTEGER); CREATE VIEW v AS SELECT i FROM t;");
  Connect();
  std::vector<std::string> expected;
  // SQLite orders names by their bytes, as std::sort does below, so "aXb" precedes "a_b" on both
  // sides.
  for (const auto& row : dsn.Rows("SELECT name FROM sqlite_master WHERE type IN ('table', 'view') ORDER BY name"))
    expected.push_back(row[0]);
  std::vector<std::string> tables = connection.TableNames(false);
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(tables, expected);
  for (const char* table : {"a_b", "aXb", "t"}) {
    std::vector<std::string> columns;
    // cid is the column's position in the table. The lists are compared unsorted, so FieldNames
    // must keep the declared order.
    for (const auto& row : dsn.Rows(std::string("SELECT name FROM pragma_table_info('") + table + "') ORDER BY cid"))
      columns.push_back(row[0]);
    EXPECT_EQ(connection.FieldNames(table), columns) << table;
  }
  // An unknown table gives an empty list, while asking on a closed connection raises.
  EXPECT_TRUE(connection.FieldNames("fehlt").empty());
  connection.Close();
  EXPECT_THROW(connection.TableNames(false), db::EDatabaseError);
}

TEST_F(OdbcQueryTest, ClosingOrFreeingTheConnectionClosesTheQuery) {
  Connect();
  query.SetConnection(&connection);
  query.SetSQL("SELECT i FROM t");
  query.Open();
  // Close ends the query's statement but leaves the query attached, so it reopens below without
  // another SetConnection.
  connection.Close();
  EXPECT_FALSE(query.Active());
  Connect();
  query.Open();
  EXPECT_EQ(query.RecordCount(), 3);

  // SetConnection is allowed only on a closed query.
  query.Close();
  auto owned = std::make_unique<TOdbcConnection>();
  owned->Open(dsn.Name(), "", "");
  query.SetConnection(owned.get());
  query.SetSQL("SELECT i FROM t");
  query.Open();
  // Unlike Close, destruction must also clear the query's pointer, which would otherwise refer to
  // a freed connection.
  owned.reset();
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(query.Connection(), nullptr);
}

}  // namespace
}  // namespace cvd::odbc
