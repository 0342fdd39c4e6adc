// The record-set routines and the all-columns test run from text compiled
// by the production language on a real master/detail pair (customers and
// their orders), each result against a brute-force walk of the same rows in
// C++. Linked tables go through the query plan double of the interpreter's
// tests, fed the rows a join of the two tables gives.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/relation_set.h"
#include "engine/foundation/text/wildcard.h"
#include "engine/language/interpreter/condition_walk.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/testing/scripted_plan.h"
#include "engine/language/routines/record_set_routines.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/language/values/byte_code.h"
#include "engine/session/core/local_session.h"
#include "engine/session/testing/test_session.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/table_session.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

// Fills a customers table and an orders table from formulas, runs script texts over them through
// the session's compiler and solver, and compares the answers with the same conditions evaluated
// in C++. RsOrder is the common source: Fill stores its rows and the tests call it again to work
// out what to expect, so row i of the formula is record i + 1 of the table. Run compiles a text
// for one primary table, makes that table the context's primary and evaluates the code; Value adds
// the check that no error came back. Both leave the answer in one fixture member. Several tests
// place the cursors first and then check that the routines left them there.
constexpr int kRsCustomers = 7;
constexpr int kRsOrders = 600;
enum : uint16_t { kRsNr = 1, kRsName = 2, kRsCity = 3 };
enum : uint16_t { kRsAmount = 1, kRsQty = 2, kRsCustomer = 3, kRsRemark = 4, kRsWide = 5 };

const char* const kRsCities[] = {"Bonn", "Berlin", "Bremen", "Hamburg"};

std::string RsCustomerName(int c) { return "Kunde " + std::to_string(c); }
// The index wraps around the four cities: customer 1 gets "Berlin", customer 4 gets "Bonn" and
// customer 5 "Berlin" again.
std::string RsCustomerCity(int c) { return kRsCities[c % 4]; }

// The C++ image of one order row. An empty Qty stands for a null in the table, and the conditions
// in C++ must treat it as the script does.
struct TRsOrder {
  double Amount;
  std::optional<int32_t> Qty;
  int Customer;  // 1-based customer record; 0 none
  std::string Remark;
  std::u16string Wide;
};

// A pure function of the row number, so a test can recompute a row at will instead of reading it
// back. Row 57, for example, has Amount 180.25, Qty -19, customer 2, Remark "Lieferung 6" and Wide
// "Ära 0".
TRsOrder RsOrder(int i) {
  TRsOrder o;
  // The remainder runs from 0 to 976, so amounts lie between -30 and 214 in steps of 0.25. The
  // limits in the tests lean on this: 100 splits the rows, 100000 matches none and -1000 matches
  // every row.
  o.Amount = ((i * 6151) % 977) * 0.25 - 30;
  // Rows 0, 11, 22 and so on keep a null Qty; the others lie between -40 and 56.
  if (i % 11 != 0) o.Qty = (i * 31) % 97 - 40;
  // Every ninth row, from row 0 on, has no customer, so a join must leave it out. The others cycle
  // through records 1 to 7.
  o.Customer = i % 9 == 0 ? 0 : 1 + i % kRsCustomers;
  o.Remark = i % 5 == 0 ? "Bonn" : "Lieferung " + std::to_string(i % 17);
  o.Wide = i % 7 == 0 ? u"Straße in Bonn" : u"Ära " + os::Utf8ToWide(std::to_string(i % 3));
  return o;
}

class RecordSetRoutines : public cvd::testing::TLocalSessionTest<TCvdRuntimeLanguageFactory> {
 protected:

