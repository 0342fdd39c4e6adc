// The ODBC import from a real data source (an SQLite file behind the SQLite
// ODBC driver) into engine tables; what arrived is compared with what
// SQLite itself reads from the file.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

#include "app/shell/odbcimport/odbc_import.h"
#include "data/components/testing/components_testing.h"
#include "engine/storage/cache/page_manager.h"
#include "platform/odbc/testing/sqlite_dsn.h"
#include "platform/os/text_codec.h"

namespace cvd::shell {
namespace {

using data::TCvdTable;
using odbc::testing::TSqliteDsn;

// Takes the running hash as a parameter, so rows can be chained into one sum. The unsigned char
// keeps bytes above 127 from being sign-extended, and the multiplication wraps at 64 bits by
// design of unsigned arithmetic.
std::uint64_t Fnv1a(const std::string& text, std::uint64_t hash = 1469598103934665603ULL) {
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
  return hash;
}

// Two lower-case digits per byte, so the bytes 00 ff become "00ff". The third char of the buffer
// holds the terminator.
std::string Hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

class OdbcImportTest : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so without a usable driver the base fixture isn't set up and
    // the test body doesn't run.
    if (!dsn.Available()) GTEST_SKIP() << dsn.Problem();
    TComponentsTest::SetUp();
  }

  // An engine table with one column of each type the query maps, in the
  // order of the source's columns; Nr is an AutoInc column.
  std::unique_ptr<TCvdTable> MakeDestination(bool uniqueNr = false) {
    // The column order is a contract: the import matches by position, and Canonical chooses its
    // format by the same numbers.
    auto t = std::make_unique<TCvdTable>();
    t->SetDatabaseName(DatabaseName());
    t->SetTableName("Ziel");
    t->SetTableLevel(5);
    t->Capacity = 20000;
    t->FieldDefsCvd().Add("Nr", TCvdDataType::dtAutoInc);
    t->FieldDefsCvd().Add("Name", TCvdDataType::dtString, false, 30);
    t->FieldDefsCvd().Add("Klein", TCvdDataType::dtSmallInt);
    t->FieldDefsCvd().Add("Zahl", TCvdDataType::dtInteger);
    t->FieldDefsCvd().Add("Gross", TCvdDataType::dtLargeInt);
    t->FieldDefsCvd().Add("Betrag", TCvdDataType::dtFloat).SetPrecision(2);
    t->FieldDefsCvd().Add("Aktiv", TCvdDataType::dtBoolean);
    t->FieldDefsCvd().Add("Tag", TCvdDataType::dtDate);
    t->FieldDefsCvd().Add("Zeit", TCvdDataType::dtTime);
    t->FieldDefsCvd().Add("Stempel", TCvdDataType::dtDateTime);
    t->FieldDefsCvd().Add("Notiz", TCvdDataType::dtMemo);
    t->FieldDefsCvd().Add("Daten", TCvdDataType::dtBlob);
    // With this index a repeated Nr makes the append fail, which the failure test relies on.
    if (uniqueNr) t->IndexDefs().Add("pk", "Nr", db::ixPrimary | db::ixUnique);
    t->CreateTable();
    t->Open();
    return t;
  }

