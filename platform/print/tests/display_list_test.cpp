// Display lists: the dump goldens of the fixed pages, playing onto images
// (repeatable, defensive), and the dump's own pieces.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/print/display_list.h"
#include "platform/print/tests/three_pages.h"

namespace {

using namespace cvd::print;

// A missing file reads as an empty string, so the comparison fails instead of the read. Binary
// mode keeps line ends as they are stored.
std::string ReadGolden(const std::string& name) {
  std::ifstream in(std::string(CVD_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// CVD_UPDATE_GOLDENS=1 writes the golden afresh (then read it before
// committing it).
void ExpectGolden(const std::string& name, const std::string& actual) {
  // Being set is enough, whatever the value. The temporary stream is closed at the end of its
  // statement, so the read below sees the new text and the comparison then checks the file just
  // written.
  if (std::getenv("CVD_UPDATE_GOLDENS")) {
    std::ofstream(std::string(CVD_TEST_DATA_DIR) + "/" + name, std::ios::binary) << actual;
  }
  EXPECT_EQ(actual, ReadGolden(name)) << name;
}

// Plays a page onto a white A4 image at 96 dpi, whatever the units of the list.
QImage Play96(const TDisplayList& list) {
  // 96 dpi: 8.27 x 11.69 inches of A4.
  QImage image(794, 1123, QImage::Format_ARGB32);
  image.setDotsPerMeterX(3780);
  image.setDotsPerMeterY(3780);
  image.fill(Qt::white);
  QPainter painter(&image);
  // The scale is pixels per unit: at 254 units per inch it is 96 / 254, so a page 2100 units wide
  // covers about 793.7 of the 794 pixels.
  list.Play(painter, 96.0 / list.UnitsPerInch());
  // Painting must be over before the image is handed out, as the painter would otherwise still be
  // active on it during the return.
  painter.end();
  return image;
}

// Alpha counts too: qRgb gives an opaque colour, so a white pixel that is not fully opaque makes
// the result false.
bool AllWhite(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != qRgb(255, 255, 255)) return false;
    }
  }
  return true;
}

TEST(DisplayListDump, FixedPagesMatchTheirGoldens) {
  const auto pages = fixture::ThreePages();
  // The goldens are page1.dump to page3.dump, so a change in the number of pages stops here before
  // any file is compared.
  ASSERT_EQ(pages.size(), 3u);
  for (size_t i = 0; i < pages.size(); ++i) {
    ExpectGolden("page" + std::to_string(i + 1) + ".dump", pages[i].List.Dump());
  }
}

TEST(DisplayListPlay, SameListTwiceGivesTheSameImage) {
  for (const auto& page : fixture::ThreePages()) {
    const QImage first = Play96(page.List);
    const QImage second = Play96(page.List);
    // This has to be an ASSERT: memcmp below reads the length of the first image from both.
    ASSERT_EQ(first.sizeInBytes(), second.sizeInBytes());
    EXPECT_EQ(0, std::memcmp(first.constBits(), second.constBits(), static_cast<size_t>(first.sizeInBytes())));
    // Two blank images would also be equal, so each page must have left a mark.
    EXPECT_FALSE(AllWhite(first));
  }
}

// Each list holds one operation after the state it needs; whether it
// leaves a mark on a white 200 x 200 image at one pixel per unit.
TEST(DisplayListPlay, BadGeometryDrawsNothingOrClamps) {
  const auto picture = std::make_shared<const cvd::image::TPicture>(cvd::image::TPicture::FromBytes(
      fixture::MakeBmp(2, 2, [](int, int) -> uint32_t { return 0xFF0000; })));
  const auto metafile = std::make_shared<const cvd::image::TPicture>(
      cvd::image::TPicture::FromBytes({0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // A signature and one more byte hold no image to decode, yet the case below expects a mark:
  // damaged data is shown as a placeholder, while a picture without data draws nothing.
  const auto damaged = std::make_shared<const cvd::image::TPicture>(
      cvd::image::TPicture::FromBytes({'G', 'I', 'F', '8', '9', 'a', 1}));
  const auto empty = std::make_shared<const cvd::image::TPicture>();
  // Finite as a double but far beyond the range of float and int, so the cases using it still have
  // to reach the image after clamping.
  const double huge = 1e300;
  // The marks field tells whether any pixel may differ from white. Rows that set no font or pen
  // rely on the defaults of the list: the plain "text" and "line far outside" rows must draw
  // without any state operation. Coordinates that are not a number must still give a visible line,
  // whereas font sizes of 0 or below draw nothing.
  const struct {
    const char* name;
    std::vector<TDisplayOp> ops;
    bool marks;
  } cases[] = {
      {"picture", {TImageOp{{10, 10, 50, 50}, picture}}, true},
      {"picture of width 0", {TImageOp{{10, 10, 10, 50}, picture}}, false},
      {"picture of negative height", {TImageOp{{10, 50, 50, 10}, picture}}, false},
      {"metafile placeholder", {TImageOp{{0, 0, 200, 60}, metafile}}, true},
      {"damaged placeholder", {TImageOp{{0, 0, 200, 60}, damaged}}, true},
      {"empty picture", {TImageOp{{0, 0, 200, 60}, empty}}, false},
      {"no picture", {TImageOp{{0, 0, 200, 60}, nullptr}}, false},
      {"fill of width 0", {TFillRectOp{{10, 10, 10, 100}}}, false},
      {"rect of negative width", {TSetBrushOp{{0, TBrushStyle::Solid}}, TRectOp{{100, 10, 10, 100}}}, false},
      {"line far outside", {TLineOp{{-huge, 100}, {huge, 100}}}, true},
      {"rect far outside", {TSetBrushOp{{0, TBrushStyle::Solid}}, TFillRectOp{{-huge, -huge, huge, huge}}}, true},
      {"not a number", {TLineOp{{std::nan(""), 100}, {100, std::nan("")}}}, true},
      {"font of size 0", {TSetFontOp{{"Arial", 0, 0, 0}}, TTextOp{{10, 10}, "Text", 0}}, false},
      {"negative font", {TSetFontOp{{"Arial", -5, 0, 0}}, TTextOp{{10, 10}, "Text", 0}}, false},
      {"huge font", {TSetFontOp{{"Arial", 1e6, 0, 0}}, TTextOp{{0, -1000}, "W", 0}}, true},
      {"big font", {TSetFontOp{{"Arial", 500, 0, 0}}, TTextOp{{0, -300}, "W", 0}}, true},
      {"text", {TTextOp{{10, 10}, "Text", 0}}, true},
      {"empty clip hides", {TClipOp{{50, 50, 50, 50}, false}, TFillRectOp{{0, 0, 200, 200}}}, false},
      {"clip off shows",
       {TClipOp{{50, 50, 50, 50}, false}, TClipOp{{}, true}, TSetBrushOp{{0, TBrushStyle::Solid}},
        TFillRectOp{{0, 0, 200, 200}}},
       true},
      {"clear pen", {TSetPenOp{{0, 5, TPenStyle::Clear}}, TLineOp{{0, 100}, {200, 100}}}, false},
  };
  // Every case gets its own list and image, so no state or pixel carries over, and a failed EXPECT
  // names its case and lets the others run.
  for (const auto& c : cases) {
    TDisplayList list(96, 200, 200);
    for (const TDisplayOp& op : c.ops) list.Add(op);
    QImage image(200, 200, QImage::Format_ARGB32);
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    image.fill(Qt::white);
    QPainter painter(&image);
    list.Play(painter, 1.0);
    painter.end();
    EXPECT_EQ(!AllWhite(image), c.marks) << c.name;
  }
}

// Values are multiplied by ten and rounded, with halves going away from zero: 10.25 gives 103,
// -0.05 gives -1, 0.04 gives 0 and 1.26 gives 13.
TEST(DisplayListDump, WritesTenthsEscapesAndPictureHashes) {
  TDisplayList list(254, 2100, 2970.04);
  list.Add(TSetFontOp{{"Times \"New\"", 10.25, kFontBold | kFontUnderline, 0x123456}});
  list.Add(TSetPenOp{{0xFF0000, 0.5, TPenStyle::DashDot}});
  list.Add(TSetBrushOp{{0x00FF00, TBrushStyle::Clear}});
  list.Add(TLineOp{{0.04, -0.05}, {1.26, 2}});
  list.Add(TPolyLineOp{{{1, 2}, {3, 4}}});
  // The ten bytes cover each way of writing text: quote and backslash get a backslash, control
  // characters and bytes that are not valid UTF-8 become \x and two hex digits, and the valid
  // two-byte ü stays readable.
  list.Add(TTextOp{{1, 2}, std::string("a\\b\tc\x01\xFFü\"", 10), kTextOpaque});
  list.Add(TImageOp{{0, 0, 10, 10}, nullptr});
  const auto picture = std::make_shared<cvd::image::TPicture>();
  // Only kind and bytes are set, so the size is dumped as 0x0. The hash covers the single byte 'a'
  // and equals the value for "a" in the next test.
  picture->Kind = 6;
  picture->Bytes = {'a'};
  list.Add(TImageOp{{0, 0, 10, 10}, picture});
  list.Add(TClipOp{{1, 2, 3, 4}, false});
  // With the off flag set, the rectangle is left out of the dump.
  list.Add(TClipOp{{}, true});
  EXPECT_EQ(list.Dump(),
            "List 2540 21000 29700\n"
            "SetFont \"Times \\\"New\\\"\" 103 #123456 bold+underline\n"
            "SetPen #ff0000 5 dashdot\n"
            "SetBrush #00ff00 clear\n"
            "Line 0 -1 13 20\n"
            "PolyLine 2: 10 20 30 40\n"
            "Text 10 20 1 \"a\\\\b\\x09c\\x01\\xFFü\\\"\"\n"
            "Image 0 0 100 100 none\n"
            "Image 0 0 100 100 kind=6 size=0x0 bytes=1 fnv=af63dc4c8601ec8c\n"
            "Clip 10 20 30 40\n"
            "Clip off\n");
}

// Picture lines in the goldens carry this hash in place of the image bytes, so a change to the
// function would alter the dump of every picture that has data.
TEST(DisplayListDump, Fnv1a64MatchesPublishedVectors) {
  const std::pair<std::string, uint64_t> vectors[] = {
      {"", 0xcbf29ce484222325ULL}, {"a", 0xaf63dc4c8601ec8cULL}, {"foobar", 0x85944171f73967e8ULL}};
  for (const auto& [text, hash] : vectors) {
    EXPECT_EQ(Fnv1a64(reinterpret_cast<const uint8_t*>(text.data()), text.size()), hash) << text;
  }
}

}  // namespace
