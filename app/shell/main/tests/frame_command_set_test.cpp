// The frame's commands over the built sample: the menus of both modes
// (goldens), the enable rules as the idle pass sets them, compiling only
// when a part is newer than the program, testing the application, running
// reports and jobs through the element runner, the user mode's table menu,
// opening projects, help and the information box.
#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include "app/dialogs/small_dialogs.h"

#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTabWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <variant>
#include <vector>
#include <memory>
#include <string>

#include <QtCore/QTimer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include "app/reports/preview/print_dialog.h"
#include "app/reports/component/hv_report.h"
#include "app/reports/preview/preview_windows.h"
#include "data/components/table.h"
#include "app/shell/main/runtime_frame.h"
#include "platform/report/engine/engine.h"
#include "platform/report/view/preview.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/tool_pictures.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {
namespace {

namespace fs = std::filesystem;
using ui::TModalResult;
using Strings = std::vector<std::string>;

// The result holds UTF-8 bytes, so captions with umlauts compare equal to the literals in the
// goldens.
std::string Utf8(const QString& text) { return text.toStdString(); }

// One line per entry: caption, short-cut, and whether it is off or hidden.
void DumpMenu(const QList<QAction*>& actions, int depth, std::string& out) {
  for (QAction* action : actions) {
    // A hidden entry is dropped together with its whole sub-menu, because the recursion below is
    // never reached for it. The test stands before the separator branch so that a hidden separator
    // leaves no "-" line either.
    if (!action->isVisible()) continue;
    out += std::string(static_cast<size_t>(depth) * 2, ' ');
    if (action->isSeparator()) {
      out += "-\n";
      continue;
    }
    out += Utf8(action->text());
    if (!action->shortcut().isEmpty()) out += "  [" + Utf8(action->shortcut().toString()) + "]";
    if (!action->isEnabled()) out += "  (aus)";
    out += "\n";
    // Sub-menu entries follow their parent directly, two blanks deeper per level: "&Datei" at
    // depth 0 has none, "  &Neu" at depth 1 has two and "    &Projekt ..." at depth 2 has four. A
    // disabled parent is still descended into.
    if (QMenu* menu = action->menu()) DumpMenu(menu->actions(), depth + 1, out);
  }
}

// Each test gets a frame over its own copy of the sample in a temporary folder, with scripted
// prompts and fake shell and clipboard in place of the real ones. A test calls Open with a mode
// first; Menu, Enabled, Report and Sample rely on the frame and project that this leaves behind.
class FrameCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared so that a value inherited from the calling environment does not carry over into the
    // tests.
    unsetenv("CVD_SELFTEST");
    // The project only: the kernels beside it are not run here.
    fs::create_directories(dir.Native("sample"));
    // The copy is what lets tests change file times, overwrite the report and save the project
    // without touching the sample itself. The target's parent folder has to exist before, hence
    // the line above.
    fs::copy(CVD_SAMPLE_DIR "/Beispiel", dir.Native("sample/Beispiel"), fs::copy_options::recursive);
    fs::create_directories(dir.Native("pdf"));
    // Set before the frame is built; the tests that print look for their PDF files in this folder.
    setenv("CVD_PDF_DIR", dir.Native("pdf").c_str(), 1);
    units = InitUnits(96);
    TFrameEnvironment env;
    env.ExecutablePath = dir.Native("sample/corvodb-runtime");
    env.AppDataFolder = dir.Native("cfg");
    // The units are dereferenced here, so they must have been created before. The frame works with
    // the fixture's own prompts, shell and clipboard, which is why a test can script an answer and
    // then read back what the frame did with it.
    frame = std::make_unique<TLmxRuntimeFrame>(TRuntimeFrameServices{*units, prompts, shell, clipboard}, env);
    // A fixed size keeps tests that compare window widths independent of the frame's default size.
    frame->resize(900, 650);
  }
  void TearDown() override {
    // The frame goes first, while the units, prompts, shell and clipboard it was built with still
    // exist.
    frame.reset();
    unsetenv("CVD_PDF_DIR");
  }
  // Modes as the tests use them: 0 is design, 1 the user mode with a single window, 2 the user
  // mode with several. The start mode is set before the project is opened. The method returns void
  // because ASSERT_TRUE cannot be used in a function that returns a value.
  void Open(int mode) {
    frame->SetStartMode(static_cast<uint8_t>(mode), false);
    ASSERT_TRUE(frame->OpenProject(Project(), TSecretText(), 0));
    frame->show();
    // No event loop is running between the steps of a test, so the idle pass that refreshes the
    // actions is called by hand. Tests do the same after each change whose effect on an action
    // they want to see.
    frame->Commands().UpdateActions();
  }
  std::string Project() { return dir.Native("sample/Beispiel/Beispiel.cvd"); }
  // Refreshes the actions before dumping, so a caller need not call UpdateActions itself.
  std::string Menu() {
    frame->Commands().UpdateActions();
    std::string out;
    DumpMenu(frame->menuBar()->actions(), 0, out);
    return out;
  }
  // Reads the state as it stands and, unlike Menu, refreshes nothing: after changing the
  // selection, the mode or the modified flag, call UpdateActions first.
  bool Enabled(const char* name) { return frame->Action(name).Enabled(); }
  // The sample's report (a job has the same name).
  TLmxProjectElement* Report() {
    // The sample must hold the family KUNDEN, since the result is dereferenced unchecked. Kind and
    // name are both compared below because the name alone would not tell the report from the job.
    const TLmxProjectFamily& kunden = *Sample().FindFamily("KUNDEN");
    for (size_t i = 0; i < kunden.ElementCount(); ++i)
      if (kunden.GetElement(i)->Kind() == kKindReport && kunden.GetElement(i)->Name == "Kundenliste")
        return kunden.GetElement(i);
    // Callers assert on this before they use the pointer.
    return nullptr;
  }
  // Usable only while a project is open: after ActFileClose the pointer dereferenced here is null.
  TLmxProject& Sample() { return *frame->Lifecycle().Project(); }

  // Declared first and so destroyed last, after the frame and everything else that may still work
  // on files in it.
  testing_support::TTempDirectory dir;
  // Expect queues the answer to a coming prompt and Prompts lists what was asked, in order. Many
  // tests end by comparing that list, so an unexpected box fails them as surely as a wrong text;
  // an empty list means nobody was asked.
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeShell shell;
  ui::testing::FakeClipboard clipboard;
  std::unique_ptr<TRuntimeUnits> units;
  // Declared after everything it is built from, so that even without TearDown it would be
  // destroyed before them.
  std::unique_ptr<TLmxRuntimeFrame> frame;
};

