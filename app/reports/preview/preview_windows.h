// The two preview windows of the print paths, MDI children of the frame:
//  - TLmxJobPreviewForm (window kind 6) shows the pages a job printed into
//    its own recording printer renderer in a ThvPreviewControl and prints
//    them again;
//  - TLmxReportPreviewForm (window kind 7) owns a ThvReport over its own
//    TfrReport, prepares it and shows the pages in a TfrPreview.
// Both keep their tool bar and status bar (three panels: "Seite %d von %d",
// "Lupe %d%", empty) out of their own layout and hand them to the frame;
// their actions are data tables in the windows' order, with the captions,
// hints and shortcuts the user sees.
#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/standard_form.h"
#include "platform/ui/core/actions.h"
#include "platform/ui/core/menu_model.h"

class QComboBox;
class QLabel;
class QStatusBar;
class QToolBar;

namespace cvd::db {
class TComponent;
}
namespace cvd::print {
class TPrinter;
class TPrinterStandIn;
class TTextMeasure;
}  // namespace cvd::print
namespace cvd::report {
class TfrEngine;
class TfrPreview;
class TfrReport;
}  // namespace cvd::report

namespace cvd::reports {

class ThvPreviewControl;
class ThvPrinterRenderer;
class ThvReport;
class TReportOutput;

// One row of a preview window's action table.
struct TPreviewAction {
  std::string_view Name;
  std::string_view Caption;
  std::string_view Hint;
  std::string_view ShortCut = {};
  int ImageIndex = -1;
};
std::span<const TPreviewAction> JobPreviewActions();
std::span<const TPreviewAction> ReportPreviewActions();
// The items of the zoom boxes: "25%" .. "200%".
QStringList ZoomItems();

// What both windows share: the action list made from a table, the menu
// "&Ansicht", the zoom box, the hidden tool bar and status bar.
class TLmxPreviewFormBase : public app::TLmxStandardForm {
 public:
  ~TLmxPreviewFormBase() override;
  QToolBar* ToolBar;
  QComboBox* ComboBoxZoom;
  QStatusBar* StatusBar;
  ui::TMenuModel MainMenu;
  ui::TActionList ActionList;

  ui::TUiAction* Action(std::string_view name) const;
  // Status panel I's text (0 .. 2).
  QString PanelText(int index) const;

  QWidget* GetStatusBar() const override;
  QWidget* GetToolBar() const override;
  // Runs the idle pass of the actions (the frame's idle update).
  void UpdateActions() { ActionList.UpdateAll(); }

 protected:
  TLmxPreviewFormBase(std::span<const TPreviewAction> table, QWidget* owner);
  // The menu "&Ansicht" from the action names ("-" a separator), and the
  // same entries on the tool bar with the zoom box after the first two.
  void BuildMenuAndToolBar(std::initializer_list<std::string_view> names);
  void SetPanelText(int index, const QString& text);
  void OnAction(std::string_view name, std::function<void()> run, std::function<bool()> enabled = {});

 private:
  std::span<const TPreviewAction> table_;
  std::vector<std::unique_ptr<ui::TUiAction>> actions_;
  QLabel* panels_[3];
};

class TLmxJobPreviewForm : public TLmxPreviewFormBase {
 public:
  // Printer: where the renderer takes its page size from and prints to;
  // not owned, outlives the form.
  explicit TLmxJobPreviewForm(print::TPrinter& printer, QWidget* owner = nullptr);
  ~TLmxJobPreviewForm() override;

  ThvPreviewControl* PreviewControl;

  // The recording renderer the frame runs the job into; afterwards the
  // frame shows the window (ShowPages).
  ThvPrinterRenderer& GetRenderer() const { return *renderer_; }
  // Shows page 1 of what was recorded, with the status and the zoom box.
  void ShowPages();

  void SetZoom(int zoom);
  void Enlarge();
  void Reduce();
  void ZoomBoxChanged(int item);
  void UpdateZoomBox();
  void UpdateStatus();
  // Title := the element name, then the recorded pages on the printer.
  void Print();

 protected:
  // The wheel over the window (the preview included): 40 pixels up or down.
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Wheel(QWheelEvent& event);
  std::unique_ptr<ThvPrinterRenderer> renderer_;
};

class TLmxReportPreviewForm : public TLmxPreviewFormBase {
 public:
  TLmxReportPreviewForm(print::TPrinterStandIn& printer, QWidget* owner = nullptr);
  ~TLmxReportPreviewForm() override;

  report::TfrPreview* FrPreview;
  report::TfrReport& FrReport() const { return *frReport_; }
  ThvReport& Report() const { return *report_; }

  // The report file (ThvReport::LoadFromFile); raises EReportFileError.
  void LoadReport(const std::string& fileName);
  // Prepares the report and shows its pages; raises EReportRunError.
  void PrepareAndShow();
  bool UsesDataSet(const db::TDataSet* dataSet) const override;

  // Changes nothing unless 25 <= Zoom <= 200.
  void SetZoom(int zoom);
  void UpdateZoomBox();
  void UpdateStatus();
  // Title := the element name, then every page once, uncollated.
  void Print();

 private:
  print::TPrinterStandIn& printer_;
  std::shared_ptr<const print::TTextMeasure> measure_;
  std::unique_ptr<report::TfrEngine> engine_;
  std::unique_ptr<cvd::db::TComponent> owner_;
  report::TfrReport* frReport_;
  std::unique_ptr<ThvReport> report_;
  std::unique_ptr<TReportOutput> output_;
};

}  // namespace cvd::reports
