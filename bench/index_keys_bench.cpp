// Index builds and key lookups of a relation against SQLite in the same run.
// N records (argument; 10^6 by default) of a LongInt and a 20-character
// string, both with their null indicators (level 4). Our side: the relation
// builds an index over (Nr, Name) from its records (CreateIndexByText: keys
// built from the records, sorted in chunks and inserted in the interleaved
// pattern), then looks up N records in random order by the key of their
// buffer (FindRecordByKey: the key built and compared through the order
// prepared from the field list), then the same after the index was closed
// and opened again. SQLite: the same rows in t(nr INTEGER, name TEXT)
// (inserted untimed), CREATE INDEX i ON t(nr, name) timed, then N lookups
// of "SELECT rowid FROM t WHERE nr = ? AND name = ?" in one read
// transaction, then the same after closing and opening the database. Both
// sides have a 40 MB cache (CVD_BENCH_CACHE_KB sets another), real files in
// a temporary folder, no syncs.
//
// Not the same work in one respect: our build reads records from memory
// (the relation's records are a vector), SQLite's CREATE INDEX reads its
// table's B-tree, which the untimed inserts left in its cache.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/files/os_file_system.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/cache/client_storage.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/testing/table/stub_relation.h"

namespace {

using namespace cvd;
using Clock = std::chrono::steady_clock;

// Both sides' cache: 40 MB, or CVD_BENCH_CACHE_KB kilobytes.
int32_t CacheKilobytes() {
  const char* text = std::getenv("CVD_BENCH_CACHE_KB");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 40960;
}
constexpr int32_t kNameLength = 20;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Records in memory, index files in a folder through the OS file system.
class TBenchRelation final : public test::TStubRelation {
 public:
  TBenchRelation(TCvdServices& services, std::string folder)
      : test::TStubRelation(services), folder_(std::move(folder)) {
    const uint32_t n = kcfNullIndicator | kcfNullable;
    auto nr = std::make_unique<TCvdColumnDef>("Nr", n, ctLongInt);
    auto name = std::make_unique<TCvdStringColumnDef>("Name", kNameLength, n, ctString);
    nr->SetOffset(0);
    name->SetOffset(nr->Size());
    recordSize_ = static_cast<uint16_t>(nr->Size() + name->Size());
    Columns().Add(std::move(nr));
    Columns().Add(std::move(name));
    UpdateColumnInfo();
    SetAccessMode(kamRights);
    fileSystem_.SetRootDirectory(folder_);
    pageManager_.AddCacheLimit(CacheKilobytes());
    slots_.resize(static_cast<size_t>(IndexSlotCount()));
  }
  ~TBenchRelation() override {
    for (auto& index : slots_) {
      if (index) index->Close();
    }
  }

  bool IsOpen() override { return true; }
  void GetDirectory(uint8_t, std::string& dir) override { dir.clear(); }
  ThvFileSystem* GetFileSystem(uint8_t) override { return &fileSystem_; }
  int16_t FindFullTextIndex(std::string_view) override { return -1; }
  int32_t GetIndexPageSize() override { return 4096; }
  int16_t LockTable() override { return 0; }
  int16_t UnlockTable() override { return 0; }
  bool IsReadOnly() override { return false; }
  bool IsExclusive() override { return true; }
  void GetFileName(std::string& name) override { name = "Bench.dat"; }
  void GetName(std::string& name) override { name = "Bench"; }
  uint16_t GetLevel() override { return 4; }
  uint16_t GetRecordSize() override { return recordSize_; }
  int32_t GetRecordCount() override { return static_cast<int32_t>(records_.size() / recordSize_); }
  bool IsQueryResult() override { return false; }
  TCvdIndexFile* GetIndex(int16_t indexNo) override {
    if (indexNo < 0 || indexNo >= static_cast<int16_t>(slots_.size())) return nullptr;
    return slots_[static_cast<size_t>(indexNo)].get();
  }
  void SetupIndex(int16_t indexNo, std::string_view name) override {
    auto index = std::make_unique<TCvdIndexFile>(
        std::make_unique<TCvdClientStorage>(pageManager_, indexNo + 1, fileSystem_));
    index->SetLevel(4);
    index->SetName(std::string(name));
    std::string file;
    GetIndexFileName(name, file);
    index->SetFileName(file);
    slots_[static_cast<size_t>(indexNo)] = std::move(index);
  }
  void RemoveIndex(int16_t indexNo) override {
    if (auto& index = slots_[static_cast<size_t>(indexNo)]) index->Close();
    slots_[static_cast<size_t>(indexNo)].reset();
  }
  int16_t FindColumn(std::string_view name) override { return FindColumnNo(name); }
  int32_t FirstRecordNo() override { return GetRecordCount() > 0 ? 1 : 0; }
  int32_t NextRecordNo(int32_t n) override { return n < GetRecordCount() ? n + 1 : 0; }
  int16_t ReadRecord(int32_t recordNo, uint8_t* buffer) override {
    if (recordNo < 1 || recordNo > GetRecordCount()) return -19;
    std::memcpy(buffer, records_.data() + static_cast<size_t>(recordNo - 1) * recordSize_,
                recordSize_);
    return 0;
  }
  int16_t BeginRead() override { return 0; }
  int16_t EndRead() override { return 0; }
  int16_t BeginWrite() override { return 0; }
  int16_t EndWrite() override { return 0; }

  void Append(const uint8_t* record) {
    records_.insert(records_.end(), record, record + recordSize_);
  }
  const uint8_t* Record(int32_t recordNo) const {
    return records_.data() + static_cast<size_t>(recordNo - 1) * recordSize_;
  }

