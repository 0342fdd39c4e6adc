// The database routines run from compiled text on real tables of a local
// session. Most checks run a script on table A and the storage layer's own
// operations on its twin B (built alike), then compare the two tables'
// records, marks, orders and locks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/routines/table_kernels.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/symbols/variable_objects.h"
#include "engine/language/values/byte_code.h"
#include "engine/language/values/mello_types.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/table_maker.h"
#include "engine/storage/record/definition_records.h"
#include "engine/session/testing/test_session.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/relation/fulltext_result.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/testing/table/table_session.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

// Drives the script routines that read, change, lock, mark and index tables, and holds them
// against direct calls on accessors and relations. SetUp creates A.dat and B.dat with the same
// columns and Open fills both with the same rows, so a script on one and accessor calls on the
// other must end in equal tables. Run compiles a text and evaluates it, Int and Text add the check
// for no error, and Rows, Walk and Marks turn a table's state into comparable lists. Scripts name
// a table by its handle number, written into the text by H. Later tests add their own tables,
// hooks and a failing relation to the same session.
constexpr int kTabRows = 40;
// Nr AutoInc, Name S20, Qty LongInt, Farbe Enum, Opt S8 with a null indicator.
enum : uint16_t { kTabNr = 1, kTabName = 2, kTabQty = 3, kTabFarbe = 4, kTabOpt = 5 };

class TableRoutines : public cvd::testing::TLocalSessionTest<TCvdRuntimeLanguageFactory> {
 protected:
  void SetUp() override {
    TLocalSessionTest::SetUp();
    if (HasFatalFailure()) return;
    {
      TTableSession maker(dir_.EngineName(), 7803);
      // One definition for both names keeps the twins alike; a column changed for one table alone
      // would make the row comparisons meaningless.
      for (const char* name : {"A.dat", "B.dat"}) {
        ASSERT_EQ(maker.Create(name, 4,
                               {{"Nr", ctAutoInc, 0, 0, ""},
                                {"Name", ctString, 20, 0, ""},
                                {"Qty", ctLongInt, 0, 0, ""},
                                {"Farbe", ctEnum, 0, 0, "rot,gruen,blau"},
                                {"Opt", ctString, 8, kcfNullIndicator | kcfNullable, ""}}),
                  0);
      }
    }
    a_ = Open("A.dat");
    b_ = Open("B.dat");
    solver_ = session_->Services().LanguagePart<TCvdCoreSolver>();
    ASSERT_NE(solver_, nullptr);
    // Routines act on tables only in this state; two tests switch it off to see which ones still
    // answer.
    solver_->Running = true;
    // Scripts see the variables of the main program.
    if (!Vars().IsModuleVisible(0)) Vars().InsertVisibleModule(0);
  }
  // Opens a table and fills it through its accessor, so AutoInc numbers come about as in normal
  // use. The rows depend on the loop counter alone, which is what makes A and B twins.
  int16_t Open(const char* name) {
    const int16_t h = session_->OpenTableRelation(name, u"", 0x0F, true, false, false);
    EXPECT_GT(h, 0);
    // The expectation above does not end the method, so this return keeps a bad handle from being
    // used to fetch an accessor.
    if (h <= 0) return h;
    TCvdAccessor& acc = Acc(h);
    TCvdRelation& relation = Rel(h);
    // One write bracket spans the whole fill, so the 40 posts do not each need their own.
    EXPECT_EQ(relation.BeginWrite(), 0);
    for (int i = 0; i < kTabRows; ++i) {
      EXPECT_EQ(acc.NewRecord(), 0);
      // Since 101 is prime, the 40 names are distinct: record 1 is "N0", record 2 "N37", record 3
      // "N74". Quantities run from 0 to 16 and repeat after 17 records.
      EXPECT_GE(acc.SetAsWideString(kTabName, os::AnsiToWide("N" + std::to_string((i * 37) % 101)), false), 0);
      EXPECT_GE(acc.SetAsWideString(kTabQty, os::AnsiToWide(std::to_string((i * 13) % 17)), false), 0);
      EXPECT_EQ(acc.Post(), 0);
    }
    EXPECT_EQ(relation.EndWrite(), 0);
    // The index is made after the rows are in and so is built from them; the tests look it up by
    // this name.
    EXPECT_GE(Table(h).CreateIndex("ByName", "Name", nullptr, 0, false), 0);
    acc.First();
    return h;
  }
  TCvdAccessor& Acc(int16_t h) { return *session_->GetAccessor(h); }
  TCvdRelation& Rel(int16_t h) { return *session_->GetRelation(h); }
  TCvdTableRelation& Table(int16_t h) { return *session_->TableOf(h); }
  TCvdLanguageVariables& Vars() {
    return *session_->Services().LanguagePart<TCvdLanguageVariables>();
  }

  // The handle's number in script text.
  std::u16string H(int16_t h) { return os::AnsiToWide(std::to_string(h)); }
  // Compiles and runs Text (mode 3 executes): the error; the value in v.
  uint16_t Run(const std::u16string& text, uint8_t mode = 3) {
    // The compiler is given 0 as the primary table: these texts name their tables through handle
    // numbers instead.
    std::string code;
    TCvdRelationSet used{};
    EXPECT_EQ(session_->Services().Coder()->Compile(0, 0, code, used, text), 0)
        << session_->Services().GetErrorMessage() << " in " << ::testing::PrintToString(text);
    // Clears the result, so that a failed run does not leave the previous answer to be compared.
    ClearVariant(v);
    int32_t position = 1;
    uint16_t level = 0;
    return solver_->Evaluate(0, code, position, mode, v, level);
  }
  // A script error fails the test here. Routines that report trouble as their value, such as a
  // negated code, still come through and are compared by the caller.
  int64_t Int(const std::u16string& text) {
    EXPECT_EQ(Run(text), 0) << ::testing::PrintToString(text);
    return v.AsInteger();
  }
  std::u16string Text(const std::u16string& text) {
    EXPECT_EQ(Run(text), 0) << ::testing::PrintToString(text);
    return v.Text();
  }
  // Every record as its column texts, in record-number order.
  std::vector<std::vector<std::u16string>> Rows(int16_t h) {
    TCvdAccessor& acc = Acc(h);
    // The walk moves the cursor, so the position is saved and put back; tests take snapshots in
    // the middle of a script sequence.
    acc.SavePosition();
    std::vector<std::vector<std::u16string>> rows;
    const int32_t n = Rel(h).GetRecordCount();
    for (int32_t r = 1; r <= n; ++r) {
      // A number that cannot be reached gives no row. Record numbers themselves are not part of
      // the result, only the texts and their sequence.
      if (acc.GotoRecord(r) < 0) continue;
      std::vector<std::u16string> row;
      for (int c = 1; c <= Rel(h).ColumnCount(); ++c) {
        std::u16string s;
        acc.GetAsWideString(c, s);
        row.push_back(s);
      }
      rows.push_back(std::move(row));
    }
    acc.RestorePosition();
    return rows;
  }
  // The record numbers in the accessor's order from its first record.
  std::vector<int32_t> Walk(TCvdAccessor& acc) {
    // Follows the accessor's present order and range. Unlike Rows it does not restore the
    // position: the cursor has run off the end afterwards.
    std::vector<int32_t> order;
    for (int16_t rc = acc.First(); rc == 0; rc = acc.Next()) order.push_back(acc.RecordNo());
    return order;
  }
  std::vector<int32_t> Marks(int16_t h) {
    std::vector<int32_t> marks;
    // Gives the marks in list order, which is the order of marking until something sorts them; a
    // negative index ends the list.
    TCvdBookmarkList& list = Acc(h).Marks();
    for (int32_t i = list.FirstIndex(); i >= 0; i = list.NextIndex(i)) marks.push_back(list.GetItem(i));
    return marks;
  }
  // Declares a one-dimensional array in which Bound is the highest index, not the count: a bound
  // of 9 gives ten elements, 0 to 9.
  uint16_t IntArray(const char* name, int32_t bound, TMelloType type = mtInteger) {
    TCvdArrayHeader h;
    h.DimensionCount = 1;
    h.Bounds[0] = bound;
    h.ElementSize = type == mtBit ? 0 : 8;
    // Bits are packed and rounded up to whole bytes: a bound of 40 means 41 bits, and (40 + 8) / 8
    // gives 6 bytes. Other types take 8 bytes an element.
    h.ByteSize = type == mtBit ? (bound + 8) / 8 : (bound + 1) * 8;
    const int32_t n = Vars().DeclareArray(name, false, h, type);
    EXPECT_GT(n, 0);
    return static_cast<uint16_t>(n);
  }
  std::vector<int64_t> Elements(uint16_t array) {
    // Sized for 8-byte elements, so it suits the Integer arrays of these tests and not a Bit
    // array.
    std::vector<int64_t> out(static_cast<size_t>(Vars().GetArrayElementCount(array)));
    Vars().ReadArrayBytes(Vars().AbsoluteNumber(array), out.data(), out.size() * 8);
    return out;
  }
  void SetElements(uint16_t array, const std::vector<int64_t>& values) {
    // Writes as many elements as are given, from index 0; elements behind them keep what they
    // held.
    Vars().WriteArrayBytes(Vars().AbsoluteNumber(array), values.data(), values.size() * 8);
  }

