// The cursor's full-text search, its copy into another table and its update
// by condition, over real tables. The full-text search runs through a table
// whose search finds the records whose Name holds the search text; the
// update runs with a small language of its own (below).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/access/db_context.h"
#include "engine/storage/access/tests/cursor_fixture.h"
#include "engine/storage/relation/fulltext_result.h"
#include "platform/os/text_codec.h"

namespace cvd::test {
namespace {

// ---- a table whose full-text index "Worte" holds the words of Name ----------

class TWordTable final : public TCvdTableRelation {
 public:
  using TCvdTableRelation::TCvdTableRelation;
  int16_t FullTextSearch(std::u16string_view indexName, std::u16string_view text, int, uint16_t,
                         TCvdFulltextResult& result) override {
    // Counted before the index name is checked, so a refused search counts as well.
    ++searches;
    if (indexName != u"Worte") return -6;
    std::vector<uint8_t> record(GetRecordSize());
    int16_t hits = 0;
    for (int32_t r = 1; r <= GetRecordCount(); ++r) {
      std::string name;
      // A record that cannot be read is passed over; the scan goes on and the record is no hit.
      if (ReadRecord(r, record.data()) < 0) continue;
      GetStringValue(record.data(), kName, name);
      // The search text is wide and the column value narrow, so the text is converted before the
      // comparison. The match is case-sensitive and may lie anywhere in the name: "ar" hits Maria,
      // Marko and Mara.
      if (name.find(os::WideToAnsi(text)) != std::string::npos) {
        result.AddHit(r);
        ++hits;
      }
    }
    // The answer is the number of hits, not the length of the list that the cursor makes of them.
    return hits;
  }
  // Number of calls, compared before and after a Refresh to show that the cursor really searched
  // again.
  int searches = 0;
};

// ---- a language of conditions "Column op Number" and assignments ------------
// "[Table.]Column := Value" (Value "FAIL" fails on the record).

constexpr uint16_t kForeignHandle = 200;

// Translates a text into a short code that TUpdateSolver reads by position, so both must change
// together. Byte 0 is the kind, 'C' or 'A', and byte 1 the column number as a raw char. A
// condition goes on with the operator and the number, an assignment with the value: "Nr > 7"
// becomes C, 1, >, 7 and "Name := Gross" becomes A, 2, Gross.
class TUpdateCoder final : public TCvdCoder {
 public:
  explicit TUpdateCoder(TCvdServices& services) : services_(services) {}
  // Codes are equal only as identical texts; the handle plays no part.
  bool SameCode(uint16_t, std::u16string_view a, std::u16string_view b) override { return a == b; }
  // Forwards to Compile; the given relation set is ignored and the last output argument is left
  // untouched.
  int16_t CompileText(int first, uint16_t handle, const TCvdRelationSet&, std::string& code,
                      TCvdRelationSet& used, std::u16string_view text, uint16_t&) override {
    return Compile(first, handle, code, used, text);
  }
  // Answers 0 with the code and the set of used handles filled, or -7 through Fail. Both outputs
  // are cleared first, so a failed text leaves nothing of an earlier one in the code. The handle
  // must belong to an open relation, because the column names are looked up there.
  int16_t Compile(int, uint16_t handle, std::string& code, TCvdRelationSet& used,
                  std::u16string_view wide) override {
    code.clear();
    ClearHandleSet(used);
    std::string text = os::WideToAnsi(wide);
    TCvdRelation* relation = SessionContextOf(services_)->RelationOf(handle);
    // Assignments are tried first because ":=" contains the '=' of a condition; otherwise "Name :=
    // X" would be split at '=' and "Name :" be looked up as a column.
    if (const size_t at = text.find(":="); at != std::string::npos) {
      std::string target = Trim(text.substr(0, at));
      const std::string value = Trim(text.substr(at + 2));
      if (value.empty()) return Fail(text);
      IncludeHandle(used, handle);
      // The name before the dot is not looked up. Any prefix makes the foreign handle the only
      // used one, while the column itself is still sought in the own relation. "Fremd.Name := X"
      // therefore compiles, and it is left to the cursor to refuse it by the used set.
      if (const size_t dot = target.find('.'); dot != std::string::npos) {
        ClearHandleSet(used);
        IncludeHandle(used, kForeignHandle);
        target = target.substr(dot + 1);
      }
      const int16_t column = relation->FindColumn(target);
      if (column < 1) return Fail(text);
      code = "A" + std::string(1, static_cast<char>(column)) + value;
      return 0;
    }
    // The first of the three operators that occurs in the text splits it, so there are no
    // operators of two characters. "Nr > 7" is split at '>' into the column "Nr" and the number
    // "7".
    for (const char op : {'<', '>', '='}) {
      const size_t at = text.find(op);
      if (at == std::string::npos) continue;
      const int16_t column = relation->FindColumn(Trim(text.substr(0, at)));
      const std::string number = Trim(text.substr(at + 1));
      // "Nr >" ends here: the column is found, but nothing is left for the number. Whether the
      // number is numeric is not checked; the solver converts it later.
      if (column < 1 || number.empty()) return Fail(text);
      IncludeHandle(used, handle);
      code = "C" + std::string(1, static_cast<char>(column)) + op + number;
      return 0;
    }
    return Fail(text);
  }
  // Index fields are parsed as the table does it, so that only conditions and assignments are in
  // the language of this double.
  int16_t CompileIndexFields(std::string_view text, uint16_t handle,
                             TCvdIndexFields& fields) override {
    return ParseIndexFieldsAsTable(services_, text, handle, fields);
  }
  // Short key fields are refused whatever the text, and the output stays untouched.
  int16_t CompileShortKeyFields(std::string_view, uint16_t, TCvdIndexFields&) override {
    return -25;
  }

