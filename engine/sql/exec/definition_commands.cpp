#include "engine/sql/exec/definition_commands.h"

#include "engine/foundation/base/engine_error_codes.h"

namespace cvd {

int16_t TCvdCreateCommand::OpenTables() { return -kErrNotSupported; }
int32_t TCvdCreateCommand::Execute() { return -kErrNotSupported; }

int16_t TCvdAlterTableCommand::OpenTables() { return -kErrNotSupported; }
int32_t TCvdAlterTableCommand::Execute() { return -kErrNotSupported; }

int16_t TCvdUpdateIndexCommand::OpenTables() { return -kErrNotSupported; }
int32_t TCvdUpdateIndexCommand::Execute() { return -kErrNotSupported; }

int16_t TCvdDropCommand::OpenTables() { return -kErrNotSupported; }
int32_t TCvdDropCommand::Execute() { return -kErrNotSupported; }

}  // namespace cvd
