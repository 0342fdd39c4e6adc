// The global script functions called from module code through the
// scripting session, over a real project folder: a directory database with
// a table, a project file with a form and a report, a compiled module, the
// platform's doubles for prompts, shell, clipboard and media, a DDE server
// of this user, and a host that records what the frame was asked.
#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <fstream>
#include <string>
#include <vector>

#include "app/model/project/project_file.h"
#include "app/forms/controls/controls_unit.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/shell/script/element_windows.h"
#include "app/shell/script/form_editor_window.h"
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QListWidget>
#include "app/forms/controls/element_palette.h"
#include "app/forms/controls/labels.h"
#include "app/forms/design_tools/menu_edit_form.h"
#include "app/forms/window/grid_format_dialog.h"
#include "platform/ui/design/design_surface.h"
#include "platform/ui/design/inspector_grid.h"
#include "app/shell/script/form_window.h"
#include "platform/ui/core/application.h"
#include "app/shell/script/global_dispatch.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/record/column_type.h"
#include "modules/application/module_application.h"
#include "platform/ipc/dde_server.h"
#include "platform/ipc/testing/dde_testing.h"
#include "platform/odbc/testing/sqlite_dsn.h"
#include "platform/os/path.h"
#include "platform/os/temp_dir.h"
#include "platform/os/text_codec.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {
namespace {

using ui::TModalResult;

// One application for the whole test process, made on first use. The fixture binds it as its first
// member, so it exists before the folder, prompts and life cycle members are made.
TCvdModuleApplication& App() {
  static TCvdModuleApplication application;
  return application;
}

// Turns an ANSI text into the UTF-8 that the recorded prompts are compared in. Script values are
// compared as raw ANSI bytes instead, so an expected prompt with an umlaut goes through here while
// an expected value such as "M\xFCller" does not.
std::string Utf8(const std::string& ansi) { return QString::fromStdU16String(os::AnsiToWide(ansi)).toStdString(); }

// Builds a declaration without parameters. The struct is zeroed first and strncpy is given one
// byte less than the array, so name and result type stay terminated even when a longer text is
// cut.
ScriptFunctionDecl Method(int16_t number, const char* name, const char* result) {
  ScriptFunctionDecl d{};
  d.Number = number;
  std::strncpy(d.Name, name, sizeof d.Name - 1);
  std::strncpy(d.ResultType, result, sizeof d.ResultType - 1);
  return d;
}

// The project frame's part: no windows; the handlers are the script host's.
class ScriptFrame : public ILmxProjectFrame {
 public:
  // Not owned, and dereferenced without a check by the four handler methods below. SetUp sets it
  // before OpenProject, since opening a project may already ask the frame for its handlers.
  TLmxScriptHost* Host = nullptr;
  // Refuses to compile until SetUp replaces it with a function that builds the KUNDEN module into
  // the project's program file.
  std::function<bool()> Compile = [] { return false; };

  void LockPainting() override {}
  void UnlockPainting() override {}
  void ClearHints() override {}
  void Hint(const std::string&) override {}
  std::optional<TPasswordAndKey> AskPasswordAndKey(const std::string&) override { return std::nullopt; }
  std::optional<TSecretText> AskAdministratorPassword() override { return std::nullopt; }
  void ShowProject(TLmxProject*, data::TCvdDatabase*, const std::vector<const TLmxProjectFamily*>&, bool) override {}
  void ApplyModeLayout() override {}
  bool CompileApplication() override { return Compile(); }
  void CloseFrame() override {}
  bool CloseChildWindows(bool) override { return true; }
  bool AllowDataWindowsToClose() override { return true; }
  bool AskSaveProject() override { return true; }
  void UpdateCaption() override {}
  void UpdateDebuggerCommands() override {}
  void SetFieldListTables(const std::vector<data::TCvdTable*>&) override {}
  void AddToHistory(const std::string&) override {}
  void RestoreWindows(const TLmxUIConfiguration&) override {}
  void StoreWindows(TLmxUIConfiguration&) override {}
  void RegisterFormElementClasses(scripting::TCvdMelloScripting&) override {}
  // Two methods are enough to show how a script reaches a data window without naming it. The
  // numbers given here are not the ones RecordingHost receives: the rows of the big test expect
  // 1001 for RecordCount and 1002 for Refresh.
  std::vector<ScriptFunctionDecl> DataWindowDeclarations() override {
    return {Method(1201, "RecordCount", "Integer"), Method(1202, "Refresh", "")};
  }
  std::vector<ScriptFunctionDecl> GlobalDeclarations() override { return GlobalFunctionDeclarations(); }
  int32_t RegisterFormClass(TLmxProjectForm&, const std::string&) override { return 0; }
  scripting::TMelloCallEvent ElementHandler() override { return Host->ElementHandler(); }
  scripting::TMelloCallEvent TableHandler() override { return Host->TableHandler(); }
  scripting::TMelloCallEvent GlobalDispatcher() override { return Host->GlobalHandler(); }
  scripting::TMelloCallEvent ProjectHandler() override { return Host->ProjectHandler(); }
  void RunMacro(scripting::TCvdMelloModule&, const std::string&) override {}
};

// The frame's part of the script functions: each call a line.
class RecordingHost : public ILmxScriptHost {
 public:
  // Calls are noted in the order they arrive, with their arguments in the line, so one comparison
  // of the vector checks what was asked, with which values and in which order.
  std::vector<std::string> Calls;
  int32_t WindowId = 0;          // what OpenForm and FindDataWindow answer
  bool DataWindowActive = false;  // whether a data window takes methods
  int DialogResult = 1;
  int PrintTarget = 2;
  std::string Printer = "CorvoDB PDF";

  void Repaint() override { Calls.push_back("Repaint"); }
  void SetFrameEnabled(bool enabled) override { Calls.push_back(enabled ? "Enable" : "Disable"); }
  int32_t OpenForm(TLmxProjectForm& form, bool activate) override {
    Calls.push_back((activate ? "ActivateForm " : "OpenForm ") + form.GetCompleteName());
    return WindowId;
  }
  int32_t FindDataWindow(const TLmxProjectForm& form, const std::string& element) override {
    Calls.push_back("FindDataWindow " + form.GetCompleteName() + " [" + element + "]");
    return WindowId;
  }
  int ExecDialog(TLmxProjectForm& form, int64_t recordNo) override {
    Calls.push_back("ExecDialog " + form.GetCompleteName() + " " + std::to_string(recordNo));
    // A negative DialogResult plays a dialog that fails. The call is already noted by then, so the
    // test sees both the attempt and the message box that reports the exception text.
    if (DialogResult < 0) throw std::runtime_error("kaputt");
    return DialogResult;
  }
  // Notes the call before it looks at DataWindowActive, so a refused call shows up too. False
  // tells the script host that there is no window to take the method. On success the method number
  // itself becomes the integer result, which lets a script variable prove which method arrived,
  // for example r = 1001.
  bool CallActiveDataWindow(uint16_t method, TMelloCallFrame& frame, int16_t&) override {
    Calls.push_back("DataWindow " + std::to_string(method));
    if (!DataWindowActive) return false;
    frame.Entries[0].Kind = kStackInteger;
    frame.Entries[0].Integer = method;
    return true;
  }
  void RunElement(TLmxProjectElement& element, int mode) override {
    Calls.push_back("RunElement " + element.GetCompleteName() + " " + std::to_string(mode));
  }
  void ShowWait(const std::string& message) override { Calls.push_back("ShowWait " + message); }
  void HideWait() override { Calls.push_back("HideWait"); }
  void Trace(const std::string& line) override { Calls.push_back("Trace " + line); }
  void SendKeys(const std::u16string& keys) override { Calls.push_back("SendKeys " + os::WideToAnsi(keys)); }
  // Hands out the queued answers front to back, one per call. An empty queue answers nullopt,
  // which stands for a cancelled dialog, so a row that queues nothing tests the cancel path.
  std::optional<TPasswordAndKey> AskMasterPassword() override {
    Calls.push_back("AskMasterPassword");
    if (MasterAnswers.empty()) return std::nullopt;
    auto answer = MasterAnswers.front();
    MasterAnswers.erase(MasterAnswers.begin());
    return answer;
  }
  int AskPrintTarget() override {
    Calls.push_back("AskPrintTarget");
    return PrintTarget;
  }
  void PrintReport(TLmxProjectReport& report, int target) override {
    Calls.push_back("PrintReport " + report.GetCompleteName() + " " + std::to_string(target));
  }
  std::vector<std::string> Printers() override { return {"CorvoDB PDF", "Laser"}; }
  std::string CurrentPrinter() override { return Printer; }
  // An empty name keeps the current printer, while the line notes the name exactly as it was
  // passed. The new name stays for later rows: after "Laser" was set, GetCurrentPrinter is
  // expected to answer it.
  void SetPrinter(const std::string& name, int format, int paper, int width, int length) override {
    if (!name.empty()) Printer = name;
    Calls.push_back("SetPrinter " + name + " " + std::to_string(format) + " " + std::to_string(paper) + " " +
                    std::to_string(width) + " " + std::to_string(length));
  }

  std::vector<std::optional<TPasswordAndKey>> MasterAnswers;
};

// Opens a real project in a temporary folder and keeps one script session on it, so that a test
// can run single statements against a live module and then compare variables, prompts and frame
// calls. The derived fixtures add window management and form windows on top and call this SetUp
// first and this TearDown last.
class GlobalFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Remembered so that TearDown can go back to it, whatever directory the process is in by then.
    // The next test then starts from the same place.
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    root = dir.Native();
    std::filesystem::create_directories(root + "/user");
    {
      // The tables are made through a database object of their own, which goes out of scope with
      // this block. The life cycle opens the same folder further down with its own database.
      data::TCvdDatabase database;
      database.SetDatabaseName("Setup");
      database.SetLocation(os::EngineName(root));
      database.CreateDatabase();
      database.Open();
      ASSERT_EQ(data::testing::CreateTable(database.SessionHandle,
                                           {"KUNDEN", 5, {data::testing::Column("Nr", ctLongInt),
                                                          data::testing::Column("Name", ctString, 20)}, {}}),
                0);
      ASSERT_EQ(data::testing::CreateTable(database.SessionHandle,
                                           {"ARTIKEL", 5, {data::testing::Column("Nr", ctLongInt)}, {}}),
                0);
    }
    // The project is put together in memory just to be written to a file. KUNDEN is added before
    // ARTIKEL, and the tests count on that order when they take ProjectTables()[0] for KUNDEN.
    project.FileName = root + "/Test.cvd";
    project.Name = "Test";
    TLmxProjectFamily* family = project.AddFamily();
    family->Name = "KUNDEN";
    family->FileName = root + "/KUNDEN.dat";
    auto form = CreateElement(kKindForm);
    form->Name = "Karte";
    form->FileName = root + "/karte.frm";
    // An empty file is enough for tests that only need the element to exist on disk. FormWindows
    // later writes a real form over this one.
    std::ofstream(form->FileName) << "";
    family->AddElement(std::move(form));
    auto report = CreateElement(kKindReport);
    report->Name = "Liste";
    report->FileName = root + "/liste.ber";
    std::ofstream(report->FileName) << "";
    family->AddElement(std::move(report));
    // Written in binary mode so the module text reaches the compiler with the line ends it has in
    // kModule.
    std::ofstream(root + "/kunden.mod", std::ios::binary) << kModule;
    auto moduleElement = CreateElement(kKindModule);
    moduleElement->Name = "Modul";
    moduleElement->FileName = root + "/kunden.mod";
    family->AddElement(std::move(moduleElement));
    TLmxProjectFamily* artikel = project.AddFamily();
    artikel->Name = "ARTIKEL";
    artikel->FileName = root + "/ARTIKEL.dat";
    // The life cycle reads the project back from this file and works on its own object. Changes
    // made to the project member after this point do not reach it, so the tests go through
    // life->Project().
    project.SaveToFile();

