// The module window offscreen: its action table and menus, the module file
// name, the close question (save, then compile; a failed compile keeps the
// window), the overrides the frame calls.
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtWidgets/QToolBar>

#include <fstream>
#include <iterator>

#include "app/source/module_form.h"
#include "app/source/source_editor.h"
#include "modules/scripting/scripting.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::design {
namespace {

using ui::TModalResult;
using ui::testing::ScriptedPromptService;

// Row i of the table is compared with action i, so the window must create its actions in table
// order. The size assertion comes first to keep the loop within both lists.
TEST(ModuleForm, ActionTableMenusAndToolBar) {
  ScriptedPromptService prompts;
  TLmxModuleForm form(prompts);
  auto table = ModuleActions();
  ASSERT_EQ(form.ModuleActionList.Actions().size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const auto* action = form.ModuleActionList.Actions()[i];
    EXPECT_EQ(action->QtAction()->objectName().toStdString(), table[i].Name);
    EXPECT_EQ(action->Caption().toStdString(), table[i].Caption);
    EXPECT_EQ(action->Hint().toStdString(), table[i].Hint);
    EXPECT_EQ(action->ShortCuts().value(0), QKeySequence(QString::fromUtf8(table[i].ShortCut.data(),
                                                                            static_cast<qsizetype>(table[i].ShortCut.size()))))
        << table[i].Name;
  }
  EXPECT_EQ(form.Action("ActModuleCompile")->Caption(), QStringLiteral("&Übersetzen"));
  // The table keeps a menu shortcut apart from the ShortCut compared in the loop, so a change to
  // one does not reach the other.
  EXPECT_EQ(table[3].MenuShortCut, "Shift+F9");
  EXPECT_EQ(form.Action("EditUnIndentLines")->ShortCuts().value(0), QKeySequence(QStringLiteral("Ctrl+U")));
  ASSERT_EQ(form.ModuleMenu.Items.size(), 3u);
  EXPECT_EQ(form.ModuleMenu.Items[0].Caption, QStringLiteral("&Bearbeiten"));
  EXPECT_EQ(form.ModuleMenu.Items[0].GroupIndex, 2);
  EXPECT_EQ(form.ModuleMenu.Items[1].GroupIndex, 3);
  // The menu entry points at the same action object that Action finds by name, so its state is
  // shared and not copied.
  EXPECT_EQ(form.ModuleMenu.Items[2].Items[0].Action, form.Action("ActModuleRunProcedure"));
  EXPECT_EQ(form.ToolBar->actions().size(), 16);
  EXPECT_EQ(form.GetToolBar(), form.ToolBar);
  EXPECT_EQ(form.GetStatusBar(), form.SourceEditor->SourceEditorStatusBar);
  EXPECT_EQ(form.WindowKind, 5);

  app::TLmxFormConfiguration config;
  form.StoreConfiguration(config, true);
  EXPECT_EQ(config.DesignFlag, 1);

  int runs = 0;
  // The handler receives the window as sender, not the action that was executed.
  form.OnRunProcedure = [&](QObject* sender) {
    EXPECT_EQ(sender, &form);
    ++runs;
  };
  form.Action("ActModuleRunProcedure")->Execute();
  EXPECT_EQ(runs, 1);
}

// The extension is recognised in any letter case and its spelling kept. As "/p/a.module/x" shows,
// ".mod" within a directory name also keeps the name from being extended.
TEST(ModuleForm, FileNameGetsTheExtensionOnce) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {{"/p/KUNDEN", "/p/KUNDEN.mod"}, {"/p/KUNDEN.MOD", "/p/KUNDEN.MOD"},
               {"/p/kunden.mod", "/p/kunden.mod"}, {"/p/a.module/x", "/p/a.module/x"}, {"", ".mod"}};
  for (const auto& c : cases) EXPECT_EQ(ModuleFileName(c.name), c.file) << c.name;
}

// Gives each test a fresh module file and a window that has loaded it. The compile handler answers
// with compileSucceeds, so a test picks success or failure before it calls Close.
class ModuleFormClose : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.path().toStdString() + "/KUNDEN";
    // The file has to exist before Load, and the temporary stream closes at the end of this
    // statement, so its content is complete by then.
    std::ofstream(path + ".mod", std::ios::binary) << "procedure Start\r\nendproc\r\n";
    form->ModuleName = QStringLiteral("KUNDEN");
    form->SetFileName(path);
    form->Load();
    form->OnCompile = [this](QObject*, bool& success) {
      // Stores the bytes on disk at the time of the compile, which proves that saving came first.
      compiled.push_back(Read());
      success = compileSucceeds;
    };
    form->show();
  }
  // Binary mode leaves CR LF untouched, so the tests can compare exact bytes.
  std::string Read() const {
    std::ifstream in(path + ".mod", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void Change() { form->SourceEditor->MemoEditor->appendPlainText(QStringLiteral("..neu")); }

  QTemporaryDir dir;
  std::string path;
  ScriptedPromptService prompts;
  // Built with prompts and therefore declared after it: members are destroyed in reverse order, so
  // the form is gone before the service it asks.
  std::unique_ptr<TLmxModuleForm> form = std::make_unique<TLmxModuleForm>(prompts);
  std::vector<std::string> compiled;
  bool compileSucceeds = true;
};

// Nothing has been compiled at this point, yet closing does not compile either: only a change
// brings up the question and what follows from it.
TEST_F(ModuleFormClose, UnchangedClosesWithoutAsking) {
  EXPECT_FALSE(form->IsModified());
  // Loading told the script module its file.
  EXPECT_EQ(form->CvdMelloModule->FileName, path + ".mod");
  EXPECT_TRUE(form->Close());
  EXPECT_TRUE(prompts.Prompts().empty());
  EXPECT_TRUE(compiled.empty());
}

TEST_F(ModuleFormClose, YesSavesThenCompilesAndAFailedCompileKeepsTheWindow) {
  Change();
  compileSucceeds = false;
  prompts.Expect(TModalResult::Yes);
  EXPECT_FALSE(form->Close());
  EXPECT_EQ(prompts.Prompts().at(0),
            "MessageBox Bestätigen: KUNDEN wurde geändert\r\nMöchten Sie das geänderte Modul speichern?");
  const std::string saved = "procedure Start\r\nendproc\r\n..neu\r\n";
  EXPECT_EQ(compiled, std::vector<std::string>{saved});  // compiled what was saved
  EXPECT_TRUE(form->isVisible());
  // Saving has already cleared the modified state although the compile failed. Without the Change
  // below, the next Close would find nothing to ask about.
  EXPECT_FALSE(form->IsModified());

  Change();
  compileSucceeds = true;
  prompts.Expect(TModalResult::Yes);
  EXPECT_TRUE(form->Close());
  // One compile for each Yes: the failed one and the one that let the window close.
  EXPECT_EQ(compiled.size(), 2u);
}

// Cancel leaves both the window and the unsaved text, so the second Close asks again without a new
// change. No then closes it with the file as SetUp wrote it and no compile.
TEST_F(ModuleFormClose, CancelKeepsAndNoDiscards) {
  Change();
  prompts.Expect(TModalResult::Cancel);
  EXPECT_FALSE(form->Close());
  EXPECT_TRUE(form->IsModified());
  prompts.Expect(TModalResult::No);
  EXPECT_TRUE(form->Close());
  EXPECT_EQ(Read(), "procedure Start\r\nendproc\r\n");
  EXPECT_TRUE(compiled.empty());
}

}  // namespace
}  // namespace cvd::design
