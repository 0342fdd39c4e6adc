// A tiny expression dialect for storage tests, registered in place of the
// engine language or SQL in a small engine of the test's own. It knows just enough to drive defaults, computed
// columns and checks through the registry:
//   condition:   "$Col <op> N" with <op> one of > < = <>, or "true"/"false"
//   calculation: "N" (integer), "'text'" (string), "$Col" or "$Col + N"
// Columns are looked up by name in the column list given at registration and
// read from the record buffer with the codec. The dialect number decides
// IsSql, so a test sees which factory the registry chose.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/session/engine_parts.h"
#include "engine/foundation/session/services.h"
#include "engine/storage/record/calculation.h"
#include "engine/storage/record/column_defs.h"

namespace cvd::test_support {

// Puts the test dialect's factories for both dialect numbers into Registry,
// over Columns (not owned; must outlive every expression made) and Level.
void AddTestDialects(TCvdDialectRegistry& registry, const TCvdColumnDefs* columns, int16_t level);

// The engine of a storage test that makes expressions: a dialect registry
// with the test dialects, and services of that engine to make them with.
class TTestDialectEngine {
 public:
  TTestDialectEngine(const TCvdColumnDefs* columns, int16_t level);
  TTestDialectEngine(const TTestDialectEngine&) = delete;
  TTestDialectEngine& operator=(const TTestDialectEngine&) = delete;

  TCvdServices* Services() { return &services_; }

  TCvdDialectRegistry Dialects;
  TCvdEngineParts Parts;

 private:
  TCvdServices services_{1, &Parts};
};

// The column's integer value in Buffer; throws when the name is unknown.
int64_t ReadIntegerColumn(const TCvdColumnDefs& columns, const std::string& name,
                          const uint8_t* buffer, int16_t level);

}  // namespace cvd::test_support
