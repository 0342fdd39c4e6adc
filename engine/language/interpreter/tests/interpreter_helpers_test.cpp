// The index routines and the column helpers of the interpreter on real
// tables of a session double. Each index routine runs on one of two tables
// built alike, the storage operation it stands for on the other, and the
// two tables' index states (slots, names, field texts, key order) must
// then agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/files/file_utils.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/interpreter_helpers.h"
#include "engine/language/interpreter/testing/language_table_session.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/language/io/ram_text.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/testing/table/table_session.h"
#include "engine/language/io/session_texts.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

// Builds two tables with the same rows and indexes, then drives index routines through evaluated
// code and calls the column helpers directly. SetUp creates the files in a session of its own,
// after which Open opens, fills and indexes them in the language session. Routine encodes a call
// and evaluates it, returning the evaluation error while the routine's own result lands in the
// variant. IndexState takes a snapshot that can be compared between tables or before and after a
// call. Expected values follow from the row formulas in Fill, so a change there also changes the
// literals in the tests.
constexpr int kHelperRows = 120;
// Name S20, Qty LongInt, Note Memo, Wide WideMemo, Pic Blob.
enum : uint16_t { kHName = 1, kHQty = 2, kHNote = 3, kHWide = 4, kHPic = 5 };

// Equality covers all three members, so two states agree only if slot order, field texts and the
// full record sequence match. An unused slot is kept as "<empty>", which makes a shifted slot
// visible.
struct TIndexState {
  std::string Name;
  std::string Fields;
  std::vector<int32_t> KeyOrder;
  bool operator==(const TIndexState&) const = default;
};

class HelperTables : public TLanguageTableTest<TInterpreterFactory> {
 protected:
  void SetUp() override {
    TLanguageTableTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be checked
    // here before its session and directory are used.
    if (HasFatalFailure()) return;
    {
      // The inner block ends this session, and with it its hold on the new files, before the
      // language session opens them.
      TTableSession maker(dir_.EngineName(), 7802);
      for (const char* name : {"A.dat", "B.dat"}) {
        ASSERT_EQ(maker.Create(name, 4,
                               {{"Name", ctString, 20, 0, ""},
                                {"Qty", ctLongInt, 0, 0, ""},
                                {"Note", ctMemo, 0, 0, ""},
                                {"Wide", ctWideMemo, 0, 0, ""},
                                {"Pic", ctBlob, 0, 0, ""}}),
                  0);
      }
    }
    a_ = Open("A.dat");
    b_ = Open("B.dat");
    solver_ = dynamic_cast<TCvdCoreSolver*>(session_->GetSolver());
    ASSERT_NE(solver_, nullptr);
    solver_->Running = true;
  }
  int16_t Open(const char* name) {
    const int16_t h = session_->OpenTableRelation(name, u"", 0x0F, true, false, false);
    EXPECT_GT(h, 0);
    // Leaves before Table would be asked for a relation under an invalid handle. The failure is
    // already recorded by the EXPECT, since ASSERT can't be used in a function that returns a
    // value.
    if (h <= 0) return h;
    Fill(h);
    TCvdTableRelation& t = Table(h);
    EXPECT_GE(t.CreateIndex("ByName", "Name", nullptr, 0, false), 0);
    EXPECT_GE(t.CreateIndex("ByQty", "-Qty, Name", nullptr, 0, false), 0);
    return h;
  }
  void Fill(int16_t h) {
    TCvdAccessor& acc = *session_->GetAccessor(h);
    // One write bracket over the rows: one flush instead of one per row.
    TCvdRelation& relation = *session_->GetRelation(h);
    ASSERT_EQ(relation.BeginWrite(), 0);
    // Record n holds the values for i = n - 1. Record 8, for example, has i = 7: 7 * 37 mod 101 =
    // 57 gives "N57", and 7 * 13 mod 17 = 6 is its Qty. Names repeat after 101 rows, so ByName
    // contains duplicate keys.
    for (int i = 0; i < kHelperRows; ++i) {
      ASSERT_EQ(acc.NewRecord(), 0);
      TCvdVariant v;
      SetVariantString(v, os::AnsiToWide("N" + std::to_string((i * 37) % 101)), false);
      ASSERT_GE(acc.SetValue(kHName, v), 0);
      SetVariantInteger(v, false, (i * 13) % 17);
      ASSERT_GE(acc.SetValue(kHQty, v), 0);
      ASSERT_GE(acc.SetMemo(kHNote, "Notiz " + std::to_string(i)), 0);
      ASSERT_GE(acc.SetWideMemo(kHWide, u"Breit \u20AC " + os::AnsiToWide(std::to_string(i))), 0);
      ASSERT_EQ(acc.Post(), 0);
    }
    ASSERT_EQ(relation.EndWrite(), 0);
  }
  TCvdTableRelation& Table(int16_t h) {
    return dynamic_cast<TCvdTableRelation&>(*session_->GetRelation(h));
  }
  std::vector<TIndexState> IndexState(int16_t h) {
    TCvdTableRelation& t = Table(h);
    TCvdAccessor& acc = *session_->GetAccessor(h);
    std::vector<TIndexState> state;
    // Slots are walked from the first to the last number and unused ones are recorded too, so an
    // entry's place in the result is its slot number minus the first one.
    for (int16_t slot = t.GetFirstIndexNo(); slot <= t.GetLastIndexNo(); ++slot) {
      if (t.GetIndex(slot) == nullptr) {
        state.push_back({"<empty>", "", {}});
        continue;
      }
      TIndexState s{t.GetIndex(slot)->Name(), "", {}};
      t.GetIndexFieldsText(slot, true, s.Fields, 1, false);
      acc.SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(slot));
      for (int16_t rc = acc.First(); rc == 0; rc = acc.Next()) s.KeyOrder.push_back(acc.RecordNo());
      state.push_back(std::move(s));
    }
    // Walking the indexes changed the accessor's order; physical order is set again so that later
    // steps don't run along an index.
    acc.SetOrder(TCvdAccessor::kOrderPhysical, 0);
    return state;
  }
  int16_t Slot(int16_t h, const char* name) { return Table(h).IndexNoByName(name); }

  // Runs a routine of the table group on the arguments; the error.
  uint16_t Routine(uint8_t code, std::vector<int64_t> args, TCvdVariant& v, uint8_t mode = 3) {
    std::string c = "\xCB";
    c.push_back(static_cast<char>(code));
    // Arguments become integer literals in brackets, separated by commas. The opening bracket is
    // written with the first argument, so the list must not be empty.
    for (size_t i = 0; i < args.size(); ++i) c += (i == 0 ? "(" : ",") + Int(args[i]);
    c += ")";
    int32_t position = 1;
    uint16_t level = 0;
    return solver_->Evaluate(0, c, position, mode, v, level);
  }

  int16_t a_ = 0;
  int16_t b_ = 0;
  TCvdCoreSolver* solver_ = nullptr;
};

