// Indexes made from key texts on real tables of a session double: its coder
// (the text compiler, then the key field reader) compiles the text, and the
// index is the one the table builds from the same fields parsed by the
// table itself.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/testing/language_table_session.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/table_session.h"

namespace cvd::test {
namespace {

// Column numbers count from 1 in the order of the column list passed to Create below. The fifth
// column, Notiz, has no constant because Fill leaves it as InitRecord sets it.
enum : uint16_t { kKeyName = 1, kKeyTown, kKeyNr, kKeyDay };

// Holds one table for each of the levels 3, 4 and 5 and keeps the handles in that order, so a test
// picks a level by position: handles_[0] is level 3 and handles_[2] is level 5.
class KeyIndexes : public TLanguageTableTest<TInterpreterFactory> {
 protected:
  void SetUp() override {
    TLanguageTableTest::SetUp();
    // A fatal failure in the base class only leaves that function, so it must be asked for here
    // before dir_ and session_ are used.
    if (HasFatalFailure()) return;
    {
      // The inner block ends the creating session before session_ opens the same tables.
      TTableSession maker(dir_.EngineName(), 7802);
      for (const uint16_t level : {3, 4, 5}) {
        ASSERT_EQ(maker.Create("Kunden" + std::to_string(level) + ".dat", level,
                               {{"Name", ctString, 40, 0, ""},
                                {"Ort", ctString, 30, 0, ""},
                                {"Nr", ctLongInt, 0, 0, ""},
                                {"Datum", ctDate, 0, 0, ""},
                                {"Notiz", ctMemo, 0, 0, ""}}),
                  0);
      }
    }
    for (const int level : {3, 4, 5}) {
      const int16_t h = session_->OpenTableRelation("Kunden" + std::to_string(level) + ".dat", u"",
                                                    0x0F, true, false, false);
      ASSERT_GT(h, 0);
      handles_.push_back(h);
      Fill(*session_->GetRelation(h));
    }
  }
  void Fill(TCvdRelation& r) {
    std::vector<uint8_t> record(r.GetRecordSize());
    ASSERT_EQ(r.BeginWrite(), 0);
    // The seed starts afresh on each call, so all three tables get the same 300 records on every
    // run. The unsigned product wraps modulo 2^32, and the shift keeps its upper 16 bits.
    uint32_t seed = 4711;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int i = 0; i < 300; ++i) {
      r.InitRecord(record.data());
      // Forty possible names for 300 records force duplicates, so the order among equal keys is
      // exercised too.
      r.PutStringValue(record.data(), kKeyName, false, "Kunde " + std::to_string(next() % 40));
      r.PutStringValue(record.data(), kKeyTown, false, "Ort " + std::to_string(next() % 7));
      // The cast comes before the subtraction because an unsigned remainder below 500 would wrap.
      // Values run from -500 to 499, which allows keys of both signs.
      r.PutIntegerValue(record.data(), kKeyNr, false, static_cast<int32_t>(next() % 1000) - 500);
      r.PutIntegerValue(record.data(), kKeyDay, false,
                        EncodeDatePacked(2026, 1, 1 + static_cast<int>(next() % 28)));
      ASSERT_GT(r.AppendRecord(record.data()), 0);
    }
    r.EndWrite();
  }
  // Record numbers in the order of index Slot.
  std::vector<int32_t> Walk(int16_t handle, int16_t slot) {
    TCvdAccessor& a = *session_->GetAccessor(handle);
    // The order stays set on the session's accessor after the walk, until the next call replaces
    // it.
    a.SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(slot));
    std::vector<int32_t> order;
    const int32_t count = a.RecordCount();
    if (a.First() != 0) return order;
    for (int32_t i = 0; i < count; ++i) {
      order.push_back(a.RecordNo());
      // Next is not called after the last record. If it fails earlier, the list stays short, which
      // the callers notice by comparing its size with 300.
      if (i + 1 < count && a.Next() != 0) break;
    }
    return order;
  }

  std::vector<int16_t> handles_;
};

