#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/labels.h"
#include "app/forms/window/grid_format_dialog.h"
#include "app/forms/window/table_window.h"
#include "app/shell/main/runtime_frame.h"
#include "app/dbtools/data_model_window.h"
#include "app/dbtools/table_structure_form.h"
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

  // The title of the modal window Show brings up (closed at once).
  static QString ModalShownBy(const std::function<void()>& show) {
    QString shown;
    QTimer::singleShot(0, [&shown] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        shown = modal->windowTitle().isEmpty() ? QString::fromLatin1(modal->metaObject()->className())
                                               : modal->windowTitle();
        modal->close();
      }
    });
    show();
    return shown;
  }
  app::TLmxStandardForm* ChildOfKind(int kind) {
    for (int i = 0; i < frame->ChildCount(); ++i)
      if (frame->Child(i)->WindowKind == kind) return frame->Child(i);
    return nullptr;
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
  // The database tools.
  EXPECT_TRUE(w->Tools.ImportRecords && w->Tools.ExportRecords && w->Tools.ShowStatistics && w->Tools.ShowUsage &&
              w->Tools.ShowTableStructure);
  // The statistics window comes up modally over the window's table, the
  // structure window beside it, with a line per column.
  EXPECT_FALSE(ModalShownBy([&] { w->Tools.ShowStatistics(*w); }).isEmpty());
  w->Tools.ShowTableStructure(*w);
  dbtools::TLmxTableStructureForm* structure = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* found = dynamic_cast<dbtools::TLmxTableStructureForm*>(top)) structure = found;
  ASSERT_NE(structure, nullptr);
  EXPECT_EQ(structure->windowTitle(), QStringLiteral("KUNDEN"));
  EXPECT_EQ(structure->ColumnsListView().topLevelItemCount(), w->DataSet()->FieldDefsCvd().Count());
  EXPECT_EQ(structure->ColumnsListView().topLevelItem(0)->text(0),
            QString::fromStdString(w->DataSet()->FieldDefsCvd().Items(0).Name()));
  structure->close();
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

TEST_F(RuntimeFrameScripts, ATableWindowOpensFromTheProjectTreeAndComesBackWithItsLayout) {
  TLmxProjectFamily* kunden = frame->Lifecycle().Project()->FindFamily("KUNDEN");
  ASSERT_NE(kunden, nullptr);
  auto* w = dynamic_cast<window::TLmxTableWindow*>(frame->OpenTableElement(*kunden));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle(), QStringLiteral("KUNDEN"));
  ASSERT_NE(w->Grid(), nullptr);
  EXPECT_TRUE(w->StandardLayout);
  EXPECT_TRUE(static_cast<bool>(w->Tools.ShowTableStructure));
  // Opening it again activates the open one.
  EXPECT_EQ(frame->OpenTableElement(*kunden), w);
  EXPECT_EQ(frame->ChildCount(), 1);

  controls::TLmxDataGrid& grid = *w->Grid();
  const std::string second = grid.GridColumn(1).FormatControl->Caption();
  grid.View().horizontalHeader()->moveSection(1, 0);
  grid.View().horizontalHeader()->resizeSection(grid.View().horizontalHeader()->logicalIndex(0), 133);
  ASSERT_TRUE(w->LayoutChanged);
  const int width = grid.GetColumnWidth(0);
  EXPECT_EQ(width, 133);
  ASSERT_TRUE(frame->CloseChild(*w));
  QCoreApplication::processEvents();
  ASSERT_EQ(ChildOfKind(kWindowTable), nullptr);
  // The stored widths are those the grid showed, though its data set
  // closed before the window stored them.
  auto* saved = dynamic_cast<TLmxTableWindowConfiguration*>(
      frame->WindowConfigurations.FindConfiguration("KUNDEN", kWindowTable, 0));
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(saved->GridFormats.Formats.size(), 1u);
  EXPECT_EQ(saved->GridFormats.Formats[0]->Columns.at(0).Width, 133);
  EXPECT_GT(saved->LayoutForm->PageCount(), 0u);

  auto* again = dynamic_cast<window::TLmxTableWindow*>(frame->OpenTableElement(*kunden));
  ASSERT_NE(again, nullptr);
  ASSERT_NE(again->Grid(), nullptr);
  EXPECT_FALSE(again->StandardLayout);
  EXPECT_EQ(again->Grid()->GridColumn(0).FormatControl->Caption(), second);
  EXPECT_EQ(again->Grid()->GetColumnWidth(0), 133);
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});
}

// A formula column added through the format dialog computes its value
// for every row through the project's scripting.
TEST_F(RuntimeFrameScripts, AFormulaColumnOfATableWindowComputesEveryRow) {
  TLmxProjectFamily* kunden = frame->Lifecycle().Project()->FindFamily("KUNDEN");
  ASSERT_NE(kunden, nullptr);
  auto* w = dynamic_cast<window::TLmxTableWindow*>(frame->OpenTableElement(*kunden));
  ASSERT_NE(w, nullptr);
  window::TLmxDataGridFormatDialog& dialog = w->FormatDialog();
  w->RunModal = [&](QDialog&) {
    dialog.InsertFormula();
    if (auto* formula = dynamic_cast<controls::TLmxFormulaLabel*>(dialog.Entries().back()->EditControl))
      formula->SetFormula("$Name");
    return static_cast<int>(QDialog::Accepted);
  };
  w->ActViewGridFormatExecute();
  controls::TLmxDataGrid& grid = *w->Grid();
  const int formula = grid.ColumnCount() - 1;
  int name = -1;
  for (int i = 0; i < grid.ColumnCount(); ++i)
    if (grid.GridColumn(i).EditControl->GetDataField() == "Name") name = i;
  ASSERT_GE(name, 0);
  for (int row = 0; row < 3; ++row) {
    EXPECT_FALSE(grid.Model().index(row, name).data().toString().isEmpty());
    EXPECT_EQ(grid.Model().index(row, formula).data().toString(), grid.Model().index(row, name).data().toString())
        << row;
  }
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});
}

