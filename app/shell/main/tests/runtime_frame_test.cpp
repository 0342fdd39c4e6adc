#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/reports/preview/print_dialog.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/image.h"
#include "app/dbtools/info_windows.h"
#include "app/forms/controls/labels.h"
#include "app/forms/window/grid_format_dialog.h"
#include "app/forms/window/table_window.h"
#include "app/shell/main/runtime_frame.h"
#include "app/shell/main/tests/sample_frame_fixture.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/controls/structure.h"
#include "app/dbtools/data_model_window.h"
#include "app/dbtools/structure_windows.h"
#include "platform/ipc/dde_client.h"
#include "data/components/table.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/session/api/cvd_eng.h"
#include "modules/scripting/scripting.h"
#include "platform/odbc/testing/sqlite_dsn.h"
#include "platform/os/path.h"
#include "platform/os/text_codec.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {
namespace {

namespace fs = std::filesystem;

// The built sample opened by the runtime frame in user mode; scripts run as
// the project's table module runs them.
class RuntimeFrameScripts : public TSampleFrameTest {
 protected:
  void SetUp() override {
    UseOwnRuntimeFolder();
    OpenSample(2, true);
  }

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

  static std::string FileText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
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
};

TEST_F(RuntimeFrameScripts, OpenFormOpensTheFormsDataWindowAndFindDataWndFindsIt) {
  Run("OpenForm(\"KUNDEN.Kunden\")");
  ASSERT_EQ(OpenFormNames(), "KUNDEN.Kunden;");
  auto* w = dynamic_cast<window::TLmxDataWindow*>(frame->Child(0));
  ASSERT_NE(w, nullptr);
  // The frame's hooks are in the window.
  EXPECT_TRUE(static_cast<bool>(w->Frame.Hooks.OnRunMacro));
  EXPECT_TRUE(static_cast<bool>(w->Frame.Hooks.OnOpenLinkedForm));
  // The database tools.
  EXPECT_TRUE(w->Frame.Tools.ImportRecords && w->Frame.Tools.ExportRecords &&
              w->Frame.Tools.ShowStatistics && w->Frame.Tools.ShowUsage &&
              w->Frame.Tools.ShowTableStructure);
  // The statistics window comes up modally over the window's table, the
  // structure window beside it, with a line per column.
  EXPECT_FALSE(ModalShownBy([&] { w->Frame.Tools.ShowStatistics(*w); }).isEmpty());
  w->Frame.Tools.ShowTableStructure(*w);
  dbtools::TLmxTableStructureForm* structure = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* found = dynamic_cast<dbtools::TLmxTableStructureForm*>(top)) structure = found;
  ASSERT_NE(structure, nullptr);
  EXPECT_EQ(structure->windowTitle(), QStringLiteral("KUNDEN"));
  EXPECT_EQ(structure->ColumnsListView->model()->rowCount(), w->DataSet()->FieldDefsCvd().Count());
  EXPECT_EQ(structure->ColumnsListView->model()->index(0, 0).data().toString(),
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

TEST_F(RuntimeFrameScripts, TheControlsUseTheFramesDialogsClipboardAndSoundWhileItLives) {
  const controls::TLmxControls& unit = units->Controls;
  EXPECT_EQ(unit.Prompts, &prompts);
  EXPECT_EQ(unit.Clipboard, &clipboard);
  EXPECT_NE(unit.Sound, nullptr);
  frame.reset();
  EXPECT_EQ(unit.Prompts, nullptr);
  EXPECT_EQ(unit.Clipboard, nullptr);
  EXPECT_EQ(unit.Sound, nullptr);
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
  ASSERT_NE(w->Form().PageControl(), nullptr);
  EXPECT_TRUE(w->Form().PageControl()->ShowTabs());
  EXPECT_EQ(w->Form().PageControl()->ActivePage(), 0);
  EXPECT_EQ(w->State().TablePage, 0);
  controls::ILmxMaskControl* radio = w->Form().FindControl("KategorieRadio");
  ASSERT_NE(radio, nullptr);
  w->Form().PageControl()->SetActivePage(1);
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
  EXPECT_EQ(w->Form().PageControl()->ActivePage(), 0);
  Run("Weiterbl\xE4ttern");
  EXPECT_EQ(w->Form().PageControl()->ActivePage(), 1);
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
  EXPECT_TRUE(static_cast<bool>(w->Frame.Tools.ShowTableStructure));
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
  auto* grid = dynamic_cast<controls::TLmxDataGrid*>(w->Form().FindControl("AuftraegeGrid"));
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
  auto* model = dynamic_cast<dbtools::TDataModelFrm*>(frame->ActiveChild());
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
  ASSERT_NE(w->Commands().CurrentMenu(), nullptr);
  EXPECT_EQ(w->Commands().CurrentMenu(), &w->Commands().Resource().UserModeMenu);
  QStringList expected;
  for (const ui::TMenuItem& item : w->Commands().CurrentMenu()->Items) expected << item.Caption;
  EXPECT_FALSE(expected.isEmpty());
  EXPECT_EQ(captions(*frame->menuBar()), expected);
  EXPECT_TRUE(w->Commands().Resource().MenuBar->isHidden());
  EXPECT_EQ(w->Rules().ExpressionErrors, &frame->ExpressionErrors());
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

// ExecDialog shows the form's window as a modal dialog on the record it
// names; the dialog's end is the answer, and the window goes with it.
TEST_F(RuntimeFrameScripts, ExecDialogShowsTheFormModallyOnTheRecordAndAnswersHowItEnded) {
  TLmxProjectForm* form = FindFormElement(*frame->Lifecycle().Project(), "KUNDEN.Kunden");
  ASSERT_NE(form, nullptr);
  for (const int end : {1, 2}) {
    SCOPED_TRACE(end);
    int shownRecord = 0;
    bool dialog = false;
    // The user ends the dialog once it is up.
    QTimer user;
    user.setInterval(5);
    QObject::connect(&user, &QTimer::timeout, [&] {
      auto* w = dynamic_cast<window::TLmxDataWindow*>(QApplication::activeModalWidget());
      if (w == nullptr || !w->State().DialogMode) return;
      user.stop();
      dialog = true;
      shownRecord = w->DataSet()->RecNo();
      w->Modal().EndDialog(end);
    });
    user.start();
    EXPECT_EQ(frame->ExecDialog(*form, 3), end);
    user.stop();
    EXPECT_TRUE(dialog);
    EXPECT_EQ(shownRecord, 3);
    QCoreApplication::processEvents();
    EXPECT_EQ(OpenFormNames(), "");
  }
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
  // The frame's going asked the application to quit, which would end every
  // later modal loop of this process at once: one run of the loop takes
  // that back.
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});
  // The frame writes its settings as it goes.
  const std::string settings = frame->SettingsFile();
  frame.reset();
  EXPECT_TRUE(fs::exists(settings)) << settings;
}

// The sample's job and report share the name "KUNDEN.Kundenliste": Run
// runs the job (here into a text file), OpenReport takes the report, and
// PrintDocument prints it on the PDF printer.
TEST_F(RuntimeFrameScripts, RunTakesTheJobAndOpenReportTheReportOfTheSameName) {
  const std::string out = dir.Native("out");
  fs::create_directories(out);
  setenv("CVD_PDF_DIR", out.c_str(), 1);
  Run("SetOutputFile(\"" + out + "/liste.txt\", 3)");
  Run("Run(\"KUNDEN.Kundenliste\", 1)");
  EXPECT_NE(FileText(out + "/liste.txt").find("Anna M\xFCller, Berlin:"), std::string::npos);
  Run("SetOutputFile(\"" + out + "/liste.html\", 4)");
  Run("Run(\"KUNDEN.Kundenliste\", 1)");
  EXPECT_NE(FileText(out + "/liste.html").find("<b>Rahmenvertrag</b>"), std::string::npos);
  EXPECT_FALSE(fs::exists(out + "/Kundenliste.pdf")) << "the job went to its file";
  // The format decides, not the name.
  Run("SetOutputFile(\"" + out + "/liste.dat\", 4)");
  Run("Run(\"KUNDEN.Kundenliste\", 1)");
  EXPECT_NE(FileText(out + "/liste.dat").find("<b>Rahmenvertrag</b>"), std::string::npos);
  Run("SetOutputFile(\"" + out + "/text.html\", 2)");
  Run("Run(\"KUNDEN.Kundenliste\", 1)");
  EXPECT_EQ(FileText(out + "/text.html").find("<html>"), std::string::npos);
  EXPECT_NE(FileText(out + "/text.html").find("Anna M\x81ller, Berlin:"), std::string::npos) << "DOS text";
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 4) << "no file left over";