  void SetUp() override {
    TLocalSessionTest::SetUp();
    if (HasFatalFailure()) return;
    {
      // The maker stands in a block of its own, so that its session has ended before the session
      // under test opens the two files.
      TTableSession maker(dir_.EngineName(), 7803);
      ASSERT_EQ(maker.Create("Customers.dat", 4,
                             {{"Nr", ctAutoInc, 0, 0, ""},
                              {"Name", ctString, 20, 0, ""},
                              {"City", ctString, 20, 0, ""}}),
                0);
      // Qty carries the null flags because RsOrder leaves it empty in some rows. The Link column
      // names its target table in the last field of the definition.
      ASSERT_EQ(maker.Create("Orders.dat", 4,
                             {{"Amount", ctFloat, 0, 0, ""},
                              {"Qty", ctLongInt, 0, kcfNullable | kcfNullIndicator, ""},
                              {"Customer", ctLink, 0, 0, "Customers"},
                              {"Remark", ctString, 30, 0, ""},
                              {"Wide", ctWideString, 30, 0, ""}}),
                0);
    }
    customers_ = session_->OpenTableRelation("Customers.dat", u"", 0x0F, true, false, false);
    orders_ = session_->OpenTableRelation("Orders.dat", u"", 0x0F, true, false, false);
    ASSERT_GT(customers_, 0);
    ASSERT_GT(orders_, 0);
    solver_ = session_->Services().LanguagePart<TCvdCoreSolver>();
    ASSERT_NE(solver_, nullptr);
    // Without this the solver counts as not executing, and routines may answer a placeholder
    // instead of reading the tables.
    solver_->Running = true;
    ASSERT_NO_FATAL_FAILURE(Fill());
  }

  // Customers must be written first: an order's link holds the customer's AutoInc number, which is
  // known only once that customer has been stored.
  void Fill() {
    TCvdRelation& c = *session_->GetRelation(customers_);
    std::vector<uint8_t> record(c.GetRecordSize());
    std::vector<int32_t> ids;
    ASSERT_EQ(c.BeginWrite(), 0);
    for (int i = 1; i <= kRsCustomers; ++i) {
      c.InitRecord(record.data());
      c.PutStringValue(record.data(), kRsName, false, RsCustomerName(i));
      c.PutStringValue(record.data(), kRsCity, false, RsCustomerCity(i));
      // The number is given to the buffer before the append, since the record is put together by
      // hand here and not through an accessor.
      ASSERT_EQ(c.AssignAutoInc(record.data()), 0);
      const int32_t n = c.AppendRecord(record.data());
      ASSERT_EQ(n, i);
      // Kept by position: ids[0] belongs to customer record 1. The orders below translate a record
      // number into a link value through this list.
      ids.push_back(c.AutoIncOfRecord(n));
    }
    c.EndWrite();
    TCvdRelation& o = *session_->GetRelation(orders_);
    record.assign(o.GetRecordSize(), 0);
    ASSERT_EQ(o.BeginWrite(), 0);
    for (int i = 0; i < kRsOrders; ++i) {
      const TRsOrder row = RsOrder(i);
      o.InitRecord(record.data());
      ASSERT_EQ(o.PutFloatValue(record.data(), kRsAmount, false, row.Amount), 0);
      o.PutIntegerValue(record.data(), kRsQty, !row.Qty, row.Qty.value_or(0));
      // Customer 0 becomes a null link; the test before the index also keeps ids[-1] from being
      // read.
      o.PutLinkValue(record.data(), kRsCustomer, row.Customer == 0,
                     row.Customer == 0 ? 0 : ids[static_cast<size_t>(row.Customer - 1)]);
      o.PutStringValue(record.data(), kRsRemark, false, row.Remark);
      o.PutWideStringValue(record.data(), kRsWide, false, row.Wide);
      // The append must answer i + 1, because the tests go to an order by that rule and feed the
      // plan double with the same numbers.
      ASSERT_EQ(o.AppendRecord(record.data()), i + 1);
    }
    o.EndWrite();
  }

  TCvdDbContext& Context() { return *session_->DefaultContext(); }
  TCvdAccessor& Orders() { return *session_->GetAccessor(orders_); }
  TCvdAccessor& Customers() { return *session_->GetAccessor(customers_); }

  // Text compiled by the session's text compiler for Primary and run in
  // Mode with Primary as the context's primary table: the error.
  uint16_t Run(int16_t primary, std::u16string_view text, uint8_t mode = 3) {
    std::string code;
    TCvdRelationSet used{};
    EXPECT_EQ(session_->GetCoder()->Compile(0, static_cast<uint16_t>(primary), code, used, text), 0)
        << ::testing::PrintToString(std::u16string(text)) << " "
        << session_->Services().GetErrorMessage();
    // The compiler took the primary as an argument, but the routines find the table to walk
    // through the context, so the two must agree.
    Context().SetPrimary(primary);
    // The last run's answer is cleared, so that a run that sets nothing cannot pass with an old
    // value.
    ClearVariant(value);
    // Code positions count from 1, not 0.
    int32_t position = 1;
    uint16_t level = 0;
    solver_->SetError(0);
    return solver_->Evaluate(0, code, position, mode, value, level);
  }
  // The reference is to the fixture's own variant: read it before the next Run or Value, which
  // overwrites it.
  const TCvdVariant& Value(int16_t primary, std::u16string_view text) {
    EXPECT_EQ(Run(primary, text), 0) << ::testing::PrintToString(std::u16string(text)) << " "
                                     << ::testing::PrintToString(solver_->ErrorText());
    return value;
  }

