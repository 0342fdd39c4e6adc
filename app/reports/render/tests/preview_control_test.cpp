// ThvPreviewControl: page sizes at a zoom, fitting, navigation, and what
// is painted, offscreen.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <memory>

#include "app/reports/render/preview_control.h"
#include "app/reports/render/printer_renderer.h"
#include "app/reports/render/tests/fake_printer.h"

namespace {

using cvd::reports::ThvPreviewControl;
using cvd::reports::ThvPrinterRenderer;
using cvd::reports::fake::TListPrinter;

// A 300 dpi A4 printer page: 2480 x 3508 pixels.
class PreviewControlTest : public ::testing::Test {
 protected:
  PreviewControlTest() : printer_(300, 2480, 3508), renderer_(std::make_unique<ThvPrinterRenderer>(nullptr, printer_)) {}

  void Record(int pages) {
    renderer_->BeginDoc();
    for (int i = 0; i < pages; ++i) {
      renderer_->BeginPage();
      renderer_->MoveTo(0, 0);
      renderer_->LineTo(2480, 3508);
      renderer_->MoveTo(300, 300);
      renderer_->TextOut("Seite " + std::to_string(i + 1));
      renderer_->EndPage();
    }
    renderer_->EndDoc();
  }

  static bool AllWhite(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (image.pixel(x, y) != qRgb(255, 255, 255)) return false;
      }
    }
    return true;
  }

  TListPrinter printer_;
  std::unique_ptr<ThvPrinterRenderer> renderer_;
};

TEST_F(PreviewControlTest, ZoomSetsThePageSize) {
  Record(1);
  ThvPreviewControl control;
  EXPECT_EQ(control.Zoom(), 50);
  EXPECT_EQ(control.Margin(), 20);
  EXPECT_EQ(control.ShadowOffset(), 5);
  EXPECT_EQ(control.PageWidget()->size(), QSize(400 / 3 * 50 / 100, 600 / 3 * 50 / 100));
  control.SetRenderer(renderer_.get());
  const struct {
    int32_t zoom;
    QSize page;
    int32_t stored;
  } cases[] = {{100, {826, 1169}, 100}, {50, {413, 584}, 50}, {0, {8, 11}, 1}, {-20, {8, 11}, 1}, {200, {1652, 2338}, 200}};
  for (const auto& c : cases) {
    control.SetZoom(c.zoom);
    EXPECT_EQ(control.Zoom(), c.stored) << c.zoom;
    EXPECT_EQ(control.PageWidget()->size(), c.page) << c.zoom;
    EXPECT_EQ(control.ShadowWidget()->geometry(), QRect(QPoint(25, 25), c.page)) << c.zoom;
    EXPECT_EQ(control.widget()->size(), c.page + QSize(40, 40)) << c.zoom;
  }
  // Far beyond any screen: the page stops at the largest widget Qt allows.
  control.SetZoom(2000000000);
  EXPECT_EQ(control.Zoom(), 2000000000);
  EXPECT_EQ(control.PageWidget()->width(), QWIDGETSIZE_MAX);
  control.SetMargin(-30);
  EXPECT_EQ(control.PageWidget()->pos(), QPoint(-30, -30));
  control.SetMargin(20);
  control.SetZoom(100);
  const QPixmap shot = control.PageWidget()->grab();
  EXPECT_EQ(shot.size(), QSize(826, 1169));
  EXPECT_FALSE(AllWhite(shot));
}

TEST_F(PreviewControlTest, FitsToTheControl) {
  Record(1);
  ThvPreviewControl control;
  control.SetRenderer(renderer_.get());
  control.resize(700, 900);
  control.FitToHeight();
  EXPECT_EQ(control.Zoom(), 68);  // 800 * 300 / 3508
  control.FitToWidth();
  EXPECT_EQ(control.Zoom(), 600 * 300 / 2480);
  control.resize(50, 50);  // smaller than the 100 pixels fitting leaves free
  control.FitToHeight();
  EXPECT_EQ(control.Zoom(), 1);
  control.FitToWidth();
  EXPECT_EQ(control.Zoom(), 1);
}

TEST_F(PreviewControlTest, NavigatesAndShowsPagesBeyondTheLastBlank) {
  Record(3);
  ThvPreviewControl control;
  control.SetRenderer(renderer_.get());
  control.SetZoom(25);
  EXPECT_TRUE(control.BOD());
  EXPECT_FALSE(control.EOD());
  EXPECT_EQ(control.PageCount(), 3);
  control.NextPage();
  EXPECT_EQ(control.PageNo(), 2);
  EXPECT_FALSE(control.BOD());
  control.LastPage();
  EXPECT_EQ(control.PageNo(), 3);
  EXPECT_TRUE(control.EOD());
  EXPECT_FALSE(AllWhite(control.PageWidget()->grab()));
  control.NextPage();
  EXPECT_EQ(control.PageNo(), 4);
  EXPECT_TRUE(control.EOD());
  EXPECT_TRUE(AllWhite(control.PageWidget()->grab()));
  control.FirstPage();
  control.PriorPage();
  EXPECT_EQ(control.PageNo(), 1);
  control.GoToPage(2);
  EXPECT_EQ(control.PageNo(), 2);
}

