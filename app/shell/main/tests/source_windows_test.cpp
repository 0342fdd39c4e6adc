// The module and job windows of the runtime frame over the built sample in
// design mode: the project tree's module and job elements open their
// windows (once; a second open activates), and the debugger runs through
// the frame's actions: F8 in the module window starts its procedure, F7
// goes into the called one, the paused line is marked in the window and
// the local variables are in the frame's list, Ctrl+F2 ends; a later run
// goes as without debugging. The data window's structure command opens
// the table structure window.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QTreeWidget>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "app/dbtools/structure_windows.h"
#include "app/source/job_form.h"
#include "app/source/module_form.h"
#include "app/source/source_editor.h"
#include "app/reports/preview/preview_windows.h"
#include "app/reports/render/printer_renderer.h"
#include "app/shell/main/runtime_frame.h"
#include "app/shell/main/tests/sample_frame_fixture.h"
#include "engine/foundation/testing/temp_directory.h"
#include "modules/scripting/scripting.h"
#include "platform/print/display_list.h"
#include "platform/os/text_codec.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {
namespace {

class RuntimeSourceWindows : public TSampleFrameTest {
 protected:
  void SetUp() override {
    TakeLeftQuit();
    OpenSample(0, false);
    if (HasFatalFailure()) return;
    frame->show();
  }

  // The 0-based line of the first line of Window's text that is Text: the
  // sample's module grows with its self-test, so its lines are found.
  static int LineOf(const design::TLmxModuleForm& window, const QString& text) {
    const QTextDocument& document = *window.SourceEditor->MemoEditor->document();
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
      if (b.text() == text) return b.blockNumber();
    ADD_FAILURE() << text.toStdString() << " is no line of the module";
    return 0;
  }
  // OnOpenProject's call of the self-test, and the self-test's first line.
  static int CallLine(const design::TLmxModuleForm& window) { return LineOf(window, QStringLiteral(" Selbsttest()")); }
  static int SelfTestLine(const design::TLmxModuleForm& window) {
    return LineOf(window, QStringLiteral(" var datei = GetEnv(\"CVD_SELFTEST\")"));
  }

