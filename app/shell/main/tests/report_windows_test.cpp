// The report designer of the runtime frame over the built sample in design
// mode: the project tree's report node opens it with the project's tables
// and the report's file; a changed memo is saved on the close question and
// is there when the designer opens again, where the report prepares; a
// second request activates the open designer, another report's closes it
// first (when the author agrees); its preview and print runs go through
// the frame's element runner.
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/reports/designer/report_designer.h"
#include "app/shell/main/runtime_frame.h"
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
  EXPECT_EQ(inspector.Model().RowOf(QStringLiteral("Pfad")), -1);  // the report element's own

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

}  // namespace
}  // namespace cvd::shell
