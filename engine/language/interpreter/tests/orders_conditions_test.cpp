// Conditions and column assignments on a real level-4 table in a local
// session: 1,000 orders indexed by name, by name and quantity and by
// quantity, with a Link column to a customer table. Filtered counts over
// the index ranges the trial walk sets are compared with a walk over every
// record and with the same test written in C++.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/collation.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/session/core/local_session.h"
#include "engine/session/testing/test_session.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {
namespace {

constexpr int kOrderRows = 1000;
// Orders: Name S20, Price Float, Qty Int, Day Date, Cust Link -> Customers.
enum : uint16_t { kOrderName = 1, kOrderPrice = 2, kOrderQty = 3, kOrderDay = 4, kOrderCust = 5 };
// Customers: Nr AutoInc, CName S20, Discount Float.
constexpr uint16_t kCustomerDiscount = 3;
constexpr int kCustomerRows = 4;
// Name prefixes that differ in case and in the letter after "Ab".
const char* const kPrefixes[] = {"Ab", "AB", "ab", "Abz", "Ac", "Aa", "Zz"};

std::string OrderName(int i) { return std::string(kPrefixes[i % 7]) + "-" + std::to_string(i); }
int32_t OrderQty(int i) { return i % 37 - 5; }

class OrdersConditions : public cvd::testing::TLocalSessionTest<TInterpreterFactory> {
 protected:
  void SetUp() override {
    TLocalSessionTest::SetUp();
    if (HasFatalFailure()) return;
    {
      TTableSession maker(dir_.EngineName(), 7802);
      ASSERT_EQ(maker.Create("Clients.dat", 4,
                             {{"Nr", ctAutoInc, 0, 0, ""},
                              {"CName", ctString, 20, 0, ""},
                              {"Discount", ctFloat, 0, 0, ""}}),
                0);
      ASSERT_EQ(maker.Create("Orders.dat", 4,
                             {{"Name", ctString, 20, 0, ""},
                              {"Price", ctFloat, 0, 0, ""},
                              {"Qty", ctLongInt, 0, 0, ""},
                              {"Day", ctDate, 0, 0, ""},
                              {"Cust", ctLink, 0, 0, "Clients"}}),
                0);
    }
    clients_ = session_->OpenTableRelation("Clients.dat", u"", 0x0F, true, false, false);
    orders_ = session_->OpenTableRelation("Orders.dat", u"", 0x0F, true, false, false);
    ASSERT_GT(clients_, 0);
    ASSERT_GT(orders_, 0);
    solver_ = dynamic_cast<TCvdCoreSolver*>(session_->GetSolver());
    ASSERT_NE(solver_, nullptr);
    solver_->Running = true;
    session_->DefaultContext()->SetPrimary(orders_);
    ASSERT_NO_FATAL_FAILURE(Fill());
    TCvdRelation& o = *session_->GetRelation(orders_);
    byName_ = o.CreateIndexByText("ByName", "Name", nullptr, 0, false);
    byNameQty_ = o.CreateIndexByText("ByNameQty", "Name, Qty", nullptr, 0, false);
    byQty_ = o.CreateIndexByText("ByQty", "Qty", nullptr, 0, false);
    ASSERT_GT(byName_, 0) << session_->Services().ErrorText();
    ASSERT_GT(byNameQty_, 0);
    ASSERT_GT(byQty_, 0);
    session_->Services().CompareOptions = kComparePattern;
  }
  void Fill() {
    TCvdRelation& c = *session_->GetRelation(clients_);
    std::vector<uint8_t> record(c.GetRecordSize());
    ASSERT_EQ(c.BeginWrite(), 0);
    for (int i = 1; i <= kCustomerRows; ++i) {
      c.InitRecord(record.data());
      c.PutStringValue(record.data(), 2, false, "Client " + std::to_string(i));
      ASSERT_EQ(c.PutFloatValue(record.data(), kCustomerDiscount, false, i * 0.125), 0);
      ASSERT_EQ(c.AssignAutoInc(record.data()), 0);
      const int32_t n = c.AppendRecord(record.data());
      ASSERT_GT(n, 0);
      clientIds_.push_back(c.AutoIncOfRecord(n));
    }
    c.EndWrite();
    TCvdRelation& o = *session_->GetRelation(orders_);
    record.assign(o.GetRecordSize(), 0);
    ASSERT_EQ(o.BeginWrite(), 0);
    for (int i = 0; i < kOrderRows; ++i) {
      o.InitRecord(record.data());
      o.PutStringValue(record.data(), kOrderName, false, OrderName(i));
      ASSERT_EQ(o.PutFloatValue(record.data(), kOrderPrice, false, i * 0.25), 0);
      o.PutIntegerValue(record.data(), kOrderQty, false, OrderQty(i));
      o.PutIntegerValue(record.data(), kOrderDay, false, 0);
      o.PutLinkValue(record.data(), kOrderCust, false, clientIds_[i % kCustomerRows]);
      ASSERT_GT(o.AppendRecord(record.data()), 0);
    }
    o.EndWrite();
  }
  std::string Condition(std::u16string_view text) {
    auto& coder = dynamic_cast<TCvdCoreCoder&>(*session_->GetCoder());
    EXPECT_EQ(coder.BeginSource(static_cast<uint16_t>(orders_), std::u16string(text)), 0);
    EXPECT_EQ(coder.CompileCondition(), 0) << session_->Services().GetErrorMessage();
    return coder.Code;
  }
  TCvdAccessor& Orders() { return *session_->GetAccessor(orders_); }
  // Walks the accessor's order (its range, if any) and counts the records
  // the condition accepts; Visited counts every record reached.
  int Count(std::string& code, int* visited = nullptr) {
    TCvdAccessor& a = Orders();
    int n = 0;
    int seen = 0;
    for (int16_t move = a.First(); move == 0; move = a.Next()) {
      ++seen;
      uint16_t error = 0, level = 0;
      if (solver_->EvaluateCondition(0, code, 3, error, level)) ++n;
      EXPECT_EQ(error, 0);
    }
    if (visited != nullptr) *visited = seen;
    return n;
  }
  int CountEveryRecord(std::string code) {
    Orders().SetOrder(TCvdAccessor::kOrderPhysical, 255);
    Orders().ClearRange();
    return Count(code);
  }
  // The record scan's trial walk on index IndexNo: the status it leaves.
  int8_t PrepareRange(const std::string& code, int16_t indexNo) {
    TCvdAccessor& a = Orders();
    a.SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(indexNo));
    a.ClearRange();
    solver_->SetRangeMode(true);
    solver_->ClearStatus();
    EXPECT_EQ(solver_->TestCondition(code, 0), 0);
    solver_->SetRangeMode(false);
    return solver_->StatusByte();
  }
  std::string O(uint16_t column) const { return Col(static_cast<uint8_t>(orders_), column); }
  enum TIndex { kName, kNameQty, kQty };
  int16_t IndexOf(TIndex index) const {
    return index == kName ? byName_ : index == kNameQty ? byNameQty_ : byQty_;
  }

