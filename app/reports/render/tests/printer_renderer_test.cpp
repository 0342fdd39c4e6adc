// ThvPrinterRenderer: unit conversions, the page protocol and its errors,
// drawing and measuring, recorded pages printed again, direct output.
#include <gtest/gtest.h>

#include <string>

#include "app/reports/render/printer_renderer.h"
#include "app/reports/render/tests/fake_printer.h"

namespace {

using cvd::printout::ThvRenderMapMode;
using cvd::printout::TPoint;
using cvd::printout::TSize;
using cvd::reports::ThvPrinterRenderer;
using cvd::reports::fake::TListPrinter;

// A picture of W x H pixels (the renderer only reads the raster's size).
cvd::image::TPicture PictureOf(int w, int h) {
  cvd::image::TPicture p;
  p.Kind = 1;
  p.Raster.Allocate(w, h);
  std::fill(p.Raster.Pixels.begin(), p.Raster.Pixels.end(), uint8_t{0x80});
  return p;
}

// The newline pins the end of the match, so "2360 70" does not pass for "2360 700"; the start is
// not pinned.
bool Contains(const std::string& dump, const std::string& line) {
  return dump.find(line + "\n") != std::string::npos;
}

// Each case draws one line and reads it back from the page's dump. The steps are units to pixels,
// then scale, then less the offset, each in whole numbers. At 600 dpi, 100 low metric units give
// 100 * 600 / 254 = 236 px, dumped as 2360. At 150 %, 3 pixels become 4 and 101 become 151. The
// offset is taken off unscaled: at 50 %, 254 units are 600, then 300, then 250 px.
TEST(PrinterRendererUnits, ConversionsTruncateInTheirOrder) {
  const struct {
    const char* name;
    ThvRenderMapMode mode;
    int32_t scale;
    int32_t offset;
    TPoint from, to;
    const char* line;  // as dumped: tenths of a device pixel
  } cases[] = {
      // One inch at 600 dpi, less the offsets (50, 40).
      {"low metric inch", ThvRenderMapMode::drmLowMetric, 100, 50, {0, 0}, {254, 0}, "Line -500 -400 5500 -400"},
      {"low metric truncates", ThvRenderMapMode::drmLowMetric, 100, 0, {1, 1}, {100, 3}, "Line 20 20 2360 70"},
      {"half scale", ThvRenderMapMode::drmLowMetric, 50, 50, {0, 0}, {254, 254}, "Line -500 -400 2500 2600"},
      {"pixels", ThvRenderMapMode::drmPixel, 100, 50, {100, 100}, {300, 100}, "Line 500 600 2500 600"},
      {"pixels at 150 %", ThvRenderMapMode::drmPixel, 150, 0, {3, 3}, {101, 3}, "Line 40 40 1510 40"},
  };
  for (const auto& c : cases) {
    // A nonzero X offset brings a Y offset of 40 with it, so swapped axes would show in the dumped
    // line.
    TListPrinter printer(600, 4960, 7016, c.offset, c.offset ? 40 : 0);
    ThvPrinterRenderer renderer(nullptr, printer);
    renderer.MapMode = c.mode;
    renderer.SetScale(c.scale);
    renderer.BeginDoc();
    renderer.BeginPage();
    renderer.MoveTo(c.from.X, c.from.Y);
    renderer.LineTo(c.to.X, c.to.Y);
    renderer.EndPage();
    renderer.EndDoc();
    EXPECT_TRUE(Contains(renderer.GetPage(1)->Dump(), c.line)) << c.name << "\n" << renderer.GetPage(1)->Dump();
  }
}

TEST(PrinterRendererUnits, PositionsAndSheetsComeBackInUnits) {
  TListPrinter printer(600, 4960, 7016, 50, 40);
  ThvPrinterRenderer renderer(nullptr, printer);
  renderer.MapMode = ThvRenderMapMode::drmLowMetric;
  renderer.BeginDoc();
  renderer.BeginPage();
  renderer.MoveTo(100, 200);
  TPoint pos;
  // Y takes the same path: 200 * 600 / 254 = 472, less 40 is 432, and (432 + 40) * 254 / 600 =
  // 199. A position read back and moved to again can therefore drift by a unit.
  renderer.GetPosition(pos);
  // 100 -> 236 - 50 = 186 px -> (186 + 50) * 254 / 600 = 99: each step truncates.
  EXPECT_EQ(pos, (TPoint{99, 199}));
  TSize size;
  renderer.GetResolution(size);
  EXPECT_EQ(size, (TSize{600, 600}));
  // Only one page has been begun, yet page 7 gets a size: the sheet is the printer's, whatever the
  // page number. It stays in device pixels and leaves the offsets out.
  renderer.GetDeviceSheetSize(7, size);
  EXPECT_EQ(size, (TSize{4960, 7016}));
  // In units, the sheet is the printable area plus the offset, added once on each axis: 5010 * 254
  // / 600 = 2120 wide and 7056 * 254 / 600 = 2987 high.
  renderer.GetSheetSize(1, size);
  EXPECT_EQ(size, (TSize{(4960 + 50) * 254 / 600, (7016 + 40) * 254 / 600}));
  // The offset comes back in device pixels even under a metric map mode.
  renderer.GetPhysicalOffset(pos);
  EXPECT_EQ(pos, (TPoint{50, 40}));
  renderer.EndPage();
  // A scale of zero is refused with an exception, not raised to some smallest value.
  EXPECT_THROW(renderer.SetScale(0), std::invalid_argument);
}

TEST(PrinterRendererPages, ProtocolErrorsAndPageCount) {
  TListPrinter printer(96, 794, 1123);
  ThvPrinterRenderer renderer(nullptr, printer);
  EXPECT_TRUE(renderer.RecordPages);
  renderer.BeginDoc();
  for (int i = 0; i < 3; ++i) {
    renderer.BeginPage();
    try {
      // The refused call must leave the open page as it was: the EndPage below still returns 0 and
      // the count goes up by one, not two.
      renderer.BeginPage();
      ADD_FAILURE() << "BeginPage twice passed";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "Must call EndPage between two calls of BeginPage.");
    }
    EXPECT_EQ(renderer.EndPage(), 0);
    EXPECT_EQ(renderer.PageCount(), i + 1);
  }
  try {
    // All three pages are closed by now, so this EndPage has nothing to end and must throw.
    renderer.EndPage();
    ADD_FAILURE() << "EndPage without a page passed";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Must call BeginPage before a call to EndPage.");
  }
  renderer.EndDoc();
  // Pages are numbered from 1 to PageCount; a number on either side gives a null pointer, not an
  // exception.
  EXPECT_EQ(renderer.GetPage(0), nullptr);
  EXPECT_NE(renderer.GetPage(3), nullptr);
  EXPECT_EQ(renderer.GetPage(4), nullptr);
  // A new document drops the pages recorded for the one before.
  renderer.BeginDoc();
  EXPECT_EQ(renderer.PageCount(), 0);
  // Nothing was printed: recording never touches the printer.
  EXPECT_TRUE(printer.Documents().empty());
}

