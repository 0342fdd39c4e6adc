// Chains of 2, 4 and 8 set operations against SQLite on the same rows in the
// same run. Nine tables per size, sN(k INTEGER PRIMARY KEY, v INTEGER,
// w TEXT) of 100, 10^4 or 10^5 rows; v repeats within a table and overlaps
// between tables, w is one of seven lower-case words, so UNION, EXCEPT and
// INTERSECT all drop and keep rows. A chain reads "v, w" from s0, s1, ...:
//   s0 INTERSECT s1 UNION s2 EXCEPT s3 UNION ALL s4 UNION s5 EXCEPT s6
//   UNION ALL s7 UNION s8
// cut after 2, 4 or 8 operators. Here INTERSECT binds tighter and UNION
// and EXCEPT nest to the right («a UNION b EXCEPT c» is «a UNION (b EXCEPT
// c)»); SQLite reads a chain from the left, so its text spells that nesting
// out with subqueries. Each iteration parses, plans and runs the text and reads every
// row on both sides; the row counts and the sums of v must agree. Nobody
// syncs (table durability off, synchronous=OFF), both caches hold the same
// bytes. Run pinned: taskset -c 3 cvd_bench_sql_setops.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/cache_limits.h"
#include "bench/sql_world.h"
#include "platform/os/text_codec.h"

namespace {

using namespace cvd;

constexpr int kOperands = 9;
const std::vector<int32_t> kSizes = {100, 10'000, 100'000};

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

std::string TableName(int32_t rows, int operand) {
  std::string name = "s";
  name.append(std::to_string(rows)).append("_").append(std::to_string(operand));
  return name;
}

// Row Key of operand Operand in a table of Rows rows: v in [0, 3 Rows / 4),
// so that about a quarter of a table's values repeat, and shifted by the
// operand so that tables overlap in part.
int64_t ValueOf(int32_t rows, int operand, int32_t key) {
  const int64_t span = rows * 3 / 4;
  return (static_cast<int64_t>(key) * 7919 + operand * (span / 5)) % span;
}
std::string WordOf(int operand, int32_t key) {
  static const char* const kWords[] = {"alder", "birch", "cedar", "fir", "larch", "oak", "yew"};
  return kWords[(key / 3 + operand) % 7];
}

const char* const kOps[] = {" INTERSECT ", " UNION ",  " EXCEPT ",    " UNION ALL ",
                            " UNION ",     " EXCEPT ", " UNION ALL ", " UNION "};

std::string Operand(int32_t rows, int operand) {
  return "SELECT v, w FROM " + TableName(rows, operand);
}

// The chain as written here.
std::string ChainText(int32_t rows, int operators) {
  std::string text = Operand(rows, 0);
  for (int i = 0; i < operators; ++i) text += kOps[i] + Operand(rows, i + 1);
  return text;
}

// The same chain for SQLite: the first INTERSECT stays in place, every
// later operator takes the rest of the chain as one subquery.
std::string SqliteChainText(int32_t rows, int operators) {
  std::string text = Operand(rows, 0);
  if (operators > 0) text += kOps[0] + Operand(rows, 1);
  std::string closing;
  for (int i = 1; i < operators; ++i) {
    text += kOps[i];
    if (i + 1 < operators) {
      text += "SELECT * FROM (";
      closing += ")";
    }
    text += Operand(rows, i + 1);
  }
  return text + closing;
}

class TCvdWorld {
 public:
  TCvdWorld() : world_("cvd_bench_sql_setops_cvd") {
    for (const int32_t rows : kSizes) {
      for (int t = 0; t < kOperands; ++t) {
        TCvdRelation& r = world_.MakeTable(
            TableName(rows, t),
            {bench::FieldSpec("k"), bench::FieldSpec("v"), bench::FieldSpec("w", ctString, 12)},
            "k");
        std::vector<uint8_t> record(r.GetRecordSize());
        Check(r.BeginWrite() == 0, "write");
        for (int32_t k = 1; k <= rows; ++k) {
          r.InitRecord(record.data());
          r.PutIntegerValue(record.data(), 1, false, k);
          r.PutIntegerValue(record.data(), 2, false, ValueOf(rows, t, k));
          r.PutStringValue(record.data(), 3, false, WordOf(t, k));
          Check(r.AppendRecord(record.data()) > 0, "append");
        }
        r.EndWrite();
      }
    }
  }

