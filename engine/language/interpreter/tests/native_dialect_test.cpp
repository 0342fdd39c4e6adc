// The native dialect of tables' expressions on real tables of a session
// double: a level-4 table of 1,000 orders in its default context, the
// session's own coder and interpreter, and the dialect registry of storage
// choosing them. Values are compared with the same computation in C++.
#include "engine/language/interpreter/native_dialect.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/collation.h"
#include "engine/language/compiler/text_compiler.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/testing/language_table_session.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/cursor.h"
#include "engine/storage/access/cursor_table.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/testing/table/table_session.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

constexpr int kNdRows = 1000;
// Orders: Name S20, Price Float, Qty Int, Day Date.
enum : uint16_t { kNdName = 1, kNdPrice = 2, kNdQty = 3, kNdDay = 4 };

// The C++ copy of what was written to a record, from which the tests compute their expected
// values. Day is left out because SetUp never sets it.
struct TNdOrder {
  std::string Name;
  double Price;
  int32_t Qty;
};

// Gives each test a filled Orders table, the session's solver and the written rows. Record numbers
// start at 1 and rows_ at 0, so record n belongs to rows_[n - 1].
class NativeDialect : public TLanguageTableTest<TInterpreterFactory> {
 protected:
  void SetUp() override {
    TLanguageTableTest::SetUp();
    if (HasFatalFailure()) return;
    {
      TTableSession maker(dir_.EngineName(), 7802);
      ASSERT_EQ(maker.Create("Orders.dat", 4,
                             {{"Name", ctString, 20, 0, ""},
                              {"Price", ctFloat, 0, 0, ""},
                              {"Qty", ctLongInt, 0, 0, ""},
                              {"Day", ctDate, 0, 0, ""}}),
                0);
    }
    orders_ = session_->OpenTableRelation("Orders.dat", u"", 0x0F, true, false, false);
    ASSERT_GT(orders_, 0);
    // The tests call members of the concrete solver class, so the cast is checked here once and a
    // null pointer ends SetUp.
    solver_ = dynamic_cast<TCvdCoreSolver*>(session_->GetSolver());
    ASSERT_NE(solver_, nullptr);
    TCvdRelation& o = *session_->GetRelation(orders_);
    std::vector<uint8_t> record(o.GetRecordSize());
    ASSERT_EQ(o.BeginWrite(), 0);
    for (int i = 0; i < kNdRows; ++i) {
      // Prices step by 0.75, which a double holds exactly, and quantities cycle from -4 to 18. For
      // example, i = 10 gives K10, -32.5 and 6, and i = 999 gives K999, 709.25 and 6.
      TNdOrder order{"K" + std::to_string(i), i * 0.75 - 40, i % 23 - 4};
      o.InitRecord(record.data());
      o.PutStringValue(record.data(), kNdName, false, order.Name);
      ASSERT_EQ(o.PutFloatValue(record.data(), kNdPrice, false, order.Price), 0);
      o.PutIntegerValue(record.data(), kNdQty, false, order.Qty);
      ASSERT_GT(o.AppendRecord(record.data()), 0);
      rows_.push_back(order);
    }
    o.EndWrite();
  }
  TCvdServices& Services() { return session_->Services(); }
  // Reads into a buffer of its own, so the accessor's record buffer is not the destination. The
  // check is an EXPECT because the fatal ASSERT forms need a function returning void.
  std::vector<uint8_t> Record(int recordNo) {
    TCvdRelation& o = *session_->GetRelation(orders_);
    std::vector<uint8_t> record(o.GetRecordSize());
    EXPECT_EQ(o.ReadRecord(recordNo, record.data()), 0);
    return record;
  }
  // The code the session's coder gives for Text over the default context.
  std::string Compiled(std::u16string_view text) {
    // A cast to a reference throws std::bad_cast on a coder of another class, so no null check is
    // needed.
    auto& coder = dynamic_cast<TCvdCoreCoder&>(*session_->GetCoder());
    std::string code;
    TCvdRelationSet used{};
    EXPECT_EQ(coder.CompileDefault(0, static_cast<uint16_t>(orders_), code, used, text), 0)
        << Services().GetErrorMessage();
    return code;
  }

