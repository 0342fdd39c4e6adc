// The form's rules and record events over a real table and the real script
// module: the order of the form's procedures through insert, edit, scroll,
// post, cancel and the dialog mode; a post refused by the validity rule
// with its exact text; a rule that does not compile shown, logged and kept
// when the window opens; the constraint and range texts as a table.
#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/edits.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/forms/window/data_window.h"
#include "app/forms/window/form_rules.h"
#include "app/forms/window/window_inspector.h"
#include "app/forms/window/calc_fields.h"
#include "app/forms/window/window_macros.h"
#include "app/forms/controls/button.h"
#include "app/forms/controls/timer.h"
#include "app/model/form/mask_element.h"
#include "platform/ipc/dde_client.h"
#include "platform/ipc/dde_server.h"
#include "app/forms/controls/labels.h"
#include "platform/db/testing/mem_dataset.h"
#include "app/dialogs/search_dialogs.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/language/objects/script_objects.h"
#include "modules/application/module_application.h"
#include "modules/scripting/scripting.h"
#include "platform/ui/core/application.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::window {
namespace {

using data::TCvdTable;
using data::testing::Column;

// Turns text in the form's code page into UTF-8, the encoding of this source's literals, so that
// "\xFC" can be compared with "ü".
std::string Screen(const std::string& ansi) { return controls::FromAnsiText(ansi).toStdString(); }

// Every row is checked twice: the bytes the function returns, and the same bytes after conversion
// for the screen. A failure therefore tells a wrong byte in the text from a wrong conversion.
TEST(RuleMessages, TheTextsInTheFormsCodePageAndOnScreen) {
  struct Row {
    std::string Text, Ansi, Shown;
  };
  // A message given by the form or control replaces the standard sentence; an empty one selects
  // it. RangeMessage words the text by which limits are filled: both, lower only or upper only.
  // RangeExpression puts "$" before a field name, or reads the control's text when there is no
  // field. Some literals are split after an escape because a hex escape takes in every following
  // hex digit: "\xDF" and "er" joined would be read as the escape \xDFe.
  const Row rows[] = {
      {RecordValidityMessage("", "Ort <> \"X\""),
       "Die Eingabe muss die Bedingung \"Ort <> \"X\"\" erf\xFCllen",
       "Die Eingabe muss die Bedingung \"Ort <> \"X\"\" erfüllen"},
      {RecordValidityMessage("Ort fehlt", "Ort <> \"\""), "Ort fehlt", "Ort fehlt"},
      {ControlConstraintMessage("", "Betrag > 0"),
       "Eintrag muss die Bedingung \"Betrag > 0\" erf\xFCllen",
       "Eintrag muss die Bedingung \"Betrag > 0\" erfüllen"},
      {ControlConstraintMessage("Zu klein", "Betrag > 0"), "Zu klein", "Zu klein"},
      {RangeMessage("1", "9"), "Eintrag muss zwischen \"1\" und \"9\" liegen.",
       "Eintrag muss zwischen \"1\" und \"9\" liegen."},
      {RangeMessage("1", ""), "Eintrag darf nicht kleiner sein als \"1\".",
       "Eintrag darf nicht kleiner sein als \"1\"."},
      {RangeMessage("", "9"),
       "Eintrag darf nicht gr\xF6\xDF"
       "er sein als \"9\".",
       "Eintrag darf nicht größer sein als \"9\"."},
      {RangeExpression("KUNDEN.Punkte", "PunkteEdit"), "$KUNDEN.Punkte", "$KUNDEN.Punkte"},
      {RangeExpression("", "Betrag"), "StrToReal(Betrag.Text)", "StrToReal(Betrag.Text)"},
      {kValidityLabel, "G\xFCltigkeitsbedingung", "Gültigkeitsbedingung"},
      {kOnOpenLabel,
       "Beim\xD6"
       "ffnen",
       "BeimÖffnen"},
      {kOnCloseLabel,
       "BeimSchlie\xDF"
       "en",
       "BeimSchließen"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.Text, row.Ansi);
    EXPECT_EQ(Screen(row.Text), row.Shown);
  }
}

// The expression error display as the frame joins it: what it was given.
class TErrorDisplay : public IExpressionErrorDisplay {
 public:
  std::vector<TExpressionErrorReport> Shown;
  void ShowExpressionError(const TExpressionErrorReport& report) override {
    Shown.push_back(report);
  }
};

// The application of the test process, current before the scripting
// component is made (it joins the application's lists then).
TCvdModuleApplication& RulesApp() {
  static TCvdModuleApplication application;
  application.MakeCurrent();
  return application;
}

// Holds what a form window needs: SetUp makes a database with one table of three records and a
// compiled script module, Open writes a form file and opens a window on it, TearDown takes it down
// in reverse. A test drives the window through Run and Type, announces each message box with
// prompts.Expect beforehand and reads the procedures that ran with Take.
class DataWindowRulesTest : public ::testing::Test {
 protected:
  std::string DatabaseName() const { return "RulesDb"; }
  void SetUp() override {
    controls::InitControlsUnit(unit, 96);
    database = std::make_unique<data::TCvdDatabase>();
    database->SetDatabaseName(DatabaseName());
    database->SetLocation(dir.EngineName());
    database->SystemCatalog = true;
    database->CreateDatabase();
    database->Open();
    ASSERT_EQ(data::testing::CreateTable(
                  database->SessionHandle,
                  {"KUNDEN",
                   5,
                   {Column("Nr", ctAutoInc), Column("Name", ctString, 30, data::kCvdFlagNullable),
                    Column("Ort", ctString, 30, data::kCvdFlagNullable),
                    Column("Punkte", ctLongInt, 0, data::kCvdFlagNullable)},
                   {}}),
              0);
    auto fill = Table();
    fill->Open();
    // The first value is left null for the auto-increment field. The tests count on these records
    // and their order: Meier in Bonn with 5 points is the first, Schulz in Köln with 7 the second.
    fill->AppendRecord({db::TVariant(), "Meier", "Bonn", 5});
    fill->AppendRecord({db::TVariant(), "Schulz", "Köln", 7});
    fill->AppendRecord({db::TVariant(), "Weber", "Ulm", 9});
    // Takes name and type of the fields from the open table as the columns from which Open builds
    // the card form, so the form matches the table without a second list.
    data::TCvdFieldDefs& defs = fill->FieldDefsCvd();
    for (int i = 0; i < defs.Count(); ++i)
      columns.push_back({defs[i].Name(), defs[i].DataTypeCvd(), 0, ""});
    fill->Close();
    scripting.DatabaseName = DatabaseName();
    scripting.Open();
    // The form's procedures; the window's hook records their runs.
    std::ofstream(dir.Native("kunden.mod"), std::ios::binary)
        << "procedure Betreten\nendproc\nprocedure Verlassen\nendproc\n"
           "procedure NachVerlassen\nendproc\n";
    // The temporary stream above closes at the end of its statement, so the module is on disk
    // before it is compiled. The part must be added before the compile, and the compiled program
    // must exist before it is loaded. EngineName and Native are two spellings of the same folder,
    // one for the engine and one for the file system.
    scripting.AddProgramPart("kunden", "", dir.EngineName() + "\\kunden.mod");
    scripting.CompileProgram(dir.EngineName() + "\\projekt.prg");
    scripting.LoadProgram(dir.EngineName() + "\\projekt.prg");
  }
  // The window goes first because it works with the prompts, the scripting component and the
  // database. Messages still pending are processed before the scripting closes. An answer that is
  // left over means that an expected box did not appear, which fails the test.
  void TearDown() override {
    delete window;
    ui::TApplication::ProcessMessages();
    scripting.Close();
    EXPECT_EQ(prompts.AnswersLeft(), 0u);
    database.reset();
  }
  std::unique_ptr<TCvdTable> Table() {
    auto t = std::make_unique<TCvdTable>();
    t->SetDatabaseName(DatabaseName());
    t->SetTableName("KUNDEN");
    return t;
  }
  // Opens the card form as the frame does, with the module ready first.
  void Open(const std::function<void(forms::TLmxMask&)>& edit) {
    forms::TLmxMask mask;
    mask.BuildCardMask(&columns);
    mask.OnEnter = "Betreten";
    mask.OnLeave = "Verlassen";
    mask.OnAfterLeave = "NachVerlassen";
    if (edit) edit(mask);
    const std::string file = (std::filesystem::path(dir.Native()) / "Kunden.frm").string();
    forms::WriteFormFile(mask, file);
    window = new TLmxDataWindow({unit, prompts, clipboard, nullptr});
    window->Rules().ExpressionErrors = &errors;
    // Notes the name together with "Ort" of the record current at that moment, as in
    // "Verlassen(Bonn)"; with an empty "Ort" the bare name is noted, as for a new record. The log
    // thus shows the order of the procedures and the record each ran on.
    window->Frame.Hooks.OnRunMacro = [this](TLmxDataWindow& w, const std::string& name) {
      const std::string ort = w.DataSet()->FieldByName("Ort").AsString();
      log.push_back(name + (ort.empty() ? "" : "(" + ort + ")"));
    };
    window->Module().Scripting = &scripting;
    window->Module().FileName = dir.EngineName() + "\\kunden.mod";
    window->SetDataSet(Table());
    window->SetRights(frAppend | frEdit | frDelete);
    window->LoadForm(file);
    window->OpenDataSets();
    window->AttachDataSetEvents({});
    // Comes after the data sets are open and their events attached. A box shown anywhere in these
    // opening steps needs its prompts.Expect before the call of Open.
    window->RunOnOpen();
    window->show();
    QApplication::setActiveWindow(window);
  }
  controls::TLmxEdit* Edit(const std::string& field) {
    return dynamic_cast<controls::TLmxEdit*>(window->Form().FindControl(field + "Edit"));
  }
  void Type(const std::string& field, const QString& text) {
    controls::TLmxEdit* edit = Edit(field);
    edit->setFocus();
    // Selecting all makes the keys replace the old text: typing 12 over 5 gives 12, not 512.
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
  bool Run(const char* action) { return window->Commands().Action(action).Execute(); }
  std::string Field(const char* name) { return window->DataSet()->FieldByName(name).AsString(); }
  // Hands out the log and empties it, so each expectation sees just the procedures run since the
  // last call.
  std::vector<std::string> Take() { return std::exchange(log, {}); }

  // Members are made in the order of declaration, so the application must stand before the
  // scripting component, which looks for a current one when it is made.
  TCvdModuleApplication& app = RulesApp();
  testing_support::TTempDirectory dir;
  std::unique_ptr<data::TCvdDatabase> database;
  controls::TLmxControls unit;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeClipboard clipboard;
  scripting::TCvdMelloScripting scripting;
  TErrorDisplay errors;
  std::vector<forms::TFormColumn> columns;
  std::vector<std::string> log;
  TLmxDataWindow* window = nullptr;
};

using Log = std::vector<std::string>;

TEST_F(DataWindowRulesTest, TheFormsProceduresRunInTheRecordEventsOrder) {
  Open([](forms::TLmxMask& mask) { mask.ValidityCondition = "Ort <> \"Verboten\""; });
  EXPECT_TRUE(errors.Shown.empty());
  EXPECT_TRUE(window->Rules().RuleLog().empty()) << window->Rules().RuleLog()[0];
  Take();

  // Insert: the new record is entered; its post leaves it and runs the
  // after-exit procedure.
  Run("ActEditAppendRecords");
  EXPECT_EQ(Take(), Log{"Betreten"});
  Type("Name", QStringLiteral("Neu"));
  Type("Ort", QStringLiteral("Hof"));
  // The same command switches the append mode off again, and that posts the record.
  Run("ActEditAppendRecords");
  EXPECT_FALSE(window->State().AppendMode);
  EXPECT_EQ(Take(), (Log{"Verlassen(Hof)", "NachVerlassen(Hof)"}));
  EXPECT_EQ(window->DataSet()->RecordCount(), 4);

  // Edit and scroll: left once before the scroll, posted without a second
  // test, and the next record entered.
  Run("ActSearchFirst");
  Run("ActEditEditRecords");
  EXPECT_EQ(Take(), Log{"Betreten(Bonn)"});
  Type("Ort", QStringLiteral("Bad Ems"));
  Run("ActSearchNext");
  // The hook reads the field as it stands at each run: the typed "Bad Ems" while the old record is
  // left and posted, "Köln" once the next one is current.
  EXPECT_EQ(Take(), (Log{"Verlassen(Bad Ems)", "NachVerlassen(Bad Ems)", "Betreten(Köln)"}));
  // Leaving the edit mode leaves the record.
  Run("ActEditEditRecords");
  // Nothing was changed on this record, so it is left without the after-exit procedure; a changed
  // one gives both names, as in the following test.
  EXPECT_EQ(Take(), Log{"Verlassen(Köln)"});

  // Cancel: a discarded new record is not left.
  Run("ActEditAppendRecords");
  Type("Name", QStringLiteral("Weg"));
  window->Records().CancelRecord(false);
  EXPECT_EQ(Take(), Log{"Betreten"});
  EXPECT_EQ(window->DataSet()->RecordCount(), 4);
  // The append mode stays on; the next new record starts.
  EXPECT_TRUE(window->State().AppendMode);
  EXPECT_TRUE(window->Records().SetAppendMode(true));
  EXPECT_EQ(Take(), Log{"Betreten"});

  // A post refused by the validity rule: the standard text, the record
  // kept in the append mode; accepted after the correction.
  prompts.Expect(ui::TModalResult::Ok);
  Type("Name", QStringLiteral("Falsch"));
  Type("Ort", QStringLiteral("Verboten"));
  // Switching the mode off has to post, and the refused post makes the call return false. The
  // empty log below shows that the rule is tested before the exit procedure runs.
  EXPECT_FALSE(window->Records().SetAppendMode(false));
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_EQ(prompts.Prompts()[0],
            "MessageBox Information: Die Eingabe muss die Bedingung \"Ort <> \"Verboten\"\" "
            "erfüllen");
  EXPECT_TRUE(window->State().AppendMode);
  EXPECT_EQ(Take(), Log{});
  Type("Ort", QStringLiteral("Erlaubt"));
  EXPECT_TRUE(window->Records().SetAppendMode(false));
  EXPECT_EQ(Take(), (Log{"Verlassen(Erlaubt)", "NachVerlassen(Erlaubt)"}));
  // Three records from SetUp plus "Hof" and "Erlaubt"; neither the cancelled nor the refused
  // attempt left a record.
  EXPECT_EQ(window->DataSet()->RecordCount(), 5);
}

// Leaving the edit mode (Ctrl+E) and closing the window post the record
// too: the rule refuses a negative value on both ways, keeps it for
// correction and runs the exit procedure only for the record it accepts.
TEST_F(DataWindowRulesTest, LeavingTheEditModeOrClosingCannotBypassTheValidityRule) {
  Open([](forms::TLmxMask& mask) { mask.ValidityCondition = "Punkte >= 0"; });
  Run("ActSearchFirst");
  Run("ActEditEditRecords");
  Take();
  Type("Punkte", QStringLiteral("-5"));
  prompts.Expect(ui::TModalResult::Ok);
  // Run while the edit mode is on, the command ends it by posting; the refusal keeps both the mode
  // and the typed value.
  Run("ActEditEditRecords");
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_EQ(prompts.Prompts()[0],
            "MessageBox Information: Die Eingabe muss die Bedingung \"Punkte >= 0\" erfüllen");
  EXPECT_TRUE(window->State().EditMode);
  EXPECT_EQ(Take(), Log{});
  EXPECT_EQ(Field("Punkte"), "-5");

  prompts.Expect(ui::TModalResult::Ok);
  // close() returns false because the window rejects the close event. The rule speaks again here,
  // hence the second expected answer.
  EXPECT_FALSE(window->close());
  EXPECT_EQ(prompts.Prompts().size(), 2u);
  EXPECT_TRUE(window->State().EditMode);

  Type("Punkte", QStringLiteral("6"));
  Run("ActEditEditRecords");
  EXPECT_FALSE(window->State().EditMode);
  EXPECT_EQ(Take(), (Log{"Verlassen(Bonn)", "NachVerlassen(Bonn)"}));
  auto check = Table();
  check->Open();
  check->First();
  EXPECT_EQ(check->FieldByName("Punkte").AsString(), "6");
}

TEST_F(DataWindowRulesTest, TheFormsOwnValidityMessageIsShownInstead) {
  Open([](forms::TLmxMask& mask) {
    mask.ValidityCondition = "Punkte < 100";
    mask.ValidityErrorMessage =
        "H\xF6"
        "chstens 99 Punkte";
  });
  Run("ActEditAppendRecords");
  Type("Punkte", QStringLiteral("100"));
  prompts.Expect(ui::TModalResult::Ok);
  EXPECT_FALSE(window->Records().SetAppendMode(false));
  EXPECT_EQ(prompts.Prompts().back(), "MessageBox Information: Höchstens 99 Punkte");
  window->Records().CancelRecord(false);
}

TEST_F(DataWindowRulesTest, ARuleThatDoesNotCompileIsShownLoggedAndCountsAsMet) {
  // The compile check's error is the engine's, said in a box.
  prompts.Expect(ui::TModalResult::Ok);
  Open([](forms::TLmxMask& mask) { mask.ValidityCondition = "Ort <> "; });
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_EQ(prompts.Prompts()[0],
            "MessageBox Fehler: Prüfen der Bedingung: Ungültige Suchbedingung. Ausdruck nicht "
            "vollständig.");
  // The window is open; the rule is logged and kept.
  ASSERT_EQ(window->Rules().RuleLog().size(), 1u);
  // The comparison counts UTF-8 bytes: "Formular." has 9, "Gültigkeitsbedingung" 21 with its
  // two-byte "ü", the colon 1, together 31. What follows in the entry is left open.
  EXPECT_EQ(Screen(window->Rules().RuleLog()[0]).substr(0, 31), "Formular.Gültigkeitsbedingung:");
  EXPECT_EQ(window->Form().Mask().ValidityCondition, "Ort <> ");
  // At the post its evaluation fails: the expression error display with
  // its labels, logged, and the record is posted.
  Run("ActEditAppendRecords");
  Type("Name", QStringLiteral("Trotzdem"));
  // Unlike a rule that is not met, one that cannot be evaluated lets the post go through. The
  // failure reaches the error display, not a message box, and adds a second log entry to the one
  // from opening.
  EXPECT_TRUE(window->Records().SetAppendMode(false));
  ASSERT_EQ(errors.Shown.size(), 1u);
  EXPECT_EQ(errors.Shown[0].Title, "Fehler im Audruck");
  EXPECT_EQ(Screen(errors.Shown[0].Element), "Formular.Gültigkeitsbedingung");
  EXPECT_EQ(errors.Shown[0].Expression, u"Ort <> ");
  EXPECT_EQ(window->Rules().RuleLog().size(), 2u);
  EXPECT_EQ(window->DataSet()->RecordCount(), 4);
  // A setter keeps the old text when the new one does not compile.
  prompts.Expect(ui::TModalResult::Ok);
  // The setter compiles the text before storing it, so after a refusal the mask still has its
  // former rule, here even one that does not compile itself.
  EXPECT_FALSE(window->Rules().SetValidityCondition("Punkte >"));
  EXPECT_EQ(window->Form().Mask().ValidityCondition, "Ort <> ");
  EXPECT_TRUE(window->Rules().SetValidityCondition("Punkte > 0"));
  EXPECT_EQ(window->Form().Mask().ValidityCondition, "Punkte > 0");
}

TEST_F(DataWindowRulesTest, AControlsRangeAndConstraintRefuseWithTheirTexts) {
  Open({});
  controls::TLmxEdit* points = Edit("Punkte");
  ASSERT_NE(points, nullptr);
  Run("ActSearchFirst");
  Run("ActEditEditRecords");
  // With just a minimum set, 0 gives the lower-limit sentence. Once the maximum of 9 is set too,
  // 12 gives the sentence with both limits, although it breaks the upper one alone.
  points->SetMinValue("1");
  Type("Punkte", QStringLiteral("0"));
  prompts.Expect(ui::TModalResult::Ok);
  EXPECT_FALSE(window->Rules().ValidateControl(*points));
  EXPECT_EQ(prompts.Prompts().back(),
            "MessageBox Information: Eintrag darf nicht kleiner sein als \"1\".");
  points->SetMaxValue("9");
  Type("Punkte", QStringLiteral("12"));
  prompts.Expect(ui::TModalResult::Ok);
  EXPECT_FALSE(window->Rules().ValidateControl(*points));
  EXPECT_EQ(prompts.Prompts().back(),
            "MessageBox Information: Eintrag muss zwischen \"1\" und \"9\" liegen.");
  Type("Punkte", QStringLiteral("4"));
  EXPECT_TRUE(window->Rules().ValidateControl(*points));
  // 4 lies within 1 to 9, so the range passes and the refusal comes from the constraint alone.
  points->SetConstraint("Punkte <> 4");
  prompts.Expect(ui::TModalResult::Ok);
  EXPECT_FALSE(window->Rules().ValidateControl(*points));
  EXPECT_EQ(prompts.Prompts().back(),
            "MessageBox Information: Eintrag muss die Bedingung \"Punkte <> 4\" erfüllen");
  window->Records().CancelRecord(false);
}

TEST_F(DataWindowRulesTest, EnableStatesFollowAutoEntryNewOnlyAndConditions) {
  Open({});
  controls::TLmxEdit* name = Edit("Name");
  controls::TLmxEdit* ort = Edit("Ort");
  controls::TLmxEdit* points = Edit("Punkte");
  name->SetAutoEntry("\"x\"");
  name->SetEnableCondition("1 = 1");
  ort->SetEnableNewOnly(true);
  // False for Meier with 5, true for Schulz with 7, so the one scroll below switches the control
  // on.
  points->SetEnableCondition("Punkte > 6");
  window->Rules().UpdateEnableStates();
  EXPECT_FALSE(name->GetLmxEnabled());  // auto entry wins
  EXPECT_FALSE(ort->GetLmxEnabled());
  EXPECT_FALSE(points->GetLmxEnabled());  // Meier has 5
  Run("ActSearchNext");                   // the scroll updates them
  EXPECT_TRUE(points->GetLmxEnabled());
  Run("ActEditAppendRecords");
  window->Rules().UpdateEnableStates();
  EXPECT_TRUE(ort->GetLmxEnabled());
  window->Records().CancelRecord(false);
}

TEST_F(DataWindowRulesTest, ANewRecordTakesTheControlsPresets) {
  Open({});
  // A preset is an expression and not plain text: the inner quotes make "Bremen" a string
  // constant, and "40 + 2" is computed to 42 when the new record starts.
  Edit("Ort")->SetPreset("\"Bremen\"");
  Edit("Punkte")->SetPreset("40 + 2");
  Run("ActEditAppendRecords");
  EXPECT_EQ(Field("Ort"), "Bremen");
  EXPECT_EQ(Field("Punkte"), "42");
  window->Records().CancelRecord(false);
}

TEST_F(DataWindowRulesTest, TheDialogModeRefusesToScroll) {
  Open({});
  window->hide();
  std::string shown;
  // ShowAsDialog blocks until EndDialog, so the steps run from a timer inside its event loop. The
  // 2 given to EndDialog comes back as the result.
  QTimer::singleShot(0, [&] {
    // Enables the command by force, so that the refusal comes from the dialog mode and not from a
    // disabled action.
    window->Commands().Action("ActSearchNext").SetEnabled(true);
    Run("ActSearchNext");
    shown = Field("Name");
    window->Records().CancelRecord(false);
    window->Modal().EndDialog(2);
  });
  EXPECT_EQ(window->Modal().ShowAsDialog(), 2);
  EXPECT_EQ(shown, "Meier");
}

TEST_F(DataWindowRulesTest, LeavingAControlChecksItAndRunsItsProcedures) {
  Open({});
  controls::TLmxEdit* points = Edit("Punkte");
  points->SetMinValue("1");
  points->SetOnEnterAction("PunkteRein");
  points->SetOnExitAction("PunkteRaus");
  // Outside the record modes neither procedure runs.
  window->Keys().ControlEnter(*points);
  window->Keys().ControlExit(*points);
  EXPECT_EQ(Take(), Log{});
  Run("ActEditEditRecords");
  Take();
  window->Keys().ControlEnter(*points);
  EXPECT_EQ(Take(), Log{"PunkteRein(Bonn)"});
  points->selectAll();
  QTest::keyClicks(points, QStringLiteral("0"));
  // Refused: the text is said, no exit procedure, the tab target cleared.
  window->Pages().TabTarget = {1, 0, 0, 0};
  prompts.Expect(ui::TModalResult::Ok);
  // The check comes first, then the exit procedure: 0 is below the minimum of 1, so the procedure
  // is not reached.
  window->Keys().ControlExit(*points);
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_EQ(prompts.Prompts()[0],
            "MessageBox Information: Eintrag darf nicht kleiner sein als \"1\".");
  EXPECT_EQ(Take(), Log{});
  EXPECT_FALSE(window->Pages().TabTarget.IsSet());
  // Accepted after Enter on the last field: the exit procedure runs, and
  // the edit mode goes on to the next record (left, posted, entered).
  points->selectAll();
  QTest::keyClicks(points, QStringLiteral("3"));
  window->State().NavigationKey = 3;
  window->Keys().ControlExit(*points);
  // The control's procedure comes before those of the record: the field is left, then the record
  // is left and posted, then the next one is entered.
  EXPECT_EQ(Take(),
            (Log{"PunkteRaus(Bonn)", "Verlassen(Bonn)", "NachVerlassen(Bonn)", "Betreten(Köln)"}));
  EXPECT_EQ(window->State().NavigationKey, 0);
  EXPECT_EQ(Field("Name"), "Schulz");
  Run("ActSearchFirst");
  EXPECT_EQ(Field("Punkte"), "3");
  window->Records().CancelRecord(false);
}

TEST_F(DataWindowRulesTest, TheFormsClassDeclaresItsElementsFrom1500AndSkipsBadNames) {
  std::string second;
  Open([&](forms::TLmxMask& mask) {
    // A name that begins with a digit and holds a blank is no identifier. The next element's name
    // is kept because it becomes the first declaration.
    mask.GetPage(0)->Elements[0]->Name = "2 Feld";
    second = mask.GetPage(0)->Elements[1]->Name;
  });
  window->setWindowTitle(QString::fromUtf8("Kunden Übersicht"));
  std::vector<ScriptFunctionDecl> decls;
  prompts.Expect(ui::TModalResult::Ok);
  window->Script().CollectElementDecls(*window->Form().Mask().GetPage(0), decls);
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_EQ(prompts.Prompts()[0],
            "MessageBox Information: Im Formular 'Kunden Übersicht' kann das Formularelement "
            "'2 Feld' nicht registriert werden, da es sich bei dem Namen um keinen gültigen "
            "Bezeichner handelt.\n\rUm das Element in CorvoPL verwenden zu können, muss es "
            "umbenannt werden.");
  ASSERT_EQ(decls.size(), window->Form().Mask().GetPage(0)->Elements.size() - 1);
  // The skipped element uses up no number: the page's second element gets 1500, the third 1501.
  EXPECT_EQ(decls[0].Number, 1500);
  EXPECT_EQ(std::string(decls[0].Name), second);
  EXPECT_EQ(decls[1].Number, 1501);
  EXPECT_EQ(decls[0].AltName[0], '\0');
  EXPECT_EQ(decls[0].MinArgs, 0);
  EXPECT_EQ(std::string(decls[0].Description), "Zugriff auf das Steuerelement " + second);
  const std::string nameType = window->Form().FindControl("NameEdit")->GetElementType();
  for (const ScriptFunctionDecl& decl : decls) {
    if (std::string(decl.Name) == "NameEdit") {
      EXPECT_EQ(std::string(decl.ResultType), nameType);
    }
  }

  // Registered as the form's class on the window class.
  scripting.RegisterMelloClass("DataWnd", "", std::vector<ScriptFunctionDecl>{});
  // The window class and the control classes are registered before the form's class, whose
  // declarations name control types as their results.
  controls::RegisterControlClasses(scripting);
  window->Script().ObjectName = "KundenFormular";
  prompts.Expect(ui::TModalResult::Ok);
  window->Script().RegisterFormClass();
  EXPECT_EQ(prompts.Prompts().size(), 2u);  // only the bad name again
}


TEST(WindowInspectorRows, LabelsButtonsAndMacroRows) {
  std::vector<std::string> shown;
  // Each row becomes one string: "MelloOnOpen=BeimÖffnen/1M" is the property, its label, the
  // button kind 1 and "M" for a macro row. One comparison then covers the content and order of the
  // whole table.
  for (const TWindowInspectorRow& row : WindowInspectorRows())
    shown.push_back(std::string(row.Property) + "=" + Screen(row.Label) + "/" +
                    std::to_string(static_cast<int>(row.Button)) + (row.Macro ? "M" : ""));
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "Color=Farbe/3", "MelloOnOpen=BeimÖffnen/1M", "MelloOnClose=BeimSchließen/1M",
                       "MelloOnEnter=BeimBetreten/1M", "MelloOnExit=BeimVerlassen/1M",
                       "MelloAfterExit=NachVerlassen/1M", "TablePage=TabellarischeSicht/0",
                       "Width=Breite/0", "Height=Höhe/0", "ValidityCondition=Gültigkeitsbedingung/1M",
                       "ValidityErrorMessage=Ungültigkeitsmeldung/0"}));
}

