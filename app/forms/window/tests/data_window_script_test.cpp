// The script class "DataWnd": its 59 declarations as a table, the member
// numbering (positions to declared ids, 1039 to 1200 to the controller),
// and the window's methods called from module code through a real
// scripting session, a form class derived from "DataWnd" and an object
// whose handler is the window's dispatcher.
#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/image.h"
#include "app/forms/controls/labels.h"
#include "app/forms/controls/timer.h"
#include "app/forms/window/data_controller.h"
#include "app/forms/window/data_window.h"
#include "app/forms/window/data_window_script.h"
#include "app/forms/window/search_commands.h"
#include "app/forms/window/window_macros.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/objects/user_stack.h"
#include "engine/session/api/cvd_eng.h"
#include "modules/application/module_application.h"
#include "modules/scripting/scripting.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/application.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::window {
namespace {

using data::testing::Column;

// The table has two runs without gaps: places 0 to 37 hold ids 1001 to 1038, and places 38 to 58
// hold 1201 to 1221, which makes 38 + 21 = 59. The place arithmetic elsewhere in these tests rests
// on this order, so a declaration inserted in the middle shifts every later one.
TEST(DataWndDeclarations, TheWindowsMethodsComeFirstThenTheControllersInIdOrder) {
  const std::vector<ScriptFunctionDecl> decls = DataWindowMethodDecls();
  ASSERT_EQ(decls.size(), 59u);
  EXPECT_EQ(DataWindowMethodCount(), 59);
  for (int i = 0; i < 38; ++i) EXPECT_EQ(decls[static_cast<size_t>(i)].Number, 1001 + i);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(decls[static_cast<size_t>(38 + i)].Number, 1201 + i);
  struct TRow {
    int Id;
    const char* Name;
    const char* AltName;  // UTF-8
    const char* Parameters;
    int MinArgs;
    const char* Result;
  };
  // A sample that covers both ends of both runs, methods with an empty alternative name, and
  // parameter lists with required and optional arguments.
  const TRow rows[] = {
      {1001, "Cancel", "Abbruch", "", 0, ""},
      {1002, "ViewLastPage", "AnDasEndeBlättern", "", 0, ""},
      {1005, "ChooseRec", "DatensatzAuswählen", "Comment: String", 1, "Integer"},
      {1007, "ModifyRecords", "DatensätzeÄndern", "", 0, ""},
      {1014, "ExecModal", "", "Comment: String; Mode: Integer", 1, "Integer"},
      {1018, "Coupling", "Kopplung", "FieldName, Comment, Form: String", 0, ""},
      {1024, "CloseWnd", "Schließen", "", 0, ""},
      {1026, "SetTabTarget", "SetzeTabZiel",
       "Vorwärts, Rückwärts: Integer; SeitennrVorwärts, SeitennrRückwärts: Integer", 1, ""},
      {1028, "ViewLinkedRecs", "VerknüpfteDatensätze",
       "Tabelle: String; Ansicht: Integer; Kommentar, Formular: String", 2, ""},
      {1032, "FindControl", "", "ControlName: String", 1, "Control"},
      {1038, "Minimize", "Minimieren", "", 0, ""},
      {1201, "RowNum", "AnzahlZeilen", "", 0, "Integer"},
      {1221, "BySelection", "MitBedingung", "Selection: String; Action, Prompt: Integer", 3, "Integer"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Id);
    ScriptFunctionDecl d{};
    // GetDataWindowMethodDecl counts places from 1. Id 1014 gives place 14; id 1201 gives 1 + 38 =
    // 39, and the last id, 1221, gives 59.
    const int n = row.Id <= 1038 ? row.Id - 1000 : row.Id - 1200 + 38;
    ASSERT_TRUE(GetDataWindowMethodDecl(n, d));
    EXPECT_EQ(d.Number, row.Id);
    EXPECT_STREQ(d.Name, row.Name);
    // The declarations hold their German text in the ANSI code page, while this source is UTF-8,
    // so the expected text is converted before it is compared.
    EXPECT_EQ(std::string(d.AltName), os::Utf8ToAnsi(row.AltName));
    EXPECT_EQ(std::string(d.Parameters), os::Utf8ToAnsi(row.Parameters));
    EXPECT_EQ(d.MinArgs, row.MinArgs);
    EXPECT_STREQ(d.ResultType, row.Result);
  }
  ScriptFunctionDecl d{};
  // The places run from 1 to 59, so 0 and 60 are the nearest ones outside the range on either
  // side; both must be refused.
  EXPECT_FALSE(GetDataWindowMethodDecl(0, d));
  EXPECT_FALSE(GetDataWindowMethodDecl(60, d));
  EXPECT_STREQ(decls[0].Description,
               os::Utf8ToAnsi("Schließt modales Datenfenster als hätte der Anwender auf den "
                              "Abbruch-Schalter gedrückt")
                   .c_str());
}

TEST(DataWndDeclarations, MemberIdsPastTheWindowsOwnReachTheController) {
  // Ids 1039 to 1200 move up by 162: 1039 becomes 1201 and 1059 becomes 1221. The shift is not cut
  // off at the last declared id, so 1200 becomes 1362. Ids up to 1038 and from 1201 on pass
  // unchanged, and the rows sit on both sides of each border.
  const std::pair<int, int> rows[] = {{0, 0},       {1001, 1001}, {1038, 1038}, {1039, 1201},
                                      {1040, 1202}, {1059, 1221}, {1200, 1362}, {1201, 1201},
                                      {1221, 1221}, {1500, 1500}};
  for (const auto& [in, out] : rows)
    EXPECT_EQ(RemapDataWndMember(static_cast<std::uint16_t>(in)), out) << in;
}

// The application of the test process, current before the scripting
// component is made (it joins the application's lists then).
TCvdModuleApplication& WindowScriptApp() {
  // A function-local static, so all tests of the process share one application; MakeCurrent runs
  // again on each call, that is, once for each fixture object.
  static TCvdModuleApplication application;
  application.MakeCurrent();
  return application;
}

class DataWndScript : public ::testing::Test {
 protected:
  std::string DatabaseName() const { return "ProjectDb"; }
  // The steps build on each other: database, table and index, records, form file, window, then the
  // scripting classes, the object and the module. A failed ASSERT leaves SetUp early, and TearDown
  // still runs, so it has to cope with a half-built fixture.
  void SetUp() override {
    // The application's engine, as a project runs it.
    database = std::make_unique<data::TCvdDatabase>();
    database->SetDatabaseName(DatabaseName());
    database->SetLocation(dir.EngineName());
    database->SystemCatalog = true;
    database->CreateDatabase();
    database->Open();
    controls::InitControlsUnit(unit, 96);
    ASSERT_EQ(data::testing::CreateTable(
                  database->SessionHandle,
                  {"KUNDEN",
                   5,
                   {Column("Nr", ctAutoInc), Column("Name", ctString, 30, data::kCvdFlagNullable)},
                   {}}),
              0);
    {
      // The index is made before there are records. Its name, "nach_name", is what the search
      // statements pass to Suchen.
      const int32_t h = database->OpenTableHandle(
          u"KUNDEN", u"", 0, database->TableOpenMode(false, 15, data::TCvdFlushMode::tfmDefault));
      ASSERT_GT(h, 0);
      ASSERT_EQ(CvdEng::CreateIndex(h, "nach_name", "Name", 1, 0, 0), 0);
    }
    auto fill = Table();
    // The records get the numbers 1 Weber, 2 Meier, 3 Schulz, while by name they run Meier,
    // Schulz, Weber. Several expected record numbers depend on this difference. The number column
    // is appended as an empty variant because it is an auto-increment field.
    fill->Open();
    // The name order differs from the physical one.
    for (const char* name : {"Weber", "Meier", "Schulz"}) fill->AppendRecord({db::TVariant(), name});
    // The form is built from the table's own field definitions, so its elements follow the columns
    // created above. The definitions are read while the table is still open.
    std::vector<forms::TFormColumn> columns;
    data::TCvdFieldDefs& defs = fill->FieldDefsCvd();
    for (int i = 0; i < defs.Count(); ++i)
      columns.push_back({defs[i].Name(), defs[i].DataTypeCvd(), 0, ""});
    fill->Close();
    forms::TLmxMask mask;
    mask.BuildCardMask(&columns);
    const std::string formFile = (std::filesystem::path(dir.Native()) / "Kunden.frm").string();
    forms::WriteFormFile(mask, formFile);
    // The window gets a table object of its own, and the rights to append, edit and delete, which
    // the mode and replace tests make use of. TearDown deletes the window.
    window = OpenDataWindow({unit, prompts, clipboard, nullptr}, Table(), frAppend | frEdit | frDelete,
                            formFile);
    ASSERT_NE(window, nullptr);
    window->show();

    scripting.DatabaseName = DatabaseName();
    scripting.Open();
    controls::RegisterControlClasses(scripting);
    // Classes live in the process's registry; another test's "DataWnd" goes.
    scripting.UnregisterMelloClass("DataWnd");
    ASSERT_GE(scripting.RegisterMelloClass("DataWnd", "", DataWindowMethodDecls()), 1000);
    // The form's class lists its elements before the inherited methods.
    std::vector<ScriptFunctionDecl> elements;
    // These element declarations become the members of the derived class, so the place of an
    // inherited method in "FormKunden" depends on how many elements the form has.
    window->Script().CollectElementDecls(*window->Form().Mask().GetPage(0), elements);
    ASSERT_FALSE(elements.empty());
    const int16_t classId = scripting.RegisterMelloClass("FormKunden", "DataWnd", elements);
    ASSERT_GE(classId, 1000);
    // The session hands the handler a member of the class, and DataWndDeclaredId turns it into the
    // declared id that DispatchMethod expects. The handler captures the fixture and reads its
    // window on every call, so the object must be unregistered before the window is deleted.
    object = scripting.RegisterMelloObject(
        "FormKunden", [this, classId](uint16_t, uint16_t member, bool execute, TUserStack& frame,
                                      int16_t& error) {
          window->Script().DispatchMethod(DataWndDeclaredId(classId, member), execute, frame,
                                          error);
        });
    ASSERT_GT(object, 0);
    // The module's source only declares its variables. Run reads n back after each statement, so n
    // has to exist in the loaded program.
    std::ofstream(dir.Native("kunden.mod"), std::ios::binary) << "var n = 0\nvar m = 0\n";
    scripting.AddProgramPart("Kunden", "", Path("kunden.mod"));
    scripting.CompileProgram(Path("kunden.prg"));
    scripting.LoadProgram(Path("kunden.prg"));
    module = std::make_unique<scripting::TCvdMelloModule>();
    module->SetName("Modul");
    module->FileName = Path("kunden.mod");
    // The module works on the window's own data set, so statements and window methods share one
    // cursor and one current record.
    module->PrimaryTable = window->DataSet();
    module->Scripting = &scripting;
    module->AddCursorHandle(window->DataSet()->CursorHandle);
  }
  // Teardown goes from user to used. The module refers to the scripting component and the window's
  // data set, so it goes first; then the object whose handler calls the window, then the derived
  // class before its base. The window goes before the database its table belongs to.
  void TearDown() override {
    module.reset();
    if (object > 0) scripting.UnregisterMelloObject(object);
    if (scripting.IsOpen()) {
      scripting.UnregisterMelloClass("FormKunden");
      scripting.UnregisterMelloClass("DataWnd");
    }
    scripting.Close();
    delete window;
    // Events still pending after the window's deletion are handled while the database exists.
    ui::TApplication::ProcessMessages();
    // Every prompt answer a test queues must have been used up; a leftover means an expected
    // question was never asked.
    EXPECT_EQ(prompts.AnswersLeft(), 0u);
    database.reset();
  }
  // Returns a table that is set up but not open; the caller opens it or passes it on.
  std::unique_ptr<data::TCvdTable> Table() {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName(DatabaseName());
    t->SetTableName("KUNDEN");
    return t;
  }
  std::string Path(const std::string& name) const { return dir.EngineName() + "\\" + name; }
  std::string Value(const std::string& wanted) {
    for (int i = 0; i < scripting.GetVariableCount(); ++i) {
      std::string name, value;
      scripting.GetVariable(i, name, value);
      if (name == wanted) return value;
    }
    return "<none>";
  }
  // Runs a statement on the form object and answers n, or the error text if it throws, so a
  // failing script shows its message in the comparison. The variable n keeps its value between
  // calls; a statement that does not assign it answers the previous value.
  std::string Run(const std::string& statement) {
    try {
      module->RunStatementText(object, os::Utf8ToWide(statement));
    } catch (const std::exception& e) {
      return os::AnsiToUtf8(e.what());
    }
    return Value("n");
  }
  // Goes straight to the dispatcher, without the session or the class lookup, so the id is the
  // window's own numbering. The error starts at -1, so the check for 0 also proves that the
  // dispatcher set it. The result is read from the first stack entry.
  std::int64_t Call(std::uint16_t memberId) {
    TUserStack frame;
    std::int16_t error = -1;
    window->Script().DispatchMethod(memberId, true, frame, error);
    EXPECT_EQ(error, 0);
    return frame.Entries[0].Integer;
  }