TEST_F(FrameCommands, TheDesignModesMenuEqualsItsGolden) {
  Open(0);
  // The history entry is put together from Project() because the temporary path differs between
  // runs. The entries for forms, modules, reports and jobs are off since no table is selected yet,
  // and the two closing entries since no child window is open.
  EXPECT_EQ(Menu(),
            "&Datei\n"
            "  &Neu\n"
            "    &Projekt ...\n"
            "    -\n"
            "    &Tabelle...\n"
            "    &Formular\n"
            "      &Formular mit Feldern  (aus)\n"
            "      &Leeres Formular  (aus)\n"
            "    &Modul...  (aus)\n"
            "    &Bericht ...  (aus)\n"
            "    &Datenbankjob...  (aus)\n"
            "  &Öffnen ...  [Ctrl+O]\n"
            "  &Beispielprojekt öffnen ...\n"
            "  Zuletzt geöffnete Projekte\n"
            "    &1: " + Project() + "\n"
            "  -\n"
            "  &Alles Speichern  [Ctrl+Shift+S]\n"
            "  S&chließen\n"
            "  -\n"
            "  Einstellungen...\n"
            "  &Drucker einrichten...\n"
            "  -\n"
            "  Projektelement hinzufügen ...\n"
            "  Projektelement umbenennen ...  (aus)\n"
            "  Projektelement &entfernen\n"
            "  -\n"
            "  Anwendung übersetzen  [Ctrl+F9]\n"
            "  Anwendung testen\n"
            "  Anwendung erzeugen\n"
            "  -\n"
            "  Be&enden\n"
            "&Fenster\n"
            "  &Nebeneinander\n"
            "  &Übereinander\n"
            "  &Überlappend\n"
            "  &Minimieren\n"
            "  Symbole &anordnen\n"
            "  -\n"
            "  &Schließen  (aus)\n"
            "  A&lle schließen  (aus)\n"
            "  -\n"
            "  Projektfenster rechts &anordnen\n"
            "  P&rojektfenster ein- und ausblenden\n"
            "&Hilfe\n"
            "  &Inhalt  [F1]\n"
            "  &Über CorvoDB Studio...\n");
  // A table selected in the tree allows its new elements.
  TLmxProjectWindowModel& model = frame->ProjectWindow().Model();
  model.Select(model.FindNode("KUNDEN", nkTable));
  frame->Commands().UpdateActions();
  for (const char* name : {"ActFileNewForm", "ActFileNewFormEmpty", "ActFileNewModule", "ActFileNewJob",
                           "ActFileNewReport"})
    EXPECT_TRUE(Enabled(name)) << name;
  // The open windows close the window menu; the tabs' pop-up closes one.
  ASSERT_NE(frame->OpenFormElement(*FindFormElement(Sample(), "KUNDEN.Kunden")), nullptr);
  // The searched piece runs on into "&Hilfe", so it proves that the window entry is the last of
  // its menu and the only one, not merely that it occurs.
  const std::string menu = Menu();
  EXPECT_NE(menu.find("  P&rojektfenster ein- und ausblenden\n  -\n  &1 Kunden\n&Hilfe"), std::string::npos) << menu;
  // Pointers are compared: the tabs' pop-up holds the very same QAction as the menu, so both share
  // one enabled state.
  EXPECT_TRUE(frame->FrameTabControl().actions().contains(frame->Action("ActWindowClose").QtAction()));
  EXPECT_EQ(prompts.Prompts(), Strings{});
}

TEST_F(FrameCommands, TheUserModesMenuHasATableItemPerUserFormThatOpensIt) {
  // ARTIKEL gets no user form: it has no item.
  Open(2);
  EXPECT_EQ(Menu(),
            "&Tabelle\n"
            "  Kunden\n"
            "  Auftraege\n"
            "  -\n"
            "  Be&enden\n"
            "&Hilfe\n"
            "  &Inhalt  [F1]\n"
            "  &Über CorvoDB Studio...\n");
  std::vector<TUserTableItem> items = UserTableMenuItems(Sample());
  ASSERT_EQ(items.size(), 2u);
  // A tag is the family's index in the project plus one: index 0 gives tag 1, index 2 gives tag 3.
  // No table therefore has the tag 0.
  EXPECT_EQ(items[1].Tag, Sample().IndexOfFamily(Sample().FindFamily("AUFTRAEGE")) + 1);
  // Taken beforehand so that the checks below count only the windows opened by the menu item.
  const int open = frame->ChildCount();
  // The caption is passed with an accelerator mark here and without one further down; both must
  // lead to the same form, so the lookup has to disregard the "&".
  frame->Commands().OpenUserTable(items[1].Tag, "&" + items[1].Caption);
  ASSERT_EQ(frame->ChildCount(), open + 1);
  EXPECT_EQ(Utf8(frame->ActiveChild()->ElementName), "AUFTRAEGE.Auftraege");
  // Once more: the window is activated, not opened twice.
  frame->Commands().OpenUserTable(items[1].Tag, items[1].Caption);
  EXPECT_EQ(frame->ChildCount(), open + 1);
  prompts.Expect(TModalResult::Ok);
  // The tag is right but the caption belongs to no form. The tag alone is thus not enough to open
  // something: the caption picks the form, and a caption without a match ends in the message box.
  frame->Commands().OpenUserTable(items[1].Tag, "Karte");
  EXPECT_EQ(prompts.Prompts(), Strings{"MessageBox Information: Formular \"Karte\" nicht gefunden"});
}

