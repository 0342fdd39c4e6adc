// What the handle API adds to a call: CvdEng::GetTableRecordCount on an open
// table (handle range check, session pinned, relation looked up, the guard)
// against asking the relation's own record source for its count, 10^7 calls
// each, both in the same run. The table is a directory-database table of
// 1000 records; the count is read from the open table, no file is touched.
// The time per iteration is the time per call.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "engine/language/runtime/language_runtime.h"
#include "engine/session/api/cvd_eng.h"
#include "engine/session/testing/session_engine.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_list.h"
#include "platform/os/path.h"

namespace {

using namespace cvd;

constexpr int64_t kCalls = 10'000'000;

// One session on a new directory database with one open table.
class TRoutingBenchTable {
 public:
  TRoutingBenchTable() {
    dir_ = std::filesystem::temp_directory_path() /
           ("cvd_bench_api_routing_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    CvdEng::Initialize(engine_.Parts());
    const std::string place = os::EngineName(dir_.string());
    session_ = CvdEng::OpenSession(place.c_str());
    if (session_ <= 0 || CvdEng::CreateDatabase(session_, 0, place.c_str(), 1, 1, u"") != 0 ||
        CvdEng::OpenDatabase(session_, place.c_str(), u"", u"", 0, 0) != 0)
      throw std::runtime_error("no database");
    TCvdTableInfoRecord info;
    info.FileName = "Zahlen";
    info.Level = 5;
    info.LanguageDriver = "*";
    info.Capacity = 1000;
    std::array<uint8_t, kTableInfoRecordSize> infoRecord{};
    EncodeTableInfoRecord(info, infoRecord);
    std::vector<uint8_t> fields;
    for (const auto& [name, type, length] :
         {std::tuple{"Nr", uint16_t{ctLongInt}, 0}, std::tuple{"Name", uint16_t{ctString}, 20}}) {
      TCvdFieldSpec f;
      f.Name = name;
      f.Type = type;
      f.Length = length;
      std::array<uint8_t, kFieldSpecSize> b{};
      EncodeFieldSpec(f, b);
      fields.insert(fields.end(), b.begin(), b.end());
    }
    if (CvdEng::CreateTable(session_, infoRecord.data(), u"", fields, {}, {}, {}) != 0)
      throw std::runtime_error("no table");
    table_ = CvdEng::OpenTable(session_, u"Zahlen", u"", 0x0F, 0, 0);
    relation_ = table_ > 0 ? TRelationList::Instance().GetRelation(table_) : nullptr;
    if (relation_ == nullptr) throw std::runtime_error("table not open");
    std::vector<uint8_t> record(relation_->GetRecordSize());
    relation_->BeginWrite();
    for (int32_t i = 1; i <= 1000; ++i) {
      relation_->InitRecord(record.data());
      relation_->PutIntegerValue(record.data(), 1, false, i);
      relation_->AppendRecord(record.data());
    }
    relation_->EndWrite();
  }
  ~TRoutingBenchTable() {
    CvdEng::CloseSession(session_);
    CvdEng::Finalize();
    std::filesystem::remove_all(dir_);
  }

  int16_t Table() const { return table_; }
  TCvdRelation& Relation() const { return *relation_; }

 private:
  TCvdRuntimeLanguageFactory language_;
  testing::TSessionTestEngine engine_{language_};
  std::filesystem::path dir_;
  int16_t session_ = 0;
  int16_t table_ = 0;
  TCvdRelation* relation_ = nullptr;
};

TRoutingBenchTable& Bench() {
  static TRoutingBenchTable bench;
  return bench;
}

void BM_RelationRecordCount(benchmark::State& state) {
  ICvdRecordSource& source = Bench().Relation().Source();
  for (auto _ : state) benchmark::DoNotOptimize(source.GetRecordCount());
}

void BM_ApiRecordCount(benchmark::State& state) {
  const int32_t table = Bench().Table();
  if (CvdEng::GetTableRecordCount(table) != 1000) state.SkipWithError("wrong count");
  for (auto _ : state) benchmark::DoNotOptimize(CvdEng::GetTableRecordCount(table));
}

BENCHMARK(BM_RelationRecordCount)->Iterations(kCalls)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ApiRecordCount)->Iterations(kCalls)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
