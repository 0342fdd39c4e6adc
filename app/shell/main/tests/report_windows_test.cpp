// The report designer of the runtime frame over the built sample in design
// mode: the project tree's report node opens it with the project's tables
// and the report's file; a changed memo is saved on the close question and
// is there when the designer opens again, where the report prepares; a
// second request activates the open designer, another report's closes it
// first (when the author agrees); its preview and print runs go through
// the frame's element runner.
#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/reports/designer/report_designer.h"
#include "app/shell/main/runtime_frame.h"
#include "app/dialogs/search_dialogs.h"
#include "app/shell/main/tests/sample_frame_fixture.h"
#include "platform/ui/design/inspector_grid.h"
#include "engine/foundation/testing/temp_directory.h"
#include "platform/print/printer.h"
#include "platform/report/engine/engine.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::shell {
namespace {

namespace fs = std::filesystem;
using ui::TModalResult;

// Records the runs the frame hands its element runner.
class TDesignerRunRecorder : public IElementRunner {
 public:
  int AskTarget(TLmxProjectElement* element) override {
    Asked.push_back(element);
    return ptPrinter;
  }
  void Run(const TElementRun& run) override { Runs.push_back(run); }
  std::vector<TLmxProjectElement*> Asked;
  std::vector<TElementRun> Runs;
};

class RuntimeReportWindows : public TSampleFrameTest {
 protected:
  void SetUp() override {
    TakeLeftQuit();
    OpenSample(0, false);
    if (HasFatalFailure()) return;
    frame->show();
    report = FindReportByCompleteName(*frame->Lifecycle().Project(), "KUNDEN.Kundenliste");
    ASSERT_NE(report, nullptr);
  }

  // The report's node selected in the project tree, then opened as a
  // double click does.
  reports::TLmxReportForm* OpenFromTree() {
    TLmxProjectWindowModel& model = frame->ProjectWindow().Model();
    TProjectTreeNode* node = model.FindNodeOfObject(report);
    if (node == nullptr) return nullptr;
    model.Select(node);
    frame->OpenElement();
    return Designer();
  }
  reports::TLmxReportForm* Designer() {
    const std::vector<TLmxChildRef> open = frame->ReportWindows().Children();
    return open.size() == 1 ? frame->ReportWindows().Window(open.front().Id) : nullptr;
  }
  static report::TfrMemoView* Memo(reports::TLmxReportForm& w, const std::string& name) {
    for (size_t p = 0; p < w.frReport->PageCount(); ++p)
      for (const auto& view : w.frReport->Page(p).Objects)
        if (view->Name == name) return dynamic_cast<report::TfrMemoView*>(view.get());
    return nullptr;
  }

  // The names in the report's folder, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(report->FileName).parent_path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The captions of the frame's menu bar.
  QString Bar() const {
    QStringList captions;
    for (QAction* a : frame->menuBar()->actions()) captions << a->text();
    return captions.join('|');
  }
  QAction* BarMenu(const QString& caption) const {
    for (QAction* a : frame->menuBar()->actions())
      if (a->text() == caption) return a;
    return nullptr;
  }

  TLmxProjectReport* report = nullptr;
};

TEST_F(RuntimeReportWindows, TheTreesReportNodeOpensTheDesignerWhichSavesOnClosingAndReopensWithTheChange) {
  const std::vector<std::string> before = Files();
  reports::TLmxReportForm* w = OpenFromTree();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->WindowKind, kWindowReport);
  EXPECT_TRUE(w->DesignView);
  EXPECT_EQ(w->windowTitle(), QStringLiteral("KUNDEN.Kundenliste [Entwurf]"));
  EXPECT_EQ(frame->ActiveChild(), w);
  EXPECT_FALSE(w->IsModified());
  // The project's tables as the report's data sets, its table first.
  EXPECT_EQ(w->HvReport->PrimaryTableName, "KUNDEN");
  ASSERT_NE(w->HvReport->PrimaryDataSet(), nullptr);
  EXPECT_TRUE(w->HvReport->PrimaryDataSet()->Active());
  EXPECT_NE(w->HvReport->FindTable("AUFTRAEGE"), nullptr);
  EXPECT_EQ(w->HvReport->SortOrder, "ix_Kategorie");
  // The project window's inspector shows the designer's selection (the
  // page while nothing is selected).
  ui::TInspectorGrid& inspector = frame->ProjectWindow().Inspector();
  ASSERT_NE(inspector.Source(), nullptr);
  EXPECT_GT(inspector.Model().rowCount(), 0);
  EXPECT_EQ(inspector.RowOf(QStringLiteral("FileName")), -1);  // the report element's own