  int16_t a_ = 0;
  int16_t b_ = 0;
  TCvdCoreSolver* solver_ = nullptr;
  TCvdVariant v;
};

// Parks the cursor on record 7 and takes a snapshot, then probes routines that would move, mark,
// lock, delete or empty. The checks after the loop look for traces of each of these.
TEST_F(TableRoutines, OutsideExecutionNoRoutineTouchesATable) {
  Acc(a_).GotoRecord(7);
  const auto rows = Rows(a_);
  const std::u16string t = H(a_);
  struct TCase {
    std::u16string Text;
    int64_t Expected;
  };
  // The expected values are placeholders and not facts about the table: RecNo gives 1 although the
  // cursor is on record 7, and FileSize gives 0 although there are 40 records.
  const TCase cases[] = {
      {u"FirstRec(" + t + u")", 0},     {u"IsMark(" + t + u", 5)", 5},
      {u"SetMark(" + t + u", 5)", 5},   {u"Lock(" + t + u", 1)", 1},
      {u"Unlock(" + t + u")", 1},       {u"RecNo(" + t + u")", 1},
      {u"DelMarks(" + t + u")", 0},     {u"DelRec(" + t + u", 3)", 0},
      {u"ReadNext(" + t + u")", 0},     {u"FileSize(" + t + u")", 0},
      {u"TransOn(" + t + u")", 0},      {u"ClearDat(" + t + u")", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(os::WideToAnsi(c.Text));
    // The compiler's probe (mode 0): the error -1 marks a run-time value.
    EXPECT_EQ(static_cast<int16_t>(Run(c.Text, 0)), -1);
    EXPECT_EQ(v.AsInteger(), c.Expected);
  }
  EXPECT_EQ(Rows(a_), rows);
  EXPECT_EQ(Acc(a_).RecordNo(), 7);
  EXPECT_EQ(Acc(a_).Marks().LiveCount(), 0);
  EXPECT_EQ(Rel(a_).ReadLockCount() + Rel(a_).WriteLockCount(), 0);
  EXPECT_EQ(session_->Services().GetTransactionState(), 0);
  // Live without running: RecNo reads the open table in mode 3.
  solver_->Running = false;
  EXPECT_EQ(Int(u"RecNo(" + t + u")"), 7);
  // With Running off, FirstRec keeps its placeholder 0 even in mode 3, unlike RecNo just above.
  EXPECT_EQ(Int(u"FirstRec(" + t + u")"), 0);
}

// The four peek routines must name the record a move would reach without making the move. The
// expected numbers come from real moves that are undone.
TEST_F(TableRoutines, PeeksAnswerWhatTheAccessorReachesAndStayPut) {
  TCvdAccessor& acc = Acc(a_);
  const std::u16string t = H(a_);
  for (const bool indexed : {false, true}) {
    acc.SetOrder(indexed ? TCvdAccessor::kOrderIndex : TCvdAccessor::kOrderPhysical,
                 indexed ? static_cast<uint8_t>(Table(a_).IndexNoByName("ByName")) : 255);
    // Records 1 and 40 are the ends of the physical order, where a step outward has no target and
    // the peek must answer 0.
    for (const int32_t at : {1, 17, kTabRows}) {
      SCOPED_TRACE(::testing::Message() << indexed << " at " << at);
      ASSERT_EQ(acc.GotoRecord(at), 0);
      // The storage layer's own moves from the same record.
      int32_t expected[4];
      for (int i = 0; i < 4; ++i) {
        // Each move starts from the same record; without the pair of calls, Next would be measured
        // from where Last had ended.
        acc.SavePosition();
        const int16_t rc = i == 0 ? acc.First() : i == 1 ? acc.Last() : i == 2 ? acc.Next() : acc.Prior();
        expected[i] = rc == 0 ? acc.RecordNo() : 0;
        acc.RestorePosition();
      }
      EXPECT_EQ(Int(u"FirstRec(" + t + u")"), expected[0]);
      EXPECT_EQ(Int(u"LastRec(" + t + u")"), expected[1]);
      EXPECT_EQ(Int(u"NextRec(" + t + u")"), expected[2]);
      EXPECT_EQ(Int(u"PrevRec(" + t + u")"), expected[3]);
      EXPECT_EQ(acc.RecordNo(), at);
    }
  }
}

TEST_F(TableRoutines, CursorStepsWalkTheOrderTheAccessorWalks) {
  const std::u16string t = H(a_);
  // Access answers the number of the index it switched to, and IndNo must then report the same
  // one.
  EXPECT_EQ(Int(u"Access(" + t + u", 'ByName')"), Table(a_).IndexNoByName("ByName"));
  EXPECT_EQ(Int(u"IndNo(" + t + u")"), Table(a_).IndexNoByName("ByName"));
  TCvdAccessor& twin = Acc(b_);
  // The twin gets the same order through its accessor, so the expected walk does not depend on the
  // Access routine under test.
  twin.SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(Table(b_).IndexNoByName("ByName")));
  const std::vector<int32_t> expected = Walk(twin);
  ASSERT_EQ(expected.size(), static_cast<size_t>(kTabRows));
  // MoveBegin must stop before the first record and not on it: the loop below steps before it
  // reads and still has to see the first one.
  EXPECT_EQ(Int(u"MoveBegin(" + t + u")"), 0);
  std::vector<int32_t> walked;
  while (Int(u"ReadNext(" + t + u")") == 1) walked.push_back(static_cast<int32_t>(Int(u"RecNo(" + t + u")")));
  EXPECT_EQ(walked, expected);
  std::vector<int32_t> back;
  EXPECT_EQ(Int(u"MoveEnd(" + t + u")"), 0);
  while (Int(u"ReadPrev(" + t + u")") == 1) back.push_back(static_cast<int32_t>(Int(u"RecNo(" + t + u")")));
  // The backward walk must be the exact reverse, which also shows that MoveEnd stops behind the
  // last record.
  EXPECT_EQ(back, std::vector<int32_t>(expected.rbegin(), expected.rend()));

  // A range on the index: SetFilter walks what SetRangeText gives.
  EXPECT_EQ(Int(u"SetFilter(" + t + u", 'N2', 'N5')"), 0);
  ASSERT_EQ(twin.SetRangeText(twin.IndexNo(), u"N2", ',', u"N5"), 0);
  const std::vector<int32_t> inRange = Walk(twin);
  EXPECT_FALSE(inRange.empty());
  // Together with the line above this makes the range a real one: some names lie inside it and
  // some outside.
  EXPECT_LT(inRange.size(), expected.size());
  EXPECT_EQ(Walk(Acc(a_)), inRange);
  // An empty lower bound, or physical order, removes the range.
  EXPECT_EQ(Int(u"SetFilter(" + t + u", '')"), 0);
  // Checks that the range is gone altogether, not merely that it covers the whole index.
  EXPECT_FALSE(Acc(a_).HasRange());
  EXPECT_EQ(Int(u"Access(" + t + u", 'Nummer')"), -1);
  // The word 'Nummer' has just switched to physical order, which has no keys to bound, so the call
  // succeeds and sets no range.
  EXPECT_EQ(Int(u"SetFilter(" + t + u", 'N2')"), 0);
  EXPECT_FALSE(Acc(a_).HasRange());
  // The special orders have negative answers, -1 for record numbers and -2 for marks, so they
  // cannot be mistaken for an index number.
  EXPECT_EQ(Int(u"Access(" + t + u", 'Markierung')"), -2);
  EXPECT_EQ(Run(u"Access(" + t + u", 'Fehlt')"), kErrIndexMissing);
  EXPECT_EQ(solver_->ErrorText(), u"Fehlt");
}

