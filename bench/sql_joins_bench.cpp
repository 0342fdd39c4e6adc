// Joins of 64 tables against SQLite on the same rows in the same run: 64
// tables tN(kN INTEGER PRIMARY KEY, vN INTEGER, wN INTEGER) of 10 rows,
// joined by a chain (vN = kN+1), a chain of mixed directions (each link
// vN = kN+1 or kN = vN+1, the direction drawn by a fixed seed, so that no
// join order follows primary keys all the way) or a star (t0's v0 = kN for
// every other table) of key equalities, with single-table filters, the
// FROM and WHERE lists shuffled. Each iteration parses, plans and runs the text and reads
// every row on both sides (the join order is chosen as the text is
// prepared), or, in the Prepared pairs, runs a text prepared once; the row
// counts and checksums must agree. Beside them, a three-table join with
// GROUP BY and ORDER BY over cust (10^3 rows), ord (10^4) and line (10^5),
// keys joined to primary keys, one filter on an unindexed column. Nobody syncs (table
// durability off, synchronous=OFF). Run pinned: taskset -c 7
// cvd_bench_sql_joins.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/cache_limits.h"
#include "bench/sql_world.h"
#include "platform/os/text_codec.h"

namespace {

using namespace cvd;

constexpr int kTables = 64;
constexpr int kRowsEach = 10;

template <class What>
void Check(bool ok, const What& what) {
  bench::Require(ok, what);
}

// The rows of both sides: key 1..10, vN a key of the next table, wN small.
int32_t ValueOf(int table, int key) {
  return static_cast<int32_t>((static_cast<int64_t>(table) * 7 + key * 3) % kRowsEach) + 1;
}
int32_t SmallOf(int table, int key) { return (table + key) % 4; }

std::string Name(const char* prefix, int table) { return prefix + std::to_string(table); }

// The three-table join: cust(cid, region), ord(oid, cid, amount),
// line(lid, oid, qty), the first column the primary key.
constexpr int32_t kCusts = 1'000;
constexpr int32_t kOrds = 10'000;
constexpr int32_t kLines = 100'000;
struct TReportTable {
  const char* Name;
  std::vector<const char*> Columns;
  int32_t Rows;
  int64_t (*Value)(int column, int32_t key);  // column 2.. of row Key
};
const std::vector<TReportTable>& ReportTables() {
  static const std::vector<TReportTable> tables = {
      {"cust", {"cid", "region"}, kCusts, [](int, int32_t key) -> int64_t { return key % 50 + 1; }},
      {"ord", {"oid", "cid", "amount"}, kOrds,
       [](int column, int32_t key) -> int64_t {
         return column == 2 ? (static_cast<int64_t>(key) * 7) % kCusts + 1
                            : (static_cast<int64_t>(key) * 13) % 1000;
       }},
      {"line", {"lid", "oid", "qty"}, kLines,
       [](int column, int32_t key) -> int64_t {
         return column == 2 ? (static_cast<int64_t>(key) * 17) % kOrds + 1 : key % 10 + 1;
       }},
  };
  return tables;
}
const std::string kReportText =
    "SELECT c.region, COUNT(*), SUM(l.qty) FROM cust c, ord o, line l WHERE o.cid = c.cid AND "
    "l.oid = o.oid AND o.amount < 500 GROUP BY c.region ORDER BY c.region DESC";

// The texts: both lists shuffled by a fixed seed, the same on both sides.
std::string JoinText(const std::vector<std::string>& conditions, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<int> tables(kTables);
  std::iota(tables.begin(), tables.end(), 0);
  std::shuffle(tables.begin(), tables.end(), random);
  std::vector<std::string> where = conditions;
  std::shuffle(where.begin(), where.end(), random);
  std::string text = "SELECT k0, v" + std::to_string(kTables - 1) + ", w31 FROM ";
  for (size_t i = 0; i < tables.size(); ++i) text += (i > 0 ? ", t" : "t") + std::to_string(tables[i]);
  for (size_t i = 0; i < where.size(); ++i) text += (i > 0 ? " AND " : " WHERE ") + where[i];
  return text;
}
std::string ChainText() {
  std::vector<std::string> c;
  for (int t = 0; t + 1 < kTables; ++t) c.push_back(Name("v", t) + " = " + Name("k", t + 1));
  c.push_back("w5 <> 1");
  c.push_back("k0 > 2");
  c.push_back("w40 < 3");
  return JoinText(c, 1);
}
// Each link of the chain points either way: from a table's vN to the next
// table's key, or from its key to the next table's vN+1 (every vN holds
// each key once, so either way a row has exactly one partner); and either
// side of each equality may be written first.
std::string MixedChainText() {
  std::mt19937 random(3);
  std::vector<std::string> c;
  for (int t = 0; t + 1 < kTables; ++t) {
    std::string left = Name("v", t);
    std::string right = Name("k", t + 1);
    if ((random() & 1) != 0) {
      left = Name("k", t);
      right = Name("v", t + 1);
    }
    if ((random() & 1) != 0) std::swap(left, right);
    c.push_back(left + " = " + right);
  }
  c.push_back("w5 <> 1");
  c.push_back("k0 > 2");
  c.push_back("w40 < 3");
  return JoinText(c, 3);
}
std::string StarText() {
  std::vector<std::string> c;
  for (int t = 1; t < kTables; ++t) c.push_back("v0 = " + Name("k", t));
  c.push_back("w0 < 3");
  c.push_back("w17 <> 2");
  return JoinText(c, 2);
}

class TCvdWorld {
 public:
  TCvdWorld() : world_("cvd_bench_sql_joins_cvd") {
    for (int t = 0; t < kTables; ++t) {
      TCvdRelation& r = world_.MakeTable(Name("t", t),
                                         {bench::FieldSpec(Name("k", t)),
                                          bench::FieldSpec(Name("v", t)),
                                          bench::FieldSpec(Name("w", t))},
                                         Name("k", t));
      std::vector<uint8_t> record(r.GetRecordSize());
      Check(r.BeginWrite() == 0, "write");
      for (int k = 1; k <= kRowsEach; ++k) {
        r.InitRecord(record.data());
        r.PutIntegerValue(record.data(), 1, false, k);
        r.PutIntegerValue(record.data(), 2, false, ValueOf(t, k));
        r.PutIntegerValue(record.data(), 3, false, SmallOf(t, k));
        Check(r.AppendRecord(record.data()) > 0, "append");
      }
      r.EndWrite();
    }
    for (const TReportTable& table : ReportTables()) {
      std::vector<TCvdFieldSpec> columns;
      for (const char* column : table.Columns) columns.push_back(bench::FieldSpec(column));
      TCvdRelation& r = world_.MakeTable(table.Name, columns, table.Columns[0]);
      std::vector<uint8_t> record(r.GetRecordSize());
      Check(r.BeginWrite() == 0, "write");
      for (int32_t key = 1; key <= table.Rows; ++key) {
        r.InitRecord(record.data());
        r.PutIntegerValue(record.data(), 1, false, key);
        for (int c = 2; c <= static_cast<int>(table.Columns.size()); ++c) {
          r.PutIntegerValue(record.data(), c, false, table.Value(c, key));
        }
        Check(r.AppendRecord(record.data()) > 0, "append");
      }
      r.EndWrite();
    }
  }

