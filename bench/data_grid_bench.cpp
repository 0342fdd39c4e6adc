// A data grid over a table of 10^6 rows (an integer key, two strings, a
// float), each step as the user takes it, in the same run:
//   GridOpen     a grid element with four columns becomes a grid, gets the
//                data source, realizes its columns and paints once;
//   GridEndBack  the grid goes to the last record and back to the first,
//                painting after each move;
//   GridJump     the grid jumps to record number n (n walks the table),
//                painting after the jump.
// Each counter "per_step" is the CPU time of one step (the target is below
// 50 ms); "fetched_per_step" counts the records the grid's data set read
// from the cursor for one step and "rows_shown" the rows on screen: the
// two stay of one size, whatever the table's size. CVD_BENCH_ROWS
// overrides the row count.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/data_grid.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "bench/api_database.h"
#include "bench/rows_table.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "engine/foundation/schema/data_type.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_list.h"
#include "platform/db/data_link.h"
#include "platform/ui/core/application.h"

namespace {

using namespace cvd;

constexpr const char* kTableName = "Zeilen";

int32_t Rows() {
  const char* text = std::getenv("CVD_BENCH_ROWS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 1'000'000;
}

// The table that counts the records it reads from its cursor.
class TCountingTable : public data::TCvdTable {
 public:
  int64_t Fetched = 0;

 protected:
  db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) override {
    const db::TGetResult r = data::TCvdTable::GetRecord(buffer, mode, doCheck);
    if (r == db::TGetResult::grOK) ++Fetched;
    return r;
  }
  int GetRecords(std::span<db::TRecordBuffer> buffers, db::TGetMode mode, bool doCheck) override {
    const int n = data::TCvdTable::GetRecords(buffers, mode, doCheck);
    if (n > 0) Fetched += n;
    return n;
  }
};

class TGridBench {
 public:
  TGridBench() {
    MakeTable();
    world_.Parts().Add(dataParts_);
    database_ = std::make_unique<data::TCvdDatabase>();
    database_->SetDatabaseName("Bench");
    database_->SetLocation(world_.Place());
    database_->Open();
    controls::InitControlsUnit(unit_, 96);
    table_ = std::make_unique<TCountingTable>();
    table_->SetDatabaseName("Bench");
    table_->SetTableName("Zeilen");
    table_->Open();
    source_.SetDataSet(table_.get());
    window_.resize(800, 600);
    window_.show();
    std::vector<forms::TFormColumn> columns = {
        {"K", dtInteger, 0, ""}, {"A", dtString, 0, ""}, {"B", dtString, 0, ""}, {"F", dtFloat, 2, ""}};
    element_.Name = "Zeilen";
    element_.Right = 2000;  // 800 by 600 pixels at 96 ppi
    element_.Bottom = 1500;
    element_.Form->BuildTableMask(&columns, true);
  }
  ~TGridBench() {
    delete grid_;
    source_.SetDataSet(nullptr);
    table_.reset();
    database_.reset();
  }

  void OpenGrid() {
    delete grid_;
    controls::TCreateContext c{unit_};
    c.Owner = &window_;
    c.Parent = &window_;
    grid_ = dynamic_cast<controls::TLmxDataGrid*>(controls::CreateMaskControl(element_, c));
    grid_->SetDataSource(&source_);
    grid_->RealizeColumnConfiguration();
    grid_->show();
    Paint();
  }
  // What the user sees: every shown cell asked for its text.
  void Paint() {
    grid_->View().viewport()->repaint();
  }
  controls::TLmxDataGrid& Grid() { return *grid_; }
  TCountingTable& Table() { return *table_; }

 private:
  void MakeTable() {
    const int16_t table = bench::CreateRowsTable(world_.Session());
    TCvdRelation& relation = *TRelationList::Instance().GetRelation(static_cast<TCvdTableHandle>(table));
    std::vector<uint8_t> image(relation.GetRecordSize());
    relation.BeginWrite();
    for (int32_t i = 1; i <= Rows(); ++i) {
      relation.InitRecord(image.data());
      relation.PutIntegerValue(image.data(), 1, false, i);
      relation.PutStringValue(image.data(), 2, false, "Name " + std::to_string(i));
      relation.PutStringValue(image.data(), 3, false, "Ort " + std::to_string(i % 977));
      relation.PutFloatValue(image.data(), 4, false, i * 0.5);
      if (relation.AppendRecord(image.data()) <= 0) throw std::runtime_error("append");
    }
    relation.EndWrite();
    relation.Flush(true);
  }

  bench::TApiDatabase world_{"cvd_bench_grid"};
  data::TCvdDataParts dataParts_;
  std::unique_ptr<data::TCvdDatabase> database_;
  controls::TLmxControls unit_;
  std::unique_ptr<TCountingTable> table_;
  db::TDataSource source_;
  QWidget window_;
  forms::TLmxConnectionField element_;
  controls::TLmxDataGrid* grid_ = nullptr;
};

// Made on first use; main frees it while the application still exists.
std::unique_ptr<TGridBench>& Holder() {
  static std::unique_ptr<TGridBench> bench;
  return bench;
}
TGridBench& Bench() {
  if (!Holder()) Holder() = std::make_unique<TGridBench>();
  return *Holder();
}

void Report(benchmark::State& state, int64_t steps, int64_t fetched) {
  state.counters["per_step"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["fetched_per_step"] =
      static_cast<double>(fetched) / static_cast<double>(steps * static_cast<int64_t>(state.iterations()));
  state.counters["rows_shown"] = Bench().Grid().Model().rowCount();
}

void BM_GridOpen(benchmark::State& state) {
  TGridBench& b = Bench();
  b.Table().First();
  const int64_t before = b.Table().Fetched;
  for (auto _ : state) b.OpenGrid();
  if (b.Grid().Model().columnCount() != 4) state.SkipWithError("columns missing");
  Report(state, 1, b.Table().Fetched - before);
}

void BM_GridEndBack(benchmark::State& state) {
  TGridBench& b = Bench();
  if (b.Grid().Model().rowCount() == 0) b.OpenGrid();
  const int64_t before = b.Table().Fetched;
  for (auto _ : state) {
    b.Table().Last();
    b.Paint();
    if (b.Table().FieldByName("K").AsInteger() != Rows()) state.SkipWithError("not at the end");
    b.Table().First();
    b.Paint();
  }
  Report(state, 2, b.Table().Fetched - before);
}

void BM_GridJump(benchmark::State& state) {
  TGridBench& b = Bench();
  const int64_t before = b.Table().Fetched;
  int32_t n = 1;
  for (auto _ : state) {
    n = (n + 314'159) % Rows() + 1;
    b.Table().SetRecordNumber(n);
    b.Paint();
    if (b.Table().FieldByName("K").AsInteger() != n) state.SkipWithError("jump missed");
  }
  Report(state, 1, b.Table().Fetched - before);
}

}  // namespace

BENCHMARK(BM_GridOpen)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridEndBack)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridJump)->Iterations(50)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ui::TApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  Holder().reset();
  benchmark::Shutdown();
  return 0;
}