TEST_F(HelperTables, IndNameAndIndDefDescribeTheSlotsAsStorageDoes) {
  TCvdTableRelation& t = Table(a_);
  TCvdVariant v;
  for (int16_t slot = t.GetFirstIndexNo(); slot <= t.GetLastIndexNo(); ++slot) {
    SCOPED_TRACE(slot);
    ASSERT_EQ(Routine(kRoutineIndName, {a_, slot}, v), 0);
    const bool filled = t.GetIndex(slot) != nullptr;
    EXPECT_EQ(v.Text(), filled ? os::AnsiToWide(t.GetIndex(slot)->Name()) : u"");
    // The two low bits select the form of the text: bit 0 drops the ${} or $ marks, bit 1 uses
    // column numbers in place of names. Option 3 thus turns "-${Qty}, ${Name}" into "-2, 1", with
    // the minus for descending order kept.
    for (int options = 0; options < 4; ++options) {
      std::string expected;
      if (filled) t.GetIndexFieldsText(slot, options & 1, expected, 1, options & 2);
      ASSERT_EQ(Routine(kRoutineIndDef, {a_, slot, options}, v), 0);
      EXPECT_EQ(v.Text(), os::AnsiToWide(expected)) << options;
    }
  }
  // The two user indexes, and the forms of their field texts.
  const std::u16string forms[] = {u"-${Qty}, ${Name}", u"-Qty, Name", u"-$2, $1", u"-2, 1"};
  for (int options = 0; options < 4; ++options) {
    ASSERT_EQ(Routine(kRoutineIndDef, {a_, Slot(a_, "ByQty"), options}, v), 0);
    EXPECT_EQ(v.Text(), forms[options]);
  }
  // Numbers without an index yield an empty name and no error. The exception is -2, which has a
  // fixed name though no slot stands behind it.
  struct Case {
    int64_t number;
    std::u16string name;
  } cases[] = {{-2, u"Markierung"},
               {-1, u""},
               {t.GetLastIndexNo() + 1, u""},
               {65536 + Slot(a_, "ByName"), u""},  // never wrapped onto a slot
               {INT64_MIN, u""}};
  for (const Case& c : cases) {
    ASSERT_EQ(Routine(kRoutineIndName, {a_, c.number}, v), 0);
    EXPECT_EQ(v.Text(), c.name) << c.number;
  }
}

