// Conditions and column assignments on a real level-4 table of a session
// double: 1,000 orders indexed by name, by name and quantity and by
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
#include "engine/language/interpreter/tests/orders_session.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {
namespace {

constexpr int kOrderRows = 1000;
// Name prefixes that differ in case and in the letter after "Ab".
const char* const kPrefixes[] = {"Ab", "AB", "ab", "Abz", "Ac", "Aa", "Zz"};

std::string OrderName(int i) { return std::string(kPrefixes[i % 7]) + "-" + std::to_string(i); }
int32_t OrderQty(int i) { return i % 37 - 5; }

class OrdersConditions : public TOrdersSessionTest {
 protected:
  void SetUp() override {
    TOrdersSessionTest::SetUp();
    if (HasFatalFailure()) return;
    session_->DefaultContext()->SetPrimary(orders_);
    TCvdRelation& o = *session_->GetRelation(orders_);
    std::vector<uint8_t> record(o.GetRecordSize());
    ASSERT_EQ(o.BeginWrite(), 0);
    for (int i = 0; i < kOrderRows; ++i) {
      o.InitRecord(record.data());
      o.PutStringValue(record.data(), kName, false, OrderName(i));
      ASSERT_EQ(o.PutFloatValue(record.data(), kPrice, false, i * 0.25), 0);
      o.PutIntegerValue(record.data(), kQty, false, OrderQty(i));
      o.PutIntegerValue(record.data(), kDay, false, 0);
      o.PutLinkValue(record.data(), kCust, false, customerIds_[i % kCustomers]);
      ASSERT_GT(o.AppendRecord(record.data()), 0);
    }
    o.EndWrite();
    byName_ = o.CreateIndexByText("ByName", "Name", nullptr, 0, false);
    byNameQty_ = o.CreateIndexByText("ByNameQty", "Name, Qty", nullptr, 0, false);
    byQty_ = o.CreateIndexByText("ByQty", "Qty", nullptr, 0, false);
    ASSERT_GT(byName_, 0) << session_->Services().ErrorText();
    ASSERT_GT(byNameQty_, 0);
    ASSERT_GT(byQty_, 0);
    session_->Services().CompareOptions = kComparePattern;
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
  enum TIndex { kByName, kByNameQty, kByQty };
  int16_t IndexOf(TIndex index) const {
    return index == kByName ? byName_ : index == kByNameQty ? byNameQty_ : byQty_;
  }

  int16_t byName_ = 0;
  int16_t byNameQty_ = 0;
  int16_t byQty_ = 0;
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
  std::string bare = O(kName) + Op(uint8_t{0x82}) + Str(u"Ab*") + Op(',') + O(kQty) +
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
      {u"Name = 'Ab-0'", kByName, 4, true},
      {u"Name = 'Ab-0', Qty = -5", kByNameQty, 8, true},
      {u"Name = 'Abz-3', Qty >= 3", kByNameQty, 5, true},
      {u"Name = 'Ab*', Qty = 4", kByNameQty, 3, true},
      {u"Name like 'ab*z*'", kByName, 3, true},
      {u"Name similar 'Abby'", kByName, 3, true},
      {u"Name < 'Ac*'", kByName, 1, true},
      {u"Qty von 2 bis 5", kByQty, 2, true},
      {u"Qty > 3", kByName, 0, false},
      {u"Qty <> 3", kByQty, 0, false},
      // Bounds beyond a 32-bit column hold its ends, not their low bits.
      {u"Qty < 3000000000", kByQty, 1, true},
      {u"Qty > -3000000000, Qty < 0", kByQty, 1, true},
      // An alternative at the top clears the range and stops deriving.
      {u"Name = 'Ab*' \\ Qty > 30", kByName, 3, false},
      // A comparison inside brackets derives nothing.
      {u"(Name = 'Ab*')", kByName, 0, false},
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

// A String column compared with a string literal is decided from the
// record's stored text; with the literal in brackets the same comparison
// takes the general way of two values. Both must agree for every operator,
// with and without the pattern flag, and on NULL names with and without
// strict typing.
TEST_F(OrdersConditions, TextComparisonsOfAColumnAgreeWithTheGeneralWay) {
  TCvdRelation& o = *session_->GetRelation(orders_);
  std::vector<uint8_t> record(o.GetRecordSize());
  ASSERT_EQ(o.BeginWrite(), 0);
  for (int i = 0; i < 5; ++i) {
    o.InitRecord(record.data());
    o.PutIntegerValue(record.data(), kQty, false, i);
    ASSERT_GT(o.AppendRecord(record.data()), 0);
  }
  o.EndWrite();
  const char16_t* const ops[] = {u"<", u"<=", u"=", u">=", u">", u"<>"};
  const char16_t* const literals[] = {u"'Ab*'", u"'ab-7'", u"''", u"'Zz-99'", u"'*'"};
  for (const bool strict : {false, true}) {
    solver_->SetStrictTypes(strict);
    for (const int options : {0, int{kComparePattern}}) {
      session_->Services().CompareOptions = static_cast<TCvdCompareOptions>(options);
      for (const char16_t* op : ops) {
        for (const char16_t* literal : literals) {
          const std::u16string text = std::u16string(u"Name ") + op + u" " + literal;
          SCOPED_TRACE(std::string(text.begin(), text.end()) + (strict ? " strict" : "") +
                       " options " + std::to_string(options));
          const std::u16string general = std::u16string(u"Name ") + op + u" (" + literal + u")";
          EXPECT_EQ(CountEveryRecord(Condition(text + u", Qty > 2")),
                    CountEveryRecord(Condition(general + u", Qty > 2")));
          EXPECT_EQ(CountEveryRecord(Condition(u"Qty < 0 \\ " + text)),
                    CountEveryRecord(Condition(u"Qty < 0 \\ " + general)));
        }
      }
    }
  }
  solver_->SetStrictTypes(false);
  session_->Services().CompareOptions = kComparePattern;
  // The reference in C++: names from "Ab" up to "Ac" without the case.
  int reference = 0;
  for (int i = 0; i < kOrderRows; ++i) reference += StartsWithAb(OrderName(i));
  EXPECT_EQ(CountEveryRecord(Condition(u"Name = 'ab*'")), reference);
}

// ---- the decoded form ----

// Each record's answer of one condition: truth, level, error and its text.
struct TDecidedRecord {
  bool Holds = false;
  uint16_t Level = 0;
  uint16_t Error = 0;
  std::u16string Text;
  bool operator==(const TDecidedRecord&) const = default;
};

class OrdersDecoded : public OrdersConditions {
 protected:
  void SetUp() override {
    OrdersConditions::SetUp();
    if (HasFatalFailure()) return;
    // Records with NULLs: a name only, a quantity only, nothing.
    TCvdRelation& o = *session_->GetRelation(orders_);
    std::vector<uint8_t> record(o.GetRecordSize());
    ASSERT_EQ(o.BeginWrite(), 0);
    o.InitRecord(record.data());
    o.PutStringValue(record.data(), kName, false, "Ab-null");
    ASSERT_GT(o.AppendRecord(record.data()), 0);
    o.InitRecord(record.data());
    o.PutIntegerValue(record.data(), kQty, false, 7);
    ASSERT_GT(o.AppendRecord(record.data()), 0);
    o.InitRecord(record.data());
    ASSERT_GT(o.AppendRecord(record.data()), 0);
    o.EndWrite();
    Orders().SetOrder(TCvdAccessor::kOrderPhysical, 255);
    Orders().ClearRange();
  }
  // Every record's answer, the decoded form allowed or not.
  std::vector<TDecidedRecord> Decide(std::string& code, bool decoded) {
    solver_->RunDecodedCode = decoded;
    std::vector<TDecidedRecord> out;
    TCvdAccessor& a = Orders();
    for (int16_t move = a.First(); move == 0; move = a.Next()) {
      TDecidedRecord r;
      r.Holds = solver_->EvaluateCondition(0, code, 3, r.Error, r.Level);
      if (r.Error != 0) r.Text = solver_->ErrorText();
      out.push_back(r);
    }
    solver_->RunDecodedCode = true;
    return out;
  }
};

TEST_F(OrdersDecoded, ConditionsDecideEveryRecordAsTheWalkDoes) {
  struct TCase {
    const char16_t* Text;
    bool Decodes;
  };
  const TCase cases[] = {
      {u"Price * Qty > 100 and Name = 'Ab*'", true},
      {u"Qty < 0 or Price >= 200", true},
      {u"not (Qty = 3) and Price - Qty * 2 <= 50.5", true},
      {u"Name <> 'Zz-13' and (Qty > 30 or Qty < -3)", true},
      {u"Price / 2 > Qty or not Name < 'AB'", true},
      {u"-Qty * 3000000000000 >= Price", true},
      {u"Name > 'ab' or Price < 10", true},
      // Columns the numbers do not cover take the general comparison.
      {u"Cust > 2 and Qty <> 1", true},
      {u"Name + 'x' = 'Ab-7x' or Qty + 0.5 = 3.5", true},
      // Failures: the walk runs the condition and reports them.
      {u"Price / (Qty - Qty) > 1", true},
      {u"Name > 3", true},
      // Parts the tree leaves to the walk: a routine, Like, a value alone.
      {u"Day = 0 and Cust > 2", false},
      {u"Name like 'A*' and Qty > 3", false},
      {u"Qty", false},
  };
  for (const bool strict : {false, true}) {
    solver_->SetStrictTypes(strict);
    for (const int options : {0, int{kComparePattern}}) {
      session_->Services().CompareOptions = static_cast<TCvdCompareOptions>(options);
      for (const TCase& c : cases) {
        const std::u16string text(c.Text);
        SCOPED_TRACE(std::string(text.begin(), text.end()) + (strict ? " strict" : "") +
                     " options " + std::to_string(options));
        std::string walked = Condition(text);
        std::string decoded = Condition(text);
        const std::vector<TDecidedRecord> expected = Decide(walked, false);
        const uint64_t served = solver_->ConditionCache().Served();
        const std::vector<TDecidedRecord> got = Decide(decoded, true);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(got[i].Holds, expected[i].Holds) << "record " << i;
          EXPECT_EQ(got[i].Level, expected[i].Level) << "record " << i;
          EXPECT_EQ(got[i].Error, expected[i].Error) << "record " << i;
          EXPECT_EQ(got[i].Text, expected[i].Text) << "record " << i;
        }
        // The skips the walk writes on its first run are the same bytes.
        EXPECT_EQ(decoded, walked);
        const uint64_t runs = solver_->ConditionCache().Served() - served;
        // The first record's run writes the skips; each record after it
        // runs the tree.
        if (c.Decodes) {
          EXPECT_GE(runs, got.size() - 1);
        } else {
          EXPECT_EQ(runs, 0u);
        }

      }
    }
  }
  solver_->SetStrictTypes(false);
  session_->Services().CompareOptions = kComparePattern;
}

TEST_F(OrdersDecoded, TheTreeDecidesFromTheSecondRecordAndIsDecodedOnce) {
  std::string code = Condition(u"Price * Qty > 100 and Name = 'ab*'");
  const uint64_t decodes = solver_->ConditionCache().Decodes();
  // The reference in C++.
  int reference = 0;
  for (int i = 0; i < kOrderRows; ++i) reference += i * 0.25 * OrderQty(i) > 100 && StartsWithAb(OrderName(i));
  EXPECT_EQ(CountEveryRecord(code), reference);
  EXPECT_EQ(CountEveryRecord(code), reference);
  // Once as compiled, once with the skips the first record's walk wrote.
  EXPECT_LE(solver_->ConditionCache().Decodes() - decodes, 2u);
  // A condition handed in as a view keeps its bytes: the tree runs without
  // skips, evaluating both sides of each AND as the walk then does.
  const std::string compiled = Condition(u"Price * Qty > 100 and Name = 'ab*'");
  int n = 0;
  TCvdAccessor& a = Orders();
  for (int16_t move = a.First(); move == 0; move = a.Next()) {
    uint16_t error = 0, level = 0;
    n += solver_->EvaluateCondition(0, std::string_view(compiled), 3, error, level);
    EXPECT_EQ(error, 0);
  }
  EXPECT_EQ(n, reference);
}

// A scan keeps the columns its condition found from one record to the
// next; another cursor on the table, or a column gone from it, is found
// afresh, and each answer is the walk's.
TEST_F(OrdersDecoded, KeptColumnsFollowTheCursorAndTheTable) {
  std::string code = Condition(u"Qty > 20 and Cust > 2");
  std::string walked = code;
  const auto decide = [&](bool decoded) {
    solver_->RunDecodedCode = decoded;
    TDecidedRecord r;
    r.Holds = solver_->EvaluateCondition(0, decoded ? code : walked, 3, r.Error, r.Level);
    if (r.Error != 0) r.Text = solver_->ErrorText();
    solver_->RunDecodedCode = true;
    return r;
  };
  // Record 31 passes (Qty 25, its customer the third), records 2 and 3 do
  // not.
  ASSERT_EQ(OrderQty(30), 25);
  TCvdAccessor& own = Orders();
  ASSERT_EQ(own.GotoRecord(2), 0);
  EXPECT_FALSE(decide(true).Holds);
  EXPECT_FALSE(decide(true).Holds);

  // A context of its own whose accessor stands elsewhere.
  TCvdDbContext other(session_);
  auto accessor = std::make_unique<TCvdAccessor>(session_->Services(), "other", orders_);
  ASSERT_EQ(accessor->GotoRecord(31), 0);
  other.AddAccessor(std::move(accessor));
  {
    TCvdDbContextScope scope(StorageSolver(session_->Services()), &other);
    EXPECT_EQ(decide(true), decide(false));
    EXPECT_TRUE(decide(true).Holds);
    // The cursor replaced under the same handle.
    other.RemoveAccessor(static_cast<uint16_t>(orders_));
    auto next = std::make_unique<TCvdAccessor>(session_->Services(), "next", orders_);
    ASSERT_EQ(next->GotoRecord(3), 0);
    other.AddAccessor(std::move(next));
    EXPECT_EQ(decide(true), decide(false));
    EXPECT_FALSE(decide(true).Holds);
  }
  ASSERT_EQ(own.GotoRecord(31), 0);
  EXPECT_TRUE(decide(true).Holds);

  // The last column gone from the table's definitions: no column to read.
  TCvdRelation& table = own.GetRelation();
  std::unique_ptr<TCvdColumnDef> cust = table.GetColumnDef(kCust).Clone();
  table.Columns().Delete(kCust - 1);
  const TDecidedRecord missing = decide(false);
  EXPECT_NE(missing.Error, 0);
  EXPECT_EQ(decide(true), missing);
  table.Columns().Add(std::move(cust));
  EXPECT_EQ(decide(true), decide(false));
  EXPECT_TRUE(decide(true).Holds);
}

TEST_F(OrdersDecoded, ExpressionsReadColumnsAsTheWalkDoes) {
  auto compile = [this](std::u16string_view text) {
    auto& coder = dynamic_cast<TCvdCoreCoder&>(*session_->GetCoder());
    EXPECT_EQ(coder.BeginSource(static_cast<uint16_t>(orders_), std::u16string(text)), 0);
    EXPECT_EQ(coder.CompileExpression(), 0) << session_->Services().GetErrorMessage();
    return coder.Code;
  };
  const char16_t* const texts[] = {u"Price * Qty + 1", u"Name", u"Qty - Price / 4", u"Cust",
                                   u"-Qty * 2 - 1", u"Name + '!'", u"Price / Qty"};
  for (const bool strict : {false, true}) {
    solver_->SetStrictTypes(strict);
    for (const char16_t* text : texts) {
      const std::string code = compile(text);
      const std::u16string shown(text);
      SCOPED_TRACE(std::string(shown.begin(), shown.end()) + (strict ? " strict" : ""));
      TCvdAccessor& a = Orders();
      const uint64_t served = solver_->DecodeCache().Served();
      int records = 0;
      for (int16_t move = a.First(); move == 0; move = a.Next()) {
        TCvdVariant walked, decoded;
        int32_t p1 = 1, p2 = 1;
        uint16_t l1 = 0, l2 = 0;
        solver_->RunDecodedCode = false;
        const uint16_t e1 = solver_->Evaluate(0, code, p1, 3, walked, l1);
        solver_->RunDecodedCode = true;
        const uint16_t e2 = solver_->Evaluate(0, code, p2, 3, decoded, l2);
        ASSERT_EQ(e2, e1) << "record " << records;
        EXPECT_EQ(p2, p1);
        EXPECT_EQ(l2, l1);
        EXPECT_EQ(decoded.ValueType(), walked.ValueType());
        if (e1 == 0) {
          EXPECT_EQ(VariantIsNull(decoded), VariantIsNull(walked));
          if (walked.ValueType() == mtString) {
            EXPECT_EQ(decoded.Text(), walked.Text());
          } else {
            EXPECT_EQ(decoded.Data(), walked.Data());
          }
        }
        ++records;
      }
      EXPECT_GE(solver_->DecodeCache().Served() - served, static_cast<uint64_t>(records));
    }
  }
  solver_->SetStrictTypes(false);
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
  EXPECT_EQ(Assign(Set(kQty, Int(77)) + Op(',') + Set(kPrice, Real(2.5))), 0);
  ASSERT_EQ(a.Post(), 0);
  ASSERT_EQ(a.GotoRecord(5), 0);
  EXPECT_EQ(Field(a, kQty).AsInteger(), 77);
  EXPECT_DOUBLE_EQ(Field(a, kPrice).AsFloat(), 2.5);

  struct TCase {
    std::string Code;
    uint16_t Error;
    std::u16string Text;
  };
  const std::string other = Col(static_cast<uint8_t>(orders_ + 1), kQty);
  const TCase cases[] = {
      {Set(kQty, Str(u"abc")), kErrTypeMismatch, u"String -> "},
      {O(kQty) + Int(1), kErrEqualsMissing, u""},
      {Set(kQty, Int(1)) + Set(kPrice, Int(1)), kErrExpected, u","},
      {Set(kQty, Int(1)) + Op(',') + other + Op(uint8_t{0xFD}) + Int(1), kErrSyntax, u""},
      {Int(1), kErrSyntax, u""},
  };
  ASSERT_EQ(a.Edit(), 0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Code));
    EXPECT_EQ(Assign(c.Code), c.Error);
    EXPECT_EQ(solver_->ErrorText().substr(0, c.Text.size()), c.Text);
  }
  // Assignments before the failing one stay done.
  EXPECT_EQ(Field(a, kQty).AsInteger(), 1);
  a.Cancel();
}

