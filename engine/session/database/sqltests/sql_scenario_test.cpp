// A small shop built and used through SQL alone on a level-5 database:
// customers, orders and items with keys, checks, defaults and cascading
// foreign keys; every statement also runs in SQLite and both must answer
// alike. Where SQLite lacks a form (TOP, EXCEPT ALL), the expected rows
// come from SQLite's answers to the parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "engine/session/database/integrity.h"
#include "engine/session/database/sqltests/diff_world.h"

namespace cvd::test {
namespace {

// SQLite's spelling of a text of ours: no table level, dates as ISO texts.
std::string ScenarioSqliteText(std::string text) {
  if (const size_t at = text.find(" LEVEL 5"); at != std::string::npos) text.erase(at, 8);
  const std::string marker = "DATE '";
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    const size_t end = text.find('\'', at + marker.size());
    int day = 0, month = 0, year = 0;
    std::sscanf(text.c_str() + at + marker.size(), "%d.%d.%d", &day, &month, &year);
    char iso[16];
    std::snprintf(iso, sizeof iso, "'%04d-%02d-%02d'", year, month, day);
    text.replace(at, end + 1 - at, iso);
  }
  return text;
}

// The rows of A not matched one for one by rows of B (EXCEPT ALL), or
// matched (INTERSECT ALL).
TDiffRows ScenarioMultisetMinus(TDiffRows a, const TDiffRows& b, bool keepMatched) {
  TDiffRows result;
  TDiffRows rest = b;
  for (TDiffRow& row : a) {
    const auto at = std::find(rest.begin(), rest.end(), row);
    const bool matched = at != rest.end();
    if (matched) rest.erase(at);
    if (matched == keepMatched) result.push_back(std::move(row));
  }
  return result;
}

constexpr size_t kWholeRows = std::numeric_limits<size_t>::max();

class SqlScenarioTest : public TDiffWorld {
 protected:
  // A database's open binds the foreign-key rules to every table it
  // enters; this world attaches a bare directory, so it binds them here.
  void SetUp() override {
    TDiffWorld::SetUp();
    if (HasFatalFailure()) return;
    TCvdLocalSession* session = session_;
    session_->RelationCallbacks = [session](TCvdRelation& relation) {
      SetRelationCallbacks(*session, relation);
    };
  }
  // A statement both sides must carry out, with the same row count.
  void Both(const std::string& ours, const std::string& theirs = "") {
    SCOPED_TRACE(ours);
    const std::string sql = theirs.empty() ? ScenarioSqliteText(ours) : theirs;
    ASSERT_EQ(sqlite.Exec(sql), SQLITE_OK) << sql << ": " << sqlite.Error();
    const TDiffOutcome outcome = RunOurs(ours);
    EXPECT_GE(outcome.Code, 0) << outcome.Error;
    if (outcome.Code >= 0) {
      EXPECT_EQ(outcome.Changed, sqlite.Changes());
    }
  }
  // A statement both sides refuse.
  void Refused(const std::string& ours) {
    SCOPED_TRACE(ours);
    const std::string sql = ScenarioSqliteText(ours);
    ASSERT_NE(sqlite.Exec(sql), SQLITE_OK) << sql;
    const TDiffOutcome outcome = RunOurs(ours);
    EXPECT_LT(outcome.Code, 0);
  }
  // A query with SQLite's rows: as a multiset, or under ORDER BY in runs
  // of the first KeyCount columns.
  void Same(const std::string& ours, size_t keyCount = 0, const std::string& theirs = "") {
    SCOPED_TRACE(ours);
    const std::string sql = theirs.empty() ? ScenarioSqliteText(ours) : theirs;
    TDiffRows expected;
    ASSERT_TRUE(sqlite.Query(sql, expected)) << sql << ": " << sqlite.Error();
    Expect(ours, expected, keyCount);
  }
  void Expect(const std::string& ours, const TDiffRows& expected, size_t keyCount = 0) {
    const TDiffOutcome outcome = RunOurs(ours);
    ASSERT_GE(outcome.Code, 0) << outcome.Error;
    const bool same = keyCount > 0 ? DiffSameOrdered(outcome.Rows, expected, keyCount)
                                   : DiffSorted(outcome.Rows) == DiffSorted(expected);
    EXPECT_TRUE(same) << "here:\n" << DiffRowsText(outcome.Rows) << "SQLite:\n"
                      << DiffRowsText(expected);
  }
  TDiffRows Sqlite(const std::string& sql) {
    TDiffRows rows;
    EXPECT_TRUE(sqlite.Query(sql, rows)) << sql << ": " << sqlite.Error();
    return rows;
  }
  void SameTables() {
    for (const char* table : {"customers", "orders", "items"}) {
      Same(std::string("SELECT * FROM ") + table + " ORDER BY id", 1);
    }
  }

