// What the runtime frame knows about a project's job or report, put into
// the run of the print paths (print_run.h), which takes it to the preview,
// the printer or a file.
//
// A job runs in the scripting session over the tables of the project, its
// table the primary one; with the active data window's table it runs over
// that window's table, from its position and over its marks. As HTML it
// runs in the print output's HTML mode into the file, whatever the file's
// name ends with.
// A report is prepared over clones of the project's tables (its table the
// primary one; its expressions go to its table's program module, which
// sees the clones' cursors).
//
// Failures raise: std::runtime_error with the user's text (a report's from
// its set-up, inside the run that shows it).
#pragma once

#include "app/reports/preview/print_run.h"
#include "app/shell/lifecycle/project_lifecycle.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::shell {

class TLmxElementRuns {
 public:
  TLmxElementRuns(TLmxProjectLifecycle& life, ui::IPromptService& prompts) : life_(life), prompts_(prompts) {}

  // Bound: the table of the active data window (may be null). The request
  // holds on to the life cycle and the tables until it has run.
  reports::TPrintRunRequest JobRequest(TLmxProjectJob& job, data::TCvdTable* bound);
  reports::TPrintRunRequest ReportRequest(TLmxProjectReport& report);

 private:
  TLmxProjectLifecycle& life_;
  ui::IPromptService& prompts_;
};

}  // namespace cvd::shell
