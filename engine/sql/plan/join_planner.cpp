// The search behind ChooseJoinOrder: the cost of entering one relation
// after a set of others (TPlanner::Extend), the exhaustive search over
// subsets and the greedy walk. Sets of entered relations are flags per
// relation in the walk and bit masks in the exhaustive search, which is
// why that search is bounded well below 32 relations whatever the caller
// asks.
#include "engine/sql/plan/join_planner.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace cvd {

std::vector<int> TCvdJoinCatalogue::Predecessors(int) const { return {}; }

namespace {

// Estimates are capped so that a long cross product stays a finite number.
constexpr double kMaxEstimate = 1e300;
constexpr double kOtherSelectivity = 1.0 / 3.0;
constexpr double kSmallestSelectivity = 1e-12;
constexpr int kMaskedLimit = 20;

double Capped(double value) { return std::min(value, kMaxEstimate); }

// True when A is cheaper than B by more than rounding could explain.
bool Cheaper(double a, double b) { return a < b - 1e-9 * std::max(1.0, std::fabs(b)); }
bool SameCost(double a, double b) { return !Cheaper(a, b) && !Cheaper(b, a); }

class TPlanner {
 public:
  explicit TPlanner(const TCvdJoinCatalogue& catalogue) : catalogue_(catalogue) {
    count_ = std::max(catalogue.RelationCount(), 0);
    rows_.resize(static_cast<size_t>(count_));
    filter_.resize(static_cast<size_t>(count_));
    adjacent_.resize(static_cast<size_t>(count_));
    before_.resize(static_cast<size_t>(count_));
    for (int r = 0; r < count_; ++r) {
      const double records = catalogue.Cardinality(r);
      rows_[Index(r)] = std::isfinite(records) ? std::max(records, 1.0) : kMaxEstimate;
      const double selectivity = catalogue.FilterSelectivity(r);
      filter_[Index(r)] = std::isfinite(selectivity)
                              ? std::clamp(selectivity, kSmallestSelectivity, 1.0)
                              : 1.0;
      for (const int p : catalogue.Predecessors(r)) {
        if (p >= 0 && p < count_ && p != r) before_[Index(r)].push_back(p);
      }
    }
    const std::vector<TCvdJoinPredicate>& predicates = catalogue.JoinPredicates();
    selectivity_.resize(predicates.size());
    for (size_t p = 0; p < predicates.size(); ++p) {
      const TCvdJoinPredicate& j = predicates[p];
      // A predicate over one relation only is that relation's filter.
      if (!Valid(j.Left) || !Valid(j.Right) || j.Left == j.Right) continue;
      selectivity_[p] = j.Equality ? 1.0 / std::max(rows_[Index(j.Left)], rows_[Index(j.Right)])
                                   : kOtherSelectivity;
      adjacent_[Index(j.Left)].push_back(static_cast<int>(p));
      adjacent_[Index(j.Right)].push_back(static_cast<int>(p));
    }
    // Whether each side can be looked up by its column, asked once: the
    // walk weighs every predicate for every step of every start.
    lookup_.resize(predicates.size() * 2);
    for (size_t p = 0; p < predicates.size(); ++p) {
      const TCvdJoinPredicate& j = predicates[p];
      if (!Valid(j.Left) || !Valid(j.Right) || j.Left == j.Right || !j.Equality) continue;
      lookup_[2 * p] = j.LeftColumn >= 0 && catalogue.HasIndex(j.Left, j.LeftColumn);
      lookup_[2 * p + 1] = j.RightColumn >= 0 && catalogue.HasIndex(j.Right, j.RightColumn);
    }
  }

  int Count() const noexcept { return count_; }

  // What entering Relation after the Placed ones costs per row before it.
  struct TExtension {
    double Access = 0;  // reads per row before
    double Factor = 0;  // rows after per row before
    int LookupPredicate = -1;
    int LookupColumn = -1;
  };

  TExtension Extend(int relation, const std::vector<char>& placed) const {
    const std::vector<TCvdJoinPredicate>& predicates = catalogue_.JoinPredicates();
    TExtension e;
    const double records = rows_[Index(relation)];
    e.Factor = records * filter_[Index(relation)];
    double fetched = std::numeric_limits<double>::infinity();
    for (const int p : adjacent_[Index(relation)]) {
      const TCvdJoinPredicate& j = predicates[static_cast<size_t>(p)];
      const bool left = j.Left == relation;
      if (!placed[Index(left ? j.Right : j.Left)]) continue;
      e.Factor *= selectivity_[static_cast<size_t>(p)];
      const int column = left ? j.LeftColumn : j.RightColumn;
      if (!lookup_[2 * static_cast<size_t>(p) + (left ? 0 : 1)]) continue;
      const double share = records * selectivity_[static_cast<size_t>(p)];
      if (share < fetched) {
        fetched = share;
        e.LookupPredicate = p;
        e.LookupColumn = column;
      }
    }
    e.Access = e.LookupPredicate >= 0 ? 1.0 + fetched : records;
    return e;
  }