  // A second request, from the frame's design command: the same window.
  frame->Action("ActEditEdit").Execute();
  EXPECT_EQ(Designer(), w);
  EXPECT_EQ(frame->ChildCount(), 1);

  // A memo changed; closing asks and saves.
  report::TfrMemoView* memo = Memo(*w, "TitelText");
  ASSERT_NE(memo, nullptr);
  memo->Memo = {"Alle Kunden"};
  w->Designer->SetModified(true);
  EXPECT_TRUE(w->IsModified());
  prompts.Expect(TModalResult::Yes);
  ASSERT_TRUE(frame->CloseChild(*w));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_NE(prompts.Prompts()[0].find("KUNDEN.Kundenliste"), std::string::npos) << prompts.Prompts()[0];
  EXPECT_TRUE(frame->ReportWindows().Children().empty());
  EXPECT_EQ(frame->ChildCount(), 0);
  // Written through a temporary file, which is gone.
  EXPECT_EQ(Files(), before);

  // Opened again: the change is there and the report prepares with it.
  w = OpenFromTree();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->IsModified());
  memo = Memo(*w, "TitelText");
  ASSERT_NE(memo, nullptr);
  ASSERT_EQ(memo->Memo.size(), 1u);
  EXPECT_EQ(memo->Memo[0], "Alle Kunden");
  report::TfrEngine engine(std::make_shared<print::TDeviceMetrics>(report::kUnitsPerMm * 25.4, 254, 254));
  w->frReport->SetEngine(&engine);
  w->HvReport->Prepare();
  const report::TPreparedReport* prepared = report::PreparedPagesOf(*w->frReport);
  ASSERT_NE(prepared, nullptr);
  ASSERT_GE(prepared->Count(), 1);
  const std::string first = prepared->Pages[0].Dump();
  EXPECT_NE(first.find("Alle Kunden"), std::string::npos) << first;
  EXPECT_NE(first.find("Kategorie: "), std::string::npos) << first;
  w->frReport->SetEngine(nullptr);
  EXPECT_EQ(prompts.Prompts().size(), 1u);
}

TEST_F(RuntimeReportWindows, OneReportIsDesignedAtATime) {
  reports::TLmxReportForm* first = OpenFromTree();
  ASSERT_NE(first, nullptr);
  first->Designer->SetModified(true);
  TLmxProjectReport* other = FindReportByCompleteName(*frame->Lifecycle().Project(), "KUNDEN.Orte");
  ASSERT_NE(other, nullptr);
  const auto openOther = [&] {
    TLmxProjectWindowModel& model = frame->ProjectWindow().Model();
    model.Select(model.FindNodeOfObject(other));
    frame->Action("ActEditEdit").Execute();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  };
  // Declined: the open designer stays, no other opens.
  prompts.Expect(TModalResult::No);
  openOther();
  ASSERT_EQ(prompts.Prompts().size(), 1u);
  EXPECT_NE(prompts.Prompts()[0].find("mehrere Berichte"), std::string::npos) << prompts.Prompts()[0];
  EXPECT_EQ(Designer(), first);
  EXPECT_EQ(frame->ChildCount(), 1);
  // Accepted: the open one closes (its changes dropped on the question)
  // and the other opens, converted from its older file.
  prompts.Expect(TModalResult::Yes);
  prompts.Expect(TModalResult::No);
  openOther();
  ASSERT_EQ(prompts.Prompts().size(), 3u);
  EXPECT_NE(prompts.Prompts()[2].find("KUNDEN.Kundenliste"), std::string::npos) << prompts.Prompts()[2];
  reports::TLmxReportForm* second = Designer();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->ElementName, QStringLiteral("KUNDEN.Orte"));
  EXPECT_GE(second->frReport->PageCount(), 1u);
  EXPECT_EQ(frame->ChildCount(), 1);
}