TEST_F(DataWindowRulesTest, TheWindowsInspectorRowsStoreThroughTheCheckedSetters) {
  Open({});
  TLmxDataWindowInspector inspector(*window);
  window->Frame.Hooks.OnGetMacroList = [](TLmxDataWindow&, std::vector<std::string>& macros) {
    macros = {"Betreten", "Verlassen"};
  };
  EXPECT_EQ(inspector.ValuesList(QStringLiteral("MelloOnEnter")),
            (QStringList{QStringLiteral("Betreten"), QStringLiteral("Verlassen")}));
  EXPECT_TRUE(inspector.ValuesList(QStringLiteral("Width")).isEmpty());
  EXPECT_EQ(inspector.Caption(QStringLiteral("Height")), QStringLiteral("Höhe"));
  EXPECT_EQ(inspector.Value(QStringLiteral("MelloAfterExit")), QStringLiteral("NachVerlassen"));

  // A new macro is proposed after the property; the hook makes it (here
  // under another name) and the property takes its name.
  std::string proposed;
  // The name goes in as a proposal and comes back as the result: the hook gets "FormAfterExit",
  // sets "Verlassen" and returns true, and the property stores "Verlassen".
  window->Frame.Hooks.OnNewMacro = [&](TLmxDataWindow&, std::string& name) {
    proposed = name;
    name = "Verlassen";
    return true;
  };
  EXPECT_TRUE(inspector.SetValue(QStringLiteral("MelloAfterExit"), QStringLiteral("<Neues Makro>")).Accepted());
  EXPECT_EQ(proposed, "FormAfterExit");
  EXPECT_EQ(window->Form().Mask().OnAfterLeave, "Verlassen");

  // The formula assistant's text is stored through the setter.
  inspector.RunModal = [](QDialog& dialog) {
    // Plays the user's part: fills in the formula and answers Accepted. The cast to a reference
    // throws if a different dialog is passed.
    auto& d = dynamic_cast<shell::TLmxExpressionDialog&>(dialog);
    EXPECT_TRUE(d.ConditionMode);
    d.EditFormula->setText(QStringLiteral("Ort <> \"Hof\""));
    return int(QDialog::Accepted);
  };
  EXPECT_TRUE(inspector.SetValue(QStringLiteral("ValidityCondition"), QStringLiteral("<Formel-Assistent>")).Accepted());
  EXPECT_EQ(window->Form().Mask().ValidityCondition, "Ort <> \"Hof\"");

  // A rule that does not compile is refused, shown, and the old one stays.
  prompts.Expect(ui::TModalResult::Ok);
  EXPECT_FALSE(inspector.SetValue(QStringLiteral("ValidityCondition"), QStringLiteral("Ort <> ((")).Accepted());
  EXPECT_EQ(window->Form().Mask().ValidityCondition, "Ort <> \"Hof\"");
  // rfind limited to position 0 tests for a prefix; the wording after it is left open.
  EXPECT_EQ(prompts.Prompts().back().rfind("MessageBox Fehler: ", 0), 0u);
  EXPECT_TRUE(inspector.SetValue(QStringLiteral("Width"), QStringLiteral("640")).Accepted());
  EXPECT_EQ(window->Form().Mask().GetPage(0)->Width, 640);
  EXPECT_FALSE(inspector.SetValue(QStringLiteral("Height"), QStringLiteral("hoch")).Accepted());
  EXPECT_TRUE(inspector.SetValue(QStringLiteral("ValidityErrorMessage"), QStringLiteral("Nicht in Hof")).Accepted());
  EXPECT_EQ(window->Form().Mask().ValidityErrorMessage, "Nicht in Hof");
}