    life = std::make_unique<TLmxProjectLifecycle>(frame, prompts);
    life->PerUserFolder = root + "/user";
    // The DDE sockets get a private folder for each test. The host is given the sockets path below
    // it, and a test server has to be started on the same path to be found by DdeInitiate.
    room = os::CreatePrivateSubdirectory("dde-");
    ASSERT_FALSE(room.empty());
    ddeFolder = room + "/sockets";
    host = std::make_unique<TLmxScriptHost>(
        *life, recorder, TLmxScriptHost::TServices{prompts, shell, clipboard, player}, ddeFolder);
    host->SetDataWindowDeclarations(frame.DataWindowDeclarations());
    frame.Host = host.get();
    // Compiles a program out of a single part, the KUNDEN table with its table module. It captures
    // the fixture and reads life when it is called, which happens inside OpenProject below.
    // Earlier parts are cleared first, so a repeated compile does not add the module twice.
    frame.Compile = [&] {
      scripting::TCvdMelloScripting& s = life->Scripting();
      s.ClearProgramParts();
      const TLmxProjectFamily* f = life->Project()->FindFamily("KUNDEN");
      s.AddProgramPart(os::EngineName(f->FileName), "", os::EngineName(f->GetTableModule()->FileName));
      s.CompileProgram(os::EngineName(life->ProgramFile()));
      return true;
    };
    // The answer has to be queued before OpenProject, which asks whether to compile. Without a
    // compiled program the statements of the tests would have nothing to run against.
    prompts.Expect(TModalResult::Yes);  // compile now?
    ASSERT_TRUE(life->OpenProject(project.FileName, TSecretText(), 0));
    // Drops the compile question from the record, so tests see only their own prompts. The object
    // is assigned and not replaced: life cycle and host hold references to it, and these stay
    // valid.
    prompts = {};
    // A module of the test's own on the compiled source file. It shares the life cycle's session,
    // so its variables can be read there, and it is given the KUNDEN table both as primary table
    // and by cursor handle, as ImportODBC names a table by that handle.
    module = std::make_unique<scripting::TCvdMelloModule>();
    module->Scripting = &life->Scripting();
    module->DatabaseName = "ProjectDb";
    module->FileName = os::EngineName(root + "/kunden.mod");
    module->PrimaryTable = life->ProjectTables()[0];
    module->AddCursorHandle(life->ProjectTables()[0]->CursorHandle);
  }
  void TearDown() override {
    // The module goes first because it points into the life cycle's session. The life cycle
    // follows before the host, whose handlers it was given through the frame. The two socket
    // folders are removed after that, and rmdir only removes an empty folder.
    module.reset();
    life.reset();
    host.reset();
    ::rmdir(ddeFolder.c_str());
    ::rmdir(room.c_str());
    ASSERT_EQ(chdir(cwd_), 0);
  }

  // Runs Statement; the engine error it raised, 0 when none.
  int Run(const std::u16string& statement) {
    // Only the engine's own runtime error is turned into a number. Another exception leaves the
    // function and fails the test, so a fault in the host is not mistaken for a script error.
    try {
      module->RunStatementText(0, statement);
    } catch (const scripting::EMelloRuntime& e) {
      return e.ErrorCode;
    }
    return 0;
  }
  // A variable's value as the module sees it after the last statement.
  std::string Value(const std::string& wanted) {
    module->RunStatementText(0, u"r := r");
    scripting::TCvdMelloScripting& s = life->Scripting();
    for (int i = 0; i < s.GetVariableCount(); ++i) {
      std::string name, value;
      s.GetVariable(i, name, value);
      if (name == wanted) return value;
    }
    return "<none>";
  }

  // Gives the tests one integer and two string variables. Probe leaves 255 in r. Ende shows that
  // EndProg stops a procedure at once: r stays 5 because the assignment of 6 is never reached. The
  // order of the two procedures is the order in which the macro chooser lists them.
  static constexpr const char* kModule =
      "var r = 0\nvar s = \"\"\nvar t = \"\"\n"
      "procedure Probe\n r := RGB(255, 0, 0)\nendproc\n"
      "procedure Ende\n r := 5\n EndProg\n r := 6\nendproc\n";

  // Members are destroyed in reverse order, so the application outlives the rest, and the fakes
  // outlive the life cycle, host and module that refer to them.
  TCvdModuleApplication& app = App();
  testing_support::TTempDirectory dir;
  std::string root, room, ddeFolder;
  TLmxProject project;
  ScriptFrame frame;
  RecordingHost recorder;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeShell shell;
  ui::testing::FakeClipboard clipboard;
  ui::testing::FakeSoundPlayer player;
  std::unique_ptr<TLmxProjectLifecycle> life;
  std::unique_ptr<TLmxScriptHost> host;
  std::unique_ptr<scripting::TCvdMelloModule> module;

 private:
  char cwd_[4096] = {};
};

// One row per call: what is set before, the statement, the answers queued
// for the prompts, the variable it sets, the engine error it raised, the
// prompts shown and what the frame was asked.
struct TCall {
  // Number under which the row counts for the coverage check at the end of the test. It does not
  // choose the function: the statement alone does that, so a wrong number here would mark the
  // wrong function as tested.
  int Id;
  std::u16string Statement;
  std::vector<ui::testing::ScriptedPromptService::TAnswer> Answers = {};
  // Variable to read after the statement. When it is empty no value is compared, and Want has no
  // effect.
  std::string Var = {};
  std::string Want = {};
  int Error = 0;
  std::vector<std::string> Prompts = {};
  std::vector<std::string> Calls = {};
  // Compared only in rows with an engine error, where an empty text is also an expectation. A row
  // with Error 0 leaves the host's text unchecked.
  std::string HostError = {};
  // Runs before the records are cleared, so it can set a fake's state without leaving traces in
  // the comparison. After runs at the very end of the row, when the standard checks are done.
  std::function<void()> Before = {};
  std::function<void()> After = {};
};

