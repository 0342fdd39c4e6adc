// The join planner over a catalogue written by hand: chains, stars and
// cycles of key equalities, parts with no predicate between them, the
// order constraints of outer joins and the tie-breaks, each with the
// exhaustive search and with the greedy walk where both apply.
#include "engine/sql/plan/join_planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <vector>

namespace cvd {
namespace {

// Column 0 of every relation is its key, indexed unless said otherwise.
class TStubCatalogue final : public TCvdJoinCatalogue {
 public:
  explicit TStubCatalogue(int count, double rows = 100)
      : rows_(static_cast<size_t>(count), rows), filter_(static_cast<size_t>(count), 1.0),
        before_(static_cast<size_t>(count)) {
    for (int r = 0; r < count; ++r) indexes_.insert({r, 0});
  }
  int RelationCount() const override { return static_cast<int>(rows_.size()); }
  double Cardinality(int r) const override { return rows_[static_cast<size_t>(r)]; }
  double FilterSelectivity(int r) const override { return filter_[static_cast<size_t>(r)]; }
  bool HasIndex(int r, int column) const override { return indexes_.count({r, column}) != 0; }
  const std::vector<TCvdJoinPredicate>& JoinPredicates() const override { return predicates_; }
  std::vector<int> Predecessors(int r) const override { return before_[static_cast<size_t>(r)]; }

  // Column ForeignColumn of From equals the key of To.
  void Refers(int from, int foreignColumn, int to) {
    predicates_.push_back({from, foreignColumn, to, 0, true});
  }
  void SetRows(int r, double rows) { rows_[static_cast<size_t>(r)] = rows; }
  void SetFilter(int r, double share) { filter_[static_cast<size_t>(r)] = share; }
  void AddIndex(int r, int column) { indexes_.insert({r, column}); }
  void After(int r, int predecessor) { before_[static_cast<size_t>(r)].push_back(predecessor); }
  void AddPredicate(const TCvdJoinPredicate& p) { predicates_.push_back(p); }

