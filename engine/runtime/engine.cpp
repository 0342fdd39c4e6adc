// The engine object: its parts, made and listed once.
#include "engine/runtime/engine.h"

#include "engine/language/interpreter/native_dialect.h"
#include "engine/session/database/alter_table.h"
#include "engine/sql/exec/query_plan.h"
#include "engine/sql/expr/sql_dialect.h"
#include "engine/storage/fulltext/table_fulltext_list.h"

namespace cvd {

TCvdEngine::TCvdEngine()
    : fullText_{&NewTableFullTextList},
      linkPlans_{&NewQueryLinkPlan},
      tableRecovery_{&RecoverTableChange} {
  RegisterNativeDialect(dialects_);
  // Level-5 tables keep their expressions in SQL.
  AddSqlDialect(dialects_);
  parts_.Add<TCvdLanguageFactory>(language_);
  parts_.Add(dialects_);
  // Without it a table would take its full-text indexes for absent: their
  // definitions refused, their keys left behind by every record written.
  parts_.Add(fullText_);
  parts_.Add(linkPlans_);
  parts_.Add(tableRecovery_);
  // Without it a cursor answers every filter given in SQL as not executable.
  parts_.Add<TCvdSqlFilterTranslator>(sqlFilters_);
  // Without it the engine's sessions that wait for a table are served in
  // no order: a newcomer may pass one that waited long.
  parts_.Add(lockWaits_);
}

}  // namespace cvd