TEST_F(TableRoutines, EditPostDeleteAndAppendEqualTheAccessorsOwn) {
  const std::u16string t = H(a_);
  TCvdAccessor& twin = Acc(b_);
  // Edit record 5.
  EXPECT_EQ(Int(u"ReadRec(" + t + u", 5)"), 5);
  // The steps depend on each other: ModifyRec opens the edit, SetField fills the buffer and
  // PostRec stores it. PostRec without an open edit is an error, as a later test shows.
  EXPECT_EQ(Run(u"ModifyRec(" + t + u")"), 0);
  EXPECT_EQ(Run(u"SetField(" + t + u", 2, 'Geaendert')"), 0);
  EXPECT_EQ(Int(u"PostRec(" + t + u")"), 5);
  ASSERT_EQ(twin.GotoRecord(5), 0);
  ASSERT_EQ(twin.Edit(), 0);
  ASSERT_GE(twin.SetAsWideString(kTabName, u"Geaendert", false), 0);
  ASSERT_EQ(twin.Post(), 0);
  // Insert a record.
  EXPECT_EQ(Run(u"NewRec(" + t + u")"), 0);
  // The value is handed over as text and has to be converted for the LongInt column, as it is on
  // the twin.
  EXPECT_EQ(Run(u"SetField(" + t + u", 3, '99')"), 0);
  // PostRec answers the number of the record it stored, 41 for the first insert into 40 rows.
  EXPECT_EQ(Int(u"PostRec(" + t + u")"), kTabRows + 1);
  ASSERT_EQ(twin.NewRecord(), 0);
  ASSERT_GE(twin.SetAsWideString(kTabQty, u"99", false), 0);
  ASSERT_EQ(twin.Post(), 0);
  // Delete record 9, then the current one.
  EXPECT_EQ(Run(u"DelRec(" + t + u", 9)"), 0);
  ASSERT_EQ(twin.GotoRecord(9), 0);
  ASSERT_EQ(twin.Delete(), 0);
  EXPECT_EQ(Int(u"ReadRec(" + t + u", 12)"), 12);
  EXPECT_EQ(Run(u"DelRec(" + t + u")"), 0);
  ASSERT_EQ(twin.GotoRecord(12), 0);
  ASSERT_EQ(twin.Delete(), 0);
  // One comparison covers the edit, the insert and both deletes, including the AutoInc number that
  // the inserted record received.
  EXPECT_EQ(Rows(a_), Rows(b_));
  EXPECT_EQ(Int(u"FileSize(" + t + u")"), Rel(b_).GetRecordCount());

  // WriteRec beyond the count appends with the next AutoInc value; WriteRec
  // at a number writes the buffer there.
  const int32_t nextId = Rel(a_).GetNextAutoInc();
  // Loads record 3 into the buffer; this is what the next WriteRec stores a second time.
  EXPECT_EQ(Int(u"ReadRec(" + t + u", 3)"), 3);
  const int64_t appended = Int(u"WriteRec(" + t + u", 1000)");
  // 1000 is not kept as the record number: the new record goes right behind the last one.
  EXPECT_EQ(appended, Rel(a_).GetRecordCount());
  Acc(a_).GotoRecord(static_cast<int32_t>(appended));
  std::u16string id, name;
  Acc(a_).GetAsWideString(kTabNr, id);
  Acc(a_).GetAsWideString(kTabName, name);
  // The copy gets a fresh Nr while its Name stays that of record 3, so the buffer was stored and
  // just the AutoInc column was replaced.
  EXPECT_EQ(id, os::AnsiToWide(std::to_string(nextId)));
  Acc(a_).GotoRecord(3);
  std::u16string name3;
  Acc(a_).GetAsWideString(kTabName, name3);
  EXPECT_EQ(name, name3);
  // WriteRec 0 appends through the accessor's put.
  const int32_t count = Rel(a_).GetRecordCount();
  EXPECT_EQ(Int(u"WriteRec(" + t + u", 0)"), count + 1);
  EXPECT_EQ(Rel(a_).GetRecordCount(), count + 1);
}

