// Index file against SQLite: N random 8-byte keys inserted (N by argument:
// 10^5, 10^6, 4*10^6), then N random lookups, then the index closed and
// opened again and N random lookups more, real files (the index file through
// the OS file system) in a temporary folder that each run removes. Our keys
// are ordered by the comparer a table's index gets for a LargeInt column
// (made from a real table's column definitions), not by a hand-written
// function. Both caches hold the same bytes of pages: ours 40 MB, SQLite's
// cache_size set in pages of its page size to the same bytes (its own
// kilobyte form would count its per-page headers too). SQLite inserts in one
// transaction and looks up in another, on CREATE TABLE t(k INTEGER) with
// CREATE INDEX i ON t(k) (argument 2 = 0) or on a WITHOUT ROWID table of
// (key, record number), one B-tree like ours (1); neither side syncs to
// disk. Wall and CPU seconds of every phase. Each phase reports its read calls and bytes read and its
// write calls from /proc/self/io; peak RSS is the process's (run one
// benchmark per process with --benchmark_filter for a figure of one side).
//
// For bounds, not for comparisons: CVD_BENCH_OURS_CACHE_KB gives our side
// alone another cache (what 40 MB would hold if nodes were held by their
// used bytes), and CVD_BENCH_KEEP_INDEX names a path where our side's index
// file is copied before it is removed (bench/index_cache_bound.py reads it).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/cache_limits.h"
#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/index_keys.h"
#include "engine/storage/testing/table/table_session.h"

