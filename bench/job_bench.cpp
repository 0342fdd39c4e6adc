// A report job over 100,000 rows of five columns written to a text file
// through the job print output on fixed-cell routines, against the sqlite3
// shell writing the same columns of the same rows to a file in column
// mode, in the same run: once with the rows handed to the print output
// directly, once compiled by the module compiler and run over a table of
// the engine (the data loop, the interpreter and the solver included).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/session/session_list.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/runtime/engine.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/database.h"
#include "engine/session/database/sql_session.h"
#include "engine/session/database/table_maker.h"
#include "engine/sql/exec/statement.h"
#include "modules/compiler/module_compiler.h"
#include "modules/jobs/job_run.h"
#include "modules/printout/print_out.h"
#include "modules/runtime/module_runner.h"
#include "modules/printout/testing/fixed_cell_hooks.h"
#include "modules/printout/testing/job_text.h"

namespace {

// The row cache, the table fill and the SQLite script all count to this, so the three benchmarks
// work on the same rows, numbered 0 to 99,999.
constexpr int kRows = 100'000;

// The static is set on the first call, so later calls get the same folder. The process id in its
// name keeps runs that overlap from writing to each other's files.
std::filesystem::path Dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("cvd_job_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Odd columns get a suffix, so neighbouring cells differ in length: Cell(7, 1) is "r7c1xyz",
// Cell(7, 2) is "r7c2". The longest, "r99999c1xyz", has 11 characters and fits the VARCHAR(12)
// columns and the 12-wide job cells. Cells hold only ASCII letters and digits, which is why the
// SQL below can quote them without escaping.
std::string Cell(int row, int column) {
  return "r" + std::to_string(row) + "c" + std::to_string(column) + (column % 2 ? "xyz" : "");
}

const std::vector<std::vector<std::u16string>>& Rows() {
  static const std::vector<std::vector<std::u16string>> rows = [] {
    std::vector<std::vector<std::u16string>> r(kRows);
    for (int i = 0; i < kRows; ++i)
      for (int c = 1; c <= 5; ++c) {
        const std::string s = Cell(i, c);
        // Widens char by char, which is correct only while Cell returns plain ASCII.
        r[i].emplace_back(s.begin(), s.end());
      }
    return r;
  }();
  return rows;
}

void BM_JobReportToTextFile(benchmark::State& state) {
  using namespace cvd::printout;
  const testing::TJobText job = testing::ReadJobText(u".REPORT\n.DATEN\n$(1:12) $(2:12) $(3:12) $(4:12) $(5:12)\n");
  // Fetched ahead of the timed loop, so building the cells on the first call is not measured.
  const auto& rows = Rows();
  const std::string file = (Dir() / "job.txt").string();
  for (auto _ : state) {
    TCvdPrintOut out;
    testing::TFixedCellHooks cells;
    cells.PageWidth = 800;
    out.SetHooks(cells.Hooks());
    if (out.OpenOutput(0, file) != 0) state.SkipWithError("cannot write");
    if (testing::RunJobText(out, job, rows, 1 << 30) != 0) state.SkipWithError("job failed");
    out.CloseOutput();
  }
}
BENCHMARK(BM_JobReportToTextFile)->Unit(benchmark::kMillisecond);

// A session on a database whose table t holds the rows, made once.
struct TTableWorld {
  TTableWorld() {
    using namespace cvd;
    auto owned = std::make_unique<TCvdLocalSession>();
    // The raw pointer must be taken before the move, since the session list owns the session
    // afterwards and owned is empty.
    session = owned.get();
    handle = Sessions().Add(std::move(owned));
    session->Open(static_cast<TCvdSessionHandle>(handle), engine.Parts());
    CreateDatabase(*session, 0, dir.EngineName(), true, kNoEncryption, u"");
    session->DatabasePath = dir.EngineName();
    OpenDatabase(*session);
    TCvdDatabaseSqlSession sql(*session);
    // Runs one statement and stops at the first stage that fails. Parse reports success as 0,
    // Prepare and Execute as any value from 0 up.
    auto run = [&](const std::string& text) {
      TCvdStatement statement(sql);
      const std::u16string wide(text.begin(), text.end());
      return statement.Parse(wide) == 0 && statement.Prepare() >= 0 && statement.Execute() >= 0;
    };
    ok = run("CREATE TABLE t (a VARCHAR(12), b VARCHAR(12), c VARCHAR(12), d VARCHAR(12), e VARCHAR(12))");
    for (int i = 0; ok && i < kRows; ++i) {
      std::string insert = "INSERT INTO t VALUES (";
      // Row 0 gives 'r0c1xyz', 'r0c2', 'r0c3xyz', 'r0c4', 'r0c5xyz'.
      for (int c = 1; c <= 5; ++c) insert += (c > 1 ? ", '" : "'") + Cell(i, c) + "'";
      ok = run(insert + ")");
    }
    table = session->FindOrOpenTable("t", kTableModeAllRights, "");
    compiler = std::make_unique<TCvdCompiler>(*session);
    runner = std::make_unique<TCvdModuleRunner>(*compiler);
    compiler->SetPrimaryRelation(static_cast<uint16_t>(table));
  }
  // Members are destroyed in reverse order, so the runner goes before the compiler it was built
  // on, and the folder goes last, after the engine.
  cvd::testing_support::TTempDirectory dir;
  cvd::TCvdEngine engine;
  cvd::TCvdLocalSession* session = nullptr;
  int handle = 0;
  int16_t table = 0;
  // True only if CREATE TABLE and every INSERT succeeded; the first failure ends the fill.
  bool ok = false;
  std::unique_ptr<cvd::TCvdCompiler> compiler;
  std::unique_ptr<cvd::TCvdModuleRunner> runner;
};

void BM_CompiledJobOverTableToTextFile(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count; being
  // static, the table is filled only once, outside the timed loop.
  static TTableWorld world;
  if (!world.ok || world.table <= 0) {
    state.SkipWithError("no table");
    return;
  }
  if (cvd::jobs::CompileJobText(*world.compiler, ".REPORT\n.DATEN\n$($1:12) $($2:12) $($3:12) $($4:12) $($5:12)\n",
                                "bench.job") != 0) {
    state.SkipWithError("job does not compile");
    return;
  }
  cvd::printout::testing::TFixedCellHooks cells;
  cells.PageWidth = 800;
  // The output below keeps only the address of this object, so it has to outlive the loop.
  const cvd::printout::TPrintHooks hooks = cells.Hooks();
  for (auto _ : state) {
    cvd::jobs::TJobOutput output;
    output.Hooks = &hooks;
    output.OutputFile = (Dir() / "compiled.txt").string();
    if (cvd::jobs::PrintJob(*world.compiler, *world.runner, {}, output) != 0) state.SkipWithError("job failed");
  }
}
BENCHMARK(BM_CompiledJobOverTableToTextFile)->Unit(benchmark::kMillisecond);

void BM_Sqlite3ShellColumnModeToFile(benchmark::State& state) {
  const std::string db = (Dir() / "rows.db").string();
  // A repeated call in the same process finds the database and skips the load.
  if (!std::filesystem::exists(db)) {
    const std::string sql = (Dir() / "rows.sql").string();
    std::ofstream f(sql);
    // One transaction around the inserts spares a commit for each row.
    f << "create table t(a,b,c,d,e);\nbegin;\n";
    for (int i = 0; i < kRows; ++i) {
      f << "insert into t values(";
      for (int c = 1; c <= 5; ++c) f << (c > 1 ? "," : "") << "'" << Cell(i, c) << "'";
      f << ");\n";
    }
    f << "commit;\n";
    // Flushes the buffered end of the script before the shell reads it.
    f.close();
    if (std::system(("sqlite3 '" + db + "' < '" + sql + "'").c_str()) != 0) state.SkipWithError("sqlite3");
  }
  const std::string cmd =
      "sqlite3 -cmd '.mode column' '" + db + "' 'select a,b,c,d,e from t' > '" + (Dir() / "sqlite.txt").string() + "'";
  for (auto _ : state) {
    // Each iteration includes starting the shell and sqlite3. Their CPU time is spent in child
    // processes, outside the benchmark's own CPU figure, so wall time is the one to compare.
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sqlite3 failed");
  }
}
BENCHMARK(BM_Sqlite3ShellColumnModeToFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