TEST_F(TableRoutines, RecordRoutinesRefuseWhatTheyMust) {
  const std::u16string t = H(a_);
  // ReadRec 0 blanks the buffer without error.
  const int64_t blanked = Int(u"ReadRec(" + t + u", 0)");
  // Blanking the buffer leaves the cursor where it is, and the answer is that record's number, not
  // 0.
  EXPECT_EQ(blanked, Acc(a_).RecordNo());
  EXPECT_EQ(Text(u"GetField(" + t + u", 2)"), u"");
  struct TCase {
    std::u16string Text;
    uint16_t Error;
    std::u16string ErrorText;
  };
  // The edges of each argument: record 41 lies one past the 40 rows and column 6 one past the five
  // columns. Handles 0 and 255 are refused as bad names, while 77 could be a handle but has no
  // open table, which gives a different error.
  const TCase cases[] = {
      {u"ReadRec(" + t + u", 41)", kErrBadParameter, u"RecNo"},
      {u"ReadRec(" + t + u", -1)", kErrBadParameter, u"RecNo"},
      {u"DelRec(" + t + u", 41)", kErrBadParameter, u"RecNo"},
      {u"PostRec(" + t + u")", kErrNotEditing, u""},
      {u"GetField(" + t + u", 6)", kErrNotAColumn, u"#6"},
      {u"Label(" + t + u", 0)", kErrNotAColumn, u"#0"},
      {u"FirstRec(255)", kErrBadTableName, u"#255"},
      {u"FirstRec(0)", kErrBadTableName, u"#0"},
      {u"FirstRec(77)", kErrTableNotFound, u"#77"},
      {u"SetRecord(" + t + u", " + t + u")", kErrBadTableName, u"#" + t},
      {u"ReadRec(" + t + u")", kErrTooFewArguments, u""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(os::WideToAnsi(c.Text));
    EXPECT_EQ(Run(c.Text), c.Error);
    // An empty entry means that the text is not compared, not that it has to be empty.
    if (!c.ErrorText.empty()) {
      EXPECT_EQ(solver_->ErrorText(), c.ErrorText);
    }
  }
  // No current record: ModifyRec refuses.
  Acc(a_).ClearPosition();
  EXPECT_EQ(Run(u"ModifyRec(" + t + u")"), kErrNoCurrentRecord);
  // A table opened without the right to delete keeps its records.
  Rel(a_).SetAccessMode(Rel(a_).AccessMode() & ~kamDelete);
  // The refusal raises no error in the script, so the unchanged record count is the proof that
  // nothing was deleted.
  EXPECT_EQ(Int(u"DelRec(" + t + u", 4)"), 0);
  EXPECT_EQ(Rel(a_).GetRecordCount(), kTabRows);
  // ConvBlob does nothing.
  EXPECT_EQ(Int(u"ConvBlob(" + t + u", 5)"), 0);
}

// Traces one mark list through the routines, so each step relies on the marks the one before it
// left.
TEST_F(TableRoutines, MarksAndMarkArrays) {
  const std::u16string t = H(a_);
  EXPECT_EQ(Int(u"SetMark(" + t + u", 5)"), 5);
  EXPECT_EQ(Int(u"SetMark(" + t + u", 5)"), 5);
  // 0 and -3 come back as the answer like any other number but are not marked; the list below
  // holds just 5, 9 and 2, with 5 in it once.
  EXPECT_EQ(Int(u"SetMark(" + t + u", 0)"), 0);
  EXPECT_EQ(Int(u"SetMark(" + t + u", -3)"), -3);
  EXPECT_EQ(Int(u"SetMark(" + t + u", 9)"), 9);
  EXPECT_EQ(Int(u"SetMark(" + t + u", 2)"), 2);
  // Marks keep the order in which they were set and are not sorted by record number.
  EXPECT_EQ(Marks(a_), (std::vector<int32_t>{5, 9, 2}));
  EXPECT_EQ(Int(u"IsMark(" + t + u", 9)"), 1);
  EXPECT_EQ(Int(u"IsMark(" + t + u", 3)"), 0);
  EXPECT_EQ(Int(u"NMarks(" + t + u")"), 3);
  EXPECT_EQ(Int(u"DelMark(" + t + u", 9)"), 9);
  EXPECT_EQ(Marks(a_), (std::vector<int32_t>{5, 2}));

  // SortMark sorts as the relation sorts a list by the same key.
  for (int32_t r : {17, 3, 30}) Acc(a_).Marks().Add(r);
  TCvdBookmarkList expected;
  // Works on a copy, because the relation sorts the list it is given and the accessor's own marks
  // must stay unsorted for the script.
  expected.Assign(Acc(a_).Marks());
  ASSERT_GE(Rel(a_).SortRecordList("Name", expected), 0);
  EXPECT_EQ(Int(u"SortMark(" + t + u", 'Name')"), 1);
  std::vector<int32_t> sorted;
  for (int32_t i = expected.FirstIndex(); i >= 0; i = expected.NextIndex(i)) sorted.push_back(expected.GetItem(i));
  EXPECT_EQ(Marks(a_), sorted);

  // GetMarks fills an array; NotMarks leaves the array's unmarked records
  // marked; AndMarks keeps the marks the array holds; PutMarks adds.
  const uint16_t m = IntArray("M", 9);
  EXPECT_EQ(Int(u"GetMarks(" + t + u", M)"), 0);
  // The five marks fill the first elements in mark order, and the rest of the ten are 0.
  EXPECT_EQ(Elements(m), (std::vector<int64_t>{sorted[0], sorted[1], sorted[2], sorted[3], sorted[4], 0, 0, 0, 0, 0}));
  SetElements(m, {2, 4, 5, 6, 0, 7});
  EXPECT_EQ(Int(u"NotMarks(" + t + u", M)"), 0);
  // Of the array's records, 2 and 5 were marked, so 4, 6 and 7 remain. The old marks 30, 3 and 17
  // are gone too, because the result replaces the list.
  EXPECT_EQ(Marks(a_), (std::vector<int32_t>{4, 6, 7}));
  // The array changes as well: records that were marked are overwritten with -1, the others stay,
  // and the 0 in the middle is passed over without ending the list.
  EXPECT_EQ(Elements(m), (std::vector<int64_t>{-1, 4, -1, 6, 0, 7, 0, 0, 0, 0}));
  SetElements(m, {7, 4, 0, 0, 0, 0});
  EXPECT_EQ(Int(u"AndMarks(" + t + u", M)"), 0);
  // The marks that stay keep the order of the mark list, 4 before 7, although the array names 7
  // first.
  EXPECT_EQ(Marks(a_), (std::vector<int32_t>{4, 7}));
  SetElements(m, {11, 4, 12, 0, 0, 0});
  EXPECT_EQ(Int(u"PutMarks(" + t + u", M)"), 0);
  // 4 is already marked and is not added twice; 11 and 12 go to the end.
  EXPECT_EQ(Marks(a_), (std::vector<int32_t>{4, 7, 11, 12}));
  // A Bit array replaces the marks.
  const uint16_t bits = IntArray("B", 40, mtBit);
  std::vector<uint8_t> raw(Vars().GetArrayBuffer(bits)->size(), 0);
  // A record's number is its bit number, counted from the lowest bit: 0x0A has bits 1 and 3 set.
  raw[0] = 0x0A;  // records 1 and 3
  *Vars().GetArrayBuffer(bits) = raw;
  EXPECT_EQ(Int(u"PutMarks(" + t + u", B)"), 0);
  // The earlier marks 4, 7, 11 and 12 are gone, whereas an Integer array just added to them.
  EXPECT_EQ(Marks(a_), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Int(u"DelMarks(" + t + u")"), 1);
  EXPECT_EQ(Int(u"NMarks(" + t + u")"), 0);

  // What the checks answer: a String array, a plain variable, a closed table.
  TCvdArrayHeader h;
  h.DimensionCount = 1;
  h.Bounds[0] = 2;
  h.ElementSize = 4;
  // Three elements, index 0 to 2, of 4 bytes each.
  h.ByteSize = 12;
  ASSERT_GT(Vars().DeclareArray("S", false, h, mtString), 0);
  ASSERT_GT(Vars().DeclareVariable("x", false, mtInteger), 0);
  // These checks deliver the error code as the routine's value and raise no script error, so Int
  // is used. The literal 5 at the end is no variable at all and does stop the script.
  EXPECT_EQ(Int(u"GetMarks(" + t + u", S)"), kErrTypeMismatch);
  EXPECT_EQ(Int(u"PutMarks(" + t + u", x)"), kErrArrayExpected);
  EXPECT_EQ(Int(u"NotMarks(" + t + u", x)"), 0);
  EXPECT_EQ(Int(u"PutMarks(77, M)"), kErrTableNotFound);
  EXPECT_EQ(solver_->ErrorText(), u"#77");
  EXPECT_EQ(Run(u"GetMarks(" + t + u", 5)"), kErrArrayExpected);
}

TEST_F(TableRoutines, LocksAndTransactions) {
  const std::u16string t = H(a_);
  TCvdRelation& rel = Rel(a_);
  EXPECT_EQ(Int(u"Unlock(" + t + u")"), 1);  // nothing held
  // With the table alone, Lock takes a read lock; the third argument 1 two lines down asks for a
  // write lock instead.
  EXPECT_EQ(Int(u"Lock(" + t + u")"), 1);
  EXPECT_EQ(rel.ReadLockCount(), 1);
  EXPECT_EQ(Int(u"Lock(" + t + u", 1, 1)"), 1);
  EXPECT_EQ(rel.WriteLockCount(), 1);
  // Unlock gives back the read lock before the write lock.
  EXPECT_EQ(Int(u"Unlock(" + t + u")"), 1);
  EXPECT_EQ(rel.ReadLockCount(), 0);
  EXPECT_EQ(rel.WriteLockCount(), 1);
  // The second argument 1 names the write lock; the relation must now be free of both kinds.
  EXPECT_EQ(Int(u"Unlock(" + t + u", 1)"), 1);
  EXPECT_EQ(rel.WriteLockCount(), 0);

  Acc(a_).GotoRecord(4);
  EXPECT_EQ(Int(u"EditOn(" + t + u")"), 1);
  EXPECT_EQ(Int(u"EditOff(" + t + u")"), 0);

  // A rolled-back change is gone, a committed one stays; the session's
  // transaction, whichever valid table is named.
  const auto before = Rows(a_);
  EXPECT_EQ(Int(u"TransOn(" + t + u")"), 0);
  // A second start is refused with a negated code as its value, even under another table's name,
  // because there is one transaction for the session.
  EXPECT_EQ(Int(u"TransOn(" + H(b_) + u")"), -kErrTransactionRunning);
  // The state is 2 while the script's transaction runs and 0 without one.
  EXPECT_EQ(session_->Services().GetTransactionState(), 2);
  EXPECT_EQ(Run(u"ReadRec(" + t + u", 4)"), 0);
  EXPECT_EQ(Run(u"ModifyRec(" + t + u")"), 0);
  EXPECT_EQ(Run(u"SetField(" + t + u", 2, 'Weg')"), 0);
  EXPECT_EQ(Int(u"PostRec(" + t + u")"), 4);
  // Table B is named here although the change was made in A; the rollback has to undo it all the
  // same.
  EXPECT_EQ(Int(u"RollBack(" + H(b_) + u")"), 0);
  EXPECT_EQ(session_->Services().GetTransactionState(), 0);
  EXPECT_EQ(Rows(a_), before);
  EXPECT_EQ(Int(u"TransOn(" + t + u")"), 0);
  EXPECT_EQ(Run(u"ReadRec(" + t + u", 4)"), 0);
  EXPECT_EQ(Run(u"ModifyRec(" + t + u")"), 0);
  EXPECT_EQ(Run(u"SetField(" + t + u", 2, 'Bleibt')"), 0);
  EXPECT_EQ(Int(u"PostRec(" + t + u")"), 4);
  EXPECT_EQ(Int(u"TransOff(" + t + u")"), 0);
  EXPECT_EQ(Text(u"GetField(" + t + u", 2)"), u"Bleibt");
  // Ending the transaction must also give back the write locks it took on the way.
  EXPECT_EQ(rel.WriteLockCount(), 0);
}

TEST_F(TableRoutines, IndexesFindAndRebuild) {
  const std::u16string t = H(a_);
  // GenIndex builds what CreateIndexByText builds on the twin.
  const int64_t slot = Int(u"GenIndex(" + t + u", '-Qty, Name', 'ByQty')");
  // The answer is the new index's number. It is used for both tables below, so the twin has to
  // arrive at the same one.
  ASSERT_GT(slot, 0);
  ASSERT_EQ(Table(b_).CreateIndexByText("ByQty", "-Qty, Name", nullptr, 0, false), slot);
  // Both accessors switch to the new index, because building one does not by itself show that its
  // order is right. Quantities repeat, so the Name part of the key decides within equal ones.
  for (int16_t h : {a_, b_}) Acc(h).SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(slot));
  const std::vector<int32_t> order = Walk(Acc(b_));
  EXPECT_EQ(Walk(Acc(a_)), order);
  // RegenAll rebuilds every index; the order stays.
  EXPECT_EQ(Int(u"RegenAll(" + t + u")"), 0);
  EXPECT_EQ(Walk(Acc(a_)), order);
  // The key names a column that does not exist; the script gets the code for an error that has
  // already been recorded.
  EXPECT_EQ(Run(u"GenIndex(" + t + u", 'Fehlt', 'Kaputt')"), kErrorAlreadyRecorded);

  // FindRec answers the record the accessor's own key search reaches,
  // without moving.
  TCvdAccessor& twin = Acc(b_);
  const int16_t byName = Table(b_).IndexNoByName("ByName");
  Acc(a_).GotoRecord(3);
  struct TCase {
    std::u16string Key;
    int Mode;
  };
  // Record 2 holds "N37" and no record holds "N38", so the pairs show a key that is found and one
  // that is missing. "ZZ" lies behind all names, and the empty key is the other extreme.
  for (const TCase& c : {TCase{u"N37", 0}, TCase{u"N37", 1}, TCase{u"N38", 0}, TCase{u"N38", 1},
                         TCase{u"ZZ", 0}, TCase{u"", 0}}) {
    SCOPED_TRACE(os::WideToAnsi(c.Key) + " " + std::to_string(c.Mode));
    std::vector<uint8_t> key(Rel(b_).GetIndex(byName)->KeySize() + 8, 0);
    ASSERT_EQ(Rel(b_).MakeSearchKey(byName, c.Key, key.data(), ',', 0), 0);
    bool exact = false;
    // The search moves the twin's cursor, so its position is put back before the next case.
    twin.SavePosition();
    int32_t expected = twin.FindKey(static_cast<uint8_t>(byName), key.data(), exact);
    twin.RestorePosition();
    // Mode 0 accepts the nearest record the search stops at, while any other mode wants the exact
    // key. A failed search is negative in the accessor and 0 in the script.
    if (expected < 0 || (c.Mode != 0 && !exact)) expected = 0;
    // The index is named 'byname' here and was created as "ByName": upper and lower case do not
    // matter.
    EXPECT_EQ(Int(u"FindRec(" + t + u", '" + c.Key + u"', 'byname', " +
                  os::AnsiToWide(std::to_string(c.Mode)) + u")"),
              expected);
    EXPECT_EQ(Acc(a_).RecordNo(), 3);
  }
  EXPECT_EQ(Run(u"FindRec(" + t + u", 'N1', 'Nirgends')"), kErrIndexMissing);
  // In physical order and without an index name there is nothing to search.
  Acc(a_).SetOrder(TCvdAccessor::kOrderPhysical, 255);
  // Leaving out the index name means the accessor's present order, and physical order has no keys.
  EXPECT_EQ(Int(u"FindRec(" + t + u", 'N37')"), 0);
}

