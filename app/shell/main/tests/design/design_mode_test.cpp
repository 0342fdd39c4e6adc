// A builder's session in design mode over a copy of the sample, driven only
// through the frame's own commands, the project window's tree and the
// dialogs as they come up: the design environment's command-line start-up,
// a new table made in the table designer, a form with all its fields made
// for it and designed in the form editor, the application tested in user
// mode and back, a new report previewed from its designer, and the window
// configuration that drops what left the project.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/dbtools/table_designer_window.h"
#include "app/forms/controls/inspectable.h"
#include "app/forms/editor/form_editor.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/reports/designer/report_designer.h"
#include "app/reports/preview/preview_windows.h"
#include "app/shell/main/design_start.h"
#include "app/shell/main/runtime_frame.h"
#include "app/shell/main/runtime_start.h"
#include "app/shell/main/tests/sample_frame_fixture.h"
#include "data/components/table.h"
#include "platform/os/text_codec.h"

namespace cvd::shell {
namespace {

namespace fs = std::filesystem;

std::string Ansi(const QString& text) { return os::WideToAnsi(text.toStdU16String()); }

class DesignModeScenario : public TSampleFrameTest {
 protected:
  void SetUp() override {
    TakeLeftQuit();
    UseOwnRuntimeFolder();
    unsetenv("CVD_SELFTEST");
    fs::create_directories(dir.Native("sample"));
    fs::copy(CVD_SAMPLE_DIR "/Beispiel", dir.Native("sample/Beispiel"), fs::copy_options::recursive);
    units = InitUnits(96);
    env.ExecutablePath = dir.Native("sample/corvodb-studio");
    env.AppDataFolder = dir.Native("cfg");
    frame = std::make_unique<TLmxRuntimeFrame>(TRuntimeFrameServices{*units, prompts, shell, clipboard}, env);
  }

  // Each modal dialog that comes up while Run runs goes to Answer, once,
  // which closes it; a dialog it does not know is rejected (and fails the
  // test). The answer runs apart from the timer, so that a dialog it opens
  // in turn is answered too.
  void WithDialogs(const std::function<void()>& run, const std::function<bool(QDialog&)>& answer) {
    QTimer driver;
    driver.setInterval(20);
    std::vector<QPointer<QDialog>> answered;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      QPointer<QDialog> dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible()) return;
      if (std::find(answered.begin(), answered.end(), dialog) != answered.end()) return;
      answered.push_back(dialog);
      QTimer::singleShot(0, dialog, [&answer, dialog] {
        if (dialog && !answer(*dialog)) {
          ADD_FAILURE() << "unexpected dialog " << dialog->metaObject()->className();
          dialog->reject();
        }
      });
    });
    driver.start();
    run();
    driver.stop();
  }

  TFrameEnvironment env;
  TLmxProjectWindowModel& Tree() { return frame->ProjectWindow().Model(); }
  void Select(const std::string& name, int kind) {
    TProjectTreeNode* node = Tree().FindNode(name, kind);
    ASSERT_NE(node, nullptr) << name;
    Tree().Select(node);
  }
  // A frame command as its menu item runs it: after the idle pass.
  void Command(const char* name) {
    frame->Commands().UpdateActions();
    ASSERT_TRUE(frame->Action(name).Enabled()) << name;
    frame->Action(name).Execute();
  }
  std::string Folder() const { return dir.Native("sample/Beispiel"); }
  std::string ConfigFile() { return frame->Lifecycle().ConfigurationFile(); }
  // The entries of the project's configuration file, "name kind design".
  std::vector<std::string> ConfigEntries() {
    TLmxUIConfiguration config;
    LoadConfigurationFile(config, ConfigFile());
    std::vector<std::string> entries;
    for (const auto& entry : config.Entries)
      entries.push_back(entry->ElementName + " " + std::to_string(entry->WindowKind) + " " +
                        std::to_string(entry->DesignFlag));
    return entries;
  }
};

