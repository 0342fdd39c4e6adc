// Preparing a report against its floor, in the same run:
//  - Report: an A4 report whose master band prints 100 records a page
//    (line number, a name from OnGetValue, an amount) under a page header
//    and above a footer with "page N of M", so preparing makes two passes.
//    100 pages (10^4 records) and 1,000 pages (10^5 records); texts
//    measured with the fixed 10 x 10 cells (arg 1 = 0) or Qt's metrics of
//    Liberation Sans at 600 dpi (arg 1 = 1).
//  - Floor: the same texts drawn at the same places straight into display
//    lists on a recording canvas, one list per page, without bands, data
//    sets, expressions or measuring.
// Counters: pages and records per second; peak_mb is the rise of the
// process's peak resident set over the run (its peak reset before it),
// lists_mb the bytes the kept display lists hold, so peak_mb - lists_mb is
// what preparing needs beyond the pages it keeps.
// Run pinned: taskset -c 5 cvd_bench_report.
//
// Measured (Release, taskset -c 5, medians of 5 repetitions, on the shared
// 8-core build machine):
//   pages  records  metrics  prepare (2 passes)  peak_mb  lists_mb | floor  peak_mb
//   100    10^4     fixed    27 ms               2.5      3.4      | 2.9 ms  2.5
//   1000   10^5     fixed    290 ms              25.8     33.6     | 37 ms   25.6
//   1000   10^5     Qt       2.16 s              25.7     33.6     |
// The peak rises with the pages only by the lists they keep (lists_mb
// counts reserved capacity, which the resident set does not all touch):
// beyond them preparing needs well under 1 MB, at 100 pages as at 1,000.
// With Qt's metrics the time goes to measuring the texts.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/db/component.h"
#include "platform/print/canvas.h"
#include "platform/report/engine/engine.h"
#include "platform/ui/core/application.h"

namespace {

using namespace cvd::report;
using cvd::print::TDisplayList;

constexpr int kRecordsPerPage = 100;

void StartApplication() {
  static std::unique_ptr<cvd::ui::TApplication> app = [] {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "cvd_bench_report";
    static char* argv[] = {name, nullptr};
    return std::make_unique<cvd::ui::TApplication>(argc, argv);
  }();
}

// Kilobytes of /proc/self/status's Field.
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return 0;
}

// Freed memory goes back to the system, and the peak resident set starts
// again from the current one.
void ResetPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

size_t ListBytes(const std::vector<TDisplayList>& pages) {
  size_t bytes = pages.capacity() * sizeof(TDisplayList);
  for (const TDisplayList& page : pages) {
    bytes += page.Ops().capacity() * sizeof(cvd::print::TDisplayOp);
    for (const auto& op : page.Ops()) {
      if (const auto* text = std::get_if<cvd::print::TTextOp>(&op);
          text && text->Text.capacity() > 15)
        bytes += text->Text.capacity() + 1;
    }
  }
  return bytes;
}

std::string Name(int record) { return "Kunde " + std::to_string(record + 1) + " in M\xFCnster"; }
std::string Amount(int record) {
  return std::to_string(record % 5000) + "," + std::to_string(record % 90 + 10) + " EUR";
}

// The report: record bands 10 units (2.8 mm) high, 100 of them between a
// 23-unit header and a 10-unit footer on an A4 page with 5 mm margins
// (1069 - 36 - 23 - 10 = 1000 units); 6-point texts, so that no memo
// needs clipping.
struct TBenchReport {
  cvd::db::TComponent owner;
  TfrReport report{&owner};
  TfrUserDataset* rows = nullptr;