  Run("SetOutputFile(\"\", 0)");
  Run("SetPrinter(\"CorvoDB PDF\")");
  Run("OpenReport(\"KUNDEN.Kundenliste\")");
  TLmxProjectReport* report = FindReportByCompleteName(*frame->Lifecycle().Project(), "kunden.KUNDENLISTE");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(frame->ScriptHost().CurrentReport, report);
  Run("PrintDocument(1)");
  unsetenv("CVD_PDF_DIR");
  EXPECT_EQ(frame->ScriptHost().CurrentReport, nullptr);
  EXPECT_TRUE(fs::exists(out + "/Kundenliste.pdf"));
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});

  // The kinds apart: the job is found for running, not as a report.
  const TLmxProject& project = *frame->Lifecycle().Project();
  TLmxProjectElement* printable = FindPrintableByCompleteName(project, "KUNDEN.Kundenliste");
  ASSERT_NE(printable, nullptr);
  EXPECT_EQ(printable->Kind(), kKindJob);
  EXPECT_EQ(FindElementOfKind(project, "KUNDEN.Kundenliste", {kKindReport}), report);
  EXPECT_EQ(FindReportByCompleteName(project, "KUNDEN.Kunden"), nullptr);
  EXPECT_EQ(FindFormByCompleteName(project, "KUNDEN.Kundenliste"), nullptr);
}

