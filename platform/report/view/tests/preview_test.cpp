// The report preview over three prepared A4 pages, offscreen: page sizes at
// a zoom, navigation, the fits and two pages, the zoom's limits, pages of
// no or of absurd size, and what the sheets show.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <cmath>
#include <limits>
#include <string>

#include "platform/print/display_list.h"
#include "platform/report/engine/engine.h"
#include "platform/report/view/preview.h"

namespace {

using cvd::print::TDisplayList;
using cvd::report::TfrPreview;
using cvd::report::TfrZoomMode;
using cvd::report::TPreparedReport;

// A page in millimetres with one line of large text near its top.
TDisplayList Page(const std::string& text, double width = 210, double height = 297) {
  TDisplayList list(25.4, width, height);
  cvd::print::TSetFontOp font;
  font.Font.Size = 48;
  list.Add(font);
  list.Add(cvd::print::TTextOp{{20, 20}, text, 0});
  return list;
}

TPreparedReport ThreePages() {
  TPreparedReport pages;
  for (const char* text : {"Seite eins", "Seite zwei", "Seite drei"}) pages.Pages.push_back(Page(text));
  return pages;
}

int Inked(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  int n = 0;
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x) n += rgb.pixel(x, y) != qRgb(255, 255, 255);
  return n;
}

class PreviewTest : public ::testing::Test {
 protected:
  PreviewTest() {
    preview_.SetScreenPpi(96);
    preview_.resize(600, 500);
    preview_.show();
    preview_.OnChanged = [this] { ++changes_; };
    preview_.SetPreparedPages(&pages_);
  }
  TPreparedReport pages_ = ThreePages();
  TfrPreview preview_;
  int changes_ = 0;
};

TEST_F(PreviewTest, PagesShowAtTheirSizeAndTheNavigationStaysInRange) {
  EXPECT_EQ(preview_.PageCount(), 3);
  EXPECT_EQ(preview_.CurrentPage(), 1);
  // 210 x 297 mm at 96 dpi: 793.7 x 1122.5 pixels.
  EXPECT_EQ(preview_.Sheet(0)->size(), QSize(794, 1123));
  preview_.SetZoom(50);
  EXPECT_EQ(preview_.Sheet(0)->size(), QSize(397, 561));

  preview_.Prior();
  EXPECT_EQ(preview_.CurrentPage(), 1);
  preview_.Next();
  preview_.Next();
  EXPECT_EQ(preview_.CurrentPage(), 3);
  preview_.Next();
  EXPECT_EQ(preview_.CurrentPage(), 3);
  preview_.First();
  EXPECT_EQ(preview_.CurrentPage(), 1);
  preview_.Last();
  EXPECT_EQ(preview_.CurrentPage(), 3);
  preview_.SetCurrentPage(-7);
  EXPECT_EQ(preview_.CurrentPage(), 1);
  EXPECT_GT(changes_, 0);
  // Prepared again with fewer pages: the page stays within them.
  preview_.Last();
  pages_.Pages.pop_back();
  EXPECT_EQ(preview_.CurrentPage(), 2);
  preview_.Prior();
  EXPECT_EQ(preview_.CurrentPage(), 1);
  pages_ = ThreePages();

  // What each sheet shows: ink, and page two differs from page one.
  preview_.SetCurrentPage(1);
  const QImage one = preview_.Sheet(0)->grab().toImage();
  preview_.Next();
  const QImage two = preview_.Sheet(0)->grab().toImage();
  EXPECT_GT(Inked(one), 100);
  EXPECT_GT(Inked(two), 100);
  EXPECT_NE(one, two);
  // The lower half of a page with one line at its top stays white.
  EXPECT_EQ(Inked(two.copy(0, two.height() / 2, two.width(), two.height() / 2)), 0);
}