  // Parses, prepares and runs Text, reading every row: the rows and the
  // sum of the first column.
  int64_t Run(const std::string& text, int64_t& sum) {
    TCvdStatement statement(world_.Sql());
    Check(statement.Parse(os::Utf8ToWide(text)) == 0, "parse: " + world_.Error());
    Check(statement.Prepare() >= 0, "prepare: " + world_.Error());
    const int64_t n = world_.ExecuteAndRead(statement, sum);
    statement.Unprepare();
    return n;
  }

 private:
  bench::TCvdSqlWorld world_;
};

class TSqliteWorld {
 public:
  TSqliteWorld() : dir_(bench::FreshDirectory("cvd_bench_sql_setops_sqlite")) {
    Check(sqlite3_open((dir_ / "bench.db").c_str(), &db_) == SQLITE_OK, "open");
    Exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=DELETE;");
    bench::SetSQLiteCache(db_, bench::CacheKilobytes());
    Exec("BEGIN");
    for (const int32_t rows : kSizes) {
      for (int t = 0; t < kOperands; ++t) {
        const std::string name = TableName(rows, t);
        Exec("CREATE TABLE " + name + "(k INTEGER PRIMARY KEY, v INTEGER, w TEXT)");
        sqlite3_stmt* insert = nullptr;
        Check(sqlite3_prepare_v2(db_, ("INSERT INTO " + name + " VALUES(?, ?, ?)").c_str(), -1,
                                 &insert, nullptr) == SQLITE_OK,
              sqlite3_errmsg(db_));
        for (int32_t k = 1; k <= rows; ++k) {
          const std::string word = WordOf(t, k);
          sqlite3_bind_int(insert, 1, k);
          sqlite3_bind_int64(insert, 2, ValueOf(rows, t, k));
          sqlite3_bind_text(insert, 3, word.c_str(), -1, SQLITE_TRANSIENT);
          Check(sqlite3_step(insert) == SQLITE_DONE, sqlite3_errmsg(db_));
          sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
      }
    }
    Exec("COMMIT");
    Exec("ANALYZE");
  }
  ~TSqliteWorld() {
    sqlite3_close(db_);
    std::filesystem::remove_all(dir_);
  }

  int64_t Run(const std::string& text, int64_t& sum) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db_, text.c_str(), -1, &statement, nullptr) == SQLITE_OK,
          sqlite3_errmsg(db_));
    int64_t n = 0;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      sum += sqlite3_column_int64(statement, 0);
      for (int c = 1; c < sqlite3_column_count(statement); ++c) sqlite3_column_text(statement, c);
      ++n;
    }
    sqlite3_finalize(statement);
    Check(rc == SQLITE_DONE, sqlite3_errmsg(db_));
    return n;
  }

 private:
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

// Runs the chain of range(1) operators over tables of range(0) rows on
// World every iteration; the rows and checksum must be SQLite's (taken
// once, before the timing).
template <class World>
void RunChain(benchmark::State& state, World& world, bool ours) {
  try {
    const auto rows = static_cast<int32_t>(state.range(0));
    const auto operators = static_cast<int>(state.range(1));
    const std::string text = ours ? ChainText(rows, operators) : SqliteChainText(rows, operators);
    int64_t expectedSum = 0;
    const int64_t expected = Sqlite().Run(SqliteChainText(rows, operators), expectedSum);
    Check(expected > 0, "no rows");
    for (auto _ : state) {
      int64_t sum = 0;
      const int64_t rows = world.Run(text, sum);
      Check(rows == expected && sum == expectedSum,
            "rows differ from SQLite's: " + std::to_string(rows) + " " + std::to_string(sum) +
                " against " + std::to_string(expected) + " " + std::to_string(expectedSum));
    }
    state.counters["rows"] = static_cast<double>(expected);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

void BM_CvdSetChain(benchmark::State& state) { RunChain(state, Cvd(), true); }
void BM_SqliteSetChain(benchmark::State& state) { RunChain(state, Sqlite(), false); }

void Shapes(benchmark::internal::Benchmark* b) {
  for (const int32_t rows : kSizes) {
    for (const int operators : {2, 4, 8}) b->Args({rows, operators});
  }
  b->ArgNames({"rows", "ops"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_CvdSetChain)->Apply(Shapes);
BENCHMARK(BM_SqliteSetChain)->Apply(Shapes);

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