TEST_F(FrameCommands, EnableRulesFollowTheModeThePanelAndTheProject) {
  Open(0);
  EXPECT_TRUE(Enabled("ActFileOpenProject"));
  EXPECT_TRUE(Enabled("ActFileApplicationCompile"));
  EXPECT_FALSE(Enabled("ActFileSave")) << "nothing changed";
  // The flag is set on the model directly, which stands in for a real edit. The actions notice it
  // only with the refresh that follows.
  frame->ProjectWindow().Model().Modified = true;
  frame->Commands().UpdateActions();
  EXPECT_TRUE(Enabled("ActFileSave"));
  EXPECT_TRUE(Enabled("ActDebugStepOver")) << "starts the active window's run under the debugger";
  EXPECT_FALSE(Enabled("ActDebugReset")) << "nothing is debugged";
  // With the panel hidden, adding to the project is switched off and the toggle loses its check
  // mark, though the project itself stays open.
  frame->ShowProjectPanel(false);
  frame->Commands().UpdateActions();
  EXPECT_FALSE(Enabled("ActFileAddToProject"));
  EXPECT_FALSE(frame->Action("ActWindowProjectNavigatorToggle").Checked());

  // Single-window user mode hides the window arrangement.
  frame->ProjectWindow().Model().Modified = false;
  ASSERT_TRUE(frame->SetMode(1));
  frame->Commands().UpdateActions();
  // Both properties are checked, because a hidden action that stayed enabled could still be
  // triggered by other means, such as a short-cut.
  for (const char* name : {"ActWindowTileVertical", "ActWindowCascade", "ActWindowArrange", "ActWindowClose"}) {
    EXPECT_FALSE(frame->Action(name).Visible()) << name;
    EXPECT_FALSE(Enabled(name)) << name;
  }
  EXPECT_FALSE(Enabled("ActFileOpenProject"));
  EXPECT_FALSE(Enabled("ActFileSave"));
  // Going from mode 1 to mode 2 must bring back what mode 1 hid. No child window has been opened,
  // so cascading does not depend on one.
  ASSERT_TRUE(frame->SetMode(2));
  frame->Commands().UpdateActions();
  EXPECT_TRUE(frame->Action("ActWindowCascade").Visible());
  EXPECT_TRUE(Enabled("ActWindowCascade"));
}

TEST_F(FrameCommands, CompilingRecompilesOnlyWhenAPartIsNewerThanTheProgram) {
  Open(0);
  const std::string program = frame->Lifecycle().ProgramFile();
  // The sample comes with its program already built; without that file there would be no time to
  // compare with.
  ASSERT_TRUE(fs::exists(program));
  // The parts are dated one hour back and the program one minute later, that is 59 minutes back,
  // so the program is newer than each module and job by a clear margin.
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Every part older than the program: nothing is compiled.
  for (const auto& entry : fs::directory_iterator(dir.Native("sample/Beispiel")))
    if (entry.path().extension() == ".mod" || entry.path().extension() == ".job") fs::last_write_time(entry, past);
  fs::last_write_time(program, past + std::chrono::minutes(1));
  // Read back from the file rather than taken from the computed value, since a file system may
  // store times more coarsely and the check below wants exact equality.
  const auto compiledAt = fs::last_write_time(program);
  EXPECT_TRUE(frame->Commands().CompileApplication(false));
  EXPECT_EQ(fs::last_write_time(program), compiledAt) << "not stale";
  // The unchanged time alone would not show that the compiler stayed idle; no trace of its start
  // message in the hints does.
  EXPECT_EQ(frame->HintsEdit().toPlainText().toStdString().find("Compiliervorgang"), std::string::npos);
  EXPECT_FALSE(frame->Lifecycle().Scripting().ProgramFiles().empty());

  // A module edited after the program: compiled again.
  const TLmxProjectFamily* kunden = Sample().FindFamily("KUNDEN");
  // Dated now, the module is newer than the program's 59 minutes ago. One newer part is enough to
  // make the whole program stale.
  fs::last_write_time(kunden->GetTableModule()->FileName, fs::file_time_type::clock::now());
  EXPECT_TRUE(frame->Commands().CompileApplication(false));
  EXPECT_GT(fs::last_write_time(program), compiledAt);
  // The full text is compared, so it also shows that the first call added nothing and that exactly
  // one compile has run so far.
  EXPECT_EQ(frame->HintsEdit().toPlainText().toStdString(), "Compiliervorgang gestartet\nCompiliervorgang erfolgreich\n");

  // Forced: compiled though nothing is newer.
  fs::last_write_time(program, fs::file_time_type::clock::now() + std::chrono::minutes(5));
  const auto forcedBefore = fs::last_write_time(program);
  frame->Action("ActFileApplicationCompile").Execute();
  // Unequal rather than greater: the program was dated five minutes into the future, so a fresh
  // compile gives it an earlier time than before.
  EXPECT_NE(fs::last_write_time(program), forcedBefore);
  EXPECT_EQ(prompts.Prompts(), Strings{});
}

TEST_F(FrameCommands, TestingAModifiedProjectAsksToSaveFirstThenSwitchesToUserMode) {
  Open(0);
  frame->ProjectWindow().Model().Modified = true;
  // The answer has to be queued before the command runs, because the box is asked for inside
  // Execute.
  prompts.Expect(TModalResult::No);
  frame->Action("ActFileApplicationTest").Execute();
  EXPECT_EQ(frame->Mode, 0) << "No does nothing";
  EXPECT_TRUE(frame->ProjectWindow().Modified());
  prompts.Expect(TModalResult::Yes);
  frame->Action("ActFileApplicationTest").Execute();
  EXPECT_EQ(frame->Mode, 0) << "Yes only saves";
  EXPECT_FALSE(frame->ProjectWindow().Modified());
  // The save has cleared the modified flag, so this run asks nothing and goes straight to the mode
  // switch.
  frame->Action("ActFileApplicationTest").Execute();
  // The project's application type picks the user mode: atSDI gives 1, the single window, and any
  // other type gives 2.
  EXPECT_EQ(frame->Mode, Sample().ApplicationType == atSDI ? 1 : 2) << "the second click tests";
  const std::string ask = "MessageBox Bestätigen: Um die Anwendung zu testen, muss das Projekt gespeichert "
                          "werden. Jetzt speichern?";
  // Three runs but two questions: the third found nothing to save.
  EXPECT_EQ(prompts.Prompts(), (Strings{ask, ask}));
  // Closing the frame while testing goes back to design mode.
  EXPECT_FALSE(frame->FrameCloseQuery());
  // The refused close is how testing ends: the query answers false, so the frame stays, and the
  // mode falls back from the user mode to 0.
  EXPECT_EQ(frame->Mode, 0);
}

