// The scripting components as the application drives them: a scripting
// session over a connected database component, host objects called from
// module code, event procedures run through module components over their
// own tables, the debugger's pause protocol, jobs with a module's own
// renderer, and the print hooks routed to the component whose run it is.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "data/components/table.h"
#include "data/components/database.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/testing/session_engine.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "modules/api/module_api.h"
#include "modules/application/module_application.h"
#include "modules/printout/print_hooks.h"
#include "modules/printout/testing/recording_renderer.h"
#include "modules/scripting/scripting.h"

namespace cvd::scripting {
namespace {

// The application of the test process, built as a program with modules
// builds it.
TCvdModuleApplication& App() {
  // Built on the first call and then shared by all tests of the process, so a test that changes
  // the application, such as its JobRunner, leaves the change to the next test unless TearDown
  // undoes it.
  static TCvdModuleApplication application;
  return application;
}
// The print routines a job of the application would take now.
printout::TPrintHooks HostHooks() { return App().ModuleHost().PrintHooks.Copy(); }

using data::testing::Column;

// A level-5 table of Columns in the session's database.
int16_t CreateTable(int16_t session, const std::string& name, const std::vector<TCvdFieldSpec>& columns) {
  return data::testing::CreateTable(static_cast<int16_t>(session), {name, 5, columns, {}});
}
using printout::testing::TRecordingRenderer;
namespace Api = CvdModuleApi;

// A two-byte UTF-8 sequence, as an umlaut in UTF-8 is; Windows-1252 German
// text never holds one.
bool HasUtf8(const std::string& text) {
  // Writing the bound as i + 1 < size keeps an empty text from wrapping around. The bytes C3 BC
  // are a hit, since C3 lies in C2..DF and BC & C0 is 80. A lone Windows-1252 FC is no hit, being
  // above DF.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]), next = static_cast<unsigned char>(text[i + 1]);
    if (lead >= 0xC2 && lead <= 0xDF && (next & 0xC0) == 0x80) return true;
  }
  return false;
}

// Turns a raised db::Exception into its text so that a test can compare it. Exceptions of other
// kinds pass through and fail the test, and a call that raises nothing gives a text no expected
// message matches.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const db::Exception& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

ScriptFunctionDecl Decl(int16_t number, const char* name, const char* params, uint8_t flags, const char* result) {
  // Zeroing the whole record first gives each text its terminator: the strncpy calls below stop
  // one byte short of the field, so a text that is too long is cut and still ends in a zero.
  ScriptFunctionDecl d{};
  d.Number = number;
  std::strncpy(d.Name, name, sizeof d.Name - 1);
  std::strncpy(d.Parameters, params, sizeof d.Parameters - 1);
  d.Flags = flags;
  std::strncpy(d.ResultType, result, sizeof d.ResultType - 1);
  std::strncpy(d.Description, name, sizeof d.Description - 1);
  return d;
}

// A form: the owner of its tables and its module component.
class Scripting : public ::testing::Test {
 protected:
  std::string DatabaseName() const { return "ProjectDb"; }

  // The order matters: the tables are created through the session handle of the opened database,
  // the table components then open them, and the scripting component finds the database by its
  // name. A failed ASSERT skips the test body, but TearDown still runs.
  void SetUp() override {
    database = std::make_unique<data::TCvdDatabase>();
    database->SetDatabaseName(DatabaseName());
    database->SetLocation(dir.EngineName());
    database->SystemCatalog = true;
    database->CreateDatabase();
    database->Open();
    ASSERT_GT(database->SessionHandle, 0);
    ASSERT_EQ(CreateTable(database->SessionHandle, "kunden", {Column("Nr", ctLongInt), Column("Name", ctString, 20)}), 0);
    ASSERT_EQ(CreateTable(database->SessionHandle, "artikel", {Column("ArtNr", ctLongInt), Column("Bez", ctString, 20)}),
              0);
    // The tests calculate with these numbers, so changing a row changes expected values such as
    // 120 or 504 further down.
    kunden = Table("kunden", "Kunden", {{11, "Meier"}, {12, "Huber"}});
    artikel = Table("artikel", "Artikel", {{501, "Schraube"}, {502, "Mutter"}, {503, "Nagel"}});
    scripting.DatabaseName = "ProjectDb";
    scripting.Open();
  }
  void TearDown() override {
    // The application outlives the test, while the runners set by tests capture local variables of
    // the test body by reference. Left in place, such a runner would be called with dangling
    // references.
    App().ModuleHost().JobRunner = Api::StandardJobRunner();
    scripting.Close();
    kunden = artikel = nullptr;
    // Assigning a new form destroys the old one with its components, last first. Modules are made
    // after the tables, so they go before the tables they point to.
    form = std::make_unique<db::TComponent>();
    // The database goes last because the tables and the scripting session work over its session.
    database.reset();
  }

