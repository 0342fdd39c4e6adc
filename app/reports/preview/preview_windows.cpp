// The job and report preview windows: their action tables, menus, tool and
// status bars, zoom and status rules, printing, and the report window's
// report with its engine and output.
#include "app/reports/preview/preview_windows.h"

#include <QtGui/QWheelEvent>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>
#include <array>
#include <cmath>

#include "app/reports/component/hv_report.h"
#include "app/reports/preview/preview_logic.h"
#include "app/reports/render/preview_control.h"
#include "app/reports/render/printer_renderer.h"
#include "platform/os/text_codec.h"
#include "platform/print/canvas.h"
#include "platform/print/printer.h"
#include "platform/report/engine/engine.h"
#include "platform/report/export/printer_export.h"
#include "platform/report/view/preview.h"

namespace cvd::reports {

namespace {

// A string_view need not end in a zero byte, so the length is passed along.
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Names are the keys Action() searches for, so renaming a row means changing the constructor's
// OnAction and BuildMenuAndToolBar calls too. The last number is the image index, not the row's
// position: FitToHeightAct stands at position 7 but carries 8.
constexpr std::array<TPreviewAction, 10> kJobActions = {{
    {"FirstPageAct", "&Erste Seite", "Zur ersten Seite blättern", {}, 0},
    {"PriorPageAct", "&Vorherige Seite", "Zur vorhergehenden Seite blättern", {}, 1},
    {"NextPageAct", "&Nächste Seite", "Zur nächsten Seiten blättern", {}, 2},
    {"LastPageAct", "&Letzte Seite", "Zur letzten Seite blättern", {}, 3},
    {"ReduceAct", "Ver&kleinern", "Ansicht verkleinern", {}, 4},
    {"EnlargeAct", "Ver&größern", "Ansicht vergrößern", {}, 5},
    {"PrintAct", "&Drucken...", "Dokument auf dem aktuellen Drucker ausdrucken", {}, 6},
    {"FitToHeightAct", "Fenster&höhe", "An Fensterhöhe anpassen", {}, 8},
    {"FitToWidthAct", "Fenster&breite", "An Fensterbreiten anpassen", {}, 7},
    {"CloseAct", "&Schließen", "Druckvorschau schließen", {}, 9},
}};

// Rows stop at the hint or the shortcut; the remaining fields take the defaults of TPreviewAction.
constexpr std::array<TPreviewAction, 11> kReportActions = {{
    {"ActionPageNext", "Nächste Seite", "Zur nächsten Seite blättern"},
    {"ActionPagePrev", "Vorherige Seite", "Zur vorhergehenden Seite Blättern"},
    {"ActionViewZoomIn", "Vergrößern", "Ansicht vergrößern", "Ctrl+G"},
    {"ActionViewZoomOut", "Verkleinern", "Ansicht verkleinern", "Ctrl+K"},
    {"ActionViewWindowHeight", "Fensterhöhe", "An Fensterhöhe anpassen"},
    {"ActionViewWindowWidth", "Fensterbreite", "An Fensterbreite anpassen"},
    {"ActionViewTwoPages", "Zwei Seiten", "Zwei Seiten nebeneinander anzeigen"},
    {"ActionPageFirst", "Erste Seite", "Zur ersten Seite blättern"},
    {"ActionPageLast", "Letzte Seite", "Zur letzten Seite blättern"},
    {"ActionPrint", "&Drucken...", "Den Bericht auf dem aktuellen Drucker ausdrucken"},
    {"ActionClose", "&Schließen", "Druckvorschau schließen"},
}};

// Report units per inch: the engine measures texts in report units.
constexpr double kReportUnitsPerInch = report::kUnitsPerMm * 25.4;

}  // namespace

// The span points into a constant table that lives as long as the program, so callers may keep it.
std::span<const TPreviewAction> JobPreviewActions() { return kJobActions; }
std::span<const TPreviewAction> ReportPreviewActions() { return kReportActions; }

QStringList ZoomItems() {
  QStringList items;
  // Built from ZoomOfItem, so that an index in the box matches what JobZoomItem and ReportZoomItem
  // return.
  for (int i = 0; i < kZoomItems; ++i) items << QString::fromStdString(ZoomText(ZoomOfItem(i)));
  return items;
}

// ---- the shared part ----------------------------------------------------------------------

TLmxPreviewFormBase::TLmxPreviewFormBase(std::span<const TPreviewAction> table, QWidget* owner)
    : app::TLmxStandardForm(owner), table_(table) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Both bars start as hidden children outside this window's layout. The frame fetches them
  // through GetToolBar and GetStatusBar, places them and has to show them itself.
  ToolBar = new QToolBar(this);
  ToolBar->setObjectName(QStringLiteral("PrintPreviewToolBar"));
  ToolBar->hide();
  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName(QStringLiteral("PrintPreviewStatusBar"));
  StatusBar->setSizeGripEnabled(false);
  const int widths[] = {100, 100, 50};
  for (int i = 0; i < 3; ++i) {
    panels_[i] = new QLabel(StatusBar);
    panels_[i]->setMinimumWidth(widths[i]);
    StatusBar->addWidget(panels_[i]);
  }
  StatusBar->hide();
  ComboBoxZoom = new QComboBox(this);
  ComboBoxZoom->setObjectName(QStringLiteral("ComboBoxZoom"));
  // Editable so that the box can show a zoom that has no item, such as "68%" after a fit.
  ComboBoxZoom->setEditable(true);
  ComboBoxZoom->addItems(ZoomItems());
  ComboBoxZoom->hide();
  // Makes one action per row in table order. Action() relies on this, as it finds the row by name
  // and returns the action at the same index.
  for (const TPreviewAction& row : table_) {
    auto action = std::make_unique<ui::TUiAction>();
    action->QtAction()->setObjectName(Q(row.Name));
    action->SetCaption(Q(row.Caption));
    action->SetHint(Q(row.Hint));
    action->SetImageIndex(row.ImageIndex);
    if (!row.ShortCut.empty()) action->SetShortCuts({QKeySequence(Q(row.ShortCut))});
    // The shortcut works while the focus is in this window or one of its children, so two open
    // previews do not compete for Ctrl+G. This needs the action to be added to the window, which
    // the next line does.
    action->QtAction()->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(action->QtAction());
    // The list gets a plain pointer while actions_ owns the object. This has to come before the
    // move, which leaves action empty.
    ActionList.Add(action.get());
    actions_.push_back(std::move(action));
  }
}