// Runs one table of statements in one session, from top to bottom, and the rows build on each
// other. AddStrToClipboard appends to the text of the row before, a cancelled Input leaves the
// "Otto" of the earlier one in s, the DDE numbers 1 and 2 come from earlier DdeInitiate rows, and
// the printer set in one row is read in a later one. A row that is moved or taken out can
// therefore break others.
TEST_F(GlobalFunctions, EveryGlobalFunctionAnswersAScriptThroughTheSession) {
  using QOpt = std::optional<QString>;
  // The topic answers one item and knows one procedure. A request for an item it lacks gives the
  // script an empty string and no error, as the row with "Fehlt" shows.
  ipc::testing::TRecordingTopic kunden;
  kunden.Procedures = {"Neue_Rechnung"};
  kunden.Items = {{"Name(Kunden)", "M\xFCller"}};
  // Started on the folder that SetUp gave to the host. The rows find it as "Beispiel" and as
  // "beispiel", so application and topic names are matched without regard to case.
  ipc::TDdeServer server("Beispiel", nullptr, ddeFolder);
  std::string problem;
  ASSERT_TRUE(server.Start(problem)) << problem;
  server.AddTopic("Kunden", &kunden);
  ipc::testing::TDdeOwnerLoop owner(server);

  odbc::testing::TSqliteDsn dsn;
  data::TCvdTable& table = *life->ProjectTables()[0];
  // The cursor handle is known only at run time, so the statement is put together here. The handle
  // goes in as a plain number, which is how the script names the target table.
  const std::u16string importCall =
      u"r := ImportODBC(" + os::AnsiToWide(std::to_string(table.CursorHandle)) + u", \"" + os::AnsiToWide(dsn.Name()) +
      u"\", \"\", \"\", \"SELECT nr, name FROM quelle ORDER BY nr\")";
  // Fills the source only when the ODBC driver can be used. The table of calls runs in either
  // case, and the import itself is left to the end of the test.
  if (dsn.Available()) {
    dsn.Exec("CREATE TABLE quelle (nr INTEGER, name TEXT)");
    dsn.Exec("INSERT INTO quelle VALUES (1, 'Meier'), (2, 'Huber'), (3, 'Schulz')");
  }
  // FindDataWnd is expected to pass this number to the script. The OpenForm and ActivateForm rows
  // get the same number from the frame but expect 0 in r, so there the script sees success and not
  // the window.
  recorder.WindowId = 77;
  const std::string quote = "\"";
  const std::string mp3 = "/m/a.wav";

  // Worked values: RGB puts red in the lowest byte, so RGB(1, 2, 3) is 1 + 2 * 256 + 3 * 65536 =
  // 197121, and a part over 255, as in RGB(256, 0, 0), makes the whole result 0. Message answers 6
  // for Yes, 2 for Cancel and 1 for Ok. A failure found by the script host shows as -135 with a
  // text, while -1, -44 and -88 are the codes of other failures.
  const std::vector<TCall> calls = {
      {1, u"r := Message(\"Hallo\", \"Titel\", 3)", {TModalResult::Yes}, "r", "6", 0, {"MessageBox Titel: Hallo"}, {"Repaint"}},
      {1, u"r := Message(\"Hallo\", \"Titel\", 4)", {TModalResult::Cancel}, "r", "2", 0, {"MessageBox Titel: Hallo"}, {"Repaint"}},
      {1, u"r := Message(\"Hallo\", \"Titel\", 0)", {TModalResult::Ok}, "r", "1", 0, {"MessageBox Titel: Hallo"}, {"Repaint"}},
      // A type without a box shows nothing and fails.
      {1, u"r := Message(\"Hallo\", \"Titel\", 5)", {}, "", "", -1},
      {2, u"r := Execute('\"/opt/mein prog/run\" -a \"b c\"', 1, 0)", {}, "r", "0", 0, {}, {"Disable", "Enable"},
       {}, {}, [&] {
         // The quoted program path stays one argument in spite of its space, and so does "b c";
         // the quotes themselves are gone. The second argument 1 asks to wait, and the frame is
         // disabled and enabled again around the wait.
         ASSERT_EQ(shell.Runs.size(), 1u);
         EXPECT_EQ(shell.Runs[0], (QStringList{"/opt/mein prog/run", "-a", "b c"}));
         EXPECT_TRUE(shell.Waits[0]);
       }},
      {2, u"r := Execute(\"prog; rm -rf x\")", {}, "r", "0", 0, {}, {}, {}, {}, [&] {
         // Without the second argument nothing waits and the frame is not disabled. The line is
         // split at spaces and not given to a command shell: "prog;" stays a program name with its
         // semicolon, and "rm" is just its first argument. The fake keeps its runs across rows,
         // hence the count of 2.
         ASSERT_EQ(shell.Runs.size(), 2u);
         EXPECT_EQ(shell.Runs[1], (QStringList{"prog;", "rm", "-rf", "x"}));
         EXPECT_FALSE(shell.Waits[1]);
       }},
      {2, u"r := Execute(\"\")", {}, "r", "1"},
      {2, u"r := Execute(\"fehlt\", 1)", {}, "r", "1", 0, {}, {"Disable", "Enable"}, {}, [&] { shell.ExitCode = -1; }},
      {3, u"CopyStrToClipboard(\"abc\")", {}, "", "", 0, {}, {}, {}, {}, [&] { EXPECT_EQ(clipboard.Text(), "abc"); }},
      {20, u"AddStrToClipboard(\"def\")", {}, "", "", 0, {}, {}, {}, {}, [&] { EXPECT_EQ(clipboard.Text(), "abcdef"); }},
      {4, u"r := Input(\"Name?\", \"Frage\", 1, s)", {QOpt(QString("Otto"))}, "s", "\"Otto\"", 0, {"Input Frage: Name?"},
       {"Repaint"}, {}, {}, [&] { EXPECT_EQ(Value("r"), "1"); }},
      {4, u"r := Input(\"Name?\", \"Frage\", 0, s)", {QOpt()}, "r", "2", 0, {"Input Frage: Name?"}, {"Repaint"}, {}, {},
       [&] { EXPECT_EQ(Value("s"), "\"Otto\""); }},
      {5, u"r := OpenForm(\"KUNDEN.Karte\")", {}, "r", "0", 0, {}, {"OpenForm KUNDEN.Karte"}},
      {5, u"r := OpenForm(\"KUNDEN.Liste\")", {}, "r", "-1"},
      {6, u"r := FindDataWnd(\"KUNDEN.Karte\", \"Name\")", {}, "r", "77", 0, {}, {"FindDataWindow KUNDEN.Karte [Name]"}},
      {7, u"CloseWndXXXXXXXX"},
      {8, u"r := RGB(255, 0, 0)", {}, "r", "255"},
      {8, u"r := RGB(256, 0, 0)", {}, "r", "0"},
      {8, u"r := RGB(1, 2, 3)", {}, "r", "197121"},
      {9, u"r := ActivateForm(\"KUNDEN.Karte\")", {}, "r", "0", 0, {}, {"ActivateForm KUNDEN.Karte"}},
      {10, u"PlayMedia(\"/m/a.wav\")"},
      {42, u"PauseMedia"},
      // A paused medium resumes instead of opening another.
      {10, u"PlayMedia(\"/m/b.wav\")"},
      {40, u"StopMedia", {}, "", "", 0, {}, {}, {}, {}, [&] {
         // The player's record spans the four media rows. The second PlayMedia names b.wav, yet no
         // second Open appears, because the paused a.wav is resumed. StopMedia both stops and
         // closes.
         EXPECT_EQ(player.Calls, (std::vector<std::string>{"Open /m/a.wav", "Play", "Pause", "Resume", "Stop", "Close"}));
       }},
      {11, u"Run(\"KUNDEN.Liste\", 1)", {}, "", "", 0, {}, {"RunElement KUNDEN.Liste 1"}},
      {11, u"Run(\"KUNDEN.Fehlt\", 1)"},
      {12, u"r := ExecDialog(\"KUNDEN.Karte\", 3)", {}, "r", "1", 0, {}, {"ExecDialog KUNDEN.Karte 3"}},
      {12, u"r := ExecDialog(\"KUNDEN.Fehlt\", 0)", {}, "", "", -135, {}, {}, "Formular \"KUNDEN.Fehlt\" nicht gefunden"},
      {12, u"r := ExecDialog(\"KUNDEN.Karte\", 0)", {TModalResult::Ok}, "r", "0", 0,
       {"MessageBox Fehler: Cannot execute the dialog KUNDEN.Karte: kaputt."}, {"ExecDialog KUNDEN.Karte 0"}, {},
       [&] { recorder.DialogResult = -1; }},
      {13, u"ShowWait(\"Bitte warten\")", {}, "", "", 0, {}, {"ShowWait Bitte warten"}},
      {14, u"HideWait", {}, "", "", 0, {}, {"HideWait", "Repaint"}},
      {14, u"HideWait", {}, "", "", 0, {}, {"Repaint"}},
      {15, u"SetupPrinter", {true}, "", "", 0, {"PrinterSetup"}, {"SetPrinter CorvoDB PDF 1 0 0 0"}},
      {16, u"Beep", {}, "", "", 0, {}, {}, {}, {}, [&] { EXPECT_EQ(player.Calls.back(), "Beep"); }},
      {17, u"r := ChoosePicture(\"Bild\", 66, s)", {QStringList{"/b/x.jpg"}}, "s", "\"/b/x.jpg\"", 0, {"OpenFiles Bild"},
       {}, {}, {}, [&] { EXPECT_EQ(Value("r"), "1"); }},
      {18, u"r := ChooseFile(\"Datei\", \"Text|*.txt\", s)", {QStringList{}}, "r", "0", 0, {"OpenFiles Datei"}},
      {19, u"r := ChooseFolder(\"Ordner\", t)", {QOpt(QString("/daten"))}, "r", "1", 0, {"ChooseFolder Ordner"}, {}, {},
       {}, [&] { EXPECT_EQ(Value("t"), "\"/daten\\\""); }},
      {21, u"r := DdeInitiate(\"Beispiel\", \"Kunden\")", {}, "r", "1"},
      {21, u"r := DdeInitiate(\"beispiel\", \"kunden\")", {}, "r", "2"},
      {21, u"r := DdeInitiate(\"Keiner\", \"Kunden\")", {}, "r", "0"},
      {22, u"DdeTerminate(1)"},
      // The second conversation keeps its number; the freed one is gone.
      {23, u"r := DdeExecute(2, \"Neue_Rechnung\")", {}, "r", "1"},
      {23, u"r := DdeExecute(1, \"Neue_Rechnung\")", {}, "", "", -135, {}, {}, "Ung\xFCltiger DDE-Kanal"},
      {24, u"r := DdePoke(2, \"Ort\", \"Bonn\")", {}, "r", "0", 0, {}, {}, {}, {}, [&] {
         // The topic also records other calls, so only the newest entry is compared.
         EXPECT_EQ(kunden.Calls().back(), "poke Ort=Bonn");
       }},
      {25, u"s := DdeRequest(2, \"Name(Kunden)\")", {}, "s", "\"M\xFCller\""},
      {25, u"s := DdeRequest(2, \"Fehlt\")", {}, "s", "\"\""},
      {22, u"DdeTerminate(9)", {}, "", "", -135, {}, {}, "Ung\xFCltiger DDE-Kanal"},
      // The number goes to the desktop's dialling program as one address;
      // without such a program the request fails.
      {26, u"Dial(\"030 1234#5\", \"Otto\")", {}, "", "", 0, {}, {}, {}, {},
       [&] { EXPECT_EQ(shell.Opened, QStringList{"tel:030%201234%235"}); }},
      {26, u"Dial(\"0301234\", \"Otto\")", {}, "", "", -1, {}, {}, {}, [&] { shell.OpenResult = false; }},
      {26, u"Dial(\"  \", \"Otto\")", {}, "", "", -1, {}, {}, {}, [&] { shell.OpenResult = true; },
       [&] { EXPECT_EQ(shell.Opened.size(), 2) << "a blank number is no call"; }},
      {27, u"MasterPassword", {TModalResult::Ok}, "", "", 0, {Utf8("MessageBox Information: Das Master-Passwort wurde ge\xE4ndert.")},
       {"AskMasterPassword", "Repaint"}, {}, [&] { recorder.MasterAnswers = {TPasswordAndKey{TSecretText("Neu"), "5"}}; },
       [&] {
         // The key was entered as the text "5" and has to arrive as the number 5. The next row
         // enters the same pair again and expects no message, which depends on both values having
         // been stored here.
         EXPECT_EQ(life->Project()->GetMasterPassword().Text(), "Neu");
         EXPECT_EQ(life->Project()->MasterKey, 5u);
       }},
      // The same password and key again: nothing to change, no box.
      {27, u"MasterPassword", {}, "", "", 0, {}, {"AskMasterPassword", "Repaint"}, {},
       [&] { recorder.MasterAnswers = {TPasswordAndKey{TSecretText("Neu"), "5"}}; }},
      {27, u"MasterPassword", {TModalResult::Ok}, "", "", 0, {"MessageBox Information: Das Master-Passwort wurde aufgehoben."},
       {"AskMasterPassword", "Repaint"}, {}, [&] { recorder.MasterAnswers = {TPasswordAndKey{TSecretText(""), ""}}; },
       [&] { EXPECT_TRUE(life->Project()->GetMasterPassword().Empty()); }},
      {27, u"MasterPassword", {}, "", "", 0, {}, {"AskMasterPassword", "Repaint"}},
      {28, u"SetOutputFile(\"/out/liste.txt\", 3)", {}, "", "", 0, {}, {}, {}, {}, [&] {
         // The script counts formats from 1 and the host from 0, so the 3 in the statement is kept
         // as 2.
         EXPECT_EQ(host->OutputFile, "/out/liste.txt");
         EXPECT_EQ(host->OutputFormat, 2);
       }},
      {28, u"SetOutputFile(\"/out/b.htm\", 9)", {}, "", "", 0, {}, {}, {}, {}, [&] {
         // A format out of range does not stop the call: the file name is taken over, and the
         // format stays at the 2 of the row before.
         EXPECT_EQ(host->OutputFile, "/out/b.htm");
         EXPECT_EQ(host->OutputFormat, 2);
       }},
      {29, u"SetPrinter(\"Laser\", 2, 9, 0, 0)", {}, "", "", 0, {}, {"SetPrinter Laser 2 9 0 0"}},
      {29, u"SetPrinter(\"Fehlt\")", {}, "", "", -135, {}, {}, "Der Drucker \"Fehlt\" wurde nicht gefunden."},
      {30, u"r := Projekt", {}, "r", std::to_string(life->ProjectObjectId)},
      {30, u"r := Projekt.ARTIKEL", {}, "r", std::to_string(life->Project()->FindFamily("ARTIKEL")->ObjectId)},
      {32, u"SetKey(\"ab\")", {}, "", "", 0, {}, {"SendKeys ab"}},
      {33, u"s := GetFileName(Projekt.KUNDEN.Liste)", {}, "s", quote + root + "/liste.ber" + quote},
      {33, u"s := GetFileName(Projekt)", {}, "", "", -135, {}, {}, "Der Ausdruck verweist nicht auf ein g\xFCltiges Objekt"},
      {34, u"s := GetCompleteObjectName(Projekt.KUNDEN.Liste)", {}, "s", "\"KUNDEN.Liste\""},
      {34, u"s := GetCompleteObjectName(Projekt)", {}, "", "", -44, {}, {}, "<unknown type> -> ProjectElement"},
      {35, u"Trace(\"Zeile 1\")", {}, "", "", 0, {}, {"Trace Zeile 1"}},
      {36, u"OpenReport(\"KUNDEN.Liste\")"},
      {37, u"PrintDocument(0)", {}, "", "", 0, {}, {"AskPrintTarget", "PrintReport KUNDEN.Liste 2"}},
      // The report was used: nothing left to print.
      {37, u"PrintDocument(1)"},
      {36, u"OpenReport(\"KUNDEN.Karte\")"},
      {37, u"PrintDocument(1)"},
      {38, u"s := BaseDir", {}, "s", quote + root + "/" + quote},
      {39, u"s := GetCurrentPrinter", {}, "s", "\"Laser\""},
      {41, u"EndProg", {}, "", "", 0, {}, {}, {}, {}, [&] { EXPECT_TRUE(life->EndProgram); }},
      {43, u"r := ImportODBC(999999, \"x\", \"\", \"\", \"SELECT 1\")", {}, "", "", -88, {}, {},
       "Tabelle \"999999\" nicht gefunden"},
      // Methods of the data window: without one active the call fails and
      // names the method.
      {44, u"r := RecordCount", {}, "", "", -135, {}, {"DataWindow 1001"},
       "Der Befehl \"RecordCount\" kann nicht ausgef\xFChrt werden, weil kein Datenfenster aktiv ist."},
      {44, u"r := RecordCount", {}, "r", "1001", 0, {}, {"DataWindow 1001"}, {}, [&] { recorder.DataWindowActive = true; }},
      {45, u"Refresh", {}, "", "", 0, {}, {"DataWindow 1002"}},
  };
  // Collects the numbers of the rows that ran, for the check that no function was forgotten.
  std::set<int> covered;
  for (const TCall& c : calls) {
    SCOPED_TRACE(QString::fromStdU16String(c.Statement).toStdString());
    covered.insert(c.Id);
    if (c.Before) c.Before();
    // Cleared for each row after its preparation, so the comparison below holds what this one
    // statement caused. The prompts are replaced in the same way and then loaded with the row's
    // answers in the order they will be asked for.
    recorder.Calls.clear();
    prompts = {};
    for (const auto& answer : c.Answers) prompts.Expect(answer);
    EXPECT_EQ(Run(c.Statement), c.Error);
    EXPECT_EQ(prompts.Prompts(), c.Prompts);
    // An answer left over means that a prompt the row counted on was never shown.
    EXPECT_EQ(prompts.AnswersLeft(), 0u);
    EXPECT_EQ(recorder.Calls, c.Calls);
    if (c.Error != 0) {
      EXPECT_EQ(host->LastHostErrorText, c.HostError);
    }
    // Comes after the prompts, the calls and the error text were compared, because Value runs a
    // further statement in the same session.
    if (!c.Var.empty()) {
      EXPECT_EQ(Value(c.Var), c.Want);
    }
    if (c.After) c.After();
  }
  // Fails when a function is added without a row. Number 31 is left out as it has no declaration,
  // and the two numbers past the count take in the rows for the data window's own methods.
  for (int id = 1; id <= kGlobalFunctionCount + 2; ++id)
    if (id != 31) {
      EXPECT_TRUE(covered.contains(id) || id == 43) << id;
    }

  // Skipping only here means that the rows above were checked on every machine, and that just the
  // ODBC import depends on the installed driver.
  if (!dsn.Available()) GTEST_SKIP() << dsn.Problem();
  // A data source that does not answer is the script's error.
  EXPECT_EQ(Run(u"r := ImportODBC(" + os::AnsiToWide(std::to_string(table.CursorHandle)) +
                u", \"KeineQuelle\", \"ich\", \"Geheim1\", \"SELECT 1\")"),
            -135);
  EXPECT_FALSE(host->LastHostErrorText.empty());
  // The statement carries a password in clear text. The error text is shown to users, so the
  // password must not turn up in it.
  EXPECT_EQ(host->LastHostErrorText.find("Geheim1"), std::string::npos);
  // The source has three rows. The script gets their number in r, and the count of the table shows
  // that they were really written and that the table was empty before.
  EXPECT_EQ(Run(importCall), 0);
  EXPECT_EQ(Value("r"), "3");
  EXPECT_EQ(table.RecordCount(), 3);
}