TEST_F(FrameCommands, SavingWritesTheProjectAndAskingSaveFollowsTheAnswer) {
  Open(0);
  const std::string file = Project();
  Sample().Description = "Neu beschrieben";
  // Writing to the description does not go through the project window, so the flag is set by hand.
  // Without it and the refresh after it, the save action would be disabled.
  frame->ProjectWindow().Model().Modified = true;
  frame->Commands().UpdateActions();
  EXPECT_TRUE(frame->Action("ActFileSave").Execute());
  EXPECT_FALSE(frame->ProjectWindow().Modified());
  // A second project object reads the file afresh, so the value compared comes from disk and not
  // from the frame's memory.
  TLmxProject reread;
  reread.FileName = file;
  reread.LoadFromFile();
  EXPECT_EQ(reread.Description, "Neu beschrieben");

  frame->ProjectWindow().Model().Modified = true;
  prompts.Expect(TModalResult::Cancel);
  // Cancel returns false and leaves CloseCancelled set, which tells a caller to stop what it was
  // about to do. The modified flag survives it, as the second question below shows.
  EXPECT_FALSE(frame->Commands().AskSaveProject());
  EXPECT_TRUE(frame->Lifecycle().CloseCancelled);
  prompts.Expect(TModalResult::No);
  // No counts as leave to go on: the call returns true and the flag is cleared, so the same
  // changes are not asked about again.
  EXPECT_TRUE(frame->Commands().AskSaveProject());
  EXPECT_FALSE(frame->ProjectWindow().Modified());
  EXPECT_EQ(prompts.Prompts(), (Strings{"MessageBox Bestätigen: Änderungen am Projekt speichern?",
                                        "MessageBox Bestätigen: Änderungen am Projekt speichern?"}));
}

// Records what it is asked to run.
class TRecordingRunner : public IElementRunner {
 public:
  // The answer AskTarget gives, in place of a user's choice in the print dialog. Tests change it
  // between runs.
  int Target = ptPreview;
  Strings Calls;
  // A null element is recorded as "?" instead of being dereferenced.
  int AskTarget(TLmxProjectElement* element) override {
    Calls.push_back("Drucken " + (element ? element->GetCompleteName() : std::string("?")));
    return Target;
  }
  // Target is written as its number, so the expected lines show 2 for ptPreview and 1 for
  // ptPrinter. The output file is added only when there is one, which keeps the line free of a
  // trailing blank.
  void Run(const TElementRun& run) override {
    Calls.push_back("Run " + run.Element->GetCompleteName() + " " + std::to_string(run.Target) + " " + run.Printer +
                    (run.OutputFile.empty() ? "" : " " + run.OutputFile));
  }
};

TEST_F(FrameCommands, RunElementAsksThePrintDialogAndRunsOnItsTarget) {
  Open(2);
  TRecordingRunner runner;
  // The frame is handed the address of a local object and outlives this test body, so the runner
  // must be taken out again before the test ends.
  frame->Commands().SetElementRunner(&runner);
  TLmxProjectElement* report = Report();
  ASSERT_NE(report, nullptr);
  ASSERT_EQ(report->Kind(), kKindReport);
  // Target 0 means undecided, so the runner is asked first. Any other target, such as ptPrinter
  // below, skips the question.
  frame->RunElement(*report, 0);
  runner.Target = ptNone;
  frame->RunElement(*report, 0);
  frame->RunElement(*report, ptPrinter);
  // Three runs give four calls: the first asks and runs with the answered 2, the second asks and
  // stops at ptNone, the third runs with 1 without asking.
  EXPECT_EQ(runner.Calls, (Strings{"Drucken KUNDEN.Kundenliste", "Run KUNDEN.Kundenliste 2 CorvoDB PDF",
                                   "Drucken KUNDEN.Kundenliste", "Run KUNDEN.Kundenliste 1 CorvoDB PDF"}));
  frame->Commands().SetElementRunner(nullptr);
  // Null does not leave the commands without a runner: the frame's own one takes over again. The
  // addresses are compared to prove it is that very object.
  EXPECT_EQ(&frame->Commands().ElementRunner(), &frame->Commands().FrameRunner());
}

std::string PdfTool(const char* tool, const std::string& pdf) {
  QProcess process;
  process.start(QString::fromLatin1(tool), {QString::fromStdString(pdf), QStringLiteral("-")});
  // Output is complete only once the process has ended, so the wait comes before the reading.
  // EXPECT is used because ASSERT cannot appear in a function that returns a value.
  EXPECT_TRUE(process.waitForFinished(60000));
  return process.readAllStandardOutput().toStdString();
}

TEST_F(FrameCommands, ThePrintDialogSendsTheSamplesReportToThePdfPrinter) {
  Open(2);
  TLmxProjectElement* report = Report();
  ASSERT_NE(report, nullptr);
  QString what;
  // The dialog is modal and RunElement returns only after it closes, so the clicks are scheduled
  // beforehand and carried out by the dialog's own event loop. Capturing the local by reference
  // works because the timer fires during that call.
  QTimer::singleShot(0, [&what] {
    auto* dialog = dynamic_cast<reports::TLmxPrintPreviewDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    // Read before the OK click, after which the dialog may no longer exist.
    what = dialog->LabelPrintWhat->text();
    dialog->RadioButtonPrinter->click();
    dialog->ButtonOk->click();
  });
  frame->RunElement(*report, 0);
  EXPECT_EQ(what, QStringLiteral("Drucken von Kundenliste"));
  EXPECT_EQ(prompts.Prompts(), Strings{});
  const std::string pdf = dir.Native("pdf/Kundenliste.pdf");
  ASSERT_TRUE(fs::exists(pdf)) << pdf;
  EXPECT_EQ(PdfTool("pdfinfo", pdf).find("Pages:           0"), std::string::npos);
  // Trimming matters: a PDF without any words could still yield line breaks and form feeds, which
  // would pass a plain test for emptiness.
  EXPECT_FALSE(QString::fromStdString(PdfTool("pdftotext", pdf)).trimmed().isEmpty());
  EXPECT_EQ(frame->ChildCount(), 0) << "no preview";
}