TEST_F(DataWindowRulesTest, CalculatedFieldsShowTheirLabelsValuesOrTheError) {
  Open({});
  // The labels are placed on no form and serve as holders of a formula. One can be computed, one
  // names a missing field, one is empty.
  controls::TLmxFormulaLabel doubled(controls::TControlCreateArgs{unit});
  doubled.SetFormula("KUNDEN.Punkte * 2");
  controls::TLmxFormulaLabel broken(controls::TControlCreateArgs{unit});
  broken.SetFormula("KUNDEN.GibtsNicht + 1");
  controls::TLmxFormulaLabel none(controls::TControlCreateArgs{unit});
  // A separate data set in memory receives the calculated texts, while the formulas read KUNDEN
  // through the window's module.
  db::TMemDataSet rows;
  rows.FieldDefs().Add("Nr", db::TFieldType::ftInteger);
  auto& a = rows.AddField<db::TStringField>("Doppelt", db::TFieldKind::fkCalculated, 40);
  auto& b = rows.AddField<db::TStringField>("Fehler", db::TFieldKind::fkCalculated, 200);
  auto& c = rows.AddField<db::TStringField>("Leer", db::TFieldKind::fkCalculated, 40);
  int prepared = 0;
  const TCalcFieldLink links[] = {{&a, &doubled}, {&b, &broken}, {&c, &none}};
  rows.OnCalcFields = [&](db::TDataSet&) {
    CalcFormulaFields(links, window->Module(), 0, [&] {
      ++prepared;
      window->Script().PrepareModuleTables();
    });
  };
  rows.Open();
  // The formula reads the record that is current in the window: on Meier, 5 * 2 gives 10. The
  // position must be set before the append, which calculates the fields.
  window->DataSet()->First();
  rows.AppendRecord({1});
  EXPECT_EQ(a.AsString(), "10");
  EXPECT_FALSE(b.AsString().empty());
  EXPECT_NE(b.AsString(), "10");
  EXPECT_EQ(c.AsString(), "");
  EXPECT_GE(prepared, 1);
}


