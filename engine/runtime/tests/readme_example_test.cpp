// The example README.md points a newcomer to, kept as a test so that it
// cannot drift from the engine: a new database, a table created and filled
// through SQL, a SELECT read row by row, and a CorvoPL expression evaluated
// on the current record of the table.
//
// Run it with: (cd build/test && ctest -R '^ReadmeExample$')
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/session/session_list.h"
#include "engine/foundation/session/variant.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/runtime/engine.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/database.h"
#include "engine/session/database/sql_session.h"
#include "engine/session/database/table_maker.h"
#include "engine/sql/exec/statement.h"
#include "engine/storage/access/accessor.h"

namespace cvd::test {
namespace {

// CreateDatabase's kinds: a directory with a control file and a catalog, or
// (kCompoundDatabase) the whole database in one compound file.
constexpr int kDirectoryDatabase = 0;
// With the catalog's two tables, so that the database lists its tables.
constexpr bool kWithCatalog = true;
// The class id (coder) and the object handle (solver) of the script object
// whose members a text may name alone: none here.
constexpr int kNoCurrentClass = 0;
constexpr uint16_t kNoCurrentObject = 0;

class ReadmeExample : public ::testing::Test {
 protected:
  // ---- set-up: an engine and a session on it --------------------------------
  // Everything a program does before its first database is here. A program
  // builds one engine (it owns the language, the SQL dialect, the full-text
  // indexes and the other registries every session uses) and opens its
  // sessions on it.
  void SetUp() override {
    auto owned = std::make_unique<TCvdLocalSession>();
    session_ = owned.get();
    handle_ = Sessions().Add(std::move(owned));  // the session list owns it
    ASSERT_GT(handle_, 0);
    ASSERT_EQ(session_->Open(static_cast<TCvdSessionHandle>(handle_), engine_.Parts()), 0);
  }
  void TearDown() override {
    if (handle_ > 0) Sessions().Remove(handle_);  // closes the database too
  }
  // ---- end of the set-up -----------------------------------------------------

  // Runs one SQL text: the rows it changed (0 for a definition), or a
  // negative code with the reason in the session's error text.
  int32_t Sql(TCvdDatabaseSqlSession& sql, std::u16string_view text) {
    TCvdStatement statement(sql);
    if (const int16_t r = statement.Parse(text); r < 0) return r;
    if (const int16_t r = statement.Prepare(); r < 0) return r;
    return statement.Execute();
  }

  std::string Error() const { return session_->Services().ErrorText(); }

  testing_support::TTempDirectory dir_;  // a fresh folder, removed afterwards
  TCvdEngine engine_;                    // outlives the session
  TCvdLocalSession* session_ = nullptr;
  int handle_ = 0;
};

TEST_F(ReadmeExample, CreatesATableQueriesItAndEvaluatesAnExpression) {
  TCvdLocalSession& session = *session_;

  // 1. A database: a directory with a control file and a catalog, its
  //    tables not enciphered (so no key). Then open it.
  ASSERT_EQ(CreateDatabase(session, kDirectoryDatabase, dir_.EngineName(), kWithCatalog,
                           kNoEncryption, u""),
            0)
      << Error();
  session.DatabasePath = dir_.EngineName();
  ASSERT_EQ(OpenDatabase(session), 0) << Error();

  // 2. A table and its rows, through SQL. The SQL processor works on the
  //    session through this small adapter.
  TCvdDatabaseSqlSession sql(session);
  ASSERT_EQ(
      Sql(sql, u"CREATE TABLE parts (nr INTEGER, name VARCHAR(30), price FLOAT, qty INTEGER)"), 0)
      << Error();
  // Values reach SQL as parameters, never pasted into its text: the INSERT
  // is prepared once and run once per row.
  TCvdStatement insert(sql);
  ASSERT_EQ(insert.Parse(u"INSERT INTO parts VALUES (:nr, :name, :price, :qty)"), 0);
  ASSERT_GE(insert.Prepare(), 0) << Error();
  const struct {
    int nr;
    std::u16string_view name;
    double price;
    int qty;
  } parts[] = {{1, u"Bolt", 0.25, 400}, {2, u"Nut", 0.1, 0}, {3, u"Washer", 0.05, 1000}};
  for (const auto& part : parts) {
    TCvdVariant nr, name, price, qty;
    SetVariantInteger(nr, false, part.nr);
    SetVariantString(name, part.name, false);
    SetVariantFloat(price, false, mtFloat, part.price);
    SetVariantInteger(qty, false, part.qty);
    ASSERT_EQ(insert.SetParameter(u"nr", nr), 0);
    ASSERT_EQ(insert.SetParameter(u"name", name), 0);
    ASSERT_EQ(insert.SetParameter(u"price", price), 0);
    ASSERT_EQ(insert.SetParameter(u"qty", qty), 0);
    ASSERT_EQ(insert.Execute(), 1) << Error();  // one row inserted
  }

  // 3. A query. Its result is a relation of the session; an accessor (a
  //    record pointer of our own) walks it, and each column reads as text.
  {
    TCvdStatement query(sql);
    ASSERT_EQ(query.Parse(u"SELECT name, price * qty FROM parts WHERE qty > 0 ORDER BY name"), 0);
    ASSERT_GE(query.Prepare(), 0) << Error();
    ASSERT_GE(query.Execute(), 0) << Error();
    std::vector<std::string> rows;
    TCvdAccessor reader(session.Services(), "Readme_Result", query.ResultHandle());
    for (int16_t r = reader.First(); r == 0; r = reader.Next()) {
      std::string name, total;
      // 1 for a value, 0 for NULL, negative for a failure.
      ASSERT_GE(reader.GetAsString(1, name), 0);
      ASSERT_GE(reader.GetAsString(2, total), 0);
      rows.push_back(name + " " + total);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"Bolt 100.00", "Washer 50.00"}));
  }  // the reader goes before the result it walks

  // 4. A CorvoPL expression on the current record of the table. First the
  //    table's handle in this session (found among its open tables, or
  //    opened, shared, with the rights to insert, modify, delete and
  //    restructure); the session's default accessor of that handle holds
  //    the record the language reads.
  const int16_t table = session.FindOrOpenTable("parts", kTableModeAllRights, "");
  ASSERT_GT(table, 0) << Error();
  TCvdAccessor& current = *session.GetAccessor(table);
  ASSERT_EQ(current.First(), 0);  // record 1: Bolt

  // Compile once to byte code, with "parts" as the table whose column
  // names the text may use without a table name...
  std::string code;
  TCvdRelationSet usedTables{};
  ASSERT_GE(session.GetCoder()->Compile(kNoCurrentClass, static_cast<uint16_t>(table), code,
                                        usedTables, u"Price * Qty + 1"),
            0)
      << Error();
  // ...then run the code as often as needed, on whatever record is current.
  auto& interpreter = *session.Services().LanguagePart<TCvdCoreSolver>();
  TCvdVariant value;
  ASSERT_EQ(interpreter.EvaluateDefault(kNoCurrentObject, code, value), 0) << Error();
  EXPECT_DOUBLE_EQ(value.AsFloat(), 0.25 * 400 + 1);

  ASSERT_EQ(current.Next(), 0);  // record 2: Nut, none in stock
  ASSERT_EQ(interpreter.EvaluateDefault(kNoCurrentObject, code, value), 0) << Error();
  EXPECT_DOUBLE_EQ(value.AsFloat(), 1.0);

  // 5. Done: closing the database closes its tables and query results.
  EXPECT_EQ(CloseDatabase(session), 0);
}

}  // namespace
}  // namespace cvd::test
