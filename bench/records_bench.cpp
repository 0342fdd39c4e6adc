// Records of 100 bytes by number: 10^6 appends (one write bracket, flushed
// once), then reads in order and at random, under a 40 MB cache limit, real
// files in a private folder. Peers in the same run: SQLite (INTEGER PRIMARY
// KEY + 100-byte blob, one transaction each phase, a cache of the same
// bytes of pages, no sync) and raw pwrite/pread of 100 bytes per record and
// of 1 MiB blocks. Nobody syncs.
// Argument: the record count (default 10^6). Run with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true for
// the medians and ratios printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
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
#include "engine/storage/record/column_type.h"
#include "engine/storage/tablefile/data_file.h"

namespace {

using namespace cvd;
using Clock = std::chrono::steady_clock;

// A string column of width 99 makes a record of this size, one byte more than the width;
// BM_CvdRecords stops if RecordSize() says otherwise.
constexpr int32_t kRecordSize = 100;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The process id keeps concurrent runs apart. Whatever an earlier call in this process left behind
// is deleted first, so each run starts in an empty folder; the caller removes it at the end.
std::filesystem::path TempDir() {
  auto dir =
      std::filesystem::temp_directory_path() / ("cvd_bench_records_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A permutation of the record numbers 1 to count, each exactly once. The fixed seed gives every
// side the same order, so their random phases stay comparable.
std::vector<int32_t> RandomOrder(int32_t count) {
  std::vector<int32_t> order(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i + 1;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(11));
  return order;
}

// Each side's phases (append, reads in order, reads at random) per run, for
// the medians and ratios printed at the end.
std::map<std::string, std::vector<std::array<double, 3>>>& Runs() {
  static std::map<std::string, std::vector<std::array<double, 3>>> runs;
  return runs;
}

// The read calls and bytes of the random phase: a page cache that misses
// reads a whole page where the raw peer reads one record.
void CountRandomReads(benchmark::State& state, const bench::TReads& since) {
  // ReadsSoFar() is a running total, so since must be taken right before the random phase and this
  // called right after it; reads in between would be counted too.
  const bench::TReads now = bench::ReadsSoFar();
  state.counters["random_read_calls"] = static_cast<double>(now.Calls - since.Calls);
  state.counters["random_read_MB"] = static_cast<double>(now.Bytes - since.Bytes) / 1e6;
}

void Report(benchmark::State& state, const std::string& side, double append, double inOrder,
            double atRandom) {
  // The order in the array is what Phase() indexes by: 0 append, 1 in order, 2 at random.
  Runs()[side].push_back({append, inOrder, atRandom});
  // The benchmarks are registered with UseManualTime, so only these three spans count; creating,
  // reopening, shuffling and deleting stay out of the reported time.
  state.SetIterationTime(append + inOrder + atRandom);
  state.counters["append_s"] = append;
  state.counters["read_order_s"] = inOrder;
  state.counters["read_random_s"] = atRandom;
}

void BM_CvdRecords(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    const auto dir = TempDir();
    const std::string path = (dir / "t.dat").string();
    ThvOSFileSystem fs;
    TCvdPageManager manager;
    // The same figure goes to SetSQLiteCache below, so both sides get an equal budget: 40960 KiB /
    // 1024 = 40 MB. Change the two together.
    manager.AddCacheLimit(40960);
    auto storage = std::make_unique<TCvdClientStorage>(manager, 1, fs);
    storage->SetFileName(std::u16string(path.begin(), path.end()));
    TCvdNamedDefs keys, foreign;
    // data takes over the storage, which was built with manager and fs. Being declared after both,
    // data is destroyed before them.
    TCvdDataFile1 data(std::move(storage), [](uint16_t, const std::string&) {});
    data.SetLevel(4);
    data.SetSecurityLevel(TCvdEncryptionMethod::temNone);
    data.AddColumn("Text", ctString, 99, 0, "", "");
    if (data.CreateFile(keys, foreign) != 0) throw std::runtime_error("create");
    if (data.RecordSize() != kRecordSize) throw std::runtime_error("record size");
    std::vector<uint8_t> record(kRecordSize, 'v');
    // Byte 0 holds 99, the column's width, and the text bytes follow from index 1.
    record[0] = 99;
    auto start = Clock::now();
    for (int32_t n = 1; n <= count; ++n) {
      // Puts the number into bytes 1 to 4, so the records differ. AppendRecord must hand back
      // exactly n, because the read phases address the records as 1 to count.
      std::memcpy(record.data() + 1, &n, 4);
      if (data.AppendRecord(record.data()) != n) throw std::runtime_error("append");
    }
    // Inside the timed span, so the flush is charged to the appends, just as SQLite's COMMIT is.
    if (data.Flush() != 0) throw std::runtime_error("flush");
    const double append = Seconds(start);
    // The reads start from a freshly opened file; closing and opening fall between the timed
    // spans. The operating system's own file cache is not dropped here.
    data.Close();
    if (data.Open(true, false, keys, foreign) != 0) throw std::runtime_error("open");
    int64_t sum = 0;
    start = Clock::now();
    for (int32_t n = 1; n <= count; ++n) {
      if (data.ReadRecord(n, record.data()) != 0) throw std::runtime_error("read");
      sum += record[1];
    }
    const double inOrder = Seconds(start);
    // The shuffle and the counter snapshot come before the clock starts, so neither is timed.
    const auto order = RandomOrder(count);
    const bench::TReads reads = bench::ReadsSoFar();
    start = Clock::now();
    for (int32_t n : order) {
      if (data.ReadRecord(n, record.data()) != 0) throw std::runtime_error("read");
      sum += record[1];
    }
    const double atRandom = Seconds(start);
    CountRandomReads(state, reads);
    // Using the sum keeps the compiler from dropping the additions in both read loops.
    benchmark::DoNotOptimize(sum);
    data.Close();
    std::filesystem::remove_all(dir);
    Report(state, "ours", append, inOrder, atRandom);
  }
}

// Raw file: Block bytes per call (100: one record per call).
void BM_RawFile(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  // Block applies to the writes and the reads in order; the random phase reads 100 bytes per call
  // whatever it is. The buffer is block bytes long, so block must be at least kRecordSize.
  const auto block = static_cast<size_t>(state.range(1));
  const size_t total = static_cast<size_t>(count) * kRecordSize;
  for (auto _ : state) {
    const auto dir = TempDir();
    const std::string path = (dir / "raw").string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw std::runtime_error("open");
    std::vector<uint8_t> buffer(block, 'v');
    auto start = Clock::now();
    for (size_t at = 0; at < total; at += block) {
      // The last piece may be short: 100,000,000 bytes in 1 MiB blocks are 95 full blocks and one
      // of 385,280 bytes.
      const size_t n = std::min(block, total - at);
      // A short write counts as a failure too, not just -1.
      if (::pwrite(fd, buffer.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
        throw std::runtime_error("pwrite");
    }
    const double append = Seconds(start);
    int64_t sum = 0;
    start = Clock::now();
    for (size_t at = 0; at < total; at += block) {
      const size_t n = std::min(block, total - at);
      if (::pread(fd, buffer.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
        throw std::runtime_error("pread");
      sum += buffer[0];
    }
    const double inOrder = Seconds(start);
    const auto order = RandomOrder(count);
    const bench::TReads reads = bench::ReadsSoFar();
    start = Clock::now();
    for (int32_t r : order) {
      // Numbers start at 1, offsets at 0: record 1 lies at 0, record 1,000,000 at 99,999,900. The
      // cast comes before the multiplication, so the product is formed in off_t.
      const auto at = static_cast<off_t>(r - 1) * kRecordSize;
      if (::pread(fd, buffer.data(), kRecordSize, at) != kRecordSize)
        throw std::runtime_error("pread");
      sum += buffer[0];
    }
    const double atRandom = Seconds(start);
    CountRandomReads(state, reads);
    benchmark::DoNotOptimize(sum);
    ::close(fd);
    std::filesystem::remove_all(dir);
    // PrintRatios looks these labels up literally, so a change here needs the same change there.
    // Any block other than 1 MiB is filed under "raw 100 B".
    Report(state, block == 1u << 20 ? "raw 1 MiB" : "raw 100 B", append, inOrder, atRandom);
  }
}

// Accepts the three codes that mean success: OK from most calls, DONE from a finished step, ROW
// from a step with a result. The message is the connection's latest error, so call this right
// after the failing call.
void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

void BM_SQLiteRecords(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    const auto dir = TempDir();
    const std::string path = (dir / "t.db").string();
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db, "open");
    bench::SetSQLiteCache(db, 40960);
    // An INTEGER PRIMARY KEY is the rowid itself, so a lookup by n walks the table's own tree
    // without a second index. synchronous=OFF leaves out the syncs, as on the other sides.
    Check(sqlite3_exec(db,
                       "PRAGMA synchronous=OFF;"
                       "CREATE TABLE t(n INTEGER PRIMARY KEY, v BLOB);",
                       nullptr, nullptr, nullptr),
          db, "create");
    std::vector<uint8_t> record(kRecordSize, 'v');
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr), db, "prep");
    auto start = Clock::now();
    // Without an explicit transaction each INSERT would commit on its own. BEGIN and COMMIT are
    // both timed.
    Check(sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr), db, "begin");
    for (int32_t n = 1; n <= count; ++n) {
      sqlite3_bind_int(insert, 1, n);
      // SQLITE_STATIC means SQLite makes no copy, so record must stay alive and unchanged while
      // the statement uses it.
      sqlite3_bind_blob(insert, 2, record.data(), kRecordSize, SQLITE_STATIC);
      Check(sqlite3_step(insert), db, "insert");
      // A stepped statement must be reset before new values can be bound.
      sqlite3_reset(insert);
    }
    Check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "commit");
    const double append = Seconds(start);
    // Statements go before the connection: sqlite3_close refuses with SQLITE_BUSY while one is
    // still open.
    sqlite3_finalize(insert);
    sqlite3_close(db);
    Check(sqlite3_open(path.c_str(), &db), db, "reopen");
    // The limit was set on the closed connection, so the new one needs it again.
    bench::SetSQLiteCache(db, 40960);
    sqlite3_stmt* read = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT v FROM t WHERE n = ?", -1, &read, nullptr), db, "prep");
    // Runs one read phase over a list of numbers inside a single transaction, which saves taking
    // and releasing the file lock for each SELECT. Both phases share this loop and differ only in
    // the order of the numbers.
    auto readAll = [&](auto&& numbers) {
      int64_t sum = 0;
      Check(sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr), db, "begin");
      for (int32_t n : numbers) {
        sqlite3_bind_int(read, 1, n);
        if (sqlite3_step(read) != SQLITE_ROW) throw std::runtime_error("missing row");
        // The blob pointer is valid only until the statement is stepped or reset, so the byte is
        // taken first.
        sum += static_cast<const uint8_t*>(sqlite3_column_blob(read, 0))[0];
        sqlite3_reset(read);
      }
      Check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "end");
      benchmark::DoNotOptimize(sum);
    };
    std::vector<int32_t> inOrderNumbers(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) inOrderNumbers[static_cast<size_t>(i)] = i + 1;
    start = Clock::now();
    readAll(inOrderNumbers);
    const double inOrder = Seconds(start);
    const auto order = RandomOrder(count);
    const bench::TReads reads = bench::ReadsSoFar();
    start = Clock::now();
    readAll(order);
    const double atRandom = Seconds(start);
    CountRandomReads(state, reads);
    sqlite3_finalize(read);
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
    Report(state, "SQLite", append, inOrder, atRandom);
  }
}