// Speaks to the global object below the level of script text, with a hand-built stack. A failed
// DdeTerminate leaves an error behind; member 0 reads it, and a call without the flag clears it.
TEST_F(GlobalFunctions, MemberZeroAnswersTheLastHostErrorAndACallWithoutFlagOnlyClearsIt) {
  EXPECT_EQ(Run(u"DdeTerminate(3)"), -135);
  // The string slot is pushed before the object, so it is entry 0, where the answer is written.
  // The object id tells the dispatcher that the call is meant for the global object.
  TUserStackBuilder stack;
  stack.Init();
  stack.PushStringSlot();
  stack.PushObject(life->GlobalObjectId);
  EXPECT_EQ(life->Scripting().DispatchCall(kDispatchOther, 0, true, stack.Stack()), 0);
  EXPECT_EQ(WideBufferText(stack.Stack().Entries[0].Text), u"Ung\u00fcltiger DDE-Kanal");
  // The host keeps the code as a positive number, while the engine raised the same error as -135.
  EXPECT_EQ(host->LastHostError, 135);
  // Without the call flag nothing runs, and the state is cleared.
  EXPECT_EQ(life->Scripting().DispatchCall(kDispatchOther, 1, false, stack.Stack()), 0);
  // Member 1 was asked for, which is Message in the table of calls. That no prompt was recorded
  // shows that the function did not run, although the dispatch answered 0 and the old error is
  // gone.
  EXPECT_EQ(host->LastHostError, 0);
  EXPECT_TRUE(host->LastHostErrorText.empty());
  EXPECT_TRUE(prompts.Prompts().empty());
}

// Checks the parts that need no session: the declaration list, the splitting of command lines and
// the filter texts for picture files. It is a plain TEST, so it does without the project folder.
TEST(GlobalFunctionTexts, DeclarationsCommandLinesAndPictureFilters) {
  const std::vector<ScriptFunctionDecl> decls = GlobalFunctionDeclarations();
  // There are 42 entries although the numbers go up to 43, because 31 is not used. Index and
  // number therefore part after index 29: index 30 holds number 32 and index 41 holds number 43.
  ASSERT_EQ(decls.size(), 42u);
  EXPECT_EQ(std::string(decls[0].Parameters), "Text, Caption: String; Type: Integer)");
  EXPECT_EQ(std::string(decls[29].Name), "Projekt");
  EXPECT_EQ(std::string(decls[29].AltName), "Project");
  EXPECT_EQ(decls[30].Number, 32);
  EXPECT_EQ(std::string(decls[4].AltName), "Formular\xD6" "ffnen");
  EXPECT_EQ(decls[41].Number, 43);
  EXPECT_EQ(decls[41].MinArgs, 5);

  struct TLine {
    std::u16string Line, Program, Parameters;
  };
  // The program is the first word or the first quoted part, without its quotes, and the rest goes
  // to the parameters unsplit. A quote that is never closed takes everything to the end of the
  // line as the program.
  for (const TLine& l : std::vector<TLine>{{u"\"/a b/c\" -x y", u"/a b/c", u"-x y"},
                                           {u"\"/a b/c\"", u"/a b/c", u""},
                                           {u"prog eins zwei", u"prog", u"eins zwei"},
                                           {u"prog", u"prog", u""},
                                           {u"\"offen", u"offen", u""}}) {
    const auto [program, parameters] = SplitCommandLine(l.Line);
    EXPECT_EQ(program, l.Program);
    EXPECT_EQ(parameters, l.Parameters);
  }
  // Runs of spaces separate and leave no empty parameters, but a pair of quotes with nothing
  // between them counts as an empty one. Four parameters result, the third of them empty.
  EXPECT_EQ(SplitParameters(u" a  \"b c\" \"\" d"), (std::vector<std::u16string>{u"a", u"b c", u"", u"d"}));
  // The argument is a set of bits, one per picture format. 2 | 64 = 66 picks bitmap and JPEG, the
  // value the ChoosePicture row passes. Bits 1 and 128 belong to no format and add nothing. 126 is
  // 2 + 4 + 8 + 16 + 32 + 64 and lists all six formats, in rising order of their bits.
  EXPECT_EQ(PictureFilter(2 | 64), "Bitmaps (bmp)|*.bmp|JPEG (jpg, jpeg)|*.jpg;*.jpeg|");
  EXPECT_EQ(PictureFilter(1 | 128), "");
  EXPECT_EQ(PictureFilter(126), "Bitmaps (bmp)|*.bmp|Compuserve (pcx)|*.pcx|Wave (wav)|*.wav|Windows Meta-Datei (wmf)|"
                                "*.wmf|GIF (gif)|*.gif|JPEG (jpg, jpeg)|*.jpg;*.jpeg|");
}

}  // namespace
}  // namespace cvd::shell

namespace cvd::shell {
namespace {

// The frame's windows: each call a line; windows are numbers.
class RecordingWindows : public ILmxElementWindowHost {
 public:
  std::vector<std::string> Calls;
  // The windows that count as open, oldest first. MakeWindow adds to it, CloseChild takes out, and
  // a test may push an entry of its own to pretend that a window is already there.
  std::vector<TLmxChildRef> Open;
  // Pairs of window kind and design view that this frame can make. A form in design view is
  // missing, which gives the message that the window is not available. Tests insert a pair to make
  // a window kind available halfway through.
  std::set<std::pair<int, bool>> Available = {{kWindowForm, false}, {kWindowReport, true}, {kWindowTable, false},
                                              {kWindowDataModel, false}};
  // Stands for the project tree. An element that a test adds to the project needs its name in here
  // as well, or opening it fails because its node cannot be found.
  std::set<std::string> Nodes = {"KUNDEN.Karte", "KUNDEN.Liste", "KUNDEN", "ARTIKEL", "Datenmodell"};
  bool Fails = false;
  int32_t Active = 0;
  std::optional<std::string> Chosen;