  data::TCvdTable* Table(const std::string& name, const std::string& component,
                         const std::vector<std::pair<int, std::string>>& rows) {
    // The form is given as owner here already, since Own raises an error for a component made for
    // another owner.
    auto t = std::make_unique<data::TCvdTable>(form.get());
    t->SetName(component);
    t->SetDatabaseName(DatabaseName());
    t->SetTableName(name);
    data::TCvdTable& table = form->Own(std::move(t));
    table.Open();
    for (const auto& [nr, text] : rows) table.AppendRecord({nr, db::TVariant(text)});
    // Appending leaves the cursor at the end, so it is put back: tests start on the first row, for
    // example Nr 11 in kunden.
    table.First();
    return &table;
  }
  TCvdMelloModule& Module(const std::string& file, data::TCvdTable* table) {
    auto m = std::make_unique<TCvdMelloModule>(form.get());
    // The count is read before the module joins the form. With the two tables there, the first
    // module becomes Modul2 and the next Modul3, which keeps the names distinct as the owner
    // demands.
    m->SetName("Modul" + std::to_string(form->ComponentCount()));
    m->FileName = Path(file);
    m->PrimaryTable = table;
    m->Scripting = &scripting;
    // The table has to be open by now, because its cursor handle is taken over here. It is the
    // record under this cursor that field names such as Nr read in module code.
    m->AddCursorHandle(table->CursorHandle);
    return form->Own(std::move(m));
  }
  std::string Path(const std::string& name) const { return dir.EngineName() + "\\" + name; }
  void Write(const std::string& name, std::string_view text) {
    // Binary mode writes the line ends as given, so the compiler reads the same bytes on each
    // platform.
    std::ofstream(dir.Native(name), std::ios::binary) << text;
  }
  std::string Variable(int index) {
    std::string name, value;
    if (scripting.GetVariable(index, name, value) != 0) return "<error>";
    return name + "=" + value;
  }
  // Looks through the variables of the loaded program by exact name. A missing variable gives a
  // text that no expected value equals, so the comparison fails visibly.
  std::string Value(const std::string& wanted) {
    for (int i = 0; i < scripting.GetVariableCount(); ++i) {
      std::string name, value;
      scripting.GetVariable(i, name, value);
      if (name == wanted) return value;
    }
    return "<none>";
  }