// One iteration per repetition, so each repetition adds one entry to Runs() and the medians are
// taken over repetitions.
BENCHMARK(BM_CvdRecords)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawFile)
    ->Args({1000000, kRecordSize})
    ->Args({1000000, 1 << 20})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteRecords)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Takes a copy, so sorting leaves the caller's data alone. An even count yields the upper middle
// value: {1, 2, 3, 4} gives index 2, so 3. No values give 0.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Indexing Runs() adds an empty entry for a side that never ran, and the median is then 0.
// PrintRatios therefore prints its table before asking for sides by name.
double Phase(const std::string& side, size_t phase) {
  std::vector<double> values;
  for (const auto& run : Runs()[side]) values.push_back(run[phase]);
  return Median(values);
}

void PrintRatios() {
  const char* names[] = {"append", "reads in order", "reads at random"};
  std::printf("\nmedians in seconds (runs):\n%-12s", "");
  for (const char* name : names) std::printf(" %16s", name);
  std::printf("\n");
  for (const auto& [side, runs] : Runs()) {
    std::printf("%-12s", side.c_str());
    for (size_t p = 0; p < 3; ++p) std::printf(" %16.3f", Phase(side, p));
    std::printf("   (%zu)\n", runs.size());
  }
  // A peer without runs has median 0 and its line is left out, which also avoids dividing by zero.
  // 0.5 s against 0.25 s prints 2.00; below 1 ours is faster.
  auto ratio = [](const char* what, double ours, double theirs) {
    if (theirs > 0) std::printf("%-48s %6.2f\n", what, ours / theirs);
  };
  std::printf("\nratios ours/peer:\n");
  ratio("random reads / one raw pread per record", Phase("ours", 2), Phase("raw 100 B", 2));
  ratio("appends / raw 1 MiB block writes", Phase("ours", 0), Phase("raw 1 MiB", 0));
  ratio("appends / SQLite", Phase("ours", 0), Phase("SQLite", 0));
  ratio("reads in order / SQLite", Phase("ours", 1), Phase("SQLite", 1));
  ratio("random reads / SQLite", Phase("ours", 2), Phase("SQLite", 2));
}

}  // namespace

// Written out instead of BENCHMARK_MAIN so that the ratios can be printed once all repetitions are
// in.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios();
  benchmark::Shutdown();
  return 0;
}
