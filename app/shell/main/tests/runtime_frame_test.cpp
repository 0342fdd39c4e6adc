#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QRadioButton>

#include <filesystem>
#include <memory>
#include <string>

#include "app/shell/main/runtime_frame.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/controls/structure.h"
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

// The sample's card: two form pages with their tabs, opened on the first;
// its radio group shows its three buttons side by side; the global
// functions past ":LmxGlobal"'s own reach the active window's methods, the
// record ones through the controller.
TEST_F(RuntimeFrameScripts, TheKundenCardShowsItsTabsAndTheGlobalFunctionsReachItsMethods) {
  frame->ShowFrame();
  Run("OpenForm(\"KUNDEN.Kunden\")");
  // The frame shown has opened the project's start forms already: the new
  // window is the active one.
  auto* w = dynamic_cast<window::TLmxDataWindow*>(frame->ActiveChild());
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->PageControl(), nullptr);
  EXPECT_TRUE(w->PageControl()->ShowTabs());
  EXPECT_EQ(w->PageControl()->ActivePage(), 0);
  EXPECT_EQ(w->TablePage, 0);
  controls::ILmxMaskControl* radio = w->FindControl("KategorieRadio");
  ASSERT_NE(radio, nullptr);
  w->PageControl()->SetActivePage(1);
  const QList<QRadioButton*> buttons = radio->Widget().findChildren<QRadioButton*>();
  ASSERT_EQ(buttons.size(), 3);
  for (int i = 0; i < buttons.size(); ++i) {
    EXPECT_TRUE(radio->Widget().rect().contains(buttons[i]->geometry())) << i;
    for (int j = i + 1; j < buttons.size(); ++j)
      EXPECT_FALSE(buttons[i]->geometry().intersects(buttons[j]->geometry())) << i << " " << j;
  }
  Run("ShowRec(3)");
  EXPECT_EQ(w->DataSet()->GetRecordNumber(), 3);
  Run("ViewFirstPage");
  EXPECT_EQ(w->PageControl()->ActivePage(), 0);
  Run("Weiterbl\xE4ttern");
  EXPECT_EQ(w->PageControl()->ActivePage(), 1);
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});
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