// An alias shares its target's records and indexes but keeps no files of
// its own: the routines that work on a stored table's files and counter do
// nothing through it, and the target stays as it was.
TEST_F(TableRoutines, FileRoutinesThroughAnAliasLeaveTheTargetAlone) {
  // Receives the name the session chose for the alias; the test goes on with the handle alone.
  std::string aliasName;
  const int16_t alias = session_->OpenAliasRelation(static_cast<uint16_t>(a_), aliasName);
  ASSERT_GT(alias, 0);
  const std::u16string t = H(alias);
  // The last index number, the ByName index and the counter are noted before the scripts run and
  // compared afterwards, since the routines' answers alone do not show whether the target was
  // touched.
  const int16_t lastSlot = Rel(a_).GetLastIndexNo();
  const int16_t byName = Table(a_).IndexNoByName("ByName");
  ASSERT_GT(byName, 0);
  const int32_t next = Rel(a_).GetNextAutoInc();
  // What the relation itself answers comes through the alias.
  EXPECT_EQ(Int(u"FileSize(" + t + u")"), kTabRows);
  // A stored table would answer the new index's number, which is above 0; here 0 says that none
  // was built.
  EXPECT_EQ(Int(u"GenIndex(" + t + u", '-Qty, Name', 'ByQty')"), 0);
  EXPECT_EQ(Int(u"RegenAll(" + t + u")"), 0);
  // The answer 1 must not be read as a deletion: the index is looked up again below and keeps its
  // number.
  EXPECT_EQ(Int(u"DelIndex(" + t + u", " + H(byName) + u")"), 1);
  EXPECT_EQ(Text(u"DbDir(" + t + u")"), u"");
  EXPECT_EQ(Int(u"SetAuto(" + t + u", 500)"), 0);
  // Setting 500 had no effect, and reading through the alias answers 0, not the target's counter.
  EXPECT_EQ(Int(u"SetAuto(" + t + u", 0)"), 0);
  EXPECT_EQ(Rel(a_).GetLastIndexNo(), lastSlot);
  EXPECT_EQ(Table(a_).IndexNoByName("ByName"), byName);
  EXPECT_EQ(Table(a_).IndexNoByName("ByQty"), -kErrIndexMissing);
  EXPECT_EQ(Rel(a_).GetNextAutoInc(), next);
  session_->CloseAliasRelation(static_cast<uint16_t>(alias));
}

