// Job texts from outside: any bytes compile as a job through the module
// compiler or give an error with its line; what compiles is verified and
// run onto fixed-cell routines over a fixed three-row table. The run ends:
// bounded by its rows, by a step limit for loops the text writes, and by a
// page limit of 50.
#include <cstdlib>
#include <memory>
#include <string_view>

#include "engine/foundation/session/session_list.h"
#include "engine/foundation/testing/temp_directory.h"
#include "engine/language/external/external_calls.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/runtime/engine.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/database.h"
#include "engine/session/database/sql_session.h"
#include "engine/session/database/table_maker.h"
#include "engine/sql/exec/statement.h"
#include "fuzz/fuzz_support.h"
#include "modules/compiler/module_compiler.h"
#include "modules/jobs/job_run.h"
#include "modules/printout/testing/fixed_cell_hooks.h"
#include "modules/runtime/module_runner.h"

namespace {

struct TJobWorld {
  TJobWorld() {
    using namespace cvd;
    auto owned = std::make_unique<TCvdLocalSession>();
    session = owned.get();
    handle = Sessions().Add(std::move(owned));
    session->Open(static_cast<TCvdSessionHandle>(handle), engine.Parts());
    CreateDatabase(*session, 0, dir.EngineName(), true, kNoEncryption, u"");
    session->DatabasePath = dir.EngineName();
    OpenDatabase(*session);
    TCvdDatabaseSqlSession sql(*session);
    for (const char16_t* text : {u"CREATE TABLE t (name VARCHAR(20), kind VARCHAR(20), price FLOAT)",
                                 u"INSERT INTO t VALUES ('Apfel', 'Obst', 1.5)",
                                 u"INSERT INTO t VALUES ('Birne', 'Obst', 2.25)",
                                 u"INSERT INTO t VALUES ('M\u00f6hre', 'Gem\u00fcse', 0.8)",
                                 // Indexes for the seeds' sortby keys.
                                 u"CREATE INDEX t_name ON t (name)", u"CREATE INDEX t_kind ON t (kind, name)"}) {
      TCvdStatement statement(sql);
      if (statement.Parse(text) == 0 && statement.Prepare() >= 0) statement.Execute();
    }
    table = session->FindOrOpenTable("t", kTableModeAllRights, "");
    compiler = std::make_unique<TCvdCompiler>(*session);
    runner = std::make_unique<TCvdModuleRunner>(*compiler);
    runner->StepLimit = 20000;
    // Code nobody wrote must not write program files wherever it likes.
    {
      cvd::TCvdModuleHooks hooks = compiler->Solver().ModuleHooks();
      hooks.OnCompileModule = nullptr;
      compiler->Solver().SetModuleHooks(std::move(hooks));
    }
    cells.PageLength = 200;
    hooks = cells.Hooks();
  }
  ~TJobWorld() {
    runner.reset();
    compiler.reset();
    cvd::Sessions().Remove(handle);
  }

  cvd::testing_support::TTempDirectory dir;
  cvd::TCvdEngine engine;
  cvd::TCvdLocalSession* session = nullptr;
  int handle = 0;
  int16_t table = 0;
  std::unique_ptr<cvd::TCvdCompiler> compiler;
  std::unique_ptr<cvd::TCvdModuleRunner> runner;
  cvd::printout::testing::TFixedCellHooks cells;
  cvd::printout::TPrintHooks hooks;
};

TJobWorld& World() {
  static TJobWorld world;
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TJobWorld& w = World();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  w.compiler->SetPrimaryRelation(static_cast<uint16_t>(w.table > 0 ? w.table : 0));
  const int16_t rc = cvd::jobs::CompileJobText(*w.compiler, text, "fuzz.job");
  cvd::fuzz::Check(w.compiler->IsConsistent(), "the compiler is inconsistent after a job text");
  if (rc != 0) {
    cvd::fuzz::Check(w.compiler->FirstError().Code != 0 && w.compiler->FirstError().Line != 0,
                     "a job error without its code or line");
    return 0;
  }
  cvd::fuzz::Check(cvd::VerifyStatementCode(w.compiler->Code().Bytes()), "a compiled job fails verification");
  (void)cvd::ListStatementCode(w.compiler->Code().Bytes());
  // Library procedures the text declared go first: code nobody wrote must
  // not call into the C library.
  if (auto* external = w.session->Services().LanguagePart<cvd::TCvdExternalCalls>()) {
    external->Clear();
  }
  w.runner->ResetSteps();
  cvd::jobs::TJobOutput output;
  output.Hooks = &w.hooks;
  output.MaxPages = 50;
  (void)cvd::jobs::PrintJob(*w.compiler, *w.runner, {}, output);
  cvd::fuzz::Check(output.Pages <= 52, "a job ran past its page limit");
  cvd::fuzz::Check(!w.session->ProgramStopped, "a job left the program stopped");
  return 0;
}
