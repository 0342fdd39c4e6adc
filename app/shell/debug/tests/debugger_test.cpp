// The debugger commands over a real program: a breakpoint set in the gutter
// of the module window stops a procedure at its line, F8 steps over a
// call, F7 into it, a local variable is read from the list and through
// the evaluate dialog, Ctrl+F2 ends; the positions are the expected ones
// and a later run without the debugger gives the result it gives without
// ever debugging. While paused no second run starts; closing the module
// window while paused ends the run; the commands' states follow the
// debug state.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>

#include <QtGui/QKeyEvent>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <thread>

#include "app/source/module_form.h"
#include "app/source/source_editor.h"
#include "app/shell/debug/debugger.h"
#include "app/shell/debug/evaluate_dialog.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "data/components/testing/components_testing.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/testing/temp_directory.h"
#include "modules/application/module_application.h"
#include "platform/db/variant.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/modal_loop.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {
namespace {

using data::testing::Column;
using scripting::TMelloDebugState;

TCvdModuleApplication& App() {
  static TCvdModuleApplication application;
  return application;
}

constexpr const char* kModule =
    "var hits = 0\r\n"                           // 1
    "procedure Doppelt(n: Integer): Integer\r\n"   // 2
    " var k = n * 2\r\n"                         // 3
    " return k\r\n"                              // 4
    "endproc\r\n"                                // 5
    "procedure Rechne(a: Integer): Integer\r\n"   // 6
    " var x = a + 1\r\n"                         // 7
    " x := Doppelt(x)\r\n"                         // 8
    " x := Doppelt(x)\r\n"                         // 9
    " hits := hits + x\r\n"                      // 10
    " return hits\r\n"                           // 11
    "endproc\r\n"                                // 12
    "procedure Endlos\r\n"                       // 13
    " while 1 > 0\r\n"                           // 14
    "  hits := hits + 1\r\n"                     // 15
    " end\r\n"                                   // 16
    "endproc\r\n";                               // 17

// The frame's side: the module window shows the paused line; each pass of
// the message loop while paused handles the frame's events and then runs
// the next scripted command.
class TTestHost : public ILmxDebuggerHost {
 public:
  TLmxDebugger* Debugger = nullptr;
  design::TLmxModuleForm* Window = nullptr;
  std::deque<std::function<void()>> Commands;
  std::vector<std::string> Log;
  TLocalVariables Locals;
  TDebugCommands Applied;
  std::vector<bool> Active;
  std::string Word;
  std::string Evaluated;

