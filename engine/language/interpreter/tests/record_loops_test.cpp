// The record loops over a real master/detail pair: the simple loop over the
// primary table against a brute-force walk in C++, the plan loop through the
// scripted plan double, and the tables left as they were on every path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/relation_set.h"
#include "engine/language/interpreter/aggregates.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/record_loops.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/language/interpreter/tests/sales_tables.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"

namespace cvd::test {
namespace {

// Where an accessor stands and how it walks.
struct TLoopPlace {
  int32_t RecordNo;
  uint8_t Order;
  uint8_t IndexNo;
  bool operator==(const TLoopPlace&) const = default;
};

TLoopPlace PlaceOf(TCvdAccessor& a) { return {a.RecordNo(), a.Order(), a.IndexNo()}; }

class SalesLoops : public SalesTables {
 protected:
  // Rows of Sales whose region is Region, as the plan double's script.
  std::vector<std::vector<int32_t>> SalesOfRegion(int region) const {
    // Record numbers count from 1 while SalesRow counts from 0, so row i of the generator is
    // record i + 1. Each script row holds a single record number, matching the single handle the
    // plan fixture registers.
    std::vector<std::vector<int32_t>> rows;
    for (int i = 0; i < rows_; ++i) {
      if (SalesRow(i).Region == region) rows.push_back({i + 1});
    }
    return rows;
  }
  TCvdDbContext& Context() { return *session_->DefaultContext(); }
};

TEST_F(SalesLoops, TheSimpleLoopLeavesTheTableAsItWasOnErrors) {
  Context().SetPrimary(sales_);
  TCvdAccessor& a = SalesAccessor();
  // A position away from the start, so a loop that moved the cursor and did not put it back would
  // show up in PlaceOf.
  ASSERT_EQ(a.GotoRecord(17), 0);
  const TLoopPlace before = PlaceOf(a);
  TCvdStack& stack = session_->Services().Stack();
  // The depth is compared after each failing call; a block pushed by the loop and not popped on
  // its error path would leave the count higher.
  const size_t depth = stack.BlockCount();
  // A table outside the context fails whatever the routine.
  const std::string bad = Col(200, 1) + "=" + Int(1);
  for (const uint8_t routine : {kLoopLink, kLoopExists, kLoopCount, kLoopSum}) {
    TCvdVariant v;
    // The loop returns its status directly, with errors as negated codes, unlike
    // LoopRecordsByPlan, which reports through the solver's Error().
    EXPECT_LT(solver_->LoopLinkedRecords(routine, bad, v), 0) << int{routine};
    EXPECT_EQ(PlaceOf(a), before);
    EXPECT_EQ(stack.BlockCount(), depth);
  }
  // No read bracket is left behind: a write bracket can be taken.
  TCvdRelation& sales = *session_->GetRelation(sales_);
  ASSERT_EQ(sales.BeginWrite(), 0);
  sales.EndWrite();
  // Without a primary accessor there is no table to walk.
  Context().SetPrimary(0);
  TCvdVariant v;
  EXPECT_EQ(solver_->LoopLinkedRecords(kLoopCount, bad, v), -kErrBadTableName);
}

TEST_F(SalesLoops, TheSimpleLoopVisitsWhatABruteForceWalkVisits) {
  Context().SetPrimary(sales_);
  TCvdAccessor& a = SalesAccessor();
  ASSERT_EQ(a.GotoRecord(321), 0);
  const TLoopPlace before = PlaceOf(a);
  struct TCase {
    const char16_t* Condition;
    bool (*Holds)(const TSalesRow&);
  };
  // Each condition is paired with the same test in C++, and the two must be changed together. The
  // last one matches nothing, so the count has to be 0 and Exists has to answer 0 instead of
  // failing.
  const TCase cases[] = {
      {u"Amount > 100", [](const TSalesRow& r) { return r.Amount > 100; }},
      // Through the link to the master table.
      {u"Region.RName = 'Region 3'", [](const TSalesRow& r) { return r.Region == 3; }},
      {u"Amount > 1000000", [](const TSalesRow&) { return false; }},
  };
  for (const TCase& c : cases) {
    const std::string code = SalesCode(c.Condition, true);
    int64_t expected = 0;
    for (int i = 0; i < rows_; ++i) expected += c.Holds(SalesRow(i)) ? 1 : 0;
    TCvdVariant v;
    ASSERT_EQ(solver_->LoopLinkedRecords(kLoopCount, code, v), 0);
    EXPECT_EQ(v.AsInteger(), expected);
    ASSERT_EQ(solver_->LoopLinkedRecords(kLoopExists, code, v), 0);
    EXPECT_EQ(v.AsInteger(), expected > 0 ? 1 : 0);
    EXPECT_EQ(PlaceOf(a), before);
  }
  // SumRecs adds an expression over every record.
  double sum = 0;
  for (int i = 0; i < rows_; ++i) sum += SalesRow(i).Amount;
  TCvdVariant v;
  ASSERT_EQ(solver_->LoopLinkedRecords(kLoopSum, SalesCode(u"Amount"), v), 0);
  // A tolerance, because the sum is built in floating point and need not agree to the last bit.
  EXPECT_NEAR(v.AsFloat(), sum, 1e-6);
  // Link accumulates the aggregates of the table per matching record.
  const std::string count = SalesCode(u"Count(Amount)");
  // Bytes 1 and 2 of the compiled aggregate hold its variable number, low byte first: 0x05, 0x01
  // gives 0x0105 = 261. The casts to uint8_t matter where char is signed, since a byte from 0x80
  // up would otherwise extend its sign into the other bits.
  const auto countNo =
      static_cast<uint16_t>(static_cast<uint8_t>(count[1]) | static_cast<uint8_t>(count[2]) << 8);
  ASSERT_EQ(solver_->LoopLinkedRecords(kLoopLink, SalesCode(u"Amount > 100", true), v), 0);
  // The loop's own result only says that a record matched; the count itself is read from the
  // aggregate's variable below. Count(Amount) is compiled before the loop runs so that there is an
  // aggregate to accumulate.
  EXPECT_EQ(v.AsInteger(), 1);
  TCvdVariant counted;
  store_->GetVariable(countNo)->GetValue(counted);
  int64_t over = 0;
  for (int i = 0; i < rows_; ++i) over += SalesRow(i).Amount > 100 ? 1 : 0;
  EXPECT_EQ(counted.AsInteger(), over);
  EXPECT_EQ(PlaceOf(a), before);
}

// Runs the loops with Regions as primary table, standing on record 3, while the scripted plan
// delivers the Sales records of that region. Tests can replace the script's outcome through
// plans_->log and read there how the loop used the plan.
class SalesPlanLoops : public SalesLoops {
 protected:
  void SetUp() override {
    SalesLoops::SetUp();
    if (HasFatalFailure()) return;
    plans_ = std::make_unique<TScriptedPlanFactory>(session_->Services());
    plans_->handles = {static_cast<uint16_t>(sales_)};
    Context().SetPrimary(regions_);
    ASSERT_EQ(RegionAccessor().GotoRecord(3), 0);
    plans_->rows = SalesOfRegion(3);
  }
  void TearDown() override {
    // The factory was built on the session's services, so it is released before the base fixture
    // tears down.
    plans_.reset();
    SalesLoops::TearDown();
  }
  std::unique_ptr<TScriptedPlanFactory> plans_;
};

TEST_F(SalesPlanLoops, APlanThatFailsLeavesEverythingAsItWas) {
  plans_->log.BuildResult = -kErrTableNotFound;
  TCvdStack& stack = session_->Services().Stack();
  const size_t depth = stack.BlockCount();
  ASSERT_EQ(SalesAccessor().GotoRecord(5), 0);
  // Set to true beforehand so that the check after the loop can tell a restored flag from one left
  // cleared.
  solver_->SingleFactor = true;
  solver_->SetError(0);
  TCvdVariant v;
  SetVariantInteger(v, false, 77);
  solver_->LoopRecordsByPlan(0, kLoopCount, v, SalesCode(u"Amount > 0", true), SalesSet());
  EXPECT_EQ(solver_->Error(), kErrTableNotFound);
  // The plan was created once and is already released, and no row was asked for after the failed
  // build.
  EXPECT_EQ(plans_->log.Built, 1);
  EXPECT_EQ(plans_->log.Live, 0);
  EXPECT_EQ(plans_->log.NextCalls, 0);
  EXPECT_EQ(stack.BlockCount(), depth);
  EXPECT_FALSE(solver_->RecordLoop);
  EXPECT_TRUE(solver_->SingleFactor);
  EXPECT_EQ(SalesAccessor().RecordNo(), 5);
  EXPECT_EQ(Context().Primary(), regions_);
  TCvdRelation& sales = *session_->GetRelation(sales_);
  ASSERT_EQ(sales.BeginWrite(), 0);
  sales.EndWrite();
  // Without a plan factory the session's own plan serves.
  plans_.reset();
  solver_->SetError(0);
  solver_->LoopRecordsByPlan(0, kLoopCount, v, SalesCode(u"Amount > 0", true), SalesSet());
  EXPECT_EQ(solver_->Error(), 0);
  EXPECT_EQ(SalesAccessor().RecordNo(), 5);
  EXPECT_EQ(stack.BlockCount(), depth);
}

TEST_F(SalesPlanLoops, RowsOfThePlanAreCountedSummedAndSelected) {
  const auto& script = plans_->rows;
  ASSERT_FALSE(script.empty());
  TCvdStack& stack = session_->Services().Stack();
  const size_t depth = stack.BlockCount();
  ASSERT_EQ(SalesAccessor().GotoRecord(1), 0);
  // Clears log and error before each loop, so the counters checked afterwards belong to that one
  // run. The fixed relation and record show that the plan was tied to the current master record,
  // not to the whole table.
  auto run = [&](uint8_t routine, const std::string& code) {
    plans_->log = {};
    solver_->SetError(0);
    TCvdVariant v;
    solver_->LoopRecordsByPlan(0, routine, v, code, SalesSet());
    EXPECT_EQ(solver_->Error(), 0) << int{routine};
    EXPECT_EQ(plans_->log.Live, 0);
    EXPECT_EQ(plans_->log.FixedRelation, regions_);
    EXPECT_EQ(plans_->log.FixedRecord, 3);
    EXPECT_TRUE(HandleInSet(plans_->log.Relations, sales_));
    EXPECT_EQ(stack.BlockCount(), depth);
    EXPECT_FALSE(solver_->RecordLoop);
    return v;
  };
  int64_t over = 0;
  double sum = 0;
  int32_t firstOver = 0;
  for (const auto& row : script) {
    // Back from the 1-based record number to the generator's 0-based row. Since no record has
    // number 0, firstOver can use 0 for "none found yet".
    const TSalesRow s = SalesRow(row[0] - 1);
    sum += s.Amount;
    if (s.Amount > 100) {
      ++over;
      if (firstOver == 0) firstOver = row[0];
    }
  }
  // With more than one match, stopping at the first one differs from visiting them all, which the
  // Exists and Sel checks rely on.
  ASSERT_GT(over, 1);
  const std::string overHundred = SalesCode(u"Amount > 100", true);
  TCvdVariant v = run(kLoopCount, overHundred);
  EXPECT_EQ(v.ValueType(), mtInteger);
  EXPECT_EQ(v.AsInteger(), over);
  EXPECT_EQ(SalesAccessor().RecordNo(), 1);
  v = run(kLoopSum, SalesCode(u"Amount"));
  EXPECT_EQ(v.ValueType(), mtFloat);
  EXPECT_NEAR(v.AsFloat(), sum, 1e-6);
  // Exists stops at the first match.
  v = run(kLoopExists, overHundred);
  EXPECT_EQ(v.AsInteger(), 1);
  int32_t firstIndex = 0;
  while (script[static_cast<size_t>(firstIndex)][0] != firstOver) ++firstIndex;
  // One call per row up to and including the match: a first match at index 2 takes 3 calls. The
  // search above ends because firstOver was taken from this same script.
  EXPECT_EQ(plans_->log.NextCalls, firstIndex + 1);
  EXPECT_EQ(SalesAccessor().RecordNo(), 1);
  // Sel leaves the table on its first matching row.
  v = run(kLoopSelect, overHundred);
  EXPECT_EQ(SalesAccessor().RecordNo(), firstOver);
  // Link: aggregates of the set per matching row, the result as Real.
  const std::string count = SalesCode(u"Count(Amount)");
  const auto countNo =
      static_cast<uint16_t>(static_cast<uint8_t>(count[1]) | static_cast<uint8_t>(count[2]) << 8);
  v = run(kLoopLink, overHundred);
  EXPECT_EQ(v.ValueType(), mtFloat);
  EXPECT_EQ(v.AsFloat(), 1.0);
  TCvdVariant counted;
  store_->GetVariable(countNo)->GetValue(counted);
  EXPECT_EQ(counted.AsInteger(), over);
  // Run right after a loop that left a count above 1: the aggregate must read 0 again, so each
  // Link loop starts its aggregates afresh even when no row matches.
  v = run(kLoopLink, SalesCode(u"Amount > 1000000", true));
  EXPECT_EQ(v.AsFloat(), 0.0);
  store_->GetVariable(countNo)->GetValue(counted);
  EXPECT_EQ(counted.AsInteger(), 0);
}

TEST_F(SalesPlanLoops, SumRecsRefusesValuesThatAreNoNumbers) {
  TCvdVariant v;
  solver_->SetError(0);
  // The path through the link yields the region's name, a text, which cannot be summed. The plan
  // must be released on this error path too.
  solver_->LoopRecordsByPlan(0, kLoopSum, v, SalesCode(u"Region.RName"), SalesSet());
  EXPECT_EQ(solver_->Error(), kErrTypeMismatch);
  EXPECT_EQ(plans_->log.Live, 0);
}

}  // namespace
}  // namespace cvd::test