 private:
  // Removes blanks only, no tabs. For a text of blanks the first erase empties the string; then
  // npos + 1 wraps to 0 and the second erase has nothing to remove.
  static std::string Trim(std::string s) {
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
  // Records the whole text, not just the failing part, as the error text. The number is set as 7
  // and read back by the tests as -7.
  int16_t Fail(const std::string& text) {
    services_.SetError(7, text);
    return -7;
  }
  TCvdServices& services_;
};

// Runs the codes of TUpdateCoder against the primary accessor of the installed context. Without a
// context a condition is false and an assignment fails.
class TUpdateSolver final : public test::TInertSolver {
 public:
  explicit TUpdateSolver(TCvdServices& services) : services_(services) {}
  bool SetStrictTypes(bool) override { return false; }
  // Reads column code[1] of the current record as text and compares it as a 64-bit integer with
  // the number from byte 3 on. For C, 1, >, 7 the record with Nr 8 gives 8 > 7, true. A code under
  // four bytes, another kind or a failed read gives false and is not counted.
  bool EvaluateCondition(std::string_view code, uint16_t&, uint16_t&, int) override {
    if (context_ == nullptr || code.size() < 4 || code[0] != 'C') return false;
    std::string value;
    if (context_->GetPrimaryAccessor()->GetAsString(code[1], value) < 0) return false;
    // stoll throws on text that is no number, so conditions may only name numeric columns.
    const int64_t left = std::stoll(value);
    const int64_t right = std::stoll(std::string(code.substr(3)));
    ++evaluations;
    return code[2] == '<' ? left < right : code[2] == '>' ? left > right : left == right;
  }
  int16_t TestCondition(std::string_view, int) override { return 0; }
  // Sets column code[1] to the text from byte 2 on and reports through err: 0 for success, 7 for a
  // failure. The value "FAIL" fails before the accessor is touched, so the record keeps its old
  // value.
  void AssignColumn(std::string_view code, int, uint16_t& err, int) override {
    // Reset first, since the code below only ever sets a failure and a value left by the caller
    // would look like one.
    err = 0;
    const std::string value(code.substr(2));
    if (context_ == nullptr || value == "FAIL" ||
        context_->GetPrimaryAccessor()->SetAsString(code[1], value, false) < 0)
      err = 7;
  }
  TCvdAccessor* AccessorOfHandle(uint16_t handle) override {
    return DefaultAccessorOf(services_, handle);
  }
  // Checks only the form of the code, 0 for an assignment and 58 for anything else; nothing is
  // assigned.
  void AssignFieldChecked(std::string_view code, int, uint16_t& err, uint16_t, TCvdDbContext*,
                          int) override {
    err = code.empty() || code[0] != 'A' ? 58 : 0;
  }
  // Conditions compared to the end, which shows how many records an update has looked at.
  int evaluations = 0;

