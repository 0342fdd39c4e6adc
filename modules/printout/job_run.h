// The entry point a host (the module API) runs a job's print output
// through: the output is opened (a file, or the print routines when no
// file is named), the run's routines are the host's (the request's Hooks),
// the job runs over its rows, and the output is closed on every path.
#pragma once

#include <string>

#include "modules/printout/job_executor.h"
#include "modules/printout/print_out.h"

namespace cvd::printout {

struct TJobRunRequest {
  TCvdPrintOut* Out = nullptr;      // borrowed; the session's print output
  int OutputKind = 0;               // 4 HTML, any other value plain text
  std::string OutputFile;           // empty: the print routines
  const TPrintHooks* Hooks = nullptr;  // the host's routines; none: the defaults
  TJobFlags Flags;                  // the compiled job's flag block
  TPrintSettings Settings;          // and its settings block
  bool HasSection[9] = {};
  TJobExecutor::TSectionRunner RunSection;
  TJobExecutor::TRowSource Rows;    // none: the job has no data loop
  TJobExecutor::TGroupValue GroupValue;
  std::function<void(int index, int64_t value)> SystemVariable;
  // Filled in by the run:
  int Pages = 0;
};

// 0, the error that stopped the job, or the output's failure: 3 when the
// file cannot be made, the negated answer of the document start otherwise.
int RunJob(TJobRunRequest& request);

}  // namespace cvd::printout
