// A job run through the print output onto a recording printer renderer and
// shown in the preview control, offscreen: the recorded pages hold the
// job's texts and ruled lines, and the preview paints them at the sheet's
// size.
#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <string>
#include <vector>

#include "app/reports/render/preview_control.h"
#include "app/reports/render/printer_renderer.h"
#include "app/reports/render/tests/fake_printer.h"
#include "modules/printout/print_out.h"
#include "modules/printout/renderer_hooks.h"
#include "modules/printout/testing/job_text.h"

namespace {

using cvd::printout::TCvdPrintOut;
using cvd::printout::TRendererPrintHooks;
using cvd::reports::ThvPreviewControl;
using cvd::reports::ThvPrinterRenderer;
using cvd::reports::fake::TListPrinter;
namespace jobtext = cvd::printout::testing;

// A price list: a title and a rule, one line per row, a rule and a closing
// line; the rows fill more than one page.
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
    u".EPILOG\n"
    u".HL\n"
    u"Ende der Liste\n";

std::vector<std::vector<std::u16string>> Rows(int n) {
  std::vector<std::vector<std::u16string>> rows;
  for (int i = 1; i <= n; ++i) {
    const std::u16string no(1, static_cast<char16_t>(u'0' + i % 10));
    rows.push_back({u"Artikel" + no, u"Obst", no + u",50"});
  }
  return rows;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Pixels of Image that are not white.
int Inked(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  int n = 0;
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x) n += rgb.pixel(x, y) != qRgb(255, 255, 255);
  return n;
}

class JobPreviewTest : public ::testing::Test {
 protected:
  // A 300 dpi A4 printer page: 2480 x 3508 pixels.
  JobPreviewTest() : printer_(300, 2480, 3508), renderer_(nullptr, &printer_), hooks_(&renderer_) {}

  void Run(int rows) {
    const jobtext::TJobText job = jobtext::ReadJobText(kJob);
    ASSERT_EQ(job.Error, 0) << job.ErrorLine << ":" << job.ErrorColumn;
    TCvdPrintOut out;
    out.SetHooks(hooks_.Hooks());
    ASSERT_EQ(out.OpenOutput(0, ""), 0);
    ASSERT_EQ(jobtext::RunJobText(out, job, Rows(rows)), 0);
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
  ASSERT_EQ(renderer_.PageCount(), 1);
  const std::string dump = AllPages();
  for (const char* text : {"\"Preisliste\"", "\"Artikel1\"", "\"Artikel3\"", "\"Ende der Liste\""})
    EXPECT_EQ(Count(dump, text), 1u) << text << "\n" << dump;
  EXPECT_GE(Count(dump, "\nLine "), 2u) << dump;

  ThvPreviewControl control;
  control.SetRenderer(&renderer_);
  control.SetZoom(100);
  EXPECT_EQ(control.PageNo(), 1);
  EXPECT_TRUE(control.EOD());
  const QPixmap shot = control.PageWidget()->grab();
  EXPECT_EQ(shot.size(), QSize(826, 1169));
  const QImage page = shot.toImage();
  EXPECT_GT(Inked(page), 0);
  // The printed part lies in the upper part of the page: a short job
  // leaves the lower half white.
  EXPECT_EQ(Inked(page.copy(0, 1169 / 2, 826, 1169 - 1169 / 2)), 0);
  // Painting the same page again gives the same pixels.
  EXPECT_EQ(control.PageWidget()->grab().toImage(), page);

  control.SetZoom(50);
  EXPECT_EQ(control.PageWidget()->grab().size(), QSize(413, 584));
}

TEST_F(JobPreviewTest, ALongJobPagesThroughThePreview) {
  Run(400);
  const int32_t pages = renderer_.PageCount();
  ASSERT_GE(pages, 2);
  const std::string dump = AllPages();
  EXPECT_EQ(Count(dump, "\"Preisliste\""), 1u);
  EXPECT_EQ(Count(dump, "\"Ende der Liste\""), 1u);
  EXPECT_EQ(Count(dump, "\"Obst\""), 400u);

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
