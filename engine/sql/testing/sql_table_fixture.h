// The SQL tests' table fixture (sql_table_world.h) on the session double
// over real tables: the SQL layer's own tests need no session layer.
#pragma once

#include "engine/language/interpreter/testing/language_table_session.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/sql/testing/sql_table_world.h"

namespace cvd::test {

using SqlTableTest = TSqlTableTestOn<TLanguageTableTest<TCvdRuntimeLanguageFactory>>;

}  // namespace cvd::test