  bool HasTreeNode(const std::string& name, int) override { return Nodes.contains(name); }
  void LockPainting() override { Calls.push_back("Lock"); }
  void UnlockPainting() override { Calls.push_back("Unlock"); }
  bool CanMake(int kind, bool design) override { return Available.contains({kind, design}); }
  // Notes the attempt first and then may throw, so a failed window leaves a Make line but no entry
  // in Open and uses up no number. Successful windows are numbered from 1, which is why the
  // expected ids depend on how many windows a test opened before.
  int32_t MakeWindow(int kind, const std::string& name, bool design, const std::string& caption) override {
    Calls.push_back("Make " + std::to_string(kind) + " " + caption);
    if (Fails) throw std::runtime_error("kein Speicher");
    Open.push_back({next_, kind, name, design});
    return next_++;
  }
  void FreeWindow(int32_t id) override { Calls.push_back("Free " + std::to_string(id)); }
  void RegisterChild(int32_t id, int, const std::string&, bool) override {
    Calls.push_back("Register " + std::to_string(id));
  }
  void RunOpeningProcedure(int32_t id) override { Calls.push_back("OnOpen " + std::to_string(id)); }
  std::vector<TLmxChildRef> Children() override { return Open; }
  // Agrees to close in all cases. The window leaves Open at once, so a following look at Children
  // no longer finds it.
  bool CloseChild(int32_t id) override {
    Calls.push_back("Close " + std::to_string(id));
    std::erase_if(Open, [&](const TLmxChildRef& c) { return c.Id == id; });
    return true;
  }
  void Activate(int32_t id) override {
    Calls.push_back("Activate " + std::to_string(id));
    Active = id;
  }
  int32_t ActiveChild() override { return Active; }
  // Plays the user's choice in a linked window: with ChosenIds filled the run ends with result 1
  // and hands these back, with none it ends with 2. The line holds window, mode and comment, so
  // the text for a mode can be checked.
  void RunLinkedRecords(int32_t id, TLmxLinkedRun& run) override {
    Calls.push_back("Linked " + std::to_string(id) + " " + std::to_string(run.Mode) + " " + run.Comment);
    run.Ids = ChosenIds;
    run.Result = ChosenIds.empty() ? 2 : 1;
  }
  std::vector<int32_t> ChosenIds;
  // Writes the procedures it was offered into the line, so a test sees both that the choice was
  // put to the user and what was in it. An unset Chosen is a cancelled choice.
  std::optional<std::string> ChooseProcedure(scripting::TCvdMelloModule& module) override {
    std::string line = "Choose";
    for (int i = 0; i < module.GetProcedureCount(); ++i) line += " " + module.GetProcedureName(i);
    Calls.push_back(line);
    return Chosen;
  }
  void PostClose() override { Calls.push_back("PostClose"); }
  void RemoveWaitBox() override { Calls.push_back("RemoveWaitBox"); }
  void RefreshProjectWindow() override { Calls.push_back("Refresh"); }
  // Gives the form a module with file and name and nothing else. From then on the module has a
  // complete name under its form, and a module window can be opened for it.
  void CreateFormModule(TLmxProjectForm& form) override {
    Calls.push_back("CreateFormModule");
    form.Module().FileName = "/p/Modul_karte.mod";
    form.Module().Name = "Modul_karte";
  }
  // Gives out the text itself and not a copy, so the caller's changes to the lines show up in
  // Text. Null for a window that is not open or is of another kind. All module windows of this
  // frame share the one text.
  std::vector<std::string>* ModuleLines(int32_t id) override {
    for (const TLmxChildRef& c : Open)
      if (c.Id == id && c.Kind == kWindowFormModule) return &Text;
    return nullptr;
  }
  void ModuleEdited(int32_t id, int line) override {
    Calls.push_back("Edited " + std::to_string(id) + " " + std::to_string(line));
  }
  // Already holds a procedure named Klick, so a new one of that name has to be given a number.
  std::vector<std::string> Text = {"procedure Klick;", "endproc;"};

 private:
  int32_t next_ = 1;
};

// Adds the window management to the open project. Its windows are the numbers of RecordingWindows,
// so what is tested is which windows are asked for and in which order, without any widget.
class ElementWindows : public GlobalFunctions {
 protected:
  RecordingWindows windows;
  std::unique_ptr<TLmxElementWindows> elements;
  void SetUp() override {
    GlobalFunctions::SetUp();
    elements = std::make_unique<TLmxElementWindows>(*life, windows, prompts);
  }
  // The manager refers to the life cycle, which the base class destroys, so it has to go before
  // the base TearDown runs.
  void TearDown() override {
    elements.reset();
    GlobalFunctions::TearDown();
  }
  // Hands the record over and leaves an empty one, so each check sees just the calls since the one
  // before. It is also called for this effect alone, with the result dropped.
  std::vector<std::string> TakeCalls() { return std::exchange(windows.Calls, {}); }
};

TEST_F(ElementWindows, EachKindGetsItsWindowOrSaysWhyNot) {
  const std::string noOpen = Utf8("MessageBox Fehler: Projektelement '");
  struct TCase {
    std::string Name;
    int Kind;
    bool Design;
    int32_t Id;
    std::vector<std::string> Calls = {};
    std::vector<std::string> Prompts = {};
  };
  // The rows run against one frame, and ids count on from row to row: the refused rows answer 0
  // and take no number, so the report designer after them gets 5. Painting is locked around making
  // and registering a window. The opening procedure runs for forms only, after the window was
  // registered. A refused row never locks painting, as it is turned down before that.
  const std::vector<TCase> cases = {
      {"KUNDEN.Karte", kWindowForm, false, 1, {"Lock", "Make 4 KUNDEN.Karte", "Register 1", "OnOpen 1", "Unlock"}},
      // The same form again in user mode: a second window.
      {"KUNDEN.Karte", kWindowForm, false, 2, {"Lock", "Make 4 KUNDEN.Karte", "Register 2", "OnOpen 2", "Unlock"}},
      {"Datenmodell", kWindowDataModel, false, 3, {"Lock", "Make 0 Datenmodell", "Register 3", "Unlock"}},
      {"KUNDEN", kWindowTable, false, 4, {"Lock", "Make 3 KUNDEN", "Register 4", "Unlock"}},
      // The form editor is not part of this program yet: it says so.
      {"KUNDEN.Karte", kWindowForm, true, 0, {},
       {noOpen + Utf8("KUNDEN.Karte' kann nicht ge\xF6" "ffnet werden - Dieses Fenster ist in diesem Programm noch "
                      "nicht verf\xFCgbar")}},
      {"KUNDEN.Fehlt", kWindowForm, false, 0, {},
       {noOpen + Utf8("KUNDEN.Fehlt' kann nicht ge\xF6" "ffnet werden - Projektknoten kann nicht gefunden werden")}},
      // A report has a window in design only.
      {"KUNDEN.Liste", kWindowReport, false, 0, {}},
      {"KUNDEN.Liste", kWindowReport, true, 5, {"Lock", "Make 7 KUNDEN.Liste [Entwurf]", "Register 5", "Unlock"}},
      {"KUNDEN", 1, false, 0, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name + " " + std::to_string(c.Kind));
    prompts = {};
    // A message box needs its answer queued in advance, so one Ok is queued for each box the row
    // expects.
    for (size_t i = 0; i < c.Prompts.size(); ++i) prompts.Expect(TModalResult::Ok);
    EXPECT_EQ(elements->OpenElementWindow(c.Name, c.Kind, c.Design), c.Id);
    EXPECT_EQ(TakeCalls(), c.Calls);
    EXPECT_EQ(prompts.Prompts(), c.Prompts);
  }
  // OpenOrActivate takes the open one.
  EXPECT_EQ(elements->OpenOrActivate("kunden.karte", kWindowForm, false), 2);
  // Two windows show this form by now, and the newer one, 2, is taken. The name was given in small
  // letters, so it is matched without regard to case, and no window is made.
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{"Activate 2"});

  // A window that fails while being made is not registered.
  windows.Fails = true;
  prompts = {};
  prompts.Expect(TModalResult::Ok);
  EXPECT_EQ(elements->OpenElementWindow("KUNDEN", kWindowTable, false), 0);
  // Unlock still comes after the exception, so a failure cannot leave the frame's painting locked.
  // Register is missing, and the box shows the text of the exception.
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Lock", "Make 3 KUNDEN", "Unlock"}));
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{noOpen + Utf8("KUNDEN' kann nicht ge\xF6" "ffnet werden - kein Speicher")});
}

// Asks before a second designer takes the place of the first, even for the same report. With No
// the call answers 0 and touches no window. With Yes the old window is closed before painting is
// locked for the new one.
TEST_F(ElementWindows, OnlyOneReportDesignerAtATime) {
  ASSERT_EQ(elements->OpenElementWindow("KUNDEN.Liste", kWindowReport, true), 1);
  TakeCalls();
  const std::string question = Utf8(
      "MessageBox Best\xE4tigen: Es ist nicht m\xF6glich mehrere Berichte gleichzeitig zu bearbeiten.\r\nSoll der "
      "Editor f\xFCr KUNDEN.Liste jetzt geschlossen werden?");
  prompts.Expect(TModalResult::No);
  EXPECT_EQ(elements->OpenElementWindow("KUNDEN.Liste", kWindowReport, true), 0);
  EXPECT_TRUE(TakeCalls().empty());
  prompts.Expect(TModalResult::Yes);
  EXPECT_EQ(elements->OpenElementWindow("KUNDEN.Liste", kWindowReport, true), 2);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Close 1", "Lock", "Make 7 KUNDEN.Liste [Entwurf]", "Register 2", "Unlock"}));
  // The prompts were not cleared between the two attempts, so the same question stands there
  // twice.
  EXPECT_EQ(prompts.Prompts(), (std::vector<std::string>{question, question}));
}

// A job before the report of the same name, its file missing: the
// designer is the report's, found as a report.
TEST_F(ElementWindows, TheReportDesignerFindsTheReportBesideAJobOfTheSameName) {
  TLmxProjectFamily& kunden = *life->Project()->FindFamily("KUNDEN");
  auto job = CreateElement(kKindJob);
  job->Name = "Liste";
  job->FileName = root + "/fehlt.job";
  TLmxProjectElement* added = kunden.InsertElement(0, std::move(job));
  // Makes sure the trap is set: the general search for a printable element finds the job, which
  // sits in front of the report. Opening the designer has to search by kind to get past it.
  ASSERT_EQ(FindPrintableByCompleteName(*life->Project(), "KUNDEN.Liste"), added);
  EXPECT_EQ(elements->OpenElementWindow("KUNDEN.Liste", kWindowReport, true), 1);
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Lock", "Make 7 KUNDEN.Liste [Entwurf]", "Register 1", "Unlock"}));
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});
}

