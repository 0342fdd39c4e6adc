// Aggregates: each kind over short value sequences through a variable, the
// filters and resets, and all of them over 1,000 rows of a real table
// against the same computation in C++.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/relation_set.h"
#include "engine/language/interpreter/aggregates.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/language/interpreter/tests/sales_tables.h"
#include "engine/language/symbols/symbol_store.h"

namespace cvd::test {
namespace {

using TAggInput = std::optional<int64_t>;

// Checks the aggregates by feeding them values and comparing what they hold afterwards. In the
// AggregateValues tests, Declare creates a statistic function over the variable x, Feed stores
// each value in x and runs one accumulation, and ValueOf reads the result. The function's name is
// the byte E3, the aggregate's code, its level and the code of its argument, which AggName puts
// together. The last test runs compiled aggregates over the rows of a real table and compares them
// with TSalesReference, which is kept in step row by row.
std::string AggName(uint8_t code, uint8_t level, const std::string& argument) {
  std::string name(1, '\xE3');
  name.push_back(static_cast<char>(code));
  name.push_back(static_cast<char>(level));
  return name + argument;
}

TCvdVariant AggInteger(TAggInput v) {
  TCvdVariant value;
  if (v)
    SetVariantInteger(value, false, *v);
  else
    SetVariantNull(value);
  return value;
}

class AggregateValues : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.solver->Running = true;
    x_ = static_cast<uint16_t>(store().DeclareVariable("x", false, mtInteger));
  }
  TCvdLanguageVariables& store() { return *env_.variables; }
  TCvdCoreSolver& solver() { return *env_.solver; }
  // A statistic function of Code over x (or Argument).
  uint16_t Declare(uint8_t code, TMelloType type, uint8_t level = 0,
                   const TCvdRelationSet& relations = {}, std::string argument = {}) {
    // The relation set fills the front of the definition and the rest stays zero. An empty set
    // ties the aggregate to no relation.
    TCvdDefinition definition{};
    std::copy(relations.begin(), relations.end(), definition.begin());
    if (argument.empty()) argument = Var(x_);
    const int32_t n = store().DeclareStatistic(AggName(code, level, argument), type, definition);
    EXPECT_GT(n, 0);
    return static_cast<uint16_t>(n);
  }
  // Each value into x, one accumulation after each.
  void Feed(const std::vector<TAggInput>& values, const TCvdRelationSet& set = {}) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    for (const TAggInput& v : values) {
      ASSERT_EQ(store().SetVariableValue(x_, AggInteger(v)), 0);
      ASSERT_EQ(solver().CalcAggregates(set), 0);
    }
  }
  TCvdVariant ValueOf(uint16_t n) {
    TCvdVariant v;
    store().GetVariable(n)->GetValue(v);
    return v;
  }
  // The cast throws std::bad_cast when the variable is not a statistic function.
  TCvdStatisticFunction& Function(uint16_t n) {
    return dynamic_cast<TCvdStatisticFunction&>(*store().GetVariable(n));
  }

  TInterpreterEnvironment env_;
  uint16_t x_ = 0;
};

