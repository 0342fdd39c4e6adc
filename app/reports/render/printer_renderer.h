// The renderer of paper and preview: either draws straight on a printer or
// records every page as a display list, which the preview control shows and
// PrintRecordedPages prints as often as wanted.
//
// Units: renderer units follow MapMode (drmPixel: device pixels;
// drmLowMetric: 0.1 mm). Conversions are integer arithmetic in 64 bits,
// each division truncating, in this order:
//   length  units -> device   L * Xnum / Xden * scale / 100
//   position units -> device  length - physical offset of the axis
//   length  device -> units   D * Xden / Xnum * 100 / scale
//   position device -> units  (D + offset) * Xden / Xnum * 100 / scale
// (Y likewise). Xnum/Xden is 1/1 for drmPixel and printer PPI / 254 for
// drmLowMetric, set at each page start; a result beyond 32 bits is clamped.
//
// States (recording): between pages (no list) -> BeginPage -> page open
// (a recording canvas) -> EndPage -> between pages. The recorded pages stay
// until the next BeginDoc.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "modules/printout/renderer.h"
#include "platform/print/canvas.h"
#include "platform/print/display_list.h"
#include "platform/print/printer.h"

namespace cvd::reports {

class ThvPrinterRenderer : public cvd::printout::ThvRenderer {
 public:
  // Printer: where direct output and PrintRecordedPages go, and whose
  // resolution and page size the recorded pages take. Not owned, outlives
  // the renderer.
  ThvPrinterRenderer(cvd::db::TComponent* owner, cvd::print::TPrinter& printer);
  ~ThvPrinterRenderer() override;

  bool RecordPages = true;
  std::string Title;

  cvd::print::TPrinter& Printer() const { return *printer_; }

  std::string GetFontName() override { return font_.Name; }
  void SetFontName(const std::string& name) override;
  int32_t GetFontSize() override;
  void SetFontSize(int32_t size) override;
  cvd::printout::TFontStyles GetFontStyle() override { return font_.Style; }
  void SetFontStyle(cvd::printout::TFontStyles style) override;
  void GetPosition(cvd::printout::TPoint& point) override;
  void TextOut(const std::string& text) override;
  void DrawGraphic(const cvd::image::TPicture& graphic, int32_t width, int32_t height) override;
  void MoveTo(int32_t x, int32_t y) override;
  void LineTo(int32_t x, int32_t y) override;
  void TextExtent(const std::string& text, int32_t count, cvd::printout::TSize& size) override;
  void GetCharSize(cvd::printout::TSize& size) override;
  void GetResolution(cvd::printout::TSize& size) override;
  void GetDeviceSheetSize(int page_no, cvd::printout::TSize& size) override;
  void GetSheetSize(int page_no, cvd::printout::TSize& size) override;
  void BeginDoc() override;
  void EndDoc() override;
  // Raises "Must call EndPage between two calls of BeginPage." (recording).
  void BeginPage() override;
  // Raises "Must call BeginPage before a call to EndPage." (recording).
  int32_t EndPage() override;

  // Percent; REQUIRES > 0 (raises std::invalid_argument otherwise).
  void SetScale(int32_t percent);
  int PageCount() const { return static_cast<int>(pages_.size()); }
  // The recorded page N (1-based); null outside 1 .. PageCount.
  const cvd::print::TDisplayList* GetPage(int n) const;
  void GetPhysicalOffset(cvd::printout::TPoint& offset) const;
  void PrintRecordedPages();

 private:
  cvd::print::TCanvas& Surface();
  void ApplyFont();
  int32_t LengthToDeviceX(int64_t units) const;
  int32_t LengthToDeviceY(int64_t units) const;
  int32_t DeviceToLengthX(int64_t device) const;
  int32_t DeviceToLengthY(int64_t device) const;
  cvd::print::TTextMetricsInfo DeviceMetrics() const;
  double DeviceTextWidth(const std::string& text) const;

  cvd::print::TPrinter* printer_;
  int32_t offsetX_ = 0;
  int32_t offsetY_ = 0;
  int32_t scaleNum_ = 100;
  int32_t scaleDen_ = 100;
  int32_t xNum_ = 1;
  int32_t xDen_ = 1;
  int32_t yNum_ = 1;
  int32_t yDen_ = 1;
  // The font as the job set it (points, already scaled).
  cvd::print::TFontSpec font_;
  std::unique_ptr<cvd::print::TRecordingCanvas> canvas_;
  std::vector<std::unique_ptr<cvd::print::TDisplayList>> pages_;
  bool pageOpen_ = false;
};

}  // namespace cvd::reports