// Follows a request for linked records from the named form over the table's first form to the
// table window, and then through the cases that are refused. The first argument is the mode, which
// also picks the last words of the comment.
TEST_F(ElementWindows, LinkedRecordsAndLookups) {
  // Some window has to be active beforehand, because the manager goes back to it when the linked
  // window is done. That is the final "Activate 9".
  windows.Active = 9;
  EXPECT_TRUE(elements->ShowLinkedRecords(6, "Karte", "KUNDEN", "Kundennummer", false));
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{
                             "Lock", "Make 4 KUNDEN.Karte", "Register 1", "OnOpen 1", "Unlock",
                             "Linked 1 6 Mit KUNDEN \xFC" "ber Kundennummer verkn\xFCpfte Datens\xE4tze bearbeiten.",
                             "Activate 9"}));
  // No form named so: the table's first form.
  EXPECT_TRUE(elements->ShowLinkedRecords(8, "Fehlt", "KUNDEN", "Nr", false));
  // Entry 5 is the Linked line, after Lock, Make, Register, OnOpen and Unlock. Mode 8 enters new
  // records, where mode 6 above edited them.
  EXPECT_EQ(TakeCalls()[5], "Linked 2 8 Mit KUNDEN \xFC" "ber Nr verkn\xFCpfte Datens\xE4tze neu eingeben.");

  // A table without forms: in design mode its table window.
  EXPECT_TRUE(elements->ShowLinkedRecords(0, "", "ARTIKEL", "Nr", false));
  // Entry 1 is the Make line, behind the Lock. Kind 3 is the table window, which stands in because
  // ARTIKEL has no form at all.
  EXPECT_EQ(TakeCalls()[1], "Make 3 ARTIKEL");

  // In user mode no window is suitable.
  life->Mode = kMultiWindowMode;
  prompts.Expect(TModalResult::Ok);
  prompts.Expect(TModalResult::Ok);
  // The last argument decides which message is shown. With false the user is told that no form can
  // show the linked records; with true the message names the table and explains that the table
  // window is not offered in user mode.
  EXPECT_FALSE(elements->ShowLinkedRecords(0, "", "ARTIKEL", "Nr", false));
  EXPECT_FALSE(elements->ShowLinkedRecords(2, "", "ARTIKEL", "", true));
  // Inside a modal data window nothing nests.
  elements->ModalActive = true;
  prompts.Expect(TModalResult::Ok);
  EXPECT_FALSE(elements->ShowLinkedRecords(6, "Karte", "KUNDEN", "Nr", false));
  // None of the three refusals got as far as locking the frame or making a window.
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_EQ(prompts.Prompts(),
            (std::vector<std::string>{
                Utf8("MessageBox Information: Es gibt kein geeignetes Formular zur Anzeige der angekoppelten Datens\xE4tze."),
                Utf8("MessageBox Fehler: Kein geeignetes Formular f\xFCr Tabelle 'ARTIKEL' gefunden. \r\n(Das "
                     "Standard-Tabellenfenster ist im User-Modus nicht verf\xFCgbar)"),
                Utf8("MessageBox Information: Das Datenfenster kann nicht angezeigt werden. \r\nDas Verschachteln "
                     "modaler Fenster ist nicht m\xF6glich.")}));
  // Modes 1, 5 and 9 ask for viewing, choosing and entering, and 9 gives the same words as mode 8
  // above. The table comes first in the sentence and the link second.
  EXPECT_EQ(LinkedRecordsComment(1, "A", "B"), "Mit A \xFC" "ber B verkn\xFCpfte Datens\xE4tze betrachten.");
  EXPECT_EQ(LinkedRecordsComment(5, "A", "B"), "Mit A \xFC" "ber B verkn\xFCpfte Datens\xE4tze ausw\xE4hlen.");
  EXPECT_EQ(LinkedRecordsComment(9, "A", "B"), "Mit A \xFC" "ber B verkn\xFCpfte Datens\xE4tze neu eingeben.");
}

// Without a form named, the linked records show in the table's first form
// marked "VerknüpfteDatensätze", else in its first form.
TEST_F(ElementWindows, LinkedRecordsShowInTheFormMarkedForThem) {
  TLmxProjectFamily& kunden = *life->Project()->FindFamily("KUNDEN");
  auto marked = CreateElement(kKindForm);
  marked->Name = "Verknuepft";
  marked->FileName = root + "/verknuepft.frm";
  std::ofstream(marked->FileName) << "";
  // CreateElement was asked for a form, so the static cast holds. The flag is set before the
  // element is handed to the family, since the pointer is moved away there.
  static_cast<TLmxProjectForm&>(*marked).Flags |= fuLinkedRecords;
  kunden.AddElement(std::move(marked));
  // The frame's tree has to know the new form too, or the window would be refused for want of a
  // node.
  windows.Nodes.insert("KUNDEN.Verknuepft");
  // A new form has every usage flag: the first form gives this one up.
  static_cast<TLmxProjectForm*>(kunden.FindElementByName("Karte"))->Flags &= static_cast<uint16_t>(~fuLinkedRecords);
  EXPECT_TRUE(elements->ShowLinkedRecords(0, "", "KUNDEN", "Nr", false));
  EXPECT_EQ(TakeCalls()[1], "Make 4 KUNDEN.Verknuepft");
  // A named form goes first.
  EXPECT_TRUE(elements->ShowLinkedRecords(0, "Karte", "KUNDEN", "Nr", false));
  // Karte no longer carries the flag but is still taken, so a name outranks the mark.
  EXPECT_EQ(TakeCalls()[1], "Make 4 KUNDEN.Karte");
}

// Shows the three ways a macro run can go: chosen by the user, cancelled, and named by the caller.
// In the first two the chooser lists the procedures of the module; with a name given it is not
// asked.
TEST_F(ElementWindows, MacrosRunChosenOrNamedAndAnEndedProgramEndsTheFrame) {
  const TLmxProjectFamily* kunden = life->Project()->FindFamily("KUNDEN");
  windows.Chosen = "Probe";
  elements->RunMacro(*module, kunden, nullptr, false, true, "", "");
  // Probe leaves 255 in r, which proves that the chosen procedure ran and not just that the choice
  // was offered.
  EXPECT_EQ(Value("r"), "255");
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Choose Probe Ende", "RemoveWaitBox"}));
  windows.Chosen.reset();
  // Sets r back from 255, so that a procedure run in spite of the cancelled choice would be
  // noticed.
  Run(u"r := 0");
  elements->RunMacro(*module, kunden, nullptr, false, true, "", "");
  EXPECT_EQ(Value("r"), "0");
  TakeCalls();
  // EndProg stops the procedure and ends the frame.
  elements->RunMacro(*module, kunden, nullptr, false, false, "", "Ende");
  // The 5 shows that the procedure stopped at EndProg. The frame is asked to close by a posted
  // message, and the wait box is removed after that, so the macro run finishes its own steps
  // first.
  EXPECT_EQ(Value("r"), "5");
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"PostClose", "RemoveWaitBox"}));
}

TEST_F(ElementWindows, ANewEventProcedureGoesIntoTheFormsModuleWindow) {
  TLmxProjectForm& karte = *static_cast<TLmxProjectForm*>(life->Project()->FindElementByCompleteName("KUNDEN.Karte"));
  // The module gets this name only when CreateFormModule has run, but its tree node has to be
  // there when its window is opened.
  windows.Nodes.insert("KUNDEN.Karte.Modul_karte");
  // Without a module window in this program it says so and adds nothing.
  prompts.Expect(TModalResult::Ok);
  EXPECT_EQ(elements->NewEventProcedure(karte, "Klick"), "");
  // The form's module is made before the missing window is noticed. It stays with the form, which
  // is why the next call does not create it again.
  EXPECT_EQ(TakeCalls(), std::vector<std::string>{"CreateFormModule"});
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_NE(prompts.Prompts()[0].find("noch nicht verf"), std::string::npos);

  const std::string module = karte.Module().GetCompleteName();
  EXPECT_EQ(module, "KUNDEN.Karte.Modul_karte");
  windows.Available.insert({kWindowFormModule, true});
  // The text starts with a procedure Klick, so the new one becomes Klick2, and the caller is told
  // the name that was really used.
  EXPECT_EQ(elements->NewEventProcedure(karte, "Klick"), "Klick2");
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Lock", "Make 9 " + module + " [Entwurf]", "Register 1", "Unlock",
                                                   "Activate 1", "Edited 1 5"}));
  // The open module window is used again.
  EXPECT_EQ(elements->NewEventProcedure(karte, "Klick"), "Klick3");
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Activate 1", "Edited 1 10"}));
  EXPECT_EQ(windows.Text.back(), "endproc;");
  EXPECT_EQ(windows.Text[windows.Text.size() - 3], "procedure Klick3;");
}

// Checks the two text functions on their own: how a procedure is appended and numbered, and in
// which order modules are visible to a form.
TEST(ElementWindowTexts, NewEventProceduresAndVisibleModules) {
  std::vector<std::string> lines = {"procedure Klick;", "endproc;"};
  const TLmxNewProcedure second = AppendEventProcedure(lines, "Klick");
  EXPECT_EQ(second.Name, "Klick2");
  EXPECT_EQ(lines, (std::vector<std::string>{"procedure Klick;", "endproc;", "", "", "procedure Klick2;", "",
                                             "endproc;"}));
  EXPECT_EQ(lines[static_cast<size_t>(second.CursorLine)], "");
  // An index into the vector, so the first line is 0. It names the empty line between the head of
  // the procedure and its endproc, where the user starts to type.
  EXPECT_EQ(second.CursorLine, 5);
  EXPECT_EQ(AppendEventProcedure(lines, "Klick").Name, "Klick3");
  // A name that is not taken stays without a number.
  EXPECT_EQ(AppendEventProcedure(lines, "Neu").Name, "Neu");

  TLmxProject project;
  auto addModule = [](TLmxProjectFamily& f, const std::string& file) {
    auto m = CreateElement(kKindModule);
    m->Name = file;
    m->FileName = "/p/" + file + ".mod";
    f.AddElement(std::move(m));
  };
  TLmxProjectFamily& a = *project.AddFamily();
  a.Name = "A";
  addModule(a, "a1");
  addModule(a, "a2");
  TLmxProjectFamily& b = *project.AddFamily();
  b.Name = "B";
  addModule(b, "b1");
  auto formElement = CreateElement(kKindForm);
  auto& form = static_cast<TLmxProjectForm&>(*a.AddElement(std::move(formElement)));
  // Modules of other families come first, then those of the own family from last to first. The
  // form's own module is missing because it has no file name yet.
  EXPECT_EQ(VisibleModules(project, &a, &form, false), "b1,a2,a1");
  form.Module().FileName = "/p/fm.mod";
  EXPECT_EQ(VisibleModules(project, &a, &form, false), "b1,a2,a1,fm");
  // With the last argument true the modules of other families are left out, so b1 is gone and the
  // rest keeps its order.
  EXPECT_EQ(VisibleModules(project, &a, &form, true), "a2,a1,fm");
  // Seen from B the modules of A keep their order, so only the own family is listed backwards.
  // Without a form the list ends with the family's modules.
  EXPECT_EQ(VisibleModules(project, &b, nullptr, false), "a1,a2,b1");
}