  TLmxProjectElement* Element(const char* table, int16_t kind, const char* file) {
    TLmxProjectFamily* family = frame->Lifecycle().Project()->FindFamily(table);
    for (size_t i = 0; family != nullptr && i < family->ElementCount(); ++i) {
      TLmxProjectElement* e = family->GetElement(i);
      if (e->Kind() == kind && e->FileName.find(file) != std::string::npos) return e;
    }
    return nullptr;
  }
};

TEST_F(RuntimeSourceWindows, ModuleAndJobElementsOpenTheirWindows) {
  TLmxProjectElement* module = Element("KUNDEN", kKindModule, "Kunden.mod");
  TLmxProjectElement* job = Element("KUNDEN", kKindJob, "Serienbrief");
  ASSERT_NE(module, nullptr);
  ASSERT_NE(job, nullptr);
  const int32_t moduleId = frame->OpenSourceElement(*module);
  ASSERT_NE(moduleId, 0);
  auto* moduleWindow = dynamic_cast<design::TLmxModuleForm*>(frame->SourceWindows().Window(moduleId));
  ASSERT_NE(moduleWindow, nullptr);
  EXPECT_EQ(moduleWindow->WindowKind, 5);
  EXPECT_TRUE(moduleWindow->windowTitle().endsWith(QStringLiteral(" [Entwurf]")));
  EXPECT_TRUE(moduleWindow->SourceEditor->MemoEditor->toPlainText().contains(QStringLiteral("procedure OnOpenProject")));
  EXPECT_NE(moduleWindow->CvdMelloModule->PrimaryTable, nullptr);
  // Opened again: the same window.
  EXPECT_EQ(frame->OpenSourceElement(*module), moduleId);

  const int32_t jobId = frame->OpenSourceElement(*job);
  auto* jobWindow = dynamic_cast<design::TLmxJobForm*>(frame->SourceWindows().Window(jobId));
  ASSERT_NE(jobWindow, nullptr);
  EXPECT_EQ(jobWindow->WindowKind, 6);
  EXPECT_EQ(jobWindow->JobFontName, frame->Settings.JobFont.Name);
  EXPECT_FALSE(jobWindow->Editor->MemoEditor->toPlainText().isEmpty());
  EXPECT_EQ(frame->ChildCount(), 2);
  // A job font chosen in the window is the frame's from now on.
  jobWindow->JobFontName = "Arial";
  jobWindow->JobFontSize = 9;
  jobWindow->OnJobFontChanged(jobWindow);
  EXPECT_EQ(frame->Settings.JobFont.Name, "Arial");
  EXPECT_EQ(frame->Settings.JobFont.Size, 9);
  // Unchanged windows close without a question.
  EXPECT_TRUE(frame->CloseChildWindows(false));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(frame->SourceWindows().Children().size(), 0u);
  EXPECT_TRUE(prompts.Prompts().empty());
}

// The frame goes with its module and job windows open: each window it
// deletes leaves the frame's list as it goes, which must not pull the
// list from under the deleting loop.
TEST_F(RuntimeSourceWindows, TheFrameGoesWithItsSourceWindowsOpen) {
  TLmxProjectElement* module = Element("KUNDEN", kKindModule, "Kunden.mod");
  TLmxProjectElement* job = Element("KUNDEN", kKindJob, "Kundenliste");
  ASSERT_NE(module, nullptr);
  ASSERT_NE(job, nullptr);
  QPointer<app::TLmxStandardForm> first = frame->SourceWindows().Window(frame->OpenSourceElement(*module));
  QPointer<app::TLmxStandardForm> second = frame->SourceWindows().Window(frame->OpenSourceElement(*job));
  ASSERT_FALSE(first.isNull());
  ASSERT_FALSE(second.isNull());
  // Both changed, and the author keeps them at the frame's closing: they
  // are still there when the frame lets go of its members. (The fault read
  // freed tree nodes inside the uninstrumented standard library: the
  // ThreadSanitizer build crashed, the address-sanitized one did not see
  // it.)
  for (app::TLmxStandardForm* w : {first.data(), second.data()}) {
    auto* module = dynamic_cast<design::TLmxModuleForm*>(w);
    QPlainTextEdit& edit = module ? static_cast<QPlainTextEdit&>(*module->SourceEditor->MemoEditor)
                                  : *dynamic_cast<design::TLmxJobForm*>(w)->Editor->MemoEditor;
    edit.appendPlainText(QStringLiteral(".. changed"));
    ASSERT_TRUE(w->IsModified());
  }
  // The first question's Cancel ends the closing.
  prompts.Expect(ui::TModalResult::Cancel);
  frame.reset();
  EXPECT_EQ(prompts.AnswersLeft(), 0u);
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(second.isNull());
}

TEST_F(RuntimeSourceWindows, DebuggingThroughTheFramesActions) {
  TLmxProjectElement* module = Element("KUNDEN", kKindModule, "Kunden.mod");
  ASSERT_NE(module, nullptr);
  const int32_t id = frame->OpenSourceElement(*module);
  auto* window = dynamic_cast<design::TLmxModuleForm*>(frame->SourceWindows().Window(id));
  ASSERT_NE(window, nullptr);
  ui::TCodeEdit& edit = *window->SourceEditor->MemoEditor;
  // The cursor in OnOpenProject, on " Selbsttest()".
  const int call = CallLine(*window), first = SelfTestLine(*window);
  edit.setTextCursor(QTextCursor(edit.document()->findBlockByNumber(call)));
  // Nothing debugged: F8 and F7 may start the active module's run, the
  // others wait for one. With a data window in front there is nothing they
  // could start.
  TLmxProjectForm* card = FindFormElement(*frame->Lifecycle().Project(), "KUNDEN.Kunden");
  ASSERT_NE(card, nullptr);
  app::TLmxStandardForm* data = frame->OpenFormElement(*card);
  ASSERT_NE(data, nullptr);
  frame->ActivateChild(*data);
  EXPECT_FALSE(frame->Action("ActDebugStepOver").Enabled());
  EXPECT_FALSE(frame->Action("ActDebugTraceInto").Enabled());
  frame->ActivateChild(*window);
  EXPECT_TRUE(frame->Action("ActDebugStepOver").Enabled());
  EXPECT_TRUE(frame->Action("ActDebugTraceInto").Enabled());
  EXPECT_FALSE(frame->Action("ActDebugReset").Enabled());
  EXPECT_FALSE(frame->Action("ActDebugPause").Enabled());
  EXPECT_FALSE(frame->DebugToolBar().isVisible());

  TLmxDebugger& debugger = frame->SourceWindows().Debugger();
  std::deque<const char*> commands = {"ActDebugTraceInto", "ActDebugStepOver", "ActDebugReset"};
  std::vector<std::string> stops;
  std::string datei = "<none>";
  bool toolBarShown = false, localsInFront = false, projectDebugging = false;
  QTimer driver;
  driver.setInterval(5);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (!debugger.AwaitingCommand() || commands.empty()) return;
    stops.push_back(debugger.PausedModule() + ":" + std::to_string(debugger.PausedLine()) + "@" +
                    std::to_string(edit.ActiveLine()));
    toolBarShown = frame->DebugToolBar().isVisible();
    projectDebugging = frame->ProjectWindow().Model().Debugging;
    localsInFront = frame->DebuggerPageControl().currentWidget() == &frame->LocalVariablesListView();
    QTreeWidget& locals = frame->LocalVariablesListView();
    for (int i = 0; i < locals.topLevelItemCount(); ++i)
      if (locals.topLevelItem(i)->text(0).compare(QStringLiteral("datei"), Qt::CaseInsensitive) == 0)
        datei = locals.topLevelItem(i)->text(1).toStdString();
    ui::TUiAction& action = frame->Action(commands.front());
    commands.pop_front();
    EXPECT_TRUE(action.Enabled()) << action.QtAction()->objectName().toStdString();
    action.Execute();
  });
  driver.start();
  // F8 without a run: the window's procedure starts under the debugger.
  frame->ActivateChild(*window);
  frame->Action("ActDebugStepOver").Execute();
  driver.stop();
  EXPECT_TRUE(commands.empty());
  ASSERT_EQ(stops.size(), 3u);
  const auto stop = [](int line) { return "Kunden.mod:" + std::to_string(line + 1) + "@" + std::to_string(line); };
  EXPECT_EQ(stops[0], stop(call));
  EXPECT_EQ(stops[1], stop(first));
  EXPECT_EQ(stops[2], stop(first + 1));
  EXPECT_EQ(datei, "\"\"");  // the session shows a text quoted
  EXPECT_TRUE(toolBarShown);
  EXPECT_TRUE(localsInFront);
  EXPECT_TRUE(projectDebugging);
  EXPECT_FALSE(frame->ProjectWindow().Model().Debugging);
  // Ended: the mark, the commands and the pages as before.
  EXPECT_EQ(debugger.State(), scripting::TMelloDebugState::mdsNone);
  EXPECT_EQ(edit.ActiveLine(), -1);
  EXPECT_FALSE(frame->Action("ActDebugReset").Enabled());
  EXPECT_FALSE(frame->DebugToolBar().isVisible());
  EXPECT_EQ(frame->DebuggerPageControl().currentWidget(), &frame->HintsEdit());
  EXPECT_TRUE(prompts.Prompts().empty()) << prompts.Prompts().front();

  // A later plain run of the same procedure goes through.
  TLmxProjectLifecycle& life = frame->Lifecycle();
  scripting::TCvdMelloModule run;
  run.Scripting = &life.Scripting();
  run.FileName = os::EngineName(module->FileName);
  run.AddCursorHandle(static_cast<int16_t>(life.FindProjectTable("KUNDEN")->CursorHandle));
  frame->RunMacro(run, "OnOpenProject");
  EXPECT_TRUE(prompts.Prompts().empty());
}

