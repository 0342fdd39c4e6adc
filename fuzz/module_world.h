// The fixed world of the module fuzz targets: one engine, one session on a
// fresh directory database with a small table, a module compiler and its
// runner, made once per process. Runs are bounded by a step limit, so code
// that loops for ever still ends.
#pragma once

#include <memory>
#include <string>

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
#include "modules/compiler/module_compiler.h"
#include "modules/runtime/module_runner.h"

namespace cvd::fuzz {

struct TModuleWorld {
  TModuleWorld() {
    auto owned = std::make_unique<TCvdLocalSession>();
    session = owned.get();
    handle = Sessions().Add(std::move(owned));
    session->Open(static_cast<TCvdSessionHandle>(handle), engine.Parts());
    CreateDatabase(*session, 0, dir.EngineName(), true, kNoEncryption, u"");
    session->DatabasePath = dir.EngineName();
    OpenDatabase(*session);
    TCvdDatabaseSqlSession sql(*session);
    for (const char16_t* text : {u"CREATE TABLE t (n INTEGER, s VARCHAR(10))",
                                 u"INSERT INTO t VALUES (1, 'a')", u"INSERT INTO t VALUES (2, 'b')"}) {
      TCvdStatement statement(sql);
      if (statement.Parse(text) == 0 && statement.Prepare() >= 0) statement.Execute();
    }
    compiler = std::make_unique<TCvdCompiler>(*session);
    runner = std::make_unique<TCvdModuleRunner>(*compiler);
    runner->StepLimit = 20000;
    // A script's Compile writes a program file beside any module it names:
    // code nobody wrote must not write files wherever it likes.
    {
      TCvdModuleHooks hooks = compiler->Solver().ModuleHooks();
      hooks.OnCompileModule = nullptr;
      compiler->Solver().SetModuleHooks(std::move(hooks));
    }
  }
  // Runs the program under the step limit. The library procedures it
  // declared go first: code nobody wrote must not call into the C library.
  void Run() {
    if (auto* external = session->Services().LanguagePart<TCvdExternalCalls>()) {
      external->Clear();
    }
    TCvdVariant result;
    (void)runner->Run(result);
  }
  ~TModuleWorld() {
    runner.reset();
    compiler.reset();
    Sessions().Remove(handle);
  }

  testing_support::TTempDirectory dir;
  TCvdEngine engine;
  TCvdLocalSession* session = nullptr;
  int handle = 0;
  std::unique_ptr<TCvdCompiler> compiler;
  std::unique_ptr<TCvdModuleRunner> runner;
};

inline TModuleWorld& ModuleWorld() {
  static TModuleWorld world;
  return world;
}

}  // namespace cvd::fuzz