// Run binds a job to the active data window's table: the form letter goes
// to the customers the window shows marked; without a data window to every
// customer.
TEST_F(RuntimeFrameScripts, RunBindsAJobToTheActiveDataWindowsTable) {
  const std::string out = dir.Native("briefe.txt");
  Run("SetOutputFile(\"" + out + "\", 3)");
  Run("Run(\"KUNDEN.Serienbrief\", 1)");
  auto letters = [&] {
    const std::string text = FileText(out);
    size_t n = 0;
    for (size_t at = text.find("Sehr geehrte"); at != std::string::npos; at = text.find("Sehr geehrte", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(letters(), 40u);
  Run("OpenForm(\"KUNDEN.Kunden\")");
  auto* w = dynamic_cast<window::TLmxDataWindow*>(frame->Child(0));
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->DataSet(), nullptr);
  std::vector<int32_t> marked{3, 7};
  ASSERT_GE(CvdEng::MarkRecords(w->DataSet()->CursorHandle, marked), 0);
  ASSERT_GE(CvdEng::SetIndex(w->DataSet()->CursorHandle, "Markierung", 1), 0);
  Run("Run(\"KUNDEN.Serienbrief\", 1)");
  EXPECT_EQ(letters(), 2u);
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});
}

// A report that cannot be read says so in the report's failure box and
// leaves no window; the job's preview is a window of the frame.
TEST_F(RuntimeFrameScripts, AFailedReportIsSaidInABoxAndAJobsPreviewIsAWindow) {
  std::ofstream(dir.Native("sample/Beispiel/Kundenliste.ber"), std::ios::binary | std::ios::trunc) << "kaputt";
  prompts.Expect(ui::TModalResult::Ok);
  prompts.Expect(ui::TModalResult::Ok);
  for (const char* mode : {"1", "2"}) {
    Run("OpenReport(\"KUNDEN.Kundenliste\")");
    Run(std::string("PrintDocument(") + mode + ")");
  }
  EXPECT_EQ(frame->ChildCount(), 0);
  Run("Run(\"KUNDEN.Serienbrief\", 2)");
  const std::vector<std::string> shown = prompts.Prompts();
  ASSERT_EQ(shown.size(), 2u);
  for (const std::string& box : shown)
    EXPECT_EQ(box.rfind("MessageBox Fehler: Fehler beim Ausf\xC3\xBChren des Berichts: \r\r", 0), 0u) << box;
  ASSERT_EQ(frame->ChildCount(), 1);
  EXPECT_EQ(frame->Child(0)->WindowKind, static_cast<int>(app::TWindowKind::Job));
  EXPECT_EQ(frame->Child(0)->ElementName, QStringLiteral("Serienbrief"));
}

