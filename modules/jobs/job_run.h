// The run of a compiled job: its sections through the module interpreter,
// its data loops over the rows of its tables (in the order of the key
// fields when it has them), its print, dot and font statements onto a
// print output, and the way from a job text to a program file and back
// (compiled, written, then loaded through the checked loader).
//
// A job's expressions run in the compiler's database context; a compiler
// without one gets a context of every open relation for the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "modules/printout/print_hooks.h"

namespace cvd {
class TCvdCompiler;
class TCvdModuleRunner;
class TCvdDbContext;
}  // namespace cvd

namespace cvd::jobs {

struct TJobOutput {
  int OutputKind = 0;                            // 4 HTML, any other value plain text
  std::string OutputFile;                        // empty: the print routines
  const printout::TPrintHooks* Hooks = nullptr;  // the host's routines; none: the defaults
  int MaxPages = 0;                              // 0: no limit; else the run stops after it
  int Pages = 0;                                 // pages begun (filled by the run)
};

// Text as a job, the only module of the compiler's program (which is reset
// first). 0 or the positive error, positioned in the first-error record.
int16_t CompileJobText(TCvdCompiler& compiler, std::string_view text, std::string_view name);

// Compiles the job file FileName (".job" or ".txt") and writes its program
// file beside it, the extension replaced by ".dbj"; the compiler's program
// is set aside meanwhile and comes back unchanged. DbjFile receives the
// name written. 0 or the positive error.
int16_t CompileJobFile(TCvdCompiler& compiler, std::string_view fileName, std::string& dbjFile);

// Runs the job module of the compiler's program whose file name is Name
// (empty: its first job). 0, or the positive error that stopped the job
// (20 when there is no such job; 3 when the output file cannot be made).
int16_t PrintJob(TCvdCompiler& compiler, TCvdModuleRunner& runner, std::string_view name, TJobOutput& output);

// The module API's job run: the run state saved, Context installed, the
// debugger asked to pause first when PauseAtStart; JobFile a job text (made
// a program file first), a program file (loaded for the run), or the name
// of a job of the program. 0 or the positive error.
int16_t RunJob(TCvdCompiler& compiler, TCvdModuleRunner& runner, std::string_view jobFile, TJobOutput& output,
               bool pauseAtStart, TCvdDbContext* context);

}  // namespace cvd::jobs