  // Before the components: they join the application's lists when made.
  TCvdModuleApplication& app = App();
  testing_support::TTempDirectory dir;
  std::unique_ptr<data::TCvdDatabase> database;
  std::unique_ptr<db::TComponent> form = std::make_unique<db::TComponent>();
  TCvdMelloScripting scripting;
  data::TCvdTable* kunden = nullptr;
  data::TCvdTable* artikel = nullptr;
};

// ---- host objects --------------------------------------------------------------------

TEST_F(Scripting, AHostObjectAnswersGetsSetsAndMethodsAndItsNegativeAnswerIsAnEngineError) {
  // Wert is declared with flag 1 and is read and assigned like a variable below. Buche has flag 0
  // and is called with an argument.
  const ScriptFunctionDecl decls[] = {Decl(1, "Wert", "", 1, "Integer"), Decl(2, "Buche", "Betrag: Integer", 0, "Integer")};
  TCvdMelloScripting closed;
  closed.DatabaseName = "ProjectDb";
  EXPECT_EQ(Message([&] { closed.RegisterMelloClass("Kasse", "", decls); }), "MelloScripting not open");

  ASSERT_GE(scripting.RegisterMelloClass("Kasse", "", decls), 1000);
  int64_t stand = 40;
  std::vector<std::string> calls;
  // The frame's layout is the contract with the handler: Entries[0] takes the result, Entries[1]
  // carries the object's handle and Entries[2] the assigned value or first argument.
  const int32_t kasse = scripting.RegisterMelloObject(
      "Kasse", [&](uint16_t group, uint16_t member, bool extMode, TMelloCallFrame& frame, int16_t& error) {
        if (!extMode) return;
        calls.push_back(std::to_string(group) + "/" + std::to_string(member));
        if (member == 1 && group == kDispatchGet) {
          frame.Entries[0].Kind = kStackInteger;
          frame.Entries[0].Integer = stand;
        } else if (member == 1) {
          // An assignment leaves Entries[0] alone, as it has no result to give.
          stand = frame.Entries[2].Integer;
        } else if (member == 2) {
          const int64_t betrag = frame.Entries[2].Integer;
          if (betrag < 0) {
            // A negative code makes the statement fail with that code. Returning at once leaves
            // stand as it was, which is checked after the failing calls.
            error = -45;
            return;
          }
          stand += betrag;
          frame.Entries[0].Kind = kStackInteger;
          frame.Entries[0].Integer = stand;
        }
      });
  ASSERT_GT(kasse, 0);

  // The statements run below assign to these two variables, so a loaded program has to declare
  // them first.
  Write("kasse.mod", "var got = 0\nvar after = 0\n");
  scripting.AddProgramPart("kunden", "", Path("kasse.mod"));
  scripting.CompileProgram(Path("kasse.prg"));
  scripting.LoadProgram(Path("kasse.prg"));
  TCvdMelloModule& module = Module("kasse.mod", kunden);

  // The first argument is the object the statement runs on, which is why Wert and Buche can be
  // written without naming it.
  module.RunStatementText(kasse, u"got := Wert");
  EXPECT_EQ(Value("got"), "40");
  module.RunStatementText(kasse, u"Wert := 7");
  EXPECT_EQ(stand, 7);
  module.RunStatementText(kasse, u"after := Buche(5)");
  // The assignment before set stand to 7, and booking 5 gives 12.
  EXPECT_EQ(Value("after"), "12");

  try {
    module.RunStatementText(kasse, u"Buche(-1)");
    FAIL() << "no error";
  } catch (const EMelloRuntime& e) {
    EXPECT_EQ(e.ErrorCode, -45);
    EXPECT_NE(e.Cause.find("ist hier nicht erlaubt"), std::string::npos) << e.Cause;  // engine error 45
    EXPECT_NE(e.Message().find("beim Ausf\xFC" "hren der Anweisung:"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("Ursache: "), std::string::npos);
  }
  // Every message is Windows-1252, the engine's texts in it and this
  // layer's own words alike: a runtime error whose cause has an umlaut, a
  // statement that does not compile and one whose error text has one.
  for (const char16_t* statement : {u"Buche(-1)", u"got := := 1", u"got := 1 + \"a\""}) {
    const std::string message = Message([&] { module.RunStatementText(kasse, statement); });
    EXPECT_FALSE(HasUtf8(message)) << message;
    // Both kinds of failure occur in the list: the first statement compiles and fails while
    // running, the second does not compile. Either heading is therefore accepted.
    EXPECT_TRUE(message.find("beim Ausf\xFC" "hren") != std::string::npos ||
                message.find("beim \xDC" "bersetzen") != std::string::npos)
        << message;
  }
  // The literal is split after the escape because b and e are hexadecimal digits and would
  // otherwise be read as part of it.
  EXPECT_NE(Message([&] { module.RunStatementText(kasse, u"got := 1 + \"a\""); }).find("\xFC" "berein"),
            std::string::npos);
  // The refused bookings of -1 have not changed the balance.
  EXPECT_EQ(stand, 12);

  // A statement that does not compile is a compile error.
  EXPECT_NE(Message([&] { module.RunStatementText(kasse, u"got := := 1"); }).find("beim \xDC" "bersetzen von"),
            std::string::npos);

  // The handler goes between two calls: the call answers 0, the frame is
  // left as it was.
  TMelloCallFrame frame{};
  // The call is built by hand here, without module code. The 99 put in as result shows whether the
  // handler has written to the frame.
  frame.Entries[1].Integer = kasse;
  frame.Entries[0].Kind = kStackInteger;
  frame.Entries[0].Integer = 99;
  EXPECT_EQ(scripting.DispatchCall(kDispatchGet, 1, true, frame), 0);
  EXPECT_EQ(frame.Entries[0].Integer, 7 + 5);
  // The same call is repeated with the handler gone. It must still answer 0, and the 99 must
  // survive in the result entry.
  scripting.UnregisterMelloObject(kasse);
  frame.Entries[0].Integer = 99;
  EXPECT_EQ(scripting.DispatchCall(kDispatchGet, 1, true, frame), 0);
  EXPECT_EQ(frame.Entries[0].Integer, 99);
  EXPECT_EQ(frame.Entries[0].Kind, kStackInteger);
  scripting.UnregisterMelloClass("Kasse");
}

// ---- event procedures through two modules ----------------------------------------------

TEST_F(Scripting, EventProceduresRunThroughTwoModulesEachOverItsOwnTable) {
  // Each procedure names a field of its own table without qualifying it, so a wrong pairing of
  // module and table would fail to compile or give a wrong number.
  Write("kunden.mod",
        "var kundeSeen = 0\n"
        "procedure KundeZeigen\n"
        " kundeSeen := Nr * 10\n"
        "endproc\n");
  Write("artikel.mod",
        "var artikelSeen = 0\n"
        "procedure ArtikelZeigen\n"
        " artikelSeen := ArtNr + 1\n"
        "endproc\n");
  scripting.AddProgramPart("kunden", "", Path("kunden.mod"));
  scripting.AddProgramPart("artikel", "", Path("artikel.mod"));
  scripting.CompileProgram(Path("projekt.prg"));
  bool asked = false;
  // No program has been loaded at this point. The handler loads one when it is first needed and
  // reports that through loaded.
  scripting.OnProgramNeeded = [&](TCvdMelloScripting& sender, bool& loaded) {
    asked = true;
    sender.LoadProgram(Path("projekt.prg"));
    loaded = true;
  };
  TCvdMelloModule& kundenModule = Module("kunden.mod", kunden);
  TCvdMelloModule& artikelModule = Module("artikel.mod", artikel);
  // This first question about procedures is what triggers OnProgramNeeded, so asked is checked
  // after it and not before.
  EXPECT_EQ(kundenModule.GetProcedureCount(), 1);
  EXPECT_TRUE(asked);
  EXPECT_EQ(kundenModule.GetProcedureName(0), "KundeZeigen");
  EXPECT_EQ(artikelModule.GetProcedureName(0), "ArtikelZeigen");
  // Procedure indexes start at 0, so with one procedure the index 1 is already out of range and
  // raises an error.
  EXPECT_NE(Message([&] { (void)kundenModule.GetProcedureName(1); }).find("Retrieving procedure name"),
            std::string::npos);

  // The two cursors are moved to different places, so the results show which record each module
  // read: 12 * 10 is 120 and 503 + 1 is 504.
  kunden->Next();   // Huber, 12
  artikel->Last();  // Nagel, 503
  kundenModule.RunStatementText(0, u"KundeZeigen");
  artikelModule.RunStatementText(0, u"ArtikelZeigen");
  EXPECT_EQ(Value("kundeSeen"), "120");
  EXPECT_EQ(Value("artikelSeen"), "504");
  EXPECT_TRUE(kundenModule.TestCondition(0, u"Nr = 12"));
  EXPECT_FALSE(artikelModule.TestCondition(0, u"ArtNr = 12"));
  EXPECT_TRUE(artikelModule.TestCondition(0, u"ArtNr = 503"));

  // A record being edited is what the code sees.
  artikel->First();
  artikel->Edit();
  // The new number stays in the edit buffer and is not posted. The procedure must still see 700
  // and store 701, and Cancel then drops the change.
  artikel->FieldByName("ArtNr").SetAsInteger(700);
  artikelModule.RunStatementText(0, u"ArtikelZeigen");
  EXPECT_EQ(Value("artikelSeen"), "701");
  artikel->Cancel();

  db::TVariant value;
  // The kunden cursor still stands on record 12, so the expression gives 1012.
  kundenModule.Evaluate(0, u"Nr + 1000", value);
  EXPECT_EQ(value.AsString(), "1012");
}

// ---- programs and conditions ---------------------------------------------------------

TEST_F(Scripting, ProgramFilesAreFoundByTheCompiledFormOfTheirNameAndConditionsHaveLimits) {
  Write("p.mod", "var v = 3\n");
  scripting.AddProgramPart("kunden", "", Path("p.mod"));
  scripting.CompileProgram(Path("p.prg"));
  // Cutting the last five characters and adding p.MOD keeps the directory and the lower-case base
  // name. The path differs from the written module only in the case of its extension, so the test
  // does not depend on a file system that ignores case in base names.
  scripting.LoadProgram(Path("P.MOD").substr(0, Path("P.MOD").size() - 5) + "p.MOD");  // ".MOD" → ".prg"
  EXPECT_TRUE(scripting.ProgramLoaded());
  scripting.UnloadProgram();
  EXPECT_FALSE(scripting.ProgramLoaded());
  scripting.LoadProgram(Path("p.prg"));  // any other extension: its own name
  scripting.UnloadProgram();
  // ".job" → ".dbj", which is not there; the message names the file asked for.
  EXPECT_NE(Message([&] { scripting.LoadProgram(Path("p.job")); }).find("Error while reading program " + Path("p.job")),
            std::string::npos);
  // A failed load leaves no program behind. The next line loads one again, since the checks that
  // follow need it.
  EXPECT_FALSE(scripting.ProgramLoaded());
  scripting.LoadProgram(Path("p.mod"));
  // One missing unit makes the whole call fail, even though p.mod is there, and the message
  // repeats the list as it was given.
  EXPECT_NE(Message([&] { scripting.UseUnits("p.mod,missing"); }).find("Cannot access units \"p.mod,missing\""),
            std::string::npos);

  TCvdMelloModule& module = Module("p.mod", kunden);
  EXPECT_TRUE(module.TestCondition(0, u"Nr = 11"));
  // A condition whose code needs more than 251 bytes is refused.
  std::u16string longCondition = u"Nr = 11";
  // Together with the first comparison this makes 41. The condition is valid and would be true for
  // record 11, so the refusal can come only from its size.
  for (int i = 0; i < 40; ++i) longCondition += u" or Nr = " + std::u16string(u"1234");
  try {
    (void)module.TestCondition(0, longCondition);
    ADD_FAILURE() << "a condition longer than its buffer passed";
  } catch (const data::ECorvoDBError& e) {
    // The error code is checked, not merely the exception type, so that a compile error of the
    // long text would not pass for the size limit.
    EXPECT_EQ(e.ErrorCode, kApiBufferTooSmall) << e.Message();
  }
  module.CheckCondition(0, u"Nr > 1");
  // The comparison lacks its right side. The message has to carry this layer's German heading in
  // Windows-1252, as the run-time messages do.
  const std::string conditionError = Message([&] { module.CheckCondition(0, u"Nr >"); });
  EXPECT_NE(conditionError.find("Pr\xFC" "fen der Bedingung"), std::string::npos) << conditionError;
  EXPECT_FALSE(HasUtf8(conditionError)) << conditionError;
  // An assignment is accepted here as well, so the check is not limited to texts that give a
  // value.
  module.CheckExpression(0, u"v := Nr");
  EXPECT_THROW(module.CheckExpression(0, u"v := := 2"), data::ECorvoDBError);
  // A module text needs a file name before anything changes.
  TCvdMelloModule unnamed;
  EXPECT_EQ(Message([&] { unnamed.SetModuleText({"var x = 1"}); }),
            "You must set a file name before modifying the text.");
}

// ---- the debugger --------------------------------------------------------------------

TEST_F(Scripting, TheDebuggerPausesAtABreakpointStepsOverAndContinues) {
  // The numbers at the right are the line numbers the debugger reports. They start at 1, and
  // inserting a line here shifts the breakpoint and the expected stops.
  Write("dbg.mod",
        "var hits = 0\n"                         // 1
        "procedure Loop(n: Integer): Integer\n"  // 2
        " var i = 0\n"                           // 3
        " for i := 1 to n\n"                     // 4
        "  hits := hits + i\n"                   // 5
        " next\n"                                // 6
        " return hits\n"                         // 7
        "endproc\n");                            // 8
  scripting.AddProgramPart("kunden", "", Path("dbg.mod"));
  scripting.CompileProgram(Path("dbg.prg"));
  scripting.LoadProgram(Path("dbg.prg"));
  ASSERT_EQ(scripting.AddBreakpoint("dbg.mod", 5), 0);
  TCvdMelloModule& module = Module("dbg.mod", kunden);
  // The breakpoint was added to the session component. The module is asked for it only after this
  // call, under its index 0 and with the same line.
  module.LoadBreakpoints();
  ASSERT_EQ(module.GetBreakpointCount(), 1);
  EXPECT_EQ(module.GetBreakpointLine(0), 5);

  std::vector<std::string> stops;
  // The numbers are the test's own codes: 3 leads to DebugStepOver, and everything else to
  // DebugContinue. When the list is used up, the message loop goes on with 5.
  std::vector<int> commands = {3, 5};  // step over, then continue
  // Set by a pause and cleared when a command is given, so that a pass of the message loop without
  // a waiting pause sends nothing.
  bool pending = false;
  int loops = 0;
  std::string nested;
  TMelloDebugState nestedState{};
  scripting.OnDebugPaused = [&](TCvdMelloScripting& s) {
    EXPECT_EQ(s.DebugState(), TMelloDebugState::mdsPaused);
    stops.push_back(s.CurrentModuleName() + ":" + std::to_string(s.CurrentLineNo()));
    pending = true;
    // The second run is tried at the first pause only, because nested holds a text from then on.
    // The state is read right after it to show that the refusal has not ended the pause.
    if (nested.empty()) {
      nested = Message([&] { s.DebugStatementText(0, u"hits := 1", &module); });
      nestedState = s.DebugState();
    }
  };
  scripting.OnDebugMessageLoop = [&](TCvdMelloScripting& s) {
    ++loops;
    // Odd passes return without a command, so the debugger has to keep calling the loop while
    // paused. Pass 1 does nothing, pass 2 steps over, pass 3 does nothing and pass 4 continues.
    if (!pending || loops % 2 == 1) return;  // a pass that brings no command
    // Cleared before the command goes out, so a pause reported from then on is not lost.
    pending = false;
    const int command = commands.empty() ? 5 : commands.front();
    if (!commands.empty()) commands.erase(commands.begin());
    EXPECT_EQ(command == 3 ? s.DebugStepOver() : s.DebugContinue(), 0);
  };
  EXPECT_EQ(scripting.DebugState(), TMelloDebugState::mdsNone);
  // The run stops before its first statement (line 3), steps over it to
  // line 4, continues to the breakpoint on line 5, and continues from
  // there into the loop's second pass.
  scripting.DebugStatementText(0, u"hits := 0; Loop(2)", &module);
  EXPECT_EQ(scripting.DebugState(), TMelloDebugState::mdsNone);
  EXPECT_EQ(nested, "Debug mode already active");
  EXPECT_EQ(nestedState, TMelloDebugState::mdsPaused);
  EXPECT_EQ(stops, (std::vector<std::string>{"dbg.mod:3", "dbg.mod:4", "dbg.mod:5", "dbg.mod:5"}));
  // The loop adds 1 and 2 to 0. Had the refused nested statement run at the first pause, hits
  // would have started at 1 and ended at 4.
  EXPECT_EQ(Value("hits"), "3");

  // A failing debug run still ends in mdsNone.
  scripting.OnDebugPaused = nullptr;
  // The loop answers each pass with continue. Without a command a paused run would wait for ever.
  scripting.OnDebugMessageLoop = [](TCvdMelloScripting& s) { s.DebugContinue(); };
  EXPECT_THROW(scripting.DebugStatementText(0, u"hits := 1 / 0", &module), db::Exception);
  EXPECT_EQ(scripting.DebugState(), TMelloDebugState::mdsNone);
}

// ---- jobs, renderers and hooks ---------------------------------------------------------

class TThrowingRenderer : public TRecordingRenderer {
 public:
  // A standard exception, not one of the db family, stands for trouble inside a renderer. RunJob
  // must turn it into EMelloRuntime.
  void BeginDoc() override { throw std::runtime_error("printer gone"); }
};

TEST_F(Scripting, AJobDrawsOnItsModulesRendererAndTheSessionsComesBackEvenWhenItThrows) {
  TRecordingRenderer sessionRenderer, moduleRenderer;
  TThrowingRenderer broken;
  scripting.SetRenderer(&sessionRenderer);
  std::string jobSeen;
  // This runner draws one page straight through the hooks of the request, so brief.job need not
  // exist on disk. It ends up on whichever renderer is set for the run.
  app.ModuleHost().JobRunner = [&](const TCvdJobRequest& request) -> int16_t {
    jobSeen = std::string(request.JobFile);
    printout::TPrintHooks hooks = *request.Hooks;
    hooks.BeginDoc();
    hooks.BeginPage();
    hooks.TextOut(10, 20, u"Hallo");
    hooks.EndPage(1);
    hooks.EndDoc();
    return 0;
  };
  Write("job.mod", "var x = 1\n");
  scripting.AddProgramPart("kunden", "", Path("job.mod"));
  scripting.CompileProgram(Path("job.prg"));
  scripting.LoadProgram(Path("job.prg"));
  TCvdMelloModule& module = Module("brief.job", kunden);
  module.Renderer = &moduleRenderer;
  module.RunJob(1, "", false);
  EXPECT_EQ(jobSeen, Path("brief.job"));
  // The module's renderer replaces the session's for the length of the run, so the session's log
  // stays empty although it was set first.
  EXPECT_TRUE(sessionRenderer.Log.empty());
  EXPECT_NE(moduleRenderer.Dump().find("Hallo"), std::string::npos) << moduleRenderer.Dump();
  EXPECT_EQ(scripting.Renderer(), &sessionRenderer);

  module.Renderer = &broken;
  EXPECT_THROW(module.RunJob(1, "", false), EMelloRuntime);
  // The exception leaves the run halfway, after BeginDoc. The session's renderer has to be put
  // back on that path too, or later jobs would draw on the module's.
  EXPECT_EQ(scripting.Renderer(), &sessionRenderer);

  // DebugJob refuses a second debug run while one runs, leaving the state
  // as it was, and gives any failure as a compile error.
  std::string nested;
  TMelloDebugState during{}, after{};
  bool pausedAtStart = false;
  // The runner looks at the state from inside the debug run and tries to start a second one there.
  // Its answer of 99 then makes the outer run fail, so one call covers both the refusal and the
  // failure. It draws nothing, so the broken renderer still set on the module does not matter.
  app.ModuleHost().JobRunner = [&](const TCvdJobRequest& request) -> int16_t {
    pausedAtStart = request.PauseAtStart;
    during = scripting.DebugState();
    nested = Message([&] { scripting.DebugJob(kunden, false, Path("brief.job")); });
    after = scripting.DebugState();
    return 99;
  };
  EXPECT_THROW(module.DebugJob(false), EMelloCompiler);
  EXPECT_TRUE(pausedAtStart);
  // The state is running and not paused, because this runner ignores PauseAtStart and goes
  // straight on.
  EXPECT_EQ(during, TMelloDebugState::mdsRunning);
  EXPECT_EQ(nested, "Debug mode already active");
  EXPECT_EQ(after, TMelloDebugState::mdsRunning);
  EXPECT_EQ(scripting.DebugState(), TMelloDebugState::mdsNone);
}

TEST_F(Scripting, PrintHooksDrawOnTheRendererOfTheirComponentOnly) {
  // The hooks are copied before a renderer is set, and the same copy draws on it later. The
  // renderer is therefore looked up at each call and not when the hooks are copied.
  printout::TPrintHooks hooks = HostHooks();
  int x = 0, y = 0;
  hooks.GetResolution(x, y);
  // Without a renderer the hooks still answer a resolution, so a job can calculate its layout.
  EXPECT_EQ(x, 300);
  EXPECT_EQ(y, 300);
  hooks.BeginDoc();  // no renderer: nothing happens

  TRecordingRenderer renderer;
  scripting.SetRenderer(&renderer);
  hooks.BeginDoc();
  hooks.SetFont("Courier", 12, false, true, false);
  hooks.BeginPage();
  // Four steps up from the test data directory lead to the root of the source tree, where the
  // picture of another module's tests lies. Moving either directory breaks this path.
  const std::filesystem::path root =
      std::filesystem::path(CVD_TEST_DATA_DIR).parent_path().parent_path().parent_path().parent_path();
  std::ifstream jpeg(root / "platform/image/tests/data/grey.jpg", std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(jpeg)), std::istreambuf_iterator<char>());
  // A file that is not found reads as no bytes. The test stops here, since the picture calls below
  // would then prove nothing.
  ASSERT_FALSE(bytes.empty());
  const size_t before = renderer.Log.size();
  EXPECT_EQ(hooks.DrawPicture(bytes.data(), static_cast<int>(bytes.size()), 2, 0, 0, 10, 10), 0);
  EXPECT_EQ(renderer.Log.size(), before);  // kind 2 draws nothing
  hooks.DrawPicture(bytes.data(), static_cast<int>(bytes.size()), 6, 5, 5, 10, 10);
  EXPECT_GT(renderer.Log.size(), before);
  // The first third of the picture is passed on. No result is checked: the call has to return and
  // let the page be finished.
  const std::vector<uint8_t> damaged(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 3));
  hooks.DrawPicture(damaged.data(), static_cast<int>(damaged.size()), 6, 5, 5, 10, 10);
  hooks.EndPage(1);
  hooks.EndDoc();