  int16_t orders_ = 0;
  TCvdCoreSolver* solver_ = nullptr;
  std::vector<TNdOrder> rows_;
};

// Expects Body to raise ECvdEngine with Code and a description holding Text.
template <class Body>
void ExpectEngineError(Body body, int code, const std::u16string& text) {
  // Only ECvdEngine is caught. An exception of another type passes through and fails the test in
  // the framework.
  try {
    body();
    ADD_FAILURE() << "no error, expected " << code;
  } catch (const ECvdEngine& e) {
    EXPECT_EQ(e.ErrorCode(), code) << e.what();
    EXPECT_NE(e.Description().find(text), std::u16string::npos) << e.what();
  }
}

TEST_F(NativeDialect, CalculationFromTextEvaluatesEveryRow) {
  std::unique_ptr<TCvdCalculation> calc =
      TCvdCalculation::CreateFromText(&Services(), u"@Price * Qty", 4);
  ASSERT_NE(calc, nullptr);
  EXPECT_FALSE(calc->IsSql());
  calc->Prepare(static_cast<uint16_t>(orders_));
  EXPECT_EQ(calc->PreparedHandle(), orders_);
  // The set holds one bit per handle, eight to a byte. Handle 11, for instance, is bit 3 of byte
  // 1, since 11 / 8 = 1 and 11 % 8 = 3.
  EXPECT_TRUE(calc->UsedRelations()[orders_ / 8] & (1 << (orders_ % 8)));
  TCvdAccessor& accessor = *session_->GetAccessor(orders_);
  // The accessor is parked on a record of its own, so the checks after the loop can show that
  // evaluating other buffers did not move it.
  ASSERT_EQ(accessor.GotoRecord(3), 0);
  const std::vector<uint8_t> shown(accessor.GetRecordBuffer(),
                                   accessor.GetRecordBuffer() + Record(3).size());
  // SetStrictTypes returns the previous setting. The saved value is put back below, and that
  // second call must return false, which proves that the evaluations left the flag as set here.
  const bool strict = solver_->SetStrictTypes(false);
  for (int i = 0; i < kNdRows; ++i) {
    TCvdVariant value;
    // The temporary record lives until the end of this statement, so its pointer stays valid for
    // the whole evaluation.
    calc->Evaluate(static_cast<uint16_t>(orders_), Record(i + 1).data(), value);
    ASSERT_EQ(value.ValueType(), mtFloat) << i;
    // The first row gives -40 * -4 = 160. Negative and zero quantities occur as well, so signs are
    // covered.
    EXPECT_DOUBLE_EQ(value.AsFloat(), rows_[static_cast<size_t>(i)].Price * rows_[static_cast<size_t>(i)].Qty)
        << i;
  }
  // The accessor shows its own record again, and the solver's flags are
  // as they were.
  EXPECT_EQ(accessor.RecordNo(), 3);
  EXPECT_EQ(std::vector<uint8_t>(accessor.GetRecordBuffer(), accessor.GetRecordBuffer() + shown.size()),
            shown);
  EXPECT_FALSE(solver_->SetStrictTypes(strict));
  // Unprepare drops the code.
  calc->Unprepare();
  EXPECT_EQ(calc->PreparedHandle(), 0);
  EXPECT_TRUE(dynamic_cast<TCvdTplCalculation&>(*calc).Code().empty());
}