  // Parses, prepares and runs Text, reading every row: the rows and a
  // checksum of their first column. Out of line on both sides: callgrind's
  // toggle (`*World::Run(*`).
  [[gnu::noinline]] int64_t Run(const std::string& text, int64_t& sum) {
    TCvdStatement statement(world_.Sql());
    Parse(statement, text);
    const int64_t n = world_.ExecuteAndRead(statement, sum);
    statement.Unprepare();
    return n;
  }
  // Text parsed and prepared once, run again on every call.
  int64_t RunPrepared(const std::string& text, int64_t& sum) {
    if (preparedText_ != text) {
      prepared_ = std::make_unique<TCvdStatement>(world_.Sql());
      Parse(*prepared_, text);
      preparedText_ = text;
    }
    return world_.ExecuteAndRead(*prepared_, sum);
  }

 private:
  void Parse(TCvdStatement& statement, const std::string& text) {
    Check(statement.Parse(os::Utf8ToWide(text)) == 0, [&] { return "parse: " + world_.Error(); });
    Check(statement.Prepare() >= 0, [&] { return "prepare: " + world_.Error(); });
  }

  bench::TCvdSqlWorld world_;
  std::unique_ptr<TCvdStatement> prepared_;
  std::string preparedText_;
};

class TSqliteWorld {
 public:
  TSqliteWorld() : dir_(bench::FreshDirectory("cvd_bench_sql_joins_sqlite")) {
    Check(sqlite3_open((dir_ / "bench.db").c_str(), &db_) == SQLITE_OK, "open");
    Exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE;");
    bench::SetSQLiteCache(db_, bench::CacheKilobytes());
    Exec("BEGIN");
    for (int t = 0; t < kTables; ++t) {
      Exec("CREATE TABLE " + Name("t", t) + "(" + Name("k", t) + " INTEGER PRIMARY KEY, " +
           Name("v", t) + " INTEGER, " + Name("w", t) + " INTEGER)");
      for (int k = 1; k <= kRowsEach; ++k) {
        Exec("INSERT INTO " + Name("t", t) + " VALUES(" + std::to_string(k) + ", " +
             std::to_string(ValueOf(t, k)) + ", " + std::to_string(SmallOf(t, k)) + ")");
      }
    }
    for (const TReportTable& table : ReportTables()) {
      std::string create = "CREATE TABLE ";
      create.append(table.Name).append("(");
      for (size_t c = 0; c < table.Columns.size(); ++c) {
        if (c > 0) create.append(", ");
        create.append(table.Columns[c]).append(c == 0 ? " INTEGER PRIMARY KEY" : " INTEGER");
      }
      create.append(")");
      Exec(create);
      sqlite3_stmt* insert = nullptr;
      std::string text = "INSERT INTO ";
      text.append(table.Name).append(" VALUES(?");
      for (size_t c = 1; c < table.Columns.size(); ++c) text.append(", ?");
      text.append(")");
      Check(sqlite3_prepare_v2(db_, text.c_str(), -1, &insert, nullptr) == SQLITE_OK,
            sqlite3_errmsg(db_));
      for (int32_t key = 1; key <= table.Rows; ++key) {
        sqlite3_bind_int(insert, 1, key);
        for (int c = 2; c <= static_cast<int>(table.Columns.size()); ++c) {
          sqlite3_bind_int64(insert, c, table.Value(c, key));
        }
        Check(sqlite3_step(insert) == SQLITE_DONE, sqlite3_errmsg(db_));
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
    }
    Exec("COMMIT");
    Exec("ANALYZE");
  }
  ~TSqliteWorld() {
    sqlite3_finalize(prepared_);
    sqlite3_close(db_);
    std::filesystem::remove_all(dir_);
  }

  [[gnu::noinline]] int64_t Run(const std::string& text, int64_t& sum) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db_, text.c_str(), -1, &statement, nullptr) == SQLITE_OK,
          [&] { return sqlite3_errmsg(db_); });
    const int64_t n = Step(statement, sum);
    sqlite3_finalize(statement);
    return n;
  }
  int64_t RunPrepared(const std::string& text, int64_t& sum) {
    if (preparedText_ != text) {
      sqlite3_finalize(prepared_);
      prepared_ = nullptr;
      Check(sqlite3_prepare_v2(db_, text.c_str(), -1, &prepared_, nullptr) == SQLITE_OK,
            sqlite3_errmsg(db_));
      preparedText_ = text;
    }
    const int64_t n = Step(prepared_, sum);
    sqlite3_reset(prepared_);
    return n;
  }

 private:
  int64_t Step(sqlite3_stmt* statement, int64_t& sum) {
    int64_t n = 0;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      sum += sqlite3_column_int64(statement, 0);
      for (int c = 1; c < sqlite3_column_count(statement); ++c) sqlite3_column_int64(statement, c);
      ++n;
    }
    Check(rc == SQLITE_DONE, [&] { return sqlite3_errmsg(db_); });
    return n;
  }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string text = error != nullptr ? error : "sqlite";
      sqlite3_free(error);
      throw std::runtime_error(text);
    }
  }
  std::filesystem::path dir_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* prepared_ = nullptr;
  std::string preparedText_;
};