bool Holds(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST_F(DesignModeScenario, ABuilderMakesATableItsFormAndAReportThenTestsTheApplication) {
  // The design environment started with the project as its parameter.
  CommandLineStartUp(*frame, {"sample/Beispiel/Beispiel.cvd"}, dir.Native(""));
  ASSERT_NE(frame->Lifecycle().Project(), nullptr);
  EXPECT_EQ(frame->Mode, 0);
  EXPECT_FALSE(frame->StartedByRuntime);
  EXPECT_FALSE(frame->ProjectTreePanel().isHidden());
  EXPECT_TRUE(frame->isVisible());
  EXPECT_TRUE(frame->ProjectWindow().isVisible());

  // A new table NOTIZ with one column, made in the table designer.
  prompts.Expect(std::optional<QString>(QString::fromStdString(Folder() + "/NOTIZ.dat")));
  prompts.Expect(ui::TModalResult::No);  // no running number
  WithDialogs([&] { Command("ActFileNewTable"); },
              [&](QDialog& dialog) {
                if (auto* designer = dynamic_cast<dbtools::TCvdTableDesignerWindow*>(&dialog)) {
                  designer->findChild<QAction*>(QStringLiteral("AddColumnBtn"))->trigger();
                  designer->findChild<QPushButton*>(QStringLiteral("OkBtn"))->click();
                  return true;
                }
                if (dynamic_cast<dbtools::TTableStructureDifferenceDlg*>(&dialog) != nullptr) {
                  dialog.accept();
                  return true;
                }
                return false;
              });
  TLmxProject& project = *frame->Lifecycle().Project();
  ASSERT_NE(project.FindFamily("NOTIZ"), nullptr) << ::testing::PrintToString(prompts.Prompts());
  data::TCvdTable* notes = frame->Lifecycle().FindProjectTable("NOTIZ");
  ASSERT_NE(notes, nullptr);
  ASSERT_TRUE(notes->Active());
  const std::string column = notes->FieldDefsCvd()[0].Name();

  // "Formular mit Feldern" for it: the form holds the column's field and
  // opens in the form editor, whose designer works.
  Select("NOTIZ", nkTableFolder);
  prompts.Expect(std::optional<QString>(QString::fromStdString(Folder() + "/Notizkarte.frm")));
  Command("ActFileNewForm");
  ASSERT_NE(project.FindElementByCompleteName("NOTIZ.Notizkarte"), nullptr)
      << ::testing::PrintToString(prompts.Prompts());
  auto* editor = dynamic_cast<formeditor::TLmxFormEditorForm*>(frame->ActiveChild());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(Ansi(editor->ElementName), "NOTIZ.Notizkarte");
  EXPECT_EQ(Ansi(editor->windowTitle()), "NOTIZ.Notizkarte [Entwurf]");
  EXPECT_TRUE(editor->DesignerActive());
  EXPECT_EQ(frame->DesignSide().Designer().Active(), editor);
  ASSERT_NE(editor->DataWindow, nullptr);
  ASSERT_FALSE(editor->DataWindow->Form().Controls().empty());

  // An element moved with Ctrl+Right, then saved with the frame's command.
  controls::ILmxMaskControl* moved = editor->DataWindow->Form().Controls().back();
  const std::string movedName = moved->GetLmxName();
  forms::TLmxMask made;
  forms::ReadFormFile(made, Folder() + "/Notizkarte.frm");
  ASSERT_NE(made.FindElement(movedName), nullptr) << movedName;
  const int16_t madeLeft = made.FindElement(movedName)->Left;
  const int left = moved->Widget().x();
  editor->SelectControl(*moved);
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::ControlModifier);
  ASSERT_TRUE(editor->FormDesignerKeyDown(right));
  EXPECT_GT(moved->Widget().x(), left);
  EXPECT_TRUE(editor->IsModified());
  Command("ActFileSave");
  EXPECT_FALSE(editor->IsModified());
  forms::TLmxMask saved;
  forms::ReadFormFile(saved, Folder() + "/Notizkarte.frm");
  EXPECT_NE(forms::DumpMask(saved).find(column), std::string::npos);
  const forms::TLmxMaskElement* stored = saved.FindElement(movedName);
  ASSERT_NE(stored, nullptr) << movedName;
  EXPECT_GT(stored->Left, madeLeft);

  // "Anwendung testen": saved first, then user mode, where a record is
  // entered in the new form; closing the frame goes back to design mode.
  prompts.Expect(ui::TModalResult::Yes);
  Command("ActFileApplicationTest");
  EXPECT_EQ(frame->Mode, 0);
  Command("ActFileApplicationTest");
  ASSERT_NE(frame->Mode, 0) << ::testing::PrintToString(prompts.Prompts());
  window::TLmxDataWindow* user =
      frame->OpenFormElement(*static_cast<TLmxProjectForm*>(project.FindElementByCompleteName("NOTIZ.Notizkarte")));
  ASSERT_NE(user, nullptr);
  EXPECT_FALSE(user->DesignView);
  data::TCvdTable* entered = user->DataSet();
  ASSERT_NE(entered, nullptr);
  entered->Append();
  entered->FieldByName(column).SetAsString("\xC4nderung eins");
  entered->Post();
  EXPECT_EQ(entered->RecordCount(), 1);
  frame->close();
  EXPECT_EQ(frame->Mode, 0);
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(frame->Lifecycle().Project(), &project);

  // A new report for NOTIZ opens in the report designer; its preview runs
  // over the record.
  Select("NOTIZ", nkTableFolder);
  prompts.Expect(std::optional<QString>(QString::fromStdString(Folder() + "/Notizliste.ber")));
  Command("ActFileNewReport");
  auto* designer = dynamic_cast<reports::TLmxReportForm*>(frame->ActiveChild());
  ASSERT_NE(designer, nullptr) << ::testing::PrintToString(prompts.Prompts());
  EXPECT_EQ(Ansi(designer->ElementName), "NOTIZ.Notizliste");
  designer->Action("ActPreview")->Execute();
  auto* preview = dynamic_cast<reports::TLmxReportPreviewForm*>(frame->ActiveChild());
  ASSERT_NE(preview, nullptr) << ::testing::PrintToString(prompts.Prompts());
  EXPECT_FALSE(preview->DesignView);
  data::TCvdTable* shown = frame->Lifecycle().FindProjectTable("NOTIZ");
  shown->Refresh();
  EXPECT_EQ(shown->RecordCount(), 1);

  // Saved with the form editor open: its entry is in the configuration.
  Command("ActFileSaveAll");
  EXPECT_TRUE(Holds(ConfigEntries(), "NOTIZ.Notizkarte 4 1")) << ::testing::PrintToString(ConfigEntries());

  // The form removed while its editor is open: the editor closes, and the
  // form's entries leave the configuration at the next save.
  Select("NOTIZ.Notizkarte", nkForm);
  prompts.Expect(ui::TModalResult::Yes);
  Command("ActFileRemoveFromProject");
  EXPECT_EQ(project.FindElementByCompleteName("NOTIZ.Notizkarte"), nullptr)
      << ::testing::PrintToString(prompts.Prompts());
  EXPECT_EQ(frame->FindChildWindow(QStringLiteral("NOTIZ.Notizkarte"), kWindowForm, true), nullptr);
  Command("ActFileSaveAll");
  for (const std::string& entry : ConfigEntries()) EXPECT_EQ(entry.find("Notizkarte"), std::string::npos) << entry;
  EXPECT_EQ(prompts.AnswersLeft(), 0u);
}

