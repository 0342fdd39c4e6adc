// Test-only: a session double over real tables with the interpreter,
// holding two level-4 tables in its default context: Customers (Nr AutoInc, CName S20,
// Discount Float; seven rows "Kunde i" with discount i / 8) and an empty
// Orders (Name S20, Price Float, Qty Int, Day Date, Cust Link ->
// Customers), which each test file fills as it needs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/testing/language_table_session.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {

class TOrdersSessionTest : public TLanguageTableTest<TInterpreterFactory> {
 protected:
  static constexpr int kCustomers = 7;
  // Orders' columns; Customers' CName and Discount.
  enum : uint16_t { kName = 1, kPrice = 2, kQty = 3, kDay = 4, kCust = 5 };
  enum : uint16_t { kCName = 2, kDiscount = 3 };

  void SetUp() override {
    TLanguageTableTest::SetUp();
    if (HasFatalFailure()) return;
    {
      TTableSession maker(dir_.EngineName(), 7801);
      ASSERT_EQ(maker.Create("Customers.dat", 4,
                             {{"Nr", ctAutoInc, 0, 0, ""},
                              {"CName", ctString, 20, 0, ""},
                              {"Discount", ctFloat, 0, 0, ""}}),
                0);
      ASSERT_EQ(maker.Create("Orders.dat", 4,
                             {{"Name", ctString, 20, 0, ""},
                              {"Price", ctFloat, 0, 0, ""},
                              {"Qty", ctLongInt, 0, 0, ""},
                              {"Day", ctDate, 0, 0, ""},
                              {"Cust", ctLink, 0, 0, "Customers"}}),
                0);
    }
    customers_ = session_->OpenTableRelation("Customers.dat", u"", 0x0F, true, false, false);
    orders_ = session_->OpenTableRelation("Orders.dat", u"", 0x0F, true, false, false);
    ASSERT_GT(customers_, 0);
    ASSERT_GT(orders_, 0);
    solver_ = dynamic_cast<TCvdCoreSolver*>(session_->GetSolver());
    ASSERT_NE(solver_, nullptr);
    // As a calculation of the table does around one evaluation.
    solver_->Running = true;
    TCvdRelation& c = *session_->GetRelation(customers_);
    std::vector<uint8_t> record(c.GetRecordSize());
    ASSERT_EQ(c.BeginWrite(), 0);
    for (int i = 1; i <= kCustomers; ++i) {
      c.InitRecord(record.data());
      c.PutStringValue(record.data(), kCName, false, "Kunde " + std::to_string(i));
      ASSERT_EQ(c.PutFloatValue(record.data(), kDiscount, false, i * 0.125), 0);
      ASSERT_EQ(c.AssignAutoInc(record.data()), 0);
      const int32_t n = c.AppendRecord(record.data());
      ASSERT_GT(n, 0);
      customerIds_.push_back(c.AutoIncOfRecord(n));
    }
    c.EndWrite();
  }

  std::string O(uint16_t column) const { return Col(static_cast<uint8_t>(orders_), column); }

  int16_t customers_ = 0;
  int16_t orders_ = 0;
  TCvdCoreSolver* solver_ = nullptr;
  std::vector<int32_t> customerIds_;
};

}  // namespace cvd::test