 private:
  std::vector<double> rows_;
  std::vector<double> filter_;
  std::vector<std::vector<int>> before_;
  std::set<std::pair<int, int>> indexes_;
  std::vector<TCvdJoinPredicate> predicates_;
};

std::vector<int> Relations(const TCvdJoinOrder& order) {
  std::vector<int> out;
  for (const TCvdJoinStep& s : order.Steps) out.push_back(s.Relation);
  return out;
}

int Lookups(const TCvdJoinOrder& order) {
  return static_cast<int>(std::count_if(order.Steps.begin(), order.Steps.end(),
                                        [](const TCvdJoinStep& s) { return s.LookupColumn >= 0; }));
}

// Every relation after the first shares a predicate with one before it.
bool Connected(const TCvdJoinOrder& order, const TStubCatalogue& catalogue) {
  std::set<int> in;
  for (const TCvdJoinStep& s : order.Steps) {
    if (!in.empty()) {
      bool joined = false;
      for (const TCvdJoinPredicate& p : catalogue.JoinPredicates()) {
        joined |= (p.Left == s.Relation && in.count(p.Right)) ||
                  (p.Right == s.Relation && in.count(p.Left));
      }
      if (!joined) return false;
    }
    in.insert(s.Relation);
  }
  return true;
}

// The exhaustive search and the greedy walk (a limit of 0 forces it).
constexpr int kSearchLimits[] = {kCvdExhaustiveJoinLimit, 0};

TEST(JoinPlanner, ChainIsWalkedByKeyLookupsFromItsUnindexedEnd) {
  // 0.f = 1.key, 1.f = 2.key, ...: starting at 0 every later step reads
  // one record through the key; starting anywhere else some step scans.
  for (const int limit : kSearchLimits) {
    TStubCatalogue c(6, 1000);
    for (int r = 0; r + 1 < 6; ++r) c.Refers(r, 1, r + 1);
    const TCvdJoinOrder order = ChooseJoinOrder(c, limit);
    EXPECT_EQ(Relations(order), (std::vector<int>{0, 1, 2, 3, 4, 5})) << limit;
    EXPECT_EQ(Lookups(order), 5) << limit;
    EXPECT_EQ(order.Exhaustive, limit != 0);
    for (size_t i = 1; i < order.Steps.size(); ++i) EXPECT_EQ(order.Steps[i].LookupColumn, 0);
  }
}

TEST(JoinPlanner, SelectiveFilterAtTheFarEndOfAChainStartsThere) {
  for (const int limit : kSearchLimits) {
    TStubCatalogue c(5, 1000);
    for (int r = 0; r + 1 < 5; ++r) c.Refers(r, 1, r + 1);
    c.SetFilter(4, 0.001);
    // With an index on each foreign column the walk back is all look-ups.
    for (int r = 0; r < 4; ++r) c.AddIndex(r, 1);
    const TCvdJoinOrder order = ChooseJoinOrder(c, limit);
    EXPECT_EQ(Relations(order), (std::vector<int>{4, 3, 2, 1, 0})) << limit;
    EXPECT_EQ(Lookups(order), 4) << limit;
    EXPECT_EQ(order.Steps[1].LookupColumn, 1);
  }
}

TEST(JoinPlanner, StarStartsAtItsCentreAndLooksUpEveryPoint) {
  // The centre (relation 3) refers to each point's key by a column of its own.
  for (const int limit : kSearchLimits) {
    TStubCatalogue c(8, 50);
    c.SetRows(3, 5000);
    for (int r = 0, column = 1; r < 8; ++r) {
      if (r != 3) c.Refers(3, column++, r);
    }
    const TCvdJoinOrder order = ChooseJoinOrder(c, limit);
    ASSERT_EQ(order.Steps.size(), 8u);
    EXPECT_EQ(order.Steps[0].Relation, 3) << limit;
    EXPECT_EQ(Lookups(order), 7) << limit;
    EXPECT_TRUE(Connected(order, c));
  }
}

TEST(JoinPlanner, CycleUsesEveryEdgeAndStaysConnected) {
  for (const int limit : kSearchLimits) {
    TStubCatalogue c(5, 200);
    for (int r = 0; r < 5; ++r) c.Refers(r, 1, (r + 1) % 5);
    const TCvdJoinOrder order = ChooseJoinOrder(c, limit);
    ASSERT_EQ(order.Steps.size(), 5u);
    EXPECT_TRUE(Connected(order, c));
    EXPECT_EQ(Lookups(order), 4) << limit;
    // The edge that closes the cycle narrows the last step's rows below
    // what the open chain gives.
    TStubCatalogue open(5, 200);
    for (int r = 0; r + 1 < 5; ++r) open.Refers(r, 1, r + 1);
    EXPECT_LT(order.Steps.back().Rows, ChooseJoinOrder(open, limit).Steps.back().Rows);
  }
}

TEST(JoinPlanner, DisconnectedPartsAreJoinedWholeBeforeTheirCrossProduct) {
  for (const int limit : kSearchLimits) {
    // Parts {0, 4, 2} and {1, 3} and the lone 5, numbered across each other.
    TStubCatalogue c(6, 100);
    c.Refers(0, 1, 4);
    c.Refers(4, 1, 2);
    c.Refers(3, 1, 1);
    c.SetRows(5, 3);
    const TCvdJoinOrder order = ChooseJoinOrder(c, limit);
    const std::vector<int> relations = Relations(order);
    ASSERT_EQ(relations.size(), 6u);
    const std::vector<std::set<int>> parts = {{0, 4, 2}, {1, 3}, {5}};
    auto part = [&](int r) {
      for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].count(r)) return i;
      }
      return parts.size();
    };
    // Once a part is left it never comes back.
    std::set<size_t> finished;
    for (size_t i = 0; i < relations.size(); ++i) {
      const size_t p = part(relations[i]);
      EXPECT_EQ(finished.count(p), 0u) << limit << ": " << relations[i];
      if (i + 1 < relations.size() && part(relations[i + 1]) != p) finished.insert(p);
    }
    EXPECT_EQ(Lookups(order), 3) << limit;
  }
}

