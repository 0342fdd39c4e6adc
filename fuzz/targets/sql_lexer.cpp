// The SQL lexer over any text; the body is shared with the SQL syntax tests.
#include "engine/sql/syntax/tests/fuzz_sql_lexer.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return cvd::FuzzSqlLexer(data, size);
}