TEST(PrinterRendererPages, RenderPageNeedsItsEvent) {
  TListPrinter printer(96, 794, 1123);
  ThvPrinterRenderer renderer(nullptr, printer);
  renderer.SetName("hvPrinterRenderer");
  try {
    // No document has been begun; the missing event alone makes this throw, and the message
    // carries the name set above.
    renderer.RenderPage(1);
    ADD_FAILURE() << "no event passed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Renderer hvPrinterRenderer has no OnRenderPage event.");
  }
  int seen = 0;
  renderer.OnRenderPage = [&](cvd::printout::ThvRenderer&, int page) { seen = page; };
  // The event gets the page number as given, although no page 4 was ever recorded.
  renderer.RenderPage(4);
  EXPECT_EQ(seen, 4);
}

// The picture is fitted into the w x h box by its tighter side and the other side follows,
// truncated: 3 x 1 in a 10 x 10 box is 10 wide and 10 / 3 = 3 high, dumped as 100 and 30. An empty
// or negative box, or a picture without a size, draws nothing.
TEST(PrinterRendererDrawing, GraphicsKeepTheirAspect) {
  const struct {
    int gw, gh;
    int32_t w, h;
    const char* image;  // the dumped rectangle, or nullptr: nothing drawn
  } cases[] = {
      {200, 100, 50, 50, "Image 0 0 500 250"},
      {100, 200, 50, 50, "Image 0 0 250 500"},
      {3, 1, 10, 10, "Image 0 0 100 30"},
      {1, 1, 10, 0, nullptr},
      {1, 1, -10, 10, nullptr},
      {0, 0, 10, 10, nullptr},
  };
  for (const auto& c : cases) {
    TListPrinter printer(96, 794, 1123);
    ThvPrinterRenderer renderer(nullptr, printer);
    renderer.BeginDoc();
    renderer.BeginPage();
    const cvd::image::TPicture picture =
        c.gw > 0 ? PictureOf(c.gw, c.gh) : cvd::image::TPicture::FromBytes({'x'});
    renderer.DrawGraphic(picture, c.w, c.h);
    TPoint pos;
    renderer.GetPosition(pos);
    renderer.EndPage();
    const std::string dump = renderer.GetPage(1)->Dump();
    if (c.image) {
      // Searched without a closing newline, so the dumped line may go on after the rectangle.
      EXPECT_NE(dump.find(c.image), std::string::npos) << dump;
      const std::string rect(c.image);
      // The position moves right by the width drawn, not by the width of the box. The second
      // number from the end is that width in tenths: "Image 0 0 250 500" gives 250, so X must be
      // 25 although the box is 50 wide.
      EXPECT_EQ(pos.X * 10, std::stoi(rect.substr(rect.rfind(' ', rect.rfind(' ') - 1) + 1)));
    } else {
      EXPECT_EQ(dump.find("Image"), std::string::npos) << dump;
      EXPECT_EQ(pos, (TPoint{0, 0}));
    }
  }
}

