#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenuBar>

#include <filesystem>
#include <memory>
#include <string>

#include "app/shell/main/runtime_frame.h"
#include "platform/ipc/dde_client.h"
#include "engine/foundation/testing/temp_directory.h"
#include "modules/scripting/scripting.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {
namespace {

namespace fs = std::filesystem;

// The built sample opened by the runtime frame in user mode; scripts run as
// the project's table module runs them.
class RuntimeFrameScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sample's self-test stays quiet.
    unsetenv("CVD_SELFTEST");
    // The frame's IPC service lives in the test's own runtime folder.
    fs::create_directory(dir.Native("run"));
    fs::permissions(dir.Native("run"), fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", dir.Native("run").c_str(), 1);
    fs::copy(CVD_SAMPLE_DIR, dir.Native("sample"), fs::copy_options::recursive);
    units = InitUnits(96);
    TFrameEnvironment env;
    env.ExecutablePath = dir.Native("sample/corvodb-runtime");
    env.AppDataFolder = dir.Native("cfg");
    frame = std::make_unique<TLmxRuntimeFrame>(TRuntimeFrameServices{*units, prompts, shell, clipboard}, env);
    frame->SetStartMode(2, true);
    ASSERT_TRUE(frame->OpenProject(dir.Native("sample/Beispiel/Beispiel.cvd"), TSecretText(), 0));
    ASSERT_NE(frame->Lifecycle().Project(), nullptr);
  }
  void TearDown() override { frame.reset(); }

  // Runs Statement in the program module of KUNDEN.
  void Run(const std::string& statement) {
    TLmxProjectLifecycle& life = frame->Lifecycle();
    const TLmxProjectFamily* kunden = life.Project()->FindFamily("KUNDEN");
    ASSERT_NE(kunden, nullptr);
    scripting::TCvdMelloModule module;
    module.Scripting = &life.Scripting();
    module.DatabaseName = life.ProjectDb().DatabaseName();
    module.FileName = os::EngineName(kunden->GetTableModule()->FileName);
    module.PrimaryTable = life.FindProjectTable("KUNDEN");
    module.EnsureProgram();
    for (const char* table : {"KUNDEN", "AUFTRAEGE", "ARTIKEL", "STICHWORTE"})
      if (data::TCvdTable* t = life.FindProjectTable(table); t != nullptr && t->CursorHandle > 0)
        module.AddCursorHandle(t->CursorHandle);
    frame->RunMacro(module, statement);
  }
  std::string OpenFormNames() {
    std::string names;
    for (int i = 0; i < frame->ChildCount(); ++i)
      if (auto* w = dynamic_cast<window::TLmxDataWindow*>(frame->Child(i)))
        names += os::WideToAnsi(w->ElementName.toStdU16String()) + ";";
    return names;
  }

  testing_support::TTempDirectory dir;
  ui::testing::ScriptedPromptService prompts;
  ui::testing::FakeShell shell;
  ui::testing::FakeClipboard clipboard;
  std::unique_ptr<TRuntimeUnits> units;
  std::unique_ptr<TLmxRuntimeFrame> frame;
};

TEST_F(RuntimeFrameScripts, OpenFormOpensTheFormsDataWindowAndFindDataWndFindsIt) {
  Run("OpenForm(\"KUNDEN.Kunden\")");
  ASSERT_EQ(OpenFormNames(), "KUNDEN.Kunden;");
  auto* w = dynamic_cast<window::TLmxDataWindow*>(frame->Child(0));
  ASSERT_NE(w, nullptr);
  // The frame's hooks are in the window.
  EXPECT_TRUE(static_cast<bool>(w->Hooks.OnRunMacro));
  EXPECT_TRUE(static_cast<bool>(w->Hooks.OnOpenLinkedForm));
  // The database tools but the structure, whose window does not exist yet.
  EXPECT_TRUE(w->Tools.ImportRecords && w->Tools.ExportRecords && w->Tools.ShowStatistics && w->Tools.ShowUsage);
  EXPECT_FALSE(static_cast<bool>(w->Tools.ShowTableStructure));
  // The statistics window comes up modally over the window's table.
  QString shown;
  QTimer::singleShot(0, [&shown] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      shown = QString::fromLatin1(modal->metaObject()->className());
      modal->close();
    }
  });
  w->Tools.ShowStatistics(*w);
  EXPECT_FALSE(shown.isEmpty());
  const int32_t id = frame->FindDataWindow(*FindFormElement(*frame->Lifecycle().Project(), "KUNDEN.Kunden"), "");
  EXPECT_GT(id, 0);
  EXPECT_EQ(frame->DataWindowOf(id), w);

  // OpenForm with an open window activates it; a second window opens
  // otherwise.
  Run("ActivateForm(\"KUNDEN.Kunden\")");
  EXPECT_EQ(OpenFormNames(), "KUNDEN.Kunden;");
  Run("OpenForm(\"AUFTRAEGE.Auftraege\")");
  EXPECT_EQ(OpenFormNames(), "KUNDEN.Kunden;AUFTRAEGE.Auftraege;");
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});
}

// The user-mode frame shows the current data window's menu in its own menu
// bar, and its own menus again once the window is gone; every window shows
// its expression errors in the frame's one dialog.
TEST_F(RuntimeFrameScripts, TheCurrentDataWindowsMenuStandsInTheFrame) {
  auto captions = [](const QMenuBar& bar) {
    QStringList list;
    for (QAction* action : bar.actions()) list << action->text();
    return list;
  };
  const QStringList own = captions(*frame->menuBar());
  Run("OpenForm(\"KUNDEN.Kunden\")");
  auto* w = dynamic_cast<window::TLmxDataWindow*>(frame->Child(0));
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->CurrentMenu(), nullptr);
  EXPECT_EQ(w->CurrentMenu(), &w->Resource().UserModeMenu);
  QStringList expected;
  for (const ui::TMenuItem& item : w->CurrentMenu()->Items) expected << item.Caption;
  EXPECT_FALSE(expected.isEmpty());
  EXPECT_EQ(captions(*frame->menuBar()), expected);
  EXPECT_TRUE(w->Resource().MenuBar->isHidden());
  EXPECT_EQ(w->ExpressionErrors, &frame->ExpressionErrors());
  // The window is a topic of the application's service under its caption.
  ASSERT_NE(frame->DdeServer(), nullptr);
  {
    ipc::TDdeClientConv client;
    client.OnIdle = [&] { frame->DdeServer()->ProcessPending(0); };
    std::string problem;
    ASSERT_TRUE(client.Open("corvodb-runtime", w->windowTitle().toStdString(), problem)) << problem;
    EXPECT_TRUE(client.RequestData("KUNDEN.Name").has_value());
  }
  QPointer<QWidget> gone(w);
  EXPECT_TRUE(frame->CloseChild(*w));
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(frame->ChildCount(), 0);
  EXPECT_TRUE(gone.isNull());
  EXPECT_EQ(captions(*frame->menuBar()), own);
}

TEST_F(RuntimeFrameScripts, EndProgClosesTheFrameWritingItsSettings) {
  frame->ShowFrame();
  Run("OpenForm(\"KUNDEN.Kunden\")");
  ASSERT_TRUE(frame->isVisible());
  Run("EndProg");
  EXPECT_TRUE(frame->Lifecycle().EndProgram);
  for (int i = 0; i < 20 && frame->isVisible(); ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(frame->isVisible());
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});
  // The frame writes its settings as it goes.
  const std::string settings = frame->SettingsFile();
  frame.reset();
  EXPECT_TRUE(fs::exists(settings)) << settings;
}

}  // namespace
}  // namespace cvd::shell