TEST_F(RuntimeSourceWindows, TheDataWindowShowsItsTableStructure) {
  TLmxProjectForm* form = FindFormElement(*frame->Lifecycle().Project(), "KUNDEN.Kunden");
  ASSERT_NE(form, nullptr);
  frame->SetStartMode(2, true);
  window::TLmxDataWindow* w = frame->OpenFormElement(*form);
  ASSERT_NE(w, nullptr);
  w->Frame.Tools.ShowTableStructure(*w);
  dbtools::TLmxTableStructureForm* structure = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* s = dynamic_cast<dbtools::TLmxTableStructureForm*>(top)) structure = s;
  ASSERT_NE(structure, nullptr);
  EXPECT_TRUE(structure->isVisible());
  EXPECT_GT(structure->ColumnsListView->model()->rowCount(), 10);
  structure->close();

  // Copying field contents asks for the fields in the field list dialog.
  QString caption;
  QTimer::singleShot(0, [&caption, w] {
    auto* dialog = w->findChild<dbtools::TLmxFieldListDialog*>();
    if (dialog == nullptr) return;
    caption = dialog->windowTitle();
    dialog->FieldListBox->item(2)->setSelected(true);
    dialog->FieldListBox->item(1)->setSelected(true);
    dialog->accept();
  });
  const std::optional<std::vector<std::string>> chosen = w->Frame.Tools.ChooseFields(*w);
  EXPECT_EQ(caption, QStringLiteral("Feldinhalte kopieren"));
  ASSERT_TRUE(chosen.has_value());
  ASSERT_EQ(chosen->size(), 2u);
  EXPECT_EQ((*chosen)[0], w->DataSet()->FieldDefs().Items(1).Name);
  EXPECT_EQ((*chosen)[1], w->DataSet()->FieldDefs().Items(2).Name);
}

}  // namespace
}  // namespace cvd::shell