// PrintDocument(0) asks the print dialog, which names the report; cancelled
// nothing runs, the preview chosen the report's preview is a window.
TEST_F(RuntimeFrameScripts, PrintDocumentWithoutModeAsksTheDialogNamingTheReport) {
  std::vector<QString> asked;
  auto answer = [&asked](bool preview) {
    QTimer::singleShot(0, [&asked, preview] {
      auto* dialog = dynamic_cast<reports::TLmxPrintPreviewDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      asked.push_back(dialog->LabelPrintWhat->text());
      if (preview) dialog->ButtonOk->click();
      else dialog->ButtonCancel->click();
    });
  };
  Run("OpenReport(\"KUNDEN.Kundenliste\")");
  answer(false);
  Run("PrintDocument(0)");
  EXPECT_EQ(frame->ChildCount(), 0);
  EXPECT_EQ(frame->ScriptHost().CurrentReport, nullptr);
  Run("OpenReport(\"KUNDEN.Kundenliste\")");
  answer(true);
  Run("PrintDocument(0)");
  EXPECT_EQ(asked, (std::vector<QString>{QStringLiteral("Drucken von Kundenliste"),
                                         QStringLiteral("Drucken von Kundenliste")}));
  ASSERT_EQ(frame->ChildCount(), 1);
  EXPECT_EQ(frame->Child(0)->WindowKind, static_cast<int>(app::TWindowKind::Report));
  // The preview closed, the report asks again and shows again.
  ASSERT_TRUE(frame->Child(0)->Close());
  QCoreApplication::processEvents();
  EXPECT_EQ(frame->ChildCount(), 0);
  Run("OpenReport(\"KUNDEN.Kundenliste\")");
  answer(true);
  Run("PrintDocument(0)");
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_EQ(frame->ChildCount(), 1);
  // The sample's menu command asks each time, with the preview open too.
  QTimer answerer;
  answerer.setInterval(5);
  QObject::connect(&answerer, &QTimer::timeout, [&asked] {
    if (auto* dialog = dynamic_cast<reports::TLmxPrintPreviewDialog*>(QApplication::activeModalWidget())) {
      asked.push_back(dialog->LabelPrintWhat->text());
      dialog->ButtonOk->click();
    }
  });
  answerer.start();
  Run("Kundenliste_Bericht");
  Run("Kundenliste_Bericht");
  answerer.stop();
  EXPECT_EQ(asked.size(), 5u);
  EXPECT_EQ(frame->ChildCount(), 1) << "the open preview shows the report again";
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});
}