TEST_F(DataWindowRulesTest, ClicksTicksAndTheMacroCommandsRunTheFormsProcedures) {
  Open([](forms::TLmxMask& mask) {
    // Elements added here go through the form file like the built ones, so their procedure names
    // are loaded and not just set in memory. The page takes over ownership.
    auto button = std::make_unique<forms::TLmxMacroField>();
    button->Name = "Knopf";
    button->Caption = "Los";
    button->Action.Text = "Verlassen";
    mask.GetPage(0)->AddElement(std::move(button));
    auto timer = std::make_unique<forms::TLmxTimerElement>();
    timer->Name = "Uhr";
    timer->Action.Text = "NachVerlassen";
    mask.GetPage(0)->AddElement(std::move(timer));
  });
  Take();
  TLmxWindowMacros& macros = window->Macros();
  // The click returns before its procedure runs.
  controls::ILmxMaskControl* button = window->Form().FindControl("Knopf");
  ASSERT_NE(dynamic_cast<controls::TLmxButton*>(button), nullptr);
  ASSERT_TRUE(button->MaskImpl().OnClick);
  // The click just queues its procedure: the log is still empty after the handler and filled once
  // the messages are processed. The timer's handler below runs its procedure directly.
  button->MaskImpl().OnClick(*button);
  EXPECT_EQ(Take(), Log{});
  ui::TApplication::ProcessMessages();
  EXPECT_EQ(Take(), Log{"Verlassen(Bonn)"});
  // A tick runs the timer's procedure.
  auto* timer = dynamic_cast<controls::TLmxTimer*>(window->Form().FindControl("Uhr"));
  ASSERT_NE(timer, nullptr);
  ASSERT_TRUE(timer->OnTimerEvent);
  timer->OnTimerEvent(*timer);
  EXPECT_EQ(Take(), Log{"NachVerlassen(Bonn)"});
  // A macro-list item's caption names the procedure with "_" for blanks.
  macros.RunMacroListItem("Neue Rechnung");
  EXPECT_EQ(Take(), Log{"Neue_Rechnung(Bonn)"});
  // The run-macro command leaves the choice to the frame; a cancelled
  // choice runs nothing.
  std::vector<std::string> asked;
  // This hook belongs to the macros object and is not the one that fills the log. It gets an empty
  // name and choose as true, giving " choose"; since it just notes the request, no procedure runs.
  macros.OnRunMacro = [&](TLmxDataWindow&, const std::string& name, bool debug, bool choose) {
    asked.push_back(name + (debug ? " debug" : "") + (choose ? " choose" : ""));
  };
  window->Commands().Action("ActRunMacro").Execute();
  EXPECT_EQ(asked, std::vector<std::string>{" choose"});
  EXPECT_EQ(Take(), Log{});
}

