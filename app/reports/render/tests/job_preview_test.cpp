// A job run through the print output onto a recording printer renderer and
// shown in the preview control, offscreen: the recorded pages hold the
// job's texts, ruled lines and pictures, and the preview paints them at the
// sheet's size.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <cstdint>
#include <string>
#include <vector>

#include "app/reports/render/preview_control.h"
#include "app/reports/render/printer_renderer.h"
#include "app/reports/render/tests/fake_printer.h"
#include "modules/printout/print_out.h"
#include "modules/printout/print_statement.h"
#include "modules/printout/renderer_hooks.h"
#include "modules/printout/testing/job_text.h"

namespace {

using cvd::printout::TCvdPrintOut;
using cvd::printout::TPrintValue;
using cvd::printout::TRendererPrintHooks;
using cvd::reports::ThvPreviewControl;
using cvd::reports::ThvPrinterRenderer;
using cvd::reports::fake::TListPrinter;
namespace jobtext = cvd::printout::testing;

// A price list: a title and a rule, one line per row with the article's
// picture under it (ten columns wide), a rule and a closing line; many rows
// fill more than one page.
constexpr char16_t kJob[] =
    u".REPORT\n"
    u".font titel=Arial,16,b\n"
    u".PROLOG\n"
    u".setfont titel\n"
    u"Preisliste\n"
    u".setfont n2\n"
    u".HL\n"
    u".DATEN\n"
    u"$1 $2 $3\n"
    u"$(4:10)\n"
    u".EPILOG\n"
    u".HL\n"
    u"Ende der Liste\n";

// A blob column of a 40 x 20 red bitmap: the picture type (1, a bitmap)
// in two bytes, then the file's bytes, rows bottom-up, 24 bits per pixel.
TPrintValue RedPicture() {
  constexpr uint32_t w = 40, h = 20, row = w * 3, size = 54 + row * h;
  std::string bmp = "BM";
  auto put = [&bmp](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) bmp.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(size, 4), put(0, 4), put(54, 4);                     // file header
  put(40, 4), put(w, 4), put(h, 4), put(1, 2), put(24, 2);  // info header
  put(0, 4), put(row * h, 4), put(2835, 4), put(2835, 4), put(0, 4), put(0, 4);
  for (uint32_t i = 0; i < w * h; ++i) bmp += std::string("\x00\x00\xff", 3);  // blue, green, red
  TPrintValue v;
  v.Type = cvd::printout::kPrintPicture;
  v.Bytes = std::string("\x01\x00", 2) + bmp;
  return v;
}

std::vector<std::vector<TPrintValue>> Rows(int n) {
  std::vector<std::vector<TPrintValue>> rows;
  for (int i = 1; i <= n; ++i) {
    const std::u16string no(1, static_cast<char16_t>(u'0' + i % 10));
    std::vector<TPrintValue>& row = rows.emplace_back(3);
    row[0].Text = u"Artikel" + no;
    row[1].Text = u"Obst";
    row[2].Text = no + u",50";
    row.push_back(RedPicture());
  }
  return rows;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Pixels of Image that are not white, or of Color only.
int Inked(const QImage& image, QRgb color = 0) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  int n = 0;
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x) {
      const QRgb p = rgb.pixel(x, y);
      n += color ? p == color : p != qRgb(255, 255, 255);
    }
  return n;
}

class JobPreviewTest : public ::testing::Test {
 protected:
  // A 300 dpi A4 printer page: 2480 x 3508 pixels.
  JobPreviewTest() : printer_(300, 2480, 3508), renderer_(nullptr, printer_), hooks_(&renderer_) {}

  void Run(int rows) {
    const jobtext::TJobText job = jobtext::ReadJobText(kJob);
    ASSERT_EQ(job.Error, 0) << job.ErrorLine << ":" << job.ErrorColumn;
    TCvdPrintOut out;
    out.SetHooks(hooks_.Hooks());
    ASSERT_EQ(out.OpenOutput(0, ""), 0);
    ASSERT_EQ(jobtext::RunJobValues(out, job, Rows(rows)), 0);
    out.CloseOutput();
  }

