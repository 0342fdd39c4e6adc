// Foreign-key rules against SQLite: the same three tables, the same rows
// and the same changes must leave the same rows in both (SQLite with
// PRAGMA foreign_keys, ON DELETE/UPDATE CASCADE for rule 3 and RESTRICT for
// rule 0).
#include "engine/session/database/integrity.h"

#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "engine/foundation/schema/named_defs.h"
#include "engine/foundation/testing/test_scale.h"
#include "engine/session/database/tests/database_fixture.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/tablefile/data_file.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

using TRow = std::tuple<int32_t, int32_t>;  // own key, referenced key
using TRows = std::vector<TRow>;

constexpr uint8_t kNoAction = TCvdEngineForeignKeyDef::kNoAction;
constexpr uint8_t kCascade = TCvdEngineForeignKeyDef::kCascade;

// The reference: one in-memory SQLite database.
class TSqlite {
 public:
  TSqlite() {
    EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    Exec("PRAGMA foreign_keys = ON");
  }
  ~TSqlite() { sqlite3_close(db_); }
  // SQLITE_OK or the failure (a refused constraint: SQLITE_CONSTRAINT).
  int Exec(const std::string& sql) {
    char* message = nullptr;
    const int r = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    sqlite3_free(message);
    // The low byte is the primary result code, so an extended one such as 787 (a foreign key
    // constraint) becomes 787 & 0xFF = 19, SQLITE_CONSTRAINT.
    return r & 0xFF;
  }
  // Table and column names go into the statement unquoted, so they must be plain identifiers. A
  // NULL column would be read as 0.
  TRows Rows(const std::string& table, const std::string& key, const std::string& ref) {
    TRows rows;
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "SELECT " + key + ", " + ref + " FROM " + table;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW)
      rows.emplace_back(sqlite3_column_int(stmt, 0), sqlite3_column_int(stmt, 1));
    sqlite3_finalize(stmt);
    // A SELECT without ORDER BY promises no order; OurRows sorts the same way, so the two lists
    // can be compared element by element.
    std::sort(rows.begin(), rows.end());
    return rows;
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string SqlRule(uint8_t rule) { return rule == kCascade ? "CASCADE" : "RESTRICT"; }

// Customers (Kunde), their orders (Auftrag), the orders' items (Position),
// and invoices (Rechnung) that refuse to lose their customer.
class Integrity : public TNoDatabaseFixture {
 protected:
  // One table of the schema, defined alike on both sides. An empty Parent means that Ref is a
  // plain value column and that Rule goes unused, as for Kunde. Handle stays 0 until SetUp has
  // opened the table.
  struct TTable {
    std::string Name, Key, Ref, Parent;
    uint8_t Rule = kCascade;
    int16_t Handle = 0;
  };

  void SetUp() override {
    TNoDatabaseFixture::SetUp();
    // Parents stand before their children, and the list is complete before the first Define, which
    // looks up the parent's key column in it.
    tables = {{"Kunde", "KNr", "Wert", "", kCascade},
              {"Auftrag", "ANr", "KNr", "Kunde", kCascade},
              {"Position", "PNr", "ANr", "Auftrag", kCascade},
              {"Rechnung", "RNr", "KNr", "Kunde", kNoAction}};
    for (const TTable& t : tables) Define(t);
    ASSERT_EQ(OpenAt(dir_.EngineName()), 0);
    // Parents first: each child finds its parent open.
    for (TTable& t : tables) {
      t.Handle = Open(t.Name);
      ASSERT_GT(t.Handle, 0) << t.Name << ": " << session_->Services().ErrorText();
    }
  }

