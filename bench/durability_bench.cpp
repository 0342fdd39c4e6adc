// Durable write brackets against SQLite: 300 brackets of 10 record appends,
// on real files in a temporary folder; the second argument is 1 when each
// record also puts one key into one index ("records and index"), 0 for the
// records alone.
// This side: a level-4 data file and an index file flushed together by a
// flush group (rollback journal beside the table) at durability Full (every
// bracket synced) and Off (journal kept, nothing synced). SQLite: the same
// rows (an INTEGER key and a 92-byte blob) in a table with an index on the
// key (without the index for the records alone), one transaction per
// bracket, journal_mode=DELETE (its rollback journal), at synchronous=FULL
// and synchronous=OFF. The first argument is 1 for full, 0 for off. Time per
// bracket is the figure to compare.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/foundation/files/os_file_system.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/txn/table_journal.h"

namespace {

using namespace cvd;
using Clock = std::chrono::steady_clock;

constexpr int kBrackets = 300;
constexpr int kRecordsPerBracket = 10;

std::filesystem::path TempDir() {
  auto dir = std::filesystem::temp_directory_path() / ("cvd_bench_d" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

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

std::unique_ptr<TCvdClientStorage> Storage(TCvdPageManager& manager, ThvFileSystem& fs,
                                           const std::string& path) {
  auto storage = std::make_unique<TCvdClientStorage>(manager, 1, fs);
  storage->SetFileName(std::u16string(path.begin(), path.end()));
  return storage;
}

void BM_CvdFlushGroup(benchmark::State& state) {
  SetTableDurability(state.range(0) ? TCvdDurability::Full : TCvdDurability::Off);
  for (auto _ : state) {
    const auto dir = TempDir();
    const std::string dataPath = (dir / "t.dat").string(), indexPath = (dir / "t.i01").string();
    ThvOSFileSystem fs;
    TCvdPageManager manager;
    manager.AddCacheLimit(40960);
    TCvdNamedDefs keys, foreign;
    TCvdDataFile1 data(Storage(manager, fs, dataPath), [](uint16_t, const std::string&) {});
    data.SetLevel(4);
    data.SetSecurityLevel(TCvdEncryptionMethod::temNone);
    data.AddColumn("Text", ctString, 95, 0, "", "");
    if (data.CreateFile(keys, foreign) != 0) throw std::runtime_error("create data");
    data.Close();
    if (data.Open(false, true, keys, foreign) != 0) throw std::runtime_error("open data");
    TCvdIndexFile index(Storage(manager, fs, indexPath));
    index.SetLevel(4);
    TCvdIndexFields fields{};
    index_fields::SetEntry(fields, 1, 1, 8, 20);
    index.SetFields(fields);
    index.SetFileName(indexPath);
    index.OnCompare = &CompareKeys;
    if (index.CreateIndex(index.Tree().NodeSizeFor(index.KeySize())) != 0)
      throw std::runtime_error("create index");
    index.Commit();
    TCvdFlushGroup group(fs, TableJournalName(dataPath));
    const bool withIndex = state.range(1) != 0;
    group.Add(data.Storage());
    if (withIndex) group.Add(index.Tree().Storage());

    std::mt19937_64 random(5);
    std::vector<uint8_t> record(data.RecordSize(), 'v');
    record[0] = 95;
    uint8_t key[12];
    const auto start = Clock::now();
    for (int b = 0; b < kBrackets; ++b) {
      for (int r = 0; r < kRecordsPerBracket; ++r) {
        const auto k = static_cast<int64_t>(random());
        std::memcpy(record.data() + 1, &k, 8);
        if (data.AppendRecord(record.data()) < 0) throw std::runtime_error("append");
        const int32_t recordNo = data.GetRecordCount();
        std::memcpy(key, &recordNo, 4);
        std::memcpy(key + 4, &k, 8);
        if (withIndex && index.InsertKey(key) != 0) throw std::runtime_error("insert");
      }
      group.Flush();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["ms_per_bracket"] = 1000.0 * seconds / kBrackets;
    index.Close();
    data.Close();
    std::filesystem::remove_all(dir);
  }
  SetTableDurability(TCvdDurability::Full);
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

void BM_SQLiteRollbackJournal(benchmark::State& state) {
  for (auto _ : state) {
    const auto dir = TempDir();
    const std::string path = (dir / "bench.db").string();
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db, "open");
    const std::string pragmas = std::string("PRAGMA journal_mode=DELETE; PRAGMA synchronous=") +
                                (state.range(0) ? "FULL" : "OFF") +
                                "; PRAGMA cache_size=-40960;"
                                "CREATE TABLE t(k INTEGER, v BLOB);" +
                                (state.range(1) ? "CREATE INDEX i ON t(k);" : "");
    Check(sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr), db, "setup");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t(k, v) VALUES(?, ?)", -1, &insert, nullptr), db,
          "prepare");
    std::mt19937_64 random(5);
    const std::vector<uint8_t> blob(92, 'v');
    const auto start = Clock::now();
    for (int b = 0; b < kBrackets; ++b) {
      Check(sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr), db, "begin");
      for (int r = 0; r < kRecordsPerBracket; ++r) {
        sqlite3_bind_int64(insert, 1, static_cast<int64_t>(random()));
        sqlite3_bind_blob(insert, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
        Check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
      }
      Check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "commit");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["ms_per_bracket"] = 1000.0 * seconds / kBrackets;
    sqlite3_finalize(insert);
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
  }
}

BENCHMARK(BM_CvdFlushGroup)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteRollbackJournal)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
