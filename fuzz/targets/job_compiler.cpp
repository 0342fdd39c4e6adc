// Job texts from outside: any bytes read as a job either give a positioned
// error or run onto fixed-cell routines over a fixed three-row table; the
// run ends, bounded by its rows (the reader stops it after 50 pages), and
// leaves the print output consistent.
#include <string>

#include "fuzz/fuzz_support.h"
#include "modules/printout/print_out.h"
#include "modules/printout/testing/fixed_cell_hooks.h"
#include "modules/printout/testing/job_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd::printout;
  std::u16string text;
  for (size_t i = 0; i < size; ++i) text.push_back(data[i]);
  const testing::TJobText job = testing::ReadJobText(text);
  if (job.Error != 0) {
    cvd::fuzz::Check(job.ErrorLine >= 1, "an error without its line");
    return 0;
  }
  TCvdPrintOut out;
  testing::TFixedCellHooks cells;
  cells.PageLength = 200;
  out.SetHooks(cells.Hooks());
  if (out.OpenOutput(0, "") != 0) return 0;
  const std::vector<std::vector<std::u16string>> rows = {
      {u"Apfel", u"Obst", u"1,50"}, {u"Birne", u"Obst", u"2,25"}, {u"M\u00f6hre", u"Gem\u00fcse", u"0,80"}};
  (void)testing::RunJobText(out, job, rows, 50);
  out.CloseOutput();
  cvd::fuzz::Check(out.IsConsistent(), "the print output is inconsistent after a run");
  cvd::fuzz::Check(out.OutputDepth == 0, "the output depth is left raised");
  return 0;
}
