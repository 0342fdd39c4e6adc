// Index file against SQLite: N random 8-byte keys inserted (N by argument:
// 10^5, 10^6, 4*10^6), then N random lookups, then the index closed and
// opened again and N random lookups more, 40 MB of cache each, real files
// (the index file through the OS file system) in a temporary folder. SQLite
// inserts in one transaction and looks up in another, on CREATE TABLE
// t(k INTEGER) with CREATE INDEX i ON t(k) (argument 2 = 0) or on a WITHOUT
// ROWID table of (key, record number), one B-tree like ours (1); neither side
// syncs to disk. Each phase reports its read calls and bytes read and its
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
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/files/os_file_system.h"
#include "engine/storage/btree/index_file.h"

namespace {

using namespace cvd;
using Clock = std::chrono::steady_clock;

constexpr int32_t kCacheKilobytes = 40960;

int32_t OurCacheKilobytes() {
  const char* text = std::getenv("CVD_BENCH_OURS_CACHE_KB");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : kCacheKilobytes;
}

// Read calls and bytes read so far by this process, and write calls.
struct TReads {
  int64_t Calls = 0;
  int64_t Bytes = 0;
  int64_t WriteCalls = 0;
};
TReads ReadsSoFar() {
  std::ifstream io("/proc/self/io");
  TReads r;
  std::string name;
  int64_t value = 0;
  while (io >> name >> value) {
    if (name == "syscr:") r.Calls = value;
    if (name == "rchar:") r.Bytes = value;
    if (name == "syscw:") r.WriteCalls = value;
  }
  return r;
}

// The read calls of the phase.
double CountReads(benchmark::State& state, const char* phase, const TReads& since) {
  const TReads now = ReadsSoFar();
  state.counters[std::string(phase) + "_reads"] = static_cast<double>(now.Calls - since.Calls);
  state.counters[std::string(phase) + "_read_MB"] =
      static_cast<double>(now.Bytes - since.Bytes) / 1e6;
  state.counters[std::string(phase) + "_writes"] =
      static_cast<double>(now.WriteCalls - since.WriteCalls);
  return static_cast<double>(now.Calls - since.Calls);
}

// Each side's figures per key count, one entry a run: seconds of insert,
// lookups, lookups after reopen, then the read calls of the two lookup
// phases; for the medians and ratios printed at the end.
using TFigures = std::array<double, 5>;
std::map<std::pair<int, std::string>, std::vector<TFigures>>& Figures() {
  static std::map<std::pair<int, std::string>, std::vector<TFigures>> figures;
  return figures;
}

// Each figure's median over the runs (the upper middle of an even count).
TFigures Medians(std::vector<TFigures> runs) {
  TFigures medians{};
  for (size_t i = 0; i < medians.size(); ++i) {
    std::nth_element(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(runs.size() / 2),
                     runs.end(), [i](const TFigures& a, const TFigures& b) { return a[i] < b[i]; });
    medians[i] = runs[runs.size() / 2][i];
  }
  return medians;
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

std::string TempPath(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / ("cvd_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// Index key: record number, then one 8-byte LargeInt field; numeric order of
// the field, then record number.
bool CompareKeys(void*, const uint8_t* x, const uint8_t* y, uint8_t* flag) {
  int64_t a;
  int64_t b;
  std::memcpy(&a, x + 4, 8);
  std::memcpy(&b, y + 4, 8);
  if (a != b) return a < b;
  *flag = 0;
  int32_t ra;
  int32_t rb;
  std::memcpy(&ra, x, 4);
  std::memcpy(&rb, y, 4);
  return ra < rb;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void BM_CvdIndexFile(benchmark::State& state) {
  const auto keyCount = static_cast<int>(state.range(0));
  const auto keys = RandomKeys(keyCount);
  const auto order = LookupOrder(keys);
  for (auto _ : state) {
    const std::string path = TempPath("bench.idx");
    ThvOSFileSystem fs;
    TCvdPageManager manager;
    manager.AddCacheLimit(OurCacheKilobytes());
    TCvdIndexFile index(std::make_unique<TCvdClientStorage>(manager, 1, fs));
    index.SetLevel(4);
    TCvdIndexFields fields{};
    index_fields::SetEntry(fields, 1, 1, 8, 20);
    index.SetFields(fields);
    index.SetFileName(path);
    index.OnCompare = &CompareKeys;

    TReads reads = ReadsSoFar();
    auto start = Clock::now();
    if (index.CreateIndex(index.Tree().NodeSizeFor(index.KeySize())) != 0)
      throw std::runtime_error("create");
    uint8_t key[12];
    for (int32_t r = 0; r < keyCount; ++r) {
      std::memcpy(key, &r, 4);
      std::memcpy(key + 4, &keys[static_cast<size_t>(r)], 8);
      if (index.InsertKey(key) != 0) throw std::runtime_error("insert");
    }
    if (index.Commit() != 0) throw std::runtime_error("commit");
    const double insertSeconds = Seconds(start);
    CountReads(state, "insert", reads);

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
    reads = ReadsSoFar();
    start = Clock::now();
    lookups();
    const double lookupSeconds = Seconds(start);
    const double lookupReads = CountReads(state, "lookup", reads);
    // Reopened: every page comes from the file under the limit.
    index.Close();
    reads = ReadsSoFar();
    start = Clock::now();
    if (index.Open() != 0) throw std::runtime_error("reopen");
    lookups();
    const double reopenedSeconds = Seconds(start);
    const double reopenedReads = CountReads(state, "reopened", reads);
    Figures()[{keyCount, "ours"}].push_back(
        {insertSeconds, lookupSeconds, reopenedSeconds, lookupReads, reopenedReads});
    state.SetIterationTime(insertSeconds + lookupSeconds + reopenedSeconds);
    state.counters["insert_s"] = insertSeconds;
    state.counters["lookup_s"] = lookupSeconds;
    state.counters["reopened_s"] = reopenedSeconds;
    PeakRss(state);
    index.Close();
    if (const char* keep = std::getenv("CVD_BENCH_KEEP_INDEX")) {
      std::filesystem::copy_file(path, keep, std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::remove(path);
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
    const std::string path = TempPath("bench.db");
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    auto open = [&] {
      Check(sqlite3_open(path.c_str(), &db), db, "open");
      Check(sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA cache_size=-40960;", nullptr, nullptr,
                         nullptr),
            db, "pragma");
    };
    open();

    TReads reads = ReadsSoFar();
    auto start = Clock::now();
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
    const double insertSeconds = Seconds(start);
    CountReads(state, "insert", reads);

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
    reads = ReadsSoFar();
    start = Clock::now();
    lookups();
    const double lookupSeconds = Seconds(start);
    const double lookupReads = CountReads(state, "lookup", reads);
    sqlite3_close(db);
    reads = ReadsSoFar();
    start = Clock::now();
    open();
    lookups();
    const double reopenedSeconds = Seconds(start);
    const double reopenedReads = CountReads(state, "reopened", reads);
    Figures()[{keyCount, withoutRowid ? "SQLite WITHOUT ROWID" : "SQLite index"}].push_back(
        {insertSeconds, lookupSeconds, reopenedSeconds, lookupReads, reopenedReads});
    state.SetIterationTime(insertSeconds + lookupSeconds + reopenedSeconds);
    state.counters["insert_s"] = insertSeconds;
    state.counters["lookup_s"] = lookupSeconds;
    state.counters["reopened_s"] = reopenedSeconds;
    PeakRss(state);
    sqlite3_close(db);
    std::filesystem::remove(path);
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

// Every run, then each side's medians, and the ratios of the medians: a
// machine whose load moves between runs moves single figures a lot (run
// with --benchmark_repetitions and --benchmark_enable_random_interleaving).
void PrintRatios() {
  std::printf("\n%-9s %-22s %9s %9s %9s %12s %12s\n", "keys", "side", "insert", "lookups",
              "reopened", "reads", "reads reop.");
  auto row = [](int keys, const std::string& side, const TFigures& f) {
    std::printf("%-9d %-22s %9.3f %9.3f %9.3f %12.0f %12.0f\n", keys, side.c_str(), f[0], f[1],
                f[2], f[3], f[4]);
  };
  for (const auto& [key, runs] : Figures()) {
    for (const TFigures& f : runs) row(key.first, key.second, f);
  }
  std::printf("\nmedians\n");
  for (const auto& [key, runs] : Figures()) row(key.first, key.second, Medians(runs));
  std::printf(
      "\nratios of the medians, ours/peer: insert, lookups, lookups after reopen, read "
      "calls (both)\n");
  for (const auto& [key, runs] : Figures()) {
    if (key.second == "ours") continue;
    auto ours = Figures().find({key.first, "ours"});
    if (ours == Figures().end()) continue;
    const TFigures o = Medians(ours->second);
    const TFigures f = Medians(runs);
    std::printf("%-9d %-22s %9.2f %9.2f %9.2f %12.2f %12.2f\n", key.first, key.second.c_str(),
                o[0] / f[0], o[1] / f[1], o[2] / f[2], o[3] / f[3], o[4] / f[4]);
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