TEST_F(AggregateValues, EachKindOverASequence) {
  struct TCase {
    uint8_t Code;
    std::vector<TAggInput> Values;
    int64_t Expected;
  };
  const std::nullopt_t null = std::nullopt;
  // Nulls are skipped: Last over 4, 6, null stays 6, and Count over 1, null, 3 is 2. MaxN over -5,
  // -3, -8, -1 keeps -1, -3, -5 and gives -5; were the reset value 0 taken as a candidate, it
  // would give -3.
  const TCase cases[] = {
      {kAggMax, {5, null, 9, 2}, 9},
      {kAggMin, {5, null, 9, 2}, 2},
      {kAggFirst, {null, 4, 6}, 4},
      {kAggLast, {4, 6, null}, 6},
      {kAggCount, {1, null, 3}, 2},
      {kAggSubtotalCount, {1, null, 3}, 2},
      {kAggSum, {1, 2, 3, -10}, -4},
      {kAggSubtotalSum, {7, 8}, 15},
      // The third greatest / smallest; fewer than three values keep the
      // reset value.
      {kAggMaxN, {5, 3, 8, 1, 4}, 4},
      {kAggMaxN, {5, 3}, 0},
      {kAggMaxN, {-5, -3, -8, -1}, -5},
      {kAggMaxN, {1, 2, 3, 4, 5, 6}, 4},
      {kAggMinN, {5, 3, 8, 1, 4}, 4},
      {kAggMinN, {6, 5, 4, 3, 2, 1}, 3},
      {kAggMinN, {2, 2, 2}, 2},
      // Pick without a condition takes every value.
      {kAggPick, {4, 7}, 7},
  };
  for (const TCase& c : cases) {
    const uint16_t f = Declare(c.Code, mtInteger);
    Feed(c.Values);
    const TCvdVariant v = ValueOf(f);
    ASSERT_EQ(v.ValueType(), mtInteger) << int{c.Code};
    EXPECT_EQ(v.AsInteger(), c.Expected) << "code " << int{c.Code} << " case "
                                         << (&c - cases);
    // Without this, the aggregate would go on accumulating during the cases that follow.
    store().FreeVariable(f);
  }
}

TEST_F(AggregateValues, AverageSkipsNullAndIsReal) {
  const uint16_t avg = Declare(kAggAverage, mtFloat);
  Feed({1, 2, std::nullopt, 6});
  const TCvdVariant v = ValueOf(avg);
  ASSERT_EQ(v.ValueType(), mtFloat);
  // (1 + 2 + 6) / 3 is 3; counting the null as a fourth value would give 2.25.
  EXPECT_DOUBLE_EQ(v.AsFloat(), 3.0);
  // A reset starts sum and count afresh.
  solver().ResetAggregates(0, {}, false);
  Feed({10});
  // A sum and count left over from before the reset would give 19 / 4 = 4.75 here.
  EXPECT_DOUBLE_EQ(ValueOf(avg).AsFloat(), 10.0);
}

TEST_F(AggregateValues, HasValueFlagFollowsStores) {
  const uint16_t maxN = Declare(kAggMaxN, mtInteger);
  const uint16_t first = Declare(kAggFirst, mtInteger);
  Feed({5, 3});
  // MaxN has only filled its list.
  EXPECT_EQ(Function(maxN).FlagA, 0);
  EXPECT_EQ(Function(first).FlagA, 1);
  Feed({1});
  // The third value completes the list 5, 3, 1, so MaxN stores its first result, the 1.
  EXPECT_EQ(Function(maxN).FlagA, 1);
  EXPECT_EQ(ValueOf(maxN).AsInteger(), 1);
}

TEST_F(AggregateValues, RelationSetsAndFlagsDecideWhatAccumulates) {
  TCvdRelationSet three{}, five{}, groups{};
  HandleSetOf(3, three);
  HandleSetOf(5, five);
  HandleSetOf(0, groups);
  const uint16_t ofThree = Declare(kAggCount, mtInteger, 0, three);
  const uint16_t ofNone = Declare(kAggSum, mtInteger);
  const uint16_t ofGroups = Declare(kAggCount, mtInteger, 0, groups);
  const uint16_t inactive = Declare(kAggCount, mtInteger);
  // FlagB at 0 switches the aggregate off: its count stays 0 through all the feeds, although its
  // empty relation set would match the first two.
  Function(inactive).FlagB = 0;
  Feed({4}, three);
  Feed({4}, five);
  Feed({4}, groups);
  EXPECT_EQ(ValueOf(ofThree).AsInteger(), 1);
  // No relation is a subset of every set, but handle 0 must agree.
  EXPECT_EQ(ValueOf(ofNone).AsInteger(), 8);
  EXPECT_EQ(ValueOf(ofGroups).AsInteger(), 1);
  EXPECT_EQ(ValueOf(inactive).AsInteger(), 0);
  // Inside a record loop an aggregate over a bare variable is left out.
  solver().RecordLoop = true;
  Feed({4}, three);
  solver().RecordLoop = false;
  EXPECT_EQ(ValueOf(ofThree).AsInteger(), 1);
  // While an accumulation runs, another does nothing.
  store().AggregationCounter = 1;
  // Feed still expects 0 from CalcAggregates, so an accumulation that is turned away is not an
  // error.
  Feed({4});
  store().AggregationCounter = 0;
  EXPECT_EQ(ValueOf(ofNone).AsInteger(), 8);
}

