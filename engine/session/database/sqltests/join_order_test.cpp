// Joins of many tables written in any FROM and WHERE order, here and in
// SQLite on the same rows: the plan may enter the tables in an order of its
// own, and no row may be lost or gained by it. Two small cases that once
// lost their row, a randomized run over 4 to 10 tables (scaled by
// CVD_TEST_SCALE), and chains and stars of 20 tables joined by their keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/testing/test_scale.h"
#include "engine/session/database/sqltests/diff_world.h"

namespace cvd::test {
namespace {

using testing_support::TestScale;

TDiffColumn IntColumn(std::string name) { return {std::move(name), TDiffKind::Integer, true}; }

class JoinOrderTest : public TDiffWorld {
 protected:
  // A table of integer columns (the first its key); rows by value.
  void Table(const std::string& name, const std::vector<std::string>& columns,
             const std::vector<std::vector<int>>& rows) {
    TDiffTable table;
    table.Name = name;
    for (const std::string& c : columns) table.Columns.push_back(IntColumn(c));
    for (const std::vector<int>& row : rows) {
      std::vector<TDiffCell> cells;
      for (const int v : row) cells.push_back(std::to_string(v));
      table.Rows.push_back(std::move(cells));
    }
    ASSERT_NO_FATAL_FAILURE(CreateBoth(table));
  }

  // Sql on both sides; the rows as a multiset here.
  TDiffRows Agree(const std::string& sql) {
    TDiffRows theirs;
    EXPECT_TRUE(sqlite.Query(sql, theirs)) << sql << ": " << sqlite.Error();
    const TDiffOutcome ours = RunOurs(sql);
    EXPECT_GE(ours.Code, 0) << sql << ": " << ours.Error;
    EXPECT_EQ(DiffSorted(ours.Rows), DiffSorted(theirs))
        << sql << "\n here:\n" << DiffRowsText(ours.Rows) << " SQLite:\n" << DiffRowsText(theirs);
    return DiffSorted(ours.Rows);
  }
};

TEST_F(JoinOrderTest, CommaJoinsInAnyOrderKeepTheirRows) {
  Table("f1", {"a1", "c1", "e1"}, {{586, 855, 130}, {421, 915, 758}});
  Table("f2", {"d2"}, {{197}, {161}});
  Table("f3", {"e3"}, {{586}, {421}});
  Table("f4", {"d4"}, {{161}});
  EXPECT_EQ(Agree("SELECT e1 FROM f1, f2, f3, f4 WHERE (c1 = 18 OR c1 = 915) AND d2 = d4 AND "
                  "e3 = a1"),
            (TDiffRows{{"758"}}));

  for (int n = 1; n <= 5; ++n) {
    const std::string k = "k" + std::to_string(n), v = "v" + std::to_string(n);
    const std::vector<std::vector<std::vector<int>>> rows = {
        {{6, 1}, {7, 7}}, {{7, 10}}, {{7, 2}, {9, 5}}, {{2, 6}, {5, 7}}, {{1, 7}, {7, 9}}};
    Table("r" + std::to_string(n), {k, v}, rows[static_cast<size_t>(n - 1)]);
  }
  EXPECT_EQ(Agree("SELECT k2 FROM r1, r2, r3, r4, r5 WHERE v4 = k1 AND v5 = k3 AND v1 = k2 AND "
                  "k2 = 7 AND k4 = v3"),
            (TDiffRows{{"7"}}));
  // The same query with its FROM and WHERE lists turned round.
  EXPECT_EQ(Agree("SELECT k2 FROM r5, r4, r3, r2, r1 WHERE k4 = v3 AND k2 = 7 AND v1 = k2 AND "
                  "v5 = k3 AND v4 = k1"),
            (TDiffRows{{"7"}}));
}

// Random tables tN(kN key, vN, wN) with small values, so that equalities
// find partners; each query joins 4 to 10 of them along a random tree of
// equalities (sometimes closed into a cycle), with single-table filters,
// both lists shuffled.
TEST_F(JoinOrderTest, RandomJoinsOfFourToTenTablesGiveSqlitesRows) {
  constexpr int kTables = 10;
  std::mt19937 random(20261215);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  for (int t = 0; t < kTables; ++t) {
    const std::string n = std::to_string(t);
    std::vector<std::vector<int>> rows;
    std::vector<int> keys(9);
    std::iota(keys.begin(), keys.end(), 1);
    std::shuffle(keys.begin(), keys.end(), random);
    for (int r = 0, count = pick(1, 7); r < count; ++r) {
      rows.push_back({keys[static_cast<size_t>(r)], pick(1, 9), pick(1, 4)});
    }
    ASSERT_NO_FATAL_FAILURE(Table("t" + n, {"k" + n, "v" + n, "w" + n}, rows));
  }
  const char* const kColumns[] = {"k", "v", "w"};
  const int rounds = 30 * TestScale();
  for (int round = 0; round < rounds; ++round) {
    std::vector<int> tables(kTables);
    std::iota(tables.begin(), tables.end(), 0);
    std::shuffle(tables.begin(), tables.end(), random);
    tables.resize(static_cast<size_t>(pick(4, kTables)));
    auto column = [&](int table, int which) {
      return std::string(kColumns[which]) + std::to_string(table);
    };
    std::vector<std::string> conditions;
    // Each table after the first joins one before it, mostly to a key.
    for (size_t i = 1; i < tables.size(); ++i) {
      const int other = tables[static_cast<size_t>(pick(0, static_cast<int>(i) - 1))];
      const bool keyFirst = pick(0, 1) == 0;
      const std::string a = column(tables[i], keyFirst ? 0 : pick(1, 2));
      const std::string b = column(other, keyFirst ? pick(1, 2) : pick(0, 1));
      conditions.push_back(pick(0, 1) ? a + " = " + b : b + " = " + a);
    }
    if (pick(0, 2) == 0) {
      conditions.push_back(column(tables.front(), 1) + " = " + column(tables.back(), 0));
    }
    for (int f = pick(0, 3); f > 0; --f) {
      const int t = tables[static_cast<size_t>(pick(0, static_cast<int>(tables.size()) - 1))];
      switch (pick(0, 3)) {
        case 0: conditions.push_back(column(t, 2) + " = " + std::to_string(pick(1, 4))); break;
        case 1: conditions.push_back(column(t, 1) + " < " + std::to_string(pick(2, 9))); break;
        case 2:
          conditions.push_back("(" + column(t, 2) + " = " + std::to_string(pick(1, 4)) + " OR " +
                               column(t, 1) + " = " + std::to_string(pick(1, 9)) + ")");
          break;
        default: conditions.push_back(column(t, 0) + " > " + std::to_string(pick(1, 5))); break;
      }
    }
    std::shuffle(conditions.begin(), conditions.end(), random);
    std::shuffle(tables.begin(), tables.end(), random);
    std::string sql = "SELECT " + column(tables[0], 0) + ", " + column(tables.back(), 1) + " FROM ";
    for (size_t i = 0; i < tables.size(); ++i) sql += (i > 0 ? ", t" : "t") + std::to_string(tables[i]);
    for (size_t i = 0; i < conditions.size(); ++i) sql += (i > 0 ? " AND " : " WHERE ") + conditions[i];
    SCOPED_TRACE(sql);
    Agree(sql);
    if (HasFailure()) break;
  }
}

// Tables tN(kN key, vN, wN), ten rows each: vN holds keys of the next
// table, wN a small number for filters.
class ManyTableJoinTest : public JoinOrderTest {
 protected:
  void MakeTables(int count) {
    std::mt19937 random(64);
    for (int t = 0; t < count; ++t) {
      const std::string n = std::to_string(t);
      std::vector<std::vector<int>> rows;
      for (int k = 1; k <= 10; ++k) {
        rows.push_back({k, std::uniform_int_distribution<int>(1, 10)(random), k % 4});
      }
      ASSERT_NO_FATAL_FAILURE(Table("t" + n, {"k" + n, "v" + n, "w" + n}, rows));
    }
  }