  void MakeSource(int rows) {
    dsn.Exec(
        "CREATE TABLE quelle (id INTEGER, name VARCHAR(30), klein SMALLINT, zahl INTEGER, gross BIGINT,"
        " betrag DOUBLE, aktiv BIT, tag DATE, zeit TIME, stempel TIMESTAMP, notiz TEXT, daten BLOB)");
    // One transaction around all inserts; SQLite would otherwise commit each statement by itself,
    // which is slow for thousands of rows.
    std::string sql = "BEGIN;";
    char line[512];
    for (int i = 1; i <= rows; ++i) {
      // Every 97th row has no values beside its id; ids leave gaps, so a
      // renumbering would show.
      if (i % 97 == 0) {
        std::snprintf(line, sizeof line, "INSERT INTO quelle (id) VALUES (%d);", 3 * i);
      } else {
        // The values stay valid for every i: klein lies in -30000..29999, days end at 28, and
        // gross exceeds 32 bits from the first row on. Row 1 gives id 3, klein -29999, zahl 993,
        // betrag 1.01, tag 1901-02-02, zeit 01:01:07, stempel 1991-02-02 05:03:11 and the blob 01
        // 00 00 ff, whose zero bytes would expose a copy that stops at a terminator.
        std::snprintf(line, sizeof line,
                      "INSERT INTO quelle VALUES (%d, 'Kunde %d Grüße', %d, %d, %" PRId64
                      ", %d.%02d, %d, '%04d-%02d-%02d', '%02d:%02d:%02d', '%04d-%02d-%02d %02d:%02d:%02d',"
                      " 'Notiz ä %d', x'%02x00%02xff');",
                      3 * i, i, (i % 60000) - 30000, i * 1000 - 7, std::int64_t{i} * INT64_C(3000000007), i, i % 100, i % 2,
                      1900 + i % 200, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60, 1990 + i % 40,
                      1 + i % 12, 1 + i % 28, (i * 5) % 24, (i * 3) % 60, (i * 11) % 60, i, i % 256,
                      (i / 256) % 256);
      }
      sql += line;
    }
    dsn.Exec(sql + "COMMIT;");
  }

