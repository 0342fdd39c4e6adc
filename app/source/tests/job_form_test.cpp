// The job window offscreen: its action table, menus and tool bar, the job
// file name, preview and print compiling only when needed (a failed compile
// runs nothing), debug without compiling, the job font, and the close
// question (Yes writes the file before the window closes).
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QToolBar>

#include <fstream>
#include <iterator>

#include "app/source/job_form.h"
#include "app/source/source_editor.h"
#include "modules/scripting/scripting.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::design {
namespace {

using ui::TModalResult;
using ui::testing::ScriptedPromptService;

// The length is passed along because a string_view need not end in a zero byte.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The window must build its actions in the order of the table, since row i is compared with action
// i. The size checks come first as assertions, so that a shorter list ends the test before it is
// indexed.
TEST(JobForm, ActionTableMenusAndToolBar) {
  ScriptedPromptService prompts;
  TLmxJobForm form(prompts);
  auto table = JobActions();
  ASSERT_EQ(table.size(), 24u);
  ASSERT_EQ(form.JobActionList.Actions().size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const auto* action = form.JobActionList.Actions()[i];
    EXPECT_EQ(action->QtAction()->objectName().toStdString(), table[i].Name);
    EXPECT_EQ(action->Caption(), Q(table[i].Caption));
    EXPECT_EQ(action->Hint(), Q(table[i].Hint));
    // value(0) answers a default key sequence when an action has no shortcut, so rows without one
    // can be compared without reading past the list.
    EXPECT_EQ(action->ShortCuts().value(0), QKeySequence(Q(table[i].ShortCut))) << table[i].Name;
  }
  EXPECT_EQ(form.Action("PreviewAct")->ShortCuts().value(0), QKeySequence(Qt::Key_F9));
  EXPECT_EQ(form.Action("PrintJobAct")->ShortCuts().value(0), QKeySequence(Qt::SHIFT | Qt::Key_F9));
  EXPECT_EQ(form.Action("EditUnIntentLines")->Hint(), QString());
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Database Job"));
  EXPECT_EQ(form.WindowKind, 6);
  EXPECT_TRUE(form.DesignView);
  EXPECT_EQ(form.Editor->Styler(), TSourceStyler::Job);

  ASSERT_EQ(form.JobMenu.Items.size(), 3u);
  EXPECT_EQ(form.JobMenu.Items[2].Caption, QStringLiteral("Datenbank&job"));
  const auto& job = form.JobMenu.Items[2].Items;
  EXPECT_EQ(job[0].Action, form.Action("DebugAct"));
  EXPECT_EQ(job[3].Caption, QStringLiteral("Ü&bersetzen"));
  // The menu entry has a caption of its own, while the hint comes from the action behind it; the
  // tool bar shows the same command as "&Compile".
  EXPECT_EQ(job[3].Action->Hint(), QStringLiteral("Compiles the module"));
  EXPECT_EQ(job[3].Action->QtAction()->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F9));
  // The tool bar: 6 edit, 3 search, compile, preview, three separators.
  const auto entries = form.ToolBar->actions();
  ASSERT_EQ(entries.size(), 14);
  EXPECT_EQ(entries[12]->text(), QStringLiteral("&Compile"));
  EXPECT_EQ(entries[13], form.Action("PreviewAct")->EntryAction());
  EXPECT_EQ(form.GetToolBar(), form.ToolBar);
  EXPECT_EQ(form.GetStatusBar(), form.Editor->SourceEditorStatusBar);
  app::TLmxFormConfiguration config;
  form.StoreConfiguration(config, true);
  EXPECT_EQ(config.DesignFlag, 1);
}

// An extension already there counts in any letter case and keeps its spelling. The last case shows
// that ".job" inside a directory name also leaves the path as it is.
TEST(JobForm, FileNameGetsTheExtensionOnce) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {{"Rechnung", "Rechnung.job"}, {"RECHNUNG.JOB", "RECHNUNG.JOB"}, {"/p/a.jobs/x", "/p/a.jobs/x"}};
  for (const auto& c : cases) EXPECT_EQ(JobFileName(c.name), c.file) << c.name;
  ScriptedPromptService prompts;
  TLmxJobForm form(prompts);
  form.SetFileName("Rechnung");
  EXPECT_EQ(form.FileName, "Rechnung.job");
  // SetFileName hands the completed name to the script module too, so both must agree.
  EXPECT_EQ(form.CvdMelloModule->FileName, "Rechnung.job");
}