TEST_F(PreviewTest, TheZoomAndEveryFitStayWithinTheLimits) {
  struct {
    double Set, Expected;
  } zooms[] = {{100, 100}, {10, 25}, {0, 25}, {-50, 25}, {500, 200}, {std::nan(""), 25},
               {std::numeric_limits<double>::infinity(), 200}, {137.5, 137.5}};
  for (const auto& z : zooms) {
    preview_.SetZoom(z.Set);
    EXPECT_EQ(preview_.Zoom(), z.Expected) << z.Set;
    EXPECT_GE(preview_.Sheet(0)->width(), 1);
  }

  // Fit the width of a 600-pixel preview: the viewport less two margins over 794.
  preview_.PageWidth();
  EXPECT_EQ(preview_.ZoomMode(), TfrZoomMode::PageWidth);
  const int room = preview_.viewport()->width() - 2 * preview_.Margin();
  EXPECT_NEAR(preview_.Zoom(), room * 100.0 / 794, 1e-9);
  EXPECT_NEAR(preview_.Sheet(0)->width(), room, 1);
  preview_.PageHeight();
  EXPECT_NEAR(preview_.Sheet(0)->height(), preview_.viewport()->height() - 2 * preview_.Margin(), 1);
  // A fit follows the size; in a tiny window it stops at the lowest zoom.
  preview_.resize(30, 20);
  EXPECT_EQ(preview_.Zoom(), 25);
  EXPECT_EQ(preview_.Sheet(0)->size(), QSize(198, 281));
  preview_.resize(6000, 6000);
  EXPECT_EQ(preview_.Zoom(), 200);
  preview_.SetZoomLimits(10, 400);
  EXPECT_GT(preview_.Zoom(), 200);
  preview_.SetZoomLimits(0, 50);  // refused: a zoom of 0 would show nothing
  EXPECT_EQ(preview_.ZoomMin(), 10);
}

TEST_F(PreviewTest, TwoPagesStandSideBySideWhileThereIsANextPage) {
  preview_.TwoPages();
  EXPECT_EQ(preview_.SheetCount(), 2);
  EXPECT_TRUE(preview_.Sheet(1)->isVisible());
  EXPECT_EQ(preview_.Sheet(1)->x(), preview_.Sheet(0)->x() + preview_.Sheet(0)->width() + preview_.Margin());
  EXPECT_NE(preview_.Sheet(0)->grab().toImage(), preview_.Sheet(1)->grab().toImage());
  preview_.Last();
  EXPECT_EQ(preview_.SheetCount(), 1);
  EXPECT_FALSE(preview_.Sheet(1)->isVisible());
  preview_.SetZoom(100);
  EXPECT_EQ(preview_.ZoomMode(), TfrZoomMode::Percent);
}

TEST_F(PreviewTest, PagesOfNoOrAbsurdSizeStillLayOut) {
  TPreparedReport odd;
  odd.Pages.push_back(Page("null", 0, 0));
  odd.Pages.push_back(Page("negativ", -210, -297));
  odd.Pages.push_back(Page("riesig", 1e12, 1e300));
  odd.Pages.push_back(Page("nan", std::nan(""), std::numeric_limits<double>::infinity()));
  TDisplayList tiny(1e-300, 210, 297);
  odd.Pages.push_back(tiny);
  preview_.SetPreparedPages(&odd);
  for (TfrZoomMode mode : {TfrZoomMode::Percent, TfrZoomMode::PageWidth, TfrZoomMode::PageHeight,
                           TfrZoomMode::TwoPages}) {
    for (int p = 1; p <= odd.Count(); ++p) {
      preview_.SetCurrentPage(p);
      if (mode == TfrZoomMode::PageWidth) preview_.PageWidth();
      if (mode == TfrZoomMode::PageHeight) preview_.PageHeight();
      if (mode == TfrZoomMode::TwoPages) preview_.TwoPages();
      for (int s = 0; s < preview_.SheetCount(); ++s) {
        const QSize size = preview_.Sheet(s)->size();
        EXPECT_GE(size.width(), 1) << p;
        EXPECT_GE(size.height(), 1) << p;
        EXPECT_LE(size.width(), TfrPreview::kMaxPageExtent) << p;
        EXPECT_LE(size.height(), TfrPreview::kMaxPageExtent) << p;
      }
      EXPECT_GE(preview_.Zoom(), 25);
      EXPECT_LE(preview_.Zoom(), 200);
      // Pages of no size paint without trouble (the huge ones are not grabbed: a gigabyte each).
      if (preview_.Sheet(0)->width() * preview_.Sheet(0)->height() < 4'000'000) preview_.Sheet(0)->grab();
    }
  }
  // No pages at all: page 0 of 0 on one empty A4 sheet.
  TPreparedReport none;
  preview_.SetPreparedPages(&none);
  preview_.SetZoom(100);
  EXPECT_EQ(preview_.CurrentPage(), 0);
  EXPECT_EQ(preview_.PageCount(), 0);
  preview_.Next();
  EXPECT_EQ(preview_.CurrentPage(), 0);
  EXPECT_EQ(preview_.Sheet(0)->size(), QSize(794, 1123));
  EXPECT_EQ(Inked(preview_.Sheet(0)->grab().toImage()), 0);
}

}  // namespace