TLmxPreviewFormBase::~TLmxPreviewFormBase() = default;

// Gives nullptr for a name that has no row.
ui::TUiAction* TLmxPreviewFormBase::Action(std::string_view name) const {
  for (size_t i = 0; i < table_.size(); ++i)
    if (table_[i].Name == name) return actions_[i].get();
  return nullptr;
}

// Ties an action to its work and, if given, to a test that decides whether it is enabled. Without
// a test OnUpdate stays unset and the action's state is left alone. The name must have a row in
// the table, as the result of Action() is used directly.
void TLmxPreviewFormBase::OnAction(std::string_view name, std::function<void()> run, std::function<bool()> enabled) {
  ui::TUiAction* action = Action(name);
  action->OnExecute = [this, run = std::move(run)](ui::TUiAction&) {
    run();
    // Refreshes the states after the work is done: stepping onto the last page turns NextPageAct
    // off at once.
    UpdateActions();
  };
  if (enabled) action->OnUpdate = [enabled = std::move(enabled)](ui::TUiAction& a) { a.SetEnabled(enabled()); };
}

// Builds the menu and the tool bar from one list, so their order cannot drift apart. A "-" becomes
// a separator in both.
void TLmxPreviewFormBase::BuildMenuAndToolBar(std::initializer_list<std::string_view> names) {
  ui::TMenuItem view{QStringLiteral("&Ansicht"), 0, 0, nullptr, {}};
  int entries = 0;
  for (std::string_view name : names) {
    if (name == "-") {
      view.Items.push_back(ui::TMenuItem{QStringLiteral("-"), 0, 0, nullptr, {}});
      ToolBar->addSeparator();
      continue;
    }
    ui::TUiAction* action = Action(name);
    view.Items.push_back(ui::TMenuItem{action->Caption(), 0, 0, action, {}});
    ToolBar->addAction(action->EntryAction());
    // Separators skip this count through continue, so the zoom box lands right behind the second
    // named action. Both windows therefore list their two zoom actions first; with fewer than two
    // names the box would stay hidden.
    if (++entries == 2) {
      ComboBoxZoom->show();
      ToolBar->addWidget(ComboBoxZoom);
    }
  }
  MainMenu.Items.push_back(std::move(view));
}