TEST_F(HelperTables, DelIndexLeavesTheStateStoragesDropLeaves) {
  TCvdVariant v;
  // Without this check of equal starting states, the comparison after the two drops would prove
  // nothing.
  ASSERT_EQ(IndexState(a_), IndexState(b_));
  ASSERT_EQ(Routine(kRoutineDelIndex, {a_, Slot(a_, "ByName")}, v), 0);
  EXPECT_EQ(v.AsInteger(), 0);
  ASSERT_EQ(Table(b_).DropIndex(Slot(b_, "ByName")), 0);
  EXPECT_EQ(IndexState(a_), IndexState(b_));
  EXPECT_LT(Slot(a_, "ByName"), 0);
  // Refusals come back as positive codes and change nothing.
  const auto before = IndexState(a_);
  // 70000 does not fit 16 bits and would wrap to 4464, so the full number has to be checked before
  // it is narrowed. The evaluation itself succeeds in these rows; the refusal is the routine's
  // value.
  struct Case {
    int64_t number;
    int64_t result;
  } cases[] = {{Table(a_).GetLastIndexNo() + 1, kErrIndexMissing},
               {70000, kErrIndexMissing},
               {-2, kErrIndexMissing}};
  for (const Case& c : cases) {
    ASSERT_EQ(Routine(kRoutineDelIndex, {a_, c.number}, v), 0);
    EXPECT_EQ(v.AsInteger(), c.result) << c.number;
  }
  EXPECT_EQ(IndexState(a_), before);
}

TEST_F(HelperTables, RegenIndRebuildsTheIndexAsStorageDoes) {
  TCvdVariant v;
  // Records changed behind the indexes' backs through the relation would
  // need a damaged file; a rebuild of intact indexes must keep them intact.
  for (const char* name : {"ByName", "ByQty"}) {
    ASSERT_EQ(Routine(kRoutineRegenInd, {a_, Slot(a_, name)}, v), 0) << name;
    EXPECT_EQ(v.AsInteger(), 0);
    const int16_t slot = Slot(b_, name);
    ASSERT_EQ(Table(b_).BuildIndex(slot, 0, nullptr, true), 0);
  }
  const auto state = IndexState(a_);
  EXPECT_EQ(state, IndexState(b_));
  // The key order is the order of the keys, checked apart from storage.
  const auto& byQty = state[static_cast<size_t>(Slot(a_, "ByQty") - Table(a_).GetFirstIndexNo())];
  ASSERT_EQ(byQty.KeyOrder.size(), static_cast<size_t>(kHelperRows));
  auto key = [](int32_t recordNo) {
    const int i = recordNo - 1;
    std::string name = "N" + std::to_string((i * 37) % 101);
    // Qty is negated because the index sorts it descending; equal quantities then fall back to the
    // name as text. Names repeat 101 rows apart and quantities 17 apart, so no two rows share both
    // and the order is fully determined.
    return std::make_pair(-((i * 13) % 17), name);
  };
  EXPECT_TRUE(std::is_sorted(byQty.KeyOrder.begin(), byQty.KeyOrder.end(),
                             [&](int32_t x, int32_t y) { return key(x) < key(y); }));
  // Numbers outside the slots do nothing.
  ASSERT_EQ(Routine(kRoutineRegenInd, {a_, 999}, v), 0);
  EXPECT_EQ(v.AsInteger(), 0);
}

