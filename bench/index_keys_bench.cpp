// Index builds and key lookups of a table against SQLite in the same run.
// N records (argument; 10^6 by default) of a LongInt and a 20-character
// string, both with their null indicators (level 4), appended untimed to a
// real table (ours) and to t(nr INTEGER, name TEXT) (SQLite); then both
// close and open their files again, so each build reads its records from
// the same place: our table's data file, SQLite's table B-tree, both out of
// the operating system's file cache and through their own page cache. Timed:
// our table's CreateIndex over (Nr, Name) against CREATE INDEX i ON
// t(nr, name); then N lookups in random order by the key of each record
// (FindRecordByKey: the key built and compared through the order prepared
// from the field list) against "SELECT rowid FROM t WHERE nr = ? AND
// name = ?" in one read transaction; then the same after closing and
// opening the table / database. Both caches hold the same bytes of pages
// (40 MB, or CVD_BENCH_CACHE_KB), neither side syncs (durability Off,
// synchronous=OFF), each run works in its own temporary folder and removes
// it. Counters: wall and CPU seconds of each phase, both sides, and the
// ratios ours/SQLite of each.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/cache_limits.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/testing/table/table_session.h"
#include "engine/storage/txn/table_journal.h"

namespace {

using namespace cvd;

constexpr int32_t kNameLength = 20;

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

// The bytes of the files in Folder, in MB.
double FolderMB(const std::string& folder) {
  uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return static_cast<double>(bytes) / 1e6;
}

// Wall and CPU seconds of build, lookups and lookups after reopen.
struct TTimes {
  double Wall[3] = {};
  double Cpu[3] = {};
  void Take(int phase, const bench::TPhaseClock& clock) {
    Wall[phase] = clock.WallSeconds();
    Cpu[phase] = clock.CpuSeconds();
  }
};

TTimes Ours(const testing_support::TTempDirectory& folder, const std::vector<TRow>& rows,
            const std::vector<int32_t>& order, double& indexMB) {
  const auto count = static_cast<int32_t>(rows.size());
  const uint32_t nullable = kcfNullIndicator | kcfNullable;
  test::TTableSession session(folder.EngineName(), 1);
  if (session.Create("T.dat", 4,
                     {{"Nr", ctLongInt, 0, static_cast<uint16_t>(nullable), ""},
                      {"Name", ctString, kNameLength, static_cast<uint16_t>(nullable), ""}}) !=
      0) {
    throw std::runtime_error("create");
  }
  const uint16_t access = 0x0F | kamExclusive;
  TCvdTableRelation* table = session.Open("T.dat", access);
  if (table == nullptr) throw std::runtime_error("open");
  // The records as the lookups' search keys; the table keeps its own.
  const size_t size = table->GetRecordSize();
  std::vector<uint8_t> records(size * rows.size());
  if (table->BeginWrite() != 0) throw std::runtime_error("write");
  for (int32_t i = 0; i < count; ++i) {
    uint8_t* record = records.data() + static_cast<size_t>(i) * size;
    table->InitRecord(record);
    table->PutIntegerValue(record, 1, false, rows[static_cast<size_t>(i)].nr);
    table->PutStringValue(record, 2, false, rows[static_cast<size_t>(i)].name);
    if (table->AppendRecord(record) != i + 1) throw std::runtime_error("append");
  }
  if (table->EndWrite() != 0) throw std::runtime_error("flush");
  session.Drop(*table);
  table = session.Open("T.dat", access);
  if (table == nullptr) throw std::runtime_error("reopen");
  const double tableMB = FolderMB(folder.Native());

  TTimes times;
  bench::TPhaseClock clock;
  int16_t slot = table->CreateIndex("ByNrName", "Nr, Name", nullptr, 0, false);
  if (slot < 0) throw std::runtime_error("index build: " + std::to_string(slot));
  times.Take(0, clock);
  indexMB = FolderMB(folder.Native()) - tableMB;
  auto lookups = [&] {
    int32_t found = 0;
    if (table->BeginRead() != 0) throw std::runtime_error("read");
    for (int32_t recordNo : order) {
      const uint8_t* record = records.data() + static_cast<size_t>(recordNo - 1) * size;
      if (table->FindRecordByKey(record, slot) == recordNo) ++found;
    }
    table->EndRead();
    if (found != count) throw std::runtime_error("lookups missed");
  };
  clock.Restart();
  lookups();
  times.Take(1, clock);
  session.Drop(*table);
  clock.Restart();
  table = session.Open("T.dat", access);
  if (table == nullptr) throw std::runtime_error("reopen");
  slot = table->FindIndex("ByNrName");
  if (slot < 0) throw std::runtime_error("index after reopen");
  lookups();
  times.Take(2, clock);
  session.Drop(*table);
  return times;
}

TTimes Theirs(const std::string& path, const std::vector<TRow>& rows,
              const std::vector<int32_t>& order, double& indexMB) {
  const auto count = static_cast<int32_t>(rows.size());
  sqlite3* db = nullptr;
  auto open = [&] {
    Check(sqlite3_open(path.c_str(), &db), db, "open");
    Check(sqlite3_exec(db, "PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr), db, "pragma");
    bench::SetSQLiteCache(db, bench::CacheKilobytes());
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
  sqlite3_close(db);
  open();
  const double tableMB = static_cast<double>(std::filesystem::file_size(path)) / 1e6;

  TTimes times;
  bench::TPhaseClock clock;
  Check(sqlite3_exec(db, "CREATE INDEX i ON t(nr, name);", nullptr, nullptr, nullptr), db,
        "index");
  times.Take(0, clock);
  indexMB = static_cast<double>(std::filesystem::file_size(path)) / 1e6 - tableMB;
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
      if (sqlite3_step(lookup) == SQLITE_ROW && sqlite3_column_int(lookup, 0) == recordNo) ++found;
      sqlite3_reset(lookup);
    }
    sqlite3_finalize(lookup);
    Check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "end");
    if (found != count) throw std::runtime_error("sqlite lookups missed");
  };
  clock.Restart();
  lookups();
  times.Take(1, clock);
  sqlite3_close(db);
  clock.Restart();
  open();
  lookups();
  times.Take(2, clock);
  sqlite3_close(db);
  return times;
}

// Argument 2: which side runs first (0 ours, 1 SQLite), so that repetitions
// can alternate the order and neither side always meets the other's dirty
// file cache.
void BM_IndexKeysAgainstSQLite(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const bool theirsFirst = state.range(1) != 0;
  const std::vector<TRow> rows = Rows(count);
  std::vector<int32_t> order(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i + 1;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  SetTableDurability(TCvdDurability::Off);
  const bench::TCacheLimit cache(bench::CacheKilobytes());

  for (auto _ : state) {
    testing_support::TTempDirectory folder;
    TTimes ours, theirs;
    double ourMB = 0, theirMB = 0;
    if (theirsFirst) theirs = Theirs(folder.Native("bench.db"), rows, order, theirMB);
    ours = Ours(folder, rows, order, ourMB);
    if (!theirsFirst) theirs = Theirs(folder.Native("bench.db"), rows, order, theirMB);

    state.SetIterationTime(ours.Wall[0] + ours.Wall[1] + ours.Wall[2]);
    const char* names[] = {"build", "lookup", "reopened"};
    for (int p = 0; p < 3; ++p) {
      const std::string name = names[p];
      state.counters[name + "_s"] = ours.Wall[p];
      state.counters[name + "_cpu_s"] = ours.Cpu[p];
      state.counters["sqlite_" + name + "_s"] = theirs.Wall[p];
      state.counters["sqlite_" + name + "_cpu_s"] = theirs.Cpu[p];
      state.counters[name + "_ratio"] = ours.Wall[p] / theirs.Wall[p];
      state.counters[name + "_cpu_ratio"] = ours.Cpu[p] / theirs.Cpu[p];
    }
    state.counters["index_MB"] = ourMB;
    state.counters["sqlite_index_MB"] = theirMB;
  }
  SetTableDurability(TCvdDurability::Full);
}

BENCHMARK(BM_IndexKeysAgainstSQLite)
    ->ArgsProduct({{100000, 1000000}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