QWidget* TLmxPreviewFormBase::GetStatusBar() const { return StatusBar; }
QWidget* TLmxPreviewFormBase::GetToolBar() const { return ToolBar; }

// An index outside 0 to 2 gives an empty string.
QString TLmxPreviewFormBase::PanelText(int index) const {
  return index >= 0 && index < 3 ? panels_[index]->text() : QString();
}

// Unlike PanelText this does not check the index, so callers must pass 0 to 2.
void TLmxPreviewFormBase::SetPanelText(int index, const QString& text) { panels_[index]->setText(text); }

// ---- the job preview ----------------------------------------------------------------------

TLmxJobPreviewForm::TLmxJobPreviewForm(print::TPrinter& printer, QWidget* owner)
    : TLmxPreviewFormBase(kJobActions, owner), renderer_(std::make_unique<ThvPrinterRenderer>(nullptr, printer)) {
  setObjectName(QStringLiteral("LmxJobPreviewForm"));
  WindowKind = static_cast<int32_t>(app::TWindowKind::Job);
  // Recording keeps the pages in the renderer, where the preview control shows them and Print can
  // send them out without drawing the job again.
  renderer_->RecordPages = true;
  renderer_->MapMode = printout::ThvRenderMapMode::drmPixel;
  PreviewControl = new ThvPreviewControl(this);
  PreviewControl->setObjectName(QStringLiteral("hvPreviewControl"));
  PreviewControl->SetMargin(20);
  PreviewControl->SetShadowOffset(5);
  PreviewControl->SetRenderer(renderer_.get());
  PreviewControl->SetZoom(50);
  // A scroll area's wheel events arrive at its viewport, so the filter has to sit there and not on
  // the control itself.
  PreviewControl->viewport()->installEventFilter(this);
  layout()->addWidget(PreviewControl);

  auto control = PreviewControl;
  OnAction("FirstPageAct", [this, control] { control->FirstPage(), UpdateStatus(); });
  // The tests mirror the control's position: backward is off at the beginning, forward at the end.
  // The jumps to the first and last page have no test and stay usable anywhere.
  OnAction("PriorPageAct", [this, control] { control->PriorPage(), UpdateStatus(); }, [control] { return !control->BOD(); });
  OnAction("NextPageAct", [this, control] { control->NextPage(), UpdateStatus(); }, [control] { return !control->EOD(); });
  OnAction("LastPageAct", [this, control] { control->LastPage(), UpdateStatus(); });
  OnAction("EnlargeAct", [this] { Enlarge(); }, [control] { return control->Zoom() < kZoomHighest; });
  OnAction("ReduceAct", [this] { Reduce(); }, [control] { return control->Zoom() > kZoomLowest; });
  // A fit can produce a zoom between the steps of 25, so the zoom box has to be refreshed as well;
  // page moves touch the status alone.
  OnAction("FitToHeightAct", [this, control] { control->FitToHeight(), UpdateZoomBox(), UpdateStatus(); });
  OnAction("FitToWidthAct", [this, control] { control->FitToWidth(), UpdateZoomBox(), UpdateStatus(); });
  OnAction("PrintAct", [this] { Print(); });
  OnAction("CloseAct", [this] { Close(); });
  BuildMenuAndToolBar({"EnlargeAct", "ReduceAct", "-", "FitToHeightAct", "FitToWidthAct", "-", "FirstPageAct",
                       "PriorPageAct", "NextPageAct", "LastPageAct", "-", "PrintAct", "-", "CloseAct"});
  // activated reports choices by the user, not setCurrentIndex, so UpdateZoomBox can set the box
  // without triggering another zoom.
  connect(ComboBoxZoom, &QComboBox::activated, this, [this](int item) { ZoomBoxChanged(item); });
  UpdateZoomBox();
}