TEST(PrinterRendererDrawing, PageStartsWithArialAndAOneUnitPen) {
  TListPrinter printer(600, 4960, 7016);
  ThvPrinterRenderer renderer(nullptr, printer);
  renderer.MapMode = ThvRenderMapMode::drmLowMetric;
  renderer.SetScale(50);
  renderer.BeginDoc();
  renderer.BeginPage();
  // Drawn before any pen or font is set, so the dump shows the pen that the page itself starts
  // with.
  renderer.LineTo(100, 0);
  renderer.SetFontSize(10);
  EXPECT_EQ(renderer.GetFontName(), "Arial");
  renderer.TextOut("Grüße");
  renderer.SetFontStyle(cvd::printout::fsBold);
  renderer.TextOut("!");
  renderer.EndPage();
  const std::string dump = renderer.GetPage(1)->Dump();
  // One unit at 600 dpi and 50 %: 1 * 600 / 254 * 50 / 100 = 1 px.
  EXPECT_TRUE(Contains(dump, "SetPen #000000 10 solid")) << dump;
  // Scale 50 makes 10 points into 5.
  EXPECT_TRUE(Contains(dump, "SetFont \"Arial\" 50 #000000 -")) << dump;
  // Changing the style keeps name, size and colour; only the last word of the font line differs.
  EXPECT_TRUE(Contains(dump, "SetFont \"Arial\" 50 #000000 bold")) << dump;
  EXPECT_NE(dump.find("\"Grüße\""), std::string::npos);
}

