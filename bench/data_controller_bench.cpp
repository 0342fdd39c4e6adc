// Moving through a table of 10^4 rows (an integer key, two strings, a
// float) one record at a time, as a data window does, in the same run:
//   ControllerNext  TLmxDataController.Go(Next) from the first record to the
//                   last, with one field binding per column showing every
//                   record (what a card form fetches; the text goes to a
//                   string of the widget's, not to a painted editor);
//   ScriptNext      the same through the script method NextRecord (1210);
//   DataSetNext     TCvdTable.Next alone, no controller, no binding;
//   ApiNext         the handle API's MoveBy(1) + GetRecordBuffer.
// Each counter "per_step" is the CPU time of one step (the target for the
// window's step is below 1 ms). CVD_BENCH_ROWS overrides the row count.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/forms/window/data_controller.h"
#include "bench/api_database.h"
#include "bench/rows_table.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_list.h"
#include "platform/db/data_link.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/dbaware/field_binding.h"

namespace {

using namespace cvd;

// The fill, the completeness checks and the per-step figure all use this count, so it must stay
// the same for the whole run.
int32_t Rows() {
  const char* text = std::getenv("CVD_BENCH_ROWS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 10'000;
}

// Nothing is asked while moving.
class TNoPrompts : public ui::IPromptService {
 public:
  // Every prompt is answered as if the user had cancelled, so no dialog can halt a timed walk.
  ui::TModalResult MessageBox(const QString&, const QString&, ui::TMessageButtons,
                              ui::TMessageIcon) override {
    return ui::TModalResult::Cancel;
  }
  // An empty optional stands for a cancelled dialog, here and in the methods below.
  std::optional<QString> Input(const QString&, const QString&, const QString&, bool) override {
    return {};
  }
  QStringList OpenFiles(const ui::TFileDialogSpec&, bool) override { return {}; }
  std::optional<QString> SaveFile(const ui::TFileDialogSpec&) override { return {}; }
  std::optional<QString> ChooseFolder(const QString&, const QString&) override { return {}; }
  std::optional<ui::TLogFont> ChooseFont(const ui::TLogFont&, bool) override { return {}; }
  std::optional<uint32_t> ChooseColor(uint32_t, std::array<uint32_t, 16>&) override { return {}; }
  bool PrinterSetup(ui::TPrinterSettings&) override { return false; }
};

// Holds one table reached in three ways, each with its own position: shown_ with the controller
// and the bindings, plain_ with neither, and cursor_ through the handle API. A walk on one
// therefore does not pay for the parts attached to another.
class TMoveBench {
 public:
  TMoveBench() {
    // The rows must be in place first, because the cursor's count check and both table components
    // rely on the filled table.
    MakeTable();
    cursor_ = CvdEng::OpenCursor(table_, "bench");
    if (cursor_ <= 0 || CvdEng::GetRecordCount(cursor_) != Rows())
      throw std::runtime_error("table not filled");

    world_.Parts().Add(dataParts_);
    database_ = std::make_unique<data::TCvdDatabase>();
    database_->SetDatabaseName("Bench");
    database_->SetLocation(world_.Place());
    database_->Open();
    shown_ = Open();
    plain_ = Open();
    // Only shown_ is attached to the data source, so moves of plain_ reach no binding.
    source_.SetDataSet(shown_.get());
    // Sized once before the loop takes addresses of the elements; growing the vector later could
    // move them and leave the bindings' lambdas with dangling pointers.
    texts_.resize(4);
    const char* columns[] = {"K", "A", "B", "F"};
    for (size_t i = 0; i < texts_.size(); ++i) {
      QString* text = &texts_[i];
      auto& widget = widgets_.emplace_back(std::make_unique<QWidget>());
      // The binding reads and writes the widget's text through the two lambdas, so a fetched value
      // lands in texts_[i] and nothing is painted.
      auto& binding = bindings_.emplace_back(std::make_unique<ui::TFieldBinding>(
          *widget,
          ui::TFieldBinding::TWidgetAccess{
              [text] { return *text; }, [text](const QString& shown) { *text = shown; }, {}}));
      binding->SetDataSource(&source_);
      binding->SetFieldName(columns[i]);
    }
    controller_ = std::make_unique<window::TLmxDataController>(*shown_, prompts_);
  }
  // Takes things down from user to used: the controller before the table it works on, the bindings
  // before their widgets, and the tables before their database.
  ~TMoveBench() {
    controller_.reset();
    bindings_.clear();
    widgets_.clear();
    shown_.reset();
    plain_.reset();
    database_.reset();
  }

  int16_t Cursor() const { return cursor_; }
  data::TCvdTable& Shown() { return *shown_; }
  data::TCvdTable& Plain() { return *plain_; }
  window::TLmxDataController& Controller() { return *controller_; }
  // What the first binding shows: the check that the bindings followed.
  QString FirstShown() const { return texts_.front(); }

 private:
  // Each call gives a separate component with its own record position, already open.
  std::unique_ptr<data::TCvdTable> Open() {
    auto t = std::make_unique<data::TCvdTable>();
    t->SetDatabaseName("Bench");
    t->SetTableName("Zeilen");
    t->Open();
    return t;
  }

  // Fills the table through the relation itself, below the component layer, as one write from
  // BeginWrite to EndWrite.
  void MakeTable() {
    table_ = bench::CreateRowsTable(world_.Session());
    TCvdRelation& relation =
        *TRelationList::Instance().GetRelation(static_cast<TCvdTableHandle>(table_));
    // One buffer serves all rows; InitRecord resets it at the start of each round.
    std::vector<uint8_t> image(relation.GetRecordSize());
    relation.BeginWrite();
    // Row 1000 holds 1000, "Name 1000", "Ort 23" (1000 % 977) and 500.0. The key runs from 1 to
    // Rows(), so the last record's key equals the row count, which BM_ControllerNext checks.
    for (int32_t i = 1; i <= Rows(); ++i) {
      relation.InitRecord(image.data());
      relation.PutIntegerValue(image.data(), 1, false, i);
      relation.PutStringValue(image.data(), 2, false, "Name " + std::to_string(i));
      relation.PutStringValue(image.data(), 3, false, "Ort " + std::to_string(i % 977));
      relation.PutFloatValue(image.data(), 4, false, i * 0.5);
      if (relation.AppendRecord(image.data()) <= 0) throw std::runtime_error("append");
    }
    relation.EndWrite();
    // Flushed before the constructor opens the same table again through the database component.
    relation.Flush(true);
  }

  // Declared first and so destroyed last, after the components and parts that work on it.
  bench::TApiDatabase world_{"cvd_bench_controller"};
  data::TCvdDataParts dataParts_;
  int16_t table_ = 0;
  int16_t cursor_ = 0;
  std::unique_ptr<data::TCvdDatabase> database_;
  std::unique_ptr<data::TCvdTable> shown_;
  std::unique_ptr<data::TCvdTable> plain_;
  db::TDataSource source_;
  std::vector<QString> texts_;
  std::vector<std::unique_ptr<QWidget>> widgets_;
  std::vector<std::unique_ptr<ui::TFieldBinding>> bindings_;
  TNoPrompts prompts_;
  std::unique_ptr<window::TLmxDataController> controller_;
};

// Built on first use, inside a benchmark and so after main has made the application; Qt does not
// allow a QWidget before that.
TMoveBench& Bench() {
  static TMoveBench bench;
  return bench;
}

// CPU time per step, in microseconds shown as seconds by the counter.
void PerStep(benchmark::State& state, int32_t steps) {
  // The library multiplies steps by the iterations, divides by the CPU time and inverts the
  // result. Five passes over 10000 rows in 0.5 s give 0.5 / 50000, or 10 microseconds a step.
  state.counters["per_step"] = benchmark::Counter(
      steps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ControllerNext(benchmark::State& state) {
  window::TLmxDataController& controller = Bench().Controller();
  data::TCvdTable& t = Bench().Shown();
  for (auto _ : state) {
    controller.Go(window::gcFirst);
    // Counts the move to the first record too. Eof only turns true on a Next beyond the last
    // record, so three rows take one First and three Nexts, four in all, hence Rows() + 1 below.
    int32_t steps = 1;
    while (!t.Eof()) {
      controller.Go(window::gcNext);
      ++steps;
    }
    // At Eof the last record stays current, so the key's binding must show Rows(); any other text
    // means the bindings did not follow the moves.
    if (steps != Rows() + 1 || Bench().FirstShown() != QString::number(Rows()))
      state.SkipWithError("the walk or the bindings fell behind");
  }
  PerStep(state, Rows());
}

void BM_ScriptNext(benchmark::State& state) {
  window::TLmxDataController& controller = Bench().Controller();
  data::TCvdTable& t = Bench().Shown();
  for (auto _ : state) {
    controller.Go(window::gcFirst);
    while (!t.Eof()) {
      // A fresh call object for each step, so nothing carries over from the step before.
      window::TDataWndCall call;
      if (controller.Dispatch(window::dwmNextRecord, call) != 0)
        state.SkipWithError("NextRecord failed");
    }
  }
  PerStep(state, Rows());
}

void BM_DataSetNext(benchmark::State& state) {
  data::TCvdTable& t = Bench().Plain();
  for (auto _ : state) {
    int32_t rows = 0;
    // Here First is not counted and each record adds one, so the total is Rows() itself. No field
    // is read, which leaves the bare cost of moving.
    for (t.First(); !t.Eof(); t.Next()) ++rows;
    if (rows != Rows()) state.SkipWithError("scan incomplete");
  }
  PerStep(state, Rows());
}

void BM_ApiNext(benchmark::State& state) {
  const int16_t c = Bench().Cursor();
  std::vector<uint8_t> image(static_cast<size_t>(CvdEng::GetRecordSize(c)));
  for (auto _ : state) {
    int32_t rows = 0;
    // A negative result ends the walk, whether it comes from FirstRecord or from a move beyond the
    // last record.
    for (int32_t r = CvdEng::FirstRecord(c); r >= 0; r = CvdEng::MoveBy(c, 1)) {
      // A failed read leaves the loop early, and the row count below then reports the scan as
      // incomplete.
      if (CvdEng::GetRecordBuffer(c, image) != 0) break;
      // Keeps the compiler from treating the copied record as unused.
      benchmark::DoNotOptimize(image.data());
      ++rows;
    }
    if (rows != Rows()) state.SkipWithError("scan incomplete");
  }
  PerStep(state, Rows());
}

}  // namespace

// Without UseRealTime the rate counters are based on CPU time, which is what per_step reports.
BENCHMARK(BM_ControllerNext)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptNext)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataSetNext)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApiNext)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // The widgets need an application; no screen is shown.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt picks its platform plugin when the application is constructed, so the variable has to be
  // set by now; the 1 replaces a value already in the environment.
  ui::TApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever is left is a mistake and ends the
  // program before the table is built.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