// renderer_ is a member and is destroyed right after this body, while the control is a child
// widget that lives until the base destructor deletes the children.
TLmxJobPreviewForm::~TLmxJobPreviewForm() {
  // The control lets go of the renderer before the renderer goes.
  PreviewControl->SetRenderer(nullptr);
}

// To be called once the pages are recorded. It starts at page 1 and updates the actions last,
// because their tests read the page and zoom set before.
void TLmxJobPreviewForm::ShowPages() {
  PreviewControl->GoToPage(1);
  UpdateZoomBox();
  UpdateStatus();
  UpdateActions();
}

// Box and status read the zoom back from the control instead of using the argument, so they show
// what it really took. There is no range check here; the callers in this class pass steps from 25
// to 200.
void TLmxJobPreviewForm::SetZoom(int zoom) {
  PreviewControl->SetZoom(zoom);
  UpdateZoomBox();
  UpdateStatus();
}

void TLmxJobPreviewForm::Enlarge() {
  // At 200 or more nothing is touched; after a fit to 68 the next step is 75.
  if (PreviewControl->Zoom() < kZoomHighest) SetZoom(JobZoomEnlarge(PreviewControl->Zoom()));
}

void TLmxJobPreviewForm::Reduce() {
  if (PreviewControl->Zoom() > kZoomLowest) SetZoom(JobZoomReduce(PreviewControl->Zoom()));
}

void TLmxJobPreviewForm::ZoomBoxChanged(int item) {
  // Typing a new text into an editable box and pressing Enter can append an item, which then
  // arrives here as index 8. The upper bound ignores it and the zoom stays.
  if (item >= 0 && item < kZoomItems) SetZoom(ZoomOfItem(item));
  UpdateActions();
}

void TLmxJobPreviewForm::UpdateZoomBox() {
  const int zoom = PreviewControl->Zoom();
  const int item = JobZoomItem(zoom);
  // An index of -1 clears the text of an editable box, so the edit text has to be set afterwards.
  ComboBoxZoom->setCurrentIndex(item);
  if (item < 0) ComboBoxZoom->setEditText(QString::fromStdString(ZoomText(zoom)));
}

void TLmxJobPreviewForm::UpdateStatus() {
  SetPanelText(0, QString::fromStdString(PageStatusText(PreviewControl->PageNo(), PreviewControl->PageCount())));
  SetPanelText(1, QString::fromStdString(ZoomStatusText(PreviewControl->Zoom())));
}

void TLmxJobPreviewForm::Print() {
  // The title must be in place before the recorded pages go out.
  renderer_->Title = ElementName.toStdString();
  renderer_->PrintRecordedPages();
}

void TLmxJobPreviewForm::Wheel(QWheelEvent& event) {
  QScrollBar* bar = PreviewControl->verticalScrollBar();
  // Just the direction of the turn counts: a delta of 120 and one of 15 both scroll up by 40.
  // setValue keeps the result within the bar's range, so the ends need no check.
  bar->setValue(bar->value() + (event.angleDelta().y() > 0 ? -40 : 40));
  event.accept();
}

// Takes wheel events that reach the window itself; those over the pages come through eventFilter,
// with the same step.
void TLmxJobPreviewForm::wheelEvent(QWheelEvent* event) { Wheel(*event); }

bool TLmxJobPreviewForm::eventFilter(QObject* watched, QEvent* event) {
  // The scroll area would take the wheel with its own step first.
  if (watched == PreviewControl->viewport() && event->type() == QEvent::Wheel) {
    Wheel(*static_cast<QWheelEvent*>(event));
    return true;
  }
  return TLmxPreviewFormBase::eventFilter(watched, event);
}

