// Joins read through an index of the inner table, one key per outer row,
// against SQLite on the same rows: unique and non-unique indexes, NULL
// keys on either side, integer, real and text columns met across types,
// outer joins whose inner side has no partner, a join of three tables
// with grouping, and the same statement run again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/session/database/sqltests/diff_world.h"

namespace cvd::test {
namespace {

class JoinProbeTest : public TDiffWorld {
 protected:
  void SetUp() override {
    TDiffWorld::SetUp();
    // head.ref points into item.id (some nowhere, some NULL); fref is the
    // same as a real, some of them not whole; tag names item.name in
    // part, case kept.
    TDiffTable item{"item",
                    {{"id", TDiffKind::Integer, false},
                     {"grp", TDiffKind::Integer},
                     {"name", TDiffKind::Text},
                     {"price", TDiffKind::Real}},
                    {}};
    for (int i = 1; i <= 60; ++i) {
      item.Rows.push_back({std::to_string(i),
                           i % 7 == 0 ? TDiffCell{} : TDiffCell{std::to_string(i % 5)},
                           i % 11 == 0 ? TDiffCell{} : TDiffCell{"n" + std::to_string(i % 13)},
                           TDiffCell{std::to_string(i % 9) + ".5"}});
    }
    TDiffTable head{"head",
                    {{"hid", TDiffKind::Integer, false},
                     {"ref", TDiffKind::Integer},
                     {"fref", TDiffKind::Real},
                     {"tag", TDiffKind::Text},
                     {"g", TDiffKind::Integer}},
                    {}};
    for (int h = 1; h <= 40; ++h) {
      const int ref = (h * 7) % 70;  // 0 and 61..69 have no item
      head.Rows.push_back({std::to_string(h),
                           h % 9 == 0 ? TDiffCell{} : TDiffCell{std::to_string(ref)},
                           h % 4 == 0 ? TDiffCell{std::to_string(ref) + ".5"}
                                      : TDiffCell{std::to_string(ref) + ".0"},
                           h % 6 == 0 ? TDiffCell{} : TDiffCell{"n" + std::to_string(h % 15)},
                           TDiffCell{std::to_string(h % 5)}});
    }
    TDiffTable region{"region",
                      {{"rid", TDiffKind::Integer, false}, {"label", TDiffKind::Text}},
                      {}};
    for (int r = 0; r < 4; ++r) region.Rows.push_back({std::to_string(r), "r" + std::to_string(r)});
    ASSERT_NO_FATAL_FAILURE(CreateBoth(item));
    ASSERT_NO_FATAL_FAILURE(CreateBoth(head));
    ASSERT_NO_FATAL_FAILURE(CreateBoth(region));
    // Non-unique indexes on both sides.
    for (const char* text : {"CREATE INDEX item_grp ON item (grp)",
                             "CREATE INDEX item_name ON item (name)",
                             "CREATE INDEX item_price ON item (price)"}) {
      const TDiffOutcome made = RunOurs(text);
      ASSERT_GE(made.Code, 0) << text << ": " << made.Error;
      ASSERT_EQ(sqlite.Exec(text), SQLITE_OK) << sqlite.Error();
    }
  }