TEST_F(NativeDialect, CalculationFailuresCarryCodeAndText) {
  // Two expressions: the trial run stops before the end of the code.
  auto two = TCvdCalculation::CreateFromText(&Services(), u"Price Qty", 4);
  // Creating the calculation from a faulty text succeeds; the error is raised when Prepare
  // compiles and tries it.
  ExpectEngineError([&] { two->Prepare(static_cast<uint16_t>(orders_)); }, kErrSyntax,
                    u"Price Qty");
  // A name the coder does not know: the coder's error text.
  auto unknown = TCvdCalculation::CreateFromText(&Services(), u"Price * Nothing", 4);
  ExpectEngineError([&] { unknown->Prepare(static_cast<uint16_t>(orders_)); },
                    kErrUnknownIdentifier, u"Nothing");
  // A run-time error: the flags are back after it as after a success.
  auto divide = TCvdCalculation::CreateFromText(&Services(), u"Qty Div (Qty - Qty)", 4);
  // The divisor is zero for every row, yet Prepare must succeed here. The division error is
  // expected from Evaluate alone.
  divide->Prepare(static_cast<uint16_t>(orders_));
  // Both flags get known values before the failing call, so the checks after it can tell whether
  // the error path restored them.
  solver_->Running = false;
  const bool strict = solver_->SetStrictTypes(false);
  TCvdVariant value;
  ExpectEngineError([&] { divide->Evaluate(static_cast<uint16_t>(orders_), Record(7).data(), value); },
                    kErrDivisionByZero, u"");
  EXPECT_FALSE(solver_->Running);
  EXPECT_FALSE(solver_->SetStrictTypes(strict));
}

TEST_F(NativeDialect, ComputedColumnAndDefaultOfARealTable) {
  {
    // A second short-lived session creates the table and is gone before session_ opens it.
    TTableSession maker(dir_.EngineName(), 7803);
    ASSERT_EQ(maker.Create("Lines.dat", 4,
                           {{"Price", ctFloat, 0, 0, ""},
                            {"Qty", ctLongInt, 0, 0, ""},
                            {"Total", ctFloat, 0, 0, ""},
                            {"Note", ctString, 10, 0, ""}}),
              0);
  }
  const int16_t lines = session_->OpenTableRelation("Lines.dat", u"", 0x0F, true, false, false);
  ASSERT_GT(lines, 0);
  auto* table = dynamic_cast<TCvdTableRelation*>(session_->GetRelation(lines));
  ASSERT_NE(table, nullptr);
  TCvdColumnDef& total = table->GetColumnDef(3);
  // The computed flag is added to the flags already present, so the column keeps its other
  // properties.
  total.SetFlags(total.Flags() | kcfComputed);
  total.SetExpression(TCvdCalculation::CreateFromText(&Services(), u"@Price * Qty", 4));
  table->GetColumnDef(4).SetExpression(TCvdCalculation::CreateFromText(&Services(), u"'open'", 4));
  // Called after both column definitions have changed and before the first record is built, so
  // that the table works with the new expressions.
  table->UpdateColumnInfo();
  std::vector<uint8_t> record(table->GetRecordSize());
  ASSERT_EQ(table->BeginWrite(), 0);
  for (int i = 1; i <= 20; ++i) {
    ASSERT_EQ(table->InitRecord(record.data()), 0);
    ASSERT_EQ(table->PutFloatValue(record.data(), 1, false, i * 1.5), 0);
    table->PutIntegerValue(record.data(), 2, false, i - 7);
    // Total is never put into the record by the test. Its value must come from the table
    // evaluating the column's expression.
    ASSERT_GT(table->AppendRecord(record.data()), 0) << Services().GetErrorMessage();
  }
  table->EndWrite();
  for (int i = 1; i <= 20; ++i) {
    ASSERT_EQ(table->ReadRecord(i, record.data()), 0);
    double value = 0;
    table->GetFloatValue(record.data(), 3, value);
    // Row 1 expects 1.5 * -6 = -9, row 7 expects 0 and row 20 expects 30 * 13 = 390.
    EXPECT_DOUBLE_EQ(value, i * 1.5 * (i - 7)) << i;
  }
  // The default fills a blank record of the table's accessor.
  TCvdAccessor& accessor = *session_->GetAccessor(lines);
  ASSERT_EQ(accessor.BlankRecord(true), 0) << Services().GetErrorMessage();
  std::string note;
  table->GetStringValue(accessor.GetRecordBuffer(), 4, note);
  EXPECT_EQ(note, "open");
}