  int16_t customers_ = 0;
  int16_t orders_ = 0;
  TCvdCoreSolver* solver_ = nullptr;
  TCvdVariant value;
};

// A script condition next to its C++ twin. The two must mean the same, or the brute-force walk
// proves nothing.
struct TRsCondition {
  const char16_t* Text;
  bool (*Holds)(const TRsOrder&);
};

// One condition that splits the rows, one that meets null quantities, and one that no row fulfils.
// For a null Qty the comparison counts as false, but the row can still match through its Amount.
const TRsCondition kRsConditions[] = {
    {u"Amount > 100", [](const TRsOrder& o) { return o.Amount > 100; }},
    {u"(Qty < -30) or (Amount < -25)",
     [](const TRsOrder& o) { return (o.Qty && *o.Qty < -30) || o.Amount < -25; }},
    {u"Amount > 100000", [](const TRsOrder&) { return false; }},
};

// Record 58 is row 57 with Amount 180.25 and Qty -19, so Sel answers 1 for the first condition and
// 0 for the other two, whatever the counts over the table are.
TEST_F(RecordSetRoutines, OverThePrimaryTableTheyEqualABruteForceWalk) {
  ASSERT_EQ(Orders().GotoRecord(58), 0);
  const TRsOrder current = RsOrder(57);
  for (const TRsCondition& c : kRsConditions) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(c.Text)));
    int64_t count = 0;
    for (int i = 0; i < kRsOrders; ++i) count += c.Holds(RsOrder(i)) ? 1 : 0;
    const std::u16string condition(c.Text);
    // The inner parentheses in the text below build a string before the word is put in front; two
    // bare literals cannot be added.
    for (const char16_t* word : {u"CountRecs", u"LinkCount"}) {
      EXPECT_EQ(Value(orders_, word + (u"(" + condition + u")")).AsInteger(), count);
    }
    for (const char16_t* word : {u"Exists", u"EsGibt", u"Sub"}) {
      EXPECT_EQ(Value(orders_, word + (u"(" + condition + u")")).AsInteger(), count > 0 ? 1 : 0);
    }
    // Link visits the matching records for the aggregates; 1 when any.
    EXPECT_EQ(Value(orders_, u"LoopRecs(" + condition + u")").AsInteger(), count > 0 ? 1 : 0);
    // Sel tests the current records only.
    EXPECT_EQ(Value(orders_, u"Sel(" + condition + u")").AsInteger(), c.Holds(current) ? 1 : 0);
    EXPECT_EQ(Orders().RecordNo(), 58);
  }
  double sum = 0;
  for (int i = 0; i < kRsOrders; ++i) sum += RsOrder(i).Amount;
  EXPECT_NEAR(Value(orders_, u"LinkSum(Amount)").AsFloat(), sum, 1e-6);
  // The argument is an expression worked out for each record, not just a column name.
  EXPECT_NEAR(Value(orders_, u"SumRecs(Amount * 2)").AsFloat(), 2 * sum, 1e-6);
  EXPECT_EQ(Orders().RecordNo(), 58);
}

TEST_F(RecordSetRoutines, TheTypeProbeVisitsNothing) {
  // The double is here for its log: the last check needs Built to stay 0 even for the text that
  // reaches from customers to orders.
  TScriptedPlanFactory plans(session_->Services());
  for (const char16_t* text : {u"CountRecs(Amount > 100)", u"Sel(Amount > 100)",
                               u"LinkSum(Amount)", u"Exists(Amount > 1)"}) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(text)));
    EXPECT_EQ(Run(orders_, text, 0), static_cast<uint16_t>(-1));  // depends on run time
    // The probe answers an Integer 0 for LinkSum as well, although the executed sum is read as a
    // Float.
    EXPECT_EQ(value.ValueType(), mtInteger);
    EXPECT_EQ(value.AsInteger(), 0);
  }
  EXPECT_EQ(Run(customers_, u"CountRecs(Orders.Amount > 100)", 0), static_cast<uint16_t>(-1));
  EXPECT_EQ(value.AsInteger(), 0);
  EXPECT_EQ(plans.log.Built, 0);
}

