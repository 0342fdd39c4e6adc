// Pictures of the debugger: the frame with a module window paused on a
// breakpoint (the execution line, a second breakpoint), the debug tool bar
// and menu shown, and the local variables in front in the bottom pane; and
// the evaluate dialog with a local variable's value.
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include <filesystem>

#include "app/source/module_form.h"
#include "app/source/source_editor.h"
#include "app/shell/debug/evaluate_dialog.h"
#include "app/shell/frame/frame.h"
#include "platform/os/temp_dir.h"
#include "platform/ui/testing/fakes.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

// PausedFrame places its breakpoints and execution mark by line number in this text, so adding or
// removing a line here moves them to other statements.
constexpr const char* kModule =
    ".. Das Programmmodul der Tabelle KUNDEN\n"
    "procedure Rabatt(umsatz: Real): Real\n"
    " var satz = 0.02\n"
    " if umsatz > 10000\n"
    "  satz := 0.05\n"
    " end\n"
    " return umsatz * satz\n"
    "endproc\n"
    "\n"
    "procedure Auswerten\n"
    " var summe = 0\n"
    " var anzahl = 0\n"
    " First(KUNDEN)\n"
    " while not Eof(KUNDEN)\n"
    "  summe := summe + Rabatt($KUNDEN.Umsatz)\n"
    "  anzahl := anzahl + 1\n"
    "  Next(KUNDEN)\n"
    " wend\n"
    "endproc\n";

// No script runs for this picture: marks, variables and command states are set by hand to look
// like a pause. The services and the folder are handed to the scene because the frame is built on
// them and is still in use after this function returns.
TLookScene PausedFrame() {
  TLookScene scene;
  auto& prompts = scene.Hold(std::make_unique<testing::QuietPromptService>());
  auto& shell = scene.Hold(std::make_unique<testing::FakeShell>());
  struct TFolder {
    std::string Path = os::CreatePrivateSubdirectory("look");
    // The folder is deleted with its contents when the scene lets go of it.
    ~TFolder() { std::filesystem::remove_all(Path); }
  };
  const std::string dir = scene.Hold(std::make_unique<TFolder>()).Path;
  auto frame = std::make_unique<shell::TLmxFrame>(prompts, shell, shell::TFrameEnvironment{dir + "/corvodb-runtime", dir});
  frame->setWindowState(Qt::WindowNoState);
  frame->resize(960, 640);
  frame->UpdateCaption("Beispiel");
  frame->AddHint("Modul Kunden.mod kompilieren...");
  frame->show();
  frame->ShowDebugCommands(true);
  auto* window = new design::TLmxModuleForm(prompts);
  // The window is created with a plain new; with this attribute Qt deletes it when it is closed.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("KUNDEN.Kunden [Entwurf]"));
  window->WindowKind = 5;
  window->resize(620, 360);
  auto* editor = window->SourceEditor;
  // Stands in for a session and answers 0 to each breakpoint. It has to be set before the
  // ToggleBreakpoint calls below.
  editor->Services.AddBreakpoint = [](const std::string&, int32_t) { return int16_t{0}; };
  editor->MemoEditor->setPlainText(QString::fromUtf8(kModule));
  editor->SourceEditorStatusBar->show();
  frame->RegisterChildWindow(*window);
  // Breakpoints count lines from 0 and the execution line counts from 1. So 14 here and 15 below
  // are the same line, the one that adds Rabatt to summe, while 3 is the line "if umsatz > 10000".
  editor->ToggleBreakpoint(14);
  editor->ToggleBreakpoint(3);
  editor->SetExecutionLine(15);
  QTabWidget& pages = frame->DebuggerPageControl();
  const int locals = pages.indexOf(&frame->LocalVariablesListView());
  // The page is made visible first, then brought to the front.
  pages.setTabVisible(locals, true);
  pages.setCurrentIndex(locals);
  // Fixed sample values, not computed from the module text; each item is added to and owned by the
  // list it is given as parent.
  for (auto [name, value] : {std::pair{"summe", "1250.4"}, std::pair{"anzahl", "17"}})
    new QTreeWidgetItem(&frame->LocalVariablesListView(), {QString::fromUtf8(name), QString::fromUtf8(value)});
  // The same pattern DebugCommandsFor gives for a pause, with Continue added: the steps, reset and
  // evaluate on, Pause off.
  for (const char* name : {"ActDebugStepOver", "ActDebugTraceInto", "ActDebugReset", "ActDebugEvaluate",
                           "ActDebugContinue"})
    frame->Action(name).SetEnabled(true);
  frame->Action("ActDebugPause").SetEnabled(false);
  scene.Widget = std::move(frame);
  return scene;
}

// Scripting stays null, which works because "summe" is found among the locals and gives 1250.4. An
// expression that is not one of these two names would show an empty result.
TLookScene Evaluate() {
  TLookScene scene;
  auto dialog = std::make_unique<shell::TLmxEvaluateDialog>();
  dialog->Locals = {{"summe", "1250.4"}, {"anzahl", "17"}};
  dialog->SetExpression(QStringLiteral("summe"));
  // Needed after SetExpression, which leaves the result field empty.
  dialog->EvaluateExpression();
  scene.Widget = std::move(dialog);
  return scene;
}

}  // namespace

// The functions themselves are passed, not finished scenes, so no window is built at this point.
void AddLooks_debugger_look(TLookBook& book) {
  book.Add("debugger_paused_frame", PausedFrame);
  book.Add("debugger_evaluate", Evaluate);
}

}  // namespace cvd::ui::look
