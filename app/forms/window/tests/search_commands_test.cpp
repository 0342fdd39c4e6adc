// The data window's searches over a real table of 10^4 records: each finds
// the records the engine finds when asked directly on a cursor of its own;
// the key search and its repetition, the auto number, the full-text search
// over the table's full-text index, search and replace (also one stopped by
// a key violation midway), the sort order and the index list.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/controls_unit.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/forms/window/data_window.h"
#include "app/forms/window/search_commands.h"
#include "app/dialogs/search_dialogs.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/session/api/api_records.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/storage/cache/page_manager.h"
#include "modules/application/module_application.h"
#include "platform/ui/core/application.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::window {
namespace {

using data::TCvdTable;
using data::testing::Column;
using ui::TModalResult;

// Tests the text helpers of the searches by themselves, then the search commands in a real data
// window. For those the fixture creates a database in a temporary directory, fills "KUNDEN" from
// simple formulas, builds its indexes and opens a window on a generated form. Dialogs never wait
// for a user: RunModal is replaced by a function that records the dialog's name and lets the
// test's answer fill it in, and message boxes take scripted answers. Expected hits come mostly
// from a separate engine cursor, so the window's result is compared with the engine's own.
TEST(SearchHelpers, IndexLinesAutoNumberIndexAndReplacementText) {
  struct Row {
    std::string Got, Want;
  };
  // Index lines lose what follows the colon of a field, so "Name:20" becomes "Name". The auto
  // number index is named after the table file without path and extension, except at 5, which
  // gives "sys_Inr". Replacements are split at semicolons outside quotes, empty pieces are
  // dropped, and doubled quotes inside a quoted piece become single ones.
  const Row rows[] = {
      {IndexFieldsLine("Name"), "Name"},
      {IndexFieldsLine("Name:20,Ort"), "Name, Ort"},
      {IndexFieldsLine("Ort,Name:10,Punkte:D"), "Ort, Name, Punkte"},
      {AutoNumberIndexName("C:\\Daten\\Kunden.dat", 3), "Kunden.inr"},
      {AutoNumberIndexName("/daten/Kunden.dat", 1), "Kunden.inr"},
      {AutoNumberIndexName("KUNDEN", 3), "KUNDEN.inr"},
      {AutoNumberIndexName("C:\\Daten\\Kunden.dat", 5), "sys_Inr"},
      {JoinReplacements("Ort := \"X\""), "Ort := \"X\""},
      {JoinReplacements("\"Ort := \"\"A;B\"\"\";Punkte := 1"), "Ort := \"A;B\" , Punkte := 1"},
      {JoinReplacements("A := 1;;B := 2;"), "A := 1 , B := 2"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.Got, row.Want);
}

// The tests rely on this size: 10000 / 100 = 100 records share each value of Punkte, and 10000 /
// 997 leaves 10 with a note.
constexpr int kRecords = 10000;
// Chosen by record number modulo 7, so record 7 gets "Bonn" and record 1 "Köln". Bonn is also
// first in the alphabet, which the sort test uses.
const char* const kCities[] = {"Bonn", "Köln", "Ulm", "Hof", "Gera", "Jena", "Kiel"};

// The application of the test process, current before any data access.
TCvdModuleApplication& SearchApp() {
  // Built on the first call and then shared by the tests of the process.
  static TCvdModuleApplication application;
  application.MakeCurrent();
  return application;
}

class SearchCommandsTest : public ::testing::Test {
 protected:
  // Initialised when the fixture is constructed, so the application is current before SetUp
  // touches the database.
  TCvdModuleApplication& app = SearchApp();
  static std::string DatabaseName() { return "SearchDb"; }
  void SetUp() override {
    controls::InitControlsUnit(unit, 96);
    database = std::make_unique<data::TCvdDatabase>();
    database->SetDatabaseName(DatabaseName());
    database->SetLocation(dir.EngineName());
    database->SystemCatalog = true;
    database->CreateDatabase();
    database->Open();
    const int16_t s = database->SessionHandle;
    ASSERT_EQ(data::testing::CreateTable(
                  s, {"KUNDEN",
                      5,
                      {Column("Nr", ctAutoInc), Column("Name", ctString, 30, data::kCvdFlagNullable),
                       Column("Ort", ctString, 30, data::kCvdFlagNullable),
                       Column("Punkte", ctLongInt, 0, data::kCvdFlagNullable),
                       Column("Notiz", ctMemo, 0, data::kCvdFlagNullable)},
                      {}}),
              0);
    // Has to exist, with its index on "Wort", before the full-text index on KUNDEN is created over
    // it.
    ASSERT_EQ(data::testing::CreateTable(
                  s, {"STICHWORTE", 5, {Column("Wort", ctString, 40), Column("Id", ctAutoInc)}, {}}),
              0);
    {
      // Filling needs no syncs: the files are thrown away with the test.
      struct TNoSync {
        // A member initialiser runs before the constructor body, so the old setting is saved
        // before it is switched off. The destructor restores it even if an ASSERT leaves SetUp
        // early.
        TCvdDurability was = TableDurability();
        TNoSync() { SetTableDurability(TCvdDurability::Off); }
        ~TNoSync() { SetTableDurability(was); }
      } noSync;
      auto fill = Table();
      fill->Open();
      // One transaction: the table is written once, not once per record.
      ASSERT_EQ(CvdEng::StartTransaction(s), 0);
      for (int i = 1; i <= kRecords; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "Kunde%05d", i);
        // Every 997th customer has a note with the rare word.
        fill->AppendRecord({db::TVariant(), name, kCities[i % 7], i % 100,
                            i % 997 == 0 ? db::TVariant("selten gesehen") : db::TVariant()});
      }
      ASSERT_EQ(CvdEng::EndTransaction(s, 1), 0);
      data::TCvdFieldDefs& defs = fill->FieldDefsCvd();
      // The form is later built from these columns, so they are collected while the table is still
      // open.
      for (int i = 0; i < defs.Count(); ++i) columns.push_back({defs[i].Name(), defs[i].DataTypeCvd(), 0, ""});
      fill->Close();
    }
    const int32_t words = Handle(u"STICHWORTE");
    ASSERT_EQ(CvdEng::CreateIndex(words, "ByWort", "Wort", 0, 0, 0), 0) << LastError();
    table = Handle(u"KUNDEN");
    // The key violation test rests on this index: it is what refuses a second record with the same
    // name.
    ASSERT_EQ(CvdEng::CreateIndex(table, "nach_name", "Name", 1, 0, 0), 0) << LastError();
    ASSERT_EQ(CvdEng::CreateIndex(table, "nach_ort", "Ort,Name:10", 0, 0, 0), 0) << LastError();
    ASSERT_EQ(CvdEng::CreateFullTextIndex(table, "ft_Notiz", "Notiz", "STICHWORTE", nullptr), 0) << LastError();
    Open();
  }
  void TearDown() override {
    delete window;
    // Lets events still waiting after the window's deletion run before the database goes away.
    ui::TApplication::ProcessMessages();
    EXPECT_EQ(prompts.AnswersLeft(), 0u);
    database.reset();
  }
  int32_t Handle(const char16_t* name) {
    return database->OpenTableHandle(name, u"", 0, database->TableOpenMode(false, 15, data::TCvdFlushMode::tfmDefault));
  }
  // Appended to the index assertions, so a failure shows the engine's code and text. The length
  // 255 leaves room for the closing zero in the buffer.
  std::string LastError() const {
    int16_t code = 0;
    char text[256] = {};
    CvdEng::GetLastError(database->SessionHandle, code, text, 255);
    return std::to_string(code) + " " + text;
  }
  // Returns a table component that is set up but not open; SetUp opens its own, the window opens
  // the one it is given.
  std::unique_ptr<TCvdTable> Table() {
    auto t = std::make_unique<TCvdTable>();
    t->SetDatabaseName(DatabaseName());
    t->SetTableName("KUNDEN");
    return t;
  }
  void Open() {
    forms::TLmxMask mask;
    mask.BuildCardMask(&columns);
    // The form is made from the table's own columns, written to the temporary directory and then
    // loaded back, so the window goes through its normal way of opening a form.
    const std::string file = (std::filesystem::path(dir.Native()) / "Kunden.frm").string();
    forms::WriteFormFile(mask, file);
    // A plain pointer that TearDown deletes.
    window = new TLmxDataWindow({unit, prompts, clipboard, nullptr});
    window->SetDataSet(Table());
    window->SetRights(frAppend | frEdit | frDelete);
    window->LoadForm(file);
    window->OpenDataSets();
    window->AttachDataSetEvents({});
    window->RunOnOpen();
    window->Searches().RunModal = [this](QDialog& dialog) {
      shown.push_back(dialog.objectName().toStdString());
      // With no answer set the dialog counts as cancelled, so a test may open one only to see that
      // it appears.
      return answer ? answer(dialog) : int(QDialog::Rejected);
    };
  }
  // The records meeting Condition, as the engine marks them on a cursor of
  // its own.
  std::vector<int32_t> EngineMatches(const std::u16string& condition) {
    const int16_t c = CvdEng::OpenCursor(table, "probe");
    EXPECT_GT(c, 0);
    const int32_t n = CvdEng::MarkByCondition(c, condition.c_str(), 1, nullptr);
    // A negative result, as for a condition the engine refuses, gives an empty list instead of a
    // huge size. Tests that expect hits therefore check that the list isn't empty or has the right
    // length.
    std::vector<int32_t> marks(static_cast<size_t>(std::max(n, 0)));
    CvdEng::GetMarks(c, marks);
    CvdEng::CloseCursor(c);
    return marks;
  }
  std::vector<int32_t> WindowMarks() {
    const int32_t c = window->DataSet()->CursorHandle;
    std::vector<int32_t> marks(static_cast<size_t>(CvdEng::GetMarkCount(c)));
    CvdEng::GetMarks(c, marks);
    // Sorted by record number, so the comparison doesn't depend on the order in which marks are
    // returned.
    std::sort(marks.begin(), marks.end());
    return marks;
  }
  // The index list's tag of the index Name: its definition's place + 1.
  int Tag(const std::string& name) { return window->DataSet()->IndexDefs().IndexOf(name) + 1; }
  std::string Field(const char* name) { return window->DataSet()->FieldByName(name).AsString(); }
  int32_t RecordNo() { return window->DataSet()->GetRecordNumber(); }
  TLmxSearchCommands& Searches() { return window->Searches(); }
  // The condition dialog answers with Condition typed directly, Action
  // chosen and the restrict box as given.
  void AnswerCondition(const QString& condition, int action, bool restrict) {
    // Captures copies, because the function runs later, when the dialog opens and the arguments
    // are gone.
    answer = [=](QDialog& dialog) {
      // Casting to a reference throws if another dialog opens, so a wrong dialog can't pass
      // unnoticed. The other answers do the same.
      auto& d = dynamic_cast<shell::TLmxByConditionDialog&>(dialog);
      d.UseSearchConditionCheckBox->setChecked(true);
      d.SearchConditionMemo->setPlainText(condition);
      d.SetActionIndex(action);
      d.SwitchCheckBox->setChecked(restrict);
      return int(QDialog::Accepted);
    };
  }

  // Declared before the members that use its files, so it is destroyed after them.
  testing_support::TTempDirectory dir;
  std::unique_ptr<data::TCvdDatabase> database;
  int32_t table = 0;
  controls::TLmxControls unit;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeClipboard clipboard;
  std::vector<forms::TFormColumn> columns;
  TLmxDataWindow* window = nullptr;
  // Stays in force until replaced, so a later dialog in the same test gets the same answer.
  std::function<int(QDialog&)> answer;
  std::vector<std::string> shown;
};

TEST_F(SearchCommandsTest, AConditionSearchFindsWhatTheEngineFinds) {
  // By the fill formulas the first match is customer 142, since 142 % 100 = 42 and 142 % 7 = 2
  // picks "Ulm"; the next is 842. Fifteen records match in all.
  const std::vector<int32_t> expected = EngineMatches(u"Punkte = 42 und Ort = \"Ulm\"");
  ASSERT_FALSE(expected.empty());
  // Action 0 goes to the first match and leaves the marks alone.
  AnswerCondition(QStringLiteral("Punkte = 42 und Ort = \"Ulm\""), 0, true);
  window->Commands().Action("ActSearchByCondition").Execute();
  EXPECT_EQ(shown, std::vector<std::string>{"LmxByConditionDialog"});
  EXPECT_EQ(RecordNo(), expected.front());
  EXPECT_TRUE(WindowMarks().empty());
  // Action 1 marks them all and shows only them, also when the record
  // shown is none of them.
  window->DataSet()->First();
  AnswerCondition(QStringLiteral("Punkte = 42 und Ort = \"Ulm\""), 1, true);
  window->Commands().Action("ActSearchByCondition").Execute();
  // While the view is restricted, RecordCount counts only the records shown.
  EXPECT_EQ(window->DataSet()->RecordCount(), static_cast<int>(expected.size()));
  // Find next now steps through the marked records.
  window->Commands().Action("ActViewAllRecords").Execute();
  EXPECT_EQ(WindowMarks(), expected);
  // Record 1 is no match, so the first step has to land on the first marked record and the second
  // step on the next one.
  window->DataSet()->First();
  window->Commands().Action("ActSearchFindNext").Execute();
  EXPECT_EQ(RecordNo(), expected[0]);
  window->Commands().Action("ActSearchFindNext").Execute();
  EXPECT_EQ(RecordNo(), expected[1]);
  EXPECT_EQ(shown.size(), 2u) << "find next opened no dialog";
}

TEST_F(SearchCommandsTest, FindNextBeforeAnySearchOpensTheConditionDialog) {
  window->Commands().Action("ActSearchFindNext").Execute();
  EXPECT_EQ(shown, std::vector<std::string>{"LmxByConditionDialog"});
  // Even a cancelled dialog can still be inspected through Searches.
  EXPECT_EQ(Searches().ConditionDialog()->PageControl->currentIndex(), 0);
}

TEST_F(SearchCommandsTest, AKeySearchGoesWhereTheEngineGoesAndFindNextFollowsItsIndex) {
  // The index list item of "nach_name" (tag 1) asks for the key.
  prompts.Expect(std::optional<QString>(QStringLiteral("Kunde05000")));
  Searches().SearchIndexList(Tag("nach_name"));
  EXPECT_EQ(prompts.Prompts().back(), "Input Suchen: Suchen nach Name");
  EXPECT_EQ(Field("Name"), "Kunde05000");
  EXPECT_EQ(window->Searches().LastSearchIndex, "nach_name");
  {
    const int16_t c = CvdEng::OpenCursor(table, "probe");
    uint8_t exact = 0;
    // Asks the engine for the same key on a cursor of its own; both have to reach the same record
    // number.
    EXPECT_EQ(CvdEng::FindKey(c, "nach_name", u"Kunde05000", exact), RecordNo());
    CvdEng::CloseCursor(c);
  }
  // Shown in the order of "nach_ort", find next still moves by name.
  Searches().ApplySortItem(Tag("nach_ort"));
  ASSERT_EQ(window->DataSet()->IndexName(), "nach_ort");
  window->Commands().Action("ActSearchFindNext").Execute();
  // In the order of "nach_ort" the neighbour would be Kunde05007, the next customer from Ulm.
  // Reaching Kunde05001 shows that the step followed the name index, while the display order
  // stayed as it was.
  EXPECT_EQ(Field("Name"), "Kunde05001");
  EXPECT_EQ(window->DataSet()->IndexName(), "nach_ort");
  // A key past every name does not move and says nothing; the edit offers
  // the last text.
  const int32_t before = RecordNo();
  // A result below 1 means that no record was found.
  EXPECT_LT(Searches().KeySearch("nach_name", "Zz"), 1);
  EXPECT_EQ(RecordNo(), before);
  // An empty optional stands for an input box that was cancelled.
  prompts.Expect(std::optional<QString>());
  Searches().SearchIndexList(Tag("nach_name"));
  // A tag outside the indexes does nothing.
  Searches().SearchIndexList(9);
  // Only the two calls with a valid tag asked for a key; neither KeySearch nor the unknown tag
  // prompted.
  EXPECT_EQ(prompts.Prompts().size(), 2u);
}

TEST_F(SearchCommandsTest, TheAutoNumberSearchUsesTheTablesNumberIndex) {
  prompts.Expect(std::optional<QString>(QStringLiteral("7654")));
  window->Commands().Action("ActSearchRecordId").Execute();
  EXPECT_EQ(prompts.Prompts().back(), "Input Suchen: Suchen nach Auto-Nummer");
  EXPECT_EQ(Field("Nr"), "7654");
  EXPECT_EQ(Field("Name"), "Kunde07654");
  // Numbers end at 10000, so this one is missing. Two answers are queued in the order of use: the
  // number typed, then OK for the message.
  prompts.Expect(std::optional<QString>(QStringLiteral("20000")));
  prompts.Expect(TModalResult::Ok);
  window->Commands().Action("ActSearchRecordId").Execute();
  EXPECT_EQ(prompts.Prompts().back(), "MessageBox Information: Kein passender Datensatz gefunden.");
  EXPECT_EQ(Field("Nr"), "7654");
}

TEST_F(SearchCommandsTest, AFullTextSearchMarksTheEnginesHits) {
  std::vector<int32_t> expected;
  {
    const int16_t c = CvdEng::OpenCursor(table, "probe");
    TCvdFullTextSearch search;
    search.WordTable = u"ft_Notiz";
    search.SearchText = u"selten";
    std::array<uint8_t, kFullTextSearchSize> request{};
    // The engine takes the request as a block of bytes of fixed size, so the search is encoded
    // first.
    EncodeFullTextSearch(search, request);
    ASSERT_EQ(CvdEng::SearchFullText(c, request, 0, 0), 0);
    expected.resize(static_cast<size_t>(CvdEng::GetMarkCount(c)));
    CvdEng::GetMarks(c, expected);
    std::sort(expected.begin(), expected.end());
    CvdEng::CloseCursor(c);
  }
  // Notes stand at 997, 1994 and so on up to 9970, which makes ten.
  ASSERT_EQ(expected.size(), static_cast<size_t>(kRecords / 997));
  answer = [](QDialog& dialog) {
    auto& d = dynamic_cast<shell::TLmxFulltextSearchDialog&>(dialog);
    EXPECT_EQ(d.KeywordTablesComboBox->count(), 1);
    EXPECT_EQ(d.KeywordTablesComboBox->currentText(), QStringLiteral("ft_Notiz"));
    d.KeyWordEdit[0]->setText(QStringLiteral("selten"));
    return int(QDialog::Accepted);
  };
  // Yes restricts the view to the hits, which is why the record count is 10 afterwards.
  prompts.Expect(TModalResult::Yes);
  window->Commands().Action("ActSearchByKeyword").Execute();
  EXPECT_EQ(prompts.Prompts().back(),
            "MessageBox Bestätigen: Es wurden 10 Datensätze gefunden. Wollen Sie die Anzeige auf diese "
            "Datensätze beschränken?");
  EXPECT_EQ(window->DataSet()->RecordCount(), 10);
  window->Commands().Action("ActViewAllRecords").Execute();
  // Showing every record again lifts the restriction but keeps the marks.
  EXPECT_EQ(WindowMarks(), expected);
  // No hit: said, and every record shown as before.
  answer = [](QDialog& dialog) {
    dynamic_cast<shell::TLmxFulltextSearchDialog&>(dialog).KeyWordEdit[0]->setText(QStringLiteral("nirgends"));
    return int(QDialog::Accepted);
  };
  prompts.Expect(TModalResult::Ok);
  EXPECT_EQ(Searches().FullTextSearch(), 0);
  EXPECT_EQ(prompts.Prompts().back(), "MessageBox Information: Kein passender Datensatz gefunden.");
}

TEST_F(SearchCommandsTest, ReplaceChangesExactlyTheRecordsTheEngineFinds) {
  const std::vector<int32_t> expected = EngineMatches(u"Punkte = 7");
  ASSERT_EQ(expected.size(), static_cast<size_t>(kRecords / 100));
  window->DataSet()->SetRecordNumber(5);
  // The second replacement is wrapped in quotes and the first is not; both forms must be accepted
  // in one list.
  EXPECT_EQ(Searches().ReplaceFields("Punkte = 7", "Ort := \"Neustadt\";\"Punkte := 107\""),
            static_cast<int32_t>(expected.size()));
  EXPECT_EQ(EngineMatches(u"Ort = \"Neustadt\""), expected);
  // The fill gives Punkte from 0 to 99 and no city "Neustadt", so records found by these values
  // can only come from the replacement.
  EXPECT_EQ(EngineMatches(u"Punkte = 107"), expected);
  EXPECT_EQ(RecordNo(), 5) << "the record shown stays";
  // Texts that do not compile change nothing.
  auto message = [&](const std::string& condition, const std::string& replacement) {
    try {
      Searches().ReplaceFields(condition, replacement);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // A hundred records now have 107, so the error comes from the replacement text and not from an
  // empty match.
  EXPECT_NE(message("Punkte = 107", "Ort := (((").find("Fehler in der Ersetzungvorschrift Ort := ((("),
            std::string::npos);
  EXPECT_NE(message("Punkte = = 107", "Ort := \"Y\"").find("Fehler in der Filterbedingung Punkte = = 107"),
            std::string::npos);
  EXPECT_TRUE(EngineMatches(u"Ort = \"Y\"").empty());
}

TEST_F(SearchCommandsTest, AReplaceStoppedByAKeyViolationLeavesEachRecordWhole) {
  // Every name is unique: the second record given the same name is refused.
  const std::vector<int32_t> matching = EngineMatches(u"Punkte = 3");
  std::string what;
  try {
    Searches().ReplaceFields("Punkte = 3", "Ort := \"Doppel\" , Name := \"Gleich\"");
  } catch (const std::exception& e) {
    what = e.what();
  }
  // The error names the record that was refused, not the first one changed.
  EXPECT_NE(what.find("Datensatz " + std::to_string(matching[1])), std::string::npos) << what;
  // The first record is changed whole, the refused one and the rest not at
  // all.
  EXPECT_EQ(EngineMatches(u"Ort = \"Doppel\""), std::vector<int32_t>{matching[0]});
  EXPECT_EQ(EngineMatches(u"Name = \"Gleich\""), std::vector<int32_t>{matching[0]});
  // Through the command the failure is said with its text.
  answer = [](QDialog& dialog) {
    auto& d = dynamic_cast<shell::TLmxSearchReplaceDialog&>(dialog);
    d.MemoCondition->setPlainText(QStringLiteral("Punkte = 3"));
    // The first match already has this name from the run above, so the second is refused again.
    d.ListBoxExpressionList->addItem(QStringLiteral("Name := \"Gleich\""));
    return int(QDialog::Accepted);
  };
  prompts.Expect(TModalResult::Ok);
  window->Commands().Action("ActSearchReplace").Execute();
  // Searching backwards from 0 tests that the message starts with this title.
  EXPECT_EQ(prompts.Prompts().back().rfind("MessageBox Fehler: ", 0), 0u);
  EXPECT_EQ(prompts.Prompts().back().back(), '.');
}

TEST_F(SearchCommandsTest, TheSortOrderComesFromTheIndexList) {
  QComboBox* combo = window->Commands().Resource().SortOrderComboBox;
  const int byName = Tag("nach_name"), byPlace = Tag("nach_ort");
  // One row for each index plus "[Unsortiert]" at the top.
  ASSERT_EQ(combo->count(), window->DataSet()->IndexDefs().Count() + 1);
  EXPECT_EQ(combo->itemText(0), QStringLiteral("[Unsortiert]"));
  EXPECT_EQ(combo->itemText(byName), QStringLiteral("Name"));
  EXPECT_EQ(combo->itemText(byPlace), QStringLiteral("Ort, Name"));
  answer = [](QDialog& dialog) {
    auto& list = *dynamic_cast<shell::TLmxIndexDialog&>(dialog).ListBoxIndexes;
    // The same dialog class serves more than one purpose, so the title is checked along with its
    // content.
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Sortierung festlegen"));
    EXPECT_EQ(list.count(), dialog.parentWidget()->findChild<QComboBox*>("SortOrderComboBox")->count());
    // The table starts unsorted, so the dialog must open with the first row chosen.
    EXPECT_EQ(list.currentRow(), 0);
    // The last row belongs to "nach_ort", as the index name and the combo row confirm below.
    list.setCurrentRow(list.count() - 1);
    return int(QDialog::Accepted);
  };
  window->Commands().Action("ActViewSortorder").Execute();
  EXPECT_EQ(window->DataSet()->IndexName(), "nach_ort");
  EXPECT_EQ(combo->currentIndex(), byPlace);
  window->DataSet()->First();
  EXPECT_EQ(Field("Ort"), "Bonn");
  // An unknown name leaves the order and the record; the combo shows
  // "[Unsortiert]".
  window->DataSet()->SetRecordNumber(17);
  // Works from record 17 so that an unwanted move to the first record would be noticed.
  Searches().SetSortOrder("gibtsnicht");
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_EQ(RecordNo(), 17);
  Searches().SetSortOrder("nach_name");
  EXPECT_EQ(combo->currentIndex(), byName);
  // A known index, in contrast, moves from record 17 to the first record of the new order.
  EXPECT_EQ(Field("Name"), "Kunde00001");
}

}  // namespace
}  // namespace cvd::window