TEST_F(HelperTables, RegenIndOfADamagedIndexReportsTheKeptError) {
  const int16_t slot = Slot(a_, "ByName");
  // The index's file name is relative to the table's directory.
  const std::string file = Table(a_).WorkDirectory() + Table(a_).GetIndex(slot)->FileName();
  ASSERT_EQ(session_->CloseRelation(a_, true, true), 0);
  {
    std::ofstream damage(os::NativePath(file), std::ios::binary | std::ios::trunc);
    damage << "no index";
  }
  const int16_t h = session_->OpenTableRelation("A.dat", u"", 0x0F, true, false, false);
  ASSERT_GT(h, 0);
  TCvdServices& services = session_->Services();
  // Clears whatever reopening the table with its overwritten index left behind, so that the code
  // checked below comes from the routine.
  services.ClearError();
  solver_->OnRuntimeError = [](uint16_t, std::u16string_view, uint16_t, std::string_view, int32_t,
                               int32_t) {};
  TCvdVariant v;
  // The evaluation returns just the sign that an error has been recorded; the cause is kept in the
  // services, as a negative code.
  EXPECT_EQ(Routine(kRoutineRegenInd, {h, slot}, v), kErrorAlreadyRecorded);
  EXPECT_EQ(services.ErrorCode(), -kErrIndexDamaged);
}

TEST_F(HelperTables, IndexRoutinesCheckTheirTableAndActOnlyWhileExecuting) {
  TCvdVariant v;
  EXPECT_EQ(Routine(kRoutineIndName, {200, 1}, v), kErrBadTableName);
  EXPECT_EQ(Routine(kRoutineIndName, {0, 1}, v), kErrBadTableName);
  EXPECT_EQ(Routine(kRoutineIndName, {a_}, v), kErrTooFewArguments);
  // A trial evaluation reads the arguments and yields the type's zero.
  const auto before = IndexState(a_);
  const int16_t byName = Slot(a_, "ByName");
  // Mode 0 returns the mark 0xFFFF, which is not a failure: the arguments were read, but the
  // result depends on run-time data. The index survives, as the state comparison below confirms.
  ASSERT_EQ(Routine(kRoutineDelIndex, {a_, byName}, v, 0), 0xFFFF);
  EXPECT_EQ(v.AsInteger(), 0);
  ASSERT_EQ(Routine(kRoutineIndName, {a_, byName}, v, 0), 0xFFFF);
  EXPECT_EQ(v.Text(), u"");
  EXPECT_EQ(IndexState(a_), before);
}

// ---- column helpers -------------------------------------------------------------------

std::string LinkBlob(uint16_t kind, std::string_view name, int statedLength = -1) {
  // Layout: two 16-bit words, low byte first, for kind and name length, then the name. A stated
  // length can differ from the real one: 200 with "kurz" writes C8 00 before four characters.
  std::string blob;
  const auto n = static_cast<uint16_t>(statedLength < 0 ? name.size() : statedLength);
  for (const uint16_t word : {kind, n}) {
    blob.push_back(static_cast<char>(word & 0xFF));
    blob.push_back(static_cast<char>(word >> 8));
  }
  return blob + std::string(name);
}

TEST_F(HelperTables, LinkedFileNameExpandsOnlyLinkedBlobs) {
  TCvdAccessor& acc = *session_->GetAccessor(a_);
  const std::string directory = Table(a_).WorkDirectory();
  // Kind 5 is expanded against the table's directory and kind 1 is returned as stored. A stated
  // length beyond the blob's end is cut to the characters present.
  struct Case {
    std::string blob;
    std::string name;
  } cases[] = {
      {LinkBlob(5, "bild.bmp"), ExpandRelativePath(directory, "bild.bmp")},
      {LinkBlob(1, "C:\\fest\\b.wav"), "C:\\fest\\b.wav"},
      {LinkBlob(4, "eingebettet"), ""},                                   // data in the blob
      {LinkBlob(5, "kurz", 200), ExpandRelativePath(directory, "kurz")},  // length past the end
      {std::string("\x05", 1), ""},                                       // no room for a name
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blob);
    ASSERT_EQ(acc.GotoRecord(3), 0);
    ASSERT_EQ(acc.Edit(), 0);
    ASSERT_GE(acc.SetBlob(kHPic, c.blob), 0);
    ASSERT_EQ(acc.Post(), 0);
    // Goes to the record again after posting, so the helper reads the stored blob and not the
    // state of the edit.
    ASSERT_EQ(acc.GotoRecord(3), 0);
    // The old content shows that the helper empties the name when there is no linked file, even
    // though it returns 0.
    std::string name = "stale";
    EXPECT_EQ(LinkedFileName(*solver_, a_, kHPic, name), 0);
    EXPECT_EQ(name, c.name);
  }
  std::string name;
  EXPECT_EQ(LinkedFileName(*solver_, 200, kHPic, name), -2);
  EXPECT_EQ(LinkedFileName(*solver_, a_, 0, name), -3);
  // The table has five columns, so 0 and 6 are the nearest numbers outside the range.
  EXPECT_EQ(LinkedFileName(*solver_, a_, 6, name), -3);
}