  int16_t clients_ = 0;
  int16_t orders_ = 0;
  int16_t byName_ = 0;
  int16_t byNameQty_ = 0;
  int16_t byQty_ = 0;
  TCvdCoreSolver* solver_ = nullptr;
  std::vector<int32_t> clientIds_;
};

bool StartsWithAb(const std::string& name) {
  return name.size() >= 2 && std::tolower(name[0]) == 'a' && std::tolower(name[1]) == 'b';
}

TEST_F(OrdersConditions, APrefixEqualitySetsAPrefixRangeThatFiltersLikeTheWholeTable) {
  int reference = 0;
  int prefixed = 0;
  for (int i = 0; i < kOrderRows; ++i) {
    prefixed += StartsWithAb(OrderName(i));
    reference += StartsWithAb(OrderName(i)) && OrderQty(i) > 3;
  }
  std::string code = Condition(u"Name = 'Ab*', Qty > 3");
  ASSERT_EQ(CountEveryRecord(code), reference);

  ASSERT_EQ(PrepareRange(code, byName_), 3);
  ASSERT_TRUE(Orders().HasRange());
  int visited = 0;
  EXPECT_EQ(Count(code, &visited), reference);
  EXPECT_EQ(visited, prefixed);

  // The same condition without skip elements: the first walk writes them,
  // the second gives the same answers over the same range.
  std::string bare = O(kOrderName) + Op(uint8_t{0x82}) + Str(u"Ab*") + Op(',') + O(kOrderQty) +
                     Op(uint8_t{0x85}) + Int(3);
  const size_t bareSize = bare.size();
  EXPECT_EQ(PrepareRange(bare, byName_), 3);
  EXPECT_EQ(Count(bare), reference);
  ASSERT_EQ(bare.size(), bareSize + 3);
  EXPECT_EQ(static_cast<uint8_t>(bare[bare.find(',') + 1]), 0xFC);
  EXPECT_EQ(Count(bare), reference);
  EXPECT_EQ(bare.size(), bareSize + 3);

  // The accessor's own choice of index reaches the same range.
  Orders().SetOrder(TCvdAccessor::kOrderPhysical, 255);
  Orders().ClearRange();
  Orders().ChooseIndexForCondition(code);
  EXPECT_EQ(Orders().Order(), TCvdAccessor::kOrderIndex);
  EXPECT_TRUE(Orders().HasRange());
  EXPECT_EQ(Count(code), reference);
}

