// INSERT, UPDATE and DELETE: each writes to one table under the write
// lock its statement takes and reports the number of rows it changed.
// UPDATE and DELETE with a row selection, and INSERT with a query source,
// run that query as their subcommand.
#pragma once

#include <memory>

#include "engine/sql/exec/command_objects.h"
#include "engine/sql/statement/write_nodes.h"

namespace cvd {

class TCvdWriteCommand : public TCvdDmlCommand {
 public:
  using TCvdDmlCommand::TCvdDmlCommand;
  int16_t OpenTables() override;
  int32_t Execute() override;
};

class TCvdInsertCommand final : public TCvdWriteCommand {
 public:
  TCvdInsertCommand(TCvdSqlSession& session, std::unique_ptr<TCvdSqlCommand> node);
  int16_t Split() override;
  void BindSplitNames() override;
  int16_t OpenTables() override;
  int32_t Execute() override;
};

class TCvdUpdateCommand final : public TCvdWriteCommand {
 public:
  using TCvdWriteCommand::TCvdWriteCommand;
  int16_t Split() override;
  void BindSplitNames() override;
  int32_t Execute() override;
};

class TCvdDeleteCommand final : public TCvdWriteCommand {
 public:
  using TCvdWriteCommand::TCvdWriteCommand;
  int16_t Split() override;
  void BindSplitNames() override;
  int32_t Execute() override;
};

}  // namespace cvd
