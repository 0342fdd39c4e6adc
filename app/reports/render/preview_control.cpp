// ThvPreviewControl: layout, navigation and painting of the current page.
#include "app/reports/render/preview_control.h"

#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "app/reports/render/printer_renderer.h"

namespace cvd::reports {

namespace {

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Widget sizes and positions stay within what Qt accepts (QWIDGETSIZE_MAX).
int WidgetExtent(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, QWIDGETSIZE_MAX)); }
// A page of no size would vanish from the preview (a fit in a small window
// gives zoom 1, a tiny or broken sheet gives 0 or less): it keeps a pixel.
int PageExtent(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 1, QWIDGETSIZE_MAX)); }

// A printer that names no resolution counts as the usual 300 dpi.
constexpr int32_t kDefaultResolution = 300;
// Screen pixels per inch at zoom 100.
constexpr int64_t kScreenResolution = 100;

// Printer pixels to screen pixels at zoom 100: 100 to the inch.
int64_t ToScreen(int32_t printerPixels, int32_t resolution) {
  // Multiplies in 64 bits before dividing, so large sheets do not overflow: 2480 pixels at 300 dpi
  // give 826. The resolution must not be 0, which Resolution() ensures.
  return int64_t{printerPixels} * kScreenResolution / resolution;
}

}  // namespace

// The sheet itself. It holds no state of its own and hands each paint to the control, which knows
// page and zoom.
class ThvPreviewControl::TPage : public QWidget {
 public:
  TPage(ThvPreviewControl& control, QWidget* parent) : QWidget(parent), control_(control) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    control_.PaintPage(painter);
  }

 private:
  ThvPreviewControl& control_;
};

// Clears the control's pointer when the renderer is destroyed.
class ThvPreviewControl::TRendererLink : public cvd::db::TComponent {
 public:
  explicit TRendererLink(ThvPreviewControl& control) : control_(control) {}

 protected:
  void Notification(cvd::db::TComponent& component, cvd::db::TOperation operation) override {
    TComponent::Notification(component, operation);
    // The pointer is cleared before the layout is updated, so that UpdateLayout falls back to the
    // default sheet and does not call into a renderer being destroyed.
    if (operation == cvd::db::TOperation::opRemove && &component == control_.renderer_) {
      control_.renderer_ = nullptr;
      control_.UpdateLayout();
    }
  }

 private:
  ThvPreviewControl& control_;
};

ThvPreviewControl::ThvPreviewControl(QWidget* parent)
    : QScrollArea(parent), link_(std::make_unique<TRendererLink>(*this)) {
  setFrameShape(QFrame::NoFrame);
  // UpdateLayout sizes the area from sheet and zoom; a resizable widget would be stretched to the
  // viewport instead.
  setWidgetResizable(false);
  area_ = new QWidget;
  // Created before the page, so that the page, a later sibling, is stacked above it.
  shadow_ = new QWidget(area_);
  shadow_->setAutoFillBackground(true);
  QPalette shadowPalette = shadow_->palette();
  shadowPalette.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
  shadow_->setPalette(shadowPalette);
  page_ = new TPage(*this, area_);
  page_->setGeometry(margin_, margin_, 400, 600);
  shadow_->setGeometry(margin_ + shadowOffset_, margin_ + shadowOffset_, 400, 600);
  setWidget(area_);
  // Comes last because it lays out and repaints the area, shadow and page created above.
  GoToPage(1);
}

ThvPreviewControl::~ThvPreviewControl() {
  // The renderer is not owned and may outlive the control; it must not notify a link that is gone.
  if (renderer_) link_->RemoveFreeNotification(*renderer_);
}

QWidget* ThvPreviewControl::PageWidget() const { return page_; }

void ThvPreviewControl::SetRenderer(ThvPrinterRenderer* renderer) {
  if (renderer_ == renderer) return;
  // The old registration is removed before the pointer changes, so that the link stays registered
  // with the current renderer alone. The page number is kept.
  if (renderer_) link_->RemoveFreeNotification(*renderer_);
  renderer_ = renderer;
  if (renderer_) link_->FreeNotification(*renderer_);
  UpdateLayout();
  page_->update();
}

int32_t ThvPreviewControl::Zoom() const { return zoomDen_ == 0 ? 0 : Clamp32(int64_t{zoomNum_} * 100 / zoomDen_); }

void ThvPreviewControl::SetZoom(int32_t zoom) {
  // Zoom is a fraction over 100 and at least 1, so neither 0 nor a negative value reaches the
  // layout.
  zoomNum_ = std::max(zoom, 1);
  zoomDen_ = 100;
  GoToPage(pageNo_);
}

void ThvPreviewControl::SetMargin(int32_t margin) {
  margin_ = margin;
  UpdateLayout();
}

int32_t ThvPreviewControl::PageCount() const { return renderer_ ? renderer_->PageCount() : 0; }

// Without a renderer the count is 0, so on page 1 this is already true.
bool ThvPreviewControl::EOD() const { return pageNo_ >= PageCount(); }

void ThvPreviewControl::CheckRenderer() const {
  if (!renderer_) throw std::logic_error("Need renderer to perform this operation.");
}