  // Members are constructed in the order they are declared. This reference comes first so that the
  // application is current before the scripting member further down is constructed.
  TCvdModuleApplication& app = WindowScriptApp();
  testing_support::TTempDirectory dir;
  std::unique_ptr<data::TCvdDatabase> database;
  controls::TLmxControls unit;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeClipboard clipboard;
  TLmxDataWindow* window = nullptr;
  scripting::TCvdMelloScripting scripting;
  std::unique_ptr<scripting::TCvdMelloModule> module;
  int32_t object = 0;
};

TEST_F(DataWndScript, EveryKindOfMemberAnswersThroughTheSession) {
  struct TRow {
    const char* Statement;
    const char* N;  // n afterwards
  };
  // The rows run in order on one window and build on each other: ShowRec(2) is what makes
  // CurrentRecNo answer 2. Activate(1) assigns nothing, so n keeps the 7 set just before it. The
  // search for "Zander", a name not in the table, answers 0 too, so the answer alone does not tell
  // whether the key was found.
  const TRow rows[] = {
      // The controller's methods sit behind the form's elements and the
      // window's 38.
      {"n := RowNum", "3"},
      {"n := ShowRec(2)", "2"},
      {"n := CurrentRecNo", "2"},
      {"n := GibModus", "0"},
      {"n := GetView", "1"},
      {"n := 7; Activate(1)", "7"},
      // A key that exists answers 0 and goes to its record; FindNext then
      // follows the name order (Schulz, then Weber), not the physical one.
      {"n := Suchen(\"nach_name\", \"Schulz\")", "0"},
      {"n := CurrentRecNo", "3"},
      {"Weitersuchen; n := CurrentRecNo", "1"},
      {"n := Suchen(\"nach_name\", \"Zander\")", "0"},
      {"n := ViewPage(1)", "0"},
  };
  for (const TRow& row : rows) EXPECT_EQ(Run(row.Statement), row.N) << row.Statement;
  EXPECT_EQ(window->Searches().LastSearchIndex, "nach_name");
}

// ReplaceFields answers the number of records it changed; a condition or a
// replacement that does not compile changes nothing and answers 0 with no
// error for the script.
TEST_F(DataWndScript, ReplaceFieldsAnswersTheRecordsItChangedAndZeroOnAnyFailure) {
  struct TRow {
    const char* Statement;
    const char* N;  // n afterwards
  };
  // The rows change the data for those after them. The first turns record 2 into "Maier"; the
  // second matches records 2 and 3 and adds "!" to both. The last three set n to 5 beforehand, so
  // a 0 must come from the call and not from an older value.
  const TRow rows[] = {
      {"n := Ersetzen('Name = \"Meier\"', 'Name := \"Maier\"')", "1"},
      {"n := ReplaceFields('Nr > 1', 'Name := Name + \"!\"')", "2"},
      {"n := 5; n := Ersetzen('Nr >', 'Name := \"x\"')", "0"},
      {"n := 5; n := Ersetzen('Nr = 1', 'Unbekannt := \"x\"')", "0"},
      {"n := 5; n := ReplaceFields('Nr = 99', 'Name := \"x\"')", "0"},
  };
  for (const TRow& row : rows) EXPECT_EQ(Run(row.Statement), row.N) << row.Statement;
  data::TCvdTable& table = *window->DataSet();
  std::vector<std::string> names;
  // Reading by record number gives the physical order. "Weber" without a "!" shows that neither
  // the conditions nor the failed replacements touched record 1.
  for (std::int32_t recordNo = 1; recordNo <= 3; ++recordNo) {
    table.SetRecordNumber(recordNo);
    names.push_back(table.FieldByName("Name").AsString());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Weber", "Maier!", "Schulz!"}));
}

// A script names a control's member by its place in the class's
// declarations; the control answers the number each declaration carries.
// For these members the two differ (FileName 16 at place 8, Interval 10 at
// place 9, Formula 12 at place 8): each is written and read back by a
// script.
TEST_F(DataWndScript, ControlMembersWhoseNumberIsNotTheirPlaceAnswerAScript) {
  controls::TCreateContext context{unit};
  context.Owner = window;
  context.Parent = window;
  forms::TLmxLogoField logo;
  logo.Name = "Logo";
  forms::TLmxTimerElement clock;
  clock.Name = "Uhr";
  forms::TLmxExpressionElement formula;
  formula.Name = "Rechnung";
  // The cast gives null both when no control was made and when it is of another class, so the
  // checks below cover both cases.
  auto* image = dynamic_cast<controls::TLmxImage*>(controls::CreateMaskControl(logo, context));
  auto* timer = dynamic_cast<controls::TLmxTimer*>(controls::CreateMaskControl(clock, context));
  auto* label = dynamic_cast<controls::TLmxFormulaLabel*>(controls::CreateMaskControl(formula, context));
  ASSERT_NE(image, nullptr);
  ASSERT_NE(timer, nullptr);
  ASSERT_NE(label, nullptr);
  struct TCase {
    controls::ILmxMaskControl* Control;
    const char16_t* Statements;
  };
  // The second statement of each pair reads the member in order to write it again, so a wrong
  // number in either direction spoils the result. For the timer 7 * 2 gives 14; the formula is
  // only joined as text and not calculated.
  const TCase cases[] = {
      {image, u"FileName := \"Logo.bmp\"; FileName := FileName + \"!\""},
      {timer, u"Interval := 7; Interval := Interval * 2"},
      {label, u"Formula := \"1 + 2\"; Formula := Formula + \" * 3\""},
  };
  for (const TCase& c : cases) {
    // The control's own object is the one the statements run on, which is why they can name its
    // members without a prefix.
    c.Control->RegisterMelloObject(scripting);
    EXPECT_NO_THROW(module->RunStatementText(c.Control->GetMelloObject(), c.Statements)) << c.Control->GetElementType();
  }
  EXPECT_EQ(image->FileName(), "Logo.bmp!");
  EXPECT_EQ(timer->Interval(), 14);
  EXPECT_EQ(label->Formula(), "1 + 2 * 3");
  for (const TCase& c : cases) c.Control->UnregisterMelloObject(scripting);
}

// Appending answers 2 although EditMode is off, so the mode is not read from that flag alone. Once
// appending has ended, ModifyRecords acts as a switch: the first call turns editing on (1), the
// second, by its German name, turns it off again (0).
TEST_F(DataWndScript, GetModeAnswersTwoDuringAnAppendEvenWithTheEditModeOff) {
  EXPECT_EQ(Run("NeueDatensätzeEingeben; n := GetMode"), "2");
  EXPECT_FALSE(window->State().EditMode);
  EXPECT_TRUE(window->Records().SetAppendMode(false));
  EXPECT_EQ(Run("ModifyRecords; n := GetMode"), "1");
  EXPECT_TRUE(window->State().EditMode);
  EXPECT_EQ(Run("DatensätzeÄndern; n := GetMode"), "0");
}

TEST_F(DataWndScript, IdsPastTheWindowsOwnReachTheControllerAndElementsAnswerTheirControls) {
  // Marks two of the three records, so that the count of all records (3) and the count of marked
  // ones (2) cannot be confused.
  ASSERT_EQ(CvdEng::MarkRecords(window->DataSet()->CursorHandle, std::vector<int32_t>{1, 3}), 0);
  EXPECT_EQ(Call(1039), 3);  // RowNum
  EXPECT_EQ(Call(1055), 2);  // StarNum
  // The same method by its declared id: 1055 + 162 = 1217, so both calls must answer alike.
  EXPECT_EQ(Call(1217), 2);
  // The first element's member is its control.
  std::vector<ScriptFunctionDecl> elements;
  window->Script().CollectElementDecls(*window->Form().Mask().GetPage(0), elements);
  controls::ILmxMaskControl* control = window->Form().FindControl(elements[0].Name);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(window->Script().GetControlObject(kFirstElementMember), control->GetMelloObject());
  // A member number past the form's last element belongs to no control and answers 0.
  EXPECT_EQ(window->Script().GetControlObject(kFirstElementMember + 100), 0);
}

TEST_F(DataWndScript, AChooseRunStartedByAScriptIsEndedByAScriptCall) {
  // The run ends through the same object the script started it on.
  QTimer::singleShot(0, [this] { module->RunStatementText(object, u"BottomOfTable; CloseWnd"); });
  // This call returns only when the modal run has ended, so the closing script has to be queued
  // beforehand; it runs from the event loop inside the run. BottomOfTable moves to the last
  // record, and CloseWnd ends the run with its number, 3.
  EXPECT_EQ(Run("n := DatensatzAuswählen(\"Bitte wählen\")"), "3");
  EXPECT_EQ(window->State().ModalState, 0);
  // The same arrangement with the cancelling method: the run ends with 0 instead of a record
  // number.
  QTimer::singleShot(0, [this] { module->RunStatementText(object, u"Abbruch"); });
  EXPECT_EQ(Run("n := ChooseRec(\"\")"), "0");
}

TEST_F(DataWndScript, ATimerTickIsSkippedWhileAScriptWaitsInTheModalRunItStarted) {
  // The window's own module is separate from the fixture's. It gets the same scripting component
  // here, the one the waiting script runs in.
  window->Module().Scripting = &scripting;
  std::vector<std::string> macros;
  // The hook only notes the macro's name, so the list shows exactly which ticks got through.
  window->Frame.Hooks.OnRunMacro = [&](TLmxDataWindow&, const std::string& name) {
    macros.push_back(name);
  };
  controls::TLmxTimer timer(controls::TControlCreateArgs{unit});
  timer.SetOnTimerAction("Tick");
  // A first tick with no script running must reach the hook; without it, the unchanged list at the
  // end would prove nothing.
  window->Macros().ControlTimer(timer);
  EXPECT_EQ(macros, std::vector<std::string>{"Tick"});
  // Fires inside the modal run, while the script that called ViewRecs is still waiting. The tick
  // comes before CloseWnd because the run must still be open when it arrives.
  QTimer::singleShot(0, [&] {
    window->Macros().ControlTimer(timer);
    module->RunStatementText(object, u"CloseWnd");
  });
  EXPECT_EQ(Run("n := ViewRecs(\"\")"), "1");
  // Still a single entry: the tick during the run was dropped, and it was not made up for after
  // the run ended either.
  EXPECT_EQ(macros, std::vector<std::string>{"Tick"});
}

}  // namespace
}  // namespace cvd::window
