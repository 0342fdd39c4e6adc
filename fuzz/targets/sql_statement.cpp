// The SQL statement parser over any text; the body is shared with the
// statement tests.
#include "engine/sql/statement/tests/fuzz_sql_statement.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return cvd::FuzzSqlStatement(data, size);
}