  // The relations that may be entered next: those whose predecessors are
  // in, and of them only the ones joined to what is in when there are any.
  // Joins: per relation, how many join predicates tie it to what is in
  // (kept by Place), or nullptr to look at the predicates.
  void Candidates(const std::vector<char>& placed, std::vector<int>& out,
                  const std::vector<int>* joins = nullptr) const {
    out.clear();
    bool connected = false;
    for (int r = 0; r < count_; ++r) {
      if (placed[Index(r)] || !Ready(r, placed)) continue;
      const bool joined = joins != nullptr ? (*joins)[Index(r)] > 0 : Joined(r, placed);
      if (joined && !connected) {
        connected = true;
        out.clear();
      }
      if (joined || !connected) out.push_back(r);
    }
  }

  // Candidates as above for a walk that keeps Frontier: the relations not
  // in yet that a join ties to what is in, ascending (Place keeps it). The
  // walk asks at every step of every start; every relation is looked at
  // only when none of the frontier is ready.
  void FrontierCandidates(const std::vector<char>& placed, const std::vector<int>& frontier,
                          const std::vector<int>& joins, std::vector<int>& out) const {
    out.clear();
    for (const int r : frontier) {
      if (Ready(r, placed)) out.push_back(r);
    }
    if (out.empty()) Candidates(placed, out, &joins);
  }

  // Enters Relation, counts it in Joins for every relation a join
  // predicate ties to it and keeps Frontier (see FrontierCandidates).
  void Place(int relation, std::vector<char>& placed, std::vector<int>& joins,
             std::vector<int>& frontier) const {
    placed[Index(relation)] = 1;
    if (const auto at = std::lower_bound(frontier.begin(), frontier.end(), relation);
        at != frontier.end() && *at == relation) {
      frontier.erase(at);
    }
    const std::vector<TCvdJoinPredicate>& predicates = catalogue_.JoinPredicates();
    for (const int p : adjacent_[Index(relation)]) {
      const TCvdJoinPredicate& j = predicates[static_cast<size_t>(p)];
      const int other = j.Left == relation ? j.Right : j.Left;
      ++joins[Index(other)];
      if (placed[Index(other)]) continue;
      const auto at = std::lower_bound(frontier.begin(), frontier.end(), other);
      if (at == frontier.end() || *at != other) frontier.insert(at, other);
    }
  }

 private:
  static size_t Index(int r) { return static_cast<size_t>(r); }
  bool Valid(int r) const { return r >= 0 && r < count_; }

  bool Ready(int r, const std::vector<char>& placed) const {
    return std::all_of(before_[Index(r)].begin(), before_[Index(r)].end(),
                       [&](int p) { return placed[Index(p)] != 0; });
  }

  bool Joined(int r, const std::vector<char>& placed) const {
    const std::vector<TCvdJoinPredicate>& predicates = catalogue_.JoinPredicates();
    for (const int p : adjacent_[Index(r)]) {
      const TCvdJoinPredicate& j = predicates[static_cast<size_t>(p)];
      if (placed[Index(j.Left == r ? j.Right : j.Left)]) return true;
    }
    return false;
  }

