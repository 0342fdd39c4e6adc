// SQL statements end to end, against SQLite running the same texts on the
// same rows in the same run: a point SELECT by the primary key (prepared
// once, executed 10^5 times), a range SELECT of 1,000 rows, a join of
// 10^4 rows to 10^6 rows through the primary key, GROUP BY over 10^6 rows
// into 1,000 groups with COUNT/SUM/AVG, ORDER BY over every row, 10^5 single-row INSERTs in
// one transaction, a one-off SELECT (parsed, prepared and run afresh each
// time) with WHERE on the unindexed column val, N INSERTs in one text
// against the same N as separate statements (N = 100 to 10^4), and an uncorrelated
// IN (SELECT ...) over heads. Both sides read
// every result row; caches hold the same bytes; nobody syncs (table
// durability off, synchronous=OFF).
//
// Tables: items(id INTEGER PRIMARY KEY, grp INTEGER, val INTEGER, price
// FLOAT) with CVD_BENCH_ROWS rows (10^6 by default) and heads(id INTEGER
// PRIMARY KEY, ref INTEGER, name VARCHAR(20)) with 10^4 rows whose ref
// names an item. Run pinned: taskset -c 7 cvd_bench_sql.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/cache_limits.h"
#include "bench/sql_world.h"
#include "platform/os/text_codec.h"