  std::string AllPages() const {
    std::string dump;
    for (int32_t p = 1; p <= renderer_.PageCount(); ++p) dump += renderer_.GetPage(p)->Dump();
    return dump;
  }

  TListPrinter printer_;
  ThvPrinterRenderer renderer_;
  TRendererPrintHooks hooks_;
};

TEST_F(JobPreviewTest, RecordedJobShowsAtTheSheetSize) {
  Run(3);
  ASSERT_EQ(renderer_.PageCount(), 1) << AllPages();
  const std::string dump = AllPages();
  for (const char* text : {"\"Preisliste\"", "\"Artikel1\"", "\"Artikel3\"", "\"Ende der Liste\""})
    EXPECT_EQ(Count(dump, text), 1u) << text << "\n" << dump;
  EXPECT_GE(Count(dump, "\nLine "), 2u) << dump;
  EXPECT_EQ(Count(dump, "\nImage "), 3u) << dump;

  ThvPreviewControl control;
  control.SetRenderer(&renderer_);
  control.SetZoom(100);
  EXPECT_EQ(control.PageNo(), 1);
  EXPECT_TRUE(control.EOD());
  const QPixmap shot = control.PageWidget()->grab();
  EXPECT_EQ(shot.size(), QSize(826, 1169));
  const QImage page = shot.toImage();
  EXPECT_GT(Inked(page), 0);
  // Three pictures of 280 x 140 printer pixels (ten columns of 28 pixels,
  // half as high), a third of that on screen: about 93 x 47 red pixels
  // apiece, give or take their edges.
  EXPECT_NEAR(Inked(page, qRgb(255, 0, 0)), 3 * 280 * 140 / 9, 3 * 2 * (93 + 47));
  // The printed part lies in the upper part of the page: a short job
  // leaves the lower half white.
  EXPECT_EQ(Inked(page.copy(0, 1169 / 2, 826, 1169 - 1169 / 2)), 0);
  // Painting the same page again gives the same pixels.
  EXPECT_EQ(control.PageWidget()->grab().toImage(), page);

  control.SetZoom(50);
  EXPECT_EQ(control.PageWidget()->grab().size(), QSize(413, 584));
}

TEST_F(JobPreviewTest, ALongJobPagesThroughThePreview) {
  Run(40);
  const int32_t pages = renderer_.PageCount();
  ASSERT_GE(pages, 2);
  const std::string dump = AllPages();
  EXPECT_EQ(Count(dump, "\"Preisliste\""), 1u);
  EXPECT_EQ(Count(dump, "\"Ende der Liste\""), 1u);
  EXPECT_EQ(Count(dump, "\"Obst\""), 40u);
  EXPECT_EQ(Count(dump, "\nImage "), 40u);

  ThvPreviewControl control;
  control.SetRenderer(&renderer_);
  control.SetZoom(100);
  EXPECT_EQ(control.PageCount(), pages);
  for (int32_t p = 1; p <= pages; ++p) {
    control.GoToPage(p);
    const QPixmap shot = control.PageWidget()->grab();
    EXPECT_EQ(shot.size(), QSize(826, 1169)) << p;
    EXPECT_GT(Inked(shot.toImage()), 0) << p;
  }
  EXPECT_TRUE(control.EOD());
  control.NextPage();
  EXPECT_EQ(Inked(control.PageWidget()->grab().toImage()), 0);
  // The recorded pages print again on the printer, unchanged.
  renderer_.PrintRecordedPages();
  ASSERT_EQ(printer_.Documents().size(), 1u);
  EXPECT_EQ(static_cast<int32_t>(printer_.Documents()[0].size()), pages);
}

}  // namespace