 private:
  TCvdServices& services_;
};

// Logs the calls of a progress callback and can ask the running operation to stop. The callback
// gets the log as a plain pointer, so the log must outlive the call that reports to it.
struct TProgressLog {
  std::vector<std::pair<int32_t, int32_t>> Calls;
  // Position from which on Proc asks to stop; negative means never.
  int32_t StopAt = -1;
  // The call is logged before the answer is chosen, so the stopping call is in the log too. With
  // StopAt 0 the very first report, at position 0, already answers 1.
  static uint16_t Proc(void* self, int32_t position, int32_t total) {
    auto& log = *static_cast<TProgressLog*>(self);
    log.Calls.emplace_back(position, total);
    return log.StopAt >= 0 && position >= log.StopAt ? 1 : 0;
  }
};

class CursorBatch : public CursorOnTable {
 protected:
  // Like OpenOn of the base, but for a table other than "Kunden". The cursor is closed by
  // CloseSessionCursors, not by the caller.
  TCvdCursor& OpenOnHandle(const char* name, uint16_t tableHandle) {
    const int16_t handle = OpenCursor(session.Services(), name, tableHandle);
    EXPECT_GT(handle, 0) << session.Services().ErrorText();
    return *CursorOf(static_cast<uint16_t>(handle));
  }
  // Replaces the filter coder and solver that SetUp attached. From here on Solver() of the base
  // must not be used, as it casts to the filter solver.
  void UseUpdateLanguage() {
    TCvdServices& services = session.Services();
    services.AttachCoder(std::make_unique<TUpdateCoder>(services));
    services.AttachSolver(std::make_unique<TUpdateSolver>(services));
  }
  // The cast is unchecked and holds only after UseUpdateLanguage, while that solver is still
  // attached.
  TUpdateSolver& UpdateSolver() {
    return static_cast<TUpdateSolver&>(*session.Services().Solver());
  }
  // Reads the table itself in record order, independent of the index or marks of a cursor.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int32_t r = 1; r <= table->GetRecordCount(); ++r) names.push_back(NameOf(r));
    return names;
  }
};

// ==== full-text search ========================================================

class CursorFullText : public CursorBatch {
 protected:
  void SetUp() override {
    CursorBatch::SetUp();
    ASSERT_EQ(session.Create("Texte.dat", {{"Nr", ctLongInt, 0}, {"Name", ctString, 20}}), 0);
    // Opened as TWordTable so that the search of the cursor reaches the override above.
    words = session.OpenAs<TWordTable>("Texte.dat");
    ASSERT_NE(words, nullptr) << session.Services().ErrorText();
    textWriter = std::make_unique<TCvdAccessor>(session.Services(), "Schreiber", words->Handle());
    const char* names[] = {"Maria", "Anna", "Marko", "Jan", "Mara", "Tom"};
    // Nr runs with the record number, so Maria is record 1 and Tom record 6; the lists expected
    // below are record numbers.
    for (int i = 0; i < 6; ++i) {
      ASSERT_EQ(textWriter->NewRecord(), 0);
      words->PutIntegerValue(textWriter->GetRecordBuffer(), kNr, false, i + 1);
      words->PutStringValue(textWriter->GetRecordBuffer(), kName, false, names[i]);
      ASSERT_EQ(textWriter->Post(), 0) << session.Services().ErrorText();
    }
  }
  // Cursors go first, then the writer, and the base follows while the session is still alive.
  void TearDown() override {
    CloseSessionCursors(session.Services());
    textWriter.reset();
    CursorBatch::TearDown();
  }
  TWordTable* words = nullptr;
  std::unique_ptr<TCvdAccessor> textWriter;
};

TEST_F(CursorFullText, ModesChangeTheShownListAndModeSixAfterOneKeepsWhatBothFound) {
  TCvdCursor& cursor = OpenOnHandle("Suche", words->Handle());
  // "n" is in Anna and Jan; "Ma" and "ar" in Maria, Marko, Mara; "a" in all
  // but Tom.
  EXPECT_EQ(cursor.FullTextSearch("Worte", u"n", TCvdCursor::kFullTextReplace), 2);
  EXPECT_EQ(Live(cursor.Marks()), (std::vector<int32_t>{2, 4}));
  // None of the hits 1, 3 and 5 is marked yet, so the toggle appends them behind 2 and 4.
  EXPECT_EQ(cursor.FullTextSearch("Worte", u"Ma", TCvdCursor::kFullTextToggle), 3);
  EXPECT_EQ(Live(cursor.Marks()), (std::vector<int32_t>{2, 4, 1, 3, 5}));
  // The answer counts the three hits of the search, although only two marks remain after their
  // removal.
  EXPECT_EQ(cursor.FullTextSearch("Worte", u"ar", TCvdCursor::kFullTextRemove), 3);
  EXPECT_EQ(Live(cursor.Marks()), (std::vector<int32_t>{2, 4}));

  EXPECT_EQ(cursor.FullTextSearch("Worte", u"a", TCvdCursor::kFullTextReplace), 5);
  // Of the marks 1 to 5 only those stay that "Ma" finds too: 1, 3 and 5.
  EXPECT_EQ(cursor.FullTextSearch("Worte", u"Ma", TCvdCursor::kFullTextKeepHits), 3);
  EXPECT_EQ(Live(cursor.Marks()), (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(cursor.FullTextText, u"Ma");
  EXPECT_EQ(cursor.FullTextIndex, "Worte");

  // Any other mode leaves the list as it is but still keeps the search.
  EXPECT_EQ(cursor.FullTextSearch("Worte", u"Tom", 4), 1);
  // Tom is record 6 and would show up here had the mode changed the list.
  EXPECT_EQ(Live(cursor.Marks()), (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(cursor.FullTextText, u"Tom");
  EXPECT_TRUE(cursor.IsConsistent());
}

TEST_F(CursorFullText, WhileTheFilterViewIsOnTheHitsGoToTheShownList) {
  TCvdCursor& cursor = OpenOnHandle("Suche", words->Handle());
  ASSERT_EQ(cursor.FullTextSearch("Worte", u"a", TCvdCursor::kFullTextReplace), 5);
  ASSERT_EQ(cursor.SetFilterActive(true), 0);
  EXPECT_EQ(cursor.FullTextSearch("Worte", u"Ma", TCvdCursor::kFullTextKeepHits), 3);
  // Read by walking the cursor rather than from Marks(), since the filter view is what the search
  // has to change.
  EXPECT_EQ(View(cursor), (std::vector<int32_t>{1, 3, 5}));
  EXPECT_TRUE(cursor.IsConsistent());
}

TEST_F(CursorFullText, AFailedSearchAppliesWhatItFoundAndIsKept) {
  TCvdCursor& cursor = OpenOnHandle("Suche", words->Handle());
  ASSERT_EQ(cursor.FullTextSearch("Worte", u"a", TCvdCursor::kFullTextReplace), 5);
  EXPECT_EQ(cursor.FullTextSearch("Fehlt", u"a", TCvdCursor::kFullTextReplace), -6);
  // The unknown index brings no hits, and replacing by no hits empties the five marks.
  EXPECT_TRUE(Live(cursor.Marks()).empty());
  EXPECT_EQ(cursor.FullTextIndex, "Fehlt");
}

TEST_F(CursorFullText, RefreshNarrowsTheMarksByTheKeptSearchAgain) {
  TCvdCursor& cursor = OpenOnHandle("Suche", words->Handle());
  ASSERT_EQ(cursor.FullTextSearch("Worte", u"Ma", TCvdCursor::kFullTextReplace), 3);
  // The change is made through another accessor, so the cursor still has record 3 among its marks
  // until it is refreshed.
  ASSERT_EQ(textWriter->GotoRecord(3), 0);
  ASSERT_EQ(textWriter->Edit(), 0);
  words->PutStringValue(textWriter->GetRecordBuffer(), kName, false, "Olaf");
  ASSERT_EQ(textWriter->Post(), 0);
  const int before = words->searches;
  EXPECT_EQ(cursor.Refresh(), 0);
  EXPECT_EQ(words->searches, before + 1);
  // Record 3 is now "Olaf", which does not hold "Ma", and drops out.
  EXPECT_EQ(Live(cursor.Marks()), (std::vector<int32_t>{1, 5}));
}

// ==== copy into another table =================================================

TEST_F(CursorBatch, CopyLeavesAutoIncToTheTargetAndReportsStartAndEnd) {
  TCvdServices& services = session.Services();
  // Source and target have the same columns in a different order, so a copy by position alone
  // would mix up Name and Nr.
  ASSERT_EQ(session.Create("Quelle.dat",
                           {{"Id", ctAutoInc, 0}, {"Nr", ctLongInt, 0}, {"Name", ctString, 20}}),
            0);
  ASSERT_EQ(session.Create("Ziel.dat",
                           {{"Id", ctAutoInc, 0}, {"Name", ctString, 20}, {"Nr", ctLongInt, 0}}),
            0);
  TCvdTableRelation* source = session.Open("Quelle.dat");
  TCvdTableRelation* target = session.Open("Ziel.dat");
  ASSERT_TRUE(source != nullptr && target != nullptr) << services.ErrorText();
  TCvdAccessor sourceWriter(services, "W1", source->Handle());
  TCvdAccessor into(services, "InsertCommand_Target", target->Handle());
  for (int i = 1; i <= 3; ++i) {  // the target's AutoInc is at 3 before the copy
    ASSERT_EQ(into.NewRecord(), 0);
    ASSERT_EQ(into.Post(), 0);
  }
  for (int i = 1; i <= 4; ++i) {
    ASSERT_EQ(sourceWriter.NewRecord(), 0);
    ASSERT_EQ(sourceWriter.SetAsString(2, std::to_string(10 * i), false), 0);
    ASSERT_EQ(sourceWriter.SetAsString(3, "Q" + std::to_string(i), false), 0);
    ASSERT_EQ(sourceWriter.Post(), 0) << services.ErrorText();
  }

  TCvdCursor& cursor = OpenOnHandle("InsertCommand_Source", source->Handle());
  TProgressLog log;
  const TCvdProgress progress{&TProgressLog::Proc, &log};
  // The place in the map is the target column and the entry the source column: the second entry,
  // 3, fills target column 2 from source column 3.
  const uint8_t map[] = {1, 3, 2};  // Id <- Id (never copied), Name <- Name, Nr <- Nr
  EXPECT_EQ(cursor.CopyRecordsInto(into, 1, map, &progress), 4) << services.ErrorText();
  // Only two reports for four records: the start with the real total, and the end as 100 of 100.
  EXPECT_EQ(log.Calls, (std::vector<std::pair<int32_t, int32_t>>{{0, 4}, {100, 100}}));
  ASSERT_EQ(target->GetRecordCount(), 7);
  std::vector<uint8_t> record(target->GetRecordSize());
  int32_t lastBefore = 0;
  ASSERT_EQ(target->ReadRecord(3, record.data()), 0);
  target->GetAutoIncValue(record.data(), lastBefore);
  for (int32_t r = 4; r <= 7; ++r) {
    ASSERT_EQ(target->ReadRecord(r, record.data()), 0);
    int32_t id = 0, nr = 0;
    std::string name;
    target->GetAutoIncValue(record.data(), id);
    target->GetIntegerValue(record.data(), 3, nr);
    target->GetStringValue(record.data(), 2, name);
    // Record 4 is the first copy and gets the last old value plus 1, record 7 plus 4.
    EXPECT_EQ(id, lastBefore + r - 3) << "a new AutoInc value of the target";
    EXPECT_EQ(nr, 10 * (r - 3));
    EXPECT_EQ(name, "Q" + std::to_string(r - 3));
  }
  // Modes other than 1 copy nothing.
  EXPECT_EQ(cursor.CopyRecordsInto(into, 2, map, nullptr), 0);
  EXPECT_EQ(target->GetRecordCount(), 7);
}

// Source and target are the same table, so the copies land behind the records being walked. The
// walk must not reach them, or it would never run out of records.
TEST_F(CursorBatch, CopyingATableIntoItselfEndsAfterTheRecordsItHeld) {
  InsertNumbered(1, 5);
  TCvdCursor& cursor = OpenOn("Selbst");
  TCvdAccessor into(session.Services(), "InsertCommand_Target", table->Handle());
  const uint8_t map[] = {1, 2};
  EXPECT_EQ(cursor.CopyRecordsInto(into, 1, map, nullptr), 5);
  ASSERT_EQ(table->GetRecordCount(), 10);
  EXPECT_EQ(Nrs({6, 7, 8, 9, 10}), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // Only the view is walked: a marked view copies its marks.
  ASSERT_EQ(cursor.SetFilter(u"Nr = 2", TCvdCursor::kMarkAdd), 0);
  ASSERT_EQ(cursor.SetFilterActive(true), 0);
  // After the first copy Nr 2 stands in records 2 and 7; both are marked, so two records are added
  // to the ten.
  EXPECT_EQ(cursor.CopyRecordsInto(into, 1, map, nullptr), 2);
  EXPECT_EQ(table->GetRecordCount(), 12);
}

TEST_F(CursorBatch, ACopyStopsAtTheFirstFailingRecordAndKeepsWhatItWrote) {
  InsertNumbered(1, 3);
  TCvdCursor& cursor = OpenOn("Quelle");
  // The target takes Name into its Nr column: "K1" is no number.
  TCvdAccessor into(session.Services(), "InsertCommand_Target", table->Handle());
  // A map of one entry: target column 1, Nr, takes source column 2, Name.
  const uint8_t map[] = {2};
  const int32_t r = cursor.CopyRecordsInto(into, 1, map, nullptr);
  EXPECT_LT(r, 0);
  EXPECT_EQ(session.Services().ErrorCode(), r);
  EXPECT_EQ(table->GetRecordCount(), 3);
  // The record begun in the target is given up, so the accessor can be used again.
  EXPECT_EQ(into.State(), TCvdAccessor::kBrowse);
  // Brackets are closed again: the table can be written.
  EXPECT_EQ(table->TryBeginWrite(), 0);
  // Pairs with the successful TryBeginWrite just before.
  table->EndWrite();
}

// ==== update by condition =====================================================

TEST_F(CursorBatch, UpdateChangesTheRecordsThatMeetTheConditionAndStaysOnItsRecord) {
  InsertNumbered(1, 10);
  UseUpdateLanguage();
  TCvdCursor& cursor = OpenOn("Aendern");
  // The update changes Name, the key of the very index the cursor is ordered by, so records move
  // within the index while it runs.
  ASSERT_EQ(cursor.SetIndex("ByName", false), 0);
  ASSERT_EQ(cursor.GotoRecord(4), 4);
  TProgressLog log;
  const TCvdProgress progress{&TProgressLog::Proc, &log};
  EXPECT_EQ(cursor.UpdateRecords(u"Nr > 7", u"Name := Gross", 0, &progress), 3)
      << session.Services().ErrorText();
  EXPECT_EQ(Names(), (std::vector<std::string>{"K1", "K2", "K3", "K4", "K5", "K6", "K7", "Gross",
                                               "Gross", "Gross"}));
  // Record, order and index are the same as before the update, although it had to visit the whole
  // table.
  EXPECT_EQ(cursor.GetRecordNo(), 4);
  EXPECT_EQ(cursor.Accessor().Order(), TCvdAccessor::kOrderIndex);
  EXPECT_EQ(cursor.Accessor().IndexNo(), byName);
  EXPECT_TRUE(cursor.NeedsRefresh());
  // Once per record, so no record was met twice after its key had changed.
  EXPECT_EQ(UpdateSolver().evaluations, 10);
  // The context installed for the update is taken out of the solver again.
  EXPECT_EQ(UpdateSolver().CurrentDbContext(), nullptr);
  ASSERT_FALSE(log.Calls.empty());
  EXPECT_EQ(log.Calls.front(), (std::pair<int32_t, int32_t>{0, 10}));
}

TEST_F(CursorBatch, UpdateRefusesBadTextsForeignAssignmentsAndMissingRights) {
  InsertNumbered(1, 4);
  UseUpdateLanguage();
  TCvdCursor& cursor = OpenOn("Aendern");
  // The answer and the recorded error are kept apart because they can differ: a bad condition
  // answers -44 while the error stays the -7 of the coder.
  struct TCase {
    const char16_t* Condition;
    const char16_t* Assignment;
    uint16_t AccessMode;
    int32_t Answer;
    int16_t Error;
    std::string Text;
  };
  // The third case compiles, but its used set holds only the foreign handle; the error text then
  // joins condition and assignment with "->". In the last case the access mode is 0x0F without the
  // bit 0x02, and the error names the table.
  const TCase cases[] = {
      {u"Nr >", u"Name := X", 0x0F, -44, -7, "Nr >"},
      {u"Nr > 1", u"Name :=", 0x0F, -7, -7, "Name :="},
      {u"Nr > 1", u"Fremd.Name := X", 0x0F, -7, -25, "Nr > 1->Fremd.Name := X"},
      {u"Nr > 1", u"Name := X", 0x0D, -160, -160, "Kunden"},
  };
  for (const TCase& c : cases) {
    // Cleared for each case, so that an error of the case before cannot satisfy the checks.
    session.Services().ClearError();
    table->SetAccessMode(c.AccessMode);
    EXPECT_EQ(cursor.UpdateRecords(c.Condition, c.Assignment, 0, nullptr), c.Answer) << c.Text;
    EXPECT_EQ(session.Services().ErrorCode(), c.Error) << c.Text;
    EXPECT_EQ(session.Services().ErrorText(), c.Text);
    EXPECT_EQ(UpdateSolver().CurrentDbContext(), nullptr);
  }
  table->SetAccessMode(0x0F);
  EXPECT_EQ(Names(), (std::vector<std::string>{"K1", "K2", "K3", "K4"}));
}

TEST_F(CursorBatch, AnUpdateThatStopsEarlyAnswersSixtyAndKeepsWhatItWrote) {
  InsertNumbered(1, 6);
  UseUpdateLanguage();
  TCvdCursor& cursor = OpenOn("Aendern");
  ASSERT_EQ(cursor.GotoRecord(2), 2);
  // A failing assignment on the third matching record.
  EXPECT_EQ(cursor.UpdateRecords(u"Nr < 3", u"Name := Klein", 0, nullptr), 2);
  // "FAIL" fails on the first record it is tried on, so K3 to K6 stay, and so do both records
  // written by the call before.
  EXPECT_EQ(cursor.UpdateRecords(u"Nr > 2", u"Name := FAIL", 0, nullptr), -60);
  EXPECT_EQ(session.Services().ErrorCode(), -7);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Klein", "Klein", "K3", "K4", "K5", "K6"}));
  EXPECT_EQ(cursor.GetRecordNo(), 2);
  // A progress callback that asks to stop.
  TProgressLog log;
  // The first report already asks to stop, so no record is changed; the error is then -114 instead
  // of the -7 of a failed assignment.
  log.StopAt = 0;
  const TCvdProgress progress{&TProgressLog::Proc, &log};
  EXPECT_EQ(cursor.UpdateRecords(u"Nr > 0", u"Name := Neu", 0, &progress), -60);
  EXPECT_EQ(session.Services().ErrorCode(), -114);
  EXPECT_EQ(Names()[2], "K3");
  // Brackets are closed again.
  EXPECT_EQ(table->TryBeginWrite(), 0);
  table->EndWrite();
}

// The update runs in a database context of its own, which only a solver
// that keeps contexts can install.
TEST_F(CursorBatch, WithoutASolverThatKeepsContextsNothingIsUpdated) {
  InsertNumbered(1, 2);
  UseUpdateLanguage();
  // Only the solver is exchanged and the coder stays, so both texts still compile. UpdateSolver()
  // would be a wrong cast from here on.
  session.Services().AttachSolver(NullLanguageFactory().CreateSolver(session.Services()));
  TCvdCursor& cursor = OpenOn("Aendern");
  EXPECT_EQ(cursor.UpdateRecords(u"Nr > 0", u"Name := X", 0, nullptr), -60);
  EXPECT_EQ(Names(), (std::vector<std::string>{"K1", "K2"}));
}

}  // namespace
}  // namespace cvd::test
