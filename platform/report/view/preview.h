// TfrPreview: the pages of a prepared report on the screen, one page (or two
// side by side) as white sheets with a grey shadow on a scrollable grey
// background, with page navigation, fitting and zoom.
//
// Sizes: a page of W x H list units (UnitsPerInch to the inch) shows as
// W / UnitsPerInch x ScreenPpi x Zoom / 100 pixels wide (and so high),
// rounded, and never below 1 pixel or above kMaxPageExtent: a page of no
// size, a huge page or a zoom at its limit still lays out. Pages stand
// Margin pixels from the area's edges and from each other.
//
// Zoom is a percentage within [ZoomMin, ZoomMax] (25 and 200 unless set);
// every way of setting it (SetZoom, the fits, two pages) clamps to that
// range, so the preview never shows a page of no size nor an unbounded one.
// The fits choose the zoom at which the current page's width (PageWidth)
// or its whole height (PageHeight) fits the viewport, two pages the zoom at
// which two pages fit side by side; each then stays in force (as its mode)
// until a zoom is set: a resize fits again.
//
// Pages: CurrentPage runs from 1 to PageCount; with no pages it is 0 and
// the preview shows one empty sheet of the default size (A4). The pages
// are the prepared pages of the report given, read anew at each layout (a
// report prepared again shows its new pages); not owned.
#pragma once

#include <QtWidgets/QScrollArea>
#include <cstdint>
#include <functional>
#include <span>

namespace cvd::print {
class TDisplayList;
}

namespace cvd::report {

class TfrReport;
class TPreparedReport;

enum class TfrZoomMode { Percent, PageWidth, PageHeight, TwoPages };

class TfrPreview : public QScrollArea {
 public:
  static constexpr int kMaxPageExtent = 16384;

  explicit TfrPreview(QWidget* parent = nullptr);
  ~TfrPreview() override;

  // The report whose prepared pages show (none: no pages).
  void SetReport(const TfrReport* report);
  // Pages prepared outside a report (tests, a job's pages); not owned.
  void SetPreparedPages(const TPreparedReport* pages);

  int PageCount() const;
  // Within 1 .. PageCount even after the pages changed under the preview.
  int CurrentPage() const;
  // Clamped to 1 .. PageCount.
  void SetCurrentPage(int page);
  void First();
  void Prior();
  void Next();
  void Last();

  double Zoom() const { return zoom_; }
  // Clamped to [ZoomMin, ZoomMax]; the mode becomes Percent.
  void SetZoom(double zoom);
  double ZoomMin() const { return zoomMin_; }
  // REQUIRES: 0 < low <= high. The zoom is clamped into the new range.
  void SetZoomLimits(double low, double high);
  TfrZoomMode ZoomMode() const { return mode_; }
  void PageWidth();
  void PageHeight();
  void TwoPages();

  // Screen pixels per inch (the widget's logical PPI unless set).
  void SetScreenPpi(double ppi);
  int Margin() const { return margin_; }

  // The size a page of the given list shows at Zoom (the default sheet
  // without a list).
  QSize PagePixels(const cvd::print::TDisplayList* page, double zoom) const;
  // The sheets shown (one, or two in two-page mode with a next page).
  int SheetCount() const;
  QWidget* Sheet(int index) const;

  // Runs after the page or the zoom changed.
  std::function<void()> OnChanged;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class TSheet;
  const cvd::print::TDisplayList* PageList(int page) const;
  // Zoom of a fit, clamped; Extent the room for the sheets, Pixels100 what
  // they take at zoom 100.
  double FitZoom(double extent, double pixels100) const;
  void ApplyMode();
  void UpdateLayout();
  void Changed();

  const TfrReport* report_ = nullptr;
  const TPreparedReport* pages_ = nullptr;
  int page_ = 1;
  double zoom_ = 100;
  double zoomMin_ = 25;
  double zoomMax_ = 200;
  TfrZoomMode mode_ = TfrZoomMode::Percent;
  double ppi_ = 96;
  int margin_ = 10;
  QWidget* area_;
  TSheet* sheets_[2];
  QWidget* shadows_[2];
};

}  // namespace cvd::report
