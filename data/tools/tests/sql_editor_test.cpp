// The SQL statement editor: quoting and the insert rule as tables of
// cases, the lists over a real database, and statements whose rows are
// SQLite's rows for the same data.
#include "data/tools/sql_editor.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "data/components/table.h"
#include "data/components/testing/components_testing.h"

namespace cvd::tools {
namespace {

using data::testing::Column;

TEST(SqlEditText, NamesAreQuotedWhereTheSourceNeedsIt) {
  struct TCase {
    const char* Quote;
    const char* Name;
    const char* Out;
  };
  // Upper-case letters, digits and the underscore need no quotes; a lower-case letter, a blank or
  // an empty name does. The star stays bare, and a quote character that is blank or empty turns
  // quoting off.
  for (TCase c : {TCase{"\"", "KUNDEN_2", "KUNDEN_2"}, TCase{"\"", "Kunden", "\"Kunden\""},
                  TCase{"\"", "MEIN FELD", "\"MEIN FELD\""}, TCase{"\"", "", "\"\""}, TCase{"\"", "*", "*"},
                  TCase{"`", "x", "`x`"}, TCase{" ", "Kunden", "Kunden"}, TCase{"", "Kunden", "Kunden"}}) {
    TSqlQuoting q{c.Quote, nullptr};
    EXPECT_EQ(q.Quote(c.Name), c.Out) << c.Quote << c.Name;
  }
  // A function given here decides in place of the built-in rule. So "name" stays bare although the
  // built-in rule would quote its lower-case letters. The same character is put on both sides,
  // which gives [Ort[.
  TSqlQuoting custom{"[", [](const std::string& n) { return n == "Ort"; }};
  EXPECT_EQ(custom.Quote("Ort"), "[Ort[");
  EXPECT_EQ(custom.Quote("name"), "name");
}

TEST(SqlEditText, InsertedTextGetsABlankOrACommaAfterAWord) {
  struct TCase {
    const char* Text;
    size_t Caret;
    const char* Insert;
    bool Comma;
    const char* Out;
    size_t CaretAfter;
  };
  // Behind a word the insertion gets a blank, or a comma and a blank if asked for: "SELECT A" with
  // B gives "SELECT A, B" and moves the caret from 8 to 11. After a comma only the blank is added,
  // after a blank or an open bracket nothing. Text that brings its own blank, like " Y", doesn't
  // get a second one.
  for (TCase c : {TCase{"", 0, "A", false, "A", 1}, TCase{"SELECT", 6, "A", false, "SELECT A", 8},
                  TCase{"COUNT(", 6, "A", false, "COUNT(A", 7}, TCase{"SELECT ", 7, "A", false, "SELECT A", 8},
                  TCase{"SELECT A", 8, "B", true, "SELECT A, B", 11}, TCase{"SELECT A,", 9, "B", true, "SELECT A, B", 11},
                  TCase{"SELECT A,", 9, "B", false, "SELECT A, B", 11}, TCase{"X FROM", 1, " Y", false, "X Y FROM", 3}}) {
    TMemoText m{c.Text, c.Caret};
    InsertText(m, c.Insert, c.Comma);
    EXPECT_EQ(m.Text, c.Out) << c.Text;
    EXPECT_EQ(m.Caret, c.CaretAfter) << c.Text;
  }
}

// Holds the same twelve customers in a table of the database and in an SQLite database in memory,
// so that the results of one statement can be compared between the two.
class SqlEditorTest : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    MakeTable({"KUNDEN", 5,
               {Column("Nr", ctLongInt, 0, data::kCvdFlagNullable), Column("Name", ctString, 20, data::kCvdFlagNullable),
                Column("Ort", ctString, 20, data::kCvdFlagNullable), Column("Umsatz", ctFloat, 2, data::kCvdFlagNullable)},
               {}});
    // This table stays empty; it gives the table list a second, lower-case name.
    MakeTable({"auftraege", 5, {Column("Nr", ctLongInt, 0, data::kCvdFlagNullable)}, {}});
    ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
    Exec("CREATE TABLE KUNDEN (Nr INTEGER, Name TEXT, Ort TEXT, Umsatz REAL)");
    data::TCvdTable t;
    t.SetDatabaseName(DatabaseName());
    t.SetTableName("KUNDEN");
    t.Open();
    const char* towns[] = {"Bonn", "Aachen", "Celle", "Bonn"};
    for (int i = 1; i <= 12; ++i) {
      // As i runs from 1 to 12, i * 7 % 13 gives each number from 1 to 12 once, in mixed order (7,
      // 1, 8, 2 and so on). The names are therefore distinct and not already sorted.
      const std::string name = "Kunde" + std::to_string((i * 7) % 13);
      const double sales = i * 100 + 0.5;
      // The same values go to both sides. Bonn stands twice in the list of towns and gets six
      // rows, Aachen and Celle get three each, so the groups differ in size.
      t.AppendRecord({i, name, towns[i % 4], sales});
      Exec("INSERT INTO KUNDEN VALUES (" + std::to_string(i) + ", '" + name + "', '" + towns[i % 4] + "', " +
           std::to_string(sales) + ")");
    }
    t.Close();
  }
  void TearDown() override {
    // SQLite accepts a null handle here, so this also holds if SetUp stopped before opening the
    // database.
    sqlite3_close(lite);
    TComponentsTest::TearDown();
  }
  // An ASSERT needs a function without a return value. A failure leaves Exec but not its caller,
  // which goes on with its next statement.
  void Exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  // Every row as its values' texts joined by "|"; numbers as integers
  // where they are whole.
  static std::string Cell(const std::string& s) {
    // An empty text must be returned before the conversion: strtod would stop at its end as well,
    // and a null would turn into "0.00".
    if (s.empty()) return s;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    // Only a text that is a number to its last character is rewritten. So "7" and "7.0" both
    // become "7.00", while "Kunde7" stays as it is.
    if (end != nullptr && *end == '\0') {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.2f", d);
      return buffer;
    }
    return s;
  }
  std::vector<std::string> LiteRows(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(lite, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    // If the statement could not be prepared, st is null, the first step returns an error code and
    // the result is empty. The caller checks for that.
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* v = sqlite3_column_text(st, c);
        // SQLite returns a null pointer for a null value, which becomes an empty text. The text is
        // copied at once, as the pointer isn't valid beyond the next step.
        row += (c ? "|" : "") + Cell(v ? reinterpret_cast<const char*>(v) : "");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(st);
    return rows;
  }
  std::vector<std::string> OurRows(const std::string& sql) {
    TCvdSqlQuery q;
    q.SetDatabaseName(DatabaseName());
    // Each char is widened to one UTF-16 unit, which is right for ASCII, so the statements passed
    // in must keep to that.
    q.SetSql(std::u16string(sql.begin(), sql.end()));
    q.Open();
    std::vector<std::string> rows;
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (int c = 0; c < q.FieldCount(); ++c) row += (c ? "|" : "") + Cell(q.Fields()[c].AsString());
      rows.push_back(row);
    }
    q.Close();
    return rows;
  }
  sqlite3* lite = nullptr;
};