  // A second session component that goes takes only its own routing away.
  {
    // It opens on the same database as the fixture's component and is destroyed at the end of the
    // block, while the other one stays open.
    TCvdMelloScripting other;
    other.DatabaseName = "ProjectDb";
    other.Open();
  }
  const size_t count = renderer.Log.size();
  // The hooks are copied afresh, because opening and closing components may have changed the
  // application's list. One new entry shows that the call arrived once, neither lost nor doubled.
  printout::CompleteHooks(HostHooks()).MoveTo(1, 2);
  EXPECT_EQ(renderer.Log.size(), count + 1);
  scripting.Close();
  printout::CompleteHooks(HostHooks()).MoveTo(3, 4);  // no hooks left: the defaults
  // With the component closed the call must not reach its renderer, although the renderer itself
  // still exists.
  EXPECT_EQ(renderer.Log.size(), count + 1);

  TCvdMelloScripting noDatabase;
  noDatabase.DatabaseName = "Nirgends";
  EXPECT_EQ(Message([&] { noDatabase.Open(); }), "Scripting needs valid database");
}

TEST_F(Scripting, HooksReachTheComponentWhoseRunItIsNotTheOneThatOpenedLast) {
  testing_support::TTempDirectory otherDir;
  data::TCvdDatabase otherDb;
  otherDb.SetDatabaseName("OtherDb");
  otherDb.SetLocation(otherDir.EngineName());
  otherDb.SystemCatalog = true;
  otherDb.CreateDatabase();
  otherDb.Open();
  TCvdMelloScripting later;  // opens after `scripting`
  later.DatabaseName = "OtherDb";
  later.Open();
  // The two components need sessions of their own; otherwise the test could not tell whose run a
  // hook call belongs to.
  ASSERT_NE(later.GetSessionHandle(), scripting.GetSessionHandle());
  TRecordingRenderer mine, theirs;
  scripting.SetRenderer(&mine);
  later.SetRenderer(&theirs);
  // The runner draws through the request's hooks without naming a component, so the routing alone
  // decides which renderer gets the line.
  app.ModuleHost().JobRunner = [](const TCvdJobRequest& request) -> int16_t {
    request.Hooks->LineTo(7, 8);
    return 0;
  };
  TCvdMelloModule& module = Module("a.job", kunden);
  module.RunJob(1, "", false);
  // The run belongs to a module of the first component, so its renderer gets the single line,
  // although the other component opened later.
  EXPECT_EQ(mine.Log.size(), 1u);
  EXPECT_TRUE(theirs.Log.empty());
  // The component closes before its database, and while the renderer it points to still exists.
  later.Close();
  otherDb.Close();
}