TEST_F(NativeDialect, EntryPointsOnABufferGiveTheRecordBack) {
  TCvdAccessor& accessor = *session_->GetAccessor(orders_);
  ASSERT_EQ(accessor.GotoRecord(5), 0);
  // This copy is read from the table, not from the accessor, so the later comparisons also show
  // that the accessor held record 5 correctly.
  const std::vector<uint8_t> own = Record(5);
  const std::string code = Compiled(u"Price + Qty");
  TCvdVariant value;
  ASSERT_EQ(solver_->EvaluateOnBuffer(static_cast<uint16_t>(orders_), Record(9).data(), 0, code, value),
            0);
  // Record 9 is rows_[8]: price 8 * 0.75 - 40 = -34 and quantity 4, which gives -30. Record 5
  // would give -37, so using the accessor's own record would be noticed.
  EXPECT_DOUBLE_EQ(value.AsFloat(), rows_[8].Price + rows_[8].Qty);
  EXPECT_EQ(std::vector<uint8_t>(accessor.GetRecordBuffer(), accessor.GetRecordBuffer() + own.size()),
            own);
  // A failing evaluation gives it back as well.
  const std::string failing = Compiled(u"Qty Div 0");
  // This entry point returns the error code as it is, while Execute and the condition tests below
  // return it negated.
  EXPECT_EQ(solver_->EvaluateOnBuffer(static_cast<uint16_t>(orders_), Record(9).data(), 0, failing,
                                      value),
            kErrDivisionByZero);
  EXPECT_EQ(std::vector<uint8_t>(accessor.GetRecordBuffer(), accessor.GetRecordBuffer() + own.size()),
            own);
  // No table is open under handle 200, so the call must report the bad table instead of
  // evaluating.
  EXPECT_EQ(solver_->EvaluateOnBuffer(200, Record(9).data(), 0, code, value), kErrBadTableName);
}

TEST_F(NativeDialect, ExecuteReportsErrorsNotMarks) {
  // "Alles" only marks its value as depending on run-time data.
  EXPECT_EQ(solver_->Execute(0, Op(uint8_t{0xD3})), 0);
  // Compiled expects the text to compile without error, so the type mismatch between a string and
  // a number shows up only when the code runs.
  EXPECT_EQ(solver_->Execute(0, Compiled(u"Name * 2")), -kErrTypeMismatch);
  EXPECT_EQ(solver_->Execute(0, Compiled(u"Price * 2")), 0);
}

TEST_F(NativeDialect, ConditionsNeedCodeAndCloneKeepsIt) {
  std::unique_ptr<TCvdCondition> condition =
      TCvdCondition::CreateFromText(&Services(), u"Qty > 3", 4);
  ASSERT_NE(condition, nullptr);
  EXPECT_FALSE(condition->IsSql());
  // Evaluating before Prepare must raise an error that quotes the condition's text, not yield a
  // plain false.
  ExpectEngineError([&] { (void)condition->Evaluate(); }, kErrBadCondition, u"Qty > 3");
  condition->Prepare(static_cast<uint16_t>(orders_));
  // The code is copied into a string, so the comparison with the clone below does not rely on the
  // original's storage.
  const std::string code = dynamic_cast<TCvdTplCondition&>(*condition).Code();
  EXPECT_EQ(code, Compiled(u"Qty > 3"));
  std::unique_ptr<TCvdCondition> copy = condition->Clone();
  // A clone takes over text and code but not the prepared handle, which starts at 0.
  EXPECT_EQ(copy->PreparedHandle(), 0);
  EXPECT_EQ(copy->Text(), u"Qty > 3");
  EXPECT_EQ(dynamic_cast<TCvdTplCondition&>(*copy).Code(), code);
  // A compile error leaves through the exception with the coder's text.
  auto bad = TCvdCondition::CreateFromText(&Services(), u"@Qty > Nothing", 5);
  ExpectEngineError([&] { bad->Prepare(static_cast<uint16_t>(orders_)); }, kErrUnknownIdentifier,
                    u"Nothing");
}