namespace cvd::shell {
namespace {

// Runs the window's procedure at line Line (0-based) under the debugger;
// At(n) runs on the n-th pause and the run is reset after the last.
class PausedFrame : public RuntimeSourceWindows {
 protected:
  design::TLmxModuleForm* OpenKunden() {
    const int32_t id = frame->OpenSourceElement(*Element("KUNDEN", kKindModule, "Kunden.mod"));
    return dynamic_cast<design::TLmxModuleForm*>(frame->SourceWindows().Window(id));
  }
  void DebugWith(design::TLmxModuleForm& window, int line, std::function<void()> atFirstPause) {
    ui::TCodeEdit& edit = *window.SourceEditor->MemoEditor;
    edit.setTextCursor(QTextCursor(edit.document()->findBlockByNumber(line)));
    TLmxDebugger& debugger = frame->SourceWindows().Debugger();
    bool done = false;
    QTimer driver;
    driver.setInterval(5);
    QObject::connect(&driver, &QTimer::timeout, [&] {
      if (done || !debugger.AwaitingCommand()) return;
      done = true;
      atFirstPause();
    });
    driver.start();
    frame->ActivateChild(window);
    frame->Action("ActDebugStepOver").Execute();
    driver.stop();
    EXPECT_TRUE(done);
    EXPECT_EQ(debugger.State(), scripting::TMelloDebugState::mdsNone);
  }
  void RunLater() {
    TLmxProjectLifecycle& life = frame->Lifecycle();
    scripting::TCvdMelloModule run;
    run.Scripting = &life.Scripting();
    run.FileName = os::EngineName(Element("KUNDEN", kKindModule, "Kunden.mod")->FileName);
    run.AddCursorHandle(static_cast<int16_t>(life.FindProjectTable("KUNDEN")->CursorHandle));
    frame->RunMacro(run, "OnOpenProject");
  }
};

TEST_F(PausedFrame, ClosingTheModuleWindowEndsTheRun) {
  design::TLmxModuleForm* window = OpenKunden();
  ASSERT_NE(window, nullptr);
  QPointer<design::TLmxModuleForm> guard(window);
  DebugWith(*window, CallLine(*window), [&] { EXPECT_TRUE(frame->CloseChild(*window)); });
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
  EXPECT_TRUE(frame->SourceWindows().Children().empty());
  RunLater();
  EXPECT_TRUE(prompts.Prompts().empty());
}

TEST_F(PausedFrame, APauseInAModuleWithoutAWindowOpensIt) {
  TLmxProjectLifecycle& life = frame->Lifecycle();
  scripting::TCvdMelloModule run;
  run.Scripting = &life.Scripting();
  run.FileName = os::EngineName(Element("KUNDEN", kKindModule, "Kunden.mod")->FileName);
  run.AddCursorHandle(static_cast<int16_t>(life.FindProjectTable("KUNDEN")->CursorHandle));
  TLmxDebugger& debugger = frame->SourceWindows().Debugger();
  std::string stop;
  int mark = -2;
  QTimer driver;
  driver.setInterval(5);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (!stop.empty() || !debugger.AwaitingCommand()) return;
    stop = debugger.PausedModule() + ":" + std::to_string(debugger.PausedLine());
    if (auto* w = dynamic_cast<design::TLmxModuleForm*>(frame->ActiveChild()))
      mark = w->SourceEditor->MemoEditor->ActiveLine();
    frame->Action("ActDebugContinue").Execute();
  });
  driver.start();
  EXPECT_TRUE(debugger.DebugRun(run, "Anrede", "\"Anna\""));
  driver.stop();
  EXPECT_EQ(stop, "Werkzeug.mod:7");
  EXPECT_EQ(mark, 6);
  auto* opened = dynamic_cast<design::TLmxModuleForm*>(frame->ActiveChild());
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(opened->FileName.ends_with("Werkzeug.mod")) << opened->FileName;
  EXPECT_EQ(opened->SourceEditor->MemoEditor->ActiveLine(), -1);
  EXPECT_TRUE(prompts.Prompts().empty());
}

