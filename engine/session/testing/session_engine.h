// Test-only: the engine of the session layer's tests, composed as the real
// one is from the layers below the session (the native and SQL dialects,
// the tables' full-text list, the SQL processor's link plans, the recovery
// of structure changes, the sessions' wait line for tables) with the test's
// language factory in place of the runtime one, so that a test chooses its
// language double.
#pragma once

#include "engine/foundation/session/engine_parts.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/language/interpreter/native_dialect.h"
#include "engine/session/core/local_session.h"
#include "engine/session/database/alter_table.h"
#include "engine/sql/exec/query_plan.h"
#include "engine/sql/expr/sql_dialect.h"
#include "engine/storage/fulltext/table_fulltext_list.h"
#include "engine/storage/record/calculation.h"
#include "engine/storage/table/table_fulltext.h"
#include "engine/storage/txn/lock_file.h"

namespace cvd::testing {

class TSessionTestEngine {
 public:
  // Factory is not owned and outlives the engine.
  explicit TSessionTestEngine(TCvdLanguageFactory& factory) {
    RegisterNativeDialect(dialects_);
    AddSqlDialect(dialects_);
    parts_.Add<TCvdLanguageFactory>(factory);
    parts_.Add(dialects_);
    parts_.Add(fullText_);
    parts_.Add(linkPlans_);
    parts_.Add(recovery_);
    parts_.Add(lockWaits_);
  }
  TSessionTestEngine(const TSessionTestEngine&) = delete;
  TSessionTestEngine& operator=(const TSessionTestEngine&) = delete;

  // A test may add, replace or remove parts before its sessions use them.
  TCvdEngineParts& Parts() { return parts_; }
  TCvdDialectRegistry& Dialects() { return dialects_; }

 private:
  TCvdDialectRegistry dialects_;
  TCvdTableFullTextFactory fullText_{&NewTableFullTextList};
  TCvdLinkPlanMaker linkPlans_{&NewQueryLinkPlan};
  TCvdTableChangeRecovery recovery_{&RecoverTableChange};
  TCvdLockWaitQueues lockWaits_;
  TCvdEngineParts parts_;
};

}  // namespace cvd::testing