TEST_F(AggregateValues, AFailingArgumentStopsTheRecord) {
  const uint16_t before = Declare(kAggCount, mtInteger);
  const uint16_t failing = Declare(kAggSum, mtInteger, 0, {}, Var(x_) + "\x9A" + Int(0));
  const uint16_t after = Declare(kAggCount, mtInteger, 0, {}, Var(x_) + "+" + Int(0));
  // The numbers must ascend for this test, as the failing aggregate has to come between the other
  // two when they are accumulated.
  ASSERT_LT(before, failing);
  ASSERT_LT(failing, after);
  ASSERT_EQ(store().SetVariableValue(x_, AggInteger(3)), 0);
  const int16_t rc = solver().CalcAggregates({});
  EXPECT_LT(rc, 0);
  // What was accumulated before the failure stays; the aggregates after it are not reached.
  EXPECT_EQ(ValueOf(before).AsInteger(), 1);
  EXPECT_EQ(ValueOf(after).AsInteger(), 0);
  // The counter has to return to 0 on the error path too, or each later accumulation would be
  // turned away.
  EXPECT_EQ(store().AggregationCounter, 0);
}

TEST_F(AggregateValues, ResetsByLevelSubtotalAndSet) {
  TCvdRelationSet three{}, five{};
  HandleSetOf(3, three);
  HandleSetOf(5, five);
  const uint16_t first = Declare(kAggFirst, mtInteger, 2);
  const uint16_t sum2 = Declare(kAggSum, mtInteger, 2);
  const uint16_t sum1 = Declare(kAggSum, mtInteger, 1);
  const uint16_t count = Declare(kAggCount, mtInteger);
  const uint16_t zCount = Declare(kAggSubtotalCount, mtInteger);
  const uint16_t zSum5 = Declare(kAggSubtotalSum, mtInteger, 0, five);
  const uint16_t minN = Declare(kAggMinN, mtInteger, 0, three);
  // The first feed has no relations and so misses zSum5 and minN; the second, with handles 3 and
  // 5, reaches all seven.
  auto fill = [&] {
    Feed({6, 5, 4, 3});
    TCvdRelationSet both{};
    UnionHandleSets(three, five, both);
    Feed({6, 5, 4, 3}, both);
  };
  fill();
  auto values = [&] {
    std::vector<int64_t> v;
    for (const uint16_t n : {first, sum2, sum1, count, zCount, zSum5, minN})
      v.push_back(ValueOf(n).AsInteger());
    return v;
  };
  // Each feed adds 18, so the sums over both are 36 and the counts 8. zSum5 saw one feed, 18, and
  // minN keeps 3, 4, 5, whose third smallest is 5.
  ASSERT_EQ(values(), (std::vector<int64_t>{6, 36, 36, 8, 8, 18, 5}));
  // Level 2: the running aggregates of level 2 only; First stays.
  solver().ResetAggregates(2, {}, false);
  EXPECT_EQ(values(), (std::vector<int64_t>{6, 0, 36, 8, 8, 18, 5}));
  // The subtotal reset: ZSum and ZCount of every relation.
  solver().ResetAggregates(0, {}, true);
  EXPECT_EQ(values(), (std::vector<int64_t>{6, 0, 36, 8, 0, 0, 5}));
  // Level 0: those of the set, First included; MinN's list emptied.
  solver().ResetAggregates(0, three, false);
  // Level 0 is not limited to aggregates declared with level 0: first, of level 2, and sum1, of
  // level 1, are cleared as well.
  EXPECT_EQ(values(), (std::vector<int64_t>{0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Function(first).FlagA, 0);
  EXPECT_TRUE(VariantIsEmpty(Function(minN).Values[0]));
  fill();
  // The same numbers show that nothing was left behind. Had minN kept its 3, 4, 5, the refill
  // would end in 3, 3, 4 and give 4.
  EXPECT_EQ(values(), (std::vector<int64_t>{6, 36, 36, 8, 8, 18, 5}));
}

TEST_F(AggregateValues, UserAggregatesCalculateAndResetWhileRunning) {
  // Calculate: U + x * x; Reset: U := 0, which acts only while running.
  auto owned = std::make_unique<TCvdUserAggregate>("Squares", "", "", 0, mtInteger);
  TCvdUserAggregate* u = owned.get();
  // The aggregate is placed first because both codes refer to it by its number, known only now.
  // The store owns it from here on, and u stays usable for setting the codes.
  const auto n = static_cast<uint16_t>(store().PlaceVariable(std::move(owned)));
  u->CalculateCode = Var(n) + "+" + Var(x_) + "*" + Var(x_);
  u->ResetCode = Var(n) + Op(uint8_t{0xFD}) + Int(0);
  TCvdRelationSet any{};
  HandleSetOf(7, any);
  solver().Running = false;
  Feed({1, 2, 3}, any);
  // 1 + 4 + 9, accumulated with Running off. The solver must also leave Running as it found it,
  // which the next check covers.
  EXPECT_EQ(ValueOf(n).AsInteger(), 14);
  EXPECT_FALSE(solver().Running);
  solver().ResetAggregates(0, {}, false);
  // The assignment in ResetCode took effect although Running was off outside the call.
  EXPECT_EQ(ValueOf(n).AsInteger(), 0);
  Feed({4});
  EXPECT_EQ(ValueOf(n).AsInteger(), 16);
  // A failing calculation is the accumulation's error.
  u->CalculateCode = Var(n) + "\x9A" + Int(0);
  EXPECT_LT(solver().CalcAggregates({}), 0);
}

// Code 249: one accumulation from the middle of an evaluation, as a Link
// routine of a report does; the value is 10.
void AggregateInEvaluation(TCvdCoreSolver& solver, uint8_t, TCvdVariant& value) {
  // CalcAggregates returns a negated error code while SetError takes the positive one, hence the
  // change of sign.
  if (const int16_t rc = solver.CalcAggregates({}); rc < 0) solver.SetError(static_cast<int16_t>(-rc));
  SetVariantInteger(value, false, 10);
}

TEST_F(AggregateValues, AccumulatingInsideAnEvaluationLeavesItsPositionIntact) {
  const uint16_t maxN = Declare(kAggMaxN, mtInteger);
  const uint16_t minN = Declare(kAggMinN, mtInteger);
  ASSERT_TRUE(solver().Registry().SetRoutine(0xCF, 249, AggregateInEvaluation));
  // Reads as x + routine * 2 + 1, where F9 is 249, the routine's number. With its value of 10 the
  // result is x + 21, so 26 for x = 5. A position disturbed by the nested accumulation would lose
  // the part after the call.
  const std::string code = Var(x_) + "+" + "\xCF\xF9" + "*" + Int(2) + "+" + Int(1);
  for (const int64_t v : {5, 3, 8, 1, 4}) {
    ASSERT_EQ(store().SetVariableValue(x_, AggInteger(v)), 0);
    TCvdVariant result;
    ASSERT_EQ(solver().EvaluateDefault(0, code, result), 0);
    EXPECT_EQ(result.AsInteger(), v + 21);
  }
  solver().Registry().SetRoutine(0xCF, 249, nullptr);
  // Each evaluation accumulated x once: the three greatest are 8, 5, 4 and the three smallest 1,
  // 3, 4, so both aggregates end on 4.
  EXPECT_EQ(ValueOf(maxN).AsInteger(), 4);
  EXPECT_EQ(ValueOf(minN).AsInteger(), 4);
}

TEST_F(AggregateValues, TheStoreListsAggregatesInAscendingOrder) {
  const uint16_t a = Declare(kAggSum, mtInteger);
  const uint16_t plain = static_cast<uint16_t>(store().DeclareVariable("y", false, mtInteger));
  const uint16_t b = Declare(kAggCount, mtInteger);
  // The plain variable declared between the two is not listed.
  EXPECT_EQ(store().AggregateNumbers(), (std::vector<uint16_t>{a, b}));
  store().FreeVariable(a);
  EXPECT_EQ(store().AggregateNumbers(), (std::vector<uint16_t>{b}));
  // The freed slot is taken again.
  const uint16_t c = Declare(kAggMax, mtInteger);
  EXPECT_EQ(c, a);
  // c was declared last but comes first, because the list follows the numbers and c has taken the
  // freed lower one.
  EXPECT_EQ(store().AggregateNumbers(), (std::vector<uint16_t>{c, b}));
  // A nested compile's table has none; the outer one's come back.
  store().PushVariableState();
  EXPECT_TRUE(store().AggregateNumbers().empty());
  store().PopVariableState();
  EXPECT_EQ(store().AggregateNumbers(), (std::vector<uint16_t>{c, b}));
  (void)plain;
}

// ---- over a real table ----------------------------------------------------------------

struct TSalesReference {
  std::optional<int64_t> First, Last, Max, Min;
  int64_t Count = 0;
  double Sum = 0;
  std::vector<int64_t> Seen;
  double AmountSum = 0;
  int64_t AmountCount = 0;

  // Amount is added before the check for a null Qty, so AmountCount counts all rows and Count only
  // those with a Qty.
  void Add(const TSalesRow& row) {
    Sum += row.Amount;
    AmountSum += row.Amount;
    ++AmountCount;
    if (!row.Qty) return;
    const int64_t q = *row.Qty;
    if (!First) First = q;
    Last = q;
    Max = Max ? std::max(*Max, q) : q;
    Min = Min ? std::min(*Min, q) : q;
    ++Count;
    Seen.push_back(q);
  }
  // The third from the top (or bottom) of the values, counting equal ones
  // apart; 0 with fewer than three.
  int64_t Third(bool greatest) const {
    // Mirrors MaxN and MinN, which keep their reset value until they have seen three values. For
    // 2, 2, 5, 9 the third greatest is 2 and the third smallest 5.
    if (Seen.size() < 3) return 0;
    std::vector<int64_t> sorted = Seen;
    std::sort(sorted.begin(), sorted.end());
    return greatest ? sorted[sorted.size() - 3] : sorted[2];
  }
};

TEST_F(SalesTables, AggregatesOverThousandRowsMatchTheReference) {
  struct TWord {
    const char16_t* Text;
    uint16_t Number = 0;
  };
  TWord words[] = {{u"First(Qty)"}, {u"Last(Qty)"}, {u"Pick(Amount)"}, {u"Sum(Amount)"},
                   {u"Max(Qty)"},   {u"Min(Qty)"},  {u"MaxN(Qty)"},    {u"MinN(Qty)"},
                   {u"Count(Qty)"}, {u"Avg(Amount)"}, {u"ZSum(Amount)"}, {u"ZCount(Qty)"},
                   {u"Sum[1](Amount)"}};
  for (TWord& w : words) {
    const std::string code = SalesCode(w.Text);
    // The length is checked before the bytes are read. A compiled aggregate is one lead byte and
    // the variable's number, low byte first: 2C 01 would be 300.
    ASSERT_EQ(code.size(), 3u) << std::string(w.Text, w.Text + std::char_traits<char16_t>::length(w.Text));
    w.Number = static_cast<uint16_t>(static_cast<uint8_t>(code[1]) | static_cast<uint8_t>(code[2]) << 8);
    ASSERT_TRUE(store_->IsStatisticFunction(w.Number));
  }
  // A user aggregate: the sum of Amount * Amount.
  auto owned = std::make_unique<TCvdUserAggregate>("AmountSquares", "", "", 0, mtFloat);
  TCvdUserAggregate* user = owned.get();
  const auto userNo = static_cast<uint16_t>(store_->PlaceVariable(std::move(owned)));
  const std::string amount = SalesCode(u"Amount");
  user->CalculateCode = Var(userNo) + "+" + amount + "*" + amount;
  user->ResetCode = Var(userNo) + Op(uint8_t{0xFD}) + Real(0);
  // Strict types: NULL Qty reads as NULL.
  solver_->SetStrictTypes(true);
  solver_->ResetAggregates(0, SalesSet(), false);

  // One reference for each reset schedule: all is never cleared, subtotal follows the Z forms and
  // level1 follows Sum[1].
  TSalesReference all, subtotal, level1;
  double squares = 0;
  TCvdAccessor& a = SalesAccessor();
  ASSERT_EQ(session_->BeginReadSet(SalesSet()), 0);
  ASSERT_EQ(a.First(), 0);
  // The index is the position in words: 0 is First, 2 is Pick, 10 and 11 are the Z forms and 12 is
  // Sum[1].
  auto value = [&](int i) {
    TCvdVariant v;
    store_->GetVariable(words[i].Number)->GetValue(v);
    return v;
  };
  // The accessor and SalesRow(i) must move together, as each accumulation reads the accessor's
  // current row.
  for (int i = 0; i < rows_; ++i) {
    const TSalesRow row = SalesRow(i);
    ASSERT_EQ(solver_->CalcAggregates(SalesSet()), 0) << "row " << i;
    all.Add(row);
    subtotal.Add(row);
    level1.Add(row);
    squares += row.Amount * row.Amount;
    ASSERT_EQ(value(0).AsInteger(), all.First.value_or(0));
    // Pick has no condition here, so it holds the amount of the row just accumulated.
    ASSERT_EQ(value(2).AsFloat(), row.Amount);
    ASSERT_EQ(value(11).AsInteger(), subtotal.Count) << "row " << i;
    ASSERT_NEAR(value(10).AsFloat(), subtotal.Sum, 1e-6);
    ASSERT_NEAR(value(12).AsFloat(), level1.Sum, 1e-6);
    TCvdVariant u;
    store_->GetVariable(userNo)->GetValue(u);
    // The tolerance grows with the sum, since the rounding error of the added squares does too.
    ASSERT_NEAR(u.AsFloat(), squares, squares * 1e-12);
    // Every reset, whatever its level, runs the user aggregate's Reset.
    if (i % 100 == 99) {
      solver_->ResetAggregates(0, SalesSet(), true);
      subtotal = {};
      squares = 0;
    }
    // The resets follow the checks, so a cleared value is first compared after the next row. With
    // 1,000 rows both schedules fire at i = 999, which the final checks rely on.
    if (i % 250 == 249) {
      solver_->ResetAggregates(1, SalesSet(), false);
      level1 = {};
      squares = 0;
    }
    // Next is not called on the last row, where there is no further row to move to.
    if (i + 1 < rows_) {
      ASSERT_EQ(a.Next(), 0);
    }
  }
  ASSERT_EQ(session_->EndReadSet(SalesSet()), 0);
  EXPECT_EQ(value(1).AsInteger(), *all.Last);
  EXPECT_NEAR(value(3).AsFloat(), all.Sum, 1e-6);
  EXPECT_EQ(value(4).AsInteger(), *all.Max);
  EXPECT_EQ(value(5).AsInteger(), *all.Min);
  // These run over the whole table: neither the subtotal resets nor those of level 1 touch the
  // level 0 aggregates.
  EXPECT_EQ(value(6).AsInteger(), all.Third(true));
  EXPECT_EQ(value(7).AsInteger(), all.Third(false));
  EXPECT_EQ(value(8).AsInteger(), all.Count);
  EXPECT_NEAR(value(9).AsFloat(), all.AmountSum / static_cast<double>(all.AmountCount), 1e-9);
  // The last resets came after the last row: the Z forms and level 1 are 0.
  EXPECT_EQ(value(11).AsInteger(), 0);
  EXPECT_EQ(value(12).AsFloat(), 0.0);
}

}  // namespace
}  // namespace cvd::test
