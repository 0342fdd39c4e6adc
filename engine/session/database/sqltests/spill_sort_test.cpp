// The operators that materialise (ORDER BY, the grouping that sorts,
// DISTINCT, the set operations, subqueries under IN) with a sort memory so
// small that every sort goes out in many runs to a temporary file: the
// rows are the ones SQLite answers and, in the same order with equal keys
// in the same sequence, the ones the same query gives in memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/session/database/sqltests/diff_world.h"
#include "platform/os/temp_dir.h"

namespace cvd::test {
namespace {

// Small enough that a few thousand rows sort in a dozen runs and more.
constexpr std::size_t kTinySortMemory = 4096;

struct TSpillCase {
  const char* Ours;
  const char* Theirs;  // nullptr: the same text
  // The leading columns whose sequence SQLite must give too (their keys
  // have no NULL and no text); 0 compares with SQLite as a multiset.
  size_t KeyCount;
};

const TSpillCase kCases[] = {
    // ORDER BY: number keys, both directions, ties in plan order, NULLs,
    // texts, several record numbers per row (joins, an outer join's
    // missing side), TOP.
    {"SELECT b, id, a FROM t ORDER BY b, id", nullptr, 2},
    {"SELECT b, s, id FROM t ORDER BY b DESC", nullptr, 1},
    {"SELECT a, id FROM t ORDER BY a", nullptr, 0},
    {"SELECT s, d, id FROM t ORDER BY s, d DESC", nullptr, 0},
    {"SELECT d, id FROM t ORDER BY d DESC, id", nullptr, 2},
    {"SELECT u.k, t.id, u.name FROM t INNER JOIN u ON t.b = u.k ORDER BY u.k DESC", nullptr, 1},
    {"SELECT t.id, u.k FROM t LEFT JOIN u ON t.a = u.k ORDER BY t.id DESC", nullptr, 1},
    {"SELECT TOP 25 b, id FROM t ORDER BY b, id", "SELECT b, id FROM t ORDER BY b, id LIMIT 25", 2},
    // Grouping through the sort of its rows (text and real group columns).
    {"SELECT s, COUNT(*), SUM(b) FROM t GROUP BY s", nullptr, 0},
    {"SELECT d, COUNT(*), MAX(id) FROM t GROUP BY d ORDER BY d", nullptr, 1},
    {"SELECT b, COUNT(*) FROM t GROUP BY b ORDER BY b DESC", nullptr, 1},
    // DISTINCT.
    {"SELECT DISTINCT b, s FROM t ORDER BY b", nullptr, 1},
    {"SELECT DISTINCT a FROM t", nullptr, 0},
    {"SELECT DISTINCT s, id FROM t ORDER BY s", nullptr, 0},
    {"SELECT id, COUNT(*) FROM t GROUP BY id ORDER BY id DESC", nullptr, 1},
    // Set operations.
    {"SELECT b FROM t WHERE id < 2000 UNION SELECT a FROM t WHERE a IS NOT NULL", nullptr, 0},
    {"SELECT a FROM t WHERE a IS NOT NULL EXCEPT SELECT b FROM t", nullptr, 0},
    {"SELECT a FROM t INTERSECT SELECT b FROM t", nullptr, 0},
    {"SELECT b FROM t UNION ALL SELECT k FROM u", nullptr, 0},
    {"SELECT id FROM t WHERE id > 100 UNION SELECT k FROM u ORDER BY 1", nullptr, 1},
    {"SELECT id, b FROM t EXCEPT SELECT k, k FROM u ORDER BY 2, 1", nullptr, 2},
    // Subqueries.
    {"SELECT id FROM t WHERE a IN (SELECT DISTINCT b FROM t) ORDER BY id", nullptr, 1},
    {"SELECT id FROM t WHERE b IN (SELECT b FROM t GROUP BY b HAVING COUNT(*) > 272) ORDER BY id",
     nullptr, 1},
};

std::set<std::string> SortFilesLeft() {
  std::set<std::string> names;
  const std::string dir = os::PrivateTempDirectory();
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name.rfind("sort", 0) == 0) names.insert(name);
    }
    closedir(d);
  }
  return names;
}

