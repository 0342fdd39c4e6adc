// Record operations of a table against SQLite, on real files in a temporary
// folder, at durability Full and Off (argument 1 and 0) against SQLite's
// synchronous=FULL and OFF (journal_mode=DELETE):
//   appends   N records (AutoInc number, a 20-character name, a number) in
//             one write bracket / one transaction; the table keeps a unique
//             index on the name and an index on the number (beside its
//             record-number system index); SQLite a unique index on the
//             name and an index on the number;
//   reads     N records by random record number / rowid, in one read
//             bracket / one transaction;
//   deletes   N / 10 records from the middle, in one write bracket / one
//             transaction (the table moves its last record into each hole;
//             SQLite deletes by rowid).
// Both sides cache the same bytes of pages: 40 MB, or CVD_BENCH_CACHE_KB
// kilobytes (SQLite's cache_size set in pages of its page size). Each run
// works in its own temporary folder and removes it.
// N is the second argument (10^6 at both durabilities, 10^7 at Full, with
// the same cache: appends past the limit must stay linear), or
// CVD_BENCH_RECORDS for every run. The counters give seconds per phase,
// and the process's CPU seconds beside them (<phase>_cpu_s), which hold
// steadier than the wall clock on a busy machine.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/cache_limits.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/table/table_relation.h"
#include "engine/storage/testing/table/table_session.h"
#include "engine/storage/txn/table_journal.h"

namespace {

using namespace cvd;

int Records(const benchmark::State& state) {
  const char* text = std::getenv("CVD_BENCH_RECORDS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text)
                                                : static_cast<int>(state.range(1));
}

std::string NameOf(int i) {
  char name[24];
  // Distinct for every i below the prime, in an order unlike i's.
  std::snprintf(name, sizeof name, "Name%09lld",
                static_cast<long long>(static_cast<int64_t>(i) * 7919 % 1000000007));
  return name;
}

void BM_CvdTable(benchmark::State& state) {
  SetTableDurability(state.range(0) ? TCvdDurability::Full : TCvdDurability::Off);
  const int n = Records(state);
  const bench::TCacheLimit cache(bench::CacheKilobytes());
  for (auto _ : state) {
    testing_support::TTempDirectory dir;
    test::TTableSession session(dir.EngineName(), 1);
    TCvdNamedDefs keys;
    keys.Add(std::make_unique<TCvdCandidateKeyDef>("Namen", "$Name", false));
    if (session.Create("T.dat", 5,
                       {{"Nummer", ctAutoInc, 1, 0, ""},
                        {"Name", ctString, 20, 0, ""},
                        {"Wert", ctLongInt, 0, 0, ""}},
                       &keys) != 0) {
      throw std::runtime_error("create");
    }
    TCvdTableRelation* table = session.Open("T.dat", 0x0F | kamExclusive);
    if (table == nullptr || table->CreateIndex("Wert", "Wert", nullptr, 0, false) < 0)
      throw std::runtime_error("open");
    std::vector<uint8_t> record(table->GetRecordSize());

    bench::TPhaseClock phase;
    if (table->BeginWrite() != 0) throw std::runtime_error("write");
    for (int i = 1; i <= n; ++i) {
      std::fill(record.begin(), record.end(), 0);
      table->InitRecord(record.data());
      table->PutStringValue(record.data(), 2, false, NameOf(i));
      table->PutIntegerValue(record.data(), 3, false, i % 1000);
      if (table->AppendRecord(record.data()) != i) throw std::runtime_error("append");
    }
    if (table->EndWrite() != 0) throw std::runtime_error("flush");
    phase.Stop(state, "appends");

    std::mt19937 random(42);
    phase.Restart();
    table->BeginRead();
    for (int i = 0; i < n; ++i) {
      const int32_t no = static_cast<int32_t>(random() % static_cast<uint32_t>(n)) + 1;
      if (table->ReadRecord(no, record.data()) != 0) throw std::runtime_error("read");
    }
    table->EndRead();
    phase.Stop(state, "reads");

    phase.Restart();
    if (table->BeginWrite() != 0) throw std::runtime_error("write");
    for (int i = 0; i < n / 10; ++i) {
      const int32_t no = table->GetRecordCount() / 2;
      if (table->ReadRecord(no, record.data()) != 0 ||
          table->DeleteRecord(record.data(), no) != 0) {
        throw std::runtime_error("delete");
      }
    }
    if (table->EndWrite() != 0) throw std::runtime_error("flush");
    phase.Stop(state, "deletes");
    session.Drop(*table);
  }
  SetTableDurability(TCvdDurability::Full);
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

void BM_SQLite(benchmark::State& state) {
  const int n = Records(state);
  for (auto _ : state) {
    testing_support::TTempDirectory dir;
    const std::string path = dir.Native() + "/t.db";
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db, "open");
    const std::string setup = std::string("PRAGMA journal_mode=DELETE; PRAGMA synchronous=") +
                              (state.range(0) ? "FULL" : "OFF") +
                              "; CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, wert INTEGER);"
                              "CREATE UNIQUE INDEX t_name ON t(name);"
                              "CREATE INDEX t_wert ON t(wert);";
    bench::SetSQLiteCache(db, bench::CacheKilobytes());
    Check(sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr), db, "setup");
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* remove = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t(name, wert) VALUES(?, ?)", -1, &insert, nullptr),
          db, "prepare");
    Check(sqlite3_prepare_v2(db, "SELECT id, name, wert FROM t WHERE id = ?", -1, &select, nullptr),
          db, "prepare");
    Check(sqlite3_prepare_v2(db, "DELETE FROM t WHERE id = ?", -1, &remove, nullptr), db,
          "prepare");

    bench::TPhaseClock phase;
    Check(sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr), db, "begin");
    for (int i = 1; i <= n; ++i) {
      const std::string name = NameOf(i);
      sqlite3_bind_text(insert, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 2, i % 1000);
      Check(sqlite3_step(insert), db, "insert");
      sqlite3_reset(insert);
    }
    Check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "commit");
    phase.Stop(state, "appends");

    std::mt19937 random(42);
    phase.Restart();
    Check(sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr), db, "begin");
    for (int i = 0; i < n; ++i) {
      sqlite3_bind_int(select, 1, static_cast<int>(random() % static_cast<uint32_t>(n)) + 1);
      if (sqlite3_step(select) != SQLITE_ROW) throw std::runtime_error("select");
      benchmark::DoNotOptimize(sqlite3_column_int(select, 2));
      sqlite3_reset(select);
    }
    Check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "commit");
    phase.Stop(state, "reads");

    phase.Restart();
    Check(sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr), db, "begin");
    for (int i = 0; i < n / 10; ++i) {
      sqlite3_bind_int(remove, 1, n / 2 - n / 20 + i);
      Check(sqlite3_step(remove), db, "delete");
      sqlite3_reset(remove);
    }
    Check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "commit");
    phase.Stop(state, "deletes");
    sqlite3_finalize(insert);
    sqlite3_finalize(select);
    sqlite3_finalize(remove);
    sqlite3_close(db);
  }
}

}  // namespace

BENCHMARK(BM_CvdTable)
    ->Args({1, 1'000'000})
    ->Args({0, 1'000'000})
    ->Args({1, 10'000'000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_SQLite)
    ->Args({1, 1'000'000})
    ->Args({0, 1'000'000})
    ->Args({1, 10'000'000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