  // One text per row of what SQLite holds, in the canonical form below.
  std::vector<std::string> SourceRows() {
    std::vector<std::string> out;
    // The CASE expressions keep NULL apart from real values: SQLite's printf would turn it into
    // 0.00 and hex into an empty text.
    for (const auto& r : dsn.Rows(
             "SELECT id, name, klein, zahl, gross, CASE WHEN betrag IS NULL THEN NULL ELSE printf('%.2f', betrag) END,"
             " aktiv, tag, zeit, stempel, notiz, CASE WHEN daten IS NULL THEN NULL ELSE hex(daten) END"
             " FROM quelle ORDER BY id")) {
      std::string line;
      for (size_t i = 0; i < r.size(); ++i) {
        std::string v = r[i];
        // SQLite delivers name and notiz as UTF-8 while the table's text is compared in ANSI, so
        // the umlauts need converting first.
        if (v != "NULL" && (i == 1 || i == 10)) v = os::Utf8ToAnsi(v);
        if (v != "NULL" && i == 11) {
          // SQLite's hex writes capitals, Hex above small letters.
          for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        line += v + "|";
      }
      out.push_back(line);
    }
    return out;
  }

  // Must produce, column by column, exactly the text SourceRows builds; a change to one format
  // needs the same change in the other.
  static std::string Canonical(db::TField& f, int column) {
    if (f.IsNull()) return "NULL";
    char text[64];
    switch (column) {
      case 5:
        std::snprintf(text, sizeof text, "%.2f", f.AsFloat());
        return text;
      case 6:
        return f.AsBoolean() ? "1" : "0";
      case 7:
      case 9: {
        int y = 0, m = 0, d = 0;
        db::DecodeDate(f.AsDateTime(), y, m, d);
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
        // Columns 7 and 9 share the date part; a plain date is finished here.
        if (column == 7) return text;
        const db::TTimeStamp stamp = db::DateTimeToTimeStamp(f.AsDateTime());
        // Time counts milliseconds since midnight. 18191000 gives s = 18191, which prints as
        // 05:03:11.
        const int s = stamp.Time / 1000;
        // The date fills ten characters, so the time starts at offset 10 and overwrites the
        // terminator.
        std::snprintf(text + 10, sizeof text - 10, " %02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
        return text;
      }
      case 8: {
        const int s = db::DateTimeToTimeStamp(f.AsDateTime()).Time / 1000;
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
        return text;
      }
      case 11:
        return Hex(f.AsString());
      default:
        return f.AsString();
    }
  }

  // Reads in the table's own order, so a comparison with SourceRows holds only if the rows were
  // appended by ascending id.
  std::vector<std::string> TableRows(TCvdTable& table) {
    std::vector<std::string> out;
    table.First();
    while (!table.Eof()) {
      std::string line;
      for (int i = 0; i < table.FieldCount(); ++i) line += Canonical(table.Fields()[i], i) + "|";
      out.push_back(line);
      table.Next();
    }
    return out;
  }

  TSqliteDsn dsn;
};

TEST_F(OdbcImportTest, TenThousandRowsOfEveryMappedTypeArriveComplete) {
  // Enough rows for 103 of the empty ones, since every 97th has only an id.
  constexpr int kRows = 10000;
  // Ten thousand appends, each synced, would test the disk rather than the
  // import.
  struct TNoSync {
    // The member initializer runs before the constructor body, so the old setting is saved before
    // it is switched off. The destructor restores it even when an ASSERT leaves the test early.
    TCvdDurability was = TableDurability();
    TNoSync() { SetTableDurability(TCvdDurability::Off); }
    ~TNoSync() { SetTableDurability(was); }
  } noSync;
  MakeSource(kRows);
  auto table = MakeDestination();
  TLmxODBCImport import;
  import.SetDestination(table.get());
  import.Connect(dsn.Name(), "", "");
  import.SetSQL("SELECT * FROM quelle ORDER BY id");
  import.Execute();
  EXPECT_EQ(import.BatchMove().MovedCount, kRows);
  EXPECT_EQ(table->RecordCount(), kRows);

  const std::vector<std::string> want = SourceRows();
  const std::vector<std::string> have = TableRows(*table);
  // An ASSERT, because the loop below indexes both lists by the size of want.
  ASSERT_EQ(have.size(), want.size());
  std::uint64_t wantSum = 1469598103934665603ULL, haveSum = wantSum;
  for (size_t i = 0; i < want.size(); ++i) {
    wantSum = Fnv1a(want[i], wantSum);
    haveSum = Fnv1a(have[i], haveSum);
    if (want[i] != have[i]) ADD_FAILURE() << "row " << i + 1 << "\n want " << want[i] << "\n have " << have[i];
    // Stops at the first differing row, so one shifted row doesn't print thousands of failures. An
    // EXPECT that failed earlier also ends the loop after its first pass.
    if (HasFailure()) break;
  }
  EXPECT_EQ(haveSum, wantSum);
}

TEST_F(OdbcImportTest, AQueryWithoutRowsLeavesTheDestinationAsItWas) {
  MakeSource(5);
  auto table = MakeDestination();
  // A row that is already there shows that the empty import neither clears nor replaces the
  // contents.
  table->AppendRecord({db::TVariant(), "schon da"});
  TLmxODBCImport import;
  import.SetDestination(table.get());
  // No user and no password: opened without credentials and without a prompt.
  import.Connect(dsn.Name(), "", "");
  import.SetSQL("SELECT * FROM quelle WHERE id < 0");
  import.Execute();
  EXPECT_EQ(import.BatchMove().MovedCount, 0);
  EXPECT_EQ(table->RecordCount(), 1);
}

TEST_F(OdbcImportTest, FailuresRaiseToTheCallerAndKeepTheRowsAppendedBefore) {
  MakeSource(10);
  dsn.Exec("UPDATE quelle SET id = 3 WHERE id = 18");  // the 6th row repeats the first one's key
  auto table = MakeDestination(true);
  TLmxODBCImport import;
  import.SetDestination(table.get());
  // The same import object is used again after each failure, so this also checks that a failed
  // Connect or SetSQL leaves it usable.
  EXPECT_THROW(import.Connect("KeineQuelle", "", ""), db::EDatabaseError);
  import.Connect(dsn.Name(), "", "");
  EXPECT_THROW(import.SetSQL("SELECT * FROM fehlt"), db::EDatabaseError);
  import.SetSQL("SELECT * FROM quelle ORDER BY rowid");
  EXPECT_THROW(import.Execute(), db::EDatabaseError);
  // In rowid order the keys come as 3, 6, 9, 12, 15 and then 3 again, so five rows stay. Sorted by
  // id, the two 3s would meet at once and only one row would remain.
  EXPECT_EQ(table->RecordCount(), 5);
}

}  // namespace
}  // namespace cvd::shell