TEST_F(RuntimeReportWindows, TheDesignersRunsGoThroughTheFramesElementRunner) {
  TDesignerRunRecorder runner;
  frame->Commands().SetElementRunner(&runner);
  reports::TLmxReportForm* w = OpenFromTree();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->RunReport(true, false));   // preview
  ASSERT_TRUE(w->RunReport(false, false));  // print: the target asked
  ASSERT_TRUE(w->RunReport(true, true));    // debug
  ASSERT_EQ(runner.Runs.size(), 3u);
  for (const TElementRun& run : runner.Runs) EXPECT_EQ(run.Element, report);
  EXPECT_EQ(runner.Runs[0].Target, ptPreview);
  EXPECT_EQ(runner.Runs[1].Target, ptPrinter);
  EXPECT_EQ(runner.Runs[2].Target, ptPreview);
  ASSERT_EQ(runner.Asked.size(), 1u);
  EXPECT_EQ(runner.Asked[0], report);

  // A modified report whose saving is refused does not run.
  w->Designer->SetModified(true);
  prompts.Expect(TModalResult::No);
  EXPECT_FALSE(w->RunReport(true, false));
  EXPECT_EQ(runner.Runs.size(), 3u);
  w->Designer->SetModified(false);
  frame->Commands().SetElementRunner(nullptr);
}

// The designer's menus stand in the frame's bar while it is the current
// child, and go when another child becomes current or the designer closes.
TEST_F(RuntimeReportWindows, TheDesignersMenusJoinTheFramesBarWhileItIsCurrent) {
  const QString frameOnly = Bar();
  EXPECT_EQ(frameOnly.indexOf(QStringLiteral("&Bericht")), -1) << frameOnly.toStdString();
  reports::TLmxReportForm* w = OpenFromTree();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Bar(), QStringLiteral("&Datei|&Bearbeiten|&Bericht|&Fenster|&Hilfe"));
  // The items are the designer's own commands.
  QAction* menu = BarMenu(QStringLiteral("&Bericht"));
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(menu->menu(), nullptr);
  ASSERT_FALSE(menu->menu()->actions().isEmpty());
  EXPECT_EQ(menu->menu()->actions().front(), w->Action("ActPreview")->QtAction());

  // A data window becomes current: its menus, not the designer's.
  ASSERT_NE(frame->OpenFormElement(*FindFormElement(*frame->Lifecycle().Project(), "KUNDEN.Kunden")), nullptr);
  EXPECT_EQ(BarMenu(QStringLiteral("&Bericht")), nullptr) << Bar().toStdString();
  const QString dataWindowBar = Bar();
  // The designer again.
  ASSERT_EQ(OpenFromTree(), w);
  EXPECT_NE(BarMenu(QStringLiteral("&Bericht")), nullptr) << Bar().toStdString();

  ASSERT_TRUE(frame->CloseChild(*w));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(frame->ReportWindows().Children().empty());
  // The data window, current again, shows its own menus.
  EXPECT_EQ(Bar(), dataWindowBar);

  // Freed without closing (as a script frees a window): its menus go too,
  // and the bar is built again without them.
  w = OpenFromTree();
  ASSERT_NE(w, nullptr);
  ASSERT_NE(BarMenu(QStringLiteral("&Bericht")), nullptr);
  frame->ReportWindows().Free(frame->ReportWindows().Children().front().Id);
  EXPECT_EQ(BarMenu(QStringLiteral("&Bericht")), nullptr) << Bar().toStdString();
  frame->RebuildMenu();
  EXPECT_EQ(Bar(), frameOnly);
}

// Closed, the designer leaves the inspector to the project window, which
// shows the selected node's properties again.
TEST_F(RuntimeReportWindows, AfterTheDesignerClosesTheInspectorShowsTheSelectedNode) {
  ui::TInspectorGrid& inspector = frame->ProjectWindow().Inspector();
  reports::TLmxReportForm* w = OpenFromTree();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(inspector.RowOf(QStringLiteral("FileName")), -1);
  ASSERT_TRUE(frame->CloseChild(*w));
  // Closed but not yet freed, it takes the inspector no more.
  w->SelectionChanged();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(frame->ReportWindows().Children().empty());
  ASSERT_NE(inspector.Source(), nullptr);
  ASSERT_GE(inspector.RowOf(QStringLiteral("FileName")), 0) << "the report element's own rows";
  EXPECT_EQ(inspector.Model().data(inspector.Model().index(inspector.RowOf(QStringLiteral("FileName")), 0)),
            QStringLiteral("Pfad"));
}