TEST_F(PausedFrame, NoMacroRunsWhileARunIsPaused) {
  design::TLmxModuleForm* window = OpenKunden();
  ASSERT_NE(window, nullptr);
  DebugWith(*window, CallLine(*window), [&] {
    RunLater();
    EXPECT_TRUE(frame->HintsEdit().toPlainText().contains(QStringLiteral("Es wird bereits ein Programm ausgeführt.")))
        << frame->HintsEdit().toPlainText().toStdString();
    frame->Action("ActDebugReset").Execute();
  });
  RunLater();
  EXPECT_TRUE(prompts.Prompts().empty());
}

TEST_F(PausedFrame, ClosingTheFrameResetsTheRunAndKeepsTheFrame) {
  design::TLmxModuleForm* window = OpenKunden();
  ASSERT_NE(window, nullptr);
  DebugWith(*window, CallLine(*window), [&] { frame->close(); });
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(window->SourceEditor->MemoEditor->ActiveLine(), -1);
  RunLater();
  EXPECT_TRUE(prompts.Prompts().empty());
}

TEST_F(PausedFrame, AJobRunsUnderTheDebuggerFromItsWindow) {
  TLmxProjectElement* job = Element("KUNDEN", kKindJob, "Serienbrief");
  ASSERT_NE(job, nullptr);
  auto* window = dynamic_cast<design::TLmxJobForm*>(frame->SourceWindows().Window(frame->OpenSourceElement(*job)));
  ASSERT_NE(window, nullptr);
  TLmxDebugger& debugger = frame->SourceWindows().Debugger();
  // The run goes under the debugger without compiling first; it pauses
  // before the job's first line, and a reset there ends it.
  std::vector<int> stops;
  QTimer driver;
  driver.setInterval(1);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (!debugger.AwaitingCommand()) return;
    stops.push_back(debugger.PausedLine());
    frame->Action("ActDebugReset").Execute();
  });
  driver.start();
  window->Action("DebugAct")->Execute();
  driver.stop();
  EXPECT_EQ(stops, std::vector<int>{1});
  EXPECT_FALSE(window->CompileOK);
  EXPECT_FALSE(debugger.DebuggerActive());
  EXPECT_EQ(debugger.State(), scripting::TMelloDebugState::mdsNone);
  EXPECT_EQ(window->Editor->MemoEditor->ActiveLine(), -1);
  EXPECT_TRUE(prompts.Prompts().empty()) << prompts.Prompts().front();
}