TEST_F(TableRoutines, ColumnsAndTableFacts) {
  const std::u16string t = H(a_);
  EXPECT_EQ(Int(u"MaxLabel(" + t + u")"), 5);
  EXPECT_EQ(Int(u"FileSize(" + t + u")"), kTabRows);
  EXPECT_EQ(Text(u"Label(" + t + u", 2)"), u"Name");
  EXPECT_EQ(Text(u"Label(" + t + u", 2, 1)"), u"Name");
  // Column names are found regardless of case, and a missing one gives 0 and no error.
  EXPECT_EQ(Int(u"LabelNo(" + t + u", 'qty')"), kTabQty);
  EXPECT_EQ(Int(u"LabelNo(" + t + u", 'Fehlt')"), 0);
  // One GetType call: the column, the amount of detail asked for and the text expected.
  struct TType {
    int Column;
    int Detail;
    std::u16string Expected;
  };
  // Detail 0 gives the type letter alone; 2 adds the length, right-aligned in three places, as in
  // "S 20" and "S  8". The mark N for a nullable column comes with detail 5 and not with 4. Types
  // without a length stay a single letter.
  for (const TType& c : {TType{2, 0, u"S"}, TType{2, 2, u"S 20"}, TType{2, 5, u"S 20"},
                         TType{5, 5, u"S  8,N"}, TType{5, 4, u"S  8"}, TType{1, 5, u"N"},
                         TType{3, 2, u"G"}, TType{4, 2, u"A"}}) {
    EXPECT_EQ(Text(u"GetType(" + t + u", " + os::AnsiToWide(std::to_string(c.Column)) + u", " +
                   os::AnsiToWide(std::to_string(c.Detail)) + u")"),
              c.Expected)
        << c.Column << " " << c.Detail;
  }
  EXPECT_EQ(Run(u"GetType(" + t + u", 9)"), kErrNotAColumn);
  // Enum values count from 1, so 2 is "gruen" and 4 lies past the three names and gives an empty
  // text.
  EXPECT_EQ(Text(u"EnumStr(" + t + u", 4, 2)"), u"gruen");
  EXPECT_EQ(Text(u"EnumStr(" + t + u", 4, 4)"), u"");
  EXPECT_EQ(Int(u"EnumVal(" + t + u", 4, 'blau')"), 3);
  EXPECT_EQ(Int(u"EnumVal(" + t + u", 4, 'lila')"), 0);
  Acc(a_).GotoRecord(6);
  std::u16string name;
  Acc(a_).GetAsWideString(kTabName, name);
  EXPECT_EQ(Text(u"GetField(" + t + u", 2)"), name);
  std::string file;
  Rel(a_).GetFileName(file);
  EXPECT_EQ(Text(u"DbName(" + t + u")"), os::AnsiToWide(file));
  // A handle without an open table gives an empty name here, where FirstRec stops with an error.
  EXPECT_EQ(Text(u"DbName(77)"), u"");
  const std::u16string dir = Text(u"DbDir(" + t + u")");
  ASSERT_FALSE(dir.empty());
  // The directory comes with its closing separator, so a file name can be appended directly.
  EXPECT_TRUE(dir.back() == u'\\' || dir.back() == u'/');
  EXPECT_GE(Int(u"NetUsers(" + t + u")"), 1);
  // AutoInc numbers: CurrentRecordId is the last one given; SetAuto moves
  // the next one.
  EXPECT_EQ(Int(u"CurrentRecordId(" + t + u")"), Rel(a_).GetNextAutoInc() - 1);
  EXPECT_EQ(Int(u"SetAuto(" + t + u", 500)"), 0);
  // A start of 0 reads the counter and leaves it alone; a positive one sets it.
  EXPECT_EQ(Int(u"SetAuto(" + t + u", 0)"), 500);
  // No record has number 499. The answer is simply one less than the next number, which SetAuto
  // has just moved.
  EXPECT_EQ(Int(u"CurrentRecordId(" + t + u")"), 499);
  // SetRecord copies the current record into the other table's buffer.
  EXPECT_EQ(Run(u"SetRecord(" + t + u", " + H(b_) + u")"), 0);
  std::u16string copied;
  Acc(b_).GetAsWideString(kTabName, copied);
  // B's cursor still stands on its first record, "N0", while A is on record 6, "N84", so equal
  // names can come only from the copy.
  EXPECT_EQ(copied, name);
  // PrimFile makes the table the context's primary.
  EXPECT_EQ(Int(u"PrimFile(" + H(b_) + u")"), b_);
  // ClearDat empties the table.
  EXPECT_EQ(Int(u"ClearDat(" + t + u")"), 0);
  EXPECT_EQ(Rel(a_).GetRecordCount(), 0);
}

TEST_F(TableRoutines, RecordBufferToAndFromARealArray) {
  const std::u16string t = H(a_);
  // 64 Float elements make 512 bytes, enough for a whole record, which is checked below. "Kurz"
  // has one element of 8 bytes and is meant to be too small.
  const uint16_t r = IntArray("R", 63, mtFloat);
  const uint16_t small = IntArray("Kurz", 0, mtFloat);
  (void)IntArray("I", 3);
  Acc(a_).GotoRecord(8);
  const size_t size = Rel(a_).GetRecordSize();
  ASSERT_LE(size, 64u * 8);
  EXPECT_EQ(Int(u"GetRec(" + t + u", R)"), 0);
  // The array receives the raw bytes of the record buffer, not converted column values.
  EXPECT_EQ(std::memcmp(Vars().GetArrayBuffer(r)->data(), Acc(a_).GetRecordBuffer(), size), 0);
  // An array that is too small answers the missing bytes as a negative number: the record size
  // less the 8 bytes there are.
  EXPECT_EQ(Int(u"GetRec(" + t + u", Kurz)"), -static_cast<int64_t>(size - 8));
  (void)small;
  // Moves on to record 9 so that PutRec has something to overwrite: the name read afterwards must
  // be that of record 8, as the twin has it.
  Acc(a_).GotoRecord(9);
  EXPECT_EQ(Int(u"PutRec(" + t + u", R)"), 0);
  std::u16string name8;
  Acc(a_).GetAsWideString(kTabName, name8);
  Acc(b_).GotoRecord(8);
  std::u16string twin8;
  Acc(b_).GetAsWideString(kTabName, twin8);
  EXPECT_EQ(name8, twin8);
  // Integer elements are also 8 bytes wide, so the refusal goes by the declared type and not by
  // the size.
  EXPECT_EQ(Int(u"GetRec(" + t + u", I)"), kErrTypeMismatch);
  EXPECT_EQ(Int(u"GetRec(77, R)"), kErrSyntax);
}

TEST_F(TableRoutines, NewTableAndTheDBaseExport) {
  const std::u16string t = H(a_);
  // Without the database layer's table maker the session refuses.
  EXPECT_EQ(Int(u"NewTable(" + t + u", 'C.dat')"), kErrNotSupported);
  // The session knows the table maker only as a replaceable function; this one passes the call on
  // to the database layer.
  session_->TableLikeMaker = [](TCvdLocalSession& s, int handle, std::string_view name,
                                int32_t start, int level) {
    return CreateTableLike(s, handle, name, start, level);
  };
  EXPECT_EQ(Int(u"NewTable(" + t + u", 'C.dat', 100)"), 0);
  const int16_t c = session_->OpenTableRelation("C.dat", u"", 0x0F, true, false, false);
  ASSERT_GT(c, 0);
  // Asserted before the loop, because the loop reads both definitions by the same column number.
  ASSERT_EQ(Rel(c).ColumnCount(), Rel(a_).ColumnCount());
  for (int col = 1; col <= Rel(c).ColumnCount(); ++col) {
    EXPECT_EQ(Rel(c).GetColumnDef(col).Name(), Rel(a_).GetColumnDef(col).Name());
    EXPECT_EQ(Rel(c).ColumnType(col), Rel(a_).ColumnType(col));
  }
  EXPECT_EQ(Rel(c).GetRecordCount(), 0);
  // Its AutoInc numbers start where NewTable said.
  EXPECT_EQ(Int(u"WriteRec(" + H(c) + u", 1)"), 1);
  std::u16string first;
  Acc(c).GetAsWideString(kTabNr, first);
  // The third argument of NewTable becomes the first number given, so the first record gets 100
  // and not 1.
  EXPECT_EQ(first, u"100");

  // No export is registered: the routine is not supported.
  EXPECT_EQ(Run(u"DatToDbf(" + t + u", 'x.dbf')"), kErrNotSupported);
  // Holds what the export function was called with; the -1 values show if it was never called.
  struct TSeen {
    TCvdSessionHandle Session = 0;
    int16_t Global = 0;
    std::string File;
    int32_t Flag = -1, Columns = -1;
  } seen;
  // Captured by reference, so the later change to a failure reaches the function that is already
  // registered.
  int16_t answer = 0;
  solver_->Registry().SetDBaseHooks({[&](TCvdSessionHandle s, int16_t g, std::string_view f,
                                          int32_t flag, int32_t columns) {
                                        seen = {s, g, std::string(f), flag, columns};
                                        return answer;
                                      },
                                      nullptr});
  const std::u16string longName(300, u'd');
  // The 300-character name arrives cut to 255. The arguments 3 and 7 reach the function as flag 1
  // and column value 3, so they are not passed on just as written.
  EXPECT_EQ(Int(u"DatToDbf(" + t + u", '" + longName + u"', 3, 7)"), 0);
  EXPECT_EQ(seen.Session, session_->Services().SessionHandle);
  // The function works outside this session's handle numbers, so it gets the global handle and not
  // the local one the script used.
  EXPECT_EQ(seen.Global, static_cast<int16_t>(session_->GetGlobalHandle(a_)));
  EXPECT_EQ(seen.File, std::string(255, 'd'));
  EXPECT_EQ(seen.Flag, 1);
  EXPECT_EQ(seen.Columns, 3);
  // A negative answer of the export becomes a script error with the sign removed.
  answer = -kErrFileNotFound;
  EXPECT_EQ(Run(u"DatToDbf(" + t + u", 'x.dbf')"), kErrFileNotFound);
}