TEST(JoinPlanner, OptionalSideOfAnOuterJoinComesAfterItsPreservedSide) {
  for (const int limit : kSearchLimits) {
    // Alone, the tiny relation 0 would start; as the optional side of 2 it
    // must wait for 2 (and 2 for 1).
    TStubCatalogue c(4, 1000);
    c.SetRows(0, 1);
    c.Refers(0, 1, 1);
    c.Refers(1, 1, 2);
    c.Refers(2, 1, 3);
    c.After(0, 2);
    c.After(2, 1);
    const std::vector<int> relations = Relations(ChooseJoinOrder(c, limit));
    ASSERT_EQ(relations.size(), 4u);
    auto at = [&](int r) { return std::find(relations.begin(), relations.end(), r) - relations.begin(); };
    EXPECT_LT(at(2), at(0)) << limit;
    EXPECT_LT(at(1), at(2)) << limit;

    // Constraints that wait for each other admit no order.
    TStubCatalogue blocked(3);
    blocked.After(0, 1);
    blocked.After(1, 0);
    EXPECT_TRUE(ChooseJoinOrder(blocked, limit).Steps.empty()) << limit;
  }
}

TEST(JoinPlanner, EqualCostsKeepTheLowestNumbersFirst) {
  for (const int limit : kSearchLimits) {
    TStubCatalogue none(5);
    EXPECT_EQ(Relations(ChooseJoinOrder(none, limit)), (std::vector<int>{0, 1, 2, 3, 4}));
    // Two relations joined key to key, both indexed: either could start.
    TStubCatalogue pair(2);
    pair.AddPredicate({0, 0, 1, 0, true});
    EXPECT_EQ(Relations(ChooseJoinOrder(pair, limit)), (std::vector<int>{0, 1}));
    // The same catalogue always gives the same order and cost.
    TStubCatalogue star(9, 10);
    for (int r = 1; r < 9; ++r) star.AddPredicate({0, 0, r, 0, true});
    const TCvdJoinOrder first = ChooseJoinOrder(star, limit);
    for (int i = 0; i < 3; ++i) {
      const TCvdJoinOrder again = ChooseJoinOrder(star, limit);
      EXPECT_EQ(Relations(again), Relations(first));
      EXPECT_EQ(again.Cost, first.Cost);
    }
    EXPECT_EQ(Relations(first), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  }
}

TEST(JoinPlanner, PredicatesOverOneRelationOrNoColumnDoNotJoin) {
  TStubCatalogue c(3, 100);
  c.AddPredicate({1, 0, 1, 1, true});    // a filter of relation 1
  c.AddPredicate({0, -1, 2, -1, true});  // no plain column on either side
  c.AddPredicate({7, 0, 0, 0, true});    // no such relation
  const TCvdJoinOrder order = ChooseJoinOrder(c);
  ASSERT_EQ(order.Steps.size(), 3u);
  EXPECT_EQ(Lookups(order), 0);
  // 0 and 2 are joined, so 1 (joined to nothing) comes last.
  EXPECT_EQ(order.Steps.back().Relation, 1);
}

TEST(JoinPlanner, LongShuffledChainIsPlannedGreedilyWithALookupAtEveryStep) {
  constexpr int kCount = 64;
  std::vector<int> names(kCount);
  std::iota(names.begin(), names.end(), 0);
  std::mt19937 random(7);
  std::shuffle(names.begin(), names.end(), random);
  // Chain position i is relation names[i]; position i refers to i + 1.
  TStubCatalogue c(kCount, 10);
  for (int i = 0; i + 1 < kCount; ++i) c.Refers(names[static_cast<size_t>(i)], 1, names[static_cast<size_t>(i + 1)]);
  const TCvdJoinOrder order = ChooseJoinOrder(c);
  EXPECT_FALSE(order.Exhaustive);
  ASSERT_EQ(order.Steps.size(), static_cast<size_t>(kCount));
  EXPECT_EQ(order.Steps[0].Relation, names[0]);
  EXPECT_EQ(Lookups(order), kCount - 1);
  EXPECT_TRUE(Connected(order, c));
  const std::vector<int> relations = Relations(order);
  const std::set<int> distinct(relations.begin(), relations.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kCount));
}

}  // namespace
}  // namespace cvd