TEST_F(SqlEditorTest, TheStatementReturnsSQLitesRowsForTheSameData) {
  for (const char* sql : {"SELECT Nr, Name FROM KUNDEN WHERE Nr > 4 ORDER BY Name, Nr",
                          "SELECT Ort, COUNT(*), SUM(Umsatz) FROM KUNDEN GROUP BY Ort ORDER BY Ort",
                          "SELECT Name, Umsatz FROM KUNDEN WHERE Ort = 'Bonn' AND Umsatz < 900 ORDER BY Umsatz DESC",
                          "SELECT MAX(Nr), MIN(Name) FROM KUNDEN"}) {
    const auto want = LiteRows(sql);
    // An empty result would make the comparison pass without showing anything, so every statement
    // has to return rows. The grouped one, for example, gives Bonn a count of 6 and a sum of
    // 4503.00.
    ASSERT_FALSE(want.empty()) << sql;
    EXPECT_EQ(OurRows(sql), want) << sql;
  }
  TCvdSqlQuery bad;
  bad.SetDatabaseName(DatabaseName());
  bad.SetSql(u"SELEKT * FROM KUNDEN");
  EXPECT_THROW(bad.Open(), db::EDatabaseError);
  // A statement that fails to parse must leave the query closed.
  EXPECT_FALSE(bad.Active());
}

TEST_F(SqlEditorTest, TheListsShowTheDatabasesTablesAndTheStartTablesFields) {
  TSQLEditModel model("Kunden", {"\"", nullptr}, DatabaseFieldNames(*database), DatabaseTableNames(*database));
  model.FillTables();
  ASSERT_EQ(model.Tables().size(), 2u);
  EXPECT_EQ(model.Tables()[0], "auftraege");
  // The start table is given as Kunden and the list holds KUNDEN, so the name is matched without
  // regard to case.
  EXPECT_EQ(model.SelectedTable(), 1);
  EXPECT_EQ(model.Fields(), (std::vector<std::string>{"*", "Nr", "Name", "Ort", "Umsatz"}));
  TMemoText memo;
  model.InsertTable(memo);
  EXPECT_EQ(memo.Text, "KUNDEN");
  // In an empty memo the caret stays in front of the inserted table name, unlike InsertText, which
  // leaves it behind the text.
  EXPECT_EQ(memo.Caret, 0u);
  memo = {"SELECT", 6};
  // The indexes count the star as 0, so 2 and 1 are Name and Nr. They are inserted in the order of
  // the list and not of the selection, with a blank and no comma between them.
  model.InsertFields(memo, {2, 1});
  EXPECT_EQ(memo.Text, "SELECT \"Nr\" \"Name\"");
  memo.Text += " FROM ";
  // The insertion happens at the caret, so it has to follow the text that was added by hand.
  memo.Caret = memo.Text.size();
  model.SelectTable(0);
  EXPECT_EQ(model.Fields(), (std::vector<std::string>{"*", "Nr"}));
  model.InsertTable(memo);
  EXPECT_EQ(memo.Text, "SELECT \"Nr\" \"Name\" FROM \"auftraege\"");
  // Without lookups the lists stay empty.
  TSQLEditModel bare("", {"\"", nullptr}, nullptr, nullptr);
  bare.FillTables();
  EXPECT_TRUE(bare.Tables().empty());
}

}  // namespace
}  // namespace cvd::tools
