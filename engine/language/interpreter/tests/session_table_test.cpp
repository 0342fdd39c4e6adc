// The interpreter on real tables of a session double: a level-4 table of 1,000 orders
// with a Link column to a customer table, both in the session's default
// context. Every expression is evaluated per row and compared with the same
// computation in C++.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/session_list.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/language/interpreter/tests/orders_session.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/relation/session_context.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {
namespace {

constexpr int kOrders = 1000;

struct TOrder {
  std::string Name;
  double Price;
  int32_t Qty;
  int32_t DayNumber;
  int Customer;  // 0: none
};

class OrdersTable : public TOrdersSessionTest {
 protected:
  void SetUp() override {
    TOrdersSessionTest::SetUp();
    if (HasFatalFailure()) return;
    Fill();
  }
  void Fill() {
    TCvdRelation& o = *session_->GetRelation(orders_);
    std::vector<uint8_t> record(o.GetRecordSize());
    ASSERT_EQ(o.BeginWrite(), 0);
    const TCvdDayNumber firstDay = DateToDayNumber(EncodeDatePacked(2026, 1, 1));
    for (int i = 0; i < kOrders; ++i) {
      TOrder order{"Artikel-" + std::to_string(i), i * 0.25, i % 37 - 5,
                   static_cast<int32_t>(firstDay + i % 365), i % 10 == 0 ? 0 : 1 + i % kCustomers};
      o.InitRecord(record.data());
      o.PutStringValue(record.data(), kName, false, order.Name);
      ASSERT_EQ(o.PutFloatValue(record.data(), kPrice, false, order.Price), 0);
      o.PutIntegerValue(record.data(), kQty, false, order.Qty);
      o.PutIntegerValue(record.data(), kDay, false, DayNumberToDate(order.DayNumber));
      o.PutLinkValue(record.data(), kCust, order.Customer == 0,
                     order.Customer == 0 ? 0 : customerIds_[order.Customer - 1]);
      ASSERT_GT(o.AppendRecord(record.data()), 0);
      orders.push_back(order);
    }
    o.EndWrite();
  }

  // Evaluates Code on every order in record order; Check sees each value.
  template <class Check>
  void ForEachOrder(const std::string& code, Check check) {
    TCvdAccessor& a = *session_->GetAccessor(orders_);
    // One read bracket over the walk, as a record loop takes it: the
    // lookups inside then nest instead of locking each time.
    TCvdRelationSet both{};
    IncludeHandle(both, orders_);
    IncludeHandle(both, customers_);
    ASSERT_EQ(session_->BeginReadSet(both), 0);
    ASSERT_EQ(a.First(), 0);
    for (int i = 0; i < kOrders; ++i) {
      ASSERT_EQ(a.RecordNo(), i + 1);
      TCvdVariant v;
      ASSERT_EQ(solver_->EvaluateDefault(0, code, v), 0) << "row " << i;
      check(orders[static_cast<size_t>(i)], v);
      if (i + 1 < kOrders) {
        ASSERT_EQ(a.Next(), 0);
      }
    }
    ASSERT_EQ(session_->EndReadSet(both), 0);
  }
  // The session's coder compiles Text with the orders as the primary table.
  std::string Compiled(std::u16string_view text) {
    auto& coder = dynamic_cast<TCvdCoreCoder&>(*session_->GetCoder());
    EXPECT_EQ(coder.BeginSource(static_cast<uint16_t>(orders_), std::u16string(text)), 0);
    EXPECT_EQ(coder.CompileExpression(), 0) << session_->Services().GetErrorMessage();
    return coder.Code;
  }
  std::string ToCustomer(uint16_t column) const {
    return Link({{static_cast<uint8_t>(orders_), kCust},
                 {static_cast<uint8_t>(customers_), column}});
  }