// The self-test's step of the card form: its AUFTRAEGE grid shows the
// orders of the customer shown, as many as the table holds for him.
TEST_F(RuntimeFrameScripts, TheCardFormsOrdersGridShowsTheCustomersOrders) {
  Run("OpenForm(\"KUNDEN.Kunden\")");
  auto* w = dynamic_cast<window::TLmxDataWindow*>(frame->Child(0));
  ASSERT_NE(w, nullptr);
  auto* grid = dynamic_cast<controls::TLmxDataGrid*>(w->FindControl("AuftraegeGrid"));
  ASSERT_NE(grid, nullptr);
  db::TDataSet* orders = grid->GetDataSource() != nullptr ? grid->GetDataSource()->DataSet() : nullptr;
  ASSERT_NE(orders, nullptr);
  data::TCvdTable* all = frame->Lifecycle().FindProjectTable("AUFTRAEGE");
  ASSERT_NE(all, nullptr);
  if (!all->Active()) all->Open();
  std::map<int, int> expected;
  for (all->First(); !all->Eof(); all->Next()) ++expected[all->FieldByName("KdNr").AsInteger()];
  db::TDataSet& customers = *w->DataSet();
  int withOrders = 0;
  customers.First();
  for (int i = 0; i < 5 && !customers.Eof(); ++i, customers.Next()) {
    const int nr = customers.FieldByName("Nr").AsInteger();
    int shown = 0;
    for (orders->First(); !orders->Eof(); orders->Next()) {
      EXPECT_EQ(orders->FieldByName("KdNr").AsInteger(), nr);
      ++shown;
    }
    EXPECT_EQ(shown, expected[nr]) << "customer " << nr;
    EXPECT_EQ(grid->Model().rowCount(), std::min(shown, grid->Model().VisibleRows())) << "customer " << nr;
    if (shown > 0) ++withOrders;
  }
  EXPECT_GT(withOrders, 0);
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});
}

// The project tree's nodes open their windows: the data model's and a
// table's.
TEST_F(RuntimeFrameScripts, TheProjectTreeOpensTheDataModelAndTableWindows) {
  TLmxProjectWindowModel& tree = frame->ProjectWindow().Model();
  std::vector<TProjectTreeNode*> open{tree.Root()}, wanted;
  while (!open.empty()) {
    TProjectTreeNode* node = open.back();
    open.pop_back();
    if (node == nullptr) continue;
    if (node->Kind == nkDataModel || (node->Kind == nkTable && node->Text == "KUNDEN")) wanted.push_back(node);
    for (size_t i = 0; i < node->ChildCount(); ++i) open.push_back(node->Child(i));
  }
  ASSERT_EQ(wanted.size(), 2u);
  for (TProjectTreeNode* node : wanted) {
    tree.Select(node);
    frame->OpenElement();
  }
  EXPECT_NE(ChildOfKind(kWindowDataModel), nullptr);
  ASSERT_NE(ChildOfKind(kWindowTable), nullptr);
  EXPECT_EQ(ChildOfKind(kWindowTable)->windowTitle(), QStringLiteral("KUNDEN"));
  EXPECT_EQ(frame->ChildCount(), 2);
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});
}

TEST_F(RuntimeFrameScripts, TheDataModelOpensOverTheProjectTables) {
  const int32_t id = frame->ElementWindows().OpenElementWindow("", kWindowDataModel, false);
  ASSERT_NE(id, 0);
  auto* model = dynamic_cast<dbtools::TDataModelFrm*>(frame->ChildOf(id));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->windowTitle(), QStringLiteral("Datenmodell"));
  EXPECT_EQ(model->Frames().size(), frame->Lifecycle().ProjectTables().size());
  ASSERT_FALSE(model->Frames().empty());
  // The structure is the table designer's, which takes tables up to level
  // 3 and refuses the others.
  for (dbtools::TTableElementsFrm* f : model->Frames())
    if (f->Table()->TableLevel > 3) prompts.Expect(ui::TModalResult::Ok);
  for (dbtools::TTableElementsFrm* f : model->Frames()) {
    model->SelectFrame(f);
    const QString shown = ModalShownBy([&] { model->Action("ActViewTableStructure")->trigger(); });
    if (f->Table()->TableLevel <= 3)
      EXPECT_EQ(shown, QStringLiteral("CorvoDB Tabellen Designer")) << f->Table()->GetBaseTableName();
    else
      EXPECT_TRUE(shown.isEmpty()) << f->Table()->GetBaseTableName();
  }
  for (const std::string& p : prompts.Prompts()) EXPECT_NE(p.find("Version must be between 1 and 3."), std::string::npos) << p;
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