TEST_F(Scripting, MemberListsAndCodeInsight) {
  const ScriptFunctionDecl decls[] = {Decl(1, "Wert", "", 1, "Integer"), Decl(2, "Buche", "Betrag: Integer", 0, "Integer")};
  const int16_t id = scripting.RegisterMelloClass("Konto", "", decls);
  ASSERT_GE(id, 1000);
  TCvdMelloModule& module = Module("m.mod", kunden);
  // Fills the module's member list from the class id. The entries keep the order of the
  // declarations and count from 0, so Buche is number 1.
  module.ListMembers(id);
  ASSERT_EQ(module.GetMemberCount(), 2);
  EXPECT_EQ(module.GetMemberName(1), "Buche");
  // The help text is built from the declaration as parameters in parentheses, a colon and the
  // result type. Empty parameters leave the parentheses, as the next check shows.
  EXPECT_EQ(module.GetMemberHelp(1), "(Betrag: Integer): Integer");
  EXPECT_EQ(module.GetMemberHelp(0), "(): Integer");
  scripting.UnregisterMelloClass("Konto");

  // Code insight: the lines before the cursor's line, then its first
  // Column characters.
  module.SetModuleText({"var zahl = 1", "procedure P", "endproc"});
  EXPECT_EQ(module.ModuleText(), (std::vector<std::string>{"var zahl = 1", "procedure P", "endproc"}));
  // The column comes before the line in the arguments. With both 0 there is no text before the
  // cursor, so there is no expression and the answer is 0.
  EXPECT_EQ(module.GetExpressionClass({"var zahl = 1", "zahl + 1"}, 0, 0), 0);
  EXPECT_GE(module.GetExpressionClass({"var zahl = 1", "zahl + 1 xyz"}, 4, 1), 0);
  // The text is saved, then compiled: a compile error names the module.
  TCvdMelloModule& bad = Module("bad.mod", kunden);
  try {
    bad.SetModuleText({"var x = 1", "if x >"});
    ADD_FAILURE() << "no compile error";
  } catch (const EMelloCompiler& e) {
    EXPECT_NE(e.ModuleName.find("bad.mod"), std::string::npos) << e.Message();
    EXPECT_EQ(e.Line, 2) << e.Message();
  }
  std::ifstream saved(dir.Native("bad.mod"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  // The text was written although it does not compile, so work in progress is not lost. Each line,
  // the last one included, ends in a carriage return and a line feed.
  EXPECT_EQ(bytes, "var x = 1\r\nif x >\r\n");
  // Written again with good text, it compiles.
  bad.SetModuleText({"var x = 2"});
  EXPECT_EQ(bad.ModuleText(), (std::vector<std::string>{"var x = 2"}));
  // A save cut short at any step leaves the module as it was and says so.
  for (const os::TReplaceStep failing : {os::TReplaceStep::CreateTemporary, os::TReplaceStep::Write,
                                         os::TReplaceStep::Sync, os::TReplaceStep::Rename}) {
    // The hook below captures nothing, so the step it compares with is kept in a static variable
    // and set anew on each pass.
    static os::TReplaceStep failingStep;
    failingStep = failing;
    const os::TReplaceFaultHook before = os::SetReplaceFaultHook([](os::TReplaceStep step) { return step == failingStep; });
    const std::string refused = Message([&] { bad.SetModuleText({"var x = 3"}); });
    EXPECT_NE(refused.find("Cannot write module " + Path("bad.mod")), std::string::npos)
        << static_cast<int>(failing) << " " << refused;
    // The earlier hook is put back before the file is checked, so that later saves in the process
    // do not fail as well.
    os::SetReplaceFaultHook(before);
    std::ifstream kept(dir.Native("bad.mod"), std::ios::binary);
    // The file still holds the text of the last good save, whichever step failed, so a reader sees
    // the old text whole and never a mixture.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "var x = 2\r\n");
    EXPECT_EQ(bad.ModuleText(), (std::vector<std::string>{"var x = 2"}));
  }
  TCvdMelloModule missing;
  missing.FileName = Path("nirgends.mod");
  // A file that does not exist reads as an empty text and raises no error.
  EXPECT_TRUE(missing.ModuleText().empty());
}

}  // namespace
}  // namespace cvd::scripting
