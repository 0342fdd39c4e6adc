// CREATE TABLE, CREATE [UNIQUE] INDEX, CREATE FULLTEXTINDEX, ALTER TABLE,
// UPDATE INDEX and DROP. They are left out of their statement's lock lists
// and take the exclusive access they need themselves.
#pragma once

#include "engine/sql/exec/command_objects.h"
#include "engine/sql/statement/definition_nodes.h"

namespace cvd {

class TCvdCreateCommand final : public TCvdDdlCommand {
 public:
  using TCvdDdlCommand::TCvdDdlCommand;
  int16_t OpenTables() override;
  int32_t Execute() override;
};

class TCvdAlterTableCommand final : public TCvdDdlCommand {
 public:
  using TCvdDdlCommand::TCvdDdlCommand;
  int16_t OpenTables() override;
  int32_t Execute() override;
};

class TCvdUpdateIndexCommand final : public TCvdDdlCommand {
 public:
  using TCvdDdlCommand::TCvdDdlCommand;
  int16_t OpenTables() override;
  int32_t Execute() override;
};

class TCvdDropCommand final : public TCvdDdlCommand {
 public:
  using TCvdDdlCommand::TCvdDdlCommand;
  int16_t OpenTables() override;
  int32_t Execute() override;
};

}  // namespace cvd