  // Creates the table twice, in SQLite and as a .dat file, with one rule serving both delete and
  // update. For Auftrag the SQL becomes CREATE TABLE Auftrag (ANr INTEGER PRIMARY KEY, KNr INTEGER
  // REFERENCES Kunde(KNr) ON DELETE CASCADE ON UPDATE CASCADE); the closing parenthesis is added
  // only when it is run.
  void Define(const TTable& t) {
    TCvdNamedDefs keys, foreign;
    keys.Add(std::make_unique<TCvdCandidateKeyDef>("PK_" + t.Name, t.Key, true));
    std::string sql =
        "CREATE TABLE " + t.Name + " (" + t.Key + " INTEGER PRIMARY KEY, " + t.Ref + " INTEGER";
    if (!t.Parent.empty()) {
      const TTable& parent = Find(t.Parent);
      foreign.Add(TCvdEngineForeignKeyDef::CreateFromNames("fk_" + t.Name, t.Ref, t.Parent,
                                                           parent.Key, t.Rule, t.Rule));
      sql += " REFERENCES " + t.Parent + "(" + parent.Key + ") ON DELETE " + SqlRule(t.Rule) +
             " ON UPDATE " + SqlRule(t.Rule);
    }
    ASSERT_EQ(sqlite.Exec(sql + ")"), SQLITE_OK) << sql;
    MakeTable(t.Name + ".dat", {{t.Key, ctLongInt, 0, 0, ""}, {t.Ref, ctLongInt, 0, 0, ""}}, &keys,
              &foreign);
  }

  // The name must be in the list, as the result of the search is dereferenced unchecked. The
  // reference points into the vector and ends with its element.
  TTable& Find(const std::string& name) {
    return *std::find_if(tables.begin(), tables.end(),
                         [&](const TTable& t) { return t.Name == name; });
  }

  // The same insert on both sides: ours answers the append's result, SQLite
  // its result; both must agree on success.
  int32_t Insert(const std::string& name, int32_t key, int32_t ref) {
    TTable& t = Find(name);
    TCvdRelation& r = *session_->GetRelation(t.Handle);
    std::vector<uint8_t> record(r.GetRecordSize());
    r.InitRecord(record.data());
    r.PutIntegerValue(record.data(), 1, false, key);
    r.PutIntegerValue(record.data(), 2, false, ref);
    // The append runs only inside a write bracket. If BeginWrite fails, its code stays in the
    // result and counts as a refusal in the comparison below.
    int32_t ours = r.BeginWrite();
    if (ours == 0) {
      ours = r.AppendRecord(record.data());
      r.EndWrite();
    }
    const int theirs = sqlite.Exec("INSERT INTO " + name + " VALUES (" + std::to_string(key) +
                                   ", " + std::to_string(ref) + ")");
    // An append answers the new record's number, so success is a value above 0, unlike Delete and
    // Update, where it is exactly 0.
    EXPECT_EQ(ours > 0, theirs == SQLITE_OK) << name << " " << key << " -> " << ref << ": " << ours;
    return ours;
  }

  // Puts the default accessor of Name on the record whose key is Key.
  TCvdAccessor& At(const std::string& name, int32_t key) {
    // This accessor belongs to the session and is the same one on every call for a table, so a
    // later call moves the position an earlier caller was given. The scan reads record by record
    // and needs no index.
    TCvdAccessor& rows = *session_->GetAccessor(Find(name).Handle);
    TCvdRelation& relation = rows.GetRelation();
    for (int16_t r = rows.First(); r == 0; r = rows.Next()) {
      int32_t value = 0;
      relation.GetIntegerValue(rows.GetRecordBuffer(), 1, value);
      if (value == key) return rows;
    }
    ADD_FAILURE() << name << " has no key " << key;
    return rows;
  }

  // Runs the delete on both sides and compares only whether it succeeded; which rows a cascade
  // removed is left to ExpectSameRows. SQLite reports success even when no row matches, so a
  // missing key shows up through the failure in At.
  int16_t Delete(const std::string& name, int32_t key) {
    const int16_t ours = At(name, key).Delete();
    const int theirs = sqlite.Exec("DELETE FROM " + name + " WHERE " + Find(name).Key + " = " +
                                   std::to_string(key));
    EXPECT_EQ(ours == 0, theirs == SQLITE_OK) << "delete " << name << " " << key << ": " << ours;
    return ours;
  }

