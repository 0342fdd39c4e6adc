// ThvPrinterRenderer: unit conversions, the page protocol (recording or
// direct) and the drawing and measuring calls of the print output.
#include "app/reports/render/printer_renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace cvd::reports {

using cvd::printout::TPoint;
using cvd::printout::TSize;

namespace {

// Saturates at the 32-bit limits, so an oversized conversion result stays at the nearest limit
// instead of wrapping round to the other sign.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Truncates towards zero, so -2.7 gives -2. Casting NaN or a double outside the int64_t range is
// undefined, hence the 0 for NaN and the clamp just inside that range.
int64_t Trunc(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int64_t>(std::clamp(std::trunc(v), -9.0e18, 9.0e18));
}

// Characters, not bytes: the first Count characters of UTF-8 Text.
std::string FirstCharacters(const std::string& text, int32_t count) {
  if (count < 0) return text;
  size_t i = 0;
  for (int32_t n = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and aren't counted; the loop stops at the
    // lead byte of character count + 1, so no character is split. "Grüße" with count 3 stops at
    // index 4: G, r and the two bytes of ü.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n++ == count) break;
  }
  return text.substr(0, i);
}

}  // namespace

ThvPrinterRenderer::ThvPrinterRenderer(cvd::db::TComponent* owner, cvd::print::TPrinter& printer)
    : ThvRenderer(owner), printer_(&printer) {}

ThvPrinterRenderer::~ThvPrinterRenderer() = default;

// ---------------------------------------------------------------- conversions

int32_t ThvPrinterRenderer::LengthToDeviceX(int64_t units) const {
  if (xDen_ == 0 || scaleDen_ == 0) return 0;
  // At 300 PPI in drmLowMetric, 100 units give 100 * 300 / 254 = 118 pixels, and at scale 50 then
  // 59. Reordering the steps would change where the truncation falls and so the result.
  return Clamp32(units * xNum_ / xDen_ * scaleNum_ / scaleDen_);
}

int32_t ThvPrinterRenderer::LengthToDeviceY(int64_t units) const {
  if (yDen_ == 0 || scaleDen_ == 0) return 0;
  return Clamp32(units * yNum_ / yDen_ * scaleNum_ / scaleDen_);
}

int32_t ThvPrinterRenderer::DeviceToLengthX(int64_t device) const {
  if (xNum_ == 0 || scaleNum_ == 0) return 0;
  // The inverse of LengthToDeviceX, but truncation can cost a unit: 100 units become 118 pixels,
  // which come back as 118 * 254 / 300 = 99.
  return Clamp32(device * xDen_ / xNum_ * scaleDen_ / scaleNum_);
}

int32_t ThvPrinterRenderer::DeviceToLengthY(int64_t device) const {
  if (yNum_ == 0 || scaleNum_ == 0) return 0;
  return Clamp32(device * yDen_ / yNum_ * scaleDen_ / scaleNum_);
}

void ThvPrinterRenderer::SetScale(int32_t percent) {
  // The percentage is a divisor when device sizes go back to units, so zero can't be allowed. A
  // new scale acts on later conversions; a font size already set keeps the scale it was set with.
  if (percent <= 0) throw std::invalid_argument("Scale must be greater than 0.");
  scaleNum_ = percent;
  scaleDen_ = 100;
}

// ---------------------------------------------------------------- pages

cvd::print::TCanvas& ThvPrinterRenderer::Surface() {
  // Direct output draws on the printer's own canvas, while recording needs the page canvas that
  // exists only between BeginPage and EndPage.
  if (!RecordPages) return printer_->Canvas();
  if (!canvas_) throw std::logic_error("Must call BeginPage before drawing on a page.");
  return *canvas_;
}

void ThvPrinterRenderer::ApplyFont() {
  if (canvas_) {
    // With no page open, the setting just stays in font_. BeginPage then puts Arial 10 over name
    // and size, but leaves the style as it was.
    canvas_->SetFont(font_);
  } else if (!RecordPages && printer_->Printing()) {
    printer_->Canvas().SetFont(font_);
  }
}

void ThvPrinterRenderer::BeginDoc() {
  if (RecordPages) {
    // Frees the display lists of the previous job, so pointers obtained from GetPage end here.
    pages_.clear();
  } else {
    printer_->SetTitle(Title);
    printer_->BeginDoc();
  }
  // In direct mode the printer's BeginDoc has already opened the first page. This flag keeps the
  // first BeginPage from calling NewPage and leaving a blank sheet; EndPage clears it, so later
  // pages do call it.
  pageOpen_ = true;
}