  void SetDebuggerActive(bool active) override { Active.push_back(active); }
  void ApplyDebugCommands(const TDebugCommands& commands) override { Applied = commands; }
  void ShowExecutionLine(const std::string& module, int line) override {
    if (line > 0) Log.push_back(module + ":" + std::to_string(line));
    if (Window) Window->SourceEditor->SetExecutionLine(line);
  }
  void ShowLocalVariables(const TLocalVariables& variables) override { Locals = variables; }
  void BringToFront() override {}
  void ProcessMessages() override {
    ui::TApplication::ProcessMessagesFor(5);
    if (Commands.empty() || !Debugger->AwaitingCommand()) return;
    auto next = std::move(Commands.front());
    Commands.pop_front();
    next();
  }
  void Hint(const std::string& text) override { Log.push_back("hint " + text); }
  void ShowRunError(const std::string& text, const scripting::EMelloRuntime*) override {
    Log.push_back("error " + text);
  }
  bool SaveActiveSourceWindow() override {
    Log.push_back("save");
    if (Window) Window->Save();
    return Window != nullptr;
  }
  void DebugActiveSourceWindow() override {
    Log.push_back("debug window");
    if (Window) Debugger->DebugRun(*Window->CvdMelloModule, "Rechne", "1");
  }
  std::string WordAtCursor() override {
    return Window ? Window->SourceEditor->WordAtCursor().toStdString() : std::string();
  }
  void RunEvaluator(const std::string& expression) override {
    TLmxEvaluateDialog dialog;
    dialog.Scripting = nullptr;
    dialog.Locals = Debugger->LocalVariables();
    dialog.SetExpression(QString::fromStdString(expression));
    dialog.show();
    dialog.EvaluateExpression();
    Evaluated = expression + "=" + dialog.ResultMemo->toPlainText().toStdString();
  }
};

class Debugger : public ::testing::Test {
 protected:
  void SetUp() override {
    database = std::make_unique<data::TCvdDatabase>();
    database->SetDatabaseName("ProjectDb");
    database->SetLocation(dir.EngineName());
    database->SystemCatalog = true;
    database->CreateDatabase();
    database->Open();
    ASSERT_EQ(data::testing::CreateTable(database->SessionHandle, {"kunden", 5, {Column("Nr", ctLongInt)}, {}}), 0);
    table = std::make_unique<data::TCvdTable>();
    table->SetDatabaseName("ProjectDb");
    table->SetTableName("kunden");
    table->Open();
    scripting.DatabaseName = "ProjectDb";
    scripting.Open();
    std::ofstream(dir.Native("dbg.mod"), std::ios::binary) << kModule;
    scripting.AddProgramPart("kunden", "", dir.Native("dbg.mod"));
    scripting.CompileProgram(dir.EngineName() + "\\dbg.prg");
    scripting.LoadProgram(dir.EngineName() + "\\dbg.prg");

    window = std::make_unique<design::TLmxModuleForm>(prompts);
    window->SetFileName(dir.Native("dbg"));
    window->SetScripting(&scripting);
    window->Load();
    auto clone = std::make_unique<data::TCvdTable>();
    clone->SetDatabaseName("ProjectDb");
    clone->SetTableName("kunden");
    window->SetDataSet(std::move(clone));
    window->resize(500, 400);
    window->show();
    host.Window = window.get();
    debugger = std::make_unique<TLmxDebugger>(scripting, host);
    host.Debugger = debugger.get();
  }
  void TearDown() override {
    debugger.reset();
    window.reset();
    scripting.Close();
    table.reset();
  }
  std::string Value(const char16_t* expression) {
    db::TVariant value;
    scripting.Evaluate(0, expression, value, nullptr);
    return value.AsString();
  }
  std::string Local(const std::string& name) const {
    for (const auto& [n, v] : host.Locals)
      if (n == name) return v;
    return "<none>";
  }