  // Column 1 is the key, column 2 the reference (or a plain value).
  int16_t Update(const std::string& name, int32_t key, int column, int32_t value) {
    TCvdAccessor& rows = At(name, key);
    // Edit comes first, then the change in the accessor's own buffer, then Post, which writes it
    // and meets the key rules. A refused Post is followed by Cancel, so that the shared accessor
    // is not left in the middle of an edit.
    int16_t ours = rows.Edit();
    if (ours == 0) {
      rows.GetRelation().PutIntegerValue(rows.GetRecordBuffer(), column, false, value);
      ours = rows.Post();
      if (ours < 0) rows.Cancel();
    }
    const TTable& t = Find(name);
    // The WHERE clause names the old key, also when column 1 is the one being changed.
    const int theirs =
        sqlite.Exec("UPDATE " + name + " SET " + (column == 1 ? t.Key : t.Ref) + " = " +
                    std::to_string(value) + " WHERE " + t.Key + " = " + std::to_string(key));
    EXPECT_EQ(ours == 0, theirs == SQLITE_OK) << "update " << name << " " << key << ": " << ours;
    return ours;
  }

  TRows OurRows(const std::string& name) {
    TRows rows;
    // A separate accessor on the same handle leaves the position of the default one, which At
    // uses, where it was.
    TCvdAccessor accessor(session_->Services(), "Test_Temp",
                          static_cast<uint16_t>(Find(name).Handle));
    TCvdRelation& relation = accessor.GetRelation();
    for (int16_t r = accessor.First(); r == 0; r = accessor.Next()) {
      int32_t key = 0, ref = 0;
      relation.GetIntegerValue(accessor.GetRecordBuffer(), 1, key);
      relation.GetIntegerValue(accessor.GetRecordBuffer(), 2, ref);
      rows.emplace_back(key, ref);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Compares every table still in the list, not just the one changed, so a cascade that stops
  // early or reaches too far is seen.
  void ExpectSameRows(const std::string& step) {
    for (const TTable& t : tables)
      EXPECT_EQ(OurRows(t.Name), sqlite.Rows(t.Name, t.Key, t.Ref)) << t.Name << " after " << step;
  }

  std::vector<TTable> tables;
  TSqlite sqlite;
};

TEST_F(Integrity, ThreeLevelCascadeGivesTheRowsOfSqlite) {
  const int scale = testing_support::TestScale();
  const int customers = 12 * scale, orders = 40 * scale, items = 120 * scale;
  // The fixed seed gives the same sequence of choices on each run, so a failure can be repeated.
  std::mt19937 random(4711);
  for (int k = 1; k <= customers; ++k) Insert("Kunde", k, k * 10);
  // Orders get the keys from 101 on, and items below refer to 101 + random() % orders. At scale 1
  // that is 101 to 140, exactly the orders that exist, so no insert is refused.
  for (int a = 1; a <= orders; ++a)
    Insert("Auftrag", 100 + a, 1 + static_cast<int32_t>(random() % customers));
  for (int p = 1; p <= items; ++p)
    Insert("Position", 1000 + p, 101 + static_cast<int32_t>(random() % orders));
  ExpectSameRows("filling");

  // Deletes and key changes at every level, each followed down.
  for (int round = 0; round < 4 * scale; ++round) {
    TRows live = sqlite.Rows("Kunde", "KNr", "Wert");
    // At least two customers are needed: one is deleted now, and another must remain for the
    // renumbering and for the plain column change after the loop.
    if (live.size() < 2) break;
    const int32_t doomed = std::get<0>(live[random() % live.size()]);
    EXPECT_EQ(Delete("Kunde", doomed), 0);
    ExpectSameRows("deleting customer " + std::to_string(doomed));

    live = sqlite.Rows("Kunde", "KNr", "Wert");
    const int32_t moved = std::get<0>(live[random() % live.size()]);
    EXPECT_EQ(Update("Kunde", moved, 1, moved + 5000), 0);
    ExpectSameRows("renumbering customer " + std::to_string(moved));

    const TRows orderRows = sqlite.Rows("Auftrag", "ANr", "KNr");
    // Cascades from deleted customers may have taken the last order; the modulo below would then
    // divide by zero.
    if (orderRows.empty()) continue;
    const int32_t order = std::get<0>(orderRows[random() % orderRows.size()]);
    EXPECT_EQ(Update("Auftrag", order, 1, order + 7000), 0);
    ExpectSameRows("renumbering order " + std::to_string(order));
    // The order is now known by its new key: order 117 became 7117 and its items followed, so
    // deleting 7117 must take those items along.
    EXPECT_EQ(Delete("Auftrag", order + 7000), 0);
    ExpectSameRows("deleting order " + std::to_string(order));
  }
  // A change of a column no key refers to runs no rule.
  const int32_t any = std::get<0>(sqlite.Rows("Kunde", "KNr", "Wert").front());
  EXPECT_EQ(Update("Kunde", any, 2, -1), 0);
  ExpectSameRows("changing a plain column");
}

TEST_F(Integrity, RefusingRuleKeepsEveryRowAndChildrenNeedTheirParent) {
  Insert("Kunde", 1, 10);
  Insert("Kunde", 2, 20);
  Insert("Auftrag", 101, 1);
  Insert("Rechnung", 501, 1);
  // No customer 9: 179 with the key's name.
  EXPECT_EQ(Insert("Rechnung", 502, 9), -179);
  EXPECT_EQ(session_->Services().ErrorText(), "fk_Rechnung");
  EXPECT_EQ(Insert("Auftrag", 102, 9), -179);
  // An invoice holds customer 1: neither deleted nor renumbered, and the
  // cascade to its orders does not start.
  EXPECT_EQ(Delete("Kunde", 1), -180);
  EXPECT_EQ(session_->Services().ErrorCode(), -180);
  EXPECT_EQ(session_->Services().ErrorText(), "fk_Rechnung");
  EXPECT_EQ(Update("Kunde", 1, 1, 11), -180);
  // A child moved to a missing parent is refused too.
  EXPECT_EQ(Update("Rechnung", 501, 2, 9), -179);
  // Other columns and other customers are free.
  EXPECT_EQ(Update("Kunde", 1, 2, 99), 0);
  EXPECT_EQ(Delete("Kunde", 2), 0);
  ExpectSameRows("refusals");
}

TEST_F(Integrity, OnlyTablesOpenInTheSessionTakePart) {
  Insert("Kunde", 1, 10);
  Insert("Rechnung", 501, 1);
  TTable& invoices = Find("Rechnung");
  ASSERT_EQ(session_->CloseRelation(invoices.Handle, false, true), 0);
  // Rechnung is the last entry, so this takes it out of the list; the reference invoices must not
  // be used afterwards.
  tables.pop_back();
  TCvdAccessor& rows = At("Kunde", 1);
  // Deletes through the accessor rather than the Delete helper, since SQLite still holds invoice
  // 501 and would refuse, and the two sides would disagree by design.
  EXPECT_EQ(rows.Delete(), 0);
}

TEST_F(Integrity, ChildWithoutItsParentOpenAnswers6) {
  Insert("Kunde", 1, 10);
  // The parent goes while its child stays open.
  TTable& orders = Find("Auftrag");
  TTable& items = Find("Position");
  ASSERT_EQ(session_->CloseRelation(items.Handle, false, true), 0);
  ASSERT_EQ(session_->CloseRelation(orders.Handle, false, true), 0);
  items.Handle = Open("Position");
  ASSERT_GT(items.Handle, 0);
  // Opening Position has brought its parent back under a handle the fixture does not hold, so it
  // is looked up by name before being closed.
  ASSERT_EQ(session_->CloseRelation(session_->FindRelation("Auftrag"), false, true), 0);
  TCvdRelation& r = *session_->GetRelation(items.Handle);
  std::vector<uint8_t> record(r.GetRecordSize());
  r.InitRecord(record.data());
  r.PutIntegerValue(record.data(), 1, false, 1001);
  r.PutIntegerValue(record.data(), 2, false, 101);
  ASSERT_EQ(r.BeginWrite(), 0);
  // The missing table gives -6, distinct from the -179 for a parent that is open but lacks the
  // key.
  EXPECT_EQ(r.AppendRecord(record.data()), -6);
  r.EndWrite();
}

TEST_F(Integrity, ViewListsEveryForeignKeyWithItsRules) {
  const int16_t view = OpenReferentialConstraintsView(*session_);
  ASSERT_GT(view, 0) << session_->Services().ErrorText();
  TCvdAccessor rows(session_->Services(), "Test_Temp", static_cast<uint16_t>(view));
  TCvdRelation& relation = rows.GetRelation();
  std::vector<std::string> seen;
  for (int16_t r = rows.First(); r == 0; r = rows.Next()) {
    std::string line;
    for (int c = 1; c <= 7; ++c) {
      std::string text;
      relation.GetValueText(rows.GetRecordBuffer(), c, text);
      line += (c > 1 ? "|" : "") + text;
    }
    seen.push_back(line);
  }
  // Sorting keeps the check independent of the order in which the view lists the keys. Kunde has
  // no line, as it refers to no other table.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen,
            (std::vector<std::string>{"Auftrag|fk_Auftrag|Kunde|KNr|KNr|Cascade|Cascade",
                                      "Position|fk_Position|Auftrag|ANr|ANr|Cascade|Cascade",
                                      "Rechnung|fk_Rechnung|Kunde|KNr|KNr|NoAction|NoAction"}));
}

TEST(ForeignKeyRules, SetNullAndSetDefaultAreRefusedWhereKeysAreDefined) {
  TCvdServices services(1);
  struct Case {
    uint8_t Update, Delete;
    int16_t Expected;
  };
  // Only 0 and 3 pass, in either position. One other value is enough to refuse the definition,
  // even beside a permitted rule: update 3 with delete 1 gives -187.
  for (const Case& c : {Case{0, 0, 0}, Case{3, 3, 0}, Case{0, 3, 0}, Case{1, 0, -187},
                        Case{0, 2, -187}, Case{3, 1, -187}, Case{4, 0, -187}}) {
    TCvdNamedDefs keys;
    keys.Add(std::make_unique<TCvdCandidateKeyDef>("PK", "Nr", true));
    keys.Add(TCvdEngineForeignKeyDef::CreateFromNames("fk_x", "A", "T", "B", c.Update, c.Delete));
    // Clears what the case before left, so that the text checked below comes from this one.
    services.ClearError();
    EXPECT_EQ(CheckForeignKeyRules(services, keys), c.Expected) << int(c.Update) << int(c.Delete);
    if (c.Expected < 0) {
      EXPECT_EQ(services.ErrorText(), "fk_x");
    }
  }
}

TEST_F(Integrity, CheckTablesReportsIntoCheckResults) {
  // Records that no index knows of: each check reports its indexes.
  for (const std::string name : {"Kunde", "Auftrag"}) {
    auto& table = *session_->TableOf(Find(name).Handle);
    std::vector<uint8_t> record(table.GetRecordSize());
    table.InitRecord(record.data());
    ASSERT_EQ(table.BeginWrite(), 0);
    // Appending straight to the data file goes past the relation's own append, so the record is
    // stored but entered in no index.
    ASSERT_GT(table.DataFile().AppendRecord(record.data()), 0);
    ASSERT_EQ(table.EndWrite(), 0);
  }
  // No table is open under handle 200, and the answer is 0 rather than a handle to results. Handle
  // 0, in the next call, stands for all tables.
  EXPECT_EQ(CheckTables(*session_, 200), 0);
  const int16_t all = CheckTables(*session_, 0);
  ASSERT_GT(all, 0) << session_->Services().ErrorText();
  TCvdRelation& results = *session_->GetRelation(all);
  EXPECT_EQ(results.Name().substr(0, 13), "CheckResults_");
  TCvdAccessor rows(session_->Services(), "Test_Temp", static_cast<uint16_t>(all));
  std::vector<std::string> names;
  for (int16_t r = rows.First(); r == 0; r = rows.Next()) {
    std::string name;
    results.GetValueText(rows.GetRecordBuffer(), 1, name);
    // A table can have several result rows, so each name is kept once. Position and Rechnung were
    // left alone and must not appear.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Auftrag", "Kunde"}));

  const int16_t one = CheckTables(*session_, Find("Auftrag").Handle);
  ASSERT_GT(one, 0);
  TCvdAccessor oneRows(session_->Services(), "Test_Temp", static_cast<uint16_t>(one));
  int count = 0;
  for (int16_t r = oneRows.First(); r == 0; r = oneRows.Next()) {
    std::string name;
    session_->GetRelation(one)->GetValueText(oneRows.GetRecordBuffer(), 1, name);
    EXPECT_EQ(name, "Auftrag");
    ++count;
  }
  // Without this, an empty result would pass, as the loop would have compared nothing.
  EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace cvd::test