TEST_F(NativeDialect, ConditionsAgreeWithAWalkOverEveryRecord) {
  // '=' with a trailing '*' compares as a pattern.
  Services().CompareOptions = kComparePattern;
  std::unique_ptr<TCvdCondition> condition =
      TCvdCondition::CreateFromText(&Services(), u"Qty > 3, Name = 'K1*'", 4);
  condition->Prepare(static_cast<uint16_t>(orders_));
  auto& native = dynamic_cast<TCvdTplCondition&>(*condition);
  const std::string compiled = native.Code();
  // The byte 0xFC must be absent from fresh code. Otherwise finding it after the walk would prove
  // nothing about the walk having added it.
  EXPECT_EQ(compiled.find('\xFC'), std::string::npos);
  const auto expected = [&](int i) {
    const TNdOrder& o = rows_[static_cast<size_t>(i)];
    // rfind with start position 0 can match at the beginning only, so this is a prefix test. Row
    // 10 passes with K10 and quantity 6; row 1 fails because its quantity is -3.
    return o.Qty > 3 && o.Name.rfind("K1", 0) == 0;
  };
  int matches = 0;
  for (int i = 0; i < kNdRows; ++i) {
    const bool result = condition->EvaluateRecord(static_cast<uint16_t>(orders_), Record(i + 1).data());
    ASSERT_EQ(result, expected(i)) << i;
    matches += result ? 1 : 0;
  }
  // Makes sure that the data holds at least one match, so agreement does not rest on false answers
  // alone.
  EXPECT_GT(matches, 0);
  // The first walk left its skip elements in the condition's code; the
  // copy has them too and answers alike without a compile of its own.
  EXPECT_NE(native.Code(), compiled);
  EXPECT_NE(native.Code().find('\xFC'), std::string::npos);
  // The clone must be taken after the walk, because it is the code changed by the walk that it has
  // to carry.
  std::unique_ptr<TCvdCondition> copy = condition->Clone();
  // Every seventh row is enough of a sample and still includes matches, such as row 14 with K14
  // and quantity 10.
  for (int i = 0; i < kNdRows; i += 7) {
    EXPECT_EQ(copy->EvaluateRecord(static_cast<uint16_t>(orders_), Record(i + 1).data()),
              expected(i))
        << i;
  }
}

// A cursor's filter condition as the cursor compiles and tries it, then
// walked over every record.
TEST_F(NativeDialect, CursorConditionCompilesWithTheTextCompiler) {
  Services().CompareOptions = kComparePattern;
  const uint16_t table = session_->GetRelation(orders_)->Handle();
  const int16_t handle = OpenCursor(Services(), "Filter", table);
  ASSERT_GT(handle, 0) << Services().ErrorText();
  // The handle is turned into a reference without a null check, which is why the ASSERT above has
  // to come first.
  TCvdCursor& cursor = *CursorOf(static_cast<uint16_t>(handle));
  TCvdRelationSet own{};
  // Marks the cursor's own table in the relation set, with the same layout of one bit per handle
  // as in UsedRelations.
  own[table / 8] |= static_cast<uint8_t>(1u << (table % 8));
  std::string code;
  ASSERT_EQ(cursor.CompileCondition(code, u"Qty > 3, Name = 'K1*'", own), 0)
      << Services().GetErrorMessage();
  TCvdAccessor& accessor = *session_->GetAccessor(orders_);
  int index = 0;
  // The accessor's current record supplies the column values. No order is set, and the test relies
  // on the walk following record numbers, so index also addresses rows_.
  for (int16_t move = accessor.First(); move == 0; move = accessor.Next(), ++index) {
    const TNdOrder& o = rows_[static_cast<size_t>(index)];
    // Both outputs start at zero for each record, so an error from one evaluation cannot be
    // carried into the next check.
    uint16_t error = 0;
    uint16_t level = 0;
    EXPECT_EQ(solver_->EvaluateCondition(0, code, 3, error, level),
              o.Qty > 3 && o.Name.rfind("K1", 0) == 0)
        << index;
    ASSERT_EQ(error, 0);
  }
  // The loop ends at the first move that does not return 0. The count tells the true end of the
  // table from an early failure.
  EXPECT_EQ(index, kNdRows);
  // A text the coder refuses: its error stays with the services.
  EXPECT_EQ(cursor.CompileCondition(code, u"Qty > Nothing", own), -kErrUnknownIdentifier);
  EXPECT_EQ(Services().ErrorCode(), -kErrUnknownIdentifier);
  CloseCursor(static_cast<uint16_t>(handle));
}