// The sample's self-test in the frame, its question answered Yes by the
// scripted prompt service, its articles imported from a SQLite data source;
// EndProg sets the end of the program.
TEST_F(RuntimeFrameScripts, TheSamplesSelfTestRunsEveryStepWithTheScriptedAnswer) {
  // Shown as the kernel shows it: the menu bar takes the keys after Alt.
  frame->ShowFrame();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
  odbc::testing::TSqliteDsn dsn("Beispielartikel");
  if (!dsn.Available()) GTEST_SKIP() << dsn.Problem();
  dsn.Exec("CREATE TABLE artikel (nr INTEGER, bezeichnung TEXT, preis REAL, bestand INTEGER)");
  dsn.Exec("INSERT INTO artikel VALUES (101, 'Winkel', 3.5, 12), (102, 'Haken', 0.25, 0)");
  const std::string out = dir.Native("out") + "/";
  fs::create_directories(out);
  setenv("CVD_SELFTEST", dir.Native("selbsttest.txt").c_str(), 1);
  setenv("CVD_SELFTEST_OUT", out.c_str(), 1);
  setenv("CVD_PDF_DIR", out.c_str(), 1);
  setenv("CVD_SELFTEST_DSN", dsn.Name().c_str(), 1);
  // The project's information (F11), the question, then the results of
  // the macros a user starts from the windows' menus.
  for (ui::TModalResult answer : {ui::TModalResult::Ok, ui::TModalResult::Yes, ui::TModalResult::Ok,
                                  ui::TModalResult::Ok, ui::TModalResult::Ok})
    prompts.Expect(answer);
  Run("Selbsttest");
  for (const char* name : {"CVD_SELFTEST", "CVD_SELFTEST_OUT", "CVD_PDF_DIR", "CVD_SELFTEST_DSN"}) unsetenv(name);
  const std::string result = FileText(dir.Native("selbsttest.txt"));
  for (const std::string& line :
       {std::string("Formular KUNDEN.Kunden ge\xF6" "ffnet und gefunden: ok\r\n"), std::string("Gitter AUFTRAEGE der Kundenkarte, Datensatz 1: 2 Auftr\xE4ge\r\n"),
        std::string("Notiz des Kunden 1: Stammkunde mit Rahmenvertrag, Lieferung frei Haus. (82 Zeichen)\r\n"),
        std::string("Logo der Kundenkarte: Logo.bmp\r\n"),
        std::string("Drucken (Alt, D), Bericht Kundenliste in der Vorschau: 0 -> 6 Seiten\r\n"),
        std::string("Kontextmen\xFC des Kundenbilds, Info: Tasten geschickt\r\n"),
        std::string("Meldung beantwortet: 6\r\n"),
        std::string("Job als Text: ok\r\n"), std::string("Job als HTML: ok\r\n"),
        std::string("Bericht in der Vorschau: 6 Seiten\r\n"),
        std::string("Bericht gedruckt auf CorvoDB PDF: ok\r\n"),
        std::string("ODBC-Import: 2 Datens\xE4tze, ARTIKEL 31 -> 33\r\n"),
        std::string("Statistik: 40 Kunden, 33 Artikel, 80 Auftr\xE4ge\r\n"), std::string("Serienbrief: Serienbrief.txt\r\n"),
        std::string("Kundenliste (Bericht) in der Vorschau: 6 Seiten\r\n"),
        std::string("Kundenliste (Job) in der Vorschau: ok\r\n"), std::string("Auftr\xE4ge anzeigen: ok\r\n"),
        std::string("Summe: 92.948,16 Euro\r\n"), std::string("done\r\n")})
    EXPECT_NE(result.find(line), std::string::npos) << line << "\n" << result;
  EXPECT_EQ(prompts.Prompts(),
            (std::vector<std::string>{
                "MessageBox \xC3\x9C" "ber Beispiel: Beispiel 1.0 Revision 1\r\nAutor(en): CorvoDB",
                "MessageBox Selbsttest: Selbsttest: L\xC3\xA4uft alles?",
                "MessageBox Statistik: 40 Kunden, 33 Artikel, 80 Auftr\xC3\xA4ge",
                "MessageBox Serienbrief: Der Serienbrief an die Kunden steht in " + dir.Native("sample/Beispiel") +
                    "/Serienbrief.txt",
                "MessageBox Summe: Summe der 80 Auftr\xC3\xA4ge: 92.948,16 Euro netto"}));
  EXPECT_TRUE(frame->Lifecycle().EndProgram);
  EXPECT_TRUE(fs::exists(out + "Kundenliste.pdf"));
  EXPECT_EQ(dsn.Rows("SELECT COUNT(*) FROM artikel"), (std::vector<std::vector<std::string>>{{"2"}}));
  // The grid's step shows the card's first record again.
  for (int i = 0; i < frame->ChildCount(); ++i) {
    if (auto* w = dynamic_cast<window::TLmxDataWindow*>(frame->Child(i));
        w != nullptr && w->ElementName == QStringLiteral("KUNDEN.Kunden")) {
      EXPECT_EQ(w->DataSet()->GetRecordNumber(), 1);
    }
  }
}


// Linked records over the sample's customers and orders: the other
// table's form runs modally, answered here as a user would.
class RuntimeFrameLinks : public RuntimeFrameScripts {
 protected:
  void SetUp() override {
    // A frame closed by an earlier test asked the application to exit,
    // which makes every nested loop return at once until the application's
    // own loop ran again.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    RuntimeFrameScripts::SetUp();
  }
  // The frame shown, as the kernel shows it, and its start form, the
  // customer card, the active window.
  window::TLmxDataWindow* ShownFrameCard() {
    frame->ShowFrame();
    EXPECT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    Run("ActivateForm(\"KUNDEN.Kunden\")");
    auto* card = dynamic_cast<window::TLmxDataWindow*>(frame->ActiveChild());
    if (card != nullptr) {
      EXPECT_EQ(card->ElementName, QStringLiteral("KUNDEN.Kunden"));
    }
    return card;
  }
  window::TLmxDataWindow* OpenWindow(const std::string& form) {
    Run("OpenForm(\"" + form + "\")");
    for (int i = 0; i < frame->ChildCount(); ++i)
      if (auto* w = dynamic_cast<window::TLmxDataWindow*>(frame->Child(i));
          w != nullptr && os::WideToAnsi(w->ElementName.toStdU16String()) == form)
        return w;
    return nullptr;
  }
  // Answer runs once the first modal run other than Except's comes up.
  void AnswerRun(window::TLmxDataWindow* except, std::function<void(window::TLmxDataWindow&)> answer) {
    answerer = std::make_unique<QTimer>();
    answerer->setInterval(5);
    QObject::connect(answerer.get(), &QTimer::timeout, [this, except, answer] {
      for (int i = 0; i < frame->ChildCount(); ++i) {
        auto* w = dynamic_cast<window::TLmxDataWindow*>(frame->Child(i));
        if (w == nullptr || w == except || w->State().ModalState != 1) continue;
        answerer->stop();
        answer(*w);
        return;
      }
    });
    answerer->start();
  }
  std::unique_ptr<QTimer> answerer;
};