// The column assignments of compiled modules: an appended record and an
// edited one carry what the twin gets through the accessor.
TEST_F(TableRoutines, ColumnAssignmentKernelsAppendAndEdit) {
  std::string value;
  TCvdRelationSet used{};
  // Compiles the bare literal; the same bytes serve below as the right side of a good assignment,
  // of one with a wrong type, and of one without a target.
  ASSERT_EQ(session_->Services().Coder()->Compile(0, 0, value, used, u"'Neu'"), 0);
  std::string code;
  // An assignment is put together by hand: the target column, one separating byte, then the code
  // of the value.
  AppendColumnRef(code, static_cast<uint8_t>(a_), kTabName);
  code.push_back(static_cast<char>(0xFD));
  code += value;
  TCvdDbContext* context = session_->DefaultContext();
  ASSERT_NE(context, nullptr);

  // Check-only: nothing is written, the handle is collected.
  TCvdRelationSet handles{};
  uint16_t err = 0;
  // The flag true asks for checking alone. The unchanged record count shows that nothing was
  // written, while the handle set names the table the code would touch.
  AssignFieldAndPost(*solver_, code, true, err, handles, context);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(HandleInSet(handles, a_));
  EXPECT_EQ(Rel(a_).GetRecordCount(), kTabRows);

  // The same code now runs for real and appends a record that has just its Name assigned, next to
  // the AutoInc number.
  AssignFieldAndPost(*solver_, code, false, err, handles, context);
  EXPECT_EQ(err, 0);
  TCvdAccessor& twin = Acc(b_);
  ASSERT_EQ(twin.NewRecord(), 0);
  ASSERT_GE(twin.SetAsWideString(kTabName, u"Neu", false), 0);
  ASSERT_EQ(twin.Post(), 0);
  EXPECT_EQ(Rows(a_), Rows(b_));

  ASSERT_EQ(Acc(a_).GotoRecord(6), 0);
  // This form changes the current record and does not append one. It opens the edit and posts it
  // itself, so the accessor must be back in browse state.
  AssignFieldChecked(*solver_, code, false, err, context);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(Acc(a_).State(), TCvdAccessor::kBrowse);
  ASSERT_EQ(twin.GotoRecord(6), 0);
  ASSERT_EQ(twin.Edit(), 0);
  ASSERT_GE(twin.SetAsWideString(kTabName, u"Neu", false), 0);
  ASSERT_EQ(twin.Post(), 0);
  EXPECT_EQ(Rows(a_), Rows(b_));

  // A table outside the context is refused unless the session allows it.
  TCvdDbContext narrow(session_);
  // The new context holds none of the session's tables, so a target that was valid a moment ago is
  // refused.
  AssignFieldChecked(*solver_, code, false, err, &narrow);
  EXPECT_EQ(err, kErrInvalidAccess);
  session_->Services().OtherContextRelations = true;
  // Now allowed, this writes "Neu" to record 6 once more. The record already has that name, so the
  // twins stay equal for the last comparison.
  AssignFieldChecked(*solver_, code, false, err, &narrow);
  EXPECT_EQ(err, 0);
  session_->Services().OtherContextRelations = false;
  // No target: error 58.
  AssignFieldChecked(*solver_, value, false, err, context);
  EXPECT_EQ(err, kErrBadTableName);
  // A failed assignment cancels the edit.
  std::string bad;
  // Aims the text 'Neu' at the LongInt column Qty, so the assignment fails after its target has
  // been accepted.
  AppendColumnRef(bad, static_cast<uint8_t>(a_), kTabQty);
  bad.push_back(static_cast<char>(0xFD));
  bad += value;
  AssignFieldChecked(*solver_, bad, false, err, context);
  EXPECT_EQ(err, kErrTypeMismatch);
  // The accessor must not be left in edit state, and the final comparison shows that nothing of
  // the failed change was stored.
  EXPECT_EQ(Acc(a_).State(), TCvdAccessor::kBrowse);
  EXPECT_EQ(Rows(a_), Rows(b_));
}

TEST_F(TableRoutines, FullTextRoutinesReadTheAccessorsResultAndCheckTheirTables) {
  const std::u16string t = H(a_);
  // No result yet: nothing contains anything.
  Acc(a_).GotoRecord(5);
  EXPECT_EQ(Int(u"Contains(" + t + u", 'wort')"), 0);
  // The result is made by hand with room for all 40 records, so no full-text index is needed; the
  // hit on record 5 is the only one.
  auto result = std::make_unique<TCvdFulltextResult>("Volltext", u"wort", kTabRows);
  result->AddHit(5);
  // The accessor takes the result over; the local pointer is empty from here on.
  Acc(a_).SetFulltextResult(std::move(result));
  struct TCase {
    int32_t Record;
    int64_t Contains;
  };
  // With this result the rank is 1 for the hit and 0 for the other record, the same as Contains.
  for (const TCase& c : {TCase{5, 1}, TCase{6, 0}}) {
    Acc(a_).GotoRecord(c.Record);
    EXPECT_EQ(Int(u"Contains(" + t + u", 'wort')"), c.Contains) << c.Record;
    EXPECT_EQ(Int(u"FullTextRank(" + t + u", 'wort')"), c.Contains) << c.Record;
  }
  // Live without running: the compiler may read it.
  solver_->Running = false;
  Acc(a_).GotoRecord(5);
  EXPECT_EQ(Int(u"Contains(" + t + u", 'wort')"), 1);
  // The probe in mode 0 ignores the hit and answers 0 with the run-time mark, although mode 3 has
  // just found it.
  EXPECT_EQ(static_cast<int16_t>(Run(u"Contains(" + t + u", 'wort')", 0)), -1);
  EXPECT_EQ(v.AsInteger(), 0);
  solver_->Running = true;

  // The index tables must be open; the column list must be a Fields word.
  EXPECT_EQ(Run(u"ScanRecs(" + t + u", 77, 78, 'Name')"), kErrNotAColumn);
  // With a proper column list the check gets as far as the index tables, and 77 is not open.
  EXPECT_EQ(Run(u"ScanRecs(" + t + u", 77, 78, Fields(A.Name))"), kErrBadTableName);
  EXPECT_EQ(Run(u"ScanRec(" + t + u", " + H(b_) + u", " + H(b_) + u", Fields(A.Name))"), kErrBadTableName)
      << "no relation table";
  EXPECT_EQ(Run(u"MarkTable(" + t + u", 77, 'wort')"), kErrBadParameter);
  // The error text is the position of the argument at fault, here the index table in second place.
  EXPECT_EQ(solver_->ErrorText(), u"2");
}

