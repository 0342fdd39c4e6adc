// The job run entry point: output opened, job run, output closed.
#include "modules/printout/job_run.h"

#include <cstdlib>

namespace cvd::printout {

// Carries one job from request to page count: the output gets its hooks, flags and settings, is
// opened, and a local executor runs the rows before the output is closed.
int RunJob(TJobRunRequest& request) {
  if (!request.Out) return kErrOutputFormat;
  TCvdPrintOut& out = *request.Out;
  out.SetHooks(request.Hooks != nullptr ? *request.Hooks : TPrintHooks{});
  out.JobFlags() = request.Flags;
  out.Settings() = request.Settings;
  if (const int rc = out.OpenOutput(request.OutputKind, request.OutputFile); rc != 0) return std::abs(rc);
  TJobExecutor exec(out);
  for (int s = 0; s < 9; ++s) exec.HasSection[s] = request.HasSection[s];
  exec.RunSectionCode = request.RunSection;
  exec.GroupValue = request.GroupValue;
  exec.SystemVariable = request.SystemVariable;
  int rc = 0;
  try {
    rc = exec.Run(request.Rows);
  } catch (...) {
    // The executor is a local, so the longer-lived output must not keep a pointer to it.
    out.SetSite(nullptr);
    // A second failure while closing is swallowed so that the first one reaches the caller.
    try {
      out.CloseOutput();
    } catch (...) {
    }
    throw;
  }
  request.Pages = exec.Pages();
  out.SetSite(nullptr);
  out.CloseOutput();
  return rc;
}

}  // namespace cvd::printout