  void BuildShop() {
    Both("CREATE TABLE customers LEVEL 5 (id INTEGER NOT NULL, name VARCHAR(30) NOT NULL, "
         "city VARCHAR(20), email VARCHAR(40), since DATE, PRIMARY KEY (id), UNIQUE (email))");
    Both("CREATE TABLE orders LEVEL 5 (id INTEGER NOT NULL, cust INTEGER NOT NULL, placed DATE, "
         "status VARCHAR(10) DEFAULT 'open', PRIMARY KEY (id), "
         "FOREIGN KEY (cust) REFERENCES customers (id) ON DELETE CASCADE)");
    Both("CREATE TABLE items LEVEL 5 (id INTEGER NOT NULL, ord INTEGER NOT NULL, "
         "product VARCHAR(20) NOT NULL, qty INTEGER DEFAULT 1, price FLOAT, PRIMARY KEY (id), "
         "CONSTRAINT positive CHECK (qty > 0), "
         "FOREIGN KEY (ord) REFERENCES orders (id) ON DELETE CASCADE)");
    Both("CREATE INDEX ix_orders_cust ON orders (cust)");
    Both("CREATE INDEX ix_items_ord ON items (ord)");
    Both("CREATE INDEX ix_customers_city ON customers (city)");
    for (const char* row :
         {"1, 'Anna', 'Bonn', 'anna@x.de', DATE '1.3.2025'",
          "2, 'Bernd', 'Essen', 'bernd@x.de', DATE '10.5.2025'",
          "3, 'Clara', NULL, NULL, DATE '15.7.2025'", "4, 'Dieter', 'Bonn', 'dieter@x.de', NULL",
          "5, 'Eva', 'Koeln', 'eva@x.de', DATE '2.1.2026'",
          "6, 'Frank', 'Essen', 'frank@x.de', DATE '20.1.2026'"}) {
      Both(std::string("INSERT INTO customers VALUES (") + row + ")");
    }
    for (const char* row :
         {"101, 1, DATE '5.1.2026', 'paid'", "102, 1, DATE '10.2.2026', 'open'",
          "103, 2, DATE '11.2.2026', 'paid'", "104, 4, DATE '30.1.2026', 'sent'",
          "105, 5, DATE '1.3.2026', 'open'", "106, 2, NULL, 'open'"}) {
      Both(std::string("INSERT INTO orders VALUES (") + row + ")");
    }
    // The status takes its default.
    Both("INSERT INTO orders (id, cust, placed) VALUES (107, 6, DATE '1.3.2026')");
    for (const char* row :
         {"1001, 101, 'apple', 3, 1.25", "1002, 101, 'bread', 1, 2.5", "1003, 102, 'x_1', 2, 10",
          "1004, 103, '50%off', 1, NULL", "1005, 103, 'apple', 5, 1.25",
          "1006, 104, 'bread', 2, 2.75", "1007, 105, 'cheese', 1, 7.5", "1008, 105, 'xa1', 4, 0.5",
          "1009, 107, 'apple', 1, 1.5"}) {
      Both(std::string("INSERT INTO items VALUES (") + row + ")");
    }
    // The quantity takes its default.
    Both("INSERT INTO items (id, ord, product, price) VALUES (1010, 106, 'butter', 3.25)");
  }
};

TEST_F(SqlScenarioTest, ShopTablesKeepTheirConstraints) {
  ASSERT_NO_FATAL_FAILURE(BuildShop());
  SameTables();
  Refused("INSERT INTO customers VALUES (1, 'Doppelt', 'Bonn', 'neu@x.de', NULL)");
  Refused("INSERT INTO customers VALUES (7, 'Gerd', 'Bonn', 'anna@x.de', NULL)");
  Refused("INSERT INTO items VALUES (1011, 101, 'pear', 0, 1)");
  Refused("INSERT INTO orders VALUES (108, 99, NULL, 'open')");
  Refused("UPDATE items SET qty = 0 WHERE id = 1001");
  // Deliberately unlike SQLite: this engine's unique keys hold NULL as one
  // value, so a second customer without e-mail collides with Clara.
  const std::string secondNull = "INSERT INTO customers VALUES (7, 'Gerd', 'Bonn', NULL, NULL)";
  EXPECT_LT(RunOurs(secondNull).Code, 0) << secondNull;
  SameTables();
}

TEST_F(SqlScenarioTest, ShopQueriesGiveSqlitesRows) {
  ASSERT_NO_FATAL_FAILURE(BuildShop());
  // Joins of every kind.
  Same("SELECT c.name, o.id FROM customers c INNER JOIN orders o ON o.cust = c.id");
  Same("SELECT c.name, o.id FROM customers c LEFT JOIN orders o ON o.cust = c.id");
  Same("SELECT o.id, i.product FROM items i RIGHT JOIN orders o ON i.ord = o.id");
  Same("SELECT c.city, o.status FROM customers c FULL JOIN orders o "
       "ON c.id = o.cust AND o.status = 'open'");
  Same("SELECT c.id, o.id FROM customers c, orders o WHERE c.id < 3 AND o.id < 103");
  Same("SELECT c.name, o.id, i.product FROM customers c INNER JOIN orders o ON o.cust = c.id "
       "INNER JOIN items i ON i.ord = o.id WHERE i.qty > 1");
  // Predicates.
  Same("SELECT id, price FROM items WHERE price BETWEEN 1.25 AND 7.5");
  Same("SELECT name FROM customers WHERE city IN ('Bonn', 'Koeln')");
  Same("SELECT product FROM items WHERE product LIKE 'x\\_%' ESCAPE '\\'");
  Same("SELECT product FROM items WHERE product LIKE '%!%%' ESCAPE '!'");
  Same("SELECT name FROM customers WHERE id IN (SELECT cust FROM orders WHERE status = 'paid')");
  Same("SELECT name FROM customers c WHERE EXISTS "
       "(SELECT * FROM orders o WHERE o.cust = c.id AND o.placed >= DATE '1.2.2026')");
  Same("SELECT name FROM customers c WHERE NOT EXISTS (SELECT * FROM orders o WHERE o.cust = c.id)");
  // Grouping, DISTINCT, set operations.
  Same("SELECT ord, COUNT(*), SUM(qty), AVG(price), MIN(product), MAX(price) FROM items "
       "GROUP BY ord HAVING COUNT(*) > 1");
  Same("SELECT c.name, COUNT(*), SUM(i.qty) FROM customers c INNER JOIN orders o ON o.cust = c.id "
       "INNER JOIN items i ON i.ord = o.id GROUP BY c.name");
  Same("SELECT status, COUNT(*) FROM orders GROUP BY status ORDER BY status", 1);
  Same("SELECT DISTINCT city FROM customers");
  Same("SELECT DISTINCT product, qty FROM items");
  Same("SELECT cust FROM orders UNION SELECT id FROM customers WHERE city = 'Bonn'");
  Same("SELECT cust FROM orders UNION ALL SELECT id FROM customers WHERE city = 'Bonn'");
  Same("SELECT id FROM customers EXCEPT SELECT cust FROM orders");
  Same("SELECT cust FROM orders INTERSECT SELECT id FROM customers WHERE city = 'Essen'");
  // Order and TOP.
  Same("SELECT id, price FROM items ORDER BY id DESC", 1);
  Same("SELECT TOP 3 id, qty FROM items ORDER BY qty DESC, id", kWholeRows,
       "SELECT id, qty FROM items ORDER BY qty DESC, id LIMIT 3");
  Same("SELECT o.id, c.name FROM orders o INNER JOIN customers c ON c.id = o.cust "
       "ORDER BY 1 DESC",
       1);
}

// Faults met before, each in its smallest form.
TEST_F(SqlScenarioTest, ShopRegressions) {
  ASSERT_NO_FATAL_FAILURE(BuildShop());
  // NOT IN over a list or a subquery holding NULL is never true.
  Same("SELECT id FROM customers WHERE id NOT IN (1, NULL)");
  Same("SELECT id FROM customers WHERE city NOT IN (SELECT city FROM customers WHERE id >= 3)");
  Same("SELECT id FROM customers WHERE city NOT IN (SELECT city FROM customers WHERE id <= 2)");
  // A condition on the third table fails before one on the second: no
  // combination may be skipped.
  Same("SELECT c.id, o.id, i.id FROM customers c, orders o, items i "
       "WHERE i.qty = 1 AND o.status <> 'paid'");
  // ORDER BY on SELECT * sorts the result, not the table: no index file
  // appears beside it.
  const std::vector<std::string> before = FilesIn(dir_.Native());
  Same("SELECT * FROM items ORDER BY qty DESC, id", kWholeRows,
       "SELECT * FROM items ORDER BY qty DESC, id");
  EXPECT_EQ(FilesIn(dir_.Native()), before);
  // Rows without partner.
  Same("SELECT c.id, c.name FROM customers c LEFT JOIN orders o ON o.cust = c.id "
       "WHERE o.id IS NULL");
  Same("SELECT o.id, i.price FROM orders o LEFT JOIN items i ON i.ord = o.id AND i.qty > 2");
  // DISTINCT before TOP.
  Same("SELECT TOP 2 DISTINCT city FROM customers WHERE city IS NOT NULL ORDER BY city",
       kWholeRows,
       "SELECT DISTINCT city FROM customers WHERE city IS NOT NULL ORDER BY city LIMIT 2");
  // EXCEPT ALL and INTERSECT ALL keep multiplicities.
  Expect("SELECT cust FROM orders EXCEPT ALL SELECT id FROM customers WHERE id <= 2",
         ScenarioMultisetMinus(Sqlite("SELECT cust FROM orders"),
                               Sqlite("SELECT id FROM customers WHERE id <= 2"), false));
  Expect("SELECT ord FROM items EXCEPT ALL SELECT ord FROM items WHERE product = 'apple'",
         ScenarioMultisetMinus(Sqlite("SELECT ord FROM items"),
                               Sqlite("SELECT ord FROM items WHERE product = 'apple'"), false));
  Expect("SELECT cust FROM orders INTERSECT ALL SELECT cust FROM orders WHERE status = 'open'",
         ScenarioMultisetMinus(Sqlite("SELECT cust FROM orders"),
                               Sqlite("SELECT cust FROM orders WHERE status = 'open'"), true));
}

// Routines of the native language called from SQL, against SQLite's own
// date, string and number functions.
TEST_F(SqlScenarioTest, NativeRoutinesInQueries) {
  ASSERT_NO_FATAL_FAILURE(BuildShop());
  Same("SELECT id, Year(placed), Month(placed), Day(placed) FROM orders WHERE placed IS NOT NULL",
       0,
       "SELECT id, CAST(strftime('%Y', placed) AS INTEGER), CAST(strftime('%m', placed) AS "
       "INTEGER), CAST(strftime('%d', placed) AS INTEGER) FROM orders WHERE placed IS NOT NULL");
  Same("SELECT id, MakeDate(2026, 3, 1) - placed FROM orders WHERE placed IS NOT NULL", 0,
       "SELECT id, julianday('2026-03-01') - julianday(placed) FROM orders "
       "WHERE placed IS NOT NULL");
  Same("SELECT id, Length(name), Pos('a', name), LeftStr(name, 2) FROM customers", 0,
       "SELECT id, length(name), instr(name, 'a'), substr(name, 1, 2) FROM customers");
  Same("SELECT id, Exchange(email, '@', ' at ') FROM customers WHERE email IS NOT NULL", 0,
       "SELECT id, replace(email, '@', ' at ') FROM customers WHERE email IS NOT NULL");
  Same("SELECT id, Abs(price - 3), Round(price / 3, 2) FROM items WHERE price IS NOT NULL", 0,
       "SELECT id, abs(price - 3), round(price / 3, 2) FROM items WHERE price IS NOT NULL");
  Same("SELECT name FROM customers WHERE Year(since) = 2026", 0,
       "SELECT name FROM customers WHERE strftime('%Y', since) = '2026'");
  Same("SELECT UPPER(name), LOWER(city) FROM customers WHERE city IS NOT NULL", 0,
       "SELECT upper(name), lower(city) FROM customers WHERE city IS NOT NULL");
}

TEST_F(SqlScenarioTest, ShopUpdatesAndDeletes) {
  ASSERT_NO_FATAL_FAILURE(BuildShop());
  Both("UPDATE items SET price = price * 2 WHERE product LIKE 'b%'");
  Both("UPDATE orders SET status = 'paid' WHERE cust IN (SELECT id FROM customers "
       "WHERE city = 'Bonn')");
  Both("UPDATE customers SET city = 'Bonn', email = NULL WHERE id = 3");
  SameTables();
  Both("DELETE FROM items WHERE qty >= 4");
  SameTables();
  // The cascade takes the customer's orders and their items along.
  Both("DELETE FROM customers WHERE id = 2");
  SameTables();
  Both("INSERT INTO items SELECT id + 100, ord, product, qty, price FROM items WHERE qty > 1");
  SameTables();
  Same("SELECT o.id, SUM(i.qty * i.price) FROM orders o INNER JOIN items i ON i.ord = o.id "
       "GROUP BY o.id");
}

}  // namespace
}  // namespace cvd::test
