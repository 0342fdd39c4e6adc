#include "engine/sql/exec/query_command.h"

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/relation/relation.h"

namespace cvd {

TCvdQuery::TCvdQuery(TCvdSqlSession& session, std::unique_ptr<TCvdSqlCommand> node)
    : TCvdDmlCommand(session, std::move(node)) {}

TCvdQuery::~TCvdQuery() = default;

TCvdDbContext* TCvdQuery::GetContext() { return Context.get(); }

int16_t TCvdQuery::BuildResult() { return -kErrNotSupported; }

int16_t TCvdQuery::OpenTables() { return -kErrNotSupported; }

int16_t TCvdQuery::Complete() { return -kErrNotSupported; }

int32_t TCvdQuery::Execute() { return -kErrNotSupported; }

int16_t TCvdQuery::Unprepare() { return TCvdDmlCommand::Unprepare(); }

uint16_t TCvdQuery::ResultHandle() const noexcept {
  return Result == nullptr ? 0 : Result->Handle();
}

}  // namespace cvd