// Goes through a refused, a completed and an impossible renaming. The table's windows have to be
// closed first, since the files cannot be changed while a window works on them.
TEST_F(ElementWindows, RenamingATableRenamesItsFilesAndItsFamily) {
  TLmxProjectFamily& artikel = *life->Project()->FindFamily("ARTIKEL");
  // Pretends that window 7 shows the table, without the manager having opened it, so that the
  // question about open windows comes up.
  windows.Open.push_back({7, kWindowTable, "ARTIKEL", false});
  const std::string question = Utf8(
      "MessageBox Best\xE4tigen: Zum Restrukturieren m\xFCssen alle Fenster der Tabelle geschlossen sein. Fenster "
      "schlie\xDF" "en?");
  prompts.Expect(TModalResult::No);
  EXPECT_FALSE(elements->RenameTable(artikel));
  // With No nothing is closed, and the new name is not even asked for.
  EXPECT_TRUE(TakeCalls().empty());

  prompts.Expect(TModalResult::Yes);
  // Queued after the Yes because the name is asked for second. The new name goes in without folder
  // or extension; the family's file name keeps both from the old one.
  prompts.Expect(std::optional<QString>(QString("WAREN")));
  ASSERT_TRUE(elements->RenameTable(artikel));
  EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"Close 7", "Refresh"}));
  EXPECT_EQ(prompts.Prompts(), (std::vector<std::string>{question, question, "Input Tabelle umbenennen: Neuer Name"}));
  EXPECT_EQ(artikel.Name, "WAREN");
  EXPECT_EQ(artikel.FileName, root + "/WAREN.dat");
  EXPECT_TRUE(FileExists(root + "/WAREN.dat"));
  EXPECT_FALSE(FileExists(root + "/ARTIKEL.dat"));
  // The table was opened again under its new name and not just renamed on disk.
  EXPECT_TRUE(life->FindProjectTable("WAREN")->Active());
  // The object model knows the new name.
  EXPECT_EQ(Run(u"r := Projekt.WAREN"), 0);
  EXPECT_NE(Value("r"), "0");

  // A family whose file ends in REL cannot be renamed. The message is the only prompt, so the test
  // for this comes before the question about windows and the input of a name.
  artikel.FileName = root + "/LINK.REL";
  prompts = {};
  prompts.Expect(TModalResult::Ok);
  EXPECT_FALSE(elements->RenameTable(artikel));
  EXPECT_EQ(prompts.Prompts(),
            std::vector<std::string>{"MessageBox Information: Die Tabelle 'WAREN' kann nicht umbenannt werden."});
}

}  // namespace
}  // namespace cvd::shell

namespace cvd::shell {
namespace {

// The part of the frame that a form window reaches through its hooks. No call does anything but
// leave a line, so the test shows the way from hook to frame.
class RecordingFormFrame : public ILmxFormWindowFrame {
 public:
  std::vector<std::string> Calls;
  void DisableOthers(window::TLmxDataWindow&) override { Calls.push_back("DisableOthers"); }
  void EnableOthers(window::TLmxDataWindow&) override { Calls.push_back("EnableOthers"); }
  void EditSettings() override { Calls.push_back("EditSettings"); }
  void SetupPrinter() override { Calls.push_back("SetupPrinter"); }
  // Notes whether a table came along but not which one. A print job started from a form window
  // should bring the table of its module.
  void RunElement(const std::string& name, data::TCvdTable* table) override {
    Calls.push_back("RunElement " + name + (table != nullptr ? " with table" : ""));
  }
  void ShowInfo() override { Calls.push_back("ShowInfo"); }
  void ShowProductInfo() override { Calls.push_back("ShowProductInfo"); }
  void Dial(const std::string& number) override { Calls.push_back("Dial " + number); }
};

// Goes one step further than ElementWindows and opens real form windows, on a form file that the
// fixture writes itself.
class FormWindows : public ElementWindows {
 protected:
  void SetUp() override {
    ElementWindows::SetUp();
    controls::InitControlsUnit(unit, 96);
    std::vector<forms::TFormColumn> columns = {{"Nr", ctLongInt, 0, ""}, {"Name", ctString, 0, ""}};
    forms::TLmxMask mask;
    // The card mask is built from two columns of the KUNDEN table, and the control for the column
    // Name is later found as "NameEdit". The file replaces the empty one of the base SetUp, so
    // this has to run after it.
    mask.BuildCardMask(&columns);
    forms::WriteFormFile(mask, root + "/karte.frm");
  }
  void TearDown() override {
    // The window uses the project's table and the manager, so it goes before both. Deleting is
    // harmless in tests that opened none, as the pointer is null then. Pending messages are worked
    // off next, while the objects they may refer to still exist.
    delete window;
    ui::TApplication::ProcessMessages();
    ElementWindows::TearDown();
  }
  // Built anew for each call out of references to the fixture's members, so a window made from it
  // must not outlive the fixture.
  window::TDataWindowEnv Env() { return {unit, prompts, clipboard, nullptr}; }

  controls::TLmxControls unit;
  RecordingFormFrame formFrame;
  window::TLmxDataWindow* window = nullptr;
};

TEST_F(FormWindows, AFormsWindowGetsItsTableRightsUsageAndTheFramesHooks) {
  TLmxProjectForm& karte = *static_cast<TLmxProjectForm*>(life->Project()->FindElementByCompleteName("KUNDEN.Karte"));
  // Takes away deleting and free closing and adds the panel, three changes that must be seen in
  // three different places of the window below.
  karte.Flags = static_cast<uint16_t>((karte.Flags & ~(frDelete | fuAllowClose)) | fuShowPanel);
  window = OpenFormWindow(Env(), *life, *elements, formFrame, nullptr, false, "KUNDEN.Karte");
  ASSERT_NE(window, nullptr);
  window->show();
  EXPECT_EQ(window->windowTitle(), "Karte");
  EXPECT_EQ(window->ElementName, "KUNDEN.Karte");
  EXPECT_EQ(window->WindowKind, kWindowForm);
  EXPECT_FALSE(window->DesignView);
  // The delete right is gone with the form's flag. The index right is still there, although no
  // form flag stands for it.
  EXPECT_EQ(window->Rights(), trAppend | trEdit | trIndex);
  EXPECT_FALSE(window->AllowClose());
  EXPECT_TRUE(window->Modal().ShowPanel);
  ASSERT_NE(window->DataSet(), nullptr);
  EXPECT_TRUE(window->DataSet()->Active());
  EXPECT_EQ(window->Frame.ProjectTables.size(), 2u);

  // The hooks: a modal run refuses linked records until it ends.
  window->Frame.Hooks.OnDisableOtherWindows(*window);
  // The frame's other windows were just disabled, which marks a modal run in the manager. The
  // request below is therefore answered with a message and opens nothing.
  prompts = {};
  prompts.Expect(TModalResult::Ok);
  window::TLinkedFormRequest request;
  request.Form = "KUNDEN.Karte";
  request.Link = "Nr";
  std::vector<int32_t> ids;
  window->Frame.Hooks.OnOpenLinkedForm(*window, request, ids);
  EXPECT_EQ(prompts.Prompts().size(), 1u);
  // Ends the modal run, and the very same request goes through afterwards.
  window->Frame.Hooks.OnEnableOtherWindows(*window);
  EXPECT_FALSE(elements->ModalActive);
  window->Frame.Hooks.OnOpenLinkedForm(*window, request, ids);
  EXPECT_EQ(windows.Calls.back(), "Linked 1 0 Mit KUNDEN \xFC" "ber Nr verkn\xFCpfte Datens\xE4tze betrachten.");
  window->Frame.Hooks.OnShowSettings(*window);
  window->Frame.Hooks.OnSetupPrinter(*window);
  window->Frame.Hooks.OnPrintJob(*window, "KUNDEN.Liste", window->Module());
  window->Frame.Hooks.OnDial(*window, "0301234");
  window->Frame.Hooks.OnShowInfo(*window);
  window->Frame.Hooks.OnShowProductInfo(*window);
  EXPECT_EQ(formFrame.Calls, (std::vector<std::string>{"DisableOthers", "EnableOthers", "EditSettings", "SetupPrinter",
                                                       "RunElement KUNDEN.Liste with table", "Dial 0301234", "ShowInfo",
                                                       "ShowProductInfo"}));
  EXPECT_EQ(window->Frame.Hooks.OnGetModuleTable(*window, "ARTIKEL")->TableName(),
            life->FindProjectTable("ARTIKEL")->TableName());
  // An unknown table name answers null, and the window's module has to cope with that.
  EXPECT_EQ(window->Frame.Hooks.OnGetModuleTable(*window, "FEHLT"), nullptr);

  // A form whose file is missing gets no window.
  karte.FileName = root + "/fehlt.frm";
  EXPECT_EQ(OpenFormWindow(Env(), *life, *elements, formFrame, nullptr, false, "KUNDEN.Karte"), nullptr);
  // The window gets what both the table and the form allow. Here the table allows everything and
  // the form only editing, which leaves edit and index.
  EXPECT_EQ(FormWindowRights(kAllTableRights, frEdit), trEdit | trIndex);
  // The other way round, the form's flags cannot add to a table that allows only editing. The
  // index right is missing too, so it comes from the table and is not simply added.
  EXPECT_EQ(FormWindowRights(trEdit, frAppend | frEdit | frDelete), trEdit);
  EXPECT_EQ(FormWindowCaption(karte, true), "KUNDEN.Karte [Entwurf]");
}

}  // namespace
}  // namespace cvd::shell