void ThvPreviewControl::FirstPage() {
  CheckRenderer();
  GoToPage(1);
}

void ThvPreviewControl::LastPage() {
  CheckRenderer();
  GoToPage(renderer_->PageCount());
}

void ThvPreviewControl::NextPage() {
  CheckRenderer();
  // The check guards the addition against overflow; the page count is not consulted here.
  if (pageNo_ < std::numeric_limits<int32_t>::max()) GoToPage(pageNo_ + 1);
}

void ThvPreviewControl::PriorPage() {
  CheckRenderer();
  if (pageNo_ > 1) GoToPage(pageNo_ - 1);
}

// Takes n as given. For a page the renderer has no list for, PaintPage leaves a white sheet.
void ThvPreviewControl::GoToPage(int32_t n) {
  pageNo_ = n;
  UpdateLayout();
  page_->update();
}

cvd::printout::TSize ThvPreviewControl::Resolution() const {
  cvd::printout::TSize size{kDefaultResolution, kDefaultResolution};
  if (renderer_) renderer_->GetResolution(size);
  // Both values are used as divisors, so zero or negative answers from the renderer give way to
  // the default.
  if (size.cx <= 0) size.cx = kDefaultResolution;
  if (size.cy <= 0) size.cy = kDefaultResolution;
  return size;
}

cvd::printout::TSize ThvPreviewControl::SheetSize() const {
  if (!renderer_) return {400, 600};
  cvd::printout::TSize size;
  renderer_->GetDeviceSheetSize(pageNo_, size);
  return size;
}

void ThvPreviewControl::FitToHeight() {
  // On screen a sheet is cy * zoom / ppi pixels high, which is solved here for the zoom, with 100
  // pixels kept free. For a height of 600 and a sheet of 3500 at 300 dpi: 500 * 300 / 3500 = 42,
  // and the page becomes 489 pixels high. A sheet without height gets zoom 1.
  const cvd::printout::TSize sheet = SheetSize();
  zoomDen_ = 100;
  // Below 1 the page would vanish or turn inside out: the same floor as Zoom.
  zoomNum_ = sheet.cy <= 0 ? 1
                           : std::max<int32_t>(1, Clamp32(int64_t{height() - 100} * Resolution().cy / sheet.cy));
  UpdateLayout();
}

void ThvPreviewControl::FitToWidth() {
  // As in FitToHeight, with the width and the horizontal resolution.
  const cvd::printout::TSize sheet = SheetSize();
  zoomDen_ = 100;
  zoomNum_ = sheet.cx <= 0 ? 1
                           : std::max<int32_t>(1, Clamp32(int64_t{width() - 100} * Resolution().cx / sheet.cx));
  UpdateLayout();
}

void ThvPreviewControl::UpdateLayout() {
  const cvd::printout::TSize sheet = SheetSize();
  const cvd::printout::TSize ppi = Resolution();
  // Rounded down twice, first to screen pixels at zoom 100 and then by the zoom. The fits round
  // down too, so the page does not outgrow the space they reserve.
  const int64_t w = ToScreen(sheet.cx, ppi.cx) * zoomNum_ / zoomDen_;
  const int64_t h = ToScreen(sheet.cy, ppi.cy) * zoomNum_ / zoomDen_;
  page_->setGeometry(margin_, margin_, PageExtent(w), PageExtent(h));
  shadow_->setGeometry(margin_ + shadowOffset_, margin_ + shadowOffset_, PageExtent(w), PageExtent(h));
  // The margin counts on both sides, and the shadow lies within it as long as its offset is
  // smaller.
  area_->resize(WidgetExtent(w + 2 * int64_t{margin_}), WidgetExtent(h + 2 * int64_t{margin_}));
  page_->update();
}

void ThvPreviewControl::PaintPage(QPainter& painter) {
  painter.fillRect(page_->rect(), Qt::white);
  if (!renderer_) return;
  const cvd::print::TDisplayList* list = renderer_->GetPage(pageNo_);
  // The negated comparisons also reject NaN, which would pass a plain "<= 0" test.
  if (!list || !(list->PageWidth() > 0) || !(list->PageHeight() > 0)) return;
  cvd::printout::TPoint offset;
  renderer_->GetPhysicalOffset(offset);
  const cvd::printout::TSize ppi = Resolution();
  // The recorded page begins at the printable area, so it is shifted by the printer's offset,
  // converted and zoomed like the sheet itself.
  const double ox = static_cast<double>(ToScreen(offset.X, ppi.cx) * zoomNum_ / zoomDen_);
  const double oy = static_cast<double>(ToScreen(offset.Y, ppi.cy) * zoomNum_ / zoomDen_);
  // The list is stretched over what remains of the sheet to the right of and below the offset.
  const double sx = (page_->width() - ox) / list->PageWidth();
  const double sy = (page_->height() - oy) / list->PageHeight();
  if (!(sx > 0) || !(sy > 0)) return;
  painter.save();
  painter.translate(ox, oy);
  // Play takes a single scale, the horizontal one; the painter makes up the vertical difference.
  // With sx 0.5 and sy 0.55 the factor is 1.1.
  painter.scale(1.0, sy / sx);
  list->Play(painter, sx);
  painter.restore();
}

}  // namespace cvd::reports