void ThvPrinterRenderer::EndDoc() {
  if (!RecordPages) printer_->EndDoc();
}

void ThvPrinterRenderer::BeginPage() {
  const int32_t ppiX = printer_->PpiX();
  const int32_t ppiY = printer_->PpiY();
  if (RecordPages) {
    if (canvas_) throw std::logic_error("Must call EndPage between two calls of BeginPage.");
    // The recording canvas takes the printer's page size and resolution, so text measured while
    // recording matches the printer's metrics.
    canvas_ = std::make_unique<cvd::print::TRecordingCanvas>(
        ppiX, printer_->PageWidth(), printer_->PageHeight(),
        std::make_shared<cvd::print::TDeviceMetrics>(ppiX, ppiX, ppiY));
  } else if (!pageOpen_) {
    printer_->NewPage();
  }
  pageOpen_ = true;
  // Kept for the whole page: MoveTo and LineTo subtract these offsets, GetPosition and
  // GetSheetSize add them back.
  offsetX_ = printer_->PhysicalOffsetX();
  offsetY_ = printer_->PhysicalOffsetY();
  if (MapMode == cvd::printout::ThvRenderMapMode::drmLowMetric) {
    xNum_ = ppiX;
    xDen_ = 254;
    yNum_ = ppiY;
    yDen_ = 254;
  } else {
    xNum_ = xDen_ = yNum_ = yDen_ = 1;
  }
  font_.Name = "Arial";
  font_.Size = 10;
  cvd::print::TCanvas& surface = Surface();
  surface.SetFont(font_);
  cvd::print::TPenSpec pen = surface.Pen();
  // One unit wide, at least as far as truncation allows: 1 * 600 / 254 is 2 pixels at 600 PPI. The
  // conversion needs the ratios set above, so the pen comes after them.
  pen.Width = LengthToDeviceX(1);
  surface.SetPen(pen);
}

int32_t ThvPrinterRenderer::EndPage() {
  if (RecordPages) {
    if (!canvas_) throw std::logic_error("Must call BeginPage before a call to EndPage.");
    // The list moves to pages_ before the canvas goes; an empty canvas_ is what marks the page as
    // closed.
    pages_.push_back(std::make_unique<cvd::print::TDisplayList>(canvas_->TakeList()));
    canvas_.reset();
  }
  pageOpen_ = false;
  return 0;
}

const cvd::print::TDisplayList* ThvPrinterRenderer::GetPage(int n) const {
  if (n < 1 || n > PageCount()) return nullptr;
  // The renderer keeps ownership. Each list has its own allocation, so recording further pages
  // doesn't move it.
  return pages_[static_cast<size_t>(n - 1)].get();
}

void ThvPrinterRenderer::GetPhysicalOffset(TPoint& offset) const {
  // Asks the printer directly, as offsetX_ and offsetY_ are only filled once a page has begun.
  offset = {printer_->PhysicalOffsetX(), printer_->PhysicalOffsetY()};
}

void ThvPrinterRenderer::PrintRecordedPages() {
  printer_->SetTitle(Title);
  cvd::print::TPrintDocument document(*printer_);
  for (size_t i = 0; i < pages_.size(); ++i) {
    // The document starts with a page already open, so NewPage is called only between pages: three
    // recorded pages need two calls.
    if (i > 0) printer_->NewPage();
    printer_->Canvas().Draw(*pages_[i]);
  }
  // Reached only when all pages were drawn; an exception on the way skips it.
  document.End();
}

// ---------------------------------------------------------------- fonts

void ThvPrinterRenderer::SetFontName(const std::string& name) {
  font_.Name = name;
  ApplyFont();
}

void ThvPrinterRenderer::SetFontSize(int32_t size) {
  // Scaled in whole points, truncating: size 11 at scale 50 is stored as 5.
  font_.Size = static_cast<double>(scaleDen_ == 0 ? 0 : int64_t{size} * scaleNum_ / scaleDen_);
  ApplyFont();
}

int32_t ThvPrinterRenderer::GetFontSize() { return DeviceToLengthY(Trunc(font_.Size)); }

void ThvPrinterRenderer::SetFontStyle(cvd::printout::TFontStyles style) {
  font_.Style = style & 0x0F;
  ApplyFont();
}

// ---------------------------------------------------------------- drawing

void ThvPrinterRenderer::MoveTo(int32_t x, int32_t y) {
  // Subtracted in 64 bits, since a clamped coordinate minus the offset could overflow 32. With 118
  // pixels and an offset of 50 the pen goes to 68.
  Surface().MoveTo(int64_t{LengthToDeviceX(x)} - offsetX_, int64_t{LengthToDeviceY(y)} - offsetY_);
}