// ---- the report preview -------------------------------------------------------------------

// The report's output: printing on the printer, the preview in the window.
class TReportOutput final : public report::IfrReportOutput {
 public:
  // Keeps references and owns neither object, so the form has to detach this output from the
  // report before they go.
  TReportOutput(print::TPrinterStandIn& printer, report::TfrPreview& preview) : printer_(printer), preview_(preview) {}
  void Print(report::TfrReport& report, const std::string& pages, int copies, bool collate) override {
    report::TfrPrinterOutput(printer_).Print(report, pages, copies, collate);
  }
  void ShowPreview(report::TfrReport& report) override {
    // The report is set first, so that First() applies to its pages and the preview opens on page
    // 1.
    preview_.SetReport(&report);
    preview_.First();
  }

 private:
  print::TPrinterStandIn& printer_;
  report::TfrPreview& preview_;
};

// engine_ is built from measure_, and members are initialised in the order of their declaration,
// so measure_ must stay declared before engine_.
TLmxReportPreviewForm::TLmxReportPreviewForm(print::TPrinterStandIn& printer, QWidget* owner)
    : TLmxPreviewFormBase(kReportActions, owner),
      printer_(printer),
      measure_(std::make_shared<print::TDeviceMetrics>(kReportUnitsPerInch, 600, 600)),
      engine_(std::make_unique<report::TfrEngine>(measure_)),
      owner_(std::make_unique<cvd::db::TComponent>()) {
  setObjectName(QStringLiteral("LmxReportPreviewForm"));
  WindowKind = static_cast<int32_t>(app::TWindowKind::Report);
  // These replace the object names given by the base constructor; code that looks the bars up by
  // name has to use the ones set here.
  ToolBar->setObjectName(QStringLiteral("ToolBar"));
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
  FrPreview = new report::TfrPreview(this);
  FrPreview->setObjectName(QStringLiteral("frPreview"));
  // The same bounds that SetZoom checks. The control needs them too, because the fit actions call
  // it directly and bypass SetZoom.
  FrPreview->SetZoomLimits(kZoomLowest, kZoomHighest);
  // A fit follows the window's size: the status follows the fit.
  FrPreview->OnChanged = [this] { UpdateStatus(); };
  layout()->addWidget(FrPreview);
  // owner_ owns the report; frReport_ is a plain pointer that is valid as long as owner_ lives.
  frReport_ = &owner_->Own(std::make_unique<report::TfrReport>(owner_.get()));
  frReport_->SetName("frReport");
  report_ = std::make_unique<ThvReport>();
  report_->SetReport(frReport_);
  output_ = std::make_unique<TReportOutput>(printer_, *FrPreview);
  // The report gets plain pointers while engine_ and output_ keep ownership, which is why the
  // destructor takes them back.
  frReport_->SetEngine(engine_.get());
  frReport_->SetOutput(output_.get());

  report::TfrPreview* preview = FrPreview;
  // Wraps a preview call so that the status, and on request the zoom box, follow it. The returned
  // function holds its own copies of run and this, so it may outlive this local helper. OnAction
  // then adds the update of the action states.
  auto then = [this](std::function<void()> run, bool zoomBox = false) {
    return [this, run = std::move(run), zoomBox] {
      run();
      if (zoomBox) UpdateZoomBox();
      UpdateStatus();
    };
  };
  OnAction("ActionPageNext", then([preview] { preview->Next(); }));
  OnAction("ActionPagePrev", then([preview] { preview->Prior(); }));
  OnAction("ActionPageFirst", then([preview] { preview->First(); }));
  OnAction("ActionPageLast", then([preview] { preview->Last(); }));
  OnAction("ActionViewTwoPages", then([preview] { preview->TwoPages(); }));
  OnAction("ActionViewWindowHeight", then([preview] { preview->PageHeight(); }, true));
  OnAction("ActionViewWindowWidth", then([preview] { preview->PageWidth(); }, true));
  // Adds 25 to the rounded zoom instead of going to the next multiple as the job preview does:
  // 67.6 becomes 68 and then 93. From 190 the sum is 215, which SetZoom refuses, so the zoom stays
  // at 190.
  OnAction("ActionViewZoomIn", [this, preview] { SetZoom(static_cast<int>(std::lround(preview->Zoom())) + 25); });
  OnAction("ActionViewZoomOut", [this, preview] { SetZoom(static_cast<int>(std::lround(preview->Zoom())) - 25); });
  OnAction("ActionPrint", [this] { Print(); });
  OnAction("ActionClose", [this] { Close(); });
  BuildMenuAndToolBar({"ActionViewZoomIn", "ActionViewZoomOut", "-", "ActionViewWindowHeight",
                       "ActionViewWindowWidth", "-", "ActionViewTwoPages", "-", "ActionPageFirst", "ActionPagePrev",
                       "ActionPageNext", "ActionPageLast", "-", "ActionClose"});
  // An index past the fixed items needs no test here: item 8 would mean 225, which SetZoom
  // ignores.
  connect(ComboBoxZoom, &QComboBox::activated, this, [this](int item) { SetZoom(ZoomOfItem(item)); });
  UpdateZoomBox();
  UpdateStatus();
}