  std::vector<TOrder> orders;
};

TEST_F(OrdersTable, ColumnArithmeticMatchesTheReference) {
  const std::string priceTimesQty = Compiled(u"Price * Qty + 1.5");
  EXPECT_EQ(priceTimesQty, O(kPrice) + "*" + O(kQty) + "+" + Real(1.5));
  ForEachOrder(priceTimesQty, [](const TOrder& o, const TCvdVariant& v) {
    EXPECT_DOUBLE_EQ(v.AsFloat(), o.Price * o.Qty + 1.5);
  });
  // Integer throughout.
  ForEachOrder(Compiled(u"Qty * 2 - Qty Div 3"), [](const TOrder& o, const TCvdVariant& v) {
    ASSERT_EQ(v.ValueType(), mtInteger);
    EXPECT_EQ(v.AsInteger(), o.Qty * 2 - o.Qty / 3);
  });
  // Day is also a routine's name: $ makes it the column.
  ForEachOrder(Compiled(u"$Day + 30"), [](const TOrder& o, const TCvdVariant& v) {
    ASSERT_EQ(v.ValueType(), mtDate);
    EXPECT_EQ(v.AsDayNumber(), o.DayNumber + 30);
  });
}

TEST_F(OrdersTable, SubstringsCastsAndRoundingMatchTheReference) {
  ForEachOrder(Compiled(u"Name[3, 4]"), [](const TOrder& o, const TCvdVariant& v) {
    EXPECT_EQ(v.Text(), std::u16string(o.Name.begin() + 2, o.Name.begin() + 6));
  });
  // The first digit.
  ForEachOrder(Compiled(u"Name[9]"), [](const TOrder& o, const TCvdVariant& v) {
    EXPECT_EQ(v.Text(), std::u16string(1, static_cast<char16_t>(o.Name[8])));
  });
  // Casts and rounding come from the text compiler, which is not built yet:
  // hand-built code. (Qty as String)
  ForEachOrder(O(kQty) + Cast(mtString), [](const TOrder& o, const TCvdVariant& v) {
    const std::string expected = std::to_string(o.Qty);
    EXPECT_EQ(v.Text(), std::u16string(expected.begin(), expected.end()));
  });
  // (Price as Integer) rounds to the nearest
  ForEachOrder(O(kPrice) + Cast(mtInteger), [](const TOrder& o, const TCvdVariant& v) {
    ASSERT_EQ(v.ValueType(), mtInteger);
    EXPECT_NEAR(static_cast<double>(v.AsInteger()), o.Price, 0.5);
  });
  // Price * 1.1 ;1 rounds half away from zero at one decimal
  ForEachOrder(O(kPrice) + ";" + Int(1), [](const TOrder& o, const TCvdVariant& v) {
    EXPECT_NEAR(v.AsFloat(), std::round(o.Price * 10) / 10, 1e-9);
  });
}

TEST_F(OrdersTable, LinkPathsReachTheMasterRecord) {
  const int32_t customerPosition = session_->GetAccessor(customers_)->RecordNo();
  const std::string customerName = Compiled(u"Cust.CName");
  EXPECT_EQ(customerName, ToCustomer(kCName));
  ForEachOrder(customerName, [](const TOrder& o, const TCvdVariant& v) {
    const std::string expected = o.Customer == 0 ? "" : "Kunde " + std::to_string(o.Customer);
    EXPECT_EQ(v.Text(), std::u16string(expected.begin(), expected.end()));
  });
  // Price * (1 - Discount): an order without customer reads Discount as 0.
  ForEachOrder(Compiled(u"Price * (1 - Cust.Discount)"),
               [](const TOrder& o, const TCvdVariant& v) {
                 EXPECT_DOUBLE_EQ(v.AsFloat(), o.Price * (1 - o.Customer * 0.125));
               });
  // The path leaves the customers' accessor where it was.
  EXPECT_EQ(session_->GetAccessor(customers_)->RecordNo(), customerPosition);
  // With strict types, no customer is NULL.
  solver_->SetStrictTypes(true);
  ForEachOrder(ToCustomer(kCName), [](const TOrder& o, const TCvdVariant& v) {
    EXPECT_EQ(VariantIsNull(v), o.Customer == 0);
  });
}

TEST_F(OrdersTable, CompilingProbesWithoutSideEffects) {
  auto& store = dynamic_cast<TCvdLanguageVariables&>(session_->Services().Variables());
  // Names resolve among the variables of the visible modules.
  int16_t added = 0;
  const uint16_t module = store.AddModule("main.mod", "/prg/main.mod", added, kModulePlain);
  store.SetCurrentModule(module);
  store.AddVisibleModule(module);
  const auto x = static_cast<uint16_t>(store.DeclareVariable("x", false, mtInteger));
  const auto y = static_cast<uint16_t>(store.DeclareVariable("y", false, mtInteger));
  TCvdVariant n;
  SetVariantInteger(n, false, 1);
  ASSERT_EQ(store.SetVariableValue(x, n), 0);
  SetVariantInteger(n, false, 41);
  ASSERT_EQ(store.SetVariableValue(y, n), 0);
  auto valueOfX = [&] {
    TCvdVariant v;
    uint16_t level = 0;
    EXPECT_EQ(store.EvaluateVariable(x, 3, v, level), 0);
    return v.AsInteger();
  };
  auto& coder = dynamic_cast<TCvdCoreCoder&>(*session_->GetCoder());
  ASSERT_EQ(coder.TrialEvaluator, solver_);
  ASSERT_EQ(coder.BeginSource(static_cast<uint16_t>(orders_), u"x := y + 1"), 0);
  ASSERT_EQ(coder.CompileAssignment(), 0) << session_->Services().GetErrorMessage();
  const std::string code = coder.Code;
  EXPECT_EQ(code, Var(x) + Op(uint8_t{0xFD}) + Var(y) + "+" + Int(1));
  TCvdVariant probe;
  EXPECT_EQ(solver_->TrialEvaluate(code, 0, probe), 0);
  EXPECT_EQ(probe.AsInteger(), 42);
  EXPECT_EQ(valueOfX(), 1);
  ASSERT_EQ(solver_->EvaluateDefault(0, code, probe), 0);
  EXPECT_EQ(valueOfX(), 42);
}

TEST_F(OrdersTable, AnotherContextIsInstalledForOneEvaluationOnly) {
  ASSERT_EQ(session_->GetAccessor(orders_)->First(), 0);
  TCvdAccessor customers(session_->Services(), "Probe", static_cast<uint16_t>(customers_));
  TCvdDbContext onlyCustomers(SessionContextOf(session_->Services()), customers);
  const std::string price = O(kPrice);
  TCvdVariant v;
  int32_t position = 1;
  uint16_t level = 0;
  EXPECT_EQ(solver_->EvaluateInContext(0, price, position, 3, &onlyCustomers, v, level),
            kErrBadTableName);
  EXPECT_EQ(solver_->CurrentDbContext(), SessionContextOf(session_->Services())->DefaultContext());
  position = 1;
  EXPECT_EQ(solver_->EvaluateInContext(0, price, position, 3, nullptr, v, level), 0);
  EXPECT_EQ(level, 2);
}

// Code 248: what a routine sees of the column element that follows it,
// without evaluating it, as "handle/column/type".
void ColumnProbe(TCvdCoreSolver& solver, uint8_t, TCvdVariant& value) {
  uint16_t handle = 0, column = 0;
  const int16_t type = solver.ColumnAtPosition(true, handle, column);
  const std::string text =
      std::to_string(handle) + "/" + std::to_string(column) + "/" + std::to_string(type);
  SetVariantString(value, std::u16string(text.begin(), text.end()), false);
}

TEST_F(OrdersTable, RoutinesLookAtColumnElementsWithoutEvaluating) {
  ASSERT_TRUE(solver_->Registry().SetRoutine(0xCF, 248, ColumnProbe));
  const std::string probe = "\xCF\xF8";
  TCvdVariant v;
  // The probe leaves the element where it stands: the walk from a position
  // ends before it (a whole-code evaluation would refuse it as left over).
  const auto evaluate = [&](const std::string& code) {
    int32_t position = 1;
    uint16_t level = 0;
    return solver_->Evaluate(0, code, position, 3, v, level);
  };
  ASSERT_EQ(evaluate(probe + O(kPrice)), 0);
  EXPECT_EQ(v.Text(), u"2/2/" + std::u16string(1, u'0' + ctFloat));
  ASSERT_EQ(evaluate(probe + ToCustomer(kCName) + "+" + Str(u"!")), 0);
  EXPECT_EQ(v.Text(), u"1/2/" + std::u16string(1, u'0' + ctString) + u"!");
  // A table outside the context is no column here.
  ASSERT_EQ(evaluate(probe + Col(9, 1)), 0);
  EXPECT_EQ(v.Text(), u"0/0/-1");
  solver_->Registry().SetRoutine(0xCF, 248, nullptr);
}

TEST_F(OrdersTable, DivisionByZeroIsKeptWithItsPosition) {
  TCvdAccessor& a = *session_->GetAccessor(orders_);
  ASSERT_EQ(a.First(), 0);
  const std::string code = Compiled(u"Price Div 0");
  TCvdVariant v;
  TCvdServices& services = session_->Services();
  services.ClearError();
  EXPECT_EQ(solver_->EvaluateDefault(0, code, v), kErrDivisionByZero);
  EXPECT_EQ(services.ErrorCode(), -kErrDivisionByZero);
  EXPECT_EQ(services.GetErrorMessage(), "Division durch 0");
  // The listing of the code is the context, the position is in its text.
  EXPECT_EQ(services.ErrorContext(), "$Orders.PriceDiv 0");
  EXPECT_EQ(services.ErrorPosition(), 18);
  // The same code probed in mode 0 has no error.
  int32_t position = 1;
  uint16_t level = 0;
  EXPECT_EQ(solver_->Evaluate(0, code, position, 0, v, level), 0);
  EXPECT_EQ(level, 2);  // the orders' place in the default context
  // A table outside the context is refused.
  EXPECT_EQ(solver_->EvaluateDefault(0, Col(200, 1), v), kErrBadTableName);
}

TEST_F(OrdersTable, LinkChainsLeaveOnePositionOnlyWhereTheyEnd) {
  TCvdAccessor& a = *session_->GetAccessor(orders_);
  TCvdAccessor& c = *session_->GetAccessor(customers_);
  TCvdStack& stack = session_->Services().Stack();
  ASSERT_EQ(c.Last(), 0);
  const int32_t customerPosition = c.RecordNo();
  const size_t depth = stack.BlockCount();
  const auto o = static_cast<uint8_t>(orders_);
  const auto k = static_cast<uint8_t>(customers_);
  auto entries = [](std::initializer_list<std::pair<uint8_t, uint16_t>> steps) {
    std::vector<uint8_t> e;
    for (const auto& [table, column] : steps) {
      e.push_back(table);
      e.push_back(static_cast<uint8_t>(column & 0xFF));
      e.push_back(static_cast<uint8_t>(column >> 8));
    }
    return e;
  };
  uint16_t handle = 0;
  uint16_t column = 0;
  int32_t recordNo = 0;
  // Order 2 has customer 2; over the customer's own number and back to it.
  ASSERT_EQ(a.GotoRecord(2), 0);
  for (const auto& chain : {entries({{o, kCust}, {k, kCName}}),
                            entries({{o, kCust}, {k, 1}, {k, kCName}})}) {
    const int n = static_cast<int>(chain.size() / 3) - 1;
    ASSERT_EQ(solver_->FollowLinkChain(chain, n, handle, column, recordNo), 0);
    EXPECT_EQ(handle, customers_);
    EXPECT_EQ(column, kCName);
    EXPECT_EQ(recordNo, 2);
    EXPECT_EQ(c.RecordNo(), 2);
    EXPECT_EQ(stack.BlockCount(), depth + TCvdAccessor::SavedPositionBlocks());
    c.RestorePosition();
    EXPECT_EQ(c.RecordNo(), customerPosition);
  }
  // Order 1 has none: not found, the end's position saved all the same.
  ASSERT_EQ(a.GotoRecord(1), 0);
  EXPECT_EQ(solver_->FollowLinkChain(entries({{o, kCust}, {k, kCName}}), 1, handle, column,
                                     recordNo),
            -kErrRecordNotFound);
  EXPECT_EQ(handle, customers_);
  EXPECT_EQ(recordNo, 0);
  EXPECT_EQ(stack.BlockCount(), depth + TCvdAccessor::SavedPositionBlocks());
  c.RestorePosition();
  // Failing steps leave no saved position behind: no table, a table
  // without record ids (after an intermediate hit), a bad column.
  ASSERT_EQ(a.GotoRecord(2), 0);
  const std::vector<uint8_t> failing[] = {
      entries({{o, kCust}, {0, kCName}}),
      entries({{o, kCust}, {k, 1}, {o, kName}}),
      entries({{o, kCust}, {k, 77}, {k, kCName}}),
  };
  for (const auto& chain : failing) {
    const int n = static_cast<int>(chain.size() / 3) - 1;
    EXPECT_LT(solver_->FollowLinkChain(chain, n, handle, column, recordNo), 0);
    EXPECT_EQ(stack.BlockCount(), depth);
    EXPECT_EQ(c.RecordNo(), customerPosition);
    EXPECT_EQ(a.RecordNo(), 2);
  }
}

}  // namespace
}  // namespace cvd::test
