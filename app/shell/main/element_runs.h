// The runs of a project's jobs and reports from the runtime frame.
//
// A job runs in the scripting session over the tables of the project, its
// table the primary one:
//   - with an output file of format 3 (HTML), in the print output's HTML
//     mode into that file, whatever its name ends with;
//   - with an output file of another format, onto the file renderer (format
//     1 DOS text, else Windows text);
//   - without an output file, straight onto the printer, the document
//     titled with the job's name.
// A report is read from its file, prepared by the report engine over clones
// of the project's tables (its table the primary one; its expressions go to
// its table's program module) and printed on the printer, the document
// titled with the report's title. "CorvoDB PDF" writes the document as a
// PDF file named after the title.
//
// Failures raise: std::runtime_error with the user's text.
#pragma once

#include <string>

#include "app/shell/lifecycle/project_lifecycle.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::shell {

class TLmxElementRuns {
 public:
  TLmxElementRuns(TLmxProjectLifecycle& life, ui::IPromptService& prompts) : life_(life), prompts_(prompts) {}

  // Format: the output format of SetOutputFile (0 .. 3); ignored without
  // an output file. Bound: the table of the active data window (may be
  // null); when it is the job's table the job runs over it, from its
  // position and over its marks.
  void RunJob(TLmxProjectJob& job, data::TCvdTable* bound, const std::string& outputFile, int format,
              const std::string& printer);
  void PrintReport(TLmxProjectReport& report, const std::string& printer);

 private:
  TLmxProjectLifecycle& life_;
  ui::IPromptService& prompts_;
};

}  // namespace cvd::shell
