// The import/export wizard importing the rows of a statement over an ODBC
// data source (an SQLite file behind the SQLite ODBC driver) into a table,
// compared with the rows SQLite itself reads from the file.
#include "data/tools/odbc_source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data/components/testing/components_testing.h"
#include "platform/odbc/testing/sqlite_dsn.h"
#include "platform/os/text_codec.h"

namespace cvd::tools {
namespace {

using data::testing::Column;
constexpr uint8_t kOsNullable = data::kCvdFlagNullable;

// Says yes to every question the wizard asks and keeps its messages, so a run never waits for
// input and a test can check that nothing was reported.
class TOsHost : public IBatchMoveWizardHost {
 public:
  std::vector<std::string> Messages;
  bool AskYesNo(const std::string&, const std::string&) override { return true; }
  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
};

class OdbcSourceTest : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    data::testing::TComponentsTest::SetUp();
    // Without a usable driver the tests are skipped and not failed. GTEST_SKIP also leaves SetUp
    // at once, so the statements below never run on a missing data source.
    if (!dsn.Available()) GTEST_SKIP() << dsn.Problem();
    // The rows are chosen for the conversions: umlauts for the character set, a null text, a null
    // number and a negative fraction. Row 10 must not arrive, because the imported statement asks
    // for nr < 10.
    dsn.Exec(
        "CREATE TABLE kunden (nr INTEGER, name VARCHAR(20), ort VARCHAR(20), umsatz DOUBLE);"
        "INSERT INTO kunden VALUES (7, 'Müller', 'Köln', 12.5);"
        "INSERT INTO kunden VALUES (8, 'Schmidt', NULL, -3.25);"
        "INSERT INTO kunden VALUES (9, 'Weber', 'Ulm', NULL);"
        "INSERT INTO kunden VALUES (10, 'ausgelassen', 'Kiel', 1);");
  }
  // Creates the empty target and returns it closed. Id has no counterpart in kunden, so the
  // mapping has to leave it unassigned and the counter fills it.
  std::unique_ptr<data::TCvdTable> Target() {
    MakeTable({"Kunden", 5,
               {Column("Id", ctAutoInc), Column("Nr", ctLongInt, 0, kOsNullable), Column("Name", ctString, 20, kOsNullable),
                Column("Ort", ctString, 20, kOsNullable), Column("Umsatz", ctFloat, 2, kOsNullable)},
               {}});
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName(DatabaseName());
    t->SetTableName("Kunden");
    return t;
  }
  odbc::testing::TSqliteDsn dsn;
  TOsHost host;
};

// The target's rows in the form TSqliteDsn::Rows gives SQLite's.
std::vector<std::vector<std::string>> TableRows(data::TCvdTable& t) {
  std::vector<std::vector<std::string>> out;
  t.Open();
  for (t.First(); !t.Eof(); t.Next()) {
    std::vector<std::string> row;
    // Id is left out, since SQLite's table has no such column and the lists would differ.
    for (const char* name : {"Nr", "Name", "Ort", "Umsatz"}) {
      db::TField& f = t.FieldByName(name);
      // Nulls are told apart from empty texts here, before any conversion could turn both into the
      // same string.
      if (f.IsNull()) {
        row.push_back("NULL");
      } else if (std::string(name) == "Umsatz") {
        char text[32];
        // The short form drops trailing zeros, so 12.5 gives "12.5" and -3.25 gives "-3.25".
        std::snprintf(text, sizeof text, "%g", f.AsFloat());
        row.push_back(text);
      } else {
        // The table returns ANSI text while the expected rows are UTF-8, so Müller and Köln would
        // not match without this conversion.
        row.push_back(os::AnsiToUtf8(f.AsString()));
      }
    }
    out.push_back(std::move(row));
  }
  t.Close();
  return out;
}

