// Chains of outer joins, RIGHT and FULL ones among them, whose right side
// is itself a join (written so, or made so by the planner putting the
// better-filtered side first): every row SQLite gives on the same tables,
// each once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/session/database/sqltests/diff_world.h"

namespace cvd::test {
namespace {

// Keys that match once, twice, never and NULL on each side.
const std::vector<TDiffTable>& ChainTables() {
  static const std::vector<TDiffTable> tables = [] {
    auto table = [](const char* name, std::vector<std::vector<TDiffCell>> rows) {
      return TDiffTable{name,
                        {{"id", TDiffKind::Integer, false},
                         {"k", TDiffKind::Integer, true},
                         {"g", TDiffKind::Integer, false}},
                        std::move(rows)};
    };
    const TDiffCell null;
    return std::vector<TDiffTable>{
        table("ca", {{"1", "1", "0"}, {"2", "2", "1"}, {"3", null, "0"}, {"4", "5", "1"}}),
        table("cb", {{"1", "1", "1"}, {"2", "1", "0"}, {"3", "3", "1"}, {"4", null, "0"}}),
        table("cc", {{"1", "3", "0"}, {"2", "1", "1"}, {"3", "6", "1"}}),
        table("cd", {{"1", "6", "0"}, {"2", "2", "1"}, {"3", null, "1"}, {"4", "1", "0"}}),
    };
  }();
  return tables;
}

class OuterJoinChainTest : public TDiffWorld {
 protected:
  void SetUp() override {
    TDiffWorld::SetUp();
    for (const TDiffTable& table : ChainTables()) ASSERT_NO_FATAL_FAILURE(CreateBoth(table));
  }
};

TEST_F(OuterJoinChainTest, ChainsGiveSqlitesRows) {
  static const char* const kQueries[] = {
      // Left-deep chains: the right side of each join one table.
      "SELECT ca.id, cb.id, cc.id FROM ca FULL JOIN cb ON ca.k = cb.k FULL JOIN cc ON cb.k = cc.k",
      "SELECT ca.id, cb.id, cc.id FROM ca FULL JOIN cb ON ca.k = cb.k FULL JOIN cc ON ca.k = cc.k",
      "SELECT ca.id, cb.id, cc.id FROM ca LEFT JOIN cb ON ca.k = cb.k RIGHT JOIN cc ON cb.k = cc.k",
      "SELECT ca.id, cb.id, cc.id FROM ca RIGHT JOIN cb ON ca.k = cb.k FULL JOIN cc ON cb.k = cc.k",
      "SELECT ca.id, cb.id, cc.id, cd.id FROM ca FULL JOIN cb ON ca.k = cb.k "
      "RIGHT JOIN cc ON cb.k = cc.k FULL JOIN cd ON cc.k = cd.k",
      // The right side a join of its own.
      "SELECT ca.id, cb.id, cc.id FROM ca FULL JOIN (cb FULL JOIN cc ON cb.k = cc.k) "
      "ON ca.k = cb.k",
      "SELECT ca.id, cb.id, cc.id FROM ca RIGHT JOIN (cb LEFT JOIN cc ON cb.k = cc.k) "
      "ON ca.k = cc.k",
      "SELECT ca.id, cb.id, cc.id FROM ca RIGHT JOIN (cb INNER JOIN cc ON cb.k = cc.k) "
      "ON ca.k = cb.k",
      "SELECT ca.id, cb.id, cc.id, cd.id FROM (ca FULL JOIN cb ON ca.k = cb.k) "
      "FULL JOIN (cc FULL JOIN cd ON cc.k = cd.k) ON cb.k = cc.k",
      "SELECT ca.id, cb.id, cc.id, cd.id FROM (ca LEFT JOIN cb ON ca.k = cb.k) "
      "RIGHT JOIN (cc RIGHT JOIN cd ON cc.k = cd.k) ON ca.k = cd.k",
      // An ON condition over both sides of the inner join, and one that
      // no row fulfils.
      "SELECT ca.id, cb.id, cc.id FROM ca FULL JOIN (cb FULL JOIN cc ON cb.k = cc.k) "
      "ON ca.k = cb.k AND ca.g = cc.g",
      "SELECT ca.id, cb.id, cc.id FROM ca FULL JOIN (cb FULL JOIN cc ON cb.k = cc.k) "
      "ON ca.k = 99",
      // A filter on the last table: it goes first in the plan, and the
      // full join chain is turned round.
      "SELECT ca.id, cb.id, cc.id FROM ca FULL JOIN cb ON ca.k = cb.k FULL JOIN cc "
      "ON cb.k = cc.k WHERE cc.id = 2 OR cc.id IS NULL",
      "SELECT ca.id, cb.id, cc.id FROM ca FULL JOIN cb ON ca.k = cb.k FULL JOIN cc "
      "ON cb.k = cc.k WHERE cc.g = 1",
      "SELECT ca.id, cb.id, cc.id, cd.id FROM ca FULL JOIN cb ON ca.k = cb.k FULL JOIN cc "
      "ON cb.k = cc.k FULL JOIN cd ON cc.k = cd.k WHERE cd.id > 1 AND ca.g = 0",
      // Filters whose failure the skip puts on either side.
      "SELECT ca.id, cb.id, cc.id FROM ca FULL JOIN (cb FULL JOIN cc ON cb.k = cc.k) "
      "ON ca.k = cb.k WHERE ca.g = 1 OR cc.g = 1",
      "SELECT ca.id, cb.id, cc.id FROM ca FULL JOIN (cb FULL JOIN cc ON cb.k = cc.k) "
      "ON ca.k = cb.k WHERE cb.id IS NULL",
      // Aggregates over the rows of the chain.
      "SELECT COUNT(*), COUNT(ca.id), COUNT(cb.id), COUNT(cc.id) FROM ca FULL JOIN cb "
      "ON ca.k = cb.k FULL JOIN cc ON cb.k = cc.k",
      "SELECT cc.g, COUNT(ca.id), MAX(cb.id) FROM ca RIGHT JOIN (cb FULL JOIN cc ON cb.k = cc.k) "
      "ON ca.k = cb.k GROUP BY cc.g",
  };
  for (const char* text : kQueries) {
    SCOPED_TRACE(text);
    TDiffRows theirs;
    ASSERT_TRUE(sqlite.Query(text, theirs)) << sqlite.Error();
    const TDiffOutcome ours = RunOurs(text);
    if (ours.Code < 0) {
      ADD_FAILURE() << "failed here: " << ours.Code << " " << ours.Error;
      continue;
    }
    EXPECT_EQ(DiffSorted(ours.Rows), DiffSorted(theirs))
        << "here:\n" << DiffRowsText(ours.Rows) << "SQLite:\n" << DiffRowsText(theirs);
  }
}

}  // namespace
}  // namespace cvd::test
