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
  void Compare(const TDiffQuery& query) {
    TDiffRows theirs;
    if (!sqlite.Query(query.Text.Theirs, theirs)) {
      ++skipped_;
      return;
    }
    ++run_;
    const TDiffOutcome ours = RunOurs(query.Text.Ours);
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
    for (int q = 0; q < 30; ++q) Compare(generator.Select());
    Drop();
  }
  Report("queries");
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