// The double returns prepared rows, so this test covers what the routines do with a plan and what
// they ask of it, not how a join is found.
TEST_F(RecordSetRoutines, LinkedRecordsGoThroughTheQueryPlan) {
  TScriptedPlanFactory plans(session_->Services());
  // The handle list gives the meaning of each row entry: with one handle, a row is a single order
  // record number.
  plans.handles = {static_cast<uint16_t>(orders_)};
  for (int customer = 1; customer <= kRsCustomers; customer += 3) {
    SCOPED_TRACE(customer);
    // The join: the orders linked to the customer.
    plans.rows.clear();
    double sum = 0;
    int64_t over = 0;
    for (int i = 0; i < kRsOrders; ++i) {
      const TRsOrder o = RsOrder(i);
      if (o.Customer != customer) continue;
      plans.rows.push_back({i + 1});
      sum += o.Amount;
      over += o.Amount > 100 ? 1 : 0;
    }
    // Guards the Exists check below, which expects 1 and needs a matching order for this customer.
    ASSERT_GT(over, 0);
    ASSERT_EQ(Customers().GotoRecord(customer), 0);
    // Parks the orders on a known record, so that the end of the round can tell whether the loop
    // put the cursor back.
    ASSERT_EQ(Orders().GotoRecord(1), 0);
    plans.log = {};
    EXPECT_EQ(Value(customers_, u"CountRecs(Orders.Amount > 100)").AsInteger(), over);
    // The current customer is handed to the plan as the fixed side, by relation and record number;
    // that is what limits the count to this customer's orders.
    EXPECT_EQ(plans.log.FixedRelation, customers_);
    EXPECT_EQ(plans.log.FixedRecord, customer);
    EXPECT_TRUE(HandleInSet(plans.log.Relations, orders_));
    EXPECT_NEAR(Value(customers_, u"LinkSum(Orders.Amount)").AsFloat(), sum, 1e-6);
    EXPECT_EQ(Value(customers_, u"Exists(Orders.Amount > 100)").AsInteger(), 1);
    // The join has rows but none matches, so Exists must look at the condition and not merely at
    // whether linked rows came back.
    EXPECT_EQ(Value(customers_, u"Exists(Orders.Amount > 100000)").AsInteger(), 0);
    EXPECT_EQ(Orders().RecordNo(), 1);
    EXPECT_EQ(Customers().RecordNo(), customer);
  }
}

// Without a double the session makes the plan itself: the orders reach
// their customer through the index over the Link column.
TEST_F(RecordSetRoutines, LinkedRecordsGoThroughTheSessionsOwnPlan) {
  TCvdRelation& o = *session_->GetRelation(orders_);
  // Created after the rows were stored, so the index is built over the 600 existing orders.
  ASSERT_GE(o.CreateIndexByText("ByCustomer", "Customer", nullptr, o.GetIndexPageSize(), false), 0);
  for (int customer = 1; customer <= kRsCustomers; customer += 2) {
    SCOPED_TRACE(customer);
    double sum = 0;
    int64_t over = 0;
    int64_t all = 0;
    for (int i = 0; i < kRsOrders; ++i) {
      const TRsOrder row = RsOrder(i);
      if (row.Customer != customer) continue;
      sum += row.Amount;
      over += row.Amount > 100 ? 1 : 0;
      ++all;
    }
    ASSERT_EQ(Customers().GotoRecord(customer), 0);
    ASSERT_EQ(Orders().GotoRecord(3), 0);
    EXPECT_EQ(Value(customers_, u"CountRecs(Orders.Amount > 100)").AsInteger(), over);
    // Amounts never fall below -30, so this counts the whole join. A lost or doubled order shows
    // here even if it would fail the stricter condition.
    EXPECT_EQ(Value(customers_, u"CountRecs(Orders.Amount > -1000)").AsInteger(), all);
    EXPECT_NEAR(Value(customers_, u"LinkSum(Orders.Amount)").AsFloat(), sum, 1e-6);
    EXPECT_EQ(Value(customers_, u"Exists(Orders.Amount > 100000)").AsInteger(), 0);
    EXPECT_EQ(Orders().RecordNo(), 3);
    EXPECT_EQ(Customers().RecordNo(), customer);
  }
}