TEST_F(PreviewControlTest, WithoutPagesOrRendererTheSheetIsBlank) {
  Record(0);
  ThvPreviewControl control;
  EXPECT_EQ(control.PageCount(), 0);
  EXPECT_TRUE(control.EOD());
  for (void (ThvPreviewControl::*move)() : {&ThvPreviewControl::FirstPage, &ThvPreviewControl::LastPage,
                                            &ThvPreviewControl::NextPage, &ThvPreviewControl::PriorPage}) {
    try {
      (control.*move)();
      ADD_FAILURE() << "navigation without a renderer passed";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "Need renderer to perform this operation.");
    }
  }
  EXPECT_TRUE(AllWhite(control.PageWidget()->grab()));
  control.SetRenderer(renderer_.get());
  EXPECT_EQ(control.PageNo(), 1);
  EXPECT_TRUE(control.EOD());
  const QPixmap shot = control.PageWidget()->grab();
  EXPECT_EQ(shot.size(), QSize(413, 584));
  EXPECT_TRUE(AllWhite(shot));
  // A renderer that goes away is let go.
  renderer_.reset();
  EXPECT_EQ(control.Renderer(), nullptr);
  EXPECT_EQ(control.PageCount(), 0);
}

}  // namespace

namespace {

// A zoom of 1 (a fit in a small window) on a small sheet, and sheets of no
// or negative size, still show a page of at least one pixel each way.
TEST(PreviewControlLimits, ThePageNeverShrinksToNothing) {
  const struct {
    int32_t width, height, zoom;
  } cases[] = {{200, 100, 1}, {2480, 3508, 1}, {0, 0, 100}, {-300, -600, 100}, {2, 2, 200}};
  for (const auto& c : cases) {
    TListPrinter printer(300, c.width, c.height);
    ThvPrinterRenderer renderer(nullptr, printer);
    renderer.BeginDoc();
    renderer.BeginPage();
    renderer.EndPage();
    renderer.EndDoc();
    ThvPreviewControl control;
    control.SetRenderer(&renderer);
    control.SetZoom(c.zoom);
    EXPECT_GE(control.PageWidget()->width(), 1) << c.width << "x" << c.height << " at " << c.zoom;
    EXPECT_GE(control.PageWidget()->height(), 1) << c.width << "x" << c.height << " at " << c.zoom;
    control.resize(40, 40);
    control.FitToHeight();
    EXPECT_GE(control.PageWidget()->height(), 1);
    control.PageWidget()->grab();
    control.SetRenderer(nullptr);
  }
}

}  // namespace

namespace {

// The bounds of what is drawn on a grabbed page (all that is not white).
QRect InkOf(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
  QRect ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != qRgb(255, 255, 255)) ink |= QRect(x, y, 1, 1);
    }
  }
  return ink;
}

// An A4 page at any printer resolution shows at the size its zoom names:
// 100 screen pixels to the inch at zoom 100, as on the 300 dpi printer;
// fitting gives the same zoom, and the physical offsets scale alike.
TEST(PreviewControlResolution, TheZoomShownIsTheZoomDrawnAtAnyResolution) {
  const struct {
    int32_t ppi, width, height;
  } printers[] = {{300, 2480, 3508}, {600, 4960, 7016}, {150, 1240, 1754}, {1200, 9920, 14032}};
  for (const auto& p : printers) {
    SCOPED_TRACE(p.ppi);
    // A quarter inch of unprintable margin on each axis.
    TListPrinter printer(p.ppi, p.width, p.height, p.ppi / 4, p.ppi / 4);
    ThvPrinterRenderer renderer(nullptr, printer);
    renderer.BeginDoc();
    renderer.BeginPage();
    // One inch across, half an inch from the paper's top and left edge.
    renderer.MoveTo(p.ppi / 2, p.ppi / 2);
    renderer.LineTo(p.ppi / 2 + p.ppi, p.ppi / 2);
    renderer.EndPage();
    renderer.EndDoc();
    ThvPreviewControl control;
    control.SetRenderer(&renderer);
    const struct {
      int32_t zoom;
      QSize page;
    } zooms[] = {{100, {826, 1169}}, {50, {413, 584}}, {200, {1653, 2338}}};
    for (const auto& z : zooms) {
      control.SetZoom(z.zoom);
      // One rounding in the printer's pixels, one in the zoom.
      EXPECT_NEAR(control.PageWidget()->width(), z.page.width(), 1) << z.zoom;
      EXPECT_NEAR(control.PageWidget()->height(), z.page.height(), 1) << z.zoom;
      EXPECT_EQ(control.ShadowWidget()->size(), control.PageWidget()->size());
    }
    control.resize(700, 900);
    control.FitToHeight();
    EXPECT_EQ(control.Zoom(), 68);  // 800 x 300 / 3508 on every printer
    control.FitToWidth();
    EXPECT_EQ(control.Zoom(), 600 * 300 / 2480);
    // At zoom 100 the line starts at (50, 50): the printer's offsets scale
    // as the page does. The printable area fills the sheet from the offset
    // on (801 of 826 pixels), so its inch comes out at 97 pixels.
    control.SetZoom(100);
    const QRect ink = InkOf(control.PageWidget()->grab());
    EXPECT_NEAR(ink.left(), 50, 2);
    EXPECT_NEAR(ink.top(), 50, 2);
    EXPECT_NEAR(ink.width(), 97, 3);
    EXPECT_LE(ink.height(), 3);
  }
}

}  // namespace