  TCvdModuleApplication& app = App();
  testing_support::TTempDirectory dir;
  std::unique_ptr<data::TCvdDatabase> database;
  std::unique_ptr<data::TCvdTable> table;
  scripting::TCvdMelloScripting scripting;
  ui::testing::ScriptedPromptService prompts;
  TTestHost host;
  std::unique_ptr<design::TLmxModuleForm> window;
  std::unique_ptr<TLmxDebugger> debugger;
};

TEST(DebugCommands, EnabledByState) {
  struct Case {
    TMelloDebugState state;
    TDebugCommands commands;
  } cases[] = {
      {TMelloDebugState::mdsNone, {false, false, false, false, false, false}},
      {TMelloDebugState::mdsDebug, {false, false, false, false, false, true}},
      {TMelloDebugState::mdsRunning, {false, false, false, false, true, true}},
      {TMelloDebugState::mdsPaused, {true, true, true, true, false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(DebugCommandsFor(c.state), c.commands) << static_cast<int>(c.state);
  EXPECT_EQ(DebugRunErrorText("Division durch 0"),
            "Beim Ausf\xFChren des Makros ist ein Fehler aufgetreten:\r\nDivision durch 0.");
  EXPECT_EQ(CompileModuleHint("KUNDEN.mod"), "Modul KUNDEN.mod kompilieren...");
}

TEST_F(Debugger, BreakpointStepOverTraceIntoLocalsAndReset) {
  // The breakpoint is set in the gutter (0-based line 7 is line 8).
  window->SourceEditor->ToggleBreakpoint(7);
  EXPECT_EQ(window->SourceEditor->MemoEditor->BreakpointMarks(), std::set<int>{7});
  int markAtBreakpoint = -2;
  std::string pausedValue;
  TDebugCommands whilePaused;
  host.Commands = {
      [&] { debugger->Continue(); },  // from the start to the breakpoint
      [&] {
        markAtBreakpoint = window->SourceEditor->MemoEditor->ActiveLine();
        whilePaused = host.Applied;
        debugger->StepOver();  // over the first call of Doppelt
      },
      [&] { debugger->TraceInto(); },  // into the second call
      [&] { debugger->StepOver(); },   // k := n * 2 done
      [&] {
        // The list and the evaluate dialog read the paused locals; the word
        // at the editor's cursor goes into the dialog.
        QTextCursor cursor(window->SourceEditor->MemoEditor->document()->findBlockByNumber(3));
        cursor.movePosition(QTextCursor::EndOfBlock);
        window->SourceEditor->MemoEditor->setTextCursor(cursor);
        debugger->Evaluate();
        // An expression evaluated on the paused session leaves its stack
        // as it was (the runs below give their usual results).
        pausedValue = EvaluateForDebugger(&scripting, {}, "2 * 21");
        // No second run while this one is paused.
        EXPECT_FALSE(debugger->DebugRun(*window->CvdMelloModule, "Rechne", "1"));
        debugger->Reset();  // Ctrl+F2
      },
  };
  EXPECT_TRUE(debugger->DebugRun(*window->CvdMelloModule, "Rechne", "1"));
  EXPECT_TRUE(host.Commands.empty());
  const std::vector<std::string> expected = {"dbg.mod:7", "dbg.mod:8", "dbg.mod:9", "dbg.mod:3", "dbg.mod:4",
                                             "hint Es wird bereits ein Programm ausgef\xFChrt."};
  EXPECT_EQ(host.Log, expected);
  EXPECT_EQ(markAtBreakpoint, 7);
  EXPECT_TRUE(whilePaused.StepOver && whilePaused.Reset && whilePaused.Visible && !whilePaused.Pause);
  EXPECT_EQ(host.Evaluated, "k=8");
  EXPECT_EQ(pausedValue, "42");
  // Reset ended the run: the state, the commands, the pages and the mark.
  EXPECT_EQ(debugger->State(), TMelloDebugState::mdsNone);
  EXPECT_EQ(host.Applied, TDebugCommands{});
  EXPECT_EQ(host.Active, (std::vector<bool>{true, false}));
  EXPECT_EQ(window->SourceEditor->MemoEditor->ActiveLine(), -1);
  EXPECT_TRUE(host.Locals.empty());
  EXPECT_EQ(Value(u"hits"), "0");  // reset before line 10

  // The engine stack is balanced: a plain run gives what it gives without
  // debugging (x = 2, 4, 8).
  window->CvdMelloModule->RunStatementText(0, u"Rechne(1)");
  EXPECT_EQ(Value(u"hits"), "8");
  window->CvdMelloModule->RunStatementText(0, u"Rechne(1)");
  EXPECT_EQ(Value(u"hits"), "16");
  // The evaluate dialog's text: a local by name (any case), else the
  // session's value, else the session's message.
  EXPECT_EQ(EvaluateForDebugger(&scripting, {{"K", "8"}}, " k "), "8");
  EXPECT_EQ(EvaluateForDebugger(&scripting, {}, "hits + 1"), "17");
  EXPECT_FALSE(EvaluateForDebugger(&scripting, {}, "hits +").empty());
}

TEST_F(Debugger, LocalVariablesAreListedInTheSessionsOrder) {
  std::string n, k;
  host.Commands = {[&] { debugger->TraceInto(); },  // 7 -> 8
                   [&] { debugger->TraceInto(); },  // into Doppelt: 3
                   [&] { debugger->StepOver(); },   // 4
                   [&] {
                     n = Local("n");
                     k = Local("k");
                     debugger->Continue();
                   }};
  EXPECT_TRUE(debugger->DebugRun(*window->CvdMelloModule, "Rechne", "1"));
  EXPECT_EQ(n, "2");
  EXPECT_EQ(k, "4");
  EXPECT_EQ(Value(u"hits"), "8");  // continued to the end
}

TEST_F(Debugger, F8WithoutARunSavesTheWindowAndDebugsItsProcedure) {
  window->SourceEditor->MemoEditor->appendPlainText(QStringLiteral("..geändert"));
  ASSERT_TRUE(window->IsModified());
  host.Commands = {[&] { debugger->Continue(); }};
  debugger->Pause();  // nothing runs: nothing happens
  debugger->StepOver();
  EXPECT_FALSE(window->IsModified());
  ASSERT_GE(host.Log.size(), 3u);
  EXPECT_EQ(host.Log[0], "save");
  EXPECT_EQ(host.Log[1], "debug window");
  EXPECT_EQ(host.Log[2], "dbg.mod:7");
  EXPECT_EQ(Value(u"hits"), "8");
}

TEST_F(Debugger, ClosingTheModuleWindowWhilePausedEndsTheRun) {
  host.Commands = {[&] {
    // The frame tells the debugger before the window goes.
    debugger->SourceWindowClosing(window->FileName);
    host.Window = nullptr;
    window.reset();
  }};
  scripting::TCvdMelloModule module;
  module.Scripting = &scripting;
  module.AddCursorHandle(static_cast<int16_t>(table->CursorHandle));
  EXPECT_TRUE(debugger->DebugRun(module, "Rechne", "1"));
  EXPECT_EQ(debugger->State(), TMelloDebugState::mdsNone);
  EXPECT_FALSE(ui::TScriptBusyGuard::Busy());
  db::TVariant value;
  module.RunStatementText(0, u"Rechne(1)");
  EXPECT_EQ(Value(u"hits"), "8");
}

TEST_F(Debugger, AFailingRunIsShownAfterTheStateWasCleared) {
  std::ofstream(dir.Native("dbg.mod"), std::ios::binary | std::ios::app) << "procedure Bad\r\n var z = 1 / 0\r\nendproc\r\n";
  scripting.CompileProgram(dir.EngineName() + "\\dbg.prg");
  scripting.LoadProgram(dir.EngineName() + "\\dbg.prg");
  host.Commands = {[&] { debugger->Continue(); }};
  EXPECT_FALSE(debugger->DebugRun(*window->CvdMelloModule, "Bad", ""));
  EXPECT_EQ(debugger->State(), TMelloDebugState::mdsNone);
  ASSERT_FALSE(host.Log.empty());
  EXPECT_EQ(host.Log.back().rfind("error Beim Ausf\xFChren des Makros ist ein Fehler aufgetreten:\r\n", 0), 0u)
      << host.Log.back();
  EXPECT_EQ(host.Active, (std::vector<bool>{true, false}));
  EXPECT_FALSE(ui::TScriptBusyGuard::Busy());
}

// Ctrl+U, posted while an endless loop runs, ends it: the run asks the
// break key every few hundred opcodes, the key looks at the pending input
// once per budget of 50 ms, and the first look after the press sees it.
// Other input is refused meanwhile. The run ends with error 114, and a
// later run gives what it gives without the break.
TEST_F(Debugger, CtrlUBreaksARunningLoopAtTheNextLookAtTheInput) {
  using Clock = std::chrono::steady_clock;
  if (window->CvdMelloModule->CursorHandles().empty())
    window->CvdMelloModule->AddCursorHandle(static_cast<int16_t>(table->CursorHandle));
  QLineEdit edit;
  edit.show();
  edit.setFocus();
  std::atomic<bool> posted{false};
  std::atomic<int64_t> postedAt{0};
  int asked = 0, looksAfterPost = 0;
  const auto poll = scripting.OnBreakKey;
  scripting.OnBreakKey = [&](scripting::TCvdMelloScripting& s) {
    ++asked;
    const bool after = posted.load();
    const int looks = debugger->BreakKey().Looks();
    const bool broken = poll(s);
    if (after && debugger->BreakKey().Looks() != looks) ++looksAfterPost;
    return broken;
  };
  // Made here: the events' keyboard device belongs to this thread.
  auto* other = new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
  auto* ctrlU = new QKeyEvent(QEvent::KeyPress, Qt::Key_U, Qt::ControlModifier);
  std::thread user([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    QCoreApplication::postEvent(&edit, other);
    postedAt = Clock::now().time_since_epoch().count();
    QCoreApplication::postEvent(&edit, ctrlU);
    posted = true;
  });
  const auto start = Clock::now();
  int16_t code = 0;
  try {
    window->CvdMelloModule->RunStatementText(0, u"Endlos");
  } catch (const scripting::EMelloRuntime& e) {
    code = e.ErrorCode;
  }
  const auto end = Clock::now();
  user.join();
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  const int64_t afterPress = ms(end.time_since_epoch() - Clock::duration(postedAt.load()));
  const int64_t total = ms(end - start);
  EXPECT_EQ(code, -static_cast<int16_t>(kErrUserBreak));
  // The mechanism: at most the look that began after the press, and a look
  // per budget, not per question.
  EXPECT_LE(looksAfterPost, 1);
  const int looks = debugger->BreakKey().Looks();
  EXPECT_LE(looks, total / 50 + 2) << total << " ms";
  EXPECT_GT(asked, 10 * looks);
  // Wall time on a loaded machine: a generous bound over the 100 ms aimed at.
  EXPECT_LT(afterPress, 1000) << afterPress << " ms from the press to the end";
  RecordProperty("break_ms", static_cast<int>(afterPress));
  EXPECT_TRUE(edit.text().isEmpty());  // the other key was refused
  EXPECT_NE(Value(u"hits"), "0");

  // A later run: as without the break.
  window->CvdMelloModule->RunStatementText(0, u"hits := 0");
  window->CvdMelloModule->RunStatementText(0, u"Rechne(1)");
  EXPECT_EQ(Value(u"hits"), "8");
  window->CvdMelloModule->RunStatementText(0, u"Rechne(1)");
  EXPECT_EQ(Value(u"hits"), "16");
}

// The application's stop request (the process was told to end) ends a
// running loop at its next look, and every run while it stands; once it is
// gone, runs go on as before.
TEST_F(Debugger, AStopRequestEndsARunningLoopUntilItIsCleared) {
  if (window->CvdMelloModule->CursorHandles().empty())
    window->CvdMelloModule->AddCursorHandle(static_cast<int16_t>(table->CursorHandle));
  auto run = [&](const std::u16string& statement) {
    try {
      window->CvdMelloModule->RunStatementText(0, statement);
    } catch (const scripting::EMelloRuntime& e) {
      return static_cast<int>(e.ErrorCode);
    }
    return 0;
  };
  std::atomic<bool> stop{false};
  ui::TApplication& application = *ui::TApplication::Instance();
  application.StopRequested = [&stop] { return stop.load(); };
  std::thread signal([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
  });
  EXPECT_EQ(run(u"Endlos"), -static_cast<int>(kErrUserBreak));
  signal.join();
  EXPECT_EQ(run(u"Endlos"), -static_cast<int>(kErrUserBreak)) << "the request still stands";
  stop = false;
  EXPECT_EQ(run(u"hits := 0"), 0);
  EXPECT_EQ(run(u"Rechne(1)"), 0);
  EXPECT_EQ(Value(u"hits"), "8");
  application.StopRequested = nullptr;
}

}  // namespace
}  // namespace cvd::shell
