// Random SELECT, INSERT, UPDATE and DELETE texts run here and in SQLite
// on the same small tables; the answers must agree.
//
// Deliberate differences the generator keeps out of the comparison:
// - NULL's place in an order (first in SQLite): only NOT NULL columns are
//   sort keys, and rows that tie on the keys compare as a multiset.
// - String collation: texts are lower-case ASCII words and are never sort
//   keys (keys here ignore case: DISTINCT, GROUP BY, set operations, MIN,
//   MAX and ORDER BY); LIKE is made case sensitive in SQLite as it is here,
//   and =, < and IN are case sensitive on both sides.
// - TOP n here is LIMIT n there, and runs only under an ORDER BY on every
//   table's primary key, where the first n rows are one set.
// - Type affinity: numbers compare by value (an integral real equals the
//   integer; AVG and SUM may come back as either).
// - Dates are DATE '...' literals here and plain 'YYYY-MM-DD' texts there.
// - «op ANY / ALL (subquery)», which SQLite lacks, is spelled there as a
//   CASE over EXISTS (see diff_generator.h).
// - EXCEPT ALL and INTERSECT ALL, which SQLite lacks, and the nesting of
//   chains of set operations, are left to the scenario test.
// - Empty strings (a text column may keep '' as NULL) are never generated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/testing/test_scale.h"
#include "engine/session/database/sqltests/diff_generator.h"
#include "engine/session/database/sqltests/diff_world.h"

namespace cvd::test {
namespace {

using testing_support::TestScale;

class SqlDifferentialTest : public TDiffWorld {
 protected:
  void Build(TDiffGenerator& generator) {
    tables_ = generator.Tables();
    for (const TDiffTable& table : tables_) {
      ASSERT_NO_FATAL_FAILURE(CreateBoth(table));
    }
  }
  void Drop() {
    for (const int16_t handle : handles) session_->CloseRelation(handle, true, true);
    handles.clear();
    for (const TDiffTable& table : tables_) {
      EXPECT_EQ(DeleteTable(*session_, table.Name, u"", TCvdRelationTableMode::All, {}, -1), 0)
          << session_->Services().ErrorText();
      sqlite.Exec("DROP TABLE " + table.Name);
    }
  }

  // The tables as INSERT texts: what a failure report needs to repeat it.
  std::string Data() const {
    std::string text;
    for (const TDiffTable& table : tables_) {
      text += "  " + table.Name + ":";
      for (const auto& row : table.Rows) {
        text += " (";
        for (size_t c = 0; c < row.size(); ++c) {
          text += (c > 0 ? "," : "") + DiffSqliteLiteral(row[c], table.Columns[c].Kind);
        }
        text += ")";
      }
      text += "\n";
    }
    return text;
  }

  void Mismatch(const std::string& what, const std::string& kind = "write") {
    ++mismatches_;
    ++byKind_[kind];
    if (mismatches_ <= 25) failures_ += "[" + kind + "] " + what + "\n";
  }

  // One query on both sides: compared, or skipped when SQLite refuses it.
  // ForwardOnly: ours is read as its plan makes the rows.
  void Compare(const TDiffQuery& query, bool forwardOnly = false) {
    TDiffRows theirs;
    if (!sqlite.Query(query.Text.Theirs, theirs)) {
      ++skipped_;
      return;
    }
    ++run_;
    const TDiffOutcome ours = RunOurs(query.Text.Ours, forwardOnly);
    if (ours.Streamed) ++streamed_;
    if (ours.Code < 0) {
      Mismatch(query.Text.Ours + "\n failed here: " + std::to_string(ours.Code) + " " +
                   ours.Error + "\n SQLite:\n" + DiffRowsText(theirs) + Data(),
               query.Kind);
      return;
    }
    const bool same = query.KeyCount > 0 ? DiffSameOrdered(ours.Rows, theirs, query.KeyCount)
                                         : DiffSorted(ours.Rows) == DiffSorted(theirs);
    if (!same) {
      Mismatch(query.Text.Ours + "\n here:\n" + DiffRowsText(ours.Rows) + " SQLite:\n" +
                   DiffRowsText(theirs) + Data(),
               query.Kind);
    }
  }

