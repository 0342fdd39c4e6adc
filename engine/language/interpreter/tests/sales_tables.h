// Test-only: a session double over real tables with a master and a detail table for the
// aggregate and record-loop tests (the plan loop's double is in
// interpreter/testing/scripted_plan.h).
//
// Regions (master): Nr AutoInc, RName S20.
// Sales (detail): Amount Float, Qty LongInt (NULL in every 13th row), Day
// Date, Region Link -> Regions (none in every 10th row). Row i (0-based) is
// record i + 1; SalesRow computes it, so the tests' references need no
// copy of the table.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/schema/relation_set.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/testing/language_table_session.h"
#include "engine/language/interpreter/record_loops.h"
#include "engine/language/interpreter/testing/scripted_plan.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {

// SalesRow spreads its links over 1 to this count, and FillSales appends as many region records,
// so both follow a change here.
inline constexpr int kSalesRegions = 6;
// Column numbers count from 1 in the order SetUp lists the columns for Create; reordering a list
// there means renumbering here.
enum : uint16_t { kSalesAmount = 1, kSalesQty = 2, kSalesDay = 3, kSalesRegion = 4 };
enum : uint16_t { kRegionNr = 1, kRegionName = 2 };

struct TSalesRow {
  double Amount;
  std::optional<int32_t> Qty;
  int32_t DayNumber;
  int Region;  // 1-based region record; 0 none
};

// Row 0 is the all-edges row: Amount -120, Qty NULL, no region. Row 1 gives 919 * 0.5 - 120 =
// 339.5, Qty 37 - 50 = -13, day 738001 and region 2.
inline TSalesRow SalesRow(int i) {
  TSalesRow row;
  // 7919 shares no factor with 1000, so 1,000 consecutive rows have distinct amounts, from -120 to
  // 379.5. Halves are exact in a double. The int product holds up to i = 271181.
  row.Amount = ((i * 7919) % 1000) * 0.5 - 120;
  // Values run from -50 to 50, so a stored 0 can occur and must stay distinct from NULL.
  if (i % 13 != 0) row.Qty = (i * 37) % 101 - 50;
  row.DayNumber = 738000 + i % 400;
  row.Region = i % 10 == 0 ? 0 : 1 + i % kSalesRegions;
  return row;
}

class SalesTables : public TLanguageTableTest<TInterpreterFactory> {
 protected:
  void SetUp() override {
    TLanguageTableTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function; without this check the
    // code below would go on with an unfinished session.
    if (HasFatalFailure()) return;
    {
      // The block ends this session before session_ opens the tables it made.
      TTableSession maker(dir_.EngineName(), 7802);
      ASSERT_EQ(maker.Create("Regions.dat", 4,
                             {{"Nr", ctAutoInc, 0, 0, ""}, {"RName", ctString, 20, 0, ""}}),
                0);
      ASSERT_EQ(maker.Create("Sales.dat", 4,
                             {{"Amount", ctFloat, 0, 0, ""},
                              {"Qty", ctLongInt, 0, kcfNullable | kcfNullIndicator, ""},
                              {"Day", ctDate, 0, 0, ""},
                              {"Region", ctLink, 0, 0, "Regions"}}),
                0);
    }
    regions_ = session_->OpenTableRelation("Regions.dat", u"", 0x0F, true, false, false);
    sales_ = session_->OpenTableRelation("Sales.dat", u"", 0x0F, true, false, false);
    ASSERT_GT(regions_, 0);
    ASSERT_GT(sales_, 0);
    solver_ = dynamic_cast<TCvdCoreSolver*>(session_->GetSolver());
    ASSERT_NE(solver_, nullptr);
    store_ = &dynamic_cast<TCvdLanguageVariables&>(session_->Services().Variables());
    solver_->Running = true;
    // FillSales asserts on its own and merely returns; the wrapper turns its failure into one of
    // SetUp.
    ASSERT_NO_FATAL_FAILURE(FillSales(1000));
  }

  // Runs once per test, on empty tables: a second call would fail at the first region, whose
  // record number must be 1. Regions come first because the sales rows store their ids.
  void FillSales(int rows) {
    TCvdRelation& r = *session_->GetRelation(regions_);
    std::vector<uint8_t> record(r.GetRecordSize());
    ASSERT_EQ(r.BeginWrite(), 0);
    for (int i = 1; i <= kSalesRegions; ++i) {
      r.InitRecord(record.data());
      r.PutStringValue(record.data(), kRegionName, false, "Region " + std::to_string(i));
      // The id has to be in the buffer before the append; it is read back afterwards instead of
      // being taken as equal to the record number.
      ASSERT_EQ(r.AssignAutoInc(record.data()), 0);
      const int32_t n = r.AppendRecord(record.data());
      ASSERT_EQ(n, i);
      regionIds_.push_back(r.AutoIncOfRecord(n));
    }
    r.EndWrite();
    TCvdRelation& s = *session_->GetRelation(sales_);
    // The buffer is sized again, since the two tables have their own record sizes.
    record.assign(s.GetRecordSize(), 0);
    ASSERT_EQ(s.BeginWrite(), 0);
    for (int i = 0; i < rows; ++i) {
      const TSalesRow row = SalesRow(i);
      s.InitRecord(record.data());
      ASSERT_EQ(s.PutFloatValue(record.data(), kSalesAmount, false, row.Amount), 0);
      // The third argument marks NULL; the 0 beside it only fills the parameter.
      s.PutIntegerValue(record.data(), kSalesQty, !row.Qty, row.Qty.value_or(0));
      s.PutIntegerValue(record.data(), kSalesDay, false, DayNumberToDate(row.DayNumber));
      // Region 0 becomes a NULL link and must not reach the vector, where -1 would turn into a
      // huge index. Region 3 reads regionIds_[2].
      s.PutLinkValue(record.data(), kSalesRegion, row.Region == 0,
                     row.Region == 0 ? 0 : regionIds_[static_cast<size_t>(row.Region - 1)]);
      // Pins record i + 1 to SalesRow(i), the rule by which tests find a record's expected values.
      ASSERT_EQ(s.AppendRecord(record.data()), i + 1);
    }
    s.EndWrite();
    // Set only after every append succeeded; an assertion that fails earlier leaves 0.
    rows_ = rows;
  }

  // Text compiled by the session's coder with Sales as the primary table.
  std::string SalesCode(std::u16string_view text, bool condition = false) {
    auto& coder = dynamic_cast<TCvdCoreCoder&>(*session_->GetCoder());
    EXPECT_EQ(coder.BeginSource(static_cast<uint16_t>(sales_), std::u16string(text)), 0);
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. After
    // a failed compile the caller still gets whatever Code holds.
    EXPECT_EQ(condition ? coder.CompileCondition() : coder.CompileExpression(), 0)
        << session_->Services().GetErrorMessage();
    return coder.Code;
  }
  TCvdRelationSet SalesSet() const {
    TCvdRelationSet set{};
    HandleSetOf(sales_, set);
    return set;
  }
  TCvdAccessor& SalesAccessor() { return *session_->GetAccessor(sales_); }
  TCvdAccessor& RegionAccessor() { return *session_->GetAccessor(regions_); }

  int16_t regions_ = 0;
  int16_t sales_ = 0;
  int rows_ = 0;
  TCvdCoreSolver* solver_ = nullptr;
  TCvdLanguageVariables* store_ = nullptr;
  // Auto-increment ids in record order: entry k belongs to region record k + 1.
  std::vector<int32_t> regionIds_;
};

}  // namespace cvd::test