// A breakpoint set in the gutter of the sample's job window on a line of
// its data section pauses the job there; F8 steps to the job's next line,
// and a reset ends the run cleanly: the state is cleared, the mark goes,
// the breakpoint stays the job's.
TEST_F(PausedFrame, AJobPausesAtAGutterBreakpointAndStepsToItsNextLine) {
  TLmxProjectElement* job = Element("KUNDEN", kKindJob, "Kundenliste");
  ASSERT_NE(job, nullptr);
  auto* window = dynamic_cast<design::TLmxJobForm*>(frame->SourceWindows().Window(frame->OpenSourceElement(*job)));
  ASSERT_NE(window, nullptr);
  ui::TCodeEdit& edit = *window->Editor->MemoEditor;
  // The data section's first line, "$Name, $Ort: ...", found: the sample's
  // job grows.
  int data = -1;
  for (QTextBlock b = edit.document()->begin(); b.isValid() && data < 0; b = b.next())
    if (b.text().startsWith(QStringLiteral("$Name,"))) data = b.blockNumber();
  ASSERT_GT(data, 0);
  window->Editor->ToggleBreakpoint(data);
  EXPECT_EQ(edit.BreakpointMarks(), std::set<int>{data});
  TLmxDebugger& debugger = frame->SourceWindows().Debugger();
  const auto debug = [&] {
    std::vector<std::string> stops;
    std::vector<int> marks;
    QTimer driver;
    driver.setInterval(1);
    QObject::connect(&driver, &QTimer::timeout, [&] {
      if (!debugger.AwaitingCommand()) return;
      stops.push_back(debugger.PausedModule() + ":" + std::to_string(debugger.PausedLine()));
      marks.push_back(edit.ActiveLine());
      static constexpr const char* kCommands[] = {"ActDebugContinue", "ActDebugStepOver", "ActDebugReset"};
      frame->Action(kCommands[std::min<size_t>(stops.size(), 3) - 1]).Execute();
    });
    driver.start();
    window->Action("DebugAct")->Execute();
    driver.stop();
    // The job's run pauses before its first line, then at the breakpoint.
    EXPECT_EQ(stops, (std::vector<std::string>{"Kundenliste.job:1", "Kundenliste.job:" + std::to_string(data + 1),
                                               "Kundenliste.job:" + std::to_string(data + 2)}));
    EXPECT_EQ(marks, (std::vector<int>{0, data, data + 1}));
    EXPECT_FALSE(debugger.DebuggerActive());
    EXPECT_EQ(debugger.State(), scripting::TMelloDebugState::mdsNone);
    EXPECT_EQ(edit.ActiveLine(), -1);
  };
  debug();
  // The breakpoint stays in the gutter and holds for the next run.
  EXPECT_EQ(edit.BreakpointMarks(), std::set<int>{data});
  debug();
  EXPECT_TRUE(prompts.Prompts().empty()) << prompts.Prompts().front();
}