TEST_F(OdbcSourceTest, TheRowsOfAStatementAreImportedIntoTheTable) {
  auto t = Target();
  std::vector<std::string> errors;
  int asked = 0;
  // The source gets two callbacks, one that fills in the login and one that receives error texts.
  // Both refer to local variables, which are declared before the source and so outlive it.
  TOdbcExternalSource source(
      [&](TOdbcLogin& login) {
        ++asked;
        login.DataSourceName = dsn.Name();
        return true;
      },
      [&](const std::string& text) { errors.push_back(text); });
  TBatchMoveWizard w(host, &source);
  w.SetDataSet(*t);
  // Direction 0 is the import, with the table as the target.
  w.SetDirection(0);
  w.Show();
  ASSERT_TRUE(w.ExternalEnabled);
  // Choosing the external source asks for the login and connects at once, so both can be checked
  // before a statement is set.
  w.ChooseExternal(true);
  EXPECT_EQ(asked, 1);
  ASSERT_TRUE(source.Connected()) << (errors.empty() ? "" : errors[0]);
  // What the SQL statement editor lists for the statement.
  std::vector<std::string> names;
  source.TableNames(names, false);
  EXPECT_EQ(names, std::vector<std::string>{"kunden"});
  source.FieldNames("kunden", names);
  EXPECT_EQ(names, (std::vector<std::string>{"nr", "name", "ort", "umsatz"}));
  // The aliases give the result columns the target's names, which AutoAssign needs to pair them.
  // The order by nr makes the rows comparable one by one.
  const std::string sql = "SELECT nr AS Nr, name AS Name, ort AS Ort, umsatz AS Umsatz FROM kunden WHERE nr < 10 ORDER BY nr";
  w.SetStatement(sql);
  ASSERT_TRUE(w.NextEnabled);
  w.Next();
  ASSERT_EQ(w.Page, TBmwPage::Mapping) << "no text page for a statement";
  EXPECT_EQ(w.SourceNames(), (std::vector<std::string>{"Nr", "Name", "Ort", "Umsatz"}));
  EXPECT_TRUE(w.SameNameEnabled);
  w.AutoAssign();
  // A line with an equals sign is an assigned column. Id stands alone because the statement
  // returns nothing for it.
  EXPECT_EQ(w.TargetLines, (std::vector<std::string>{"Id", "Nr=Nr", "Name=Name", "Ort=Ort", "Umsatz=Umsatz"}));
  w.Next();
  ASSERT_EQ(w.Page, TBmwPage::Mode);
  w.Next();
  ASSERT_EQ(w.Page, TBmwPage::Transfer);
  // On the transfer page Next runs the import and fills ResultLines; the steps before it only
  // choose settings.
  w.Next();
  ASSERT_FALSE(w.ResultLines.empty());
  EXPECT_EQ(w.ResultLines[0], "Der Import/Export wurde erfolgreich abgeschlossen.")
      << (w.ResultLines.size() > 1 ? w.ResultLines[1] : "");
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_TRUE(host.Messages.empty()) << host.Messages[0];
  const auto expected = dsn.Rows("SELECT nr, name, ort, umsatz FROM kunden WHERE nr < 10 ORDER BY nr");
  // Rows 7, 8 and 9 are expected. Checking the count first keeps two empty lists from passing as
  // equal.
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(TableRows(*t), expected);
}

// Goes through the failures in order with one wizard and one source: a cancelled login, an unknown
// data source, a listing without a connection and a refused statement. The error count rises by
// one with each except the cancelled login.
TEST_F(OdbcSourceTest, ARefusedConnectionOrStatementLeavesTheWizardOnItsFirstPage) {
  auto t = Target();
  std::vector<std::string> errors;
  // The login callback holds these two variables by reference, so changing them between the calls
  // changes how the next attempt ends.
  bool cancel = true;
  std::string name = "Fehlt_nicht_da";
  TOdbcExternalSource source(
      [&](TOdbcLogin& login) {
        login.DataSourceName = name;
        // The name is filled in even when the login is cancelled; the false result alone must stop
        // the attempt.
        return !cancel;
      },
      [&](const std::string& text) { errors.push_back(text); });
  TBatchMoveWizard w(host, &source);
  w.SetDataSet(*t);
  w.SetDirection(0);
  w.Show();
  w.ChooseExternal(true);
  EXPECT_FALSE(source.Connected()) << "cancelled";
  EXPECT_TRUE(errors.empty());
  cancel = false;
  w.ChooseExternal(true);
  EXPECT_FALSE(source.Connected()) << "no such data source";
  EXPECT_EQ(errors.size(), 1u);
  name = dsn.Name();
  w.ChooseExternal(true);
  ASSERT_TRUE(source.Connected());
  source.Disconnect();
  // The list starts with an entry to show that a failed listing empties it instead of leaving old
  // names behind.
  std::vector<std::string> names{"alt"};
  source.TableNames(names, false);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(errors.size(), 2u) << "a listing without a connection is shown";
  // The connection was closed above, so it has to be made again before a statement can reach the
  // driver.
  w.ChooseExternal(true);
  ASSERT_TRUE(source.Connected());
  w.SetStatement("SELECT * FROM fehlt");
  // The statement is tried when the page is left. The table fehlt doesn't exist, so the wizard
  // stays where it is and the source isn't active.
  w.Next();
  EXPECT_EQ(w.Page, TBmwPage::DataSource);
  EXPECT_FALSE(source.Active());
  EXPECT_EQ(errors.size(), 3u) << "the driver's refusal is shown";
  t->Open();
  // None of the failed attempts may have written a row to the target.
  EXPECT_EQ(t->RecordCount(), 0);
}

}  // namespace
}  // namespace cvd::tools
