// CREATE TABLE, CREATE [UNIQUE] INDEX, CREATE FULLTEXTINDEX, ALTER TABLE,
// UPDATE INDEX and DROP. They are left out of their statement's lock lists
// and take the exclusive access they need themselves.
//
// Each command turns its definition node into calls of the session (tables
// made, restructured, deleted) and of the table (indexes and full-text
// indexes made, rebuilt, dropped). OpenTables opens the table the command
// works on (not for CREATE TABLE, whose table does not exist yet); Execute
// finds it again by name and does the whole definition again on every run.
//
// Results of Execute: 0 (or what the session answered), else a negative
// code with the error recorded in the services context: -14 CREATE TABLE
// failed, -50 the table of an index creation cannot be opened, -1 the
// table is not an open engine table, -60 with error 14 an ALTER names a
// column the table lacks (the table stays as it was) and -60 for a failed
// rebuild or drop, -16 with error 6 no index of that name, -52 a node no
// definition command knows.
#pragma once

#include <cstdint>
#include <vector>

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

// The column changes of an ALTER TABLE, in the statement's order, on the
// column records of a table (each naming its source column; an added one
// 0) for a table of Level. 0, or -60 with error 14 recorded for a change
// whose column is not there (the records are then of no use).
int16_t ApplyColumnChanges(TCvdSqlSession& session, const TCvdSqlAlterTableCommand& node,
                           int level, std::vector<TCvdFieldSpec>& columns);

}  // namespace cvd