// Previews are the frame's children, the open one shown again; the report's
// over clones of the project's tables, the job's over its recording.
TEST_F(FrameCommands, PreviewsOfTheSamplesReportAndJobAreFrameChildrenAndReused) {
  Open(2);
  TLmxProjectElement* report = Report();
  ASSERT_NE(report, nullptr);
  // The target is given, so no print dialog comes up and nothing has to be scheduled.
  frame->RunElement(*report, ptPreview);
  ASSERT_EQ(frame->ChildCount(), 1);
  auto* preview = dynamic_cast<reports::TLmxReportPreviewForm*>(frame->Child(0));
  ASSERT_NE(preview, nullptr);
  // A preview carries the bare element name, while form windows carry the complete one, such as
  // "KUNDEN.Kunden".
  EXPECT_EQ(preview->ElementName, QStringLiteral("Kundenliste"));
  EXPECT_EQ(frame->ActiveChild(), preview);
  // For a host 800 wide, the preview must take at least 600.
  EXPECT_GE(preview->width(), frame->MdiHost().width() * 3 / 4) << "a page wants room";
  // Taken from the preview instead of being fixed, so that the panel text is checked against the
  // actual count and not against the size of the sample's data.
  const int pages = preview->FrPreview->PageCount();
  EXPECT_GT(pages, 0);
  EXPECT_EQ(preview->PanelText(0), QStringLiteral("Seite 1 von %1").arg(pages));
  EXPECT_FALSE(preview->UsesDataSet(frame->Lifecycle().FindProjectTable("KUNDEN"))) << "its own clones";
  frame->RunElement(*report, ptPreview);
  EXPECT_EQ(frame->ChildCount(), 1);
  // The same pointer, so the window was shown again and not replaced by an equal one.
  EXPECT_EQ(frame->Child(0), preview);

  TLmxProjectElement* job = Sample().FindElementByCompleteName("KUNDEN.Serienbrief");
  ASSERT_NE(job, nullptr);
  frame->RunElement(*job, ptPreview);
  ASSERT_EQ(frame->ChildCount(), 2);
  auto* jobPreview = dynamic_cast<reports::TLmxJobPreviewForm*>(frame->ActiveChild());
  ASSERT_NE(jobPreview, nullptr);
  EXPECT_TRUE(jobPreview->PanelText(0).startsWith(QStringLiteral("Seite 1 von "))) << jobPreview->PanelText(0).toStdString();
  // Needed beside the prefix check, which "Seite 1 von 0" would pass as well.
  EXPECT_NE(jobPreview->PanelText(0), QStringLiteral("Seite 1 von 0"));
  EXPECT_EQ(prompts.Prompts(), Strings{});
  // Closing the project takes them along.
  QPointer<QWidget> gone = preview;
  ASSERT_TRUE(frame->CloseChildWindows(false));
  // A QPointer turns null when its object is destroyed, so this proves the preview was deleted and
  // not just hidden.
  EXPECT_TRUE(gone.isNull());
  EXPECT_EQ(frame->ChildCount(), 0);
}

// One preview window prepared again and again with another selection:
// each run shows exactly the customers the table holds for it (the card's
// "Name, Ort" line of each), and its page count is the one the same
// selection gave before, whatever ran in between.
TEST_F(FrameCommands, OnePreviewShowsEachSelectionsRecordsAndPages) {
  Open(2);
  TLmxProjectElement* report = Report();
  ASSERT_NE(report, nullptr);
  frame->RunElement(*report, ptPreview);
  auto* preview = dynamic_cast<reports::TLmxReportPreviewForm*>(frame->ActiveChild());
  ASSERT_NE(preview, nullptr);

  // The table's customers, each with the test of each selection.
  struct TCustomer {
    // Written exactly as the report prints it, so a text on a page can be recognised by plain
    // equality. Ort below stays in the table's own 8-bit form; it is compared only with "Berlin",
    // which reads the same in both.
    std::string Line;
    double Umsatz;
    std::string Ort;
  };
  std::vector<TCustomer> customers;
  data::TCvdTable* kunden = frame->Lifecycle().FindProjectTable("KUNDEN");
  ASSERT_NE(kunden, nullptr);
  // This moves the record position of the project's own table. The open preview is not disturbed,
  // as it reads through clones.
  for (kunden->First(); !kunden->Eof(); kunden->Next())
    // The report draws its text in UTF-8; the table gives it in 8 bits.
    customers.push_back({os::WideToUtf8(os::AnsiToWide(kunden->FieldByName("Name").AsString() + ", " +
                                                       kunden->FieldByName("Ort").AsString())),
                         kunden->FieldByName("Umsatz").AsFloat(), kunden->FieldByName("Ort").AsString()});
  // With a mere handful of customers, the selections could hardly differ in records or page count.
  ASSERT_GT(customers.size(), 10u);
  // Pairs a condition in the report's own syntax with the same test in C++, so that the report's
  // filter is checked against an independent calculation.
  struct TSelection {
    const char* Condition;
    std::function<bool(const TCustomer&)> Holds;
  };
  // The last entry repeats the first on purpose, with narrower and wider selections in between:
  // anything left over from an earlier run would show up as a different set or page count.
  const TSelection selections[] = {
      {"Umsatz > 2000", [](const TCustomer& c) { return c.Umsatz > 2000; }},
      {"Umsatz > 4000", [](const TCustomer& c) { return c.Umsatz > 4000; }},
      {"", [](const TCustomer&) { return true; }},
      {"Ort = \"Berlin\"", [](const TCustomer& c) { return c.Ort == "Berlin"; }},
      {"Umsatz > 2000", [](const TCustomer& c) { return c.Umsatz > 2000; }},
  };
  std::map<std::string, int> pagesOf;
  for (const TSelection& selection : selections) {
    // Preparing reads the selection, so it has to be set first.
    preview->Report().Selection = selection.Condition;
    preview->PrepareAndShow();
    const report::TPreparedReport* pages = report::PreparedPagesOf(preview->FrReport());
    ASSERT_NE(pages, nullptr) << selection.Condition;
    // Multisets, because two customers may share name and town: each must then appear twice, and a
    // customer printed once too often is noticed too. The third set holds all customers' lines and
    // serves to recognise them on the page.
    std::multiset<std::string> shown, wanted, lines;
    for (const TCustomer& c : customers) {
      lines.insert(c.Line);
      if (selection.Holds(c)) wanted.insert(c.Line);
    }
    // Only text operations whose whole text equals a customer's line are collected. Headings, page
    // numbers and drawing operations fall through, while a customer outside the selection is still
    // caught, since the filter knows every customer.
    for (const print::TDisplayList& page : pages->Pages)
      for (const print::TDisplayOp& op : page.Ops())
        if (const auto* text = std::get_if<print::TTextOp>(&op); text != nullptr && lines.contains(text->Text))
          shown.insert(text->Text);
    // Without this, a selection matching nobody would pass by comparing two empty sets.
    EXPECT_FALSE(wanted.empty()) << selection.Condition;
    EXPECT_EQ(shown, wanted) << selection.Condition;
    EXPECT_EQ(preview->FrPreview->PageCount(), pages->Count());
    EXPECT_EQ(preview->PanelText(0), QStringLiteral("Seite 1 von %1").arg(pages->Count()));
    // emplace stores the count only for a condition not seen yet. On the repeated "Umsatz > 2000"
    // it returns false and an iterator to the first run's entry, which is what the count is then
    // compared with.
    const auto [known, first] = pagesOf.emplace(selection.Condition, pages->Count());
    if (!first) {
      EXPECT_EQ(pages->Count(), known->second) << selection.Condition << " again";
    }
  }
  // Both keys were entered by the loop, so operator[] does not create a zero entry here. Fewer
  // customers must also mean fewer pages, which shows that the selection reaches the layout.
  EXPECT_LT(pagesOf["Umsatz > 4000"], pagesOf[""]);
  EXPECT_EQ(frame->ChildCount(), 1) << "one preview window throughout";
}