TEST_F(OrdersConditions, RangesOfEachKindKeepEveryMatchingRecord) {
  struct TCase {
    std::u16string Text;
    TIndex Index;
    int8_t Status;
    bool Ranged;
  };
  const TCase cases[] = {
      {u"Name = 'Ab-0'", kName, 4, true},
      {u"Name = 'Ab-0', Qty = -5", kNameQty, 8, true},
      {u"Name = 'Abz-3', Qty >= 3", kNameQty, 5, true},
      {u"Name = 'Ab*', Qty = 4", kNameQty, 3, true},
      {u"Name like 'ab*z*'", kName, 3, true},
      {u"Name similar 'Abby'", kName, 3, true},
      {u"Name < 'Ac*'", kName, 1, true},
      {u"Qty von 2 bis 5", kQty, 2, true},
      {u"Qty > 3", kName, 0, false},
      {u"Qty <> 3", kQty, 0, false},
      // Bounds beyond a 32-bit column hold its ends, not their low bits.
      {u"Qty < 3000000000", kQty, 1, true},
      {u"Qty > -3000000000, Qty < 0", kQty, 1, true},
      // An alternative at the top clears the range and stops deriving.
      {u"Name = 'Ab*' \\ Qty > 30", kName, 3, false},
      // A comparison inside brackets derives nothing.
      {u"(Name = 'Ab*')", kName, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Text.begin(), c.Text.end()));
    std::string code = Condition(c.Text);
    const int reference = CountEveryRecord(code);
    EXPECT_EQ(PrepareRange(code, IndexOf(c.Index)), c.Status);
    EXPECT_EQ(Orders().HasRange(), c.Ranged);
    int visited = 0;
    EXPECT_EQ(Count(code, &visited), reference);
    if (c.Ranged && reference < kOrderRows) {
      EXPECT_LT(visited, kOrderRows);
    }
  }
  EXPECT_EQ(CountEveryRecord(Condition(u"Qty < 3000000000")), kOrderRows);
}

// ---- column assignments ----

class OrdersAssignment : public OrdersConditions {
 protected:
  uint16_t Assign(const std::string& code, bool keepIndexKeys = false, bool checkOnly = false) {
    uint16_t err = 0;
    solver_->AssignColumn(code, keepIndexKeys ? 1 : 0, err, checkOnly ? 1 : 0);
    return err;
  }
  TCvdVariant Field(TCvdAccessor& a, uint16_t column) {
    TCvdVariant v;
    EXPECT_GE(a.GetFieldValue(column, v), 0);
    return v;
  }
  std::string Set(uint16_t column, const std::string& value) const {
    return O(column) + Op(uint8_t{0xFD}) + value;
  }
};