TEST_F(RecordSetRoutines, ConditionErrorsReachTheScript) {
  // A type mismatch inside the loop's condition stops the routine.
  EXPECT_EQ(Run(orders_, u"CountRecs(Qty > 'a')"), kErrTypeMismatch);
  EXPECT_EQ(Run(orders_, u"Sel(Qty > 'a')"), kErrTypeMismatch);
  // An error raised while the condition is being evaluated must come out as the error of the whole
  // routine, not as a false condition.
  EXPECT_EQ(Run(orders_, u"Exists(Amount / 0 > 1)"), kErrDivisionByZero);
  // Code cut short inside the relation set or the argument is incomplete.
  Context().SetPrimary(orders_);
  // The code is appended by hand and not compiled, because compiled text would be complete. Each
  // length ends the code at a different place, and each must be reported as incomplete.
  for (const size_t length : {1u, 20u, 33u, 35u}) {
    std::string code;
    TCvdRelationSet set{};
    (void)AppendRecordSetRoutine(code, TCvdCodeKind::kCountRecs, set, "\xB9\x01\x01\x00");
    code.resize(length);
    int32_t position = 1;
    uint16_t level = 0;
    // This loop goes round Run, so it has to clear the error itself; otherwise the previous
    // length's error could stand in for this one.
    solver_->SetError(0);
    EXPECT_EQ(solver_->Evaluate(0, code, position, 3, value, level), kErrIncompleteExpression)
        << length;
  }
}

// The patterns check whole-text matching without regard to case: "B" must not find "Bonn", "*bonn"
// must, and "Lieferung 1?" takes "Lieferung 10" to "Lieferung 16" but not "Lieferung 1".
TEST_F(RecordSetRoutines, AllColumnsMatchEachTextColumnWhole) {
  // Brute force: the first String or WideString column whose whole text
  // matches, over Remark and Wide.
  const char16_t* const patterns[] = {u"Bonn", u"*bonn", u"straße*", u"Lieferung 1?",
                                      u"B", u"ära ?", u"*"};
  for (const char16_t* pattern : patterns) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(pattern)));
    int64_t count = 0;
    for (int i = 0; i < kRsOrders; ++i) {
      const TRsOrder o = RsOrder(i);
      // A row counts once even if both columns match. The wildcard function is the same for both
      // columns, so the comparison is about which columns are searched and not about the pattern
      // rules.
      const bool hit = WildcardMatch(os::Utf8ToWide(o.Remark), pattern, false, u'?', u'*', 0) ||
                       WildcardMatch(o.Wide, pattern, false, u'?', u'*', 0);
      count += hit ? 1 : 0;
    }
    const std::u16string text = u"CountRecs('" + std::u16string(pattern) + u"' in Alles)";
    EXPECT_EQ(Value(orders_, text).AsInteger(), count);
  }
  // The kernel answers the first matching column: Remark before Wide.
  ASSERT_EQ(Orders().GotoRecord(36), 0);  // row 35: Remark "Bonn", Wide "Straße in Bonn"
  EXPECT_EQ(RoutineFindText(*solver_, static_cast<uint16_t>(orders_), u"*bonn"), kRsRemark);
  // Remark holds just "Bonn" here, so the longer pattern skips it and the search goes on to Wide.
  EXPECT_EQ(RoutineFindText(*solver_, static_cast<uint16_t>(orders_), u"*in bonn"), kRsWide);
  EXPECT_EQ(RoutineFindText(*solver_, static_cast<uint16_t>(orders_), u"x"), 0);
  solver_->SetError(0);
  // An unknown table answers 0, the same as no match. The error code and its text are what tell
  // the two apart, which is why the error was cleared before.
  EXPECT_EQ(RoutineFindText(*solver_, 200, u"*"), 0);
  EXPECT_EQ(solver_->Error(), kErrTableNotFound);
  EXPECT_EQ(solver_->ErrorText(), u"#200");
  // Only texts: another type on the left is a mismatch.
  EXPECT_EQ(Run(orders_, u"CountRecs(5 in Alles)"), kErrTypeMismatch);
}

}  // namespace
}  // namespace cvd::test
