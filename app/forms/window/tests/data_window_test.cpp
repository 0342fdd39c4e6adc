// The data window over a real directory database: a generated card form
// opens over its table; the navigation moves the controls and the status
// bar; the record modes, duplicating, discarding, deleting and the last
// values change the table as a second session reads it; a refused post
// keeps the user's values; the close rules, the window messages, the
// frame's hooks and the table tools.
#include "app/forms/window/data_window.h"

#include <gtest/gtest.h>

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTableView>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/labels.h"
#include "app/forms/controls/structure.h"
#include "app/forms/controls/edits.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "modules/scripting/scripting.h"
#include "platform/os/file.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/fonts.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::window {
namespace {

using data::TCvdTable;
using cvd::dtString;
using data::testing::Column;
using db::TDataSetState;
using ui::TModalResult;

// Receives the window's posted messages.
class TMainFormDouble : public QObject {
 public:
  // Each entry is message number, WParam and LParam, in order of arrival. The window command test
  // compares the whole vector, so an extra or reordered message fails it too.
  std::vector<std::tuple<int, intptr_t, intptr_t>> Messages;
  bool event(QEvent* e) override {
    // The cast below relies on the event type alone. Whatever reaches this object in the user
    // range has to be a TUserMessageEvent; any other event class posted with such a type would be
    // read as the wrong object.
    if (e->type() >= QEvent::User && e->type() < QEvent::MaxUser) {
      auto* m = static_cast<ui::TUserMessageEvent*>(e);
      Messages.emplace_back(m->Number(), m->WParam(), m->LParam());
      return true;
    }
    // Events outside the user range go on to QObject, which still has to handle its own, such as
    // timers and deferred deletion.
    return QObject::event(e);
  }
};

// Stands in for the form designer. It answers true to each key, which marks the key as taken, and
// keeps the key codes so a test can see what was handed over.
class TDesignSink : public IDesignKeySink {
 public:
  std::vector<int> Keys;
  bool DesignKeyDown(QKeyEvent& event) override {
    Keys.push_back(event.key());
    return true;
  }
};

// Records every hook of the frame the window calls.
void RecordHooks(TDataWindowHooks& hooks, std::vector<std::string>& calls) {
  // The lambdas hold calls by reference, so the vector has to stay alive for as long as one of
  // these hooks can still run. Hooks with a text argument append it after a blank, for example
  // "RunMacro Start".
  hooks.OnRunMacro = [&calls](TLmxDataWindow&, const std::string& name) {
    calls.push_back("RunMacro " + name);
  };
  hooks.OnModuleReady = [&calls](TLmxDataWindow&, scripting::TCvdMelloModule&) {
    calls.push_back("ModuleReady");
  };
  hooks.OnShowSettings = [&calls](TLmxDataWindow&) { calls.push_back("ShowSettings"); };
  hooks.OnSetupPrinter = [&calls](TLmxDataWindow&) { calls.push_back("SetupPrinter"); };
  hooks.OnShowInfo = [&calls](TLmxDataWindow&) { calls.push_back("ShowInfo"); };
  hooks.OnShowProductInfo = [&calls](TLmxDataWindow&) { calls.push_back("ShowProductInfo"); };
  hooks.OnDial = [&calls](TLmxDataWindow&, const std::string& n) { calls.push_back("Dial " + n); };
}

// The two-page column form of a grid over Columns.
std::unique_ptr<forms::TLmxMask> GridColumns(const std::vector<forms::TFormColumn>& columns) {
  auto form = std::make_unique<forms::TLmxMask>();
  form->BuildTableMask(&columns, true);
  return form;
}

// Every test gets a fresh table KUNDEN with Meier, Schulz and Weber and a card form file generated
// from its columns. Open() puts the window over both. Tests act through Run() and Type() and then
// compare three views of the data: Shown() for the control, Field() for the window's record and
// Stored() for what another session reads.
class DataWindowTest : public data::testing::TComponentsTest {
 protected:
  void SetUp() override {
    TComponentsTest::SetUp();
    // The window works with this unit, and the tests that move controls use it again to turn
    // pixels into the units of the form file, so it has to be initialised before a window is
    // opened.
    controls::InitControlsUnit(unit, 96);
    // The check constraint gives the tests a post the engine refuses. An empty Ort passes by the
    // first half and "Bonn" by the second, while "Verboten" fails both.
    MakeTable({"KUNDEN",
               5,
               {Column("Nr", ctAutoInc), Column("Name", ctString, 30, data::kCvdFlagNullable),
                Column("Ort", ctString, 30, data::kCvdFlagNullable)},
               {{"ck_Ort", u"[Ort] IS NULL OR [Ort] <> 'Verboten'"}}});
    auto fill = Table();
    // Nr gets an empty variant because it is an auto number. The tests rely on this order of
    // entry: Meier is record 1 with Nr 1, Schulz is 2 and Weber is 3.
    fill->Open();
    fill->AppendRecord({db::TVariant(), "Meier", "Bonn"});
    fill->AppendRecord({db::TVariant(), "Schulz", "Köln"});
    fill->AppendRecord({db::TVariant(), "Weber", "Ulm"});
    // The generated card form of the table.
    std::vector<forms::TFormColumn> columns;
    // One form column for each table field, in table order. The card form built from them has the
    // edits NrEdit, NameEdit and OrtEdit, the names Edit() puts together.
    data::TCvdFieldDefs& defs = fill->FieldDefsCvd();
    for (int i = 0; i < defs.Count(); ++i)
      columns.push_back({defs[i].Name(), defs[i].DataTypeCvd(), 0, ""});
    fill->Close();
    forms::TLmxMask mask;
    mask.BuildCardMask(&columns);
    formFile = (std::filesystem::path(dir.Native()) / "Kunden.frm").string();
    forms::WriteFormFile(mask, formFile);
  }
  void TearDown() override {
    // A test that closes or deletes the window itself has to set the pointer to null, otherwise it
    // would be deleted twice here. The window goes before the base class tears down, because its
    // table belongs to the test database.
    delete window;
    ui::TApplication::ProcessMessages();
    // An answer that no prompt fetched fails the test. This makes every prompts.Expect() also a
    // check that the question or message really came.
    EXPECT_EQ(prompts.AnswersLeft(), 0u);
    TComponentsTest::TearDown();
  }