// The runtime copy whose start block has mode 256 (scripts/run --design):
// design mode with the project window, started by the runtime, so closing
// the frame ends the program.
TEST_F(DesignModeScenario, AStartBlockOfMode256OpensDesignModeStartedByTheRuntime) {
  TStartBlock block;
  block.ProjectFileName = "Beispiel\\Beispiel.cvd";
  block.StartMode = 256;
  EXPECT_EQ(RuntimeStartUp(block, dir.Native("sample"), prompts, frame.get()).ExitCode, 0);
  ASSERT_NE(frame->Lifecycle().Project(), nullptr);
  EXPECT_EQ(frame->Mode, 0);
  EXPECT_TRUE(frame->StartedByRuntime);
  EXPECT_TRUE(frame->ProjectWindow().isVisible());
  EXPECT_NE(Tree().FindNode("KUNDEN", nkTableFolder), nullptr);
  EXPECT_TRUE(frame->FrameCloseQuery());

  // The project is among the recent ones of the next run.
  const std::string project = frame->Lifecycle().ProjectFileName;
  frame.reset();
  frame = std::make_unique<TLmxRuntimeFrame>(TRuntimeFrameServices{*units, prompts, shell, clipboard}, env);
  EXPECT_EQ(frame->Commands().History, std::vector<std::string>{project});
}

