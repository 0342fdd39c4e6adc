// The SQL expression and condition parser over any text; the body is shared
// with the SQL expression tests.
#include "engine/sql/expr/tests/fuzz_sql_expression.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return cvd::FuzzSqlExpression(data, size);
}