// Lengths count characters, not bytes: "ä" takes two bytes in UTF-8, yet a length of 2 measures
// the same as "Wä". A length of -1 means the whole text, 0 gives no width, and one past the end is
// cut to the text.
TEST(PrinterRendererDrawing, TextAdvancesAndMeasures) {
  TListPrinter printer(96, 794, 1123);
  ThvPrinterRenderer renderer(nullptr, printer);
  renderer.BeginDoc();
  renderer.BeginPage();
  TSize all, two, none, more;
  renderer.TextExtent("Wälder", -1, all);
  renderer.TextExtent("Wälder", 2, two);
  renderer.TextExtent("Wälder", 0, none);
  renderer.TextExtent("Wälder", 99, more);
  EXPECT_GT(all.cx, two.cx);
  EXPECT_GT(two.cx, 0);
  EXPECT_EQ(none.cx, 0);
  EXPECT_EQ(more, all);
  TSize wa;
  renderer.TextExtent("Wä", -1, wa);
  EXPECT_EQ(two, wa);
  renderer.MoveTo(10, 20);
  renderer.TextOut("Wälder");
  TPoint pos;
  renderer.GetPosition(pos);
  // Text moves the position right by its measured width, give or take a pixel of rounding, and
  // leaves Y alone.
  EXPECT_NEAR(pos.X, 10 + all.cx, 1);
  EXPECT_EQ(pos.Y, 20);
  TSize cell;
  renderer.GetCharSize(cell);
  EXPECT_GT(cell.cx, 0);
  EXPECT_GE(cell.cy, all.cy);
  renderer.EndPage();
}

// Printing does not use up the recording: each call sends one more document, equal to the last,
// under the renderer's title.
TEST(PrinterRendererOutput, RecordedPagesPrintAgainAndAgain) {
  TListPrinter printer(300, 2480, 3508);
  ThvPrinterRenderer renderer(nullptr, printer);
  renderer.Title = "Rechnung";
  renderer.BeginDoc();
  for (int page = 1; page <= 2; ++page) {
    renderer.BeginPage();
    renderer.MoveTo(100, 100 * page);
    renderer.TextOut("Seite " + std::to_string(page));
    renderer.LineTo(500, 100 * page);
    renderer.EndPage();
  }
  renderer.EndDoc();
  renderer.PrintRecordedPages();
  renderer.PrintRecordedPages();
  ASSERT_EQ(printer.Documents().size(), 2u);
  EXPECT_EQ(printer.Documents()[0], printer.Documents()[1]);
  ASSERT_EQ(printer.Documents()[0].size(), 2u);
  EXPECT_EQ(printer.Title(), "Rechnung");
  for (int page = 1; page <= 2; ++page) {
    const std::string printed = printer.Documents()[0][static_cast<size_t>(page - 1)];
    const std::string recorded = renderer.GetPage(page)->Dump();
    // The printed page holds the recorded operations after a reset to
    // the default state.
    const std::string ops = recorded.substr(recorded.find('\n') + 1);
    // The first line of the recorded dump and its final newline are left out, so only the
    // operations themselves must appear in the printed page, in one unbroken run.
    EXPECT_NE(printed.find(ops.substr(0, ops.size() - 1)), std::string::npos) << printed << "\n---\n" << recorded;
  }
}

// With RecordPages off, the pages go to the printer between BeginDoc and EndDoc as one document,
// and none is kept. Units convert as in recording: 254 units are 600 px, less the offset of 30 is
// 570, dumped as 5700.
TEST(PrinterRendererOutput, DirectModeDrawsOnThePrinter) {
  TListPrinter printer(600, 4960, 7016, 30, 30);
  ThvPrinterRenderer renderer(nullptr, printer);
  renderer.RecordPages = false;
  renderer.MapMode = ThvRenderMapMode::drmLowMetric;
  renderer.BeginDoc();
  for (int page = 0; page < 3; ++page) {
    renderer.BeginPage();
    renderer.MoveTo(0, 0);
    renderer.LineTo(254, 0);
    renderer.EndPage();
  }
  renderer.EndDoc();
  EXPECT_EQ(renderer.PageCount(), 0);
  ASSERT_EQ(printer.Documents().size(), 1u);
  ASSERT_EQ(printer.Documents()[0].size(), 3u);
  for (const std::string& page : printer.Documents()[0]) {
    EXPECT_TRUE(Contains(page, "Line -300 -300 5700 -300")) << page;
  }
}

}  // namespace