TEST_F(OrdersAssignment, KeyFieldsOfTheOrderBeingReadAreRefused) {
  TCvdAccessor& a = Orders();
  a.SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(byNameQty_));
  ASSERT_EQ(a.First(), 0);
  ASSERT_EQ(a.Edit(), 0);
  EXPECT_EQ(Assign(Set(kQty, Int(3))), kErrInvalidAccess);
  EXPECT_EQ(solver_->ErrorText(), u"ByNameQty");
  EXPECT_EQ(Assign(Set(kPrice, Int(3))), 0);
  EXPECT_EQ(Assign(Set(kQty, Int(3)), true), 0);
  a.Cancel();
}

TEST_F(OrdersAssignment, AWriteRightIsNeededUnlessOnlyChecking) {
  TCvdRelation& o = *session_->GetRelation(orders_);
  const uint16_t mode = o.AccessMode();
  o.SetAccessMode(mode & ~kamModify);
  TCvdAccessor& a = Orders();
  ASSERT_EQ(a.GotoRecord(2), 0);
  EXPECT_EQ(Assign(Set(kQty, Int(9))), kErrNoTableWriteRight);
  EXPECT_NE(solver_->ErrorText().find(u"Orders"), std::u16string::npos);
  EXPECT_EQ(Assign(Set(kQty, Int(9)), false, true), 0);
  o.SetAccessMode(mode);
  EXPECT_EQ(Field(a, kQty).AsInteger(), OrderQty(1));
}

TEST_F(OrdersAssignment, ALinkPathWritesTheRecordItLeadsTo) {
  TCvdAccessor& clients = *session_->GetAccessor(customers_);
  ASSERT_EQ(clients.GotoRecord(1), 0);
  TCvdAccessor& a = Orders();
  ASSERT_EQ(a.GotoRecord(3), 0);  // order 2: the third client
  const std::string path = Link({{static_cast<uint8_t>(orders_), kCust},
                                 {static_cast<uint8_t>(customers_), kDiscount}});
  EXPECT_EQ(Assign(path + Op(uint8_t{0xFD}) + Real(0.75)), 0);
  // The client accessor stays where it was, showing its own record.
  EXPECT_EQ(clients.RecordNo(), 1);
  EXPECT_DOUBLE_EQ(Field(clients, kDiscount).AsFloat(), 0.125);
  ASSERT_EQ(clients.GotoRecord(3), 0);
  EXPECT_DOUBLE_EQ(Field(clients, kDiscount).AsFloat(), 0.75);
  ASSERT_EQ(clients.GotoRecord(2), 0);
  EXPECT_DOUBLE_EQ(Field(clients, kDiscount).AsFloat(), 0.25);
}

}  // namespace
}  // namespace cvd::test