TEST_F(NativeDialect, TestConditionReportsErrorsNotTruth) {
  TCvdAccessor& accessor = *session_->GetAccessor(orders_);
  ASSERT_EQ(accessor.GotoRecord(2), 0);
  const std::vector<uint8_t> own = Record(2);
  // Quantities never exceed 18, so the condition is false for every record. The result is still 0,
  // since it reports errors and not the answer.
  EXPECT_EQ(solver_->TestCondition(0, Compiled(u"Qty > 100000"), 3), 0);
  EXPECT_EQ(solver_->TestConditionOnBuffer(static_cast<uint16_t>(orders_), Record(9).data(), 0,
                                           Compiled(u"Qty > 100000"), 3),
            0);
  // The text compiles; the division fails only when it is run against the buffer, and the
  // accessor's record must be back even then.
  EXPECT_EQ(solver_->TestConditionOnBuffer(static_cast<uint16_t>(orders_), Record(9).data(), 0,
                                           Compiled(u"Qty Div 0 > 1"), 3),
            -kErrDivisionByZero);
  EXPECT_EQ(std::vector<uint8_t>(accessor.GetRecordBuffer(), accessor.GetRecordBuffer() + own.size()),
            own);
  // The check-only mode must be off again after both the successful and the failing tests.
  EXPECT_FALSE(solver_->CheckOnly());
}

TEST_F(NativeDialect, TextCompilerChecksNLoopWithTheInterpreter) {
  auto& coder = dynamic_cast<TCvdCoreCoder&>(*session_->GetCoder());
  auto& store = dynamic_cast<TCvdLanguageVariables&>(Services().Variables());
  int16_t error = 0;
  // The module is added, made current and made visible before i is declared, so that the compiles
  // below can find the variable.
  const uint16_t module = store.AddModule("main.mod", "/prg/main.mod", error, kModulePlain);
  store.SetCurrentModule(module);
  store.AddVisibleModule(module);
  ASSERT_GT(store.DeclareVariable("i", false, mtInteger), 0);
  const std::string loop = Compiled(u"NLoop(i, 3, i * 2)");
  // Has to be fatal, because the next check reads the first byte of the code.
  ASSERT_FALSE(loop.empty());
  // The cast matters where char is signed: the byte 0xD7 would otherwise compare as -41 and not as
  // 215.
  EXPECT_EQ(static_cast<uint8_t>(loop[0]), 0xD7);
  // The check runs the loop body once: a wrong body fails the compile.
  std::string code;
  TCvdRelationSet used{};
  // The first argument has to be a variable that the loop can set. A constant 3 stands there, so
  // the compile returns the error negated.
  EXPECT_EQ(coder.CompileDefault(0, static_cast<uint16_t>(orders_), code, used, u"NLoop(3, i)"),
            -kErrVariableExpected);
  // A definition evaluated on trial takes the type of its value.
  TCvdVariableDefinition d;
  // The text gives no type for Half. Dividing the float column Price by 2 yields a float, and that
  // becomes the type of the definition.
  coder.ParseVariableDefinition(static_cast<uint16_t>(orders_), "Half = Price / 2", d);
  EXPECT_EQ(d.CompileError, 0);
  EXPECT_EQ(d.ValueType, mtFloat);
}

}  // namespace
}  // namespace cvd::test
