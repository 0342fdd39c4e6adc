// The data-access table component's scan against the handle API's scan of
// the same table of 10^6 rows (an integer key, two strings, a float), in the
// same run:
//   DataSetScan  TCvdTable.First, then Next to Eof with a link of 10
//                buffers on it, reading three fields (the key as integer,
//                the two strings as text) of every record;
//   ApiScan      FirstRecord, then MoveBy(1) + GetRecordBuffer to the end,
//                reading the record image only.
// The data set does what the API scan does plus the buffer ring and the
// three field conversions, so the ratio is what the component adds.
// CVD_BENCH_ROWS overrides the row count (default 10^6).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/components/database.h"
#include "data/components/table.h"
#include "engine/language/runtime/language_runtime.h"
#include "bench/api_database.h"
#include "bench/rows_table.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/testing/session_engine.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_list.h"
#include "platform/db/data_link.h"
#include "platform/os/path.h"

namespace {

using namespace cvd;

int32_t Rows() {
  const char* text = std::getenv("CVD_BENCH_ROWS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 1'000'000;
}

class TScanBench {
 public:
  TScanBench() {
    MakeTable();
    cursor_ = CvdEng::OpenCursor(table_, "bench");
    if (cursor_ <= 0 || CvdEng::GetRecordCount(cursor_) != Rows()) throw std::runtime_error("table not filled");

    // The data components' part of an application, on the API's engine.
    world_.Parts().Add(dataParts_);
    database_ = std::make_unique<data::TCvdDatabase>();
    database_->SetDatabaseName("Bench");
    database_->SetLocation(world_.Place());
    database_->Open();
    table_component_ = std::make_unique<data::TCvdTable>();
    table_component_->SetDatabaseName("Bench");
    table_component_->SetTableName("Zeilen");
    source_.SetDataSet(table_component_.get());
    link_.SetDataSource(&source_);
    link_.SetBufferCount(10);
    table_component_->Open();
  }
  ~TScanBench() {
    link_.SetDataSource(nullptr);
    table_component_.reset();
    database_.reset();
  }

  int16_t Cursor() const { return cursor_; }
  data::TCvdTable& Table() { return *table_component_; }

 private:
  void MakeTable() {
    table_ = bench::CreateRowsTable(world_.Session());
    TCvdRelation& relation = *TRelationList::Instance().GetRelation(static_cast<TCvdTableHandle>(table_));
    std::vector<uint8_t> image(relation.GetRecordSize());
    const int32_t rows = Rows();
    constexpr int32_t kBatch = 10'000;
    for (int32_t i = 1; i <= rows;) {
      relation.BeginWrite();
      for (int32_t n = 0; n < kBatch && i <= rows; ++n, ++i) {
        relation.InitRecord(image.data());
        relation.PutIntegerValue(image.data(), 1, false, i);
        relation.PutStringValue(image.data(), 2, false, "Name " + std::to_string(i));
        relation.PutStringValue(image.data(), 3, false, "Ort " + std::to_string(i % 977));
        relation.PutFloatValue(image.data(), 4, false, i * 0.5);
        if (relation.AppendRecord(image.data()) <= 0) throw std::runtime_error("append");
      }
      relation.EndWrite();
    }
    relation.Flush(true);
  }

  bench::TApiDatabase world_{"cvd_bench_dsscan"};
  data::TCvdDataParts dataParts_;
  int16_t table_ = 0;
  int16_t cursor_ = 0;
  std::unique_ptr<data::TCvdDatabase> database_;
  std::unique_ptr<data::TCvdTable> table_component_;
  db::TDataSource source_;
  db::TDataLink link_;
};

TScanBench& Bench() {
  static TScanBench bench;
  return bench;
}

void BM_DataSetScan(benchmark::State& state) {
  data::TCvdTable& t = Bench().Table();
  db::TField& k = t.FieldByName("K");
  db::TField& a = t.FieldByName("A");
  db::TField& b = t.FieldByName("B");
  for (auto _ : state) {
    int32_t rows = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      benchmark::DoNotOptimize(k.AsInteger());
      benchmark::DoNotOptimize(a.AsString());
      benchmark::DoNotOptimize(b.AsString());
      ++rows;
    }
    if (rows != Rows()) state.SkipWithError("scan incomplete");
  }
}

void BM_ApiScan(benchmark::State& state) {
  const int16_t c = Bench().Cursor();
  std::vector<uint8_t> image(static_cast<size_t>(CvdEng::GetRecordSize(c)));
  for (auto _ : state) {
    int32_t rows = 0;
    for (int32_t r = CvdEng::FirstRecord(c); r >= 0; r = CvdEng::MoveBy(c, 1)) {
      if (CvdEng::GetRecordBuffer(c, image) != 0) break;
      benchmark::DoNotOptimize(image.data());
      ++rows;
    }
    if (rows != Rows()) state.SkipWithError("scan incomplete");
  }
}

}  // namespace

BENCHMARK(BM_DataSetScan)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApiScan)->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