TEST_F(FrameCommands, AJobWithAnOutputFileIsWrittenByTheFileRenderer) {
  Open(2);
  TLmxProjectElement* job = Sample().FindElementByCompleteName("KUNDEN.Serienbrief");
  ASSERT_NE(job, nullptr);
  ASSERT_EQ(job->Kind(), kKindJob);
  const std::string out = dir.Native("brief.txt");
  frame->Commands().RunElement(*job, ptPrinter, out, 0);
  ASSERT_TRUE(fs::exists(out));
  std::ifstream in(out, std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration; the empty braces
  // are the end-of-stream iterator.
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Sehr geehrte Kundin"), std::string::npos);
  // Without an output file it goes to the printer.
  frame->Commands().RunElement(*job, ptPrinter);
  // The PDF is named after the element and lands in the folder that SetUp put into the
  // environment.
  EXPECT_TRUE(fs::exists(dir.Native("pdf/Serienbrief.pdf")));
  EXPECT_EQ(prompts.Prompts(), Strings{});
}

TEST_F(FrameCommands, AFailingReportSaysSoInItsBox) {
  Open(2);
  TLmxProjectElement* report = Report();
  ASSERT_NE(report, nullptr);
  // The temporary stream is closed at the end of this statement, so the spoiled file is complete
  // on disk before the report is run. It overwrites the copy in the temporary folder only.
  std::ofstream(report->FileName, std::ios::binary | std::ios::trunc) << "kein Bericht";
  prompts.Expect(TModalResult::Ok);
  frame->RunElement(*report, ptPrinter);
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  // rfind with position 0 tests for a prefix. Only the fixed start is compared; the reason that
  // follows it is left open and printed if the check fails.
  EXPECT_EQ(prompts.Prompts()[0].rfind("MessageBox Fehler: Fehler beim Ausführen des Berichts: \r\r", 0), 0u)
      << prompts.Prompts()[0];
}

TEST_F(FrameCommands, OpeningAProjectClosesTheOpenOneAndReopensFromTheHistory) {
  Open(0);
  // Cancelled: nothing happens.
  prompts.Expect(QStringList{});
  // An empty file list is what the dialog gives when it is cancelled.
  frame->Action("ActFileOpenProject").Execute();
  ASSERT_NE(frame->Lifecycle().Project(), nullptr);
  prompts.Expect(QStringList{QString::fromStdString(Project())});
  frame->Action("ActFileOpenProject").Execute();
  ASSERT_NE(frame->Lifecycle().Project(), nullptr);
  EXPECT_EQ(frame->Lifecycle().ProjectFileName, Project());
  // The project has been opened twice by now, yet the history lists it once.
  EXPECT_EQ(frame->Commands().History, Strings{Project()});
  // The caption is passed as the menu shows it, so the leading "&1: " has to be removed to get at
  // the path.
  frame->Commands().ReopenProject("&1: " + Project());
  EXPECT_EQ(frame->Lifecycle().ProjectFileName, Project());
  // Points into the temporary folder so that the command for the sample project does not work in
  // the user's own documents.
  frame->Commands().DocumentsFolder = dir.Native("docs");
  prompts.Expect(QStringList{});
  frame->Action("ActFileOpenSampleProject").Execute();
  // Three dialogs for four commands: reopening from the history takes its path from the caption
  // and asks nothing.
  EXPECT_EQ(prompts.Prompts(), (Strings{"OpenFiles Projekt öffnen", "OpenFiles Projekt öffnen",
                                        "OpenFiles CorvoDB Studio Beispiel Projekt öffnen"}));
  frame->Action("ActFileClose").Execute();
  EXPECT_EQ(frame->Lifecycle().Project(), nullptr);
}

TEST_F(FrameCommands, ANewProjectIsCreatedInTheChosenDatabaseAndOpened) {
  Open(0);
  // The choice of database is a replaceable function, so the test supplies the answer here and
  // needs no dialog to click through.
  frame->Commands().AskDatabaseType = [] { return std::optional<TNewProjectDatabase>(TNewProjectDatabase{1, ""}); };
  const std::string file = dir.Native("neu/Neu.cvd");
  fs::create_directories(dir.Native("neu"));
  // Saving expects an optional single path, whereas opening expects a list of paths; the
  // argument's type decides which kind of prompt the answer is meant for.
  prompts.Expect(std::optional<QString>(QString::fromStdString(file)));
  frame->Action("ActFileNewProject").Execute();
  ASSERT_NE(frame->Lifecycle().Project(), nullptr);
  EXPECT_EQ(frame->Lifecycle().ProjectFileName, file);
  // The new project gets its database file beside it, under the same base name.
  EXPECT_TRUE(fs::exists(dir.Native("neu/Neu.cvdd")));
  // The dialog cancelled: nothing is asked further.
  frame->Commands().AskDatabaseType = [] { return std::optional<TNewProjectDatabase>(); };
  frame->Action("ActFileNewProject").Execute();
  // One prompt for two commands: with no database chosen, the second stopped before asking for a
  // file name.
  EXPECT_EQ(prompts.Prompts(), Strings{"SaveFile Neues Projekt anlegen"});
}

TEST_F(FrameCommands, HelpOpensTheFormsContextTopicAndTheUserModeBoxNamesTheProject) {
  Open(2);
  Sample().HelpLevel = hlContext;
  Sample().Version = 2;
  Sample().Revision = 7;
  Sample().Authors = "Halvorn";
  // The folder is created here so that the topic below can be written into it.
  fs::create_directories(frame->HelpRouter().HelpFolder);
  // The topic's file name is the form's name behind a fixed prefix: "Kunden" gives
  // ctxFrmKunden.html.
  std::ofstream(frame->HelpRouter().HelpFolder + "/ctxFrmKunden.html") << "<p>Kunden</p>";
  // The form opened here is what gives the help command its context.
  ASSERT_NE(frame->OpenFormElement(*FindFormElement(Sample(), "KUNDEN.Kunden")), nullptr);
  frame->Action("ActHelpContents").Execute();
  ASSERT_EQ(shell.Opened.size(), 1);
  EXPECT_TRUE(shell.Opened[0].endsWith(QStringLiteral("/ctxFrmKunden.html"))) << Utf8(shell.Opened[0]);
  Sample().HelpLevel = hlNone;
  frame->Action("ActHelpContents").Execute();
  EXPECT_EQ(shell.Opened.size(), 1) << "level 0 does nothing";
  prompts.Expect(TModalResult::Ok);
  frame->Action("ActHelpInfo").Execute();
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  // Version 2 is shown as "2.0" and the revision follows as its own number, so the 2 and 7 set
  // above give "2.0 Revision 7".
  EXPECT_EQ(prompts.Prompts()[0], "MessageBox Über " + Sample().Name + ": " + Sample().Name +
                                      " 2.0 Revision 7\r\nAutor(en): Halvorn");
}

TEST_F(FrameCommands, DesigningANodeWithoutWindowRaisesItsError) {
  Open(0);
  TLmxProjectWindowModel& model = frame->ProjectWindow().Model();
  TProjectTreeNode* root = model.Root();
  ASSERT_NE(root, nullptr);
  // The root stands for the project as a whole and has no design window, which makes it the node
  // to provoke the error with.
  model.Select(root);
  // Caught by hand because the message is compared too, including the node's complete name. FAIL
  // covers the case that nothing is thrown.
  try {
    frame->Commands().DesignSelected();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Element \"" + model.GetNodeCompleteName(root) + "\" of required type not found.");
  }
}