  // The table comes back closed. The database name picks the session: "Test" is the fixture's own,
  // and another name needs a TCvdDatabase of that name opened first.
  std::unique_ptr<TCvdTable> Table(const std::string& database = "Test") {
    auto t = std::make_unique<TCvdTable>();
    t->SetDatabaseName(database);
    t->SetTableName("KUNDEN");
    return t;
  }
  // The window gets the fixture's own prompts, clipboard and main form double, which is how a test
  // can script answers and look at the results. They outlive the window, since TearDown deletes it
  // before the members go.
  TDataWindowEnv Env() { return {unit, prompts, clipboard, &mainForm}; }
  void Open(std::uint8_t rights = frAppend | frEdit | frDelete) {
    window = OpenDataWindow(Env(), Table(), rights, formFile);
    ASSERT_NE(window, nullptr);
    window->show();
    // Qt gives a widget the real focus only inside the active window. Without this the setFocus()
    // calls in the tests would move nothing, and neither the clipboard commands nor the handover
    // of typed text could be checked.
    QApplication::setActiveWindow(window);
  }
  // The Name column of every record, as a second session reads it.
  std::string Stored() {
    // A separate database object on the same directory reads through the engine and not through
    // the window's record, so typed but unposted values do not appear. Names are joined in table
    // order with a semicolon after each: the fresh table gives "Meier;Schulz;Weber;" and an empty
    // one gives "".
    data::TCvdDatabase second;
    second.SetDatabaseName("Zweite");
    second.SetLocation(dir.EngineName());
    second.Open();
    auto reader = Table("Zweite");
    reader->Open();
    std::string out;
    for (reader->First(); !reader->Eof(); reader->Next())
      out += reader->FieldByName("Name").AsString() + ";";
    reader->Close();
    return out;
  }
  // Gives null when no control has that name or when it is something other than an edit, such as a
  // placeholder. The name has to match in case as well.
  controls::TLmxEdit* Edit(const std::string& field) {
    return dynamic_cast<controls::TLmxEdit*>(window->Form().FindControl(field + "Edit"));
  }
  QString Shown(const std::string& field) { return Edit(field)->ControlText(); }
  // The panels as the tests use them: 0 is the mark, 1 the sequence number, 2 the record number, 3
  // the record count and 4 which records are in view.
  QString Panel(int i) {
    return window->Commands().Resource().StatusPanels[static_cast<size_t>(i)]->text();
  }
  // The result is false when the command is disabled, so a test can tell a refused command from
  // one that ran.
  bool Run(const char* action) { return window->Commands().Action(action).Execute(); }
  // Selecting the old text first makes the keys replace it instead of adding to it. The focus
  // stays in the edit afterwards, so a test that reads Field() next first moves the focus to
  // another edit, which hands the text to the field.
  void Type(const std::string& field, const QString& text) {
    controls::TLmxEdit* edit = Edit(field);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
  // Reads the window's current record, including changes not yet posted. It can differ from
  // Shown() while the user is still typing and from Stored() until the post.
  std::string Field(const std::string& name) {
    return window->DataSet()->FieldByName(name).AsString();
  }

  controls::TLmxControls unit;
  // Answers are queued with Expect() and used up in order; Prompts() keeps the text of what was
  // asked, with the kind of prompt and the caption in front.
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeClipboard clipboard;
  TMainFormDouble mainForm;
  std::string formFile;
  // Belongs to the fixture while it is set; TearDown deletes it. Tests that build a window by hand
  // store it here too, because Run(), Edit() and the other helpers go through this pointer.
  TLmxDataWindow* window = nullptr;
};

TEST_F(DataWindowTest, AGeneratedCardFormOpensAndNavigationMovesTheControlsAndTheStatusBar) {
  Open();
  EXPECT_EQ(window->Form().FormVersion(), 59);
  // A form with a single page is shown without a page control; the test with three pages checks
  // the other case.
  EXPECT_EQ(window->Form().PageControl(), nullptr);
  // The generated form names page 1 as its table page.
  EXPECT_EQ(window->State().TablePage, 1);
  // With only one page the table page and the form page are the same. With more pages the form
  // page becomes the first one that is not the table page.
  EXPECT_EQ(window->State().FormPage, 1);
  EXPECT_TRUE(window->Form().FormErrors().empty());
  ASSERT_NE(Edit("Name"), nullptr);
  EXPECT_EQ(Shown("Name"), QStringLiteral("Meier"));
  EXPECT_EQ(Panel(1), QStringLiteral("Sequenznummer 1"));
  EXPECT_EQ(Panel(2), QStringLiteral("Satznummer 1"));
  EXPECT_EQ(Panel(3), QString::fromUtf8("Datensätze 3"));
  EXPECT_EQ(Panel(4), QStringLiteral("Alle"));

  ASSERT_TRUE(Run("ActSearchNext"));
  EXPECT_EQ(Shown("Name"), QStringLiteral("Schulz"));
  EXPECT_EQ(Panel(2), QStringLiteral("Satznummer 2"));
  Run("ActSearchLast");
  EXPECT_EQ(Shown("Ort"), QStringLiteral("Ulm"));
  EXPECT_EQ(Panel(1), QStringLiteral("Sequenznummer 3"));
  Run("ActSearchNext");  // outside the append mode the last record stays
  EXPECT_EQ(Shown("Name"), QStringLiteral("Weber"));
  // Still three records, so Next on the last one did not add an empty record as it would in the
  // append mode.
  EXPECT_EQ(window->DataSet()->RecordCount(), 3);
  Run("ActSearchPrevious");
  EXPECT_EQ(Shown("Name"), QStringLiteral("Schulz"));
  Run("ActSearchFirst");
  EXPECT_EQ(Shown("Name"), QStringLiteral("Meier"));

  // The record-number jump: a number in range moves, one outside shows the
  // range with the current count, a text that is no number does nothing.
  prompts.Expect(std::optional<QString>(QStringLiteral("3")));
  Run("ActSearchRecordNo");
  EXPECT_EQ(Shown("Name"), QStringLiteral("Weber"));
  EXPECT_EQ(Panel(2), QStringLiteral("Satznummer 3"));
  // The two values just outside the range 1 to 3. Each round uses up two answers: the text for the
  // input box and the OK for the message that follows.
  for (const char* bad : {"0", "4"}) {
    prompts.Expect(std::optional<QString>(QString::fromUtf8(bad)));
    prompts.Expect(TModalResult::Ok);
    Run("ActSearchRecordNo");
    EXPECT_EQ(prompts.Prompts().back(),
              "MessageBox Information: Die Satznummer muss zwischen 1 und 3 liegen.");
  }
  prompts.Expect(std::optional<QString>(QStringLiteral("drei")));
  Run("ActSearchRecordNo");
  // The input box is still the last prompt, so the text "drei" brought up no message box after it.
  EXPECT_EQ(prompts.Prompts().back(), "Input Suchen: Suchen nach Satznummer");
  EXPECT_EQ(Shown("Name"), QStringLiteral("Weber"));

  // Ctrl+Home and Ctrl+End go to the first and the last record.
  window->setFocus();
  QTest::keyClick(window, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(Shown("Name"), QStringLiteral("Meier"));
}

TEST_F(DataWindowTest, EditTypePostChangesTheTableAndBrowsingRefusesTyping) {
  Open();
  // Browse mode: the source does not start editing.
  Type("Name", QStringLiteral("Fremd"));
  // The keys reached the edit, but the dataset did not go into the edit state, which is what keeps
  // browsing from changing a record.
  EXPECT_EQ(window->DataSet()->State(), TDataSetState::dsBrowse);

  // The command is a switch: the first run turns the edit mode on, the second further down turns
  // it off and posts.
  ASSERT_TRUE(Run("ActEditEditRecords"));
  EXPECT_TRUE(window->State().EditMode);
  EXPECT_TRUE(window->Commands().Action("ActEditEditRecords").Checked());
  Type("Name", QStringLiteral("Neumann"));
  // Leaving the edit moves its text into the field. The dataset is then in the edit state but
  // nothing is stored yet.
  Edit("Ort")->setFocus();
  EXPECT_EQ(window->DataSet()->State(), TDataSetState::dsEdit);
  ASSERT_TRUE(Run("ActEditEditRecords"));
  EXPECT_FALSE(window->State().EditMode);
  EXPECT_EQ(window->DataSet()->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Stored(), "Neumann;Schulz;Weber;");
}

TEST_F(DataWindowTest, AppendCloneAndEscBehaveAsTheirCommandsSay) {
  Open();
  // Starting on the second record makes the remembered position 2, which could not be told from a
  // default if the test began on record 1.
  Run("ActSearchNext");  // on Schulz
  ASSERT_TRUE(Run("ActEditAppendRecords"));
  EXPECT_TRUE(window->State().AppendMode);
  EXPECT_EQ(window->DataSet()->State(), TDataSetState::dsInsert);
  EXPECT_EQ(window->Records().RecordNoBeforeAppend, 2);
  Type("Name", QStringLiteral("Neu1"));
  // Next at the end in append mode posts and starts another record.
  Run("ActSearchNext");
  // Again in the insert state: Neu1 has been posted and this is the next, still empty record.
  EXPECT_EQ(window->DataSet()->State(), TDataSetState::dsInsert);
  Type("Name", QStringLiteral("Neu2"));
  ASSERT_TRUE(Run("ActEditAppendRecords"));
  EXPECT_FALSE(window->State().AppendMode);
  EXPECT_EQ(Stored(), "Meier;Schulz;Weber;Neu1;Neu2;");

  // Esc in a new record, answered OK: back to the record before appending.
  Run("ActSearchFirst");
  // Appending now starts from Meier, so that is the record undoing has to return to.
  Run("ActEditAppendRecords");
  Type("Name", QStringLiteral("Verworfen"));
  prompts.Expect(TModalResult::Ok);
  ASSERT_TRUE(Run("ActEditUndoRecord"));
  EXPECT_EQ(
      prompts.Prompts().back(),
      "MessageBox Bestätigen: Wollen Sie die Änderungen am aktuellen Datensatz zurücknehmen?");
  EXPECT_EQ(Shown("Name"), QStringLiteral("Meier"));
  // Undoing dropped the record but left the append mode on. The command is a switch, so this run
  // turns the mode off; had undo already ended it, the mode would come on here and the next check
  // would fail.
  Run("ActEditAppendRecords");  // leaves the append mode, nothing to post
  EXPECT_FALSE(window->State().AppendMode);

  // Esc in edit mode: answered Cancel keeps the typing, OK restores the
  // record and the edit mode stays.
  Run("ActEditEditRecords");
  Type("Name", QStringLiteral("Anders"));
  // Moves "Anders" from the edit into the field, so that the field can be checked after the
  // Cancel.
  Edit("Ort")->setFocus();
  prompts.Expect(TModalResult::Cancel);
  Run("ActEditUndoRecord");
  EXPECT_EQ(Field("Name"), "Anders");
  prompts.Expect(TModalResult::Ok);
  Run("ActEditUndoRecord");
  EXPECT_EQ(Shown("Name"), QStringLiteral("Meier"));
  EXPECT_TRUE(window->State().EditMode);
  Run("ActEditEditRecords");

  // Clone: a copy of the current record in append mode, posted on leaving.
  Run("ActSearchLast");  // Neu2
  ASSERT_TRUE(Run("ActEditCloneRecord"));
  EXPECT_TRUE(window->State().AppendMode);
  EXPECT_EQ(Shown("Name"), QStringLiteral("Neu2"));
  Run("ActEditAppendRecords");
  EXPECT_EQ(Stored(), "Meier;Schulz;Weber;Neu1;Neu2;Neu2;");
  // One question for undoing in the append mode and two in the edit mode. Switching modes, cloning
  // and posting asked nothing.
  EXPECT_EQ(prompts.Prompts().size(), 3u);
}

TEST_F(DataWindowTest, DeleteAsksAndTheTableAndTheWindowAgree) {
  Open();
  Run("ActSearchNext");
  prompts.Expect(TModalResult::Cancel);
  Run("ActEditDeleteRecord");
  EXPECT_EQ(Stored(), "Meier;Schulz;Weber;");
  prompts.Expect(TModalResult::Ok);
  Run("ActEditDeleteRecord");
  EXPECT_EQ(Stored(), "Meier;Weber;");
  // Weber has moved up into the place of the deleted Schulz and is now the current record.
  EXPECT_EQ(Shown("Name"), QStringLiteral("Weber"));
  EXPECT_EQ(Panel(3), QString::fromUtf8("Datensätze 2"));

  // A record another session deleted under the window.
  {
    // The inner block closes the second session before the window goes on. Its last record is
    // Weber, since Schulz is already gone, and that is the very record the window stands on.
    data::TCvdDatabase second;
    second.SetDatabaseName("Zweite");
    second.SetLocation(dir.EngineName());
    second.Open();
    auto other = Table("Zweite");
    other->Open();
    other->Last();
    other->Delete();
  }
  // The window still shows Weber: deleting it takes no other record and
  // says that it is gone.
  EXPECT_EQ(Shown("Name"), QStringLiteral("Weber"));
  prompts.Expect(TModalResult::Ok);
  Run("ActEditDeleteRecord");
  EXPECT_EQ(prompts.Prompts().back(), "MessageBox Fehler: This record has been deleted.");
  EXPECT_EQ(Stored(), "Meier;");
  // The window has read the table again: the record the other session removed is no longer
  // counted, and Meier, the only one left, is current.
  EXPECT_EQ(window->DataSet()->RecordCount(), 1);
  EXPECT_EQ(Shown("Name"), QStringLiteral("Meier"));
  EXPECT_EQ(Panel(3), QString::fromUtf8("Datensätze 1"));

  // The last record: the window shows an empty table.
  prompts.Expect(TModalResult::Ok);
  Run("ActEditDeleteRecord");
  EXPECT_EQ(Stored(), "");
  EXPECT_TRUE(window->DataSet()->IsEmpty());
  EXPECT_EQ(Panel(3), QString::fromUtf8("Datensätze 0"));
  EXPECT_EQ(Shown("Name"), QString());
  // Without a record there is nothing to delete or edit, so both commands are off although the
  // window has all the rights.
  EXPECT_FALSE(window->Commands().Action("ActEditDeleteRecord").Enabled());
  EXPECT_FALSE(window->Commands().Action("ActEditEditRecords").Enabled());
}

TEST_F(DataWindowTest, CtrlKEntersTheLastPostedValueButNotIntoAnAutoNumber) {
  Open();
  // Posting this record gives the window its last values, "Erster" and "Trier", which the key
  // enters further down.
  Run("ActEditAppendRecords");
  Type("Name", QStringLiteral("Erster"));
  Type("Ort", QStringLiteral("Trier"));
  Run("ActEditAppendRecords");
  ASSERT_EQ(Stored(), "Meier;Schulz;Weber;Erster;");

  // Outside the record modes it does nothing.
  Edit("Name")->setFocus();
  QTest::keyClick(Edit("Name"), Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(window->DataSet()->State(), TDataSetState::dsBrowse);

  Run("ActEditAppendRecords");
  Edit("Ort")->setFocus();
  QTest::keyClick(Edit("Ort"), Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(Field("Ort"), "Trier");
  EXPECT_EQ(Shown("Ort"), QStringLiteral("Trier"));
  Edit("Nr")->setFocus();
  // The new record's auto number is kept for comparison, because the key has to leave the field
  // exactly as it was.
  const std::string nr = Field("Nr");
  QTest::keyClick(Edit("Nr"), Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(Field("Nr"), nr);
  Type("Name", QStringLiteral("Zweiter"));
  Run("ActEditAppendRecords");
  EXPECT_EQ(Stored(), "Meier;Schulz;Weber;Erster;Zweiter;");

  // In edit mode the field of the current record takes it.
  Run("ActSearchFirst");
  Run("ActEditEditRecords");
  Edit("Name")->setFocus();
  // Calls the command's handler itself and not through Execute() or the key, so this part checks
  // what the handler does to the focused edit and nothing about how it is reached.
  window->Commands()
      .Action("ActEditGetCachedValue")
      .OnExecute(window->Commands().Action("ActEditGetCachedValue"));
  // "Zweiter" and not "Erster": the later post replaced the remembered name.
  EXPECT_EQ(Field("Name"), "Zweiter");
  Run("ActEditEditRecords");
  EXPECT_EQ(Stored(), "Zweiter;Schulz;Weber;Erster;Zweiter;");
}

TEST_F(DataWindowTest, APostTheEngineRefusesKeepsTheEditModeAndTheUsersValues) {
  Open();
  Run("ActEditEditRecords");
  Type("Name", QStringLiteral("Meyer"));
  Type("Ort", QStringLiteral("Verboten"));
  // The text of Ort has to be in the field before the post, so the focus leaves that edit first.
  Edit("Name")->setFocus();
  prompts.Expect(TModalResult::Ok);
  // False means the mode could not be left because the post failed. Callers such as Close() have
  // to stop there, or the user's typing would be lost.
  EXPECT_FALSE(window->Records().SetEditMode(false));
  ASSERT_FALSE(prompts.Prompts().empty());
  // Searching backwards from position 0 can match only at the start, so this asks whether the text
  // begins with the caption. The rest of the message is left open here and printed if the check
  // fails.
  EXPECT_EQ(prompts.Prompts().back().rfind("MessageBox Fehler: ", 0), 0u)
      << prompts.Prompts().back();
  EXPECT_TRUE(window->State().EditMode);
  EXPECT_EQ(window->DataSet()->State(), TDataSetState::dsEdit);
  EXPECT_EQ(Field("Ort"), "Verboten");
  EXPECT_EQ(Shown("Ort"), QStringLiteral("Verboten"));
  EXPECT_EQ(Field("Name"), "Meyer");
  // Not even the valid name "Meyer" got into the table: the record is stored as a whole or not at
  // all.
  EXPECT_EQ(Stored(), "Meier;Schulz;Weber;");

  // Closing tries the same post and stays open.
  prompts.Expect(TModalResult::Ok);
  EXPECT_FALSE(window->Close());
  EXPECT_TRUE(window->isVisible());

  // The user fixes the place: now it goes through.
  Type("Ort", QStringLiteral("Mainz"));
  Edit("Name")->setFocus();
  EXPECT_TRUE(window->Records().SetEditMode(false));
  EXPECT_EQ(Stored(), "Meyer;Schulz;Weber;");
}

TEST_F(DataWindowTest, TheWindowRefusesToCloseDuringAModalRunAndInUserModeWithoutAllowClose) {
  Open();
  // State 1 makes the window refuse to close and explain why, which takes one OK.
  window->State().ModalState = 1;
  prompts.Expect(TModalResult::Ok);
  EXPECT_FALSE(window->Close());
  EXPECT_EQ(prompts.Prompts().back(),
            "MessageBox Information: Schließen Sie modale Formulare mit den dafür vorgesehenen "
            "Schalter im unteren "
            "Bereich\r\ndes Fensters oder den Tasturkombinationen Alt+O für OK bzw. Alt+C für "
            "Abbrechen.");
  // State 2 stays set until the end of the test, where closing succeeds, so it does not hold the
  // window by itself. The refusal below comes from the user mode with closing not allowed, and it
  // shows no message, since no answer is queued for one.
  window->State().ModalState = 2;
  window->SetUserMode(true);
  window->SetAllowClose(false);
  EXPECT_FALSE(window->Close());
  window->SetUserMode(false);

  // Closing posts an open record and closes the table.
  Run("ActEditEditRecords");
  Type("Ort", QStringLiteral("Essen"));
  Edit("Name")->setFocus();
  // QPointer turns null when the object is destroyed. Close() returns first and the window goes
  // away while the pending events are processed, so the fixture's pointer is cleared in between
  // and the QPointer tells when it has happened.
  QPointer<TLmxDataWindow> closing = window;
  EXPECT_TRUE(window->Close());
  window = nullptr;
  ui::TApplication::ProcessMessages();
  EXPECT_TRUE(closing.isNull());
  // The fixture's own session can open the table again, and its first record holds the value that
  // closing posted.
  auto reader = Table();
  reader->Open();
  EXPECT_EQ(reader->FieldByName("Ort").AsString(), "Essen");
}

TEST_F(DataWindowTest, AFormFileThatCannotBeReadOpensNoWindow) {
  struct TCase {
    // The length is given with each literal because the bytes contain zeros, at which a plain C
    // string would end: six letters and two version bytes make 8, and one more byte of content
    // makes 9.
    std::string Bytes;
    const char* Text;  // the start of what the user sees
  };
  // The current form version is 59, which is 0x3B. The first case has 0x2A, 42, and counts as old;
  // the second has 0x3C, 60, and counts as newer. The third has the right version after wrong
  // letters, and the fourth a correct start whose content breaks off after one byte.
  const TCase cases[] = {
      {std::string("WCVDMS\x2A\x00", 8),
       "MessageBox Fehler: Alte Version der Formulardatei Kunden.frm."},
      {std::string("WCVDMS\x3C\x00", 8),
       "MessageBox Fehler: Das Formular Kunden.frm wurde mit einer neueren"},
      {std::string("WXXXXX\x3B\x00", 8), "MessageBox Fehler: Wrong form file type."},
      {std::string("WCVDMS\x3B\x00\x05", 9), "MessageBox Fehler: "},
  };
  for (const TCase& c : cases) {
    {
      // The stream lives in its own block so that the bytes are flushed and the file is closed
      // before the window tries to read it.
      std::ofstream out(formFile, std::ios::binary | std::ios::trunc);
      out << c.Bytes;
    }
    prompts.Expect(TModalResult::Ok);
    EXPECT_EQ(OpenDataWindow(Env(), Table(), 7, formFile), nullptr);
    ASSERT_FALSE(prompts.Prompts().empty());
    EXPECT_EQ(prompts.Prompts().back().rfind(c.Text, 0), 0u) << prompts.Prompts().back();
  }
  // One message for each case: the user is told once why the form does not open.
  EXPECT_EQ(prompts.Prompts().size(), std::size(cases));
  EXPECT_EQ(Stored(), "Meier;Schulz;Weber;");
}

TEST_F(DataWindowTest, ControlsAreRebuiltUnderTheirOwnNamesAndTheFormIsWrittenBack) {
  Open();
  const size_t count = window->Form().Controls().size();
  ASSERT_GT(count, 0u);
  // A rebuilt control has to get the same component name as the one it replaces. If the old one
  // still held the name at that moment, the new one could not take it unchanged.
  const QString objectName = Edit("Name")->objectName();
  window->Form().BuildControls();
  EXPECT_EQ(window->Form().Controls().size(), count);
  EXPECT_EQ(Edit("Name")->objectName(), objectName);
  // Lets deletions that are still pending finish. Old edits waiting to be deleted would otherwise
  // be found as children and counted beside the three new ones.
  ui::TApplication::ProcessMessages();
  EXPECT_EQ(window->Form().Client()->findChildren<controls::TLmxEdit*>().size(), 3u);
  EXPECT_EQ(window->Form().FindControl("nameedit"), nullptr);  // names are case-sensitive

  int visited = 0;
  window->Form().ForEachControl([&](controls::ILmxMaskControl&, bool&) { ++visited; });
  EXPECT_EQ(static_cast<size_t>(visited), count);

  // Written to a copy, so the elements read back come from the window's controls and not from the
  // form file it was opened with.
  const std::string copy = (std::filesystem::path(dir.Native()) / "Kopie.frm").string();
  window->Form().WriteFormFile(copy);
  forms::TLmxMask read;
  EXPECT_EQ(forms::ReadFormFile(read, copy), 59);
  ASSERT_EQ(read.PageCount(), 1u);
  EXPECT_EQ(read.GetPage(0)->ElementCount(), count);
  EXPECT_NE(read.FindElement("NameEdit"), nullptr);
}

TEST_F(DataWindowTest, WindowCommandsPostTheirMessagesAndToolsSayWhenTheyAreMissing) {
  Open();
  for (const char* name :
       {"ActWindowClose", "ActWindowCloseAll", "ActWindowCascade", "ActWindowTileVertical",
        "ActWindowTileHorizontal", "ActWindowArrangeIcons"})
    Run(name);
  // The commands only post their messages; they arrive at the main form double when the events are
  // processed.
  ui::TApplication::ProcessMessages();
  using M = std::tuple<int, intptr_t, intptr_t>;
  // In the order of the commands above. Closing sends the window itself as WParam so the main form
  // knows which one is meant. The two tile commands share a number and differ in WParam: 0 for
  // vertical, 1 for horizontal.
  EXPECT_EQ(mainForm.Messages, (std::vector<M>{{0x403, reinterpret_cast<intptr_t>(window), 0},
                                               {0x402, 0, 0},
                                               {0x227, 0, 0},
                                               {0x226, 0, 0},
                                               {0x226, 1, 0},
                                               {0x228, 0, 0}}));

  // None of these tools has a function assigned, so each command answers with the message and not
  // with silence.
  for (const char* name : {"ActFileImportDataSets", "ActFileExportDataSets", "ActViewStatistics",
                           "ActViewNetMonitor", "ActViewTableStructure"}) {
    prompts.Expect(TModalResult::Ok);
    Run(name);
    EXPECT_EQ(prompts.Prompts().back(), "MessageBox : Function not implemented yet") << name;
  }
  std::vector<std::string> used;
  // Once a function is assigned, the command calls it and shows no message; no answer is queued
  // for one here.
  window->Frame.Tools.ShowStatistics = [&](TLmxDataWindow&) { used.push_back("Statistik"); };
  window->Frame.Tools.ImportRecords = [&](TLmxDataWindow&) { used.push_back("Import"); };
  Run("ActViewStatistics");
  Run("ActFileImportDataSets");
  EXPECT_EQ(used, (std::vector<std::string>{"Statistik", "Import"}));
}

TEST_F(DataWindowTest, LinkingRecordsAsksForTheEditModeAndALinkOrRelationField) {
  Open();
  const std::string message =
      "MessageBox Information: Um diesen Befehl ausführen zu können, muss der Editier- oder Neueingabemodus "
      "aktiviert sein.\r\nDer Eingabe-Cursor musss sich außerdem in einem Link- oder Relationsfeld befinden.";
  // Browsing, and then editing with the cursor in a plain edit.
  prompts.Expect(TModalResult::Ok);
  Run("ActEditAddLinkedRecords");
  EXPECT_EQ(prompts.Prompts().back(), message);
  Run("ActEditEditRecords");
  ASSERT_TRUE(window->State().EditMode);
  Edit("Name")->setFocus();
  prompts.Expect(TModalResult::Ok);
  Run("ActEditAddLinkedRecords");
  // Exactly two prompts, both from the link command. Turning on the edit mode in between asked
  // nothing.
  EXPECT_EQ(prompts.Prompts().size(), 2u);
  EXPECT_EQ(prompts.Prompts().back(), message);
}

TEST_F(DataWindowTest, TheFrameHooksAreCalledAndUnassignedOnesAreSkipped) {
  forms::TLmxMask mask;
  forms::ReadFormFile(mask, formFile);
  // The macro names go into the form file before the window loads it, since the window takes them
  // from the form it reads.
  mask.OnOpen = "Start";
  mask.OnClose = "Ende";
  forms::WriteFormFile(mask, formFile);
  std::vector<std::string> calls;
  // OpenDataWindow() would open the form before a test could set the hooks. Building the window
  // step by step lets the hooks be in place first, so that the module hook and the opening macro
  // are recorded too.
  auto* w = new TLmxDataWindow(Env());
  window = w;
  RecordHooks(w->Frame.Hooks, calls);
  w->SetDataSet(Table());
  w->SetRights(7);
  // The order counts: the table and the rights are set before the form is loaded, the datasets are
  // opened after it because the form decides which linked tables are needed, and the opening macro
  // runs last.
  w->LoadForm(formFile);
  w->OpenDataSets();
  w->AttachDataSetEvents("");
  w->RunOnOpen();
  Run("ActFileSettings");
  Run("ActFileSetupPrinter");
  Run("ActHelpInfo");
  Run("ActHelpInfoLMX");
  // With the hook taken away the command has to do nothing. Calling an empty std::function would
  // throw; the list below shows ShowInfo only once.
  w->Frame.Hooks.OnShowInfo = nullptr;
  Run("ActHelpInfo");
  EXPECT_EQ(calls, (std::vector<std::string>{"ModuleReady", "RunMacro Start", "ShowSettings",
                                             "SetupPrinter", "ShowInfo", "ShowProductInfo"}));
  w->show();
  EXPECT_TRUE(w->Close());
  window = nullptr;
  ui::TApplication::ProcessMessages();
  // The closing macro comes last in the list, after the commands.
  EXPECT_EQ(calls.back(), "RunMacro Ende");
}

TEST_F(DataWindowTest, AnEmbeddedWindowHandsItsKeysToTheDesigner) {
  // Parent of the window in this test. Qt deletes children with their parent, so the window is
  // deleted at the end of the test, before the editor goes out of scope, and the pointer is
  // cleared for TearDown.
  QWidget editor;
  window = OpenDataWindow(Env(), Table(), 7, formFile, &editor);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->Embedded());
  EXPECT_TRUE(window->DesignView);
  EXPECT_EQ(window->parentWidget(), &editor);
  EXPECT_EQ(window->pos(), QPoint(10, 10));
  TDesignSink sink;
  window->Frame.DesignKeySink = &sink;
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  // The window reports the key as handled because the designer took it. Delete here concerns the
  // design, and no question about a record appears.
  EXPECT_TRUE(window->Keys().FormKeyDown(key));
  EXPECT_EQ(sink.Keys, std::vector<int>{Qt::Key_Delete});
  delete window;
  window = nullptr;
}

TEST_F(DataWindowTest, GridsShowTheOwnTableOrALinkedOneAndFontsComeFromTheFormatSlots) {
  forms::TLmxMask mask;
  forms::ReadFormFile(mask, formFile);
  forms::TLmxMaskPage& page = *mask.GetPage(0);
  // A grid element without a link text shows the window's own table. The second one names ORTE in
  // its link text and so needs a table of its own.
  auto own = std::make_unique<forms::TLmxConnectionField>();
  own->Name = "Eigene";
  own->Top = 1200;
  own->Bottom = 1800;
  own->Right = 2400;
  own->Form = GridColumns({{"Name", dtString, 0, ""}, {"Ort", dtString, 0, ""}});
  auto linked = std::make_unique<forms::TLmxConnectionField>();
  linked->Name = "Andere";
  linked->LinkText = "ORTE";
  linked->Top = 1900;
  linked->Bottom = 2500;
  linked->Right = 2400;
  linked->Form = GridColumns({{"Ort", dtString, 0, ""}});
  page.AddElement(std::move(own));
  page.AddElement(std::move(linked));
  page.GetElement(1)->FontNumber = 99;  // past the slots: slot 0
  // Changing the face of slot 0 makes the fallback visible: the element that asks for slot 99 has
  // to come out in this font.
  mask.GetFormat(0)->Font.FaceName = "Courier New";
  forms::WriteFormFile(mask, formFile);
  MakeTable({"ORTE", 5, {Column("Ort", ctString, 30, data::kCvdFlagNullable)}, {}});

  std::vector<std::string> asked;
  auto* w = new TLmxDataWindow(Env());
  window = w;
  // Supplies linked tables by name. The table is handed over closed, and the window owns it and
  // opens it in OpenDataSets().
  w->Frame.Hooks.OnGetModuleTable = [&](TLmxDataWindow&, const std::string& name) {
    asked.push_back(name);
    auto t = std::make_unique<TCvdTable>();
    t->SetDatabaseName("Test");
    t->SetTableName(name);
    return t;
  };
  w->SetDataSet(Table());
  w->SetRights(7);
  w->LoadForm(formFile);
  w->OpenDataSets();
  // Only the linked table was asked for; the grid over the window's own table uses the dataset
  // already there.
  EXPECT_EQ(asked, std::vector<std::string>{"ORTE"});
  ASSERT_EQ(w->Grids().LinkedDataSets().size(), 1u);
  EXPECT_TRUE(w->Grids().LinkedDataSets()[0]->Active());
  EXPECT_TRUE(w->UsesDataSet(w->Grids().LinkedDataSets()[0].get()));
  EXPECT_TRUE(w->UsesDataSet(w->DataSet()));
  const auto views = w->Form().Client()->findChildren<QTableView*>();
  // The views are used in the order of their elements: 0 is the grid over KUNDEN, with its three
  // records, and 1 the grid over ORTE.
  ASSERT_EQ(views.size(), 2);
  EXPECT_EQ(views[0]->model()->rowCount(), 3);
  EXPECT_EQ(w->Form().Controls()[1]->GetFontNo(), 0);
  // The expected name goes through the same font substitution as the control's font, so the check
  // also holds where Courier New is replaced by another family.
  EXPECT_EQ(w->Form().Controls()[1]->GetFont().family(),
            ui::TFontSubstitutes::Resolve(QStringLiteral("Courier New")));
  // Slot 0 is 10 points.
  EXPECT_NEAR(w->Form().Controls()[1]->GetFont().pointSizeF(), 10.0, 0.5);

  w->Script().PrepareModuleTables();
  // The script module sees both tables, and the window's own one is the first.
  EXPECT_EQ(w->Module().CursorHandles().size(), 2u);
  EXPECT_EQ(w->Module().CursorHandles()[0], w->DataSet()->CursorHandle);

  // F8 in the grid over the other table marks that table's record; outside
  // it, the window's own.
  w->Grids().LinkedDataSets()[0]->AppendRecord({"Bonn"});
  w->show();
  QApplication::setActiveWindow(w);
  views[1]->setFocus();
  ASSERT_TRUE(w->Commands().Action("ActSearchSwitchMark").Execute());
  // Marks are counted on each cursor, so the two tables can be checked apart. At the end both
  // counts are 1: marking in the own grid left the mark in the other table alone.
  EXPECT_EQ(CvdEng::GetMarkCount(w->Grids().LinkedDataSets()[0]->CursorHandle), 1);
  EXPECT_EQ(CvdEng::GetMarkCount(w->DataSet()->CursorHandle), 0);
  views[0]->setFocus();
  ASSERT_TRUE(w->Commands().Action("ActSearchSwitchMark").Execute());
  EXPECT_EQ(CvdEng::GetMarkCount(w->DataSet()->CursorHandle), 1);
  EXPECT_EQ(CvdEng::GetMarkCount(w->Grids().LinkedDataSets()[0]->CursorHandle), 1);
}

}  // namespace
}  // namespace cvd::window

namespace cvd::window {
namespace {

// A form with pages and with elements the factory cannot make, written
// over the generated one.
class DataWindowFormTest : public DataWindowTest {};

TEST_F(DataWindowFormTest, ElementsWithoutAControlAreReportedAndTheRestIsBuilt) {
  Open();
  // The elements are added to the mask in memory after the window has opened, so the two messages
  // come from the rebuild below and not from opening.
  forms::TLmxMaskPage& page = *window->Form().Mask().GetPage(0);
  auto html = std::make_unique<forms::TLmxHTMLCommand>();
  html->Name = "Html";
  page.AddElement(std::move(html));
  auto bad = std::make_unique<forms::TLmxInputField>();
  bad->Name = "Kaputt";
  bad->FieldName = "Name";
  // A kind the control factory does not accept, so making this input field fails while the
  // elements around it are fine.
  bad->EntryHelpKind = 9;
  page.AddElement(std::move(bad));
  // One OK for each of the two elements: a failure is reported and the building goes on with the
  // next one.
  prompts.Expect(TModalResult::Ok);
  prompts.Expect(TModalResult::Ok);
  window->Form().BuildControls();
  ASSERT_EQ(prompts.Prompts().size(), 2u);
  EXPECT_EQ(prompts.Prompts()[0],
            "MessageBox Information: Unbekannter Element-Typ im Fomular -12.");
  EXPECT_EQ(prompts.Prompts()[1],
            "MessageBox Information: Element Kaputt kann nicht eingefügt werden.\r\nUndefined "
            "entry help for mask "
            "element Kaputt.");
  EXPECT_NE(Edit("Name"), nullptr);
  EXPECT_EQ(Shown("Name"), QStringLiteral("Meier"));
}

TEST_F(DataWindowFormTest, AnElementWhoseColumnIsMissingIsAPlaceholderAndTheFormStillOpens) {
  // The form names a column the table no longer has.
  forms::TLmxMask mask;
  ASSERT_GT(forms::ReadFormFile(mask, formFile), 0);
  bool renamed = false;
  for (auto& element : mask.GetPage(0)->Elements)
    if (auto* field = dynamic_cast<forms::TLmxMaskField*>(element.get()); field && field->FieldName == "Ort") {
      field->FieldName = "Fehlt";
      renamed = true;
    }
  // Makes sure the form really names a missing column now. Without a field for Ort in the
  // generated form the rest would prove nothing.
  ASSERT_TRUE(renamed);
  forms::WriteFormFile(mask, formFile);
  Open();
  ASSERT_TRUE(window->DataSet()->Active());
  EXPECT_EQ(Shown("Name"), QStringLiteral("Meier"));
  ASSERT_EQ(window->Form().FormErrors().size(), 1u);
  EXPECT_NE(window->Form().FormErrors()[0].find("'Fehlt'"), std::string::npos);
  // Only the column name was changed, not the element's name, so the placeholder is found where
  // the edit would have been.
  EXPECT_NE(dynamic_cast<controls::TLmxPlaceholderControl*>(window->Form().FindControl("OrtEdit")),
            nullptr);
}

TEST_F(DataWindowFormTest, AFormWhoseTablePageIsPageOneOfThreeStartsOnPageTwo) {
  {
    forms::TLmxMask mask;
    forms::ReadFormFile(mask, formFile);
    for (const char* caption : {"Zwei", "Drei"}) {
      auto page = std::make_unique<forms::TLmxMaskPage>();
      page->Caption = caption;
      page->Width = 1000;
      page->Height = 600;
      mask.AddPage(std::move(page));
    }
    // The file counts pages from 0 and the window's state from 1, so this becomes table page 1.
    // The form page is then the next one, 2, and the page control, which counts from 0 again,
    // shows page 1 with the caption "Zwei".
    mask.TablePage = 0;
    mask.ShowTabs = 1;
    forms::WriteFormFile(mask, formFile);
  }
  Open();
  ASSERT_NE(window->Form().PageControl(), nullptr);
  EXPECT_EQ(window->Form().PageControl()->PageCount(), 3);
  EXPECT_EQ(window->Form().PageControl()->Sheet(1)->Caption(), "Zwei");
  EXPECT_EQ(window->State().TablePage, 1);
  EXPECT_EQ(window->State().FormPage, 2);
  EXPECT_EQ(window->Form().PageControl()->ActivePage(), 1);
  // The generated card sits on the first page although the window starts on the second; the
  // controls of pages not in front are built as well.
  EXPECT_EQ(Edit("Name")->parentWidget(), window->Form().PageControl()->Page(0));

  // The pages come back from the controls.
  const std::string copy = (std::filesystem::path(dir.Native()) / "Seiten.frm").string();
  window->Form().WriteFormFile(copy);
  forms::TLmxMask read;
  forms::ReadFormFile(read, copy);
  ASSERT_EQ(read.PageCount(), 3u);
  EXPECT_EQ(read.GetPage(2)->Caption, "Drei");
  // The two added pages are empty, so every control of the window has to be found again on the
  // first page.
  EXPECT_EQ(read.GetPage(0)->ElementCount(), window->Form().Controls().size());
}

TEST_F(DataWindowTest, TheStatusBarShowsTheMarkAndTheMarkedOnlyView) {
  Open();
  Run("ActSearchNext");
  Run("ActSearchSwitchMark");
  EXPECT_EQ(Panel(0), QStringLiteral("*"));
  EXPECT_TRUE(window->Commands().Action("ActSearchSwitchMark").Checked());
  EXPECT_TRUE(window->Commands().Action("ActEditDeleteMarkedRecords").Enabled());
  Run("ActSearchFirst");
  // The mark belongs to the record, not to the window: on Meier the panel is empty and the command
  // unchecked.
  EXPECT_EQ(Panel(0), QString());
  EXPECT_FALSE(window->Commands().Action("ActSearchSwitchMark").Checked());
  Run("ActViewMarkedOnly");
  EXPECT_EQ(Panel(4), QStringLiteral("Auswahl"));
  EXPECT_EQ(Panel(3), QString::fromUtf8("Datensätze 1"));
  // Meier, the record before the switch, is not in the marked view, so the window shows Schulz,
  // the only marked one.
  EXPECT_EQ(Shown("Name"), QStringLiteral("Schulz"));
  Run("ActViewAllRecords");
  EXPECT_EQ(Panel(4), QStringLiteral("Alle"));
  EXPECT_EQ(Panel(3), QString::fromUtf8("Datensätze 3"));
  for (int panel = 0; panel < 6; ++panel) EXPECT_FALSE(StatusPanelHint(panel).isEmpty());
  // Index 7 lies past the six panels checked above and gets the same hint as panel 4.
  EXPECT_EQ(StatusPanelHint(7), StatusPanelHint(4));

  // Deleting the marked records: table and window agree.
  prompts.Expect(TModalResult::Ok);
  Run("ActEditDeleteMarkedRecords");
  EXPECT_EQ(Stored(), "Meier;Weber;");
  EXPECT_EQ(Panel(3), QString::fromUtf8("Datensätze 2"));
  // The mark went with the deleted record, and without marked records the command has nothing to
  // work on.
  EXPECT_FALSE(window->Commands().Action("ActEditDeleteMarkedRecords").Enabled());
}

TEST_F(DataWindowTest, RightsEnableTheRecordCommands) {
  Open(frEdit);
  EXPECT_TRUE(window->Commands().Action("ActEditEditRecords").Enabled());
  EXPECT_FALSE(window->Commands().Action("ActEditAppendRecords").Enabled());
  EXPECT_FALSE(window->Commands().Action("ActEditCloneRecord").Enabled());
  EXPECT_FALSE(window->Commands().Action("ActEditDeleteRecord").Enabled());
  // Calling a disabled command by name is refused as well. The right is not just a matter of a
  // grey menu entry.
  EXPECT_FALSE(Run("ActEditAppendRecords"));
  EXPECT_FALSE(Run("ActEditDeleteRecord"));
  // New rights take effect on the open window at once, without loading the form again.
  window->SetRights(frAppend | frDelete);
  EXPECT_FALSE(window->Commands().Action("ActEditEditRecords").Enabled());
  EXPECT_TRUE(window->Commands().Action("ActEditAppendRecords").Enabled());
  EXPECT_TRUE(window->Commands().Action("ActEditDeleteRecord").Enabled());
}

TEST_F(DataWindowTest, AReadOnlyTableTakesNoTyping) {
  auto table = Table();
  // Has to be set before the window opens the table. The window itself gets full rights, so what
  // stops the typing is the table.
  table->SetReadOnly(true);
  window = OpenDataWindow(Env(), std::move(table), frAppend | frEdit | frDelete, formFile);
  ASSERT_NE(window, nullptr);
  window->show();
  Run("ActEditEditRecords");
  Type("Name", QStringLiteral("X"));
  EXPECT_EQ(window->DataSet()->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Shown("Name"), QStringLiteral("Meier"));
  // Leaving the mode succeeds because nothing was started that would have to be posted.
  EXPECT_TRUE(window->Records().SetEditMode(false));
  EXPECT_EQ(Stored(), "Meier;Schulz;Weber;");
}

TEST_F(DataWindowTest, ClipboardCommandsWorkOnTheFocusedEditor) {
  Open();
  Edit("Name")->setFocus();
  Edit("Name")->selectAll();
  Run("ActEditCopy");
  EXPECT_EQ(clipboard.Text(), QStringLiteral("Meier"));
  // Cutting and pasting change nothing outside the record modes.
  Run("ActEditCut");
  Run("ActEditPaste");
  EXPECT_EQ(Shown("Name"), QStringLiteral("Meier"));
  Run("ActEditEditRecords");
  Edit("Ort")->setFocus();
  Edit("Ort")->selectAll();
  Run("ActEditPaste");
  EXPECT_EQ(Shown("Ort"), QStringLiteral("Meier"));
  Edit("Name")->setFocus();
  // Pasted text takes the same way as typed text: it reaches the field when the focus leaves the
  // edit.
  EXPECT_EQ(Field("Ort"), "Meier");
  Run("ActEditEditRecords");
  EXPECT_EQ(Stored(), "Meier;Schulz;Weber;");
  auto reader = Table();
  reader->Open();
  EXPECT_EQ(reader->FieldByName("Ort").AsString(), "Meier");

  Run("ActEditCopyFieldData");
  // Without a field list dialog the command copies the fields in table order, one to a line: Nr 1,
  // Name "Meier" and the Ort pasted above.
  EXPECT_EQ(clipboard.Text(), QStringLiteral("1\r\nMeier\r\nMeier"));
  // With the field list dialog: the chosen fields in their order; Cancel
  // copies nothing.
  std::optional<std::vector<std::string>> chosen = std::vector<std::string>{"Ort", "Nr"};
  // The function holds chosen by reference, so changing the variable later changes the answer of
  // the next call. Ort before Nr gives "Meier" and then "1".
  window->Frame.Tools.ChooseFields = [&](TLmxDataWindow&) { return chosen; };
  Run("ActEditCopyFieldData");
  EXPECT_EQ(clipboard.Text(), QStringLiteral("Meier\r\n1"));
  chosen.reset();
  // A known text put there beforehand: if it is still there after the command, Cancel really wrote
  // nothing, not even an empty text.
  clipboard.SetText(QStringLiteral("alt"));
  Run("ActEditCopyFieldData");
  EXPECT_EQ(clipboard.Text(), QStringLiteral("alt"));
}

// Copy needs a selection in the focused editor; cut and delete need one in
// a record mode; paste needs an editor in a record mode. The states follow
// the focus and the selection as they change.
TEST_F(DataWindowTest, ClipboardCommandsAreEnabledByTheEditorTheSelectionAndTheMode) {
  Open();
  // One digit for each command in the order copy, cut, delete, paste, with 1 for enabled. "1000"
  // means that copying is possible and nothing else.
  auto states = [&] {
    std::string shown;
    for (const char* name : {"ActEditCopy", "ActEditCut", "ActEditDelete", "ActEditPaste"})
      shown += window->Commands().Action(name).Enabled() ? '1' : '0';
    return shown;
  };
  window->activateWindow();
  window->setFocus();
  EXPECT_EQ(states(), "0000") << "no editor has the focus";
  Edit("Name")->setFocus();
  Edit("Name")->deselect();
  EXPECT_EQ(states(), "0000") << "browsing, nothing selected";
  Edit("Name")->selectAll();
  EXPECT_EQ(states(), "1000") << "browsing with a selection";
  Run("ActEditEditRecords");
  EXPECT_EQ(states(), "1111") << "editing with a selection";
  Edit("Ort")->setFocus();
  Edit("Ort")->deselect();
  EXPECT_EQ(states(), "0001") << "editing, nothing selected";
  window->setFocus();
  EXPECT_EQ(states(), "0000") << "editing, the focus left the editors";
}

}  // namespace
}  // namespace cvd::window

namespace cvd::window {
namespace {

// The keys are sent to the edit and not to the window. They change the record all the same, so the
// form's handling comes before whatever the edit would do with them.
TEST_F(DataWindowTest, TheFormSeesTheKeysOfItsControlsFirst) {
  Open();
  Edit("Name")->setFocus();
  QTest::keyClick(Edit("Name"), Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(Shown("Name"), QStringLiteral("Weber"));
  QTest::keyClick(Edit("Name"), Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(Shown("Name"), QStringLiteral("Meier"));
}

TEST_F(DataWindowTest, LeavingTheAppendModeRunsTheActiveControlsExitProcedureOnce) {
  std::vector<std::string> calls;
  Open();
  // Recording starts after the window is open, so calls made during opening do not get into the
  // lists compared below.
  RecordHooks(window->Frame.Hooks, calls);
  window->Form().Mask().OnEnter = "Betreten";
  window->Form().Mask().OnLeave = "Verlassen";
  // The control's own procedure is set on Name, which has the focus each time NameRaus is expected
  // to run.
  Edit("Name")->SetOnExitAction("NameRaus");
  Run("ActEditAppendRecords");
  Type("Name", QStringLiteral("Neu"));
  Run("ActEditAppendRecords");
  // The new record is entered, left by its post, then the control's exit.
  EXPECT_EQ(calls, (std::vector<std::string>{"RunMacro Betreten", "RunMacro Verlassen",
                                             "RunMacro NameRaus"}));
  // Nothing added: the record is entered and left, and no exit procedure.
  calls.clear();
  Run("ActEditAppendRecords");
  Run("ActEditAppendRecords");
  EXPECT_EQ(calls, (std::vector<std::string>{"RunMacro Betreten", "RunMacro Verlassen"}));
  calls.clear();
  // The edit mode runs the form's enter and leave procedures.
  Edit("Name")->setFocus();
  Run("ActEditEditRecords");
  Run("ActEditEditRecords");
  EXPECT_EQ(calls, (std::vector<std::string>{"RunMacro Betreten", "RunMacro Verlassen",
                                             "RunMacro NameRaus"}));
}

TEST_F(DataWindowTest, CtrlDelInAGridDeletesTheGridsRecord) {
  {
    forms::TLmxMask mask;
    forms::ReadFormFile(mask, formFile);
    auto grid = std::make_unique<forms::TLmxConnectionField>();
    grid->Name = "Liste";
    grid->Top = 1200;
    grid->Bottom = 1800;
    grid->Right = 2400;
    grid->Form = GridColumns({{"Name", dtString, 0, ""}});
    mask.GetPage(0)->AddElement(std::move(grid));
    forms::WriteFormFile(mask, formFile);
  }
  Open();
  auto* view = window->Form().Client()->findChild<QTableView*>();
  ASSERT_NE(view, nullptr);
  view->setFocus();
  prompts.Expect(TModalResult::Ok);
  // Meier, the first record, is the grid's current one and is deleted after a single question.
  QTest::keyClick(view, Qt::Key_Delete, Qt::ControlModifier);
  // The table's last record takes the freed place.
  EXPECT_EQ(Stored(), "Weber;Schulz;");
  EXPECT_EQ(Panel(3), QString::fromUtf8("Datensätze 2"));
  // The grid follows the table: its row count has gone down together with the number in the status
  // bar.
  EXPECT_EQ(view->model()->rowCount(), 2);
}

}  // namespace
}  // namespace cvd::window

namespace cvd::window {
namespace {

// The step that is to fail. FailStep() gets only the step being tried, so the test sets the wanted
// one here before it installs the hook.
os::TReplaceStep failingStep;
// True makes the step fail.
bool FailStep(os::TReplaceStep step) { return step == failingStep; }

TEST_F(DataWindowTest, AFormWriteThatFailsAtAnyStepKeepsTheOldFile) {
  Open();
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = read(formFile);
  // The form has to differ from the file before it is written. Otherwise a write that went through
  // by mistake would leave the same bytes and the comparison would not notice.
  window->Form().FindControl("NameEdit")->Widget().move(40, 40);
  for (os::TReplaceStep step : {os::TReplaceStep::CreateTemporary, os::TReplaceStep::Write,
                                os::TReplaceStep::Sync, os::TReplaceStep::Rename}) {
    failingStep = step;
    os::SetReplaceFaultHook(FailStep);
    EXPECT_THROW(window->Form().WriteFormFile(formFile), forms::EFormError);
    // Taken out again in every round, so that the successful write at the end runs without it and
    // no later test inherits it.
    os::SetReplaceFaultHook(nullptr);
    EXPECT_EQ(read(formFile), before) << static_cast<int>(step);
  }
  window->Form().WriteFormFile(formFile);
  // The same form is now written without a fault and the file does change, which shows that the
  // unchanged bytes in the loop came from the failures.
  EXPECT_NE(read(formFile), before);
  forms::TLmxMask mask;
  forms::ReadFormFile(mask, formFile);
  // The control was moved in pixels and the file holds form units, so the expected value is
  // converted the same way.
  EXPECT_EQ(mask.FindElement("NameEdit")->Left, unit.PixelsToUnitsX(40));
}

}  // namespace
}  // namespace cvd::window

namespace cvd::window {
namespace {

TEST_F(DataWindowTest, TheRecordCommandsKeepOneModeAtATime) {
  Open();
  Run("ActEditEditRecords");
  Type("Ort", QStringLiteral("Essen"));
  Edit("Name")->setFocus();
  // Starting to append while a change is open first posts that change, then leaves the edit mode,
  // then begins the new record.
  Run("ActEditAppendRecords");
  EXPECT_FALSE(window->State().EditMode);
  EXPECT_TRUE(window->State().AppendMode);
  EXPECT_TRUE(window->Commands().Action("ActEditAppendRecords").Checked());
  EXPECT_FALSE(window->Commands().Action("ActEditEditRecords").Checked());
  Type("Name", QStringLiteral("Neu"));
  // The other way round: the new record "Neu" is posted and the window goes over to editing. At no
  // time are both modes on.
  Run("ActEditEditRecords");
  EXPECT_TRUE(window->State().EditMode);
  EXPECT_FALSE(window->State().AppendMode);
  Run("ActEditEditRecords");
  EXPECT_EQ(Stored(), "Meier;Schulz;Weber;Neu;");
  auto reader = Table();
  reader->Open();
  EXPECT_EQ(reader->FieldByName("Ort").AsString(), "Essen");

  // A refused post keeps the edit mode and starts no new record.
  Run("ActEditEditRecords");
  Type("Ort", QStringLiteral("Verboten"));
  Edit("Name")->setFocus();
  prompts.Expect(TModalResult::Ok);
  Run("ActEditAppendRecords");
  EXPECT_TRUE(window->State().EditMode);
  EXPECT_FALSE(window->State().AppendMode);
  EXPECT_EQ(window->DataSet()->State(), TDataSetState::dsEdit);
  prompts.Expect(TModalResult::Ok);
  // The refused value has to be given up first. With "Verboten" still in the record, leaving the
  // edit mode would be refused again.
  Run("ActEditUndoRecord");
  Run("ActEditEditRecords");
  EXPECT_EQ(Stored(), "Meier;Schulz;Weber;Neu;");
}

}  // namespace
}  // namespace cvd::window

namespace cvd::window {
namespace {

TEST_F(DataWindowTest, AKeyViolationKeepsTheEditModeAndTheUsersValues) {
  {
    // The index is made through a table handle of its own before the window opens, so the window
    // finds it when it opens the table. It refuses a second record with the same Name, which the
    // test needs.
    const int32_t h = database->OpenTableHandle(
        u"KUNDEN", u"", 0, database->TableOpenMode(false, 15, data::TCvdFlushMode::tfmDefault));
    ASSERT_GT(h, 0);
    ASSERT_EQ(CvdEng::CreateIndex(h, "nach_name", "Name", 1, 0, 0), 0) << LastError();
  }
  Open();
  Run("ActSearchNext");
  Run("ActEditEditRecords");
  // Renaming Schulz to a name that already exists breaks the index when the record is posted, not
  // while it is typed.
  Type("Name", QStringLiteral("Meier"));
  Edit("Ort")->setFocus();
  prompts.Expect(TModalResult::Ok);
  EXPECT_FALSE(window->Records().SetEditMode(false));
  EXPECT_EQ(prompts.Prompts().back().rfind("MessageBox Fehler: ", 0), 0u)
      << prompts.Prompts().back();
  EXPECT_TRUE(window->State().EditMode);
  EXPECT_EQ(window->DataSet()->State(), TDataSetState::dsEdit);
  EXPECT_EQ(Shown("Name"), QStringLiteral("Meier"));
  EXPECT_EQ(Stored(), "Meier;Schulz;Weber;");
  // "Schulze" is free, so the same record can be posted after all, without starting the edit
  // again.
  Type("Name", QStringLiteral("Schulze"));
  Edit("Ort")->setFocus();
  EXPECT_TRUE(window->Records().SetEditMode(false));
  EXPECT_EQ(Stored(), "Meier;Schulze;Weber;");
}

}  // namespace
}  // namespace cvd::window

namespace cvd::window {
namespace {

TEST_F(DataWindowTest, ARecordAnotherSessionHoldsIsSaidOnceAndTakesNoTyping) {
  // The engine gives up waiting for the lock soon.
  database->LockTimeout = 200;
  database->SetCaseSensitiveColumns(true);
  database->SetCaseSensitiveColumns(false);
  Open();
  data::TCvdDatabase second;
  second.SetDatabaseName("Dritte");
  second.SetLocation(dir.EngineName());
  second.Open();
  auto other = Table("Dritte");
  other->Open();
  other->Edit();  // holds Meier
  // Turning on the edit mode does not lock the record, so no message comes here. The lock is asked
  // for with the first key, and that is where the other session's hold shows.
  Run("ActEditEditRecords");
  prompts.Expect(TModalResult::Ok);
  QTest::keyClick(Edit("Name"), Qt::Key_X);
  ASSERT_FALSE(prompts.Prompts().empty());
  EXPECT_NE(prompts.Prompts().back().find("MessageBox Information: "), std::string::npos);
  EXPECT_NE(prompts.Prompts().back().find("Datensatz wird bereits editiert"), std::string::npos)
      << prompts.Prompts().back();
  EXPECT_TRUE(window->State().EditMode);
  // The mode stays on but the record was never opened for editing, so the typed letter appears
  // neither in the control nor in the table.
  EXPECT_EQ(window->DataSet()->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Shown("Name"), QStringLiteral("Meier"));
  other->Cancel();
  Run("ActEditEditRecords");
  EXPECT_EQ(Stored(), "Meier;Schulz;Weber;");
}

}  // namespace
}  // namespace cvd::window

namespace cvd::window {
namespace {

// Grid layouts, sort index and page in the window's configuration.
class DataWindowLayoutTest : public DataWindowTest {
 protected:
  // A grid "Liste" over Columns added to the card form.
  void OpenWithGrid(const std::vector<std::string>& columns, const std::string& name = "Liste") {
    // Adds the grid to the generated form file and writes it back before opening, because the
    // window builds its grids from the file.
    forms::TLmxMask mask;
    forms::ReadFormFile(mask, formFile);
    auto grid = std::make_unique<forms::TLmxConnectionField>();
    grid->Name = name;
    grid->Top = 1200;
    grid->Bottom = 1800;
    grid->Right = 2400;
    std::vector<forms::TFormColumn> form;
    // The columns' edit elements are named after the grid with a number counted from 0, so "Name"
    // becomes ListeEdit0 and "Ort" becomes ListeEdit1. The layout tests refer to columns by these
    // names.
    for (const std::string& c : columns) form.push_back({c, dtString, 0, ""});
    grid->Form = GridColumns(form);
    mask.GetPage(0)->AddElement(std::move(grid));
    forms::WriteFormFile(mask, formFile);
    Open();
  }
  // The first grid of the window. at() throws when the form has none, so this is for tests that
  // used OpenWithGrid().
  controls::TLmxDataGrid& Grid() { return *window->Grids().Grids().at(0); }
  // The captions in the order the grid shows them at present, so a moved column shows up as a
  // changed order.
  std::vector<std::string> Captions() {
    std::vector<std::string> captions;
    for (int i = 0; i < Grid().ColumnCount(); ++i) captions.push_back(Grid().GridColumn(i).FormatControl->Caption());
    return captions;
  }
};

TEST_F(DataWindowLayoutTest, TheWindowStoresItsGridLayoutSortIndexAndPage) {
  OpenWithGrid({"Name", "Ort"});
  // Ort goes from place 1 to the front, and the width set next therefore belongs to Ort. The
  // stored entry keeps the name ListeEdit1: names stay with the column and do not follow its
  // place.
  Grid().MoveColumn(1, 0);
  Grid().SetColumnWidth(0, 150);
  std::unique_ptr<app::TLmxFormConfiguration> config = window->CreateConfiguration();
  window->StoreConfiguration(*config, true);
  auto& state = dynamic_cast<app::TLmxDataWindowState&>(*config);
  ASSERT_EQ(state.GridFormats.size(), 1u);
  EXPECT_EQ(state.GridFormats[0].GridName, "Liste");
  ASSERT_EQ(state.GridFormats[0].Columns.size(), 2u);
  EXPECT_EQ(state.GridFormats[0].Columns[0].Name, "ListeEdit1");
  EXPECT_EQ(state.GridFormats[0].Columns[0].Caption, "Ort");
  EXPECT_EQ(state.GridFormats[0].Columns[0].Width, 150);
  EXPECT_EQ(state.GridFormats[0].Columns[1].Name, "ListeEdit0");
  // A one-page form has no page control.
  EXPECT_EQ(state.PageIndex, -1);
  EXPECT_EQ(state.IndexName, "");
}

TEST_F(DataWindowLayoutTest, AStoredLayoutComesBackWithoutTheColumnsTheGridLostAndWithItsNewOnes) {
  OpenWithGrid({"Name", "Ort", "Nr"});
  ASSERT_EQ(Captions(), (std::vector<std::string>{"Name", "Ort", "Nr"}));
  const int nrWidth = Grid().GetColumnWidth(2);
  // The stored order is Ort, Plz, Name. Plz is not in the grid and is skipped, and Nr is not in
  // the list and goes to the end with its present width, which gives Ort, Name, Nr. The entries
  // "liste" and "listeedit0" are written in small letters on purpose: upper and lower case make no
  // difference here.
  app::TLmxDataWindowState state;
  // Stored before Nr was there and while a column Plz (ListeEdit7) was.
  state.GridFormats.push_back(
      {"liste", {{"ListeEdit1", "Ort", 150}, {"ListeEdit7", "Plz", 40}, {"listeedit0", "Name", 90}}});
  state.PageIndex = 0;
  window->ApplyConfiguration(&state);
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Ort", "Name", "Nr"}));
  EXPECT_EQ(Grid().GetColumnWidth(0), 150);
  EXPECT_EQ(Grid().GetColumnWidth(1), 90);
  EXPECT_EQ(Grid().GetColumnWidth(2), nrWidth);
  // The answer is the column's present place: Name was created first but stands at 1 after the
  // layout was applied. A name the grid does not have gives -1.
  EXPECT_EQ(TDataWindowGrids::FindGridColumn("LISTEEDIT0", Grid()), 1);
  EXPECT_EQ(TDataWindowGrids::FindGridColumn("ListeEdit7", Grid()), -1);
  // An empty list changes nothing.
  window->ApplyConfiguration(std::make_unique<app::TLmxDataWindowState>().get());
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Ort", "Name", "Nr"}));
}

TEST_F(DataWindowLayoutTest, ColumnsAreFoundByTheirElementNamesNotTheirComponentNames) {
  OpenWithGrid({"Name", "Ort"}, "Meine Liste");
  const std::string element = Grid().GridColumn(1).EditControl->GetLmxName();
  const std::string component = Grid().GridColumn(1).EditControl->Widget().objectName().toStdString();
  ASSERT_EQ(element, "Meine ListeEdit1");
  // The grid's name contains a blank, and here the component name differs from the element name.
  // If they were equal, the two searches below could not show which one is used.
  ASSERT_NE(component, element);
  EXPECT_EQ(TDataWindowGrids::FindGridColumn(element, Grid()), 1);
  EXPECT_EQ(TDataWindowGrids::FindGridColumn(component, Grid()), -1);
  app::TLmxDataWindowState state;
  state.GridFormats.push_back({"Meine Liste", {{element, "Ort", 150}}});
  window->ApplyConfiguration(&state);
  EXPECT_EQ(Captions(), (std::vector<std::string>{"Ort", "Name"}));
  EXPECT_EQ(Grid().GetColumnWidth(0), 150);
}

TEST_F(DataWindowLayoutTest, AGridWithoutGridsStoresAnEmptyList) {
  Open();
  app::TLmxDataWindowState state;
  // A form without grids is a normal case: storing has to work and leave the list empty.
  window->StoreConfiguration(state, false);
  EXPECT_TRUE(state.GridFormats.empty());
}

}  // namespace
}  // namespace cvd::window

namespace cvd::window {
namespace {

// Elements on the sheets of a page control element show there and are
// written back from there: moved, added and kept once each.
TEST_F(DataWindowTest, TheElementsOnAPageControlElementsSheetsAreSaved) {
  {
    forms::TLmxMask mask;
    forms::ReadFormFile(mask, formFile);
    auto reiter = std::make_unique<forms::TLmxPageControlElement>();
    reiter->Name = "Reiter";
    reiter->Left = 10;
    reiter->Top = 200;
    reiter->Right = 410;
    reiter->Bottom = 400;
    for (const char* caption : {"Eins", "Zwei"}) {
      auto page = std::make_unique<forms::TLmxMaskPage>();
      page->Caption = caption;
      reiter->Pages.push_back(std::move(page));
    }
    auto innen = std::make_unique<forms::TLmxLabelElement>();
    innen->Name = "Innen";
    innen->Left = 8;
    innen->Top = 8;
    innen->Right = 88;
    innen->Bottom = 28;
    // The label goes onto the first sheet of the inner page control, not onto the form's page, so
    // it can be saved properly only by way of that sheet.
    reiter->Pages[0]->AddElement(std::move(innen));
    mask.GetPage(0)->AddElement(std::move(reiter));
    forms::WriteFormFile(mask, formFile);
  }
  Open();
  auto* pages = dynamic_cast<controls::TLmxPageControl*>(window->Form().FindControl("Reiter"));
  ASSERT_NE(pages, nullptr);
  ASSERT_EQ(pages->SheetCount(), 2);
  controls::ILmxMaskControl* innen = window->Form().FindControl("Innen");
  ASSERT_NE(innen, nullptr) << "an element on a sheet is a control of the window";
  EXPECT_EQ(innen->Widget().parentWidget(), pages->Sheet(0));

  // Moved on its sheet, and a new one dropped onto the second sheet.
  innen->Widget().move(40, 30);
  controls::ILmxMaskControl* neu = innen->Clone(window);
  ASSERT_NE(neu, nullptr);
  neu->SetLmxName("Neu");
  // The parent widget decides where an element is written. With the second sheet as parent the new
  // label belongs to that sheet's page in the file.
  neu->Widget().setParent(pages->Sheet(1));
  neu->Widget().move(12, 6);
  // Makes the copy one of the form's controls.
  window->Form().ConnectControl(*neu);
  window->Form().WriteFormFile(formFile);

  forms::TLmxMask saved;
  forms::ReadFormFile(saved, formFile);
  auto* reiter = dynamic_cast<forms::TLmxPageControlElement*>(saved.FindElement("Reiter"));
  ASSERT_NE(reiter, nullptr);
  ASSERT_EQ(reiter->Pages.size(), 2u);
  ASSERT_EQ(reiter->Pages[0]->Elements.size(), 1u) << "kept once";
  EXPECT_EQ(reiter->Pages[0]->Elements[0]->Name, "Innen");
  EXPECT_EQ(reiter->Pages[0]->Elements[0]->Left, unit.PixelsToUnitsX(40));
  ASSERT_EQ(reiter->Pages[1]->Elements.size(), 1u) << "the dropped element is saved";
  EXPECT_EQ(reiter->Pages[1]->Elements[0]->Name, "Neu");
  EXPECT_EQ(reiter->Pages[1]->Elements[0]->Top, unit.PixelsToUnitsY(6));
  // The form's own page has as many elements as the mask in memory, so the labels on the sheets
  // were not written a second time beside the page control.
  EXPECT_EQ(saved.GetPage(0)->Elements.size(), window->Form().Mask().GetPage(0)->Elements.size());
  EXPECT_EQ(saved.FindElement("Neu"), reiter->Pages[1]->Elements[0].get()) << "not on the window's page too";
}

}  // namespace
}  // namespace cvd::window
