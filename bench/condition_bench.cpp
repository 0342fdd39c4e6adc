// A native condition counted over 10^6 records, Price * Qty > 100 and
// Name = 'K*' (with the pattern compare flag: names beginning with K), by
// the interpreter's condition walk on every record of a full scan and on
// the records of the index range its trial walk sets on the name index.
// Peer in the same run: SQLite's SELECT count(*) ... WHERE over the same
// rows, once with NOT INDEXED (a full scan) and once through an index on
// name (its LIKE prefix optimisation), caches held to the same bytes,
// nobody syncing. The table: Orders(Name S20, Price Float, Qty Int, Day
// Date), names "<letter>-<n>" in upper case so that both sides' case rules
// agree. Each iteration is one count; compare the seconds per count.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/cache_limits.h"
#include "engine/foundation/session/session_list.h"
#include "engine/language/compiler/expression_compiler.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/session/core/local_session.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/cache/page_manager.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/table_session.h"
#include "platform/os/path.h"

namespace {

using namespace cvd;

constexpr int32_t kRows = 1'000'000;
constexpr char16_t kCondition[] = u"Price * Qty > 100 and Name = 'K*'";
constexpr char kSqlWhere[] = "price * qty > 100 AND name LIKE 'K%'";

std::string RowName(int32_t i) {
  return std::string(1, static_cast<char>('A' + (i * 7) % 26)) + "-" + std::to_string(i);
}
double RowPrice(int32_t i) { return (i % 1000) * 0.5; }
int32_t RowQty(int32_t i) { return i % 20; }

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

std::filesystem::path TempDir(const char* side) {
  auto dir = std::filesystem::temp_directory_path() /
             ("cvd_bench_condition_" + std::string(side) + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

int64_t ReferenceCount() {
  int64_t n = 0;
  for (int32_t i = 0; i < kRows; ++i)
    n += RowPrice(i) * RowQty(i) > 100 && RowName(i)[0] == 'K';
  return n;
}

// A local session with the language's interpreter, one table in its
// default context and an index on Name.
class TCvdWorld {
 public:
  TCvdWorld() : dir_(TempDir("cvd")), cache_(bench::CacheKilobytes()) {
    SetTableDurability(TCvdDurability::Off);
    engine_.Add<TCvdLanguageFactory>(factory_);
    auto owned = std::make_unique<TCvdLocalSession>();
    session_ = owned.get();
    handle_ = Sessions().Add(std::move(owned));
    Check(handle_ > 0 && session_->Open(static_cast<TCvdSessionHandle>(handle_), engine_) == 0, "session");
    const std::string directory = os::EngineName(dir_.string());
    session_->AttachDatabaseDirectory(directory);
    {
      test::TTableSession maker(directory, 7803);
      Check(maker.Create("Orders.dat", 4,
                         {{"Name", ctString, 20, 0, ""},
                          {"Price", ctFloat, 0, 0, ""},
                          {"Qty", ctLongInt, 0, 0, ""},
                          {"Day", ctDate, 0, 0, ""}}) == 0,
            "create");
    }
    orders_ = session_->OpenTableRelation("Orders.dat", u"", 0x0F, true, false, false);
    Check(orders_ > 0, "open");
    TCvdRelation& o = *session_->GetRelation(orders_);
    std::vector<uint8_t> record(o.GetRecordSize());
    Check(o.BeginWrite() == 0, "write");
    for (int32_t i = 0; i < kRows; ++i) {
      o.InitRecord(record.data());
      o.PutStringValue(record.data(), 1, false, RowName(i));
      Check(o.PutFloatValue(record.data(), 2, false, RowPrice(i)) == 0, "price");
      o.PutIntegerValue(record.data(), 3, false, RowQty(i));
      o.PutIntegerValue(record.data(), 4, false, 0);
      Check(o.AppendRecord(record.data()) > 0, "append");
    }
    o.EndWrite();
    byName_ = o.CreateIndexByText("ByName", "Name", nullptr, 0, false);
    Check(byName_ > 0, "index");
    session_->DefaultContext()->SetPrimary(orders_);
    session_->Services().CompareOptions = kComparePattern;
    solver_ = session_->Services().LanguagePart<TCvdCoreSolver>();
    Check(solver_ != nullptr, "solver");
    solver_->Running = true;
    auto& coder = *session_->Services().LanguagePart<TCvdCoreCoder>();
    Check(coder.BeginSource(static_cast<uint16_t>(orders_), kCondition) == 0 &&
              coder.CompileCondition() == 0,
          "compile");
    code_ = coder.Code;
  }
  ~TCvdWorld() {
    Sessions().Remove(handle_);
    SetTableDurability(TCvdDurability::Full);
    std::filesystem::remove_all(dir_);
  }

  // Counts the records the condition accepts over the accessor's order.
  // Out of line on both sides: callgrind's toggle (`*World::Count*`).
  [[gnu::noinline]] int64_t Count(bool ranged) {
    TCvdAccessor& a = *session_->GetAccessor(orders_);
    a.ClearRange();
    if (ranged) {
      a.SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(byName_));
      solver_->SetRangeMode(true);
      solver_->ClearStatus();
      Check(solver_->TestCondition(code_, 0) == 0 && a.HasRange(), "range");
      solver_->SetRangeMode(false);
    } else {
      a.SetOrder(TCvdAccessor::kOrderPhysical, 255);
    }
    TCvdRelationSet set{};
    IncludeHandle(set, orders_);
    Check(session_->BeginReadSet(set) == 0, "read");
    int64_t n = 0;
    for (int16_t move = a.First(); move == 0; move = a.Next()) {
      uint16_t error = 0, level = 0;
      n += solver_->EvaluateCondition(0, code_, 3, error, level);
    }
    session_->EndReadSet(set);
    return n;
  }

 private:
  std::filesystem::path dir_;
  bench::TCacheLimit cache_;
  test::TInterpreterFactory factory_;
  // The world's engine: the interpreter's language only.
  TCvdEngineParts engine_;
  TCvdLocalSession* session_ = nullptr;
  int handle_ = 0;
  int16_t orders_ = 0;
  int16_t byName_ = 0;
  TCvdCoreSolver* solver_ = nullptr;
  std::string code_;
};

class TSqliteWorld {
 public:
  TSqliteWorld() : dir_(TempDir("sqlite")) {
    Check(sqlite3_open((dir_ / "bench.db").c_str(), &db_) == SQLITE_OK, "open");
    Exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE;");
    bench::SetSQLiteCache(db_, bench::CacheKilobytes());
    Exec("CREATE TABLE t(name TEXT COLLATE NOCASE, price REAL, qty INTEGER, day INTEGER)");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?, ?, ?, 0)", -1, &insert, nullptr);
    for (int32_t i = 0; i < kRows; ++i) {
      const std::string name = RowName(i);
      sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 2, RowPrice(i));
      sqlite3_bind_int(insert, 3, RowQty(i));
      Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    Exec("CREATE INDEX t_name ON t(name)");
    Exec("ANALYZE");
  }
  ~TSqliteWorld() {
    sqlite3_close(db_);
    std::filesystem::remove_all(dir_);
  }
  [[gnu::noinline]] int64_t Count(bool ranged) {
    const std::string sql = std::string("SELECT count(*) FROM t") +
                            (ranged ? " INDEXED BY t_name" : " NOT INDEXED") + " WHERE " +
                            kSqlWhere;
    sqlite3_stmt* query = nullptr;
    Check(sqlite3_prepare_v2(db_, sql.c_str(), -1, &query, nullptr) == SQLITE_OK,
          sqlite3_errmsg(db_));
    Check(sqlite3_step(query) == SQLITE_ROW, "count");
    const int64_t n = sqlite3_column_int64(query, 0);
    sqlite3_finalize(query);
    return n;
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
  sqlite3* db_ = nullptr;
};

// Made on first use, kept for every benchmark of the run and closed by
// main before the process's session list goes.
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

template <class World>
void RunCount(benchmark::State& state, World& world, bool ranged) {
  static const int64_t reference = ReferenceCount();
  int64_t n = 0;
  for (auto _ : state) {
    n = world.Count(ranged);
    benchmark::DoNotOptimize(n);
  }
  if (n != reference) state.SkipWithError("wrong count");
  state.counters["matches"] = static_cast<double>(n);
}

void BM_CvdFullScan(benchmark::State& state) { RunCount(state, Cvd(), false); }
void BM_SqliteFullScan(benchmark::State& state) { RunCount(state, Sqlite(), false); }
void BM_CvdIndexRange(benchmark::State& state) { RunCount(state, Cvd(), true); }
void BM_SqliteIndexRange(benchmark::State& state) { RunCount(state, Sqlite(), true); }

BENCHMARK(BM_CvdFullScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteFullScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CvdIndexRange)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteIndexRange)->Unit(benchmark::kMillisecond)->UseRealTime();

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