  void Same(const std::string& text) {
    TDiffRows theirs;
    ASSERT_TRUE(sqlite.Query(text, theirs)) << text << ": " << sqlite.Error();
    // Twice: the second run finds the statement's state from the first.
    for (int run = 0; run < 2; ++run) {
      const TDiffOutcome ours = RunOurs(text);
      ASSERT_GE(ours.Code, 0) << text << ": " << ours.Error;
      EXPECT_EQ(DiffSorted(ours.Rows), DiffSorted(theirs))
          << text << "\n here:\n" << DiffRowsText(DiffSorted(ours.Rows)) << " SQLite:\n"
          << DiffRowsText(DiffSorted(theirs));
    }
  }
};

TEST_F(JoinProbeTest, InnerJoinsThroughUniqueAndNonUniqueIndexes) {
  const char* const texts[] = {
      // The primary key: one partner at most, NULL refs and refs to no item.
      "SELECT h.hid, i.id, i.price FROM head h INNER JOIN item i ON i.id = h.ref",
      "SELECT h.hid, i.id FROM head h, item i WHERE h.ref = i.id AND i.grp > 1",
      // A non-unique index: the run of equal keys, NULL keys left out.
      "SELECT h.hid, i.id FROM head h INNER JOIN item i ON i.grp = h.g",
      "SELECT h.hid, i.id FROM head h INNER JOIN item i ON i.grp = h.ref",
      // Across types: a real meets the integer key (x.5 meets nothing), an
      // integer meets the real index.
      "SELECT h.hid, i.id FROM head h INNER JOIN item i ON i.id = h.fref",
      "SELECT h.hid, i.id FROM head h INNER JOIN item i ON i.price = h.fref",
      "SELECT h.hid, i.id FROM head h INNER JOIN item i ON i.price = h.ref",
      // Texts, case sensitive on both sides.
      "SELECT h.hid, i.id FROM head h INNER JOIN item i ON i.name = h.tag",
      // A parameter-free constant beside the join.
      "SELECT h.hid, i.id FROM head h INNER JOIN item i ON i.id = h.ref WHERE i.grp = 2",
      // A self join through the key.
      "SELECT a.id, b.id FROM item a INNER JOIN item b ON b.id = a.grp",
      // Predicates of each table, NULLs among their values, decided as
      // soon as their tables stand on records.
      "SELECT h.hid, i.id, r.label FROM head h, item i, region r WHERE i.id = h.ref AND "
      "r.rid = h.g AND h.tag <> 'n3' AND i.grp < 3 AND (i.price > 2 OR h.g = 1)",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ASSERT_NO_FATAL_FAILURE(Same(text));
  }
}

TEST_F(JoinProbeTest, OuterJoinsKeepRowsWithoutPartner) {
  const char* const texts[] = {
      "SELECT h.hid, i.id FROM head h LEFT OUTER JOIN item i ON i.id = h.ref",
      "SELECT h.hid, i.id FROM head h LEFT OUTER JOIN item i ON i.grp = h.ref",
      "SELECT h.hid, i.id FROM head h LEFT OUTER JOIN item i ON i.id = h.fref",
      "SELECT h.hid, i.id FROM head h LEFT OUTER JOIN item i ON i.name = h.tag",
      "SELECT i.id, h.hid FROM item i RIGHT OUTER JOIN head h ON i.id = h.ref",
      "SELECT h.hid, i.id FROM head h FULL OUTER JOIN item i ON i.id = h.ref",
      // WHERE over the optional side: the rows without partner are judged
      // whole, never given a partner-less form by a predicate.
      "SELECT h.hid, i.id, r.rid FROM head h LEFT OUTER JOIN item i ON i.id = h.ref, region r "
      "WHERE r.rid = h.g AND i.grp IS NULL",
      "SELECT h.hid, i.id FROM head h LEFT OUTER JOIN item i ON i.id = h.ref WHERE i.grp > 1",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ASSERT_NO_FATAL_FAILURE(Same(text));
  }
}

TEST_F(JoinProbeTest, ThreeTablesGroupedAndOrdered) {
  const std::string text =
      "SELECT r.label, COUNT(*), SUM(i.grp) FROM head h, item i, region r WHERE i.id = h.ref AND "
      "r.rid = h.g AND i.price < 6 GROUP BY r.label ORDER BY r.label DESC";
  TDiffRows theirs;
  ASSERT_TRUE(sqlite.Query(text, theirs)) << sqlite.Error();
  ASSERT_FALSE(theirs.empty());
  const TDiffOutcome ours = RunOurs(text);
  ASSERT_GE(ours.Code, 0) << ours.Error;
  EXPECT_EQ(ours.Rows, theirs) << "here:\n" << DiffRowsText(ours.Rows) << " SQLite:\n"
                               << DiffRowsText(theirs);
}

// Many outer rows whose keys never repeat: the node keeps answers for a
// while (its table grows), then gives them up, and the rows stay right;
// then keys that repeat all along.
TEST_F(JoinProbeTest, ManyOuterRowsWithAndWithoutRepeatedKeys) {
  TDiffTable many{"many",
                  {{"mid", TDiffKind::Integer, false},
                   {"uref", TDiffKind::Integer},
                   {"ref", TDiffKind::Integer}},
                  {}};
  for (int m = 1; m <= 6000; ++m) {
    many.Rows.push_back({std::to_string(m), TDiffCell{std::to_string(6001 - m)},
                         TDiffCell{std::to_string(m % 2 == 0 ? m : m % 97)}});
  }
  ASSERT_NO_FATAL_FAILURE(CreateBoth(many));
  for (const char* text :
       {"SELECT m.mid, i.id, i.grp FROM many m INNER JOIN item i ON i.id = m.uref",
        "SELECT m.mid, i.id, i.grp FROM many m INNER JOIN item i ON i.id = m.ref",
        "SELECT m.mid, i.id FROM many m LEFT OUTER JOIN item i ON i.id = m.ref WHERE m.mid > 5000",
        "SELECT i.grp, COUNT(*) FROM many m, item i WHERE i.id = m.ref GROUP BY i.grp"}) {
    SCOPED_TRACE(text);
    ASSERT_NO_FATAL_FAILURE(Same(text));
  }
}

// A prepared join run again after the inner table's keys moved, records
// went and keys came back: each run answers from the table as it is then.
TEST_F(JoinProbeTest, PreparedJoinFollowsChangesOfTheInnerTable) {
  const std::string text =
      "SELECT h.hid, i.id, i.grp FROM head h INNER JOIN item i ON i.id = h.ref";
  TCvdDatabaseSqlSession sql(*session_);
  TCvdStatement statement(sql);
  ASSERT_EQ(statement.Parse(os::Utf8ToWide(text)), 0) << session_->Services().ErrorText();
  ASSERT_GE(statement.Prepare(), 0) << session_->Services().ErrorText();
  for (const char* change :
       {"", "UPDATE item SET id = id + 100 WHERE id <= 21", "DELETE FROM item WHERE grp = 2",
        "UPDATE item SET id = id - 100 WHERE id > 100", "INSERT INTO item (id, grp) VALUES (0, 9)"}) {
    SCOPED_TRACE(change);
    if (*change != '\0') {
      const TDiffOutcome changed = RunOurs(change);
      ASSERT_GE(changed.Code, 0) << changed.Error;
      ASSERT_EQ(sqlite.Exec(change), SQLITE_OK) << sqlite.Error();
    }
    TDiffRows theirs;
    ASSERT_TRUE(sqlite.Query(text, theirs)) << sqlite.Error();
    ASSERT_GE(statement.Execute(), 0) << session_->Services().ErrorText();
    TDiffRows ours;
    ReadResult(static_cast<int16_t>(statement.ResultHandle()), ours);
    EXPECT_EQ(DiffSorted(ours), DiffSorted(theirs)) << "here:\n" << DiffRowsText(DiffSorted(ours))
                                                    << " SQLite:\n" << DiffRowsText(DiffSorted(theirs));
  }
  statement.Unprepare();
}

}  // namespace
}  // namespace cvd::test
