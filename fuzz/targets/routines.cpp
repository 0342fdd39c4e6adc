// The routine groups of the language library over arbitrary code: the
// first byte picks the mode (0..3) and whether the code is walked as a
// condition (bit 4, mode 1 standing for 2); the rest is the code. Every
// routine of the library is registered, so group bytes reach the text-file,
// string-position and record-set entries with whatever follows them. The
// running flag stays clear, so no file or directory is touched; the
// record-set routines, which run in mode 3 whatever the flag, walk a small
// in-memory table of the default context.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/session/services.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/language/routines/routines.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd {
namespace {

struct TRoutineWorld {
  TRoutineWorld() {
    InstallLanguageRoutines(factory.registry);
    engine.Add<TCvdLanguageFactory>(factory);
    services = std::make_unique<TCvdServices>(TCvdSessionHandle{6}, &engine);
    services->AttachSolver(factory.CreateSolver(*services));
    session = std::make_unique<test::TTestSessionContext>(*services);
    services->SetSessionContext(session.get());
    table = std::make_unique<test::TMemoryRelation>(*services, 4, "Fuzz.dat");
    table->AddColumnPrototype(
        std::make_unique<TCvdStringColumnDef>("Name", 20, kcfNullIndicator | kcfNullable, ctString));
    table->AddColumnPrototype(std::make_unique<TCvdNumberColumnDef>("Qty", 0, 0u, ctLongInt));
    (void)table->Open(false);
    table->SetAccessMode(kamRights);
    session->Register(1, *table);
    std::vector<uint8_t> record(table->GetRecordSize());
    for (int i = 1; i <= 3; ++i) {
      table->InitRecord(record.data());
      table->PutStringValue(record.data(), 1, false, i == 2 ? "Bonn" : "Zeile");
      table->PutIntegerValue(record.data(), 2, false, i * 7);
      table->AppendRecord(record.data());
    }
    accessor = std::make_unique<TCvdAccessor>(*services, "Fuzz", 1);
    context = std::make_unique<TCvdDbContext>(session.get(), *accessor);
    session->defaultContext = context.get();
    (void)accessor->First();
    solver = services->LanguagePart<TCvdCoreSolver>();
    services->LanguagePart<TCvdLanguageVariables>()->InitSystemVariables();
  }

  test::TInterpreterFactory factory;
  // The target's engine: its language only.
  TCvdEngineParts engine;
  std::unique_ptr<TCvdServices> services;
  std::unique_ptr<test::TTestSessionContext> session;
  std::unique_ptr<test::TMemoryRelation> table;
  std::unique_ptr<TCvdAccessor> accessor;
  std::unique_ptr<TCvdDbContext> context;
  TCvdCoreSolver* solver = nullptr;
};

}  // namespace
}  // namespace cvd

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static cvd::TRoutineWorld world;
  if (size == 0) return 0;
  cvd::TCvdCoreSolver& solver = *world.solver;
  solver.Running = false;
  const std::string_view code(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto mode = static_cast<uint8_t>(data[0] & 3);
  uint16_t level = 0;
  if ((data[0] & 0x10) != 0) {
    uint16_t error = 0;
    (void)solver.EvaluateCondition(0, code, mode == 1 ? 2 : mode, error, level);
    return 0;
  }
  cvd::TCvdVariant value;
  int32_t position = 1;
  (void)solver.Evaluate(0, code, position, mode, value, level);
  if (static_cast<size_t>(position) > code.size() + 1) __builtin_trap();
  return 0;
}