std::unique_ptr<TCvdWorld> g_cvd;
std::unique_ptr<TSqliteWorld> g_sqlite;
TCvdWorld& Cvd() {
  if (!g_cvd) g_cvd = std::make_unique<TCvdWorld>();
  return *g_cvd;
}
TSqliteWorld& Sqlite() {
  if (!g_sqlite) g_sqlite = std::make_unique<TSqliteWorld>();
  return *g_sqlite;
}

// SQLite's rows and checksum of Text, taken once per text: a repetition
// of a benchmark then does only its own work, so that instruction counts
// of two runs with different repetitions differ by whole iterations.
std::pair<int64_t, int64_t> Expected(const std::string& text) {
  static std::map<std::string, std::pair<int64_t, int64_t>> known;
  auto it = known.find(text);
  if (it == known.end()) {
    int64_t sum = 0;
    const int64_t rows = Sqlite().Run(text, sum);
    it = known.emplace(text, std::make_pair(rows, sum)).first;
  }
  return it->second;
}

// Runs Text on World every iteration; the rows and checksum must be
// SQLite's (taken once, before the timing).
// Prepared: the text is parsed and planned once, before the timing, and
// only run and read in each iteration.
template <class World>
void RunJoin(benchmark::State& state, World& world, const std::string& text, bool prepared) {
  try {
    const auto [expected, expectedSum] = Expected(text);
    Check(expected > 0, "no rows");
    int64_t warm = 0;
    if (prepared) world.RunPrepared(text, warm);
    for (auto _ : state) {
      int64_t sum = 0;
      const int64_t rows = prepared ? world.RunPrepared(text, sum) : world.Run(text, sum);
      Check(rows == expected && sum == expectedSum, "rows differ from SQLite's");
    }
    state.counters["rows"] = static_cast<double>(expected);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

void BM_CvdChain64(benchmark::State& state) { RunJoin(state, Cvd(), ChainText(), false); }
void BM_SqliteChain64(benchmark::State& state) { RunJoin(state, Sqlite(), ChainText(), false); }
void BM_CvdMixedChain64(benchmark::State& state) { RunJoin(state, Cvd(), MixedChainText(), false); }
void BM_SqliteMixedChain64(benchmark::State& state) {
  RunJoin(state, Sqlite(), MixedChainText(), false);
}
void BM_CvdMixedChain64Prepared(benchmark::State& state) {
  RunJoin(state, Cvd(), MixedChainText(), true);
}
void BM_SqliteMixedChain64Prepared(benchmark::State& state) {
  RunJoin(state, Sqlite(), MixedChainText(), true);
}
void BM_CvdStar64(benchmark::State& state) { RunJoin(state, Cvd(), StarText(), false); }
void BM_SqliteStar64(benchmark::State& state) { RunJoin(state, Sqlite(), StarText(), false); }
void BM_CvdChain64Prepared(benchmark::State& state) { RunJoin(state, Cvd(), ChainText(), true); }
void BM_SqliteChain64Prepared(benchmark::State& state) {
  RunJoin(state, Sqlite(), ChainText(), true);
}
void BM_CvdStar64Prepared(benchmark::State& state) { RunJoin(state, Cvd(), StarText(), true); }
void BM_SqliteStar64Prepared(benchmark::State& state) {
  RunJoin(state, Sqlite(), StarText(), true);
}

void BM_CvdThreeTableReport(benchmark::State& state) { RunJoin(state, Cvd(), kReportText, false); }
void BM_SqliteThreeTableReport(benchmark::State& state) {
  RunJoin(state, Sqlite(), kReportText, false);
}
void BM_CvdThreeTableReportPrepared(benchmark::State& state) {
  RunJoin(state, Cvd(), kReportText, true);
}
void BM_SqliteThreeTableReportPrepared(benchmark::State& state) {
  RunJoin(state, Sqlite(), kReportText, true);
}

BENCHMARK(BM_CvdChain64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteChain64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvdMixedChain64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteMixedChain64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvdMixedChain64Prepared)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteMixedChain64Prepared)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvdStar64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteStar64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvdChain64Prepared)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteChain64Prepared)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvdStar64Prepared)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteStar64Prepared)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvdThreeTableReport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteThreeTableReport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvdThreeTableReportPrepared)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteThreeTableReportPrepared)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_cvd.reset();
  g_sqlite.reset();
  return 0;
}