TEST_F(KeyIndexes, TextIndexesAreTheIndexesOfTheSameFields) {
  const char* texts[] = {"Name", "Name:10, -Nr", "-Datum, +Ort:5, Nr", "Ort:0,Name:39", "-Nr"};
  for (const int16_t handle : {handles_[0], handles_[1]}) {
    TCvdRelation& r = *session_->GetRelation(handle);
    int n = 0;
    for (const char* text : texts) {
      SCOPED_TRACE(std::string(text) + " level " + std::to_string(r.GetLevel()));
      // Both structures start zeroed, so the comparison below does not depend on parts that a
      // parser leaves unset.
      TCvdIndexFields local{}, coded{};
      ASSERT_EQ(r.ParseIndexFieldsLocally(text, local), 0);
      ASSERT_EQ(session_->GetCoder()->CompileIndexFields(text, static_cast<uint16_t>(handle), coded), 0)
          << session_->Services().GetErrorMessage();
      EXPECT_EQ(coded, local);
      ++n;
      const int16_t byText =
          r.CreateIndexByText("T" + std::to_string(n), text, nullptr, 0, false);
      ASSERT_GE(byText, 0) << session_->Services().GetErrorMessage();
      const int16_t byFields = r.CreateIndex("F" + std::to_string(n), local, nullptr, 0, false);
      ASSERT_GE(byFields, 0);
      std::string a, b;
      r.GetIndexFieldsText(byText, false, a, 2, true);
      r.GetIndexFieldsText(byFields, false, b, 2, true);
      EXPECT_EQ(a, b);
      const std::vector<int32_t> order = Walk(handle, byText);
      EXPECT_EQ(order.size(), 300u);
      // Comparing record numbers rather than key values also demands the same order among records
      // with equal keys.
      EXPECT_EQ(order, Walk(handle, byFields));
    }
  }
}

TEST_F(KeyIndexes, ExpressionIndexesOrderByTheirValues) {
  // Each expression orders the records as the column list beside it: the
  // towns are all five characters long, so joining keeps their order.
  const std::pair<const char*, const char*> pairs[] = {{"Nr * 2", "Nr"}, {"Ort + Name", "Ort, Name"}};
  for (const int16_t handle : {handles_[1], handles_[2]}) {
    TCvdRelation& r = *session_->GetRelation(handle);
    SCOPED_TRACE(r.GetLevel());
    // At level 5 the expression needs an @ after the bracket: "(@Nr * 2)" is accepted there and
    // "(Nr * 2)" is refused, while level 4 takes the plain form.
    const bool marked = r.GetLevel() >= 5;
    if (marked) {
      EXPECT_EQ(r.CreateIndexByText("Bad", "(Nr * 2)", nullptr, 0, false), -kErrExpected);
    }
    int n = 0;
    for (const auto& [expression, columns] : pairs) {
      SCOPED_TRACE(expression);
      const std::string text = std::string(marked ? "(@" : "(") + expression + ")";
      // The increment happens in this statement, so the column index below shares the number: E1
      // is compared with C1.
      const int16_t byValue =
          r.CreateIndexByText("E" + std::to_string(++n), text, nullptr, 0, false);
      ASSERT_GE(byValue, 0) << session_->Services().GetErrorMessage();
      const int16_t byColumns =
          r.CreateIndexByText("C" + std::to_string(n), columns, nullptr, 0, false);
      ASSERT_GE(byColumns, 0);
      const std::vector<int32_t> order = Walk(handle, byValue);
      EXPECT_EQ(order.size(), 300u);
      EXPECT_EQ(order, Walk(handle, byColumns));
    }
  }
}

TEST_F(KeyIndexes, TheCodersErrorsStopIndexCreation) {
  TCvdRelation& old = *session_->GetRelation(handles_[0]);
  TCvdRelation& recent = *session_->GetRelation(handles_[1]);
  TCvdServices& services = session_->Services();
  EXPECT_EQ(old.CreateIndexByText("Memo", "Notiz", nullptr, 0, false), -kErrWrongColumnType);
  EXPECT_NE(services.GetErrorMessage().find("Notiz"), std::string::npos);
  // 13 x 41 bytes: too long below level 4.
  std::string wide = "Name";
  // The text already holds one Name, so counting from 1 gives 13 columns.
  for (int i = 1; i < 13; ++i) wide += ",Name";
  EXPECT_EQ(old.CreateIndexByText("Wide", wide, nullptr, 0, false), -kErrKeyTooLong);
  EXPECT_GE(recent.CreateIndexByText("Wide", wide, nullptr, 0, false), 0);
  // A refused creation leaves no index of that name behind, and the lookup answers -6. "Wide"
  // exists in the level 4 table only.
  EXPECT_EQ(old.FindIndex("Memo"), -6);
  EXPECT_EQ(old.FindIndex("Wide"), -6);
}

}  // namespace
}  // namespace cvd::test