  // Runs Conditions over the Count tables, both lists shuffled, and checks
  // the rows against SQLite; the time this engine took.
  double RunShuffled(int count, std::vector<std::string> conditions, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<int> tables(static_cast<size_t>(count));
    std::iota(tables.begin(), tables.end(), 0);
    std::shuffle(tables.begin(), tables.end(), random);
    std::shuffle(conditions.begin(), conditions.end(), random);
    std::string sql = "SELECT k0, v" + std::to_string(count - 1) + " FROM ";
    for (size_t i = 0; i < tables.size(); ++i) sql += (i > 0 ? ", t" : "t") + std::to_string(tables[i]);
    for (size_t i = 0; i < conditions.size(); ++i) sql += (i > 0 ? " AND " : " WHERE ") + conditions[i];
    TDiffRows theirs;
    EXPECT_TRUE(sqlite.Query(sql, theirs)) << sqlite.Error();
    const auto start = std::chrono::steady_clock::now();
    const TDiffOutcome ours = RunOurs(sql);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ours.Code, 0) << ours.Error;
    EXPECT_FALSE(theirs.empty()) << sql;
    EXPECT_EQ(DiffSorted(ours.Rows), DiffSorted(theirs)) << sql;
    return seconds;
  }
};

// The sanitized debug build is slow and the machine shared: the bound only
// tells a good order (well under a second) from one that tries every
// combination (far beyond it).
constexpr double kManyTableBound = 10.0;

TEST_F(ManyTableJoinTest, ChainAndStarOfTwentyTablesWithFilters) {
  constexpr int kCount = 20;
  ASSERT_NO_FATAL_FAILURE(MakeTables(kCount));
  std::vector<std::string> chain;
  for (int t = 0; t + 1 < kCount; ++t) {
    chain.push_back("v" + std::to_string(t) + " = k" + std::to_string(t + 1));
  }
  chain.push_back("w3 <> 1");
  chain.push_back("k0 > 2");
  std::vector<std::string> star;
  for (int t = 1; t < kCount; ++t) {
    star.push_back((t % 2 ? "k" + std::to_string(t) + " = v0" : "v0 = k" + std::to_string(t)));
  }
  star.push_back("w0 < 3");
  for (const unsigned seed : {1u, 2u}) {
    EXPECT_LT(RunShuffled(kCount, chain, seed), kManyTableBound) << "chain " << seed;
    EXPECT_LT(RunShuffled(kCount, star, seed), kManyTableBound) << "star " << seed;
  }
}

}  // namespace
}  // namespace cvd::test