TEST_F(FrameCommands, AFormContextModuleRunsOnlyWithItsFormOpen) {
  Open(2);
  TLmxProjectForm* card = FindFormElement(Sample(), "KUNDEN.Kunden");
  ASSERT_NE(card, nullptr);
  // Set on the loaded element only; the project file keeps its old flags.
  card->Flags |= fuFormContext;
  const std::string ask =
      "MessageBox Bestätigen: Makros aus Formularmodulen mit der Option FormularbezogeneMakros können nur bei "
      "geöffnetem Formular ausgeführt werden.\r\nSoll das Formular 'Kunden' jetzt geöffnet werden?";
  prompts.Expect(TModalResult::No);
  frame->Commands().RunModuleProcedure(card->Module());
  // After No, the form must not have been opened behind the user's back.
  EXPECT_EQ(frame->FindChildWindow(QStringLiteral("KUNDEN.Kunden"), kWindowForm, false), nullptr);
  // Yes opens the form; the procedure dialog then chooses nothing.
  int chooser = 0;
  // The dialog appears inside a call that blocks until it is closed, so a repeating timer watches
  // for it. It has to repeat because the dialog comes up in more than one of the runs below.
  QTimer cancel;
  cancel.setInterval(2);
  QObject::connect(&cancel, &QTimer::timeout, [&chooser] {
    // The visibility test keeps a dialog that was already rejected from being counted a second
    // time.
    if (auto* d = dynamic_cast<TLmxProcedureDialog*>(QApplication::activeModalWidget()); d && d->isVisible()) {
      ++chooser;
      d->reject();
    }
  });
  cancel.start();
  prompts.Expect(TModalResult::Yes);
  frame->Commands().RunModuleProcedure(card->Module());
  EXPECT_NE(frame->FindChildWindow(QStringLiteral("KUNDEN.Kunden"), kWindowForm, false), nullptr);
  EXPECT_EQ(prompts.Prompts(), (Strings{ask, ask}));
  // With the form open nothing is asked.
  frame->Commands().RunModuleProcedure(card->Module());
  EXPECT_EQ(prompts.Prompts().size(), 2u);
  // One dialog followed the Yes, the other came straight away with the form already open.
  EXPECT_EQ(chooser, 2);
}

// A form editor standing in: modified until saved.
class TEditorDouble : public app::TLmxStandardForm {
 public:
  // Starts out modified, so that the first test of the form has to ask.
  bool Modified = true;
  int Saves = 0;
  bool IsModified() const override { return Modified; }
  // Counting tells a real save from a mere reset of the flag, and clearing the flag lets the next
  // test run without a question.
  void Save() override {
    ++Saves;
    Modified = false;
  }
};

