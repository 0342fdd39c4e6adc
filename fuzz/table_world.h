// The small world the language's fuzz targets evaluate code in: a session
// context with one in-memory table (Nr AutoInc, Name String, Qty LongInt;
// three rows) under handle 1, an accessor on it as the default context,
// and the interpreter of a test language factory. Made once per target.
#pragma once

#include <memory>
#include <vector>

#include "engine/foundation/session/services.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/interpreter/tests/interpreter_fixture.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::fuzz {

struct TFuzzTableWorld {
  explicit TFuzzTableWorld(TCvdSessionHandle sessionHandle) {
    engine.Add<TCvdLanguageFactory>(factory);
    services = std::make_unique<TCvdServices>(sessionHandle, &engine);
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
    table->maintainIndexes = true;
    session->Register(1, *table);
    std::vector<uint8_t> record(table->GetRecordSize());
    for (int i = 1; i <= 3; ++i) {
      table->InitRecord(record.data());
      table->PutStringValue(record.data(), 2, false, "Zeile");
      table->PutIntegerValue(record.data(), 3, false, i * 7);
      table->AppendRecord(record.data());
    }
    accessor = std::make_unique<TCvdAccessor>(*services, "Fuzz", 1);
    context = std::make_unique<TCvdDbContext>(session.get(), *accessor);
    session->defaultContext = context.get();
    (void)accessor->First();
    solver = services->LanguagePart<TCvdCoreSolver>();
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

}  // namespace cvd::fuzz