TEST_F(HelperTables, SubstColumnTextPutsTheColumnsTextIntoTheMemoryText) {
  TCvdMemoryText& text = LanguageTexts(session_->Services()).Text;
  TCvdAccessor& acc = *session_->GetAccessor(a_);
  ASSERT_EQ(acc.GotoRecord(8), 0);
  struct Case {
    uint16_t column;
    std::u16string replaced;
  } cases[] = {{kHName, u"N57"}, {kHQty, u"6"}, {kHNote, u"Notiz 7"}, {kHWide, u"Breit \u20AC 7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    // Starts an empty text for each row, since the previous row's replacement is still in it.
    text.RamTextRewrite();
    text.RamTextWrite(u"<#> und <#>");
    EXPECT_EQ(SubstColumnText(*solver_, a_, c.column, u"<#>"), 0);
    // One call replaces the first placeholder and leaves the second in place.
    EXPECT_EQ(text.Text(), c.replaced + u" und <#>");
  }
  text.RamTextRewrite();
  text.RamTextWrite(u"ohne Platzhalter");
  // The result 1 means that the placeholder does not occur; failures are negative.
  EXPECT_EQ(SubstColumnText(*solver_, a_, kHName, u"<#>"), 1);
  EXPECT_EQ(SubstColumnText(*solver_, 200, kHName, u"<#>"), -2);
  EXPECT_EQ(SubstColumnText(*solver_, a_, 0, u"<#>"), -3);
  EXPECT_EQ(SubstColumnText(*solver_, a_, 6, u"<#>"), -3);
  EXPECT_EQ(text.Text(), u"ohne Platzhalter");
  text.RamTextRewrite();
}

TEST_F(HelperTables, ReplaceOnRecordWritesOneColumnAndRestoresThePosition) {
  TCvdAccessor& acc = *session_->GetAccessor(a_);
  ASSERT_EQ(acc.GotoRecord(2), 0);
  TCvdVariant v;
  SetVariantInteger(v, false, 4711);
  ASSERT_EQ(ReplaceOnRecord(*solver_, a_, kHQty, 9, v), 0);
  EXPECT_EQ(acc.RecordNo(), 2);
  EXPECT_EQ(acc.State(), TCvdAccessor::kBrowse);
  TCvdVariant stored;
  ASSERT_EQ(acc.GotoRecord(9), 0);
  ASSERT_EQ(acc.GetFieldValue(kHQty, stored), 0);
  EXPECT_EQ(stored.AsInteger(), 4711);
  // Back to record 2, the position that the failing calls below have to restore.
  ASSERT_EQ(acc.GotoRecord(2), 0);
  TCvdVariant qty;
  ASSERT_EQ(acc.GetFieldValue(kHQty, qty), 0);

  // Failures on the way: no such record, a value the column refuses.
  TCvdVariant text;
  SetVariantString(text, u"kein Wert", false);
  // The rows fail at different stages: a record past the end, a text for an integer column, and a
  // column that does not exist. Position and browse state must be restored after each of them.
  struct Case {
    int32_t recordNo;
    uint16_t column;
    const TCvdVariant* value;
  } cases[] = {{kHelperRows + 5, kHQty, &v}, {9, kHQty, &text}, {9, 9, &v}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recordNo);
    EXPECT_LT(ReplaceOnRecord(*solver_, a_, c.column, c.recordNo, *c.value), 0);
    EXPECT_EQ(acc.RecordNo(), 2);
    EXPECT_EQ(acc.State(), TCvdAccessor::kBrowse);
    // Reads Qty of record 2 again, so a value left behind in the record buffer by a failed call
    // would show up.
    EXPECT_EQ(acc.GetFieldValue(kHQty, stored), 0);
    EXPECT_EQ(stored.AsInteger(), qty.AsInteger());
  }
  ASSERT_EQ(acc.GotoRecord(9), 0);
  ASSERT_EQ(acc.GetFieldValue(kHQty, stored), 0);
  // The refused calls on record 9 left the value of the first, successful call intact.
  EXPECT_EQ(stored.AsInteger(), 4711);
  EXPECT_EQ(ReplaceOnRecord(*solver_, 200, kHQty, 9, v), -kErrBadTableName);
}

}  // namespace
}  // namespace cvd::test