TEST_F(DataWindowRulesTest, TheIpcTopicRunsOnlyTheModulesProceduresAndAnswersExpressions) {
  Open({});
  Take();
  TLmxWindowMacros& macros = window->Macros();
  // Found in spite of the small "v": procedure names are compared without regard to case.
  EXPECT_TRUE(macros.HasProcedure("verlassen"));
  EXPECT_FALSE(macros.HasProcedure("Gibtsnicht"));
  std::string value;
  ASSERT_TRUE(macros.EvaluateText("Name(KUNDEN)", value)) << value;
  EXPECT_EQ(value, "Meier");
  ASSERT_TRUE(macros.EvaluateText("KUNDEN.Punkte + 1", value)) << value;
  EXPECT_EQ(value, "6");
  EXPECT_FALSE(macros.EvaluateText("KUNDEN.GibtsNicht", value));
  EXPECT_FALSE(value.empty());

  // Over the service's socket, from a conversation of the same user.
  const std::string folder = dir.Native("dde");
  ipc::TDdeServer server("Beispiel", nullptr, folder);
  std::string problem;
  ASSERT_TRUE(server.Start(problem)) << problem;
  // The topic is registered by pointer and the macros belong to the window, so it is removed at
  // the end, before TearDown deletes the window.
  server.AddTopic("Kunden", &macros);
  ipc::TDdeClientConv client(folder);
  // Client and server share this thread. While the client waits for an answer it must let the
  // server work, or neither would get on.
  client.OnIdle = [&] { server.ProcessPending(0); };
  ASSERT_TRUE(client.Open("beispiel", "KUNDEN", problem)) << problem;
  EXPECT_TRUE(client.ExecuteMacro("Verlassen\r\n"));
  EXPECT_EQ(Take(), Log{"Verlassen(Bonn)"});
  EXPECT_FALSE(client.ExecuteMacro("Gibtsnicht"));
  EXPECT_EQ(client.LastStatus(), ipc::TDdeStatus::Failed);
  // A single procedure name is taken, even with a line end behind it. A name that the module lacks
  // gives Failed; text beyond one name gives Refused, and nothing runs even though "Verlassen"
  // itself exists.
  EXPECT_FALSE(client.ExecuteMacro("Verlassen; Ende"));
  EXPECT_EQ(client.LastStatus(), ipc::TDdeStatus::Refused);
  EXPECT_EQ(Take(), Log{});
  EXPECT_EQ(client.RequestData("Name(KUNDEN)"), std::optional<std::string>("Meier"));
  EXPECT_FALSE(client.PokeData("Name", "Neu"));
  EXPECT_EQ(Field("Name"), "Meier");
  server.RemoveTopic("Kunden", &macros);
}

}  // namespace
}  // namespace cvd::window