// An element renamed in the tree keeps its open editor and its entries
// under the new name; a file name change of an element whose window is open
// is refused; without a parameter the frame starts empty in design mode.
TEST_F(DesignModeScenario, RenamesAreFollowedAndAnEmptyStartIsInDesignMode) {
  CommandLineStartUp(*frame, {}, dir.Native(""));
  EXPECT_EQ(frame->Lifecycle().Project(), nullptr);
  EXPECT_EQ(frame->Mode, 0);
  EXPECT_FALSE(frame->ProjectTreePanel().isHidden());

  CommandLineStartUp(*frame, {dir.Native("sample/Beispiel/Beispiel.cvd"), "/x"}, "");
  ASSERT_NE(frame->Lifecycle().Project(), nullptr);
  EXPECT_EQ(frame->Mode, 0);
  TLmxProject& project = *frame->Lifecycle().Project();
  TLmxProjectElement* form = nullptr;
  for (size_t i = 0; form == nullptr && i < project.FamilyCount(); ++i)
    for (size_t j = 0; form == nullptr && j < project.GetFamily(i)->ElementCount(); ++j)
      if (project.GetFamily(i)->GetElement(j)->Kind() == kKindForm) form = project.GetFamily(i)->GetElement(j);
  ASSERT_NE(form, nullptr);
  const std::string oldName = form->GetCompleteName();
  Select(oldName, nkForm);
  Command("ActEditEdit");
  auto* editor = dynamic_cast<formeditor::TLmxFormEditorForm*>(frame->ActiveChild());
  ASSERT_NE(editor, nullptr) << ::testing::PrintToString(prompts.Prompts());
  frame->WindowConfigurations.MoveToFront(TLmxUIConfiguration::CreateConfiguration(kWindowForm, 0))->ElementName =
      oldName;

  ASSERT_TRUE(Tree().RenameNode(Tree().Selected(), "Umbenannt"));
  const std::string newName = form->Family()->Name + ".Umbenannt";
  EXPECT_EQ(Ansi(editor->ElementName), newName);
  EXPECT_EQ(Ansi(editor->windowTitle()), newName + " [Entwurf]");
  EXPECT_NE(frame->WindowConfigurations.FindConfiguration(newName, kWindowForm, 0), nullptr);
  EXPECT_EQ(frame->WindowConfigurations.FindConfiguration(oldName, kWindowForm, 0), nullptr);

  bool allow = true;
  Tree().Events.OnFileNameChanging(newName, allow, Folder() + "/anders.frm", nkForm);
  EXPECT_FALSE(allow) << "its editor writes the old file";
  ASSERT_TRUE(frame->CloseChild(*editor));
  QApplication::processEvents();
  allow = true;
  Tree().Events.OnFileNameChanging(newName, allow, Folder() + "/anders.frm", nkForm);
  EXPECT_TRUE(allow);
}

// The customer card opened by "Entwerfen": its inspector offers the
// project's tables, the order grid's own indexes and its masters, and
// removes the embedded logo; the project window asks the database whether
// a new table's name is taken.
TEST_F(DesignModeScenario, TheFormEditorsInspectorListsWhatTheProjectAndTheFormHold) {
  CommandLineStartUp(*frame, {"sample/Beispiel/Beispiel.cvd"}, dir.Native(""));
  ASSERT_NE(frame->Lifecycle().Project(), nullptr);
  Select("KUNDEN.Kunden", nkForm);
  Command("ActEditEdit");
  auto* editor = dynamic_cast<formeditor::TLmxFormEditorForm*>(frame->ActiveChild());
  ASSERT_NE(editor, nullptr) << ::testing::PrintToString(prompts.Prompts());
  ASSERT_NE(editor->DataWindow, nullptr);
  auto inspectable = [&](const char* name) {
    auto* control =
        dynamic_cast<controls::ILmxInspectable*>(editor->DataWindow->Form().FindControl(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  };

  controls::ILmxInspectable* grid = inspectable("AuftraegeGrid");
  ASSERT_NE(grid, nullptr);
  const std::vector<std::string> tables = grid->GetValuesList("TableName");
  EXPECT_TRUE(Holds(tables, "AUFTRAEGE") && Holds(tables, "KUNDEN")) << ::testing::PrintToString(tables);
  // Over a table of its own, the grid has an order of its own.
  EXPECT_EQ(grid->GetButtonType("Sorting"), ui::TButtonType::btDropDown);
  const std::vector<std::string> orders = grid->GetValuesList("Sorting");
  ASSERT_GT(orders.size(), 1u);
  EXPECT_EQ(orders.front(), "");
  const std::vector<std::string> masters = grid->GetValuesList("MasterName");
  EXPECT_EQ(masters, (std::vector<std::string>{"", "Formular"})) << "the card holds no other grid";

  controls::ILmxInspectable* lookup = inspectable("OrtLookup");
  ASSERT_NE(lookup, nullptr);
  EXPECT_FALSE(lookup->GetReadOnly("LookupTable")) << "a lookup of an input field chooses its table";
  EXPECT_TRUE(Holds(lookup->GetValuesList("LookupTable"), "KUNDEN"));
  // KUNDEN's indexes, by name.
  EXPECT_TRUE(Holds(lookup->GetValuesList("LookupIndexName"), "ix_Name"))
      << ::testing::PrintToString(lookup->GetValuesList("LookupIndexName"));

  controls::ILmxInspectable* logo = inspectable("Logo");
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->Published().Get("Picture"), "Eingebettet");
  EXPECT_TRUE(logo->SetValue("Picture", ""));
  EXPECT_EQ(logo->Published().Get("Picture"), "");

  EXPECT_TRUE(Tree().Tables.TableExists(Folder() + "/KUNDEN.dat"));
  EXPECT_FALSE(Tree().Tables.TableExists(Folder() + "/NEU.dat"));
  EXPECT_TRUE(Holds(Tree().Tables.TableNames(), "KUNDEN.dat") || Holds(Tree().Tables.TableNames(), "KUNDEN"))
      << ::testing::PrintToString(Tree().Tables.TableNames());
}

}  // namespace
}  // namespace cvd::shell
