// The preview of a recording printer renderer's pages: one page at a time
// as a white sheet with a grey shadow on a scrollable background, at a zoom,
// with page navigation and fitting.
//
// Layout (integer arithmetic, truncating; zoom N / D): the page is
// (sheet width x 100 div X dpi) x N / D by (sheet height x 100 div Y dpi)
// x N / D pixels, at (Margin, Margin); the shadow has its size,
// ShadowOffset further right and down; the scrollable area is the page plus
// Margin on every side. The sheet is the renderer's device sheet size,
// 400 x 600 without a renderer; dpi is the renderer's printer resolution,
// 300 without a renderer or when it names none. At zoom 100 a page shows
// at 100 screen pixels to the inch at any printer resolution (on a 300 dpi
// printer one screen pixel stands for three printer pixels), so the zoom
// shown is the zoom drawn. Fitting and the physical offsets use the same
// scale. The page is never less than one pixel either way (a fit in a small
// window, a tiny or broken sheet).
//
// Without a renderer PageCount is 0 and EOD true; navigation raises
// "Need renderer to perform this operation.".
#pragma once

#include <QtWidgets/QScrollArea>
#include <cstdint>
#include <memory>

#include "modules/printout/renderer.h"

namespace cvd::reports {

class ThvPrinterRenderer;

class ThvPreviewControl : public QScrollArea {
 public:
  explicit ThvPreviewControl(QWidget* parent = nullptr);
  ~ThvPreviewControl() override;

  ThvPrinterRenderer* Renderer() const { return renderer_; }
  // Not owned; the control lets go of a renderer when it is destroyed.
  void SetRenderer(ThvPrinterRenderer* renderer);
  int32_t Zoom() const;
  // Stores max(Zoom, 1) / 100 and shows the current page again.
  void SetZoom(int32_t zoom);
  int32_t Margin() const { return margin_; }
  void SetMargin(int32_t margin);
  int32_t ShadowOffset() const { return shadowOffset_; }
  void SetShadowOffset(int32_t offset) { shadowOffset_ = offset; }
  bool BOD() const { return pageNo_ < 2; }
  bool EOD() const;
  int32_t PageNo() const { return pageNo_; }
  int32_t PageCount() const;

  void FirstPage();
  void LastPage();
  // Without an upper limit: a page beyond the last shows blank.
  void NextPage();
  void PriorPage();
  void GoToPage(int32_t n);
  void FitToWidth();
  void FitToHeight();

  // The painted sheet and its shadow (for tests and screenshots).
  QWidget* PageWidget() const;
  QWidget* ShadowWidget() const { return shadow_; }

 private:
  class TPage;
  class TRendererLink;
  friend class TPage;

  void CheckRenderer() const;
  cvd::printout::TSize SheetSize() const;
  // The printer's pixels per inch, each axis 300 where it names none.
  cvd::printout::TSize Resolution() const;
  void UpdateLayout();
  void PaintPage(QPainter& painter);

  ThvPrinterRenderer* renderer_ = nullptr;
  std::unique_ptr<TRendererLink> link_;
  int32_t zoomNum_ = 100;
  int32_t zoomDen_ = 200;
  int32_t margin_ = 20;
  int32_t shadowOffset_ = 5;
  int32_t pageNo_ = 1;
  QWidget* area_;
  QWidget* shadow_;
  TPage* page_;
};

}  // namespace cvd::reports