namespace {

using namespace cvd;

constexpr int32_t kHeads = 10'000;
constexpr int32_t kGroups = 1'000;
constexpr int32_t kRange = 1'000;
constexpr int32_t kPointLookups = 100'000;
constexpr int32_t kInserts = 100'000;

int32_t Rows() {
  const char* text = std::getenv("CVD_BENCH_ROWS");
  return text != nullptr && std::atoi(text) >= 10'000 ? std::atoi(text) : 1'000'000;
}
// Rows are the same on both sides: a fixed permutation-free formula.
int32_t ItemGroup(int32_t id) { return id % kGroups; }
int32_t ItemVal(int32_t id) { return static_cast<int32_t>(static_cast<int64_t>(id) * 7919 % 10'007); }
double ItemPrice(int32_t id) { return (id % 400) * 0.25; }
int32_t HeadRef(int32_t h, int32_t rows) {
  return static_cast<int32_t>((static_cast<int64_t>(h) * 104'729) % rows) + 1;
}
// The keys the point SELECT visits, spread over the table.
int32_t PointKey(int64_t i, int32_t rows) {
  return static_cast<int32_t>((i * 7'368'787) % rows) + 1;
}

template <class What>
void Check(bool ok, const What& what) {
  bench::Require(ok, what);
}

TCvdFieldSpec Column(std::string name, uint16_t type, int32_t length = 0) {
  return bench::FieldSpec(std::move(name), type, length);
}

// A level-5 database of a local session with the runtime language.
class TCvdWorld {
 public:
  TCvdWorld() : world_("cvd_bench_sql_cvd"), rows_(Rows()) {
    TCvdRelation& it = MakeTable(
        "items", {Column("id", ctLongInt), Column("grp", ctLongInt), Column("val", ctLongInt),
                  Column("price", ctFloat)});
    std::vector<uint8_t> record(it.GetRecordSize());
    Check(it.BeginWrite() == 0, "write");
    for (int32_t id = 1; id <= rows_; ++id) {
      it.InitRecord(record.data());
      it.PutIntegerValue(record.data(), 1, false, id);
      it.PutIntegerValue(record.data(), 2, false, ItemGroup(id));
      it.PutIntegerValue(record.data(), 3, false, ItemVal(id));
      Check(it.PutFloatValue(record.data(), 4, false, ItemPrice(id)) == 0, "price");
      Check(it.AppendRecord(record.data()) > 0, "append item");
    }
    it.EndWrite();
    TCvdRelation& h = MakeTable(
        "heads", {Column("id", ctLongInt), Column("ref", ctLongInt), Column("name", ctString, 20)});
    record.assign(h.GetRecordSize(), 0);
    Check(h.BeginWrite() == 0, "write");
    for (int32_t id = 1; id <= kHeads; ++id) {
      h.InitRecord(record.data());
      h.PutIntegerValue(record.data(), 1, false, id);
      h.PutIntegerValue(record.data(), 2, false, HeadRef(id, rows_));
      h.PutStringValue(record.data(), 3, false, "head-" + std::to_string(id));
      Check(h.AppendRecord(record.data()) > 0, "append head");
    }
    h.EndWrite();
    MakeTable("ins", {Column("id", ctLongInt), Column("val", ctLongInt), Column("name", ctString, 20)});
  }
  int32_t RowCount() const { return rows_; }
  void SetSortMemory(std::size_t bytes) { world_.Session().Services().SortMemoryBytes = bytes; }

  // A statement parsed and prepared once, kept for the run.
  TCvdStatement& Prepared(const std::string& text) {
    for (auto& [t, s] : statements_) {
      if (t == text) return *s;
    }
    auto statement = std::make_unique<TCvdStatement>(world_.Sql());
    Check(statement->Parse(os::Utf8ToWide(text)) == 0, "parse " + text + ": " + Error());
    Check(statement->Prepare() >= 0, "prepare " + text + ": " + Error());
    statements_.emplace_back(text, std::move(statement));
    return *statements_.back().second;
  }
  // Bind and Run are out of line on both sides, so that a profiler can
  // count a query's work apart from the loop around it.
  [[gnu::noinline]] void Bind(TCvdStatement& statement, const char16_t* name, int64_t value) {
    TCvdVariant v;
    SetVariantInteger(v, false, value);
    Check(statement.SetParameter(name, v) == 0, [&] { return "bind: " + Error(); });
  }
  // Executes and reads every row of the result: the number of rows and a
  // checksum of their first integer column.
  [[gnu::noinline]] int64_t Run(TCvdStatement& statement, int64_t& sum) {
    return world_.ExecuteAndRead(statement, sum);
  }
  // The prepared INSERT run Count times in one transaction. Out of line on
  // both sides, so that a profiler can count it apart from the emptying.
  [[gnu::noinline]] void Inserts(int32_t first, int32_t count) {
    TCvdStatement& insert = Prepared("INSERT INTO ins VALUES (:i, :v, 'row')");
    Check(world_.Session().StartTransaction() == 0, "transaction");
    for (int32_t i = first; i < first + count; ++i) {
      Bind(insert, u"i", i);
      Bind(insert, u"v", i % 1000);
      Check(insert.Execute() == 1, [&] { return "insert: " + Error(); });
    }
    Check(world_.Session().EndTransaction(true) == 0, "commit");
  }
  // A statement parsed, prepared, run and read, then dropped: nothing of
  // it (a temporary index included) is left for the next one.
  int64_t OneOff(const std::string& text, int64_t& sum) {
    TCvdStatement statement(world_.Sql());
    Check(statement.Parse(os::Utf8ToWide(text)) == 0,
          [&] { return "parse " + text + ": " + Error(); });
    Check(statement.Prepare() >= 0, [&] { return "prepare " + text + ": " + Error(); });
    return Run(statement, sum);
  }
  // Runs Text (one or more statements) once, afresh: the rows it changed.
  // Out of line on both sides for a profiler, as Inserts.
  [[gnu::noinline]] int32_t Text(const std::string& text) {
    TCvdStatement statement(world_.Sql());
    Check(statement.Parse(os::Utf8ToWide(text)) == 0, [&] { return "parse: " + Error(); });
    Check(statement.Prepare() >= 0, [&] { return "prepare: " + Error(); });
    const int32_t changed = statement.Execute();
    Check(changed >= 0, [&] { return "execute: " + Error(); });
    return changed;
  }
  // Between runs of the INSERT benchmark the table is emptied.
  void EmptyInserts() {
    TCvdStatement& clear = Prepared("DELETE FROM ins");
    Check(clear.Execute() >= 0, "delete: " + Error());
  }

 private:
  std::string Error() const { return world_.Error(); }
  TCvdRelation& MakeTable(const std::string& name, const std::vector<TCvdFieldSpec>& columns) {
    return world_.MakeTable(name, columns, "id");
  }

  bench::TCvdSqlWorld world_;
  int32_t rows_;
  std::vector<std::pair<std::string, std::unique_ptr<TCvdStatement>>> statements_;
};

class TSqliteWorld {
 public:
  TSqliteWorld() : dir_(bench::FreshDirectory("cvd_bench_sql_sqlite")), rows_(Rows()) {
    Check(sqlite3_open((dir_ / "bench.db").c_str(), &db_) == SQLITE_OK, "open");
    Exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE;");
    bench::SetSQLiteCache(db_, bench::CacheKilobytes());
    Exec("CREATE TABLE items(id INTEGER PRIMARY KEY, grp INTEGER, val INTEGER, price REAL)");
    Exec("CREATE TABLE heads(id INTEGER PRIMARY KEY, ref INTEGER, name TEXT)");
    Exec("CREATE TABLE ins(id INTEGER PRIMARY KEY, val INTEGER, name TEXT)");
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepared("INSERT INTO items VALUES(?, ?, ?, ?)");
    for (int32_t id = 1; id <= rows_; ++id) {
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_int(insert, 2, ItemGroup(id));
      sqlite3_bind_int(insert, 3, ItemVal(id));
      sqlite3_bind_double(insert, 4, ItemPrice(id));
      Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
      sqlite3_reset(insert);
    }
    insert = Prepared("INSERT INTO heads VALUES(?, ?, ?)");
    for (int32_t id = 1; id <= kHeads; ++id) {
      const std::string name = "head-" + std::to_string(id);
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_int(insert, 2, HeadRef(id, rows_));
      sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
    Exec("ANALYZE");
  }
  int32_t RowCount() const { return rows_; }
  ~TSqliteWorld() {
    for (auto& [t, s] : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
    std::filesystem::remove_all(dir_);
  }

  sqlite3_stmt* Prepared(const std::string& text) {
    for (auto& [t, s] : statements_) {
      if (t == text) return s;
    }
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db_, text.c_str(), -1, &statement, nullptr) == SQLITE_OK,
          [&] { return sqlite3_errmsg(db_); });
    statements_.emplace_back(text, statement);
    return statement;
  }
  [[gnu::noinline]] int64_t Run(sqlite3_stmt* statement, int64_t& sum) {
    int64_t n = 0;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      sum += sqlite3_column_int64(statement, 0);
      for (int c = 1; c < sqlite3_column_count(statement); ++c) sqlite3_column_int64(statement, c);
      ++n;
    }
    Check(rc == SQLITE_DONE, [&] { return sqlite3_errmsg(db_); });
    sqlite3_reset(statement);
    return n;
  }
  [[gnu::noinline]] void Inserts(int32_t first, int32_t count) {
    sqlite3_stmt* insert = Prepared("INSERT INTO ins VALUES (?, ?, 'row')");
    Exec("BEGIN");
    for (int32_t i = first; i < first + count; ++i) {
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_int(insert, 2, i % 1000);
      Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
  }
  void EmptyInserts() { Exec("DELETE FROM ins"); }
  int64_t OneOff(const std::string& text, int64_t& sum) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db_, text.c_str(), -1, &statement, nullptr) == SQLITE_OK,
          [&] { return sqlite3_errmsg(db_); });
    const int64_t n = Run(statement, sum);
    sqlite3_finalize(statement);
    return n;
  }
  [[gnu::noinline]] int32_t Text(const std::string& text) {
    const int before = sqlite3_total_changes(db_);
    Exec(text.c_str());
    return sqlite3_total_changes(db_) - before;
  }

 private:
  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string text = error != nullptr ? error : "sqlite";
      sqlite3_free(error);
      throw std::runtime_error(text);
    }
  }
  std::filesystem::path dir_;
  int32_t rows_;
  sqlite3* db_ = nullptr;
  std::vector<std::pair<std::string, sqlite3_stmt*>> statements_;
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

// Each benchmark reports the rows it read per iteration; a side that
// fails skips with its error.
template <class Body>
void Guarded(benchmark::State& state, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

void BM_CvdPointSelect(benchmark::State& state) {
  Guarded(state, [&] {
    TCvdWorld& w = Cvd();
    TCvdStatement& s = w.Prepared("SELECT i.val, i.price FROM items i WHERE i.id = :k");
    int64_t i = 0, sum = 0, rows = 0;
    for (auto _ : state) {
      w.Bind(s, u"k", PointKey(i++, w.RowCount()));
      rows += w.Run(s, sum);
    }
    Check(rows == i, [&] { return "point rows " + std::to_string(rows); });
  });
}
void BM_SqlitePointSelect(benchmark::State& state) {
  Guarded(state, [&] {
    TSqliteWorld& w = Sqlite();
    sqlite3_stmt* s = w.Prepared("SELECT val, price FROM items WHERE id = ?");
    int64_t i = 0, sum = 0, rows = 0;
    for (auto _ : state) {
      sqlite3_bind_int(s, 1, PointKey(i++, w.RowCount()));
      rows += w.Run(s, sum);
    }
    Check(rows == i, "point rows");
  });
}

void BM_CvdRangeSelect(benchmark::State& state) {
  Guarded(state, [&] {
    TCvdWorld& w = Cvd();
    TCvdStatement& s = w.Prepared("SELECT i.id, i.val, i.price FROM items i WHERE i.id BETWEEN :a AND :b");
    int64_t i = 0, sum = 0;
    for (auto _ : state) {
      const int32_t low = PointKey(i++, w.RowCount() - kRange);
      w.Bind(s, u"a", low);
      w.Bind(s, u"b", low + kRange - 1);
      Check(w.Run(s, sum) == kRange, "range rows");
    }
  });
}
void BM_SqliteRangeSelect(benchmark::State& state) {
  Guarded(state, [&] {
    TSqliteWorld& w = Sqlite();
    sqlite3_stmt* s = w.Prepared("SELECT id, val, price FROM items WHERE id BETWEEN ? AND ?");
    int64_t i = 0, sum = 0;
    for (auto _ : state) {
      const int32_t low = PointKey(i++, w.RowCount() - kRange);
      sqlite3_bind_int(s, 1, low);
      sqlite3_bind_int(s, 2, low + kRange - 1);
      Check(w.Run(s, sum) == kRange, "range rows");
    }
  });
}

// A whole query with a known number of result rows, run and read.
template <class World>
void RunWhole(benchmark::State& state, World& world, const char* text, int64_t rows) {
  decltype(auto) statement = world.Prepared(text);
  int64_t sum = 0;
  for (auto _ : state) Check(world.Run(statement, sum) == rows, [&] { return std::string("rows of ") + text; });
}

constexpr char kJoin[] = "SELECT h.id, i.val FROM heads h INNER JOIN items i ON i.id = h.ref";
void BM_CvdJoin(benchmark::State& state) {
  Guarded(state, [&] { RunWhole(state, Cvd(), kJoin, kHeads); });
}
void BM_SqliteJoin(benchmark::State& state) {
  Guarded(state, [&] { RunWhole(state, Sqlite(), kJoin, kHeads); });
}

constexpr char kGroupBy[] = "SELECT i.grp, COUNT(*), SUM(i.val), AVG(i.price) FROM items i GROUP BY i.grp";
void BM_CvdGroupBy(benchmark::State& state) {
  Guarded(state, [&] { RunWhole(state, Cvd(), kGroupBy, kGroups); });
}
void BM_SqliteGroupBy(benchmark::State& state) {
  Guarded(state, [&] { RunWhole(state, Sqlite(), kGroupBy, kGroups); });
}

// ORDER BY over every row: an integer key (sorted by its number) and a
// real key with a second part (sorted by comparison).
constexpr char kOrderByInteger[] = "SELECT i.id, i.val FROM items i ORDER BY i.val";
constexpr char kOrderByReal[] = "SELECT i.id, i.price FROM items i ORDER BY i.price DESC, i.id";
void BM_CvdOrderByInteger(benchmark::State& state) {
  Guarded(state, [&] { RunWhole(state, Cvd(), kOrderByInteger, Rows()); });
}
void BM_SqliteOrderByInteger(benchmark::State& state) {
  Guarded(state, [&] { RunWhole(state, Sqlite(), kOrderByInteger, Rows()); });
}
void BM_CvdOrderByReal(benchmark::State& state) {
  Guarded(state, [&] { RunWhole(state, Cvd(), kOrderByReal, Rows()); });
}
void BM_SqliteOrderByReal(benchmark::State& state) {
  Guarded(state, [&] { RunWhole(state, Sqlite(), kOrderByReal, Rows()); });
}
// The same sort with a sort memory of 8 MiB: about six runs go to the
// temporary file at 10^6 rows and are merged on reading.
void BM_CvdOrderByIntegerSpilled(benchmark::State& state) {
  Guarded(state, [&] {
    Cvd().SetSortMemory(std::size_t{8} << 20);
    RunWhole(state, Cvd(), kOrderByInteger, Rows());
    Cvd().SetSortMemory(std::size_t{64} << 20);
  });
}

template <class World>
void RunInserts(benchmark::State& state, World& world) {
  for (auto _ : state) {
    world.Inserts(1, kInserts);
    state.PauseTiming();
    world.EmptyInserts();
    state.ResumeTiming();
  }
}
void BM_CvdInserts(benchmark::State& state) {
  Guarded(state, [&] { RunInserts(state, Cvd()); });
}
void BM_SqliteInserts(benchmark::State& state) {
  Guarded(state, [&] { RunInserts(state, Sqlite()); });
}

// A one-off SELECT with WHERE on a column without an index: a new
// statement each time, so nothing made for one run serves the next.
constexpr char kOneOff[] = "SELECT i.id, i.price FROM items i WHERE i.val = 77";
int64_t OneOffRows() {
  int64_t n = 0;
  for (int32_t id = 1; id <= Rows(); ++id) n += ItemVal(id) == 77 ? 1 : 0;
  return n;
}
template <class World>
void RunOneOff(benchmark::State& state, World& world) {
  const int64_t expected = OneOffRows();
  int64_t sum = 0;
  for (auto _ : state) Check(world.OneOff(kOneOff, sum) == expected, "one-off rows");
}
void BM_CvdOneOffWhere(benchmark::State& state) {
  Guarded(state, [&] { RunOneOff(state, Cvd()); });
}
void BM_SqliteOneOffWhere(benchmark::State& state) {
  Guarded(state, [&] { RunOneOff(state, Sqlite()); });
}

// An uncorrelated IN (SELECT ...): the subquery's rows do not depend on
// the outer row, so one run of it serves every row of heads.
constexpr char kInSubquery[] =
    "SELECT h.id, h.ref FROM heads h WHERE h.ref IN (SELECT i.id FROM items i WHERE i.id <= 1000 "
    "AND i.val < 5000)";
int64_t InSubqueryRows() {
  int64_t n = 0;
  for (int32_t h = 1; h <= kHeads; ++h) {
    const int32_t ref = HeadRef(h, Rows());
    n += ref <= 1000 && ItemVal(ref) < 5000 ? 1 : 0;
  }
  return n;
}
void BM_CvdInSubquery(benchmark::State& state) {
  Guarded(state, [&] { RunWhole(state, Cvd(), kInSubquery, InSubqueryRows()); });
}
void BM_SqliteInSubquery(benchmark::State& state) {
  Guarded(state, [&] { RunWhole(state, Sqlite(), kInSubquery, InSubqueryRows()); });
}

// N INSERTs (N = 100 to 10^4, the argument): in one text separated by ";",
// or as N texts of one statement each (autocommit on both sides). The
// per_statement counter is the time of one statement: flat over N when a
// statement's cost does not grow with the others in its text.
std::string InsertText(int64_t i) {
  return "INSERT INTO ins VALUES (" + std::to_string(i) + ", " + std::to_string(i % 1000) +
         ", 'row')";
}
template <class World>
void RunTextInserts(benchmark::State& state, World& world, bool oneText) {
  const int64_t count = state.range(0);
  std::string all;
  for (int64_t i = 1; i <= count; ++i) all += (i > 1 ? "; " : "") + InsertText(i);
  for (auto _ : state) {
    int64_t changed = 0;
    if (oneText) {
      changed = world.Text(all);
    } else {
      for (int64_t i = 1; i <= count; ++i) changed += world.Text(InsertText(i));
    }
    Check(changed == count, [&] { return "inserted " + std::to_string(changed); });
    state.PauseTiming();
    world.EmptyInserts();
    state.ResumeTiming();
  }
  state.counters["per_statement"] = benchmark::Counter(
      static_cast<double>(count),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_CvdInsertsOneText(benchmark::State& state) {
  Guarded(state, [&] { RunTextInserts(state, Cvd(), true); });
}
void BM_CvdInsertsSeparate(benchmark::State& state) {
  Guarded(state, [&] { RunTextInserts(state, Cvd(), false); });
}
void BM_SqliteInsertsOneText(benchmark::State& state) {
  Guarded(state, [&] { RunTextInserts(state, Sqlite(), true); });
}
void BM_SqliteInsertsSeparate(benchmark::State& state) {
  Guarded(state, [&] { RunTextInserts(state, Sqlite(), false); });
}

BENCHMARK(BM_CvdPointSelect)->Iterations(kPointLookups)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SqlitePointSelect)->Iterations(kPointLookups)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CvdRangeSelect)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SqliteRangeSelect)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CvdJoin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteJoin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvdGroupBy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteGroupBy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvdOrderByInteger)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteOrderByInteger)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvdOrderByReal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteOrderByReal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvdOrderByIntegerSpilled)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvdInserts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SqliteInserts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CvdOneOffWhere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteOneOffWhere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvdInSubquery)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteInSubquery)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvdInsertsOneText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Arg(100)->Arg(1'600)->Arg(6'400)->Arg(10'000);
BENCHMARK(BM_CvdInsertsSeparate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Arg(100)->Arg(1'600)->Arg(6'400)->Arg(10'000);
BENCHMARK(BM_SqliteInsertsOneText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Arg(100)->Arg(1'600)->Arg(6'400)->Arg(10'000);
BENCHMARK(BM_SqliteInsertsSeparate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Arg(100)->Arg(1'600)->Arg(6'400)->Arg(10'000);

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
