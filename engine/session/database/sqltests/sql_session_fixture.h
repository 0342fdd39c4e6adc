// The SQL tests' table fixture (one level-4 table "T" and the
// parse-prepare-evaluate helpers) on a real local session, for the tests of
// SQL through the session: SQL sessions, DDL, integrity.
#pragma once

#include "engine/language/runtime/language_runtime.h"
#include "engine/session/core/local_session.h"
#include "engine/session/testing/test_session.h"
#include "engine/sql/testing/sql_table_world.h"

namespace cvd::test {

using SqlTableTest =
    TSqlTableTestOn<cvd::testing::TLocalSessionTest<TCvdRuntimeLanguageFactory>>;

}  // namespace cvd::test