// MarkRel over a Relation column's link table: the articles linked to a
// customer, by brute force over the link rows.
TEST_F(TableRoutines, MarkRelMarksTheLinkedDetailRecords) {
  // Fills in the four properties these tables need and leaves the rest of the specification at its
  // defaults.
  auto field = [](const char* name, uint16_t type, int32_t length, const char* extra = "") {
    TCvdFieldSpec f;
    f.Name = name;
    f.Type = type;
    f.Length = length;
    f.ExtraText = extra;
    return f;
  };
  auto create = [&](const std::string& name, const std::vector<TCvdFieldSpec>& columns) {
    return CreateTable(*session_, name, "*", kNoEncryption, u"", 5, 100000, columns, nullptr,
                       nullptr, nullptr, true, nullptr);
  };
  // Artikel has to exist first, because the Gekauft column of Kunden refers to it by name.
  ASSERT_EQ(create("Artikel", {field("Nr", ctAutoInc, 1), field("Name", ctString, 20)}), 0);
  ASSERT_EQ(create("Kunden", {field("Nr", ctAutoInc, 1), field("Name", ctString, 20),
                              field("Gekauft", ctRelation, 0, "Artikel")}),
            0);
  const int16_t artikel = session_->OpenTableRelation("Artikel.dat", u"", 0x0F, true, false, false);
  const int16_t kunden = session_->OpenTableRelation("Kunden.dat", u"", 0x0F, true, false, false);
  ASSERT_GT(artikel, 0);
  ASSERT_GT(kunden, 0);
  // The link table was not opened by name: it came into the session along with its tables and is
  // found under the column's name with the ending .rel.
  const int16_t rel = session_->FindRelation("Gekauft.rel");
  ASSERT_GT(rel, 0);
  for (int16_t h : {artikel, kunden}) {
    // A number far beyond the count appends, so six records with fresh AutoInc numbers arise in
    // each table.
    for (int i = 0; i < 6; ++i) EXPECT_GT(Int(u"WriteRec(" + H(h) + u", 1000)"), 0);
  }
  // Customer ids 1..6 (records 1..6), article ids likewise.
  const std::vector<std::pair<int32_t, int32_t>> pairs = {{2, 5}, {3, 1}, {2, 3}, {2, 5}, {4, 2}, {2, 6}};
  TCvdRelation& links = Rel(rel);
  ASSERT_EQ(links.BeginWrite(), 0);
  for (const auto& [customer, article] : pairs) {
    std::vector<uint8_t> record(links.GetRecordSize());
    links.InitRecord(record.data());
    // Column 1 of a link row holds the customer and column 2 the article, both as AutoInc numbers
    // and not as record numbers.
    links.PutLinkValue(record.data(), 1, false, Rel(kunden).AutoIncOfRecord(customer));
    links.PutLinkValue(record.data(), 2, false, Rel(artikel).AutoIncOfRecord(article));
    ASSERT_GT(links.AppendRecord(record.data()), 0);
  }
  ASSERT_EQ(links.EndWrite(), 0);
  // Label with Complete = 1 shows a link's definition, other columns alone.
  EXPECT_EQ(Text(u"Label(" + H(kunden) + u", 3, 1)"), u"Gekauft: (Artikel)");
  EXPECT_EQ(Text(u"Label(" + H(kunden) + u", 3)"), u"Gekauft");
  EXPECT_EQ(Text(u"Label(" + H(kunden) + u", 2, 1)"), u"Name");
  // The current record chooses whose links are followed: customer 2 is linked to articles 5, 3, 5
  // again and 6.
  ASSERT_EQ(Acc(kunden).GotoRecord(2), 0);
  TCvdBookmarkList& marks = Acc(artikel).Marks();
  // Article 6 is linked to customer 2 and article 4 is not, so each mode meets a mark of both
  // kinds.
  marks.Add(6);
  marks.Add(4);
  // Mode 0 adds the linked articles not yet marked: 3 and 5.
  EXPECT_EQ(RoutineMarkRel(*solver_, static_cast<uint16_t>(kunden), static_cast<uint16_t>(rel), 0, 0), 2);
  // Just 3 and 5 are new: 6 was marked before, and the doubled link to 5 adds one mark. They
  // follow the old marks in article order.
  EXPECT_EQ(Marks(artikel), (std::vector<int32_t>{6, 4, 3, 5}));
  // Mode 1 keeps the marked ones among the linked.
  marks.Remove(3);
  // Marked are 6, 4 and 5; without 4, which has no link, two remain. The answer is the number
  // kept.
  EXPECT_EQ(RoutineMarkRel(*solver_, static_cast<uint16_t>(kunden), static_cast<uint16_t>(rel), 0, 1), 2);
  EXPECT_EQ(Marks(artikel), (std::vector<int32_t>{5, 6}));
  // Mode 2 removes the linked ones.
  marks.Add(1);
  // Articles 5 and 6 go and 1 stays because it is not linked. The answer is 0 although two marks
  // were removed.
  EXPECT_EQ(RoutineMarkRel(*solver_, static_cast<uint16_t>(kunden), static_cast<uint16_t>(rel), 0, 2), 0);
  EXPECT_EQ(Marks(artikel), (std::vector<int32_t>{1}));
  // A table the link table does not refer to has no link index to use.
  EXPECT_EQ(RoutineMarkRel(*solver_, static_cast<uint16_t>(a_), static_cast<uint16_t>(rel), 0, 0), 0);
  // From the other side: the customers linked to article 5 (customer 2).
  ASSERT_EQ(Acc(artikel).GotoRecord(5), 0);
  EXPECT_EQ(RoutineMarkRel(*solver_, static_cast<uint16_t>(artikel), static_cast<uint16_t>(rel), 0, 0), 1);
  // Two link rows join customer 2 to article 5, but the customer is marked once. The marks go to
  // the table at the other end of the link.
  EXPECT_EQ(Marks(kunden), (std::vector<int32_t>{2}));
}

// A table whose AutoInc counter fails to be read while Fail is set.
class TTabFailingCounter final : public TCvdTableRelation {
 public:
  using TCvdTableRelation::TCvdTableRelation;
  // Stands in for a read error on the counter. Setup and clean-up must run with Fail off, since
  // they may need the real number.
  int32_t GetNextAutoInc() override {
    if (Fail) throw ECvdFileFailure("counter");
    return TCvdTableRelation::GetNextAutoInc();
  }
  bool Fail = false;
};

// SetAuto reads the counter inside a write bracket: a failure on the way
// ends the bracket with it, so the table is free for another session.
TEST_F(TableRoutines, SetAutoEndsItsBracketWhenTheCounterFails) {
  {
    TTableSession maker(dir_.EngineName(), 7804);
    ASSERT_EQ(maker.Create("C.dat", 4, {{"Nr", ctAutoInc, 0, 0, ""}, {"Name", ctString, 20, 0, ""}}),
              0);
  }
  auto owned = std::make_unique<TTabFailingCounter>(session_->Services());
  // The reference is taken before the pointer moves into the session, which owns the table from
  // then on; it stays valid as long as the relation is open there.
  TTabFailingCounter& table = *owned;
  table.SetFileName("C.dat");
  table.SetAccessMode(0x0F);
  ASSERT_EQ(table.Open(false), 0) << session_->Services().ErrorText();
  const int16_t h = session_->AddRelation(std::move(owned));
  ASSERT_GT(h, 0);
  table.Fail = true;
  // The failure may come back as an error code or leave as an engine exception, and both are
  // accepted. What counts is the state of the locks afterwards.
  try {
    EXPECT_NE(Run(u"SetAuto(" + H(h) + u", 0)"), 0);
  } catch (const ECvdEngine&) {
  }
  table.Fail = false;
  // Gives up locks that are merely kept for reuse. A bracket still open is not idle and would show
  // in the lock level below.
  session_->ReleaseIdleLocks(0xFFFFFFFF);
  EXPECT_EQ(table.LockLevel(), 0);
  TTableSession other(dir_.EngineName(), 7805);
  TCvdTableRelation* theirs = other.Open("C.dat");
  ASSERT_NE(theirs, nullptr) << other.Services().ErrorText();
  // The real proof: a second session can take the write lock, which it could not while the first
  // one still held the table.
  EXPECT_EQ(theirs->TryBeginWrite(), 0);
  theirs->EndWrite();
}

}  // namespace
}  // namespace cvd::test