  explicit TBenchReport(int records) {
    rows = &owner.Own(std::make_unique<TfrUserDataset>(&owner));
    rows->SetName("Zeilen");
    rows->RangeEnd = TfrRangeEnd::reCount;
    rows->RangeEndCount = records;
    TfrPage& page = report.AddPage();
    page.pgMargins = {18, 18, 18, 18};
    const auto band = [&](TfrBandType type, int y, int height, int flags,
                          std::vector<std::pair<int, std::string>> memos) {
      auto b = std::make_unique<TfrBandView>();
      b->BandType = type;
      b->Flags = flags;
      b->DataSet = type == TfrBandType::btMasterData ? "Zeilen" : "";
      b->SetBounds(18, y, 720, height);
      page.Add(std::move(b));
      for (const auto& [x, text] : memos) {
        auto m = std::make_unique<TfrMemoView>();
        m->SetBounds(x, y, 250, height);
        m->Memo = {text};
        m->Font.Size = 6;
        page.Add(std::move(m));
      }
    };
    band(TfrBandType::btPageHeader, 18, 23, flBandOnFirstPage,
         {{36, "Kundenliste"}, {400, "Stand [DATE]"}});
    band(TfrBandType::btMasterData, 50, 10, 0,
         {{36, "[LINE#]"}, {100, "[Name]"}, {400, "[Betrag]"}});
    band(TfrBandType::btPageFooter, 1000, 10, flBandOnFirstPage | flBandOnLastPage,
         {{36, "Seite [PAGE#] von [TOTALPAGES]"}});
    report.OnGetValue = [this](const std::string& name, cvd::db::TVariant& value) {
      value = name == "Name" ? Name(rows->RecNo()) : Amount(rows->RecNo());
    };
  }
};

std::shared_ptr<const cvd::print::TTextMeasure> Measure(bool device) {
  if (!device) return std::make_shared<cvd::print::TFixedMetrics>();
  StartApplication();
  return std::make_shared<cvd::print::TDeviceMetrics>(kUnitsPerMm * 25.4, 600, 600);
}

void BM_PrepareReport(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const auto measure = Measure(state.range(1) != 0);
  TfrEngine engine(measure);
  double peakMb = 0, listsMb = 0;
  int prepared = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<TBenchReport>(pages * kRecordsPerPage);
    bench->report.SetEngine(&engine);
    ResetPeak();
    const long before = StatusKb("VmRSS");
    state.ResumeTiming();
    if (!bench->report.PrepareReport()) state.SkipWithError(bench->report.ErrorText.c_str());
    state.PauseTiming();
    const long peak = StatusKb("VmHWM");
    const TPreparedReport* result = PreparedPagesOf(bench->report);
    prepared = result ? result->Count() : 0;
    peakMb = (peak - before) / 1024.0;
    listsMb = result ? ListBytes(result->Pages) / (1024.0 * 1024.0) : 0;
    bench.reset();
    state.ResumeTiming();
  }
  state.counters["pages"] = prepared;
  state.counters["peak_mb"] = peakMb;
  state.counters["lists_mb"] = listsMb;
  state.SetItemsProcessed(state.iterations() * pages);
  state.counters["records_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * pages * kRecordsPerPage,
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrepareReport)
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);

// The floor: the prepared report's texts recorded straight onto pages.
void BM_RecordPagesFloor(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const auto measure = Measure(false);
  double peakMb = 0, listsMb = 0;
  for (auto _ : state) {
    ResetPeak();
    const long before = StatusKb("VmRSS");
    std::vector<TDisplayList> lists;
    cvd::print::TRecordingCanvas canvas(25.4, 210, 297, measure);
    cvd::print::TFontSpec font;
    font.Size = 6;
    canvas.SetFont(font);
    int record = 0;
    for (int p = 0; p < pages; ++p) {
      canvas.TextOut(10.6, 5, "Kundenliste");
      canvas.TextOut(111.7, 5, "Stand 29.02.2024");
      for (int r = 0; r < kRecordsPerPage; ++r, ++record) {
        const double y = 11.4 + r * 2.78;
        canvas.TextOut(10.6, y, std::to_string(record + 1));
        canvas.TextOut(28.3, y, Name(record));
        canvas.TextOut(111.7, y, Amount(record));
      }
      canvas.TextOut(10.6, 289, "Seite " + std::to_string(p + 1) + " von " + std::to_string(pages));
      lists.push_back(canvas.TakeList());
      canvas.SetFont(font);
    }
    peakMb = (StatusKb("VmHWM") - before) / 1024.0;
    listsMb = ListBytes(lists) / (1024.0 * 1024.0);
    benchmark::DoNotOptimize(lists.data());
  }
  state.counters["peak_mb"] = peakMb;
  state.counters["lists_mb"] = listsMb;
  state.SetItemsProcessed(state.iterations() * pages);
}
BENCHMARK(BM_RecordPagesFloor)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