// A job edited in its window, compiled and previewed shows the same pages
// as the job run into the preview from a script afterwards: the edit is
// the job's, in the window's preview as in the script's run.
TEST_F(RuntimeSourceWindows, AnEditedJobPreviewsAsTheJobRunFromAScript) {
  TLmxProjectElement* job = Element("KUNDEN", kKindJob, "Kundenliste");
  ASSERT_NE(job, nullptr);
  auto* window = dynamic_cast<design::TLmxJobForm*>(frame->SourceWindows().Window(frame->OpenSourceElement(*job)));
  ASSERT_NE(window, nullptr);
  QTextDocument& document = *window->Editor->MemoEditor->document();
  const QTextBlock title = document.findBlockByNumber(6);
  ASSERT_EQ(title.text(), QStringLiteral("Kundenliste"));
  QTextCursor cursor(title);
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  cursor.insertText(QStringLiteral("Liste aller Kunden"));
  ASSERT_TRUE(window->IsModified());
  window->Action("CompileAct")->Execute();
  EXPECT_TRUE(window->CompileOK);

  // The pages of the job's preview window, each as its display list.
  // The first one's address tells a new run from the pages left standing.
  const print::TDisplayList* first = nullptr;
  const auto pages = [&] {
    std::vector<std::string> dumps;
    reports::TLmxJobPreviewForm* preview = nullptr;
    for (int i = 0; i < frame->ChildCount(); ++i)
      if (auto* p = dynamic_cast<reports::TLmxJobPreviewForm*>(frame->Child(i))) {
        EXPECT_EQ(preview, nullptr) << "one preview, reused";
        preview = p;
      }
    if (preview == nullptr) return dumps;
    const reports::ThvPrinterRenderer& renderer = preview->GetRenderer();
    for (int n = 1; n <= renderer.PageCount(); ++n) dumps.push_back(renderer.GetPage(n)->Dump());
    EXPECT_NE(renderer.GetPage(1), first) << "the pages of a new run";
    first = renderer.GetPage(1);
    return dumps;
  };
  window->Action("PreviewAct")->Execute();
  const std::vector<std::string> fromWindow = pages();
  ASSERT_FALSE(fromWindow.empty());
  EXPECT_NE(fromWindow.front().find("Liste aller Kunden"), std::string::npos) << "the edit is previewed";
  EXPECT_EQ(fromWindow.front().find("\"Kundenliste\""), std::string::npos) << fromWindow.front();

  TLmxProjectLifecycle& life = frame->Lifecycle();
  const TLmxProjectFamily* kunden = life.Project()->FindFamily("KUNDEN");
  ASSERT_NE(kunden, nullptr);
  scripting::TCvdMelloModule module;
  module.Scripting = &life.Scripting();
  module.DatabaseName = life.ProjectDb().DatabaseName();
  module.FileName = os::EngineName(kunden->GetTableModule()->FileName);
  module.PrimaryTable = life.FindProjectTable("KUNDEN");
  ASSERT_NE(module.PrimaryTable, nullptr);
  // Design mode leaves the project's tables closed.
  if (!module.PrimaryTable->Active()) module.PrimaryTable->Open();
  module.AddCursorHandle(static_cast<int16_t>(module.PrimaryTable->CursorHandle));
  module.EnsureProgram();
  frame->RunMacro(module, "Run(\"KUNDEN.Kundenliste\", 2)");
  const std::vector<std::string> fromScript = pages();
  ASSERT_EQ(fromScript.size(), fromWindow.size());
  for (size_t i = 0; i < fromScript.size(); ++i) EXPECT_EQ(fromScript[i], fromWindow[i]) << "page " << i + 1;
  EXPECT_TRUE(prompts.Prompts().empty()) << prompts.Prompts().front();
}

}  // namespace
}  // namespace cvd::shell
