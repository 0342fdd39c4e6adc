// The join order of a query's relations, chosen by an estimated cost of the
// nested loops that run it. The plan is left-deep: relations are entered one
// after another, each read once per row of the ones before it, either by a
// scan of its records or, when an equality with a relation already entered
// names a column that leads one of its indexes, by an index look-up.
//
// Cost model (estimates only; the catalogue's figures need not be exact):
//   rows(r)       the relation's records (at least 1), times its filter
//                 selectivity once it is entered;
//   a predicate   an equality keeps 1 / max(records of its two relations)
//                 of the pairs, any other comparison a third;
//   entering r    after rows N costs N x (1 + records fetched per look-up)
//                 with an index, N x records of r without, plus the rows
//                 it produces.
// Up to ExhaustiveLimit relations every left-deep order is weighed
// (dynamic programming over the subsets already entered); beyond it a
// greedy walk from every starting relation takes at each step the
// cheapest next relation. Either way a relation that shares no predicate
// with those entered is taken only when no such relation is left, so
// cross products come after every connected join. A relation may be
// required to come after others (the optional side of an outer join after
// its preserved side).
//
// Equal costs are decided by the order itself: the sequence that is
// lexicographically smaller in relation numbers wins, so the same
// catalogue always gives the same order.
//
// Thread-safety: none needed; the planner keeps no state between calls.
#pragma once

#include <cstdint>
#include <vector>

namespace cvd {

// A comparison between a column of one relation and a column of another.
// A column number below 0 means the side is no plain column (it cannot
// serve a look-up).
struct TCvdJoinPredicate {
  int Left = 0;
  int LeftColumn = -1;
  int Right = 0;
  int RightColumn = -1;
  bool Equality = true;
};

// What the planner knows of the relations, numbered 0 .. RelationCount-1.
class TCvdJoinCatalogue {
 public:
  virtual ~TCvdJoinCatalogue() = default;
  virtual int RelationCount() const = 0;
  // The relation's records (an estimate; below 1 counts as 1).
  virtual double Cardinality(int relation) const = 0;
  // The share of its records the relation's own conditions keep, in (0, 1].
  virtual double FilterSelectivity(int relation) const = 0;
  // True when Column leads an index of Relation.
  virtual bool HasIndex(int relation, int column) const = 0;
  virtual const std::vector<TCvdJoinPredicate>& JoinPredicates() const = 0;
  // The relations that must be entered before Relation.
  virtual std::vector<int> Predecessors(int relation) const;
};

struct TCvdJoinStep {
  int Relation = 0;
  // The predicate and the column of Relation the index look-up reads by;
  // -1 for a scan.
  int LookupPredicate = -1;
  int LookupColumn = -1;
  // The estimated rows after this step.
  double Rows = 0;
};

struct TCvdJoinOrder {
  // Empty when no order satisfies the catalogue's precedences.
  std::vector<TCvdJoinStep> Steps;
  double Cost = 0;
  // True when every order was weighed, false for the greedy walk.
  bool Exhaustive = true;
};

// The largest number of relations whose every order is weighed by default.
inline constexpr int kCvdExhaustiveJoinLimit = 12;

TCvdJoinOrder ChooseJoinOrder(const TCvdJoinCatalogue& catalogue,
                              int exhaustiveLimit = kCvdExhaustiveJoinLimit);

}  // namespace cvd