namespace cvd::shell {
namespace {

// Opens two editors on the same form and passes one inspector between them. An editor is made at
// rest and works only when it has become the active one.
TEST_F(FormWindows, AFormEditorHasItsFormEmbeddedAndOnlyTheActiveDesignerWorks) {
  int tests = 0;
  TLmxFormEditorHooks hooks;
  hooks.OnTestForm = [&](formeditor::TLmxFormEditorForm&) { ++tests; };
  // The function gives back a bare pointer, and the test takes it into a unique_ptr so that the
  // editor is freed when a check ends the test early.
  std::unique_ptr<formeditor::TLmxFormEditorForm> first(
      OpenFormEditor(Env(), *life, *elements, formFrame, hooks, "KUNDEN.Karte"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->windowTitle(), "KUNDEN.Karte [Entwurf]");
  EXPECT_EQ(first->ElementName, "KUNDEN.Karte");
  EXPECT_EQ(first->WindowKind, kWindowForm);
  EXPECT_TRUE(first->DesignView);
  ASSERT_NE(first->DataWindow, nullptr);
  EXPECT_TRUE(first->DataWindow->DesignView);
  EXPECT_TRUE(first->DataWindow->Embedded());
  EXPECT_EQ(first->DataWindow->parentWidget(), first->EditAreaClient());
  EXPECT_NE(first->DataWindow->Form().FindControl("NameEdit"), nullptr);
  EXPECT_FALSE(first->DesignerActive()) << "it rests until it becomes the active child";
  // The hook was given to OpenFormEditor, so running the tool's action shows that it was connected
  // to this editor.
  first->Action("ActToolsTestForm")->Execute();
  EXPECT_EQ(tests, 1);

  std::unique_ptr<formeditor::TLmxFormEditorForm> second(
      OpenFormEditor(Env(), *life, *elements, formFrame, hooks, "KUNDEN.Karte"));
  ASSERT_NE(second, nullptr);
  ui::TInspectorGrid inspector;
  TLmxActiveDesigner designers(&inspector);
  designers.Activate(first.get());
  EXPECT_TRUE(first->DesignerActive());
  EXPECT_EQ(first->Inspector(), &inspector);
  // Activating the second editor puts the first to rest and takes the inspector from it, so the
  // two never write to the one grid together.
  designers.Activate(second.get());
  EXPECT_FALSE(first->DesignerActive());
  EXPECT_EQ(first->Inspector(), nullptr);
  EXPECT_TRUE(second->DesignerActive());
  EXPECT_EQ(second->Inspector(), &inspector);
  EXPECT_EQ(designers.Active(), second.get());
  designers.Forget(*first);
  EXPECT_EQ(designers.Active(), second.get()) << "a resting editor that closes changes nothing";
  // Forgetting the active editor also takes the inspector away from it. That matters here: the
  // inspector is declared after both editors and is destroyed before them.
  designers.Forget(*second);
  EXPECT_EQ(designers.Active(), nullptr);
  EXPECT_EQ(second->Inspector(), nullptr);

  // Without its form file there is no editor.
  TLmxProjectForm& karte = *static_cast<TLmxProjectForm*>(life->Project()->FindElementByCompleteName("KUNDEN.Karte"));
  karte.FileName = root + "/fehlt.frm";
  EXPECT_EQ(OpenFormEditor(Env(), *life, *elements, formFrame, hooks, "KUNDEN.Karte"), nullptr);
}

}  // namespace
}  // namespace cvd::shell

namespace cvd::shell {
namespace {

// The frame's form editor has its tools: the menu editor behind
// "Menüstruktur", the external property editors, the defaults of a new
// element, the macro list and the grid format dialog on a grid's double
// click.
TEST_F(FormWindows, AFormEditorOffersItsDesignTools) {
  std::unique_ptr<formeditor::TLmxFormEditorForm> editor(
      OpenFormEditor(Env(), *life, *elements, formFrame, {}, "KUNDEN.Karte"));
  ASSERT_NE(editor, nullptr);
  // An editor rests after it was opened, so the test has to wake it before it uses the design
  // tools.
  editor->SetDesignerActive(true);

  std::vector<std::string> macros;
  ASSERT_TRUE(editor->OnGetMacroList);
  editor->OnGetMacroList(*editor, macros);
  // Entries 1 and 2 are the fixed commands of the list. At least three entries are required first,
  // or the next two checks would read past the end.
  ASSERT_GE(macros.size(), 3u);
  EXPECT_EQ(macros[1], "<Neues Makro>");
  EXPECT_EQ(macros[2], "<Formel-Assistent>");

  // A new label from the palette is captioned with its element name.
  controls::TLmxElementPalette palette;
  controls::FillStandardPalette(palette, unit);
  // The entry to drop is the current row of the palette. The caption is checked right after, so a
  // changed order in the palette fails here and not in a confusing way further down.
  palette.ListView().setCurrentIndex(palette.ListModel().index(1));
  ASSERT_EQ(palette.Caption(1), "Beschriftung");
  auto* label = dynamic_cast<controls::TLmxLabel*>(
      editor->DropPaletteEntry(palette, editor->Surface(), QPoint(30, 120)));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->Caption(), label->GetLmxName());
  EXPECT_TRUE(label->MaskImpl().OnFormulaAssistant) << "a new element gets the editor callbacks";
  EXPECT_TRUE(editor->DataWindow->Form().FindControl("NameEdit")->MaskImpl().OnCheckCondition)
      << "so do the form's own elements";

  // An external editor opens its dialog; one without does nothing.
  ASSERT_TRUE(editor->OnPropertyEditor);
  // Left has no external editor. The answer false means that the property was not changed, which
  // is also what a cancelled dialog gives.
  EXPECT_FALSE(editor->OnPropertyEditor(*editor, *label, "Left"));
  bool colorDialog = false;
  // The call further down blocks until its dialog closes, so the answer has to be queued before
  // it. The timer fires inside the dialog's own event loop, finds it as the active modal widget
  // and rejects it. The flag proves that there was a dialog at all.
  QTimer::singleShot(0, [&] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      colorDialog = true;
      dialog->reject();
    }
  });
  EXPECT_FALSE(editor->OnPropertyEditor(*editor, *label, "Color")) << "cancelled";
  EXPECT_TRUE(colorDialog);

  // Menüstruktur: a command added in the menu editor is the form's filter.
  editor->SetModified(false);
  bool menuDialog = false;
  // The same way in for the menu editor. If another dialog or none is up, the function leaves
  // without setting the flag.
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<menuedit::TLmxMenuEditForm*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    menuDialog = true;
    // The new command is added under the selected entry, so the root has to be selected first.
    // Accepting is what hands the change to the form.
    dialog->Model().Select(&dialog->Model().Root());
    dialog->MenuAddChild();
    dialog->accept();
  });
  editor->Action("ActEditMenuStructure")->Execute();
  EXPECT_TRUE(menuDialog);
  EXPECT_FALSE(editor->DataWindow->Form().Mask().MenuFilter.NoFilter);
  // Was set to false before the dialog, so the change of the menu must have set it.
  EXPECT_TRUE(editor->Modified());

  // A grid's double click opens its format dialog.
  palette.ListView().setCurrentIndex(palette.ListModel().index(2));
  ASSERT_EQ(palette.Caption(2), "Tabelle");
  controls::ILmxMaskControl* grid = editor->DropPaletteEntry(palette, editor->Surface(), QPoint(30, 160));
  ASSERT_NE(grid, nullptr);
  int gridDialogs = 0;
  // Takes the place of showing the dialog, so no event loop starts and no timer is needed. It
  // counts just the grid format dialogs and answers as if they were cancelled.
  editor->ExecDialog = [&](QDialog& dialog) {
    if (dynamic_cast<window::TLmxDataGridFormatDialog*>(&dialog) != nullptr) ++gridDialogs;
    return int(QDialog::Rejected);
  };
  ASSERT_TRUE(editor->FormDesigner->OnDblClick);
  // A label has no format dialog, so the count stays 0. Only the double click on the grid raises
  // it to 1.
  editor->FormDesigner->OnDblClick(&label->Widget());
  EXPECT_EQ(gridDialogs, 0);
  editor->FormDesigner->OnDblClick(&grid->Widget());
  EXPECT_EQ(gridDialogs, 1);
}

// Elements reach a form in more ways than from the palette. This test follows one through paste, a
// move and an undo, and checks each time that the editor's callbacks are set, as an element
// without them would have lost its design tools.
TEST_F(FormWindows, PastedElementsAndThoseAnUndoRebuildsGetTheEditorCallbacks) {
  std::unique_ptr<formeditor::TLmxFormEditorForm> editor(
      OpenFormEditor(Env(), *life, *elements, formFrame, {}, "KUNDEN.Karte"));
  ASSERT_NE(editor, nullptr);
  editor->SetDesignerActive(true);
  ui::TInspectorGrid inspector;
  editor->SetInspector(&inspector);

  controls::ILmxMaskControl* name = editor->DataWindow->Form().FindControl("NameEdit");
  ASSERT_NE(name, nullptr);
  editor->SelectControl(*name);
  editor->CopySelection();
  ASSERT_TRUE(editor->Paste());
  const std::vector<controls::ILmxMaskControl*> pasted = editor->SelectedControls();
  ASSERT_EQ(pasted.size(), 1u);
  controls::ILmxMaskControl& copy = *pasted.front();
  // The name NameEdit is taken by the original, so the copy is given a number.
  EXPECT_EQ(copy.GetLmxName(), "NameEdit1");
  const controls::TLmxMaskControlImpl& impl = copy.MaskImpl();
  ASSERT_TRUE(impl.OnGetValuesList && impl.OnNewMacro && impl.OnFormulaAssistant && impl.OnEditText &&
              impl.OnCheckExpression && impl.OnCheckCondition)
      << "a pasted element is handed the tools as a dropped one is";
  // The macro list reaches the form's module through the pasted element.
  std::vector<std::string> macros;
  impl.OnGetValuesList(copy, macros);
  ASSERT_GE(macros.size(), 3u);
  EXPECT_EQ(macros[2], "<Formel-Assistent>");
  // It is in the inspector, and moves with the keys like any element.
  EXPECT_EQ(inspector.ValueText("LmxName"), "NameEdit1");
  // Taken before the key moves the element. It serves twice, first to see that the move happened
  // and then to see that undo took it back.
  const QPoint before = copy.Widget().pos();
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::ControlModifier);
  EXPECT_TRUE(editor->FormDesignerKeyDown(down));
  // Only the direction is checked and not the distance, which depends on the step the editor uses.
  EXPECT_GT(copy.Widget().y(), before.y());

  // Undo builds the form's elements anew; they are handed the tools again.
  editor->Undo();
  // Looked up again by name because undo made new elements. The references copy and impl belong to
  // the old ones and must not be used from here on.
  controls::ILmxMaskControl* rebuilt = editor->DataWindow->Form().FindControl("NameEdit1");
  ASSERT_NE(rebuilt, nullptr);
  // Back where it was pasted (pixels and form units round both ways, so
  // within a pixel).
  EXPECT_LE((rebuilt->Widget().pos() - before).manhattanLength(), 1);
  // Undo rebuilds the whole form, so the untouched original is checked along with the copy.
  for (const char* element : {"NameEdit", "NameEdit1"}) {
    controls::ILmxMaskControl* control = editor->DataWindow->Form().FindControl(element);
    ASSERT_NE(control, nullptr) << element;
    EXPECT_TRUE(control->MaskImpl().OnFormulaAssistant && control->MaskImpl().OnEditText &&
                control->MaskImpl().OnCheckCondition)
        << element;
  }
  // The inspector is declared after the editor and is destroyed before it, so the editor has to
  // let go of it first.
  editor->SetInspector(nullptr);
}

}  // namespace
}  // namespace cvd::shell
