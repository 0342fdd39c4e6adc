// Printed pages from display lists against their peer, in the same run:
//  - PDF: 100 A4 pages of 60 text lines and 2 rules each, played from their
//    display lists through the PDF printer (QPdfWriter at 600 dpi), against
//    the same operations drawn onto cairo's PDF surface with the same font
//    (Liberation Sans 10 pt, through fontconfig on both sides). Both write
//    a file into the same private temporary folder. Qt shapes every text
//    with HarfBuzz and compresses each page as it ends; cairo's simple text
//    calls map characters to glyphs one by one.
//  - Recording: 10^4 of those pages drawn into a recording canvas and
//    dumped as text, measuring with the device's font metrics (arg 0) or
//    the fixed 10 x 10 cells of the goldens (arg 1).
// Rates are pages per second (items_per_second); "bytes" is one PDF file.
// Run pinned: taskset -c 5 cvd_bench_print.
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/print/canvas.h"
#include "platform/print/display_list.h"
#include "platform/print/printer.h"
#include "platform/ui/core/application.h"

namespace {

using namespace cvd::print;

constexpr int kDpi = 600;
constexpr int kPdfPages = 100;
constexpr int kLines = 60;
constexpr int kRecordedPages = 10000;
constexpr double kLeft = 590;  // 25 mm
constexpr double kTop = 590;
constexpr double kLineStep = 100;  // 12 pt
constexpr const char* kFontName = "Liberation Sans";

void StartApplication() {
  static std::unique_ptr<cvd::ui::TApplication> app = [] {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "cvd_bench_print";
    static char* argv[] = {name, nullptr};
    return std::make_unique<cvd::ui::TApplication>(argc, argv);
  }();
}

// The PDF printer set up for the run: A4 at 600 dpi.
void SetUpPdfPrinter(TPrinterStandIn& printer) {
  printer.SetPrinterName(TPrinterStandIn::kPdfPrinter);
  printer.SetPaperCode(kPaperA4);
  printer.SetPdfResolution(kDpi);
}

// A4 in pixels at 600 dpi, as the PDF printer rounds it; every page of the
// run has that size.
const TSizeD& PageSize() {
  static const TSizeD size = [] {
    StartApplication();
    TPrinterStandIn printer;
    SetUpPdfPrinter(printer);
    return TSizeD{static_cast<double>(printer.PageWidth()), static_cast<double>(printer.PageHeight())};
  }();
  return size;
}

TFontSpec BenchFont() {
  TFontSpec f;
  f.Name = kFontName;
  f.Size = 10;
  return f;
}

std::string LineText(int page, int line) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%03d/%02d  Artikel %05d  Obst und Gem\xc3\xbcse, lose  %4d,%02d EUR  Lager %c",
                page + 1, line + 1, page * kLines + line, (page * 37 + line * 11) % 5000, line * 7 % 100,
                'A' + line % 26);
  return buf;
}

// The texts of every page, made once so that no run formats numbers.
const std::vector<std::vector<std::string>>& Texts() {
  static const std::vector<std::vector<std::string>> texts = [] {
    std::vector<std::vector<std::string>> t(kPdfPages);
    for (int p = 0; p < kPdfPages; ++p)
      for (int l = 0; l < kLines; ++l) t[p].push_back(LineText(p, l));
    return t;
  }();
  return texts;
}

// One page: a rule under the first line, the lines, a rule under the last.
template <class TDraw>
void DrawPage(int page, TDraw&& draw) {
  const std::vector<std::string>& texts = Texts()[page % kPdfPages];
  const double ruleY1 = kTop + kLineStep - 10;
  const double ruleY2 = kTop + kLines * kLineStep + 10;
  draw.Rule(kLeft, ruleY1, PageSize().Width - kLeft, ruleY1);
  for (int l = 0; l < kLines; ++l) draw.Text(kLeft, kTop + l * kLineStep, texts[l]);
  draw.Rule(kLeft, ruleY2, PageSize().Width - kLeft, ruleY2);
}

struct TListBuilder {
  TDisplayList& list;
  void Rule(double x1, double y1, double x2, double y2) { list.Add(TLineOp{{x1, y1}, {x2, y2}}); }
  void Text(double x, double y, const std::string& text) { list.Add(TTextOp{{x, y}, text, 0}); }
};

const std::vector<TDisplayList>& PdfLists() {
  static const std::vector<TDisplayList> lists = [] {
    std::vector<TDisplayList> all;
    for (int p = 0; p < kPdfPages; ++p) {
      TDisplayList list(kDpi, PageSize().Width, PageSize().Height);
      list.Add(TSetFontOp{BenchFont()});
      TPenSpec pen;
      pen.Width = 3;
      list.Add(TSetPenOp{pen});
      DrawPage(p, TListBuilder{list});
      all.push_back(std::move(list));
    }
    return all;
  }();
  return lists;
}