TEST_F(RuntimeFrameLinks, AnOrdersCustomerIsChosenInAModalRunOfTheCustomersForm) {
  window::TLmxDataWindow* orders = OpenWindow("AUFTRAEGE.Auftraege");
  ASSERT_NE(orders, nullptr);
  data::TCvdTable& table = *orders->DataSet();
  table.First();
  const int32_t before = table.FieldByName("Kunde").AsInteger();
  ASSERT_TRUE(orders->Records().SetEditMode(true));
  int32_t startedOn = 0, chosen = 0, mode = -1;
  QString comment;
  AnswerRun(orders, [&](window::TLmxDataWindow& customers) {
    mode = customers.State().ModalMode;
    startedOn = customers.DataSet()->FieldByName("Nr").AsInteger();
    if (QWidget* panel = customers.Modal().ModalPanel())
      if (auto* label = panel->findChild<QLabel*>(QStringLiteral("ModalComment")))
        comment = label->text();
    customers.DataSet()->Last();
    chosen = customers.DataSet()->FieldByName("Nr").AsInteger();
    customers.Modal().OkModal();
  });
  EXPECT_TRUE(orders->Links().ChooseLinkRecord("Kunde", "", "", "", ""));
  // The run chose one record with Neu allowed and started on the order's
  // customer.
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(startedOn, before);
  EXPECT_EQ(comment, QString::fromUtf8("Datensatz für 'Kunde' selektieren oder neu eingeben und übernehmen"));
  ASSERT_NE(chosen, before);
  EXPECT_EQ(table.FieldByName("Kunde").AsInteger(), chosen);
  ASSERT_TRUE(orders->Records().SetEditMode(false));
  table.Refresh();
  table.First();
  EXPECT_EQ(table.FieldByName("Kunde").AsInteger(), chosen);

  // Abbrechen keeps the field.
  ASSERT_TRUE(orders->Records().SetEditMode(true));
  AnswerRun(orders, [](window::TLmxDataWindow& customers) { customers.Modal().CancelModal(); });
  EXPECT_FALSE(orders->Links().ChooseLinkRecord("Kunde", "", "", "", ""));
  EXPECT_EQ(table.FieldByName("Kunde").AsInteger(), chosen);
  orders->Records().SetEditMode(false);
}

TEST_F(RuntimeFrameLinks, AnOrdersArticlesAreChosenThroughMarksAndTheRelatedOnesComeMarked) {
  window::TLmxDataWindow* orders = OpenWindow("AUFTRAEGE.Auftraege");
  ASSERT_NE(orders, nullptr);
  data::TCvdTable& table = *orders->DataSet();
  table.First();
  // ARTIKEL has no form: the frame's run is stood in for by marking the
  // second and third article.
  std::vector<int32_t> premarked;
  orders->Frame.Hooks.OnChooseRecords = [&](window::TLmxDataWindow&,
                                            const window::TLinkedFormRequest& request,
                                            std::vector<int32_t>& ids) {
    EXPECT_EQ(request.Mode, 3);
    EXPECT_EQ(request.Table, "ARTIKEL");
    premarked = request.Marked;
    ids = {2, 3};
    return true;
  };
  ASSERT_TRUE(orders->Records().SetEditMode(true));
  std::string text;
  ASSERT_TRUE(orders->Links().ChooseRelationRecords(text, "", "", "ARTIKEL", "", ""));
  EXPECT_EQ(text, "Schraube M6/" + [&] {
    data::TCvdTable* artikel = frame->Lifecycle().FindProjectTable("ARTIKEL");
    artikel->SetRecordNumber(3);
    return artikel->FieldByName("Bezeichnung").AsString();
  }());
  // Chosen again, the articles the text names come marked.
  ASSERT_TRUE(orders->Links().ChooseRelationRecords(text, "", "", "ARTIKEL", "", ""));
  EXPECT_EQ(premarked, (std::vector<int32_t>{2, 3}));
  orders->Records().SetEditMode(false);
}

