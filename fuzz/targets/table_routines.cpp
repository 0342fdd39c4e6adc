// The database routines of the table group over arbitrary argument code:
// the first byte says whether the interpreter runs (so that the routines
// act on the table) and whether strict types are on; the rest follows the
// group byte 0xCB as the routine's code byte and its arguments. The world
// is fixed and made once: a small in-memory table in the default context,
// an Integer, a Real and a Bit array, and a scalar. Routines that act
// change the table; that is part of what is walked.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/foundation/session/services.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/language/routines/routines.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/values/mello_types.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd {
namespace {

TCvdArrayHeader VectorOf(int32_t bound, int32_t elementSize) {
  TCvdArrayHeader h;
  h.DimensionCount = 1;
  h.Bounds[0] = bound;
  h.ElementSize = elementSize;
  h.ByteSize = elementSize == 0 ? (bound + 8) / 8 : (bound + 1) * elementSize;
  return h;
}

struct TTableWorld {
  TTableWorld() {
    RegisterLanguageRoutines();
    RegisterLanguageFactory(&factory);
    services = std::make_unique<TCvdServices>(TCvdSessionHandle{6});
    services->AttachSolver(factory.CreateSolver(*services));
    session = std::make_unique<test::TTestSessionContext>(*services);
    services->SetSessionContext(session.get());
    constexpr uint32_t kNullable = kcfNullIndicator | kcfNullable;
    table = std::make_unique<test::TMemoryRelation>(*services, 4, "Fuzz.dat");
    table->AddColumnPrototype(std::make_unique<TCvdRecordIdColumnDef>("Nr", "", 0u, ctAutoInc));
    table->AddColumnPrototype(std::make_unique<TCvdStringColumnDef>("Name", 20, kNullable, ctString));
    table->AddColumnPrototype(std::make_unique<TCvdNumberColumnDef>("Qty", 0, kNullable, ctLongInt));
    (void)table->Open(false);
    table->SetAccessMode(kamRights);
    session->Register(1, *table);
    std::vector<uint8_t> record(table->GetRecordSize());
    for (int i = 1; i <= 5; ++i) {
      table->InitRecord(record.data());
      table->PutStringValue(record.data(), 2, false, "Zeile");
      table->PutIntegerValue(record.data(), 3, false, i * 7);
      table->AppendRecord(record.data());
    }
    accessor = std::make_unique<TCvdAccessor>(*services, "Fuzz", 1);
    context = std::make_unique<TCvdDbContext>(session.get(), *accessor);
    session->defaultContext = context.get();
    (void)accessor->First();
    solver = dynamic_cast<TCvdCoreSolver*>(services->Solver());
    auto& variables = dynamic_cast<TCvdLanguageVariables&>(services->Variables());
    variables.InitSystemVariables();
    variables.DeclareVariable("i", false, mtInteger);
    variables.DeclareArray("a", false, VectorOf(7, 8), mtInteger);
    variables.DeclareArray("r", false, VectorOf(63, 8), mtFloat);
    variables.DeclareArray("b", false, VectorOf(15, 0), mtBit);
  }

  test::TInterpreterFactory factory;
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
  static cvd::TTableWorld world;
  if (size == 0) return 0;
  cvd::TCvdCoreSolver& solver = *world.solver;
  solver.Running = (data[0] & 1) != 0;
  solver.SetStrictTypes((data[0] & 2) != 0);
  std::string code = "\xCB";
  code.append(reinterpret_cast<const char*>(data + 1), size - 1);
  cvd::TCvdVariant value;
  int32_t position = 1;
  uint16_t level = 0;
  (void)solver.Evaluate(0, code, position, 3, value, level);
  solver.Running = false;
  if (static_cast<size_t>(position) > code.size() + 1) __builtin_trap();
  return 0;
}