void ThvPrinterRenderer::LineTo(int32_t x, int32_t y) {
  Surface().LineTo(int64_t{LengthToDeviceX(x)} - offsetX_, int64_t{LengthToDeviceY(y)} - offsetY_);
}

void ThvPrinterRenderer::TextOut(const std::string& text) {
  cvd::print::TCanvas& surface = Surface();
  const cvd::print::TPointD pos = surface.PenPos();
  surface.TextOut(pos.X, pos.Y, text);
}

void ThvPrinterRenderer::DrawGraphic(const cvd::image::TPicture& graphic, int32_t width, int32_t height) {
  const int64_t gw = graphic.Raster.Width;
  const int64_t gh = graphic.Raster.Height;
  // Every size is a divisor below: a picture or box without area draws nothing.
  if (width <= 0 || height <= 0 || gw <= 0 || gh <= 0) return;
  int64_t w;
  int64_t h;
  // gh / height >= gw / width, compared exactly.
  if (gh * width >= gw * height) {
    h = height;
    w = static_cast<int64_t>(std::nearbyint(static_cast<double>(gw) / static_cast<double>(gh) * height));
  } else {
    w = width;
    h = static_cast<int64_t>(std::nearbyint(static_cast<double>(gh) / static_cast<double>(gw) * width));
  }
  cvd::print::TCanvas& surface = Surface();
  const cvd::print::TPointD pos = surface.PenPos();
  // The pen position is already in device pixels with the offset taken off, so only the size is
  // converted.
  const cvd::print::TRectD rect{pos.X, pos.Y, pos.X + LengthToDeviceX(w), pos.Y + LengthToDeviceY(h)};
  surface.StretchDraw(rect, graphic);
  // Leaves the pen at the picture's bottom right corner, where the next TextOut would start.
  surface.MoveTo(rect.Right, rect.Bottom);
}

// ---------------------------------------------------------------- measuring

cvd::print::TTextMetricsInfo ThvPrinterRenderer::DeviceMetrics() const {
  const int32_t ppiX = printer_->PpiX();
  // Built from the same resolutions as the recording canvas, so measuring also works with no page
  // open.
  return cvd::print::TDeviceMetrics(ppiX, ppiX, printer_->PpiY()).Metrics(font_);
}

double ThvPrinterRenderer::DeviceTextWidth(const std::string& text) const {
  if (canvas_) return canvas_->Measure().Width(font_, text);
  const int32_t ppiX = printer_->PpiX();
  return cvd::print::TDeviceMetrics(ppiX, ppiX, printer_->PpiY()).Width(font_, text);
}

void ThvPrinterRenderer::TextExtent(const std::string& text, int32_t count, TSize& size) {
  const double width = DeviceTextWidth(FirstCharacters(text, count));
  // The height comes from the font alone, so an empty text still has a full line's height.
  const double height = canvas_ ? canvas_->Measure().Metrics(font_).Height : DeviceMetrics().Height;
  size = {DeviceToLengthX(Trunc(width)), DeviceToLengthY(Trunc(height))};
}

void ThvPrinterRenderer::GetCharSize(TSize& size) {
  const cvd::print::TTextMetricsInfo m = DeviceMetrics();
  // The height includes the external leading, unlike the one TextExtent returns.
  size = {DeviceToLengthX(Trunc(m.AverageCharWidth)), DeviceToLengthY(Trunc(m.Height + m.ExternalLeading))};
}

void ThvPrinterRenderer::GetPosition(TPoint& point) {
  const cvd::print::TPointD pos = Surface().PenPos();
  // Undoes MoveTo by adding the offset before converting; truncation may give one unit less than
  // was set.
  point = {DeviceToLengthX(Trunc(pos.X) + offsetX_), DeviceToLengthY(Trunc(pos.Y) + offsetY_)};
}

void ThvPrinterRenderer::GetResolution(TSize& size) { size = {printer_->PpiX(), printer_->PpiY()}; }

void ThvPrinterRenderer::GetDeviceSheetSize(int, TSize& size) {
  size = {printer_->PageWidth(), printer_->PageHeight()};
}

void ThvPrinterRenderer::GetSheetSize(int page_no, TSize& size) {
  TSize device;
  GetDeviceSheetSize(page_no, device);
  // Uses the ratios and offsets of the latest BeginPage. In drmLowMetric at 300 PPI, 2480 pixels
  // without an offset give 2480 * 254 / 300 = 2099 units.
  size = {DeviceToLengthX(int64_t{device.cx} + offsetX_), DeviceToLengthY(int64_t{device.cy} + offsetY_)};
}

}  // namespace cvd::reports