TEST_F(OrdersAssignment, ListsWriteTheCurrentRecordAfterTheirChecks) {
  TCvdAccessor& a = Orders();
  ASSERT_EQ(a.GotoRecord(5), 0);
  ASSERT_EQ(a.Edit(), 0);
  EXPECT_EQ(Assign(Set(kOrderQty, Int(77)) + Op(',') + Set(kOrderPrice, Real(2.5))), 0);
  ASSERT_EQ(a.Post(), 0);
  ASSERT_EQ(a.GotoRecord(5), 0);
  EXPECT_EQ(Field(a, kOrderQty).AsInteger(), 77);
  EXPECT_DOUBLE_EQ(Field(a, kOrderPrice).AsFloat(), 2.5);

  struct TCase {
    std::string Code;
    uint16_t Error;
    std::u16string Text;
  };
  const std::string other = Col(static_cast<uint8_t>(orders_ + 1), kOrderQty);
  const TCase cases[] = {
      {Set(kOrderQty, Str(u"abc")), kErrTypeMismatch, u"String -> "},
      {O(kOrderQty) + Int(1), kErrEqualsMissing, u""},
      {Set(kOrderQty, Int(1)) + Set(kOrderPrice, Int(1)), kErrExpected, u","},
      {Set(kOrderQty, Int(1)) + Op(',') + other + Op(uint8_t{0xFD}) + Int(1), kErrSyntax, u""},
      {Int(1), kErrSyntax, u""},
  };
  ASSERT_EQ(a.Edit(), 0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Code));
    EXPECT_EQ(Assign(c.Code), c.Error);
    EXPECT_EQ(solver_->ErrorText().substr(0, c.Text.size()), c.Text);
  }
  // Assignments before the failing one stay done.
  EXPECT_EQ(Field(a, kOrderQty).AsInteger(), 1);
  a.Cancel();
}

TEST_F(OrdersAssignment, KeyFieldsOfTheOrderBeingReadAreRefused) {
  TCvdAccessor& a = Orders();
  a.SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(byNameQty_));
  ASSERT_EQ(a.First(), 0);
  ASSERT_EQ(a.Edit(), 0);
  EXPECT_EQ(Assign(Set(kOrderQty, Int(3))), kErrInvalidAccess);
  EXPECT_EQ(solver_->ErrorText(), u"ByNameQty");
  EXPECT_EQ(Assign(Set(kOrderPrice, Int(3))), 0);
  EXPECT_EQ(Assign(Set(kOrderQty, Int(3)), true), 0);
  a.Cancel();
}

TEST_F(OrdersAssignment, AWriteRightIsNeededUnlessOnlyChecking) {
  TCvdRelation& o = *session_->GetRelation(orders_);
  const uint16_t mode = o.AccessMode();
  o.SetAccessMode(mode & ~kamModify);
  TCvdAccessor& a = Orders();
  ASSERT_EQ(a.GotoRecord(2), 0);
  EXPECT_EQ(Assign(Set(kOrderQty, Int(9))), kErrNoTableWriteRight);
  EXPECT_NE(solver_->ErrorText().find(u"Orders"), std::u16string::npos);
  EXPECT_EQ(Assign(Set(kOrderQty, Int(9)), false, true), 0);
  o.SetAccessMode(mode);
  EXPECT_EQ(Field(a, kOrderQty).AsInteger(), OrderQty(1));
}

TEST_F(OrdersAssignment, ALinkPathWritesTheRecordItLeadsTo) {
  TCvdAccessor& clients = *session_->GetAccessor(clients_);
  ASSERT_EQ(clients.GotoRecord(1), 0);
  TCvdAccessor& a = Orders();
  ASSERT_EQ(a.GotoRecord(3), 0);  // order 2: the third client
  const std::string path = Link({{static_cast<uint8_t>(orders_), kOrderCust},
                                 {static_cast<uint8_t>(clients_), kCustomerDiscount}});
  EXPECT_EQ(Assign(path + Op(uint8_t{0xFD}) + Real(0.75)), 0);
  // The client accessor stays where it was, showing its own record.
  EXPECT_EQ(clients.RecordNo(), 1);
  EXPECT_DOUBLE_EQ(Field(clients, kCustomerDiscount).AsFloat(), 0.125);
  ASSERT_EQ(clients.GotoRecord(3), 0);
  EXPECT_DOUBLE_EQ(Field(clients, kCustomerDiscount).AsFloat(), 0.75);
  ASSERT_EQ(clients.GotoRecord(2), 0);
  EXPECT_DOUBLE_EQ(Field(clients, kCustomerDiscount).AsFloat(), 0.25);
}

}  // namespace
}  // namespace cvd::test