namespace {

using namespace cvd;

constexpr int32_t kCacheKilobytes = 40960;

int32_t OurCacheKilobytes() {
  const char* text = std::getenv("CVD_BENCH_OURS_CACHE_KB");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : kCacheKilobytes;
}

// The read calls of the phase.
double CountReads(benchmark::State& state, const char* phase, const bench::TReads& since) {
  const bench::TReads now = bench::ReadsSoFar();
  state.counters[std::string(phase) + "_reads"] = static_cast<double>(now.Calls - since.Calls);
  state.counters[std::string(phase) + "_read_MB"] =
      static_cast<double>(now.Bytes - since.Bytes) / 1e6;
  state.counters[std::string(phase) + "_writes"] =
      static_cast<double>(now.WriteCalls - since.WriteCalls);
  return static_cast<double>(now.Calls - since.Calls);
}

// Each side's figures per key count, one entry a run: wall seconds of
// insert, lookups and lookups after reopen, their CPU seconds, then the read
// calls of the three phases; for the medians and ratios printed at the end.
enum : size_t { kInsertS, kLookupS, kReopenS, kInsertCpu, kLookupCpu, kReopenCpu, kInsertReads,
                kLookupReads, kReopenReads, kFigureCount };
using TFigures = std::array<double, kFigureCount>;
std::map<std::pair<int, std::string>, std::vector<TFigures>>& Figures() {
  static std::map<std::pair<int, std::string>, std::vector<TFigures>> figures;
  return figures;
}

// Each figure's median over the runs (the upper middle of an even count),
// and the smallest and largest, for the spread.
struct TSummary {
  TFigures Median{}, Low{}, High{};
};
TSummary Summarize(std::vector<TFigures> runs) {
  TSummary s;
  for (size_t i = 0; i < kFigureCount; ++i) {
    std::sort(runs.begin(), runs.end(),
              [i](const TFigures& a, const TFigures& b) { return a[i] < b[i]; });
    s.Median[i] = runs[runs.size() / 2][i];
    s.Low[i] = runs.front()[i];
    s.High[i] = runs.back()[i];
  }
  return s;
}

void PeakRss(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::vector<int64_t> RandomKeys(int keyCount) {
  std::mt19937_64 random(20260101);
  std::vector<int64_t> keys(static_cast<size_t>(keyCount));
  for (auto& k : keys) k = static_cast<int64_t>(random());
  return keys;
}

std::vector<int64_t> LookupOrder(const std::vector<int64_t>& keys) {
  std::vector<int64_t> order = keys;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
  return order;
}

// One phase: its clocks and read counts, stopped into the run's figures.
class TPhase {
 public:
  TPhase() : reads_(bench::ReadsSoFar()) {}
  void Stop(benchmark::State& state, const char* name, TFigures& figures, size_t seconds,
            size_t cpu, size_t reads) {
    figures[seconds] = clock_.WallSeconds();
    figures[cpu] = clock_.CpuSeconds();
    figures[reads] = CountReads(state, name, reads_);
    state.counters[std::string(name) + "_s"] = figures[seconds];
    state.counters[std::string(name) + "_cpu_s"] = figures[cpu];
  }

 private:
  bench::TReads reads_;
  bench::TPhaseClock clock_;
};

void Record(benchmark::State& state, int keyCount, const std::string& side, const TFigures& f) {
  Figures()[{keyCount, side}].push_back(f);
  state.SetIterationTime(f[kInsertS] + f[kLookupS] + f[kReopenS]);
  PeakRss(state);
}

void BM_CvdIndexFile(benchmark::State& state) {
  const auto keyCount = static_cast<int>(state.range(0));
  const auto keys = RandomKeys(keyCount);
  const auto order = LookupOrder(keys);
  for (auto _ : state) {
    testing_support::TTempDirectory folder;
    // The table only lends its column definitions to the comparer: the
    // order is the one every LargeInt index of a table gets.
    test::TTableSession session(folder.EngineName(), 1);
    if (session.Create("K.dat", 4, {{"Schluessel", ctLargeInt, 0, 0, ""}}) != 0)
      throw std::runtime_error("create table");
    TCvdTableRelation* table = session.Open("K.dat");
    if (table == nullptr) throw std::runtime_error("open table");
    TCvdIndexFields fields{};
    index_fields::SetEntry(fields, 1, 1, 8, ctLargeInt);
    TCvdKeyComparer comparer(*table, fields);

    const std::string path = folder.Native("bench.idx");
    ThvOSFileSystem fs;
    TCvdPageManager manager;
    manager.AddCacheLimit(OurCacheKilobytes());
    TCvdIndexFile index(std::make_unique<TCvdClientStorage>(manager, 1, fs));
    index.SetLevel(4);
    index.SetFields(fields);
    index.SetFileName(path);
    TFigures f{};

    TPhase phase;
    if (index.CreateIndex(index.Tree().NodeSizeFor(index.KeySize())) != 0)
      throw std::runtime_error("create");
    index.Tree().SetCompare(&comparer, comparer.Callback());
    uint8_t key[12];
    for (int32_t r = 0; r < keyCount; ++r) {
      std::memcpy(key, &r, 4);
      std::memcpy(key + 4, &keys[static_cast<size_t>(r)], 8);
      if (index.InsertKey(key) != 0) throw std::runtime_error("insert");
    }
    if (index.Commit() != 0) throw std::runtime_error("commit");
    phase.Stop(state, "insert", f, kInsertS, kInsertCpu, kInsertReads);

    auto lookups = [&] {
      int64_t found = 0;
      const int32_t lowest = INT32_MIN;
      for (int64_t k : order) {
        std::memcpy(key, &lowest, 4);
        std::memcpy(key + 4, &k, 8);
        if (index.FindKey(key) == 0 && std::memcmp(key + 4, &k, 8) == 0) ++found;
      }
      if (found != keyCount) throw std::runtime_error("lookups missed");
    };
    phase = TPhase();
    lookups();
    phase.Stop(state, "lookup", f, kLookupS, kLookupCpu, kLookupReads);
    // Reopened: every page comes from the file under the limit.
    index.Close();
    phase = TPhase();
    if (index.Open() != 0) throw std::runtime_error("reopen");
    index.Tree().SetCompare(&comparer, comparer.Callback());
    lookups();
    phase.Stop(state, "reopened", f, kReopenS, kReopenCpu, kReopenReads);
    state.counters["index_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    index.Close();
    Record(state, keyCount, "ours", f);
    if (const char* keep = std::getenv("CVD_BENCH_KEEP_INDEX")) {
      std::filesystem::copy_file(path, keep, std::filesystem::copy_options::overwrite_existing);
    }
    session.Drop(*table);
  }
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

void BM_SQLiteIndex(benchmark::State& state) {
  const auto keyCount = static_cast<int>(state.range(0));
  const bool withoutRowid = state.range(1) != 0;
  const auto keys = RandomKeys(keyCount);
  const auto order = LookupOrder(keys);
  for (auto _ : state) {
    testing_support::TTempDirectory folder;
    const std::string path = folder.Native("bench.db");
    sqlite3* db = nullptr;
    auto open = [&] {
      Check(sqlite3_open(path.c_str(), &db), db, "open");
      Check(sqlite3_exec(db, "PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr), db, "pragma");
      bench::SetSQLiteCache(db, kCacheKilobytes);
    };
    open();
    TFigures f{};

    TPhase phase;
    Check(sqlite3_exec(db,
                       withoutRowid ? "CREATE TABLE t(k INTEGER, r INTEGER, PRIMARY KEY(k, r)) "
                                      "WITHOUT ROWID; BEGIN;"
                                    : "CREATE TABLE t(k INTEGER); CREATE INDEX i ON t(k); BEGIN;",
                       nullptr, nullptr, nullptr),
          db, "create");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(
              db, withoutRowid ? "INSERT INTO t VALUES(?, ?)" : "INSERT INTO t(k) VALUES(?)", -1,
              &insert, nullptr),
          db, "prepare");
    int32_t r = 0;
    for (int64_t k : keys) {
      sqlite3_bind_int64(insert, 1, k);
      if (withoutRowid) sqlite3_bind_int(insert, 2, r++);
      Check(sqlite3_step(insert), db, "insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "commit");
    phase.Stop(state, "insert", f, kInsertS, kInsertCpu, kInsertReads);

    auto lookups = [&] {
      // One read transaction: no lock round trip per statement.
      Check(sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr), db, "begin");
      sqlite3_stmt* lookup = nullptr;
      Check(sqlite3_prepare_v2(db, "SELECT k FROM t WHERE k = ?", -1, &lookup, nullptr), db,
            "prepare");
      int64_t found = 0;
      for (int64_t k : order) {
        sqlite3_bind_int64(lookup, 1, k);
        if (sqlite3_step(lookup) == SQLITE_ROW) ++found;
        sqlite3_reset(lookup);
      }
      sqlite3_finalize(lookup);
      Check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "end");
      if (found != keyCount) throw std::runtime_error("lookups missed");
    };
    phase = TPhase();
    lookups();
    phase.Stop(state, "lookup", f, kLookupS, kLookupCpu, kLookupReads);
    sqlite3_close(db);
    phase = TPhase();
    open();
    lookups();
    phase.Stop(state, "reopened", f, kReopenS, kReopenCpu, kReopenReads);
    sqlite3_close(db);
    state.counters["db_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    Record(state, keyCount, withoutRowid ? "SQLite WITHOUT ROWID" : "SQLite index", f);
  }
}

BENCHMARK(BM_CvdIndexFile)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(4000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteIndex)
    ->ArgsProduct({{100000, 1000000, 4000000}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Every run, then each side's medians with their spread, and the ratios of
// the medians: a machine whose load moves between runs moves single figures
// a lot (run with --benchmark_repetitions and
// --benchmark_enable_random_interleaving).
void PrintRatios() {
  static const char* const kNames[kFigureCount] = {
      "insert s", "lookup s", "reopen s", "ins cpu", "look cpu", "reop cpu",
      "ins reads", "look reads", "reop reads"};
  auto header = [] {
    std::printf("%-8s %-21s", "keys", "side");
    for (const char* name : kNames) std::printf(" %10s", name);
    std::printf("\n");
  };
  auto row = [](int keys, const std::string& side, const TFigures& f) {
    std::printf("%-8d %-21s", keys, side.c_str());
    for (size_t i = 0; i < kFigureCount; ++i) std::printf(i < kInsertReads ? " %10.3f" : " %10.0f", f[i]);
    std::printf("\n");
  };
  std::printf("\nevery run\n");
  header();
  for (const auto& [key, runs] : Figures()) {
    for (const TFigures& f : runs) row(key.first, key.second, f);
  }
  std::printf("\nmedians (lowest, highest below)\n");
  header();
  for (const auto& [key, runs] : Figures()) {
    const TSummary s = Summarize(runs);
    row(key.first, key.second + " (" + std::to_string(runs.size()) + ")", s.Median);
    row(key.first, "  lowest", s.Low);
    row(key.first, "  highest", s.High);
  }
  std::printf("\nratios of the medians, ours/peer\n");
  header();
  for (const auto& [key, runs] : Figures()) {
    if (key.second == "ours") continue;
    auto ours = Figures().find({key.first, "ours"});
    if (ours == Figures().end()) continue;
    const TFigures o = Summarize(ours->second).Median;
    const TFigures p = Summarize(runs).Median;
    std::printf("%-8d %-21s", key.first, key.second.c_str());
    for (size_t i = 0; i < kFigureCount; ++i) std::printf(" %10.2f", p[i] > 0 ? o[i] / p[i] : 0.0);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios();
  benchmark::Shutdown();
  return 0;
}