// The callback goes first, so that changes to the preview during teardown cannot call
// UpdateStatus. Preview, output and engine are then detached while they all still exist. report_
// goes last, while the report it refers to is still held by owner_.
TLmxReportPreviewForm::~TLmxReportPreviewForm() {
  FrPreview->OnChanged = nullptr;
  FrPreview->SetReport(nullptr);
  frReport_->SetOutput(nullptr);
  frReport_->SetEngine(nullptr);
  report_.reset();
}

void TLmxReportPreviewForm::LoadReport(const std::string& fileName) { report_->LoadFromFile(fileName); }

// Prepare has to come first, since ShowPreparedReport shows its result. Pages and data must be in
// the report before this call.
void TLmxReportPreviewForm::PrepareAndShow() {
  report_->Prepare();
  report_->ShowPreparedReport();
  UpdateZoomBox();
  UpdateStatus();
  UpdateActions();
}

bool TLmxReportPreviewForm::UsesDataSet(const db::TDataSet* dataSet) const { return report_->UsesDataSet(dataSet); }

void TLmxReportPreviewForm::SetZoom(int zoom) {
  // A zoom out of range is ignored, not moved to the nearest limit.
  if (!ReportZoomAllowed(zoom)) return;
  FrPreview->SetZoom(zoom);
  UpdateZoomBox();
  UpdateStatus();
}

void TLmxReportPreviewForm::UpdateZoomBox() {
  // Picks the nearest item, so a fit at 68 selects "75%" while the status reads "Lupe 68%". Within
  // 25 to 200 there is always an item; the text below serves a zoom outside that range.
  const int item = ReportZoomItem(FrPreview->Zoom());
  ComboBoxZoom->setCurrentIndex(item);
  if (item < 0) ComboBoxZoom->setEditText(QString::fromStdString(ZoomText(static_cast<int>(std::lround(FrPreview->Zoom())))));
}

void TLmxReportPreviewForm::UpdateStatus() {
  SetPanelText(0, QString::fromStdString(PageStatusText(FrPreview->CurrentPage(), FrPreview->PageCount())));
  // Rounds instead of cutting off: 67.6 reads "Lupe 68%".
  SetPanelText(1, QString::fromStdString(ZoomStatusText(static_cast<int>(std::lround(FrPreview->Zoom())))));
}

void TLmxReportPreviewForm::Print() {
  // ElementName is Unicode while the report keeps its texts in the ANSI code page, so umlauts have
  // to be converted. The job preview passes its title on as UTF-8 instead.
  frReport_->Title = os::Utf8ToAnsi(ElementName.toStdString());
  report_->Print("", 1, false);
}

}  // namespace cvd::reports
