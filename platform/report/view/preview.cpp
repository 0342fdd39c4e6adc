// TfrPreview: sizes, fits, navigation and painting of the sheets.
#include "platform/report/view/preview.h"

#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QScrollBar>
#include <algorithm>
#include <cmath>

#include "platform/print/display_list.h"
#include "platform/report/engine/engine.h"

namespace cvd::report {

namespace {

// The sheet without pages: A4 in millimetres.
constexpr double kDefaultUnitsPerInch = 25.4, kDefaultWidth = 210, kDefaultHeight = 297;

// Lays out one or two pages of a prepared report as sheets and paints their display lists. Changes
// of source, page, fit, limits or resolution end in ApplyMode, which turns a fit into a zoom from
// the viewport and the current page's size at 100; UpdateLayout then places sheets and shadows and
// runs OnChanged. SetZoom skips the fit and goes straight to the layout. The page count is read on
// demand, but a sheet keeps the list pointer of the last layout, so the pages must stay in place
// until the next one.
int Extent(double pixels) {
  // NaN fails the comparison and gives 1, as minus infinity does.
  if (!std::isfinite(pixels)) return pixels > 0 ? TfrPreview::kMaxPageExtent : 1;
  // The inner clamp comes before lround, whose result is unspecified when it does not fit a long.
  // 793.7 gives 794, 0.2 gives 1.
  return static_cast<int>(std::clamp(std::lround(std::clamp(pixels, -1e9, 1e9)), 1L,
                                     static_cast<long>(TfrPreview::kMaxPageExtent)));
}

}  // namespace

class TfrPreview::TSheet : public QWidget {
 public:
  explicit TSheet(QWidget* parent) : QWidget(parent) {}
  const cvd::print::TDisplayList* List = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    // Written as negations so that a NaN size also stops here, leaving a white sheet.
    if (List == nullptr || !(List->PageWidth() > 0) || !(List->PageHeight() > 0)) return;
    const double sx = width() / List->PageWidth(), sy = height() / List->PageHeight();
    painter.save();
    painter.setClipRect(rect());
    // Play takes one scale, the horizontal one; this corrects the vertical, which differs once
    // width and height are rounded or capped separately.
    painter.scale(1.0, sy / sx);
    List->Play(painter, sx);
    painter.restore();
  }
};

TfrPreview::TfrPreview(QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area_ = new QWidget;
  area_->setAutoFillBackground(true);
  QPalette back = area_->palette();
  back.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
  area_->setPalette(back);
  for (int i = 0; i < 2; ++i) {
    // Created before its sheet, so the sheet stacks above it.
    shadows_[i] = new QWidget(area_);
    shadows_[i]->setAutoFillBackground(true);
    QPalette shadow = shadows_[i]->palette();
    shadow.setColor(QPalette::Window, QColor(0x40, 0x40, 0x40));
    shadows_[i]->setPalette(shadow);
    sheets_[i] = new TSheet(area_);
    sheets_[i]->setObjectName(QStringLiteral("Sheet%1").arg(i + 1));
  }
  // The scroll area takes ownership of area_, and with it the sheets and shadows.
  setWidget(area_);
  if (logicalDpiX() > 0) ppi_ = logicalDpiX();
  UpdateLayout();
}

TfrPreview::~TfrPreview() = default;

void TfrPreview::SetReport(const TfrReport* report) {
  report_ = report;
  pages_ = nullptr;
  page_ = 1;
  ApplyMode();
}

void TfrPreview::SetPreparedPages(const TPreparedReport* pages) {
  report_ = nullptr;
  pages_ = pages;
  page_ = 1;
  ApplyMode();
}

int TfrPreview::PageCount() const {
  const TPreparedReport* pages = report_ != nullptr ? PreparedPagesOf(*report_) : pages_;
  return pages == nullptr ? 0 : pages->Count();
}

// Clamps on reading and leaves page_ alone: with page_ at 3 and two pages left it gives 2.
int TfrPreview::CurrentPage() const {
  const int count = PageCount();
  return count == 0 ? 0 : std::clamp(page_, 1, count);
}

const cvd::print::TDisplayList* TfrPreview::PageList(int page) const {
  const TPreparedReport* pages = report_ != nullptr ? PreparedPagesOf(*report_) : pages_;
  if (pages == nullptr || page < 1 || page > pages->Count()) return nullptr;
  return &pages->Pages[static_cast<size_t>(page - 1)];
}

void TfrPreview::SetCurrentPage(int page) {
  // The inner max keeps the clamp's bounds in order when there are no pages; page_ then rests at 1
  // while CurrentPage gives 0.
  page_ = std::clamp(page, 1, std::max(1, PageCount()));
  ApplyMode();
  verticalScrollBar()->setValue(0);
}

void TfrPreview::First() { SetCurrentPage(1); }
void TfrPreview::Prior() { SetCurrentPage(CurrentPage() - 1); }
void TfrPreview::Next() { SetCurrentPage(CurrentPage() + 1); }
void TfrPreview::Last() { SetCurrentPage(PageCount()); }

