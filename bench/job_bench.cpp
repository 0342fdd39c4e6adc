// A report job over 100,000 rows of five columns written to a text file
// through the job print output on fixed-cell routines, against the sqlite3
// shell writing the same columns of the same rows to a file in column
// mode, in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modules/printout/print_out.h"
#include "modules/printout/testing/fixed_cell_hooks.h"
#include "modules/printout/testing/job_text.h"

namespace {

constexpr int kRows = 100'000;

std::filesystem::path Dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("cvd_job_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::string Cell(int row, int column) {
  return "r" + std::to_string(row) + "c" + std::to_string(column) + (column % 2 ? "xyz" : "");
}

const std::vector<std::vector<std::u16string>>& Rows() {
  static const std::vector<std::vector<std::u16string>> rows = [] {
    std::vector<std::vector<std::u16string>> r(kRows);
    for (int i = 0; i < kRows; ++i)
      for (int c = 1; c <= 5; ++c) {
        const std::string s = Cell(i, c);
        r[i].emplace_back(s.begin(), s.end());
      }
    return r;
  }();
  return rows;
}

void BM_JobReportToTextFile(benchmark::State& state) {
  using namespace cvd::printout;
  const testing::TJobText job = testing::ReadJobText(u".REPORT\n.DATEN\n$(1:12) $(2:12) $(3:12) $(4:12) $(5:12)\n");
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

void BM_Sqlite3ShellColumnModeToFile(benchmark::State& state) {
  const std::string db = (Dir() / "rows.db").string();
  if (!std::filesystem::exists(db)) {
    const std::string sql = (Dir() / "rows.sql").string();
    std::ofstream f(sql);
    f << "create table t(a,b,c,d,e);\nbegin;\n";
    for (int i = 0; i < kRows; ++i) {
      f << "insert into t values(";
      for (int c = 1; c <= 5; ++c) f << (c > 1 ? "," : "") << "'" << Cell(i, c) << "'";
      f << ");\n";
    }
    f << "commit;\n";
    f.close();
    if (std::system(("sqlite3 '" + db + "' < '" + sql + "'").c_str()) != 0) state.SkipWithError("sqlite3");
  }
  const std::string cmd =
      "sqlite3 -cmd '.mode column' '" + db + "' 'select a,b,c,d,e from t' > '" + (Dir() / "sqlite.txt").string() + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sqlite3 failed");
  }
}
BENCHMARK(BM_Sqlite3ShellColumnModeToFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
