// TCvdEngine: the composition root of the kernel. It owns one of every
// registry the layers below declare and lists each among its parts
// (TCvdEngineParts), where the layers find their own through the services
// of a session:
//   TCvdLanguageFactory      the runtime language (symbol store, compiler,
//                            interpreter) of every session's services
//   TCvdDialectRegistry      dialect 0 the engine language, 1 SQL: the
//                            expressions of tables' defaults, computed
//                            columns and checks
//   TCvdTableFullTextFactory the full-text list of every table
//   TCvdLinkPlanMaker        the SQL processor's plans of link chains
//   TCvdTableChangeRecovery  the recovery of a structure change that died
//                            half-way, run before a table opens
//   TCvdSqlFilterTranslator  the SQL processor's translation of cursor
//                            filters written in SQL
//   TCvdLockWaitQueues       the order in which the engine's sessions wait
//                            for a table
// The keyword-link search has no second implementation: without a part of
// its own tables use the keyword links' own search.
//
// A program builds one engine and opens its sessions on Parts(); two
// engines in one process share nothing but what the process shares anyway
// (the table of compound files opened shared, object class ids).
//
// Invariant: the engine outlives every session opened on it. Parts are
// complete when the constructor returns; Parts() is only read afterwards,
// from any thread.
#pragma once

#include "engine/foundation/session/engine_parts.h"
#include "engine/language/runtime/language_runtime.h"
#include "engine/session/core/local_session.h"
#include "engine/sql/expr/sql_filter_translator.h"
#include "engine/storage/record/calculation.h"
#include "engine/storage/table/table_fulltext.h"
#include "engine/storage/txn/lock_file.h"

namespace cvd {

class TCvdEngine {
 public:
  TCvdEngine();
  TCvdEngine(const TCvdEngine&) = delete;
  TCvdEngine& operator=(const TCvdEngine&) = delete;

  const TCvdEngineParts& Parts() const { return parts_; }
  // For a program that lists parts of the layers above (the data
  // exchange's external tables, for one) before it opens any session.
  TCvdEngineParts& Parts() { return parts_; }
  TCvdLanguageRegistry& LanguageRegistry() noexcept { return language_.Registry(); }

 private:
  TCvdRuntimeLanguageFactory language_;
  TCvdDialectRegistry dialects_;
  TCvdTableFullTextFactory fullText_;
  TCvdLinkPlanMaker linkPlans_;
  TCvdTableChangeRecovery tableRecovery_;
  TCvdSqlCursorFilterTranslator sqlFilters_;
  TCvdLockWaitQueues lockWaits_;
  TCvdEngineParts parts_;
};

}  // namespace cvd