 private:
  std::string folder_;
  uint16_t recordSize_ = 0;
  std::vector<uint8_t> records_;
  std::vector<std::unique_ptr<TCvdIndexFile>> slots_;
  ThvOSFileSystem fileSystem_;
  TCvdPageManager pageManager_;
};

struct TRow {
  int32_t nr;
  std::string name;
};

std::vector<TRow> Rows(int count) {
  std::mt19937 random(20261214);
  std::vector<TRow> rows(static_cast<size_t>(count));
  for (TRow& row : rows) {
    row.nr = static_cast<int32_t>(random());
    row.name.resize(kNameLength);
    for (char& c : row.name) c = static_cast<char>((random() % 2 ? 'a' : 'A') + random() % 26);
  }
  return rows;
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

void BM_IndexKeysAgainstSQLite(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const std::vector<TRow> rows = Rows(count);
  std::vector<int32_t> order(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i + 1;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  const auto folder =
      std::filesystem::temp_directory_path() / ("cvd_bench_keys_" + std::to_string(getpid()));

  for (auto _ : state) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);

    // ---- ours ----
    TCvdServices services(1);
    double ourBuild = 0;
    double ourLookup = 0;
    double ourReopened = 0;
    double ourFileMB = 0;
    {
      TBenchRelation relation(services, folder.string());
      std::vector<uint8_t> record(relation.GetRecordSize());
      for (const TRow& row : rows) {
        std::fill(record.begin(), record.end(), 0);
        relation.PutIntegerValue(record.data(), 1, false, row.nr);
        relation.PutStringValue(record.data(), 2, false, row.name);
        relation.Append(record.data());
      }
      auto start = Clock::now();
      const int16_t slot = relation.CreateIndexByText("ByNrName", "Nr, Name", nullptr, 0, false);
      if (slot < 0) throw std::runtime_error("index build: " + std::to_string(slot));
      ourBuild = Seconds(start);
      ourFileMB = static_cast<double>(
                      std::filesystem::file_size(folder / relation.GetIndex(slot)->FileName())) /
                  1e6;
      auto lookups = [&] {
        int32_t found = 0;
        for (int32_t recordNo : order) {
          if (relation.FindRecordByKey(relation.Record(recordNo), slot) > 0) ++found;
        }
        if (found != count) throw std::runtime_error("lookups missed");
      };
      start = Clock::now();
      lookups();
      ourLookup = Seconds(start);
      relation.GetIndex(slot)->Close();
      start = Clock::now();
      if (!relation.EnsureIndexOpen(slot, false)) throw std::runtime_error("reopen");
      lookups();
      ourReopened = Seconds(start);
    }

    // ---- SQLite ----
    const std::string path = (folder / "bench.db").string();
    sqlite3* db = nullptr;
    auto open = [&] {
      Check(sqlite3_open(path.c_str(), &db), db, "open");
      const std::string pragmas =
          "PRAGMA synchronous=OFF; PRAGMA cache_size=-" + std::to_string(CacheKilobytes()) + ";";
      Check(sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr), db, "pragma");
    };
    open();
    Check(sqlite3_exec(db, "CREATE TABLE t(nr INTEGER, name TEXT); BEGIN;", nullptr, nullptr,
                       nullptr),
          db, "create");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr), db,
          "prepare");
    for (const TRow& row : rows) {
      sqlite3_bind_int(insert, 1, row.nr);
      sqlite3_bind_text(insert, 2, row.name.data(), kNameLength, SQLITE_STATIC);
      Check(sqlite3_step(insert), db, "insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "commit");
    const double tableMB = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    auto start = Clock::now();
    Check(sqlite3_exec(db, "CREATE INDEX i ON t(nr, name);", nullptr, nullptr, nullptr), db,
          "index");
    const double theirBuild = Seconds(start);
    const double tableBytes = tableMB;
    const double theirIndexMB =
        static_cast<double>(std::filesystem::file_size(path)) / 1e6 - tableBytes;
    auto lookups = [&] {
      Check(sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr), db, "begin");
      sqlite3_stmt* lookup = nullptr;
      Check(sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE nr = ? AND name = ?", -1, &lookup,
                               nullptr),
            db, "prepare");
      int32_t found = 0;
      for (int32_t recordNo : order) {
        const TRow& row = rows[static_cast<size_t>(recordNo - 1)];
        sqlite3_bind_int(lookup, 1, row.nr);
        sqlite3_bind_text(lookup, 2, row.name.data(), kNameLength, SQLITE_STATIC);
        if (sqlite3_step(lookup) == SQLITE_ROW) ++found;
        sqlite3_reset(lookup);
      }
      sqlite3_finalize(lookup);
      Check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "end");
      if (found != count) throw std::runtime_error("sqlite lookups missed");
    };
    start = Clock::now();
    lookups();
    const double theirLookup = Seconds(start);
    sqlite3_close(db);
    start = Clock::now();
    open();
    lookups();
    const double theirReopened = Seconds(start);
    sqlite3_close(db);
    std::filesystem::remove_all(folder);

    state.SetIterationTime(ourBuild + ourLookup + ourReopened);
    state.counters["build_s"] = ourBuild;
    state.counters["sqlite_build_s"] = theirBuild;
    state.counters["build_ratio"] = ourBuild / theirBuild;
    state.counters["lookup_s"] = ourLookup;
    state.counters["sqlite_lookup_s"] = theirLookup;
    state.counters["lookup_ratio"] = ourLookup / theirLookup;
    state.counters["reopened_s"] = ourReopened;
    state.counters["sqlite_reopened_s"] = theirReopened;
    state.counters["reopened_ratio"] = ourReopened / theirReopened;
    state.counters["index_MB"] = ourFileMB;
    state.counters["sqlite_index_MB"] = theirIndexMB;
  }
}

BENCHMARK(BM_IndexKeysAgainstSQLite)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