TEST_F(RuntimeFrameLinks, AppendLinkedRecAndViewLinkedRecsRunTheOrdersFormLinkedToTheCustomer) {
  window::TLmxDataWindow* customers = OpenWindow("KUNDEN.Kunden");
  ASSERT_NE(customers, nullptr);
  customers->DataSet()->First();
  int mode = -1, shown = -1;
  AnswerRun(customers, [&](window::TLmxDataWindow& orders) {
    mode = orders.State().ModalMode;
    shown = orders.DataSet()->RecordCount();
    orders.Modal().OkModal();
  });
  customers->Links().OpenLinkedTable("AUFTRAEGE", true, "", "");
  EXPECT_EQ(mode, 10);
  data::TCvdTable* all = frame->Lifecycle().FindProjectTable("AUFTRAEGE");
  all->Refresh();
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, all->RecordCount());
  std::vector<int32_t> ids;
  AnswerRun(customers, [&](window::TLmxDataWindow& orders) {
    mode = orders.State().ModalMode;
    orders.Modal().CancelModal();
  });
  EXPECT_EQ(customers->Links().AddLinkedRecords("AUFTRAEGE", "", ids, 8, "", "", false), 0);
  EXPECT_EQ(mode, 8);
  // Without a table the chooser of linked tables asks; cancelled, nothing
  // runs.
  QString chooser;
  QTimer::singleShot(0, [&chooser] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      chooser = modal->windowTitle();
      modal->close();
    }
  });
  EXPECT_EQ(customers->Links().AddLinkedRecords("", "", ids, 9, "", "", false), 0);
  EXPECT_EQ(chooser, QString::fromUtf8("Verknüpfungen"));
}

// SetKey types its characters as the keys of their codes where the keyboard
// is: F8 (119) switches the card's mark through the card's key list; F9
// (120) opens the chooser of linked tables, where End (35) and Enter (13)
// run the orders linked to the customer, and Esc (27) ends the run. The
// keys after one that opens a modal loop go to that loop, and every key is
// through when SetKey returns.
TEST_F(RuntimeFrameLinks, SetKeyTypesTheKeysOfItsCharacterCodesWhereTheKeyboardIs) {
  auto* card = ShownFrameCard();
  ASSERT_NE(card, nullptr);
  card->DataSet()->First();
  Run("SetKey(Chr(119))");
  EXPECT_EQ(CvdEng::GetMarkCount(card->DataSet()->CursorHandle), 1);
  Run("SetKey(Chr(119))");
  EXPECT_EQ(CvdEng::GetMarkCount(card->DataSet()->CursorHandle), 0);

  // The chooser's last line is the orders over their customer: End takes
  // it.
  {
    TLmxLinkedTableDialog chooser(nullptr);
    chooser.SetDatabase(&card->DataSet()->GetDatabase());
    chooser.SetTable(card->DataSet());
    ASSERT_GT(chooser.Count(), 0);
    EXPECT_EQ(chooser.TableListBox->item(chooser.Count() - 1)->text(),
              QString::fromUtf8("auftraege (über AUFTRAEGE.Kunde)"));
  }
  Run("SetKey(Chr(120) + Chr(35) + Chr(13) + Chr(27))");
  window::TLmxDataWindow* orders = nullptr;
  for (int i = 0; i < frame->ChildCount(); ++i)
    if (auto* w = dynamic_cast<window::TLmxDataWindow*>(frame->Child(i));
        w != nullptr && w->ElementName == QStringLiteral("AUFTRAEGE.Auftraege"))
      orders = w;
  ASSERT_NE(orders, nullptr) << "the linked run's window stays";
  // The run that ended was the linked records' view (OK alone), and the
  // card is the active window again.
  EXPECT_EQ(orders->State().ModalState, 0);
  EXPECT_EQ(orders->State().ModalMode, 10);
  EXPECT_EQ(frame->ActiveChild(), card);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});
}