class SpillSortTest : public TDiffWorld {
 protected:
  void SetUp() override {
    TDiffWorld::SetUp();
    if (HasFatalFailure()) return;
    static const char* const kWords[] = {"oak",  "elm",   "ash",  "fir",  "yew",
                                         "pine", "beech", "lime", "alder"};
    TDiffTable t{"t",
                 {{"id", TDiffKind::Integer, false},
                  {"a", TDiffKind::Integer, true},
                  {"b", TDiffKind::Integer, false},
                  {"s", TDiffKind::Text, false},
                  {"d", TDiffKind::Real, false}},
                 {}};
    for (int id = 1; id <= 3000; ++id) {
      t.Rows.push_back({std::to_string(id),
                        id % 17 == 0 ? TDiffCell() : TDiffCell(std::to_string((id * 7919) % 53)),
                        std::to_string((id * 31) % 11), std::string(kWords[(id * 13) % 9]),
                        DiffCanonicalNumber((id % 100) / 4.0)});
    }
    ASSERT_NO_FATAL_FAILURE(CreateBoth(t));
    TDiffTable u{"u", {{"k", TDiffKind::Integer, false}, {"name", TDiffKind::Text, false}}, {}};
    for (int k = 0; k < 11; k += 2) u.Rows.push_back({std::to_string(k), "n" + std::to_string(k)});
    ASSERT_NO_FATAL_FAILURE(CreateBoth(u));
  }
};

TEST_F(SpillSortTest, TinySortMemoryGivesTheRowsOfMemoryAndOfSqlite) {
  const std::set<std::string> before = SortFilesLeft();
  TCvdServices& services = session_->Services();
  for (const TSpillCase& c : kCases) {
    SCOPED_TRACE(c.Ours);
    services.SortMemoryBytes = std::size_t{64} << 20;
    const TDiffOutcome inMemory = RunOurs(c.Ours);
    services.SortMemoryBytes = kTinySortMemory;
    const TDiffOutcome spilled = RunOurs(c.Ours);
    ASSERT_EQ(inMemory.Code, 0) << inMemory.Error;
    ASSERT_EQ(spilled.Code, 0) << spilled.Error;
    EXPECT_EQ(spilled.Rows, inMemory.Rows) << "spilled:\n"
                                           << DiffRowsText(spilled.Rows) << "in memory:\n"
                                           << DiffRowsText(inMemory.Rows);
    TDiffRows theirs;
    ASSERT_TRUE(sqlite.Query(c.Theirs != nullptr ? c.Theirs : c.Ours, theirs)) << sqlite.Error();
    const bool same = c.KeyCount > 0 ? DiffSameOrdered(spilled.Rows, theirs, c.KeyCount)
                                     : DiffSorted(spilled.Rows) == DiffSorted(theirs);
    EXPECT_TRUE(same) << "here:\n" << DiffRowsText(spilled.Rows) << "SQLite:\n" << DiffRowsText(theirs);
  }
  // The runs' file loses its name when it is made: nothing stays behind.
  EXPECT_EQ(SortFilesLeft(), before);
}

TEST_F(SpillSortTest, ASortFileThatCannotBeMadeIsAnErrorOfTheStatement) {
  const char* old = std::getenv("TMPDIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  // No private temporary directory can be made below a missing directory.
  setenv("TMPDIR", "/nonexistent-cvd-spill/deeper", 1);
  TCvdServices& services = session_->Services();
  services.SortMemoryBytes = kTinySortMemory;
  const TDiffOutcome spilled = RunOurs("SELECT b, id, a FROM t ORDER BY b, id");
  const int16_t kept = services.ErrorCode();
  const TDiffOutcome grouped = RunOurs("SELECT s, COUNT(*) FROM t GROUP BY s");
  // Within the memory no file is needed.
  services.SortMemoryBytes = std::size_t{64} << 20;
  const TDiffOutcome inMemory = RunOurs("SELECT b, id, a FROM t ORDER BY b, id");
  if (saved) {
    setenv("TMPDIR", saved->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  // The statement fails; the session keeps what failed.
  EXPECT_LT(spilled.Code, 0);
  EXPECT_EQ(kept, -kErrOpenFailed);
  EXPECT_NE(spilled.Error.find("sort file"), std::string::npos) << spilled.Error;
  EXPECT_FALSE(spilled.HasResult);
  EXPECT_LT(grouped.Code, 0);
  EXPECT_EQ(inMemory.Code, 0) << inMemory.Error;
  EXPECT_EQ(inMemory.Rows.size(), 3000u);
}

}  // namespace
}  // namespace cvd::test