// Runs the window on a real job file in a temporary directory, with handlers that write each
// compile and run to the log. The tests compare that log, so they check the order of the calls as
// well as their number.
class JobFormRun : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.path().toStdString() + "/BRIEF";
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before Load reads them.
    std::ofstream(path + ".job", std::ios::binary) << "..Brief\r\n";
    form->ElementName = QStringLiteral("KUNDEN.Brief");
    form->SetFileName(path);
    form->Load();
    form->OnCompile = [this](QObject* sender, bool& success) {
      EXPECT_EQ(sender, form.get());
      // The entry holds what the file contains at this moment, not the editor's text, which shows
      // whether saving came before compiling.
      log.push_back("compile " + Read());
      success = compileSucceeds;
    };
    form->OnRunJob = [this](QObject*, bool debug, bool preview) {
      log.push_back(std::string(debug ? "debug" : "run") + (preview ? " preview" : " print"));
    };
    form->show();
  }
  // Binary mode keeps CR LF as two characters, so the comparisons see the exact bytes.
  std::string Read() const {
    std::ifstream in(path + ".job", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void Change() { form->Editor->MemoEditor->appendPlainText(QStringLiteral("..neu")); }

  QTemporaryDir dir;
  std::string path;
  ScriptedPromptService prompts;
  // Declared after prompts, because the form is built with it and members are destroyed in reverse
  // order: the form goes first.
  std::unique_ptr<TLmxJobForm> form = std::make_unique<TLmxJobForm>(prompts);
  std::vector<std::string> log;
  bool compileSucceeds = true;
};

// Compiling does not save: after Change the second compile still logs "..Brief" alone, as the file
// is untouched. The failure adds no run entry after it, and the last entry comes from DebugAct,
// which runs even though CompileOK is false.
TEST_F(JobFormRun, PreviewCompilesOnlyWhenNeededAndAFailedCompileRunsNothing) {
  form->Action("PreviewAct")->Execute();  // never compiled: compile first
  form->Action("PreviewAct")->Execute();  // compiled and unchanged: run at once
  form->Action("PrintJobAct")->Execute();
  Change();
  compileSucceeds = false;
  form->Action("PreviewAct")->Execute();  // changed: compile, which fails
  EXPECT_FALSE(form->CompileOK);
  form->Action("DebugAct")->Execute();  // debugging compiles nothing
  EXPECT_EQ(log, (std::vector<std::string>{"compile ..Brief\r\n", "run preview", "run preview", "run print",
                                           "compile ..Brief\r\n", "debug preview"}));
}

TEST_F(JobFormRun, JobFontGoesThroughTheFontDialog) {
  int told = 0;
  form->OnJobFontChanged = [&](QObject*) { ++told; };
  ui::TLogFont chosen;
  chosen.FaceName = "Arial";
  // At 96 dots per inch, 13 pixels are 13 * 72 / 96 = 9.75 points, which rounds to 10.
  chosen.Height = -13;  // 10 points on the screen
  prompts.Expect(std::optional<ui::TLogFont>(chosen));
  form->Action("JobFontAct")->Execute();
  EXPECT_EQ(prompts.Prompts().back(), "ChooseFont Courier New");
  EXPECT_EQ(form->JobFontName, "Arial");
  EXPECT_EQ(form->JobFontSize, 10);
  // An empty optional stands for a cancelled dialog: the font stays Arial and the handler is not
  // told again, so the count remains 1.
  prompts.Expect(std::optional<ui::TLogFont>());
  form->Action("JobFontAct")->Execute();
  EXPECT_EQ(told, 1);
  EXPECT_EQ(form->JobFontName, "Arial");
}

// Answers are queued before each Close, which asks only while there are changes. Cancel comes
// first and leaves the change in place for the Yes that follows.
TEST_F(JobFormRun, CloseQuestion) {
  EXPECT_FALSE(form->IsModified());
  Change();
  prompts.Expect(TModalResult::Cancel);
  EXPECT_FALSE(form->Close());
  EXPECT_EQ(prompts.Prompts().at(0),
            "MessageBox Bestätigen: KUNDEN.Brief wurde geändert\r\nSoll der geänderte Job gespeichert werden?");
  // Yes writes the file, then compiles it; a failed compile keeps the window.
  compileSucceeds = false;
  prompts.Expect(TModalResult::Yes);
  EXPECT_FALSE(form->Close());
  EXPECT_EQ(log, std::vector<std::string>{"compile ..Brief\r\n..neu\r\n"});
  // The failed attempt had already written the first "..neu", so this change adds a second one,
  // and the file ends with both.
  Change();
  compileSucceeds = true;
  prompts.Expect(TModalResult::Yes);
  EXPECT_TRUE(form->Close());
  EXPECT_EQ(Read(), "..Brief\r\n..neu\r\n..neu\r\n");
}

// The file keeps the bytes SetUp wrote, and the empty log shows that discarding neither compiles
// nor runs the job.
TEST_F(JobFormRun, NoDiscards) {
  Change();
  prompts.Expect(TModalResult::No);
  EXPECT_TRUE(form->Close());
  EXPECT_EQ(Read(), "..Brief\r\n");
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace cvd::design