// A designer open when the project closes is open again when it opens.
TEST_F(RuntimeReportWindows, ADesignerOpenAtProjectCloseOpensAgainWithTheProject) {
  reports::TLmxReportForm* w = OpenFromTree();
  ASSERT_NE(w, nullptr);
  const std::string file = frame->Lifecycle().ProjectFileName;
  const std::string report_file = report->FileName;
  prompts.Expect(TModalResult::No);  // the project's changes, if asked
  frame->Action("ActFileClose").Execute();
  ASSERT_EQ(frame->Lifecycle().Project(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(frame->ReportWindows().Children().empty());

  ASSERT_TRUE(frame->OpenProject(file, TSecretText(), 0));
  w = Designer();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->ElementName, QStringLiteral("KUNDEN.Kundenliste"));
  EXPECT_EQ(w->HvReport->PrimaryTableName, "KUNDEN");
  EXPECT_GE(w->frReport->PageCount(), 1u);
  EXPECT_EQ(frame->ActiveChild(), w);

  // A report file damaged in between: the project opens, the designer
  // stays closed and the loader's text is shown.
  prompts.Expect(TModalResult::No);
  frame->Action("ActFileClose").Execute();
  ASSERT_EQ(frame->Lifecycle().Project(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  { std::ofstream(report_file, std::ios::binary | std::ios::trunc) << "kein Bericht"; }
  const size_t asked = prompts.Prompts().size();
  ASSERT_TRUE(frame->OpenProject(file, TSecretText(), 0));
  EXPECT_TRUE(frame->ReportWindows().Children().empty());
  ASSERT_EQ(prompts.Prompts().size(), asked + 1);
  EXPECT_EQ(prompts.Prompts().back().rfind("MessageBox Fehler: ", 0), 0u) << prompts.Prompts().back();
}

// The expression dialog's "Assistent" opens the frame's expression
// assistant over the report's module and primary table; its formula goes
// into the memo in brackets.
TEST_F(RuntimeReportWindows, TheExpressionDialogsAssistantIsTheFramesExpressionAssistant) {
  reports::TLmxReportForm* w = OpenFromTree();
  ASSERT_NE(w, nullptr);
  report::TfrMemoView* memo = Memo(*w, "TitelText");
  ASSERT_NE(memo, nullptr);
  memo->Memo = {"Kunden "};
  QString assistantTitle, assistantFormula, memoText;
  bool enabled = false;
  w->RunModal = [&](QDialog& dialog) {
    auto* e = dynamic_cast<reports::TLmxReportExpressionDialog*>(&dialog);
    if (e == nullptr) return false;
    enabled = e->AssistantButton->isEnabled();
    QTextCursor end = e->Memo->textCursor();
    end.movePosition(QTextCursor::End);
    e->Memo->setTextCursor(end);
    QTimer::singleShot(0, [&] {
      auto* assistant = dynamic_cast<TLmxExpressionDialog*>(QApplication::activeModalWidget());
      if (assistant == nullptr) return;
      assistantTitle = assistant->windowTitle();
      assistantFormula = assistant->GetFormula();
      assistant->SetFormula(QStringLiteral("KUNDEN.Ort"));
      assistant->accept();
    });
    e->AssistantButton->click();
    memoText = e->Memo->toPlainText();
    return true;
  };
  w->Designer->SelectObjects({memo});
  w->Designer->RebuildSelection();
  bool changed = false;
  w->Designer->EditDataField(*w->Designer->Selection().front(), changed);
  EXPECT_TRUE(enabled);
  EXPECT_FALSE(assistantTitle.isEmpty()) << "the assistant was not shown";
  EXPECT_EQ(assistantFormula, QString());
  EXPECT_EQ(memoText, QStringLiteral("Kunden [KUNDEN.Ort]"));
  EXPECT_TRUE(changed);
  ASSERT_EQ(memo->Memo.size(), 1u);
  EXPECT_EQ(memo->Memo[0], "Kunden [KUNDEN.Ort]");
  w->Designer->SetModified(false);
}

}  // namespace
}  // namespace cvd::shell