  // Every table's rows on both sides as multisets.
  bool SameTables(std::string& difference) {
    for (const TDiffTable& table : tables_) {
      TDiffRows theirs;
      sqlite.Query("SELECT * FROM " + table.Name, theirs);
      const TDiffRows ours = TableRows(table.Name);
      if (DiffSorted(ours) != DiffSorted(theirs)) {
        difference = table.Name + " here:\n" + DiffRowsText(ours) + " SQLite:\n" +
                     DiffRowsText(theirs);
        return false;
      }
    }
    return true;
  }

  void Report(const char* what) {
    std::printf("[ differential ] %s: %d compared, %d skipped, %d differ\n", what, run_, skipped_,
                mismatches_);
    for (const auto& [kind, count] : byKind_) std::printf("[ differential ]   %s: %d\n", kind.c_str(), count);
    EXPECT_EQ(mismatches_, 0) << failures_;
  }

  std::vector<TDiffTable> tables_;
  int run_ = 0;
  int skipped_ = 0;
  int mismatches_ = 0;
  int streamed_ = 0;
  std::map<std::string, int> byKind_;
  std::string failures_;
};

// A long run split over processes: CVD_DIFF_SHARD "i/n" runs the rounds
// whose number leaves i divided by n.
bool DiffRoundIsMine(int round) {
  const char* shard = std::getenv("CVD_DIFF_SHARD");
  int mine = 0, of = 1;
  if (shard == nullptr || std::sscanf(shard, "%d/%d", &mine, &of) != 2 || of < 1) return true;
  return round % of == mine;
}

TEST_F(SqlDifferentialTest, QueriesGiveSqlitesRows) {
  const int rounds = 12 * TestScale();
  for (int round = 0; round < rounds; ++round) {
    if (!DiffRoundIsMine(round)) continue;
    TDiffGenerator generator(static_cast<uint32_t>(4800 + round));
    ASSERT_NO_FATAL_FAILURE(Build(generator));
    // Every other query is read forward-only.
    for (int q = 0; q < 30; ++q) Compare(generator.Select(), q % 2 == 1);
    Drop();
  }
  std::printf("[ differential ] read as made: %d\n", streamed_);
  if (run_ > 100) {
    EXPECT_GT(streamed_, 0);
  }
  Report("queries");
}

// Indexes on k and g, and conditions that put two or three bounds on one
// column (one-sided, BETWEEN, equality) in WHERE and in ON: a range that
// an index reads must give the rows every one of the bounds allows.
TEST_F(SqlDifferentialTest, BoundsOnIndexedColumnsGiveSqlitesRows) {
  const int rounds = 10 * TestScale();
  for (int round = 0; round < rounds; ++round) {
    if (!DiffRoundIsMine(round)) continue;
    TDiffGenerator generator(static_cast<uint32_t>(5100 + round), true);
    ASSERT_NO_FATAL_FAILURE(Build(generator));
    for (const TDiffTable& table : tables_) {
      for (const char* column : {"k", "g"}) {
        const std::string text = "CREATE INDEX " + table.Name + "_" + column + " ON " +
                                 table.Name + " (" + column + ")";
        ASSERT_EQ(RunOurs(text).Code, 0) << text << ": " << session_->Services().ErrorText();
        ASSERT_EQ(sqlite.Exec(text), SQLITE_OK) << text;
      }
    }
    for (int q = 0; q < 30; ++q) Compare(generator.Select(), q % 2 == 1);
    Drop();
  }
  Report("bounds on indexed columns");
}

// The bounds of a one-sided comparison and a BETWEEN on the same indexed
// column, in either order, in WHERE and in ON, against fixed rows.
TEST_F(SqlDifferentialTest, OneSidedBoundAndBetweenOnAnIndexedColumn) {
  const std::vector<TDiffColumn> columns = {{"pk", TDiffKind::Integer, false},
                                            {"c", TDiffKind::Integer, true}};
  TDiffTable t{"t", columns, {}};
  for (int i = 1; i <= 40; ++i) t.Rows.push_back({std::to_string(i), std::to_string(40 + i)});
  t.Rows.push_back({"41", std::nullopt});
  tables_ = {t, {"u", columns, {{"1", "60"}, {"2", "65"}, {"3", "70"}}}};
  for (const TDiffTable& table : tables_) ASSERT_NO_FATAL_FAILURE(CreateBoth(table));
  for (const char* text : {"CREATE INDEX t_c ON t (c)", "CREATE INDEX u_c ON u (c)"}) {
    ASSERT_EQ(RunOurs(text).Code, 0) << text << ": " << session_->Services().ErrorText();
    ASSERT_EQ(sqlite.Exec(text), SQLITE_OK) << text;
  }
  for (const char* text : {
           "SELECT pk FROM t WHERE c < 66 AND c BETWEEN 58 AND 62",
           "SELECT pk FROM t WHERE c <= 66 AND c BETWEEN 58 AND 62",
           "SELECT pk FROM t WHERE c > 50 AND c BETWEEN 58 AND 62",
           "SELECT pk FROM t WHERE c >= 55 AND c BETWEEN 58 AND 62",
           "SELECT pk FROM t WHERE c BETWEEN 58 AND 62 AND c < 66",
           "SELECT pk FROM t WHERE c BETWEEN 58 AND 62 AND c <= 60",
           "SELECT pk FROM t WHERE c >= 58 AND c <= 62 AND c BETWEEN 50 AND 60",
           "SELECT pk FROM t WHERE c < 66 AND c BETWEEN 58 AND 62 AND c >= 59",
           "SELECT pk FROM t WHERE c BETWEEN 50 AND 70 AND c BETWEEN 58 AND 62",
           "SELECT t.pk, u.pk FROM u INNER JOIN t ON t.c < 66 AND t.c BETWEEN 58 AND 62",
           "SELECT t.pk, u.pk FROM u INNER JOIN t ON t.c <= u.c AND t.c BETWEEN 58 AND 62",
           "SELECT t.pk, u.pk FROM u LEFT JOIN t ON t.c < 66 AND t.c BETWEEN 58 AND 62 "
           "AND u.c = t.c",
       }) {
    SCOPED_TRACE(text);
    TDiffRows theirs;
    ASSERT_TRUE(sqlite.Query(text, theirs)) << sqlite.Error();
    const TDiffOutcome ours = RunOurs(text);
    ASSERT_EQ(ours.Code, 0) << ours.Error;
    EXPECT_EQ(DiffSorted(ours.Rows), DiffSorted(theirs))
        << " here:\n" << DiffRowsText(ours.Rows) << " SQLite:\n" << DiffRowsText(theirs);
  }
  Drop();
}

// Writes change both sides alike: the same row counts and afterwards the
// same rows in every table. A round stops at its first difference (the
// two sides no longer hold the same data).
TEST_F(SqlDifferentialTest, WritesLeaveSqlitesRows) {
  const int rounds = 8 * TestScale();
  for (int round = 0; round < rounds; ++round) {
    if (!DiffRoundIsMine(round)) continue;
    TDiffGenerator generator(static_cast<uint32_t>(4900 + round));
    ASSERT_NO_FATAL_FAILURE(Build(generator));
    std::string history = Data();
    for (int w = 0; w < 15; ++w) {
      const TDiffText text = generator.Write();
      if (sqlite.Exec(text.Theirs) != SQLITE_OK) {
        ++skipped_;
        continue;
      }
      ++run_;
      const int expected = sqlite.Changes();
      const TDiffOutcome ours = RunOurs(text.Ours);
      std::string difference;
      if (ours.Code < 0) {
        Mismatch(text.Ours + "\n failed here: " + std::to_string(ours.Code) + " " + ours.Error +
                 "\n after:\n" + history);
        break;
      }
      if (ours.Changed != expected) {
        Mismatch(text.Ours + "\n changed " + std::to_string(ours.Changed) + " rows here, " +
                 std::to_string(expected) + " in SQLite\n after:\n" + history);
        break;
      }
      if (!SameTables(difference)) {
        Mismatch(text.Ours + "\n" + difference + " after:\n" + history);
        break;
      }
      history += "  " + text.Ours + "\n";
      // Queries over the changed tables keep agreeing too.
      Compare(generator.Select());
    }
    Drop();
  }
  Report("writes");
}

// Set operations on fixed rows: NULLs, texts that differ in case only,
// integers against integral and fractional reals, chains (written out
// for SQLite, which reads them from the left, as they nest here: to the
// right, INTERSECT first) and ORDER BY over a whole chain. Set operations
// compare texts ignoring case here, so SQLite's side compares them NOCASE
// and texts are compared folded (which of 'oak' and 'OAK' stands for both
// is not asked).
TEST_F(SqlDifferentialTest, SetOperationCasesGiveSqlitesRows) {
  const std::vector<TDiffColumn> columns = {{"id", TDiffKind::Integer, false},
                                            {"n", TDiffKind::Integer, true},
                                            {"s", TDiffKind::Text, true},
                                            {"r", TDiffKind::Real, true}};
  const TDiffCell null;
  tables_ = {
      {"ta", columns,
       {{"1", "1", "oak", "1.5"},
        {"2", "2", "Oak", "2"},
        {"3", null, "fir", null},
        {"4", "2", "oak", "2.5"},
        {"5", null, null, "3"},
        {"6", "3", "yew", null},
        {"7", "1", "oak", "1.5"}}},
      {"tb", columns,
       {{"1", "2", "OAK", "2"},
        {"2", null, null, null},
        {"3", "4", "Fir", "4"},
        {"4", "1", "oak", "1"},
        {"5", null, "elm", "3"}}},
      {"tc", columns, {{"1", "1", "elm", "1"}, {"2", null, "yew", null}, {"3", "5", "ash", "2.5"}}},
  };
  for (const TDiffTable& table : tables_) ASSERT_NO_FATAL_FAILURE(CreateBoth(table));
  struct TCase {
    std::string ours;
    std::string theirs;  // empty: the same text
    size_t keyCount;     // ordered by the first KeyCount columns, else a multiset
    bool foldCase;
  };
  const std::vector<TCase> cases = {
      {"SELECT n FROM ta UNION SELECT n FROM tb", "", 0, false},
      {"SELECT n FROM ta UNION ALL SELECT n FROM tb", "", 0, false},
      {"SELECT n, r FROM ta EXCEPT SELECT n, r FROM tb", "", 0, false},
      {"SELECT n, r FROM ta INTERSECT SELECT n, r FROM ta", "", 0, false},
      {"SELECT n FROM ta INTERSECT SELECT n FROM tb", "", 0, false},
      {"SELECT n FROM ta UNION SELECT r FROM tb", "", 0, false},
      {"SELECT r FROM ta INTERSECT SELECT n FROM tb", "", 0, false},
      {"SELECT r FROM ta EXCEPT SELECT n FROM tc", "", 0, false},
      {"SELECT n, id FROM tb UNION SELECT r, n FROM tc UNION ALL SELECT r, id FROM ta", "", 0,
       false},
      {"SELECT s FROM ta UNION SELECT s FROM tb",
       "SELECT s COLLATE NOCASE FROM ta UNION SELECT s FROM tb", 0, true},
      {"SELECT s FROM ta EXCEPT SELECT s FROM tb",
       "SELECT s COLLATE NOCASE FROM ta EXCEPT SELECT s FROM tb", 0, true},
      {"SELECT s FROM ta INTERSECT SELECT s FROM tb",
       "SELECT s COLLATE NOCASE FROM ta INTERSECT SELECT s FROM tb", 0, true},
      {"SELECT n, s FROM tb INTERSECT SELECT n, s FROM ta",
       "SELECT n, s COLLATE NOCASE FROM tb INTERSECT SELECT n, s FROM ta", 0, true},
      {"SELECT n FROM ta EXCEPT SELECT n FROM tb EXCEPT SELECT n FROM tc",
       "SELECT n FROM ta EXCEPT SELECT * FROM (SELECT n FROM tb EXCEPT SELECT n FROM tc)", 0,
       false},
      {"SELECT n FROM tc UNION SELECT n FROM tb INTERSECT SELECT n FROM ta EXCEPT SELECT n FROM tc",
       "SELECT n FROM tc UNION SELECT * FROM (SELECT n FROM tb INTERSECT SELECT n FROM ta "
       "EXCEPT SELECT n FROM tc)",
       0, false},
      {"SELECT id, n FROM ta UNION SELECT id, n FROM tb EXCEPT SELECT id, n FROM tc ORDER BY id",
       "SELECT id, n FROM ta UNION SELECT * FROM (SELECT id, n FROM tb EXCEPT SELECT id, n FROM "
       "tc) ORDER BY id",
       1, false},
      {"SELECT id, r FROM tc UNION ALL SELECT id, r FROM ta EXCEPT SELECT id, r FROM tb ORDER BY "
       "id DESC",
       "SELECT id, r FROM tc UNION ALL SELECT * FROM (SELECT id, r FROM ta EXCEPT SELECT id, r "
       "FROM tb) ORDER BY id DESC",
       1, false},
      {"SELECT id, s FROM ta UNION SELECT id, s FROM tb ORDER BY 1",
       "SELECT id, s COLLATE NOCASE FROM ta UNION SELECT id, s FROM tb ORDER BY 1", 1, true},
      // Right's type wins the first column, Left's names stay: n, r.
      {"SELECT n, r FROM ta UNION SELECT r, n FROM tb", "", 0, false},
      {"SELECT n, r FROM tc UNION ALL SELECT r, n FROM tb EXCEPT SELECT r, n FROM ta ORDER BY n",
       "SELECT n, r FROM tc UNION ALL SELECT * FROM (SELECT r, n FROM tb EXCEPT SELECT r, n FROM "
       "ta) ORDER BY n",
       1, false},
      {"SELECT id, r FROM tc UNION SELECT r, id FROM tb ORDER BY id DESC, r", "", 2, false},
  };
  const auto fold = [](TDiffRows rows) {
    for (TDiffRow& row : rows) {
      for (std::string& cell : row) {
        std::transform(cell.begin(), cell.end(), cell.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      }
    }
    return rows;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ours);
    TDiffRows theirs;
    ASSERT_TRUE(sqlite.Query(c.theirs.empty() ? c.ours : c.theirs, theirs)) << sqlite.Error();
    const TDiffOutcome ours = RunOurs(c.ours);
    ASSERT_EQ(ours.Code, 0) << ours.Error;
    const TDiffRows a = c.foldCase ? fold(ours.Rows) : ours.Rows;
    const TDiffRows b = c.foldCase ? fold(theirs) : theirs;
    EXPECT_TRUE(c.keyCount > 0 ? DiffSameOrdered(a, b, c.keyCount) : DiffSorted(a) == DiffSorted(b))
        << " here:\n" << DiffRowsText(ours.Rows) << " SQLite:\n" << DiffRowsText(theirs);
  }
  Drop();
}

// Narrowing a reported difference down: CVD_DIFF_SQL (a text both sides
// spell alike) runs on the tables of round CVD_DIFF_SEED (a seed the
// query test printed data for; 4800 by default).
TEST_F(SqlDifferentialTest, ReplaysOneStatement) {
  const char* text = std::getenv("CVD_DIFF_SQL");
  if (text == nullptr) GTEST_SKIP() << "CVD_DIFF_SQL not set";
  const char* seed = std::getenv("CVD_DIFF_SEED");
  TDiffGenerator generator(static_cast<uint32_t>(seed != nullptr ? std::atoi(seed) : 4800));
  ASSERT_NO_FATAL_FAILURE(Build(generator));
  Compare({{text, text}, 0});
  Report(text);
}

}  // namespace
}  // namespace cvd::test