TEST_F(FrameCommands, TestingAFormSavesItsEditorAndReplacesItsDataWindow) {
  Open(0);
  TLmxProjectForm* card = FindFormElement(Sample(), "KUNDEN.Kunden");
  ASSERT_NE(card, nullptr);
  TEditorDouble editor;
  prompts.Expect(TModalResult::No);
  frame->Commands().TestForm(*card, &editor);
  // No ends the whole attempt: nothing is saved and no data window appears.
  EXPECT_EQ(editor.Saves, 0);
  EXPECT_EQ(frame->FindChildWindow(QStringLiteral("KUNDEN.Kunden"), kWindowForm, false), nullptr);
  prompts.Expect(TModalResult::Yes);
  frame->Commands().TestForm(*card, &editor);
  EXPECT_EQ(editor.Saves, 1);
  // Held weakly so that the later check can tell whether this window was destroyed; a plain
  // pointer would dangle.
  QPointer<app::TLmxStandardForm> first = frame->FindChildWindow(QStringLiteral("KUNDEN.Kunden"), kWindowForm, false);
  ASSERT_FALSE(first.isNull());
  // The editor is unmodified after its save, so this third call asks nothing and goes straight to
  // replacing the window.
  frame->Commands().TestForm(*card, &editor);
  // Lets pending events run before the windows are examined.
  QApplication::processEvents();
  app::TLmxStandardForm* second = frame->FindChildWindow(QStringLiteral("KUNDEN.Kunden"), kWindowForm, false);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first.isNull()) << "the old window went, a new one came";
  EXPECT_EQ(frame->ActiveChild(), second);
  const std::string ask = "MessageBox Bestätigen: Formular muss vor dem Testen gespeichert werden. Speichern?";
  EXPECT_EQ(prompts.Prompts(), (Strings{ask, ask}));
}

TEST_F(FrameCommands, ATablesPaletteLivesFromItsFirstToItsLastFormEditor) {
  Open(0);
  TLmxFramePalettes& palettes = frame->Palettes();
  EXPECT_EQ(palettes.StandardPalette().Count(), 20);
  EXPECT_EQ(palettes.StandardPalette().Caption(0), "Rahmen");
  QTabWidget& pages = frame->DebuggerPageControl();
  EXPECT_FALSE(pages.isTabVisible(2));
  data::TCvdTable* kunden = frame->Lifecycle().FindProjectTable("KUNDEN");
  ASSERT_NE(kunden, nullptr);
  const std::vector<controls::TPaletteColumn> columns = TLmxFramePalettes::ColumnsOf(*kunden);
  ASSERT_FALSE(columns.empty());
  controls::TLmxElementPalette& first = palettes.AcquireTable("KUNDEN", columns);
  // The columns count only when the palette is created: this call passes none, yet the first
  // caption checked below is still that of the first column.
  EXPECT_EQ(&palettes.AcquireTable("KUNDEN", {}), &first) << "the second editor shares it";
  EXPECT_EQ(first.TableName, "KUNDEN");
  EXPECT_EQ(first.Caption(0), columns[0].Name);
  palettes.Show("KUNDEN");
  EXPECT_TRUE(pages.isTabVisible(2));
  EXPECT_TRUE(pages.isTabVisible(3));
  EXPECT_EQ(pages.tabText(3), QStringLiteral("KUNDEN"));
  // Two editors have acquired the palette, so the first release only lowers the count and the
  // palette stays. The second frees it, after which the reference taken above must not be used.
  palettes.ReleaseTable("KUNDEN");
  EXPECT_EQ(palettes.TablePalette("KUNDEN"), &first);
  palettes.ReleaseTable("KUNDEN");
  EXPECT_EQ(palettes.TablePalette("KUNDEN"), nullptr) << "freed with the last editor";
  palettes.Show("");
  EXPECT_FALSE(pages.isTabVisible(2));
  EXPECT_FALSE(pages.isTabVisible(3));
}

// Every entry of both palettes shows the picture of its element kind, the
// kinds told apart.
TEST_F(FrameCommands, ThePalettesShowAPictureForEveryElement) {
  Open(0);
  TLmxFramePalettes& palettes = frame->Palettes();
  data::TCvdTable* kunden = frame->Lifecycle().FindProjectTable("KUNDEN");
  ASSERT_NE(kunden, nullptr);
  controls::TLmxElementPalette& table = palettes.AcquireTable("KUNDEN", TLmxFramePalettes::ColumnsOf(*kunden));
  // The drawing for "no picture" serves as the reference: an icon can be non-null and still show
  // nothing but this.
  const QImage none = ui::PaintToolPicture(ui::TToolPicture::None, 25);
  // Both palettes go through the same checks, each paired with the image list its entries draw
  // from.
  for (auto [palette, images] : {std::pair{&palettes.StandardPalette(), &palettes.StdElementImageList()},
                                 std::pair{&table, &palettes.TableElementImageList()}}) {
    EXPECT_EQ(images->Width(), 25);
    const QAbstractItemModel& entries = palette->ListModel();
    // Guards the loop below, which would pass without checking anything if the list were empty.
    ASSERT_GT(entries.rowCount(), 0);
    for (int i = 0; i < entries.rowCount(); ++i) {
      const QIcon icon = entries.index(i, 0).data(Qt::DecorationRole).value<QIcon>();
      const std::string caption = entries.index(i, 0).data().toString().toStdString();
      EXPECT_FALSE(icon.isNull()) << caption;
      // Brought to the reference's format first, because images in different formats can compare
      // as unequal even when they show the same, and the check would then prove nothing.
      EXPECT_NE(icon.pixmap(25, 25).toImage().convertToFormat(none.format()), none) << caption;
    }
  }
  // Label, grid, edit and check box look different.
  const ui::TImageList& standard = palettes.StdElementImageList();
  for (int a : {1, 3, 8, 10})
    for (int b : {1, 3, 8, 10})
      if (a < b) {
        // The condition a < b leaves each pair once and no picture against itself: four indexes
        // give six comparisons, from 1 and 3 to 8 and 10.
        EXPECT_NE(standard.Image(a), standard.Image(b)) << a << " " << b;
      }
  // Balances the AcquireTable above; the palette was held only by this test, so its reference ends
  // here.
  palettes.ReleaseTable("KUNDEN");
}

}  // namespace
}  // namespace cvd::shell