// Records the top-level windows shown while it lives: a menu as "menu",
// another window by its title.
class TShownWindows : public QObject {
 public:
  TShownWindows() { qApp->installEventFilter(this); }
  ~TShownWindows() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
      Titles << (qobject_cast<QMenu*>(watched) != nullptr ? QStringLiteral("menu")
                                                            : static_cast<QWidget*>(watched)->windowTitle());
    return false;
  }
  QStringList Titles;
};

// Alt hands the next key to the frame's menu bar, where D opens the card's
// "&Drucken" on its first entry: below its macros the table's jobs and
// reports, the report "Kundenliste" next to last (Up wraps round to the
// last entry, Up again), Enter runs it, and Enter in the dialog "Drucken"
// takes the preview. The context-menu key opens the menu of the focused
// picture, where I chooses "&Info": the picture's information window.
TEST_F(RuntimeFrameLinks, AltOpensTheMenuBarsMenusAndTheContextMenuKeyThePicturesMenu) {
  auto* card = ShownFrameCard();
  ASSERT_NE(card, nullptr);
  const int before = frame->ChildCount();
  // The windows the keys open on their way.
  TShownWindows windows;
  // As in the self-test, the macro "&Kundenliste (Bericht)..." at the top
  // of the menu would take the preview without the dialog: the dialog
  // says the entry that ran is the report of the table's list.
  setenv("CVD_SELFTEST", dir.Native("unused.txt").c_str(), 1);
  Run("SetKey(Chr(18) + \"D\" + Chr(38) + Chr(38) + Chr(13) + Chr(13))");
  unsetenv("CVD_SELFTEST");
  EXPECT_EQ(windows.Titles, (QStringList{QStringLiteral("menu"), QStringLiteral("Drucken")}));
  app::TLmxStandardForm* preview = frame->ActiveChild();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(frame->ChildCount(), before + 1);
  EXPECT_EQ(preview->ElementName, QStringLiteral("Kundenliste"));
  EXPECT_EQ(preview->WindowKind, static_cast<int>(app::TWindowKind::Report));
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // Where nothing in the card has the keyboard, the tab bar comes first,
  // then the first page's thirteen fields: the fourteenth Tab reaches the
  // picture.
  Run("ActivateForm(\"KUNDEN.Kunden\")");
  Run("ShowRec(1)");
  Run("ViewFirstPage");
  card->setFocus();
  controls::TLmxImage* picture = nullptr;
  for (controls::ILmxMaskControl* control : card->Form().Controls())
    if (auto* image = dynamic_cast<controls::TLmxImage*>(control); image != nullptr && image->ContextMenu() != nullptr)
      picture = image;
  ASSERT_NE(picture, nullptr);
  std::string keys;
  for (int i = 0; i < 14; ++i) keys += "Chr(9) + ";
  Run("SetKey(" + keys + "Chr(93) + \"I\")");
  // The picture's own window: the keys reached that control's menu.
  QPointer<dbtools::TCvdBlobInfoForm> info;
  for (QObject* child : picture->children())
    if (auto* form = dynamic_cast<dbtools::TCvdBlobInfoForm*>(child)) info = form;
  ASSERT_FALSE(info.isNull());
  EXPECT_TRUE(info->isVisible());
  auto* rows = info->findChild<QTreeWidget*>();
  ASSERT_NE(rows, nullptr);
  QStringList shown;
  for (int i = 0; i < rows->topLevelItemCount(); ++i)
    shown << rows->topLevelItem(i)->text(0) + "=" + rows->topLevelItem(i)->text(1);
  // The first customer's picture is a JPEG stored in the table.
  EXPECT_EQ(shown, (QStringList{QStringLiteral("Typ=JPEG"), QStringLiteral("Quelle=Eingebettet"),
                                QString::fromUtf8("Größe=%1 Byte").arg(picture->Provider().Size)}));
  // The window goes with its card.
  ASSERT_TRUE(frame->CloseChild(*card));
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_TRUE(info.isNull());
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_EQ(prompts.Prompts(), std::vector<std::string>{});
}

}  // namespace
}  // namespace cvd::shell