void TfrPreview::SetZoom(double zoom) {
  mode_ = TfrZoomMode::Percent;
  // NaN needs its own case because clamp would let it through; infinity clamps to zoomMax_.
  zoom_ = std::isnan(zoom) ? zoomMin_ : std::clamp(zoom, zoomMin_, zoomMax_);
  UpdateLayout();
}

void TfrPreview::SetZoomLimits(double low, double high) {
  if (!(low > 0) || !(high >= low)) return;
  zoomMin_ = low;
  zoomMax_ = high;
  zoom_ = std::clamp(zoom_, zoomMin_, zoomMax_);
  // Fits again, since a fit held back by the old range may now go further.
  ApplyMode();
}

void TfrPreview::PageWidth() {
  mode_ = TfrZoomMode::PageWidth;
  ApplyMode();
}

void TfrPreview::PageHeight() {
  mode_ = TfrZoomMode::PageHeight;
  ApplyMode();
}

void TfrPreview::TwoPages() {
  mode_ = TfrZoomMode::TwoPages;
  ApplyMode();
}

void TfrPreview::SetScreenPpi(double ppi) {
  if (!(ppi > 0) || !std::isfinite(ppi)) return;
  ppi_ = ppi;
  ApplyMode();
}

// At 96 pixels per inch and zoom 50, 210 x 297 mm gives 396.85 x 561.26, so 397 x 561.
QSize TfrPreview::PagePixels(const cvd::print::TDisplayList* page, double zoom) const {
  double upi = kDefaultUnitsPerInch, w = kDefaultWidth, h = kDefaultHeight;
  if (page != nullptr) upi = page->UnitsPerInch(), w = page->PageWidth(), h = page->PageHeight();
  if (!(upi > 0)) upi = kDefaultUnitsPerInch;
  const double factor = ppi_ * zoom / 100 / upi;
  return {Extent(w * factor), Extent(h * factor)};
}

// Room of 397 pixels for a page 794 wide at zoom 100 gives 50.
double TfrPreview::FitZoom(double extent, double pixels100) const {
  // Pixels100 is at least 1 (PagePixels never gives less), so the quotient
  // is finite; the room may be nothing at all while the widget is tiny.
  const double zoom = std::max(extent, 1.0) * 100 / std::max(pixels100, 1.0);
  return std::clamp(zoom, zoomMin_, zoomMax_);
}

void TfrPreview::ApplyMode() {
  const cvd::print::TDisplayList* list = PageList(CurrentPage());
  const QSize at100 = PagePixels(list, 100);
  const QSize view = viewport()->size();
  switch (mode_) {
    case TfrZoomMode::Percent:
      break;
    case TfrZoomMode::PageWidth:
      zoom_ = FitZoom(view.width() - 2.0 * margin_, at100.width());
      break;
    case TfrZoomMode::PageHeight:
      zoom_ = FitZoom(view.height() - 2.0 * margin_, at100.height());
      break;
    case TfrZoomMode::TwoPages:
      // Three margins: left, between the sheets and right. Both pages are taken to be as wide as
      // the current one.
      zoom_ = FitZoom(view.width() - 3.0 * margin_, 2.0 * at100.width());
      break;
  }
  UpdateLayout();
}

// On the last page the mode stays TwoPages but one sheet shows, still at the zoom that fits two.
int TfrPreview::SheetCount() const {
  return mode_ == TfrZoomMode::TwoPages && CurrentPage() + 1 <= PageCount() ? 2 : 1;
}

QWidget* TfrPreview::Sheet(int index) const { return index >= 0 && index < 2 ? sheets_[index] : nullptr; }

void TfrPreview::UpdateLayout() {
  const int count = SheetCount();
  int x = margin_, height = 0;
  for (int i = 0; i < 2; ++i) {
    const bool shown = i < count;
    sheets_[i]->setVisible(shown);
    shadows_[i]->setVisible(shown);
    if (!shown) continue;
    const cvd::print::TDisplayList* list = PageList(CurrentPage() + i);
    const QSize size = PagePixels(list, zoom_);
    sheets_[i]->List = list;
    sheets_[i]->setGeometry(x, margin_, size.width(), size.height());
    shadows_[i]->setGeometry(x + 4, margin_ + 4, size.width(), size.height());
    sheets_[i]->update();
    x += size.width() + margin_;
    height = std::max(height, size.height());
  }
  // x already includes the right margin: one A4 page at zoom 100 and 96 pixels per inch gives 10 +
  // 794 + 10 = 814.
  area_->resize(x, height + 2 * margin_);
  Changed();
}

void TfrPreview::Changed() {
  if (OnChanged) OnChanged();
}

void TfrPreview::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  // A percentage does not depend on the viewport, so only the fits need a new layout.
  if (mode_ != TfrZoomMode::Percent) ApplyMode();
}

}  // namespace cvd::report
