#include "engine/sql/exec/write_commands.h"

#include "engine/foundation/base/engine_error_codes.h"

namespace cvd {

int16_t TCvdWriteCommand::OpenTables() { return -kErrNotSupported; }
int32_t TCvdWriteCommand::Execute() { return -kErrNotSupported; }

TCvdInsertCommand::TCvdInsertCommand(TCvdSqlSession& session, std::unique_ptr<TCvdSqlCommand> node)
    : TCvdWriteCommand(session, std::move(node)) {}
int16_t TCvdInsertCommand::Split() { return 0; }
void TCvdInsertCommand::BindSplitNames() {}
int16_t TCvdInsertCommand::OpenTables() { return -kErrNotSupported; }
int32_t TCvdInsertCommand::Execute() { return -kErrNotSupported; }

int16_t TCvdUpdateCommand::Split() { return 0; }
void TCvdUpdateCommand::BindSplitNames() {}
int32_t TCvdUpdateCommand::Execute() { return -kErrNotSupported; }

int16_t TCvdDeleteCommand::Split() { return 0; }
void TCvdDeleteCommand::BindSplitNames() {}
int32_t TCvdDeleteCommand::Execute() { return -kErrNotSupported; }

}  // namespace cvd