  const TCvdJoinCatalogue& catalogue_;
  int count_ = 0;
  std::vector<double> rows_;
  std::vector<double> filter_;
  std::vector<double> selectivity_;
  std::vector<std::vector<int>> adjacent_;
  std::vector<std::vector<int>> before_;
  std::vector<char> lookup_;  // per predicate: its left side, its right side
};

// ---- every order, by subsets ----------------------------------------------

TCvdJoinOrder Exhaustive(const TPlanner& planner) {
  const int n = planner.Count();
  const size_t states = size_t{1} << n;
  struct TState {
    double Cost = std::numeric_limits<double>::infinity();
    double Rows = 0;
    int Last = -1;
    int LookupPredicate = -1;
    int LookupColumn = -1;
  };
  std::vector<TState> best(states);
  best[0].Cost = 0;
  best[0].Rows = 1;
  auto sequence = [&](uint32_t mask) {
    std::vector<int> order;
    while (mask != 0) {
      order.push_back(best[mask].Last);
      mask &= ~(uint32_t{1} << best[mask].Last);
    }
    std::reverse(order.begin(), order.end());
    return order;
  };
  std::vector<char> placed(static_cast<size_t>(n));
  std::vector<int> candidates;
  for (uint32_t mask = 0; mask < states; ++mask) {
    const TState& from = best[mask];
    if (!std::isfinite(from.Cost)) continue;
    for (int r = 0; r < n; ++r) placed[static_cast<size_t>(r)] = (mask >> r) & 1U;
    planner.Candidates(placed, candidates);
    for (const int r : candidates) {
      const TPlanner::TExtension e = planner.Extend(r, placed);
      const double rows = Capped(from.Rows * e.Factor);
      const double cost = Capped(from.Cost + Capped(from.Rows * e.Access) + rows);
      const uint32_t next = mask | (uint32_t{1} << r);
      TState& to = best[next];
      bool take = to.Last < 0 || Cheaper(cost, to.Cost);
      if (!take && SameCost(cost, to.Cost)) {  // equal cost: the smaller order
        std::vector<int> mine = sequence(mask);
        mine.push_back(r);
        take = mine < sequence(next);
      }
      if (take) to = {cost, rows, r, e.LookupPredicate, e.LookupColumn};
    }
  }
  TCvdJoinOrder order;
  const uint32_t full = static_cast<uint32_t>(states - 1);
  if (!std::isfinite(best[full].Cost)) return order;
  order.Cost = best[full].Cost;
  for (uint32_t mask = full; mask != 0;) {
    const TState& s = best[mask];
    order.Steps.push_back({s.Last, s.LookupPredicate, s.LookupColumn, s.Rows});
    mask &= ~(uint32_t{1} << s.Last);
  }
  std::reverse(order.Steps.begin(), order.Steps.end());
  return order;
}

// ---- the greedy walk --------------------------------------------------------

// The cheapest next relation at each step, from Start; no steps when the
// precedences block the walk, or once its cost is no longer below Bound
// (costs only grow, so such a walk cannot win).
TCvdJoinOrder WalkFrom(const TPlanner& planner, int start, const TCvdJoinOrder* bound) {
  const int n = planner.Count();
  std::vector<char> placed(static_cast<size_t>(n));
  std::vector<int> joins(static_cast<size_t>(n));
  std::vector<int> frontier;
  std::vector<int> candidates;
  TCvdJoinOrder order;
  order.Exhaustive = false;
  double rows = 1;
  for (int step = 0; step < n; ++step) {
    planner.FrontierCandidates(placed, frontier, joins, candidates);
    int chosen = -1;
    TPlanner::TExtension chosenExtension;
    double chosenCost = 0;
    for (const int r : candidates) {
      if (step == 0 && r != start) continue;
      const TPlanner::TExtension e = planner.Extend(r, placed);
      const double cost = Capped(Capped(rows * e.Access) + Capped(rows * e.Factor));
      if (chosen < 0 || Cheaper(cost, chosenCost)) {
        chosen = r;
        chosenExtension = e;
        chosenCost = cost;
      }
    }
    if (chosen < 0) return {};
    rows = Capped(rows * chosenExtension.Factor);
    order.Cost = Capped(order.Cost + chosenCost);
    if (bound != nullptr && !Cheaper(order.Cost, bound->Cost)) return {};
    order.Steps.push_back(
        {chosen, chosenExtension.LookupPredicate, chosenExtension.LookupColumn, rows});
    planner.Place(chosen, placed, joins, frontier);
  }
  order.Exhaustive = false;
  return order;
}

TCvdJoinOrder Greedy(const TPlanner& planner) {
  TCvdJoinOrder best;
  best.Exhaustive = false;
  for (int start = 0; start < planner.Count(); ++start) {
    TCvdJoinOrder order = WalkFrom(planner, start, best.Steps.empty() ? nullptr : &best);
    if (order.Steps.empty()) continue;
    // Starts are tried in ascending order: at equal cost the first stays,
    // which is the lexicographically smaller order.
    if (best.Steps.empty() || Cheaper(order.Cost, best.Cost)) best = std::move(order);
  }
  return best;
}

}  // namespace

TCvdJoinOrder ChooseJoinOrder(const TCvdJoinCatalogue& catalogue, int exhaustiveLimit) {
  const TPlanner planner(catalogue);
  if (planner.Count() == 0) return {};
  if (planner.Count() <= std::min(exhaustiveLimit, kMaskedLimit)) return Exhaustive(planner);
  return Greedy(planner);
}

}  // namespace cvd
