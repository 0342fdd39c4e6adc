// Canvases: the pen position, lazily written state, drawing a list into
// another, and the painter canvas drawing exactly what a recording plays.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <cstring>

#include "platform/print/canvas.h"

namespace {

using namespace cvd::print;

// TFixedMetrics gives each character a width of 10: "abc" takes the pen from 10 to 40, and "Grüße"
// from 40 to 90. Its ü and ß count as one character each although they are two bytes in UTF-8.
TEST(Canvas, TextMovesThePenAndStateIsWrittenOncePerChange) {
  TRecordingCanvas canvas(254, 2100, 2970, std::make_shared<TFixedMetrics>());
  canvas.TextOut(10, 20, "abc");
  EXPECT_EQ(canvas.PenPos(), (TPointD{40, 20}));
  canvas.TextOut(canvas.PenPos().X, canvas.PenPos().Y, "Grüße");
  EXPECT_EQ(canvas.PenPos(), (TPointD{90, 20}));
  // An empty text still moves the pen, but the dump below has no Text line for it.
  canvas.TextOut(0, 0, "");
  EXPECT_EQ(canvas.PenPos(), (TPointD{0, 0}));
  EXPECT_EQ(canvas.TextExtent("Grüße"), (TSizeD{50, 10}));
  EXPECT_EQ(canvas.TextMetrics().Ascent, 8);
  canvas.SetPen({0xFF0000, 2, TPenStyle::Solid});
  canvas.SetBrush({0x00FF00, TBrushStyle::Clear});
  canvas.LineTo(100, 100);
  canvas.LineTo(0, 100);
  canvas.SetFont({"Courier New", 12, kFontItalic, 0x0000FF});
  // Arial 10 in black is the font already written for "abc", so neither call leaves a SetFont in
  // the list.
  canvas.SetFont({"Arial", 10, 0, 0});  // back before anything used it
  canvas.TextOut(0, 0, "x");
  canvas.FillRect({0, 0, 5, 5});
  canvas.Rectangle({0, 0, 5, 5});
  // Numbers are dumped in tenths of a unit, so 254 units per inch reads 2540. State appears just
  // before the first operation that uses it: the brush was set ahead of the lines but is written
  // before FillRect.
  EXPECT_EQ(canvas.List().Dump(),
            "List 2540 21000 29700\n"
            "SetFont \"Arial\" 100 #000000 -\n"
            "Text 100 200 0 \"abc\"\n"
            "Text 400 200 0 \"Grüße\"\n"
            "SetPen #ff0000 20 solid\n"
            "Line 0 0 1000 1000\n"
            "Line 1000 1000 0 1000\n"
            "Text 0 0 0 \"x\"\n"
            "SetBrush #00ff00 clear\n"
            "FillRect 0 0 50 50\n"
            "Rect 0 0 50 50\n");
}

TEST(Canvas, DrawingAListScalesItsUnitsAndResetsItsState) {
  TRecordingCanvas inner(72, 100, 100, std::make_shared<TFixedMetrics>());
  inner.SetPen({0x123456, 1, TPenStyle::Dot});
  inner.LineTo(10, 20);
  TRecordingCanvas outer(144, 200, 200, std::make_shared<TFixedMetrics>());
  outer.SetPen({0x123456, 1, TPenStyle::Dot});
  outer.LineTo(1, 1);
  outer.Draw(inner.List());
  outer.LineTo(2, 2);
  // The factor is 144 / 72 = 2, so the inner line to (10, 20) ends at (20, 40), dumped as 200 400,
  // and its pen width 1 becomes 2. Default font, pen and brush go in first so that the inner list
  // does not inherit the outer pen. Afterwards the clip is lifted and the outer pen written again;
  // the last line starts at (1, 1), because Draw leaves the pen position alone.
  EXPECT_EQ(outer.List().Dump(),
            "List 1440 2000 2000\n"
            "SetPen #123456 10 dot\n"
            "Line 0 0 10 10\n"
            "SetFont \"Arial\" 100 #000000 -\n"
            "SetPen #000000 10 solid\n"
            "SetBrush #ffffff solid\n"
            "SetPen #123456 20 dot\n"
            "Line 0 0 200 400\n"
            "Clip off\n"
            "SetPen #123456 10 dot\n"
            "Line 10 10 20 20\n");
}

// The same calls on a painter canvas and on a recording played at the
// same resolution give the same pixels.
TEST(Canvas, PainterCanvasDrawsWhatARecordingPlays) {
  auto draw = [](TCanvas& canvas) {
    canvas.SetFont({"Arial", 11, kFontBold, 0x202080});
    canvas.TextOut(10, 10, "Müller & Söhne");
    canvas.SetPen({0x000000, 2, TPenStyle::Dash});
    canvas.MoveTo(10, 40);
    canvas.LineTo(180, 40);
    canvas.SetBrush({0xFFCC00, TBrushStyle::Solid});
    canvas.Rectangle({20, 50, 120, 90});
    canvas.TextRect({10, 100, 90, 140}, "ein langer Text der umbricht", true);
  };
  auto image = [] {
    QImage i(200, 150, QImage::Format_ARGB32);
    // 3780 dots per metre is 96 dpi after rounding, which the canvas takes as its units per inch.
    i.setDotsPerMeterX(3780);
    i.setDotsPerMeterY(3780);
    i.fill(Qt::white);
    return i;
  };
  QImage direct = image();
  {
    // The scope ends the painter before the image is compared.
    QPainter painter(&direct);
    TPainterCanvas canvas(painter);
    EXPECT_EQ(canvas.UnitsPerInch(), 96);
    draw(canvas);
  }
  TRecordingCanvas recording(96, 200, 150, std::make_shared<TDeviceMetrics>(96, 96, 96));
  draw(recording);
  QImage played = image();
  {
    QPainter painter(&played);
    recording.List().Play(painter, 1.0);
  }
  EXPECT_EQ(direct, played);
}

}  // namespace