// A private folder for the files of the run, removed at exit.
struct TRunDir {
  std::filesystem::path path;
  TRunDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cvd_print_bench_XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~TRunDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::filesystem::path& BenchDir() {
  static const TRunDir dir;
  return dir.path;
}

void SetPdfCounters(benchmark::State& state, const std::filesystem::path& file, int64_t pages) {
  state.SetItemsProcessed(pages);
  std::error_code ec;
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(file, ec));
}

void BM_PdfFromDisplayLists(benchmark::State& state) {
  StartApplication();
  setenv("CVD_PDF_DIR", BenchDir().c_str(), 1);
  const std::vector<TDisplayList>& lists = PdfLists();
  TPrinterStandIn printer;
  SetUpPdfPrinter(printer);
  printer.SetTitle("qt");
  int64_t pages = 0;
  for (auto _ : state) {
    printer.BeginDoc();
    for (int p = 0; p < kPdfPages; ++p) {
      if (p > 0) printer.NewPage();
      printer.Canvas().Draw(lists[p]);
    }
    printer.EndDoc();
    pages += kPdfPages;
  }
  SetPdfCounters(state, printer.PdfFileName(), pages);
}
BENCHMARK(BM_PdfFromDisplayLists)->Unit(benchmark::kMillisecond)->MinTime(3);

// The same operations onto cairo: units of 1/600 inch scaled to its points,
// text cells placed by their top-left corner as the lists do.
struct TCairoPlayer {
  cairo_t* cr;
  double ascent = 0;
  void operator()(const TSetFontOp& op) {
    cairo_select_font_face(cr, op.Font.Name.c_str(), CAIRO_FONT_SLANT_NORMAL,
                           (op.Font.Style & kFontBold) ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, op.Font.Size * kDpi / 72.0);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    ascent = fe.ascent;
  }
  void operator()(const TSetPenOp& op) { cairo_set_line_width(cr, op.Pen.Width); }
  void operator()(const TLineOp& op) {
    cairo_move_to(cr, op.From.X, op.From.Y);
    cairo_line_to(cr, op.To.X, op.To.Y);
    cairo_stroke(cr);
  }
  void operator()(const TTextOp& op) {
    cairo_move_to(cr, op.Pos.X, op.Pos.Y + ascent);
    cairo_show_text(cr, op.Text.c_str());
  }
  template <class T>
  void operator()(const T&) {}
};

void BM_PdfCairo(benchmark::State& state) {
  StartApplication();
  const std::vector<TDisplayList>& lists = PdfLists();
  const std::string file = (BenchDir() / "cairo.pdf").string();
  int64_t pages = 0;
  for (auto _ : state) {
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), PageSize().Width * 72 / kDpi,
                                                          PageSize().Height * 72 / kDpi);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, 72.0 / kDpi, 72.0 / kDpi);
    cairo_set_source_rgb(cr, 0, 0, 0);
    TCairoPlayer player{cr};
    for (int p = 0; p < kPdfPages; ++p) {
      for (const TDisplayOp& op : lists[p].Ops()) std::visit(player, op);
      cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
      state.SkipWithError(cairo_status_to_string(status));
      return;
    }
    pages += kPdfPages;
  }
  SetPdfCounters(state, file, pages);
}
BENCHMARK(BM_PdfCairo)->Unit(benchmark::kMillisecond)->MinTime(3);

struct TCanvasDrawer {
  TRecordingCanvas& canvas;
  void Rule(double x1, double y1, double x2, double y2) {
    canvas.MoveTo(x1, y1);
    canvas.LineTo(x2, y2);
  }
  void Text(double x, double y, const std::string& text) { canvas.TextOut(x, y, text); }
};

void BM_RecordAndDump(benchmark::State& state) {
  StartApplication();
  std::shared_ptr<const TTextMeasure> measure;
  if (state.range(0) == 0) {
    measure = std::make_shared<TDeviceMetrics>(kDpi, kDpi, kDpi);
  } else {
    measure = std::make_shared<TFixedMetrics>();
  }
  (void)Texts();
  TPenSpec pen;
  pen.Width = 3;
  int64_t pages = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    for (int p = 0; p < kRecordedPages; ++p) {
      TRecordingCanvas canvas(kDpi, PageSize().Width, PageSize().Height, measure);
      canvas.SetFont(BenchFont());
      canvas.SetPen(pen);
      DrawPage(p, TCanvasDrawer{canvas});
      const std::string dump = canvas.TakeList().Dump();
      bytes += dump.size();
      benchmark::DoNotOptimize(dump.data());
    }
    pages += kRecordedPages;
  }
  state.SetItemsProcessed(pages);
  state.counters["dump_bytes_per_page"] = pages ? static_cast<double>(bytes) / static_cast<double>(pages) : 0;
}
BENCHMARK(BM_RecordAndDump)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
