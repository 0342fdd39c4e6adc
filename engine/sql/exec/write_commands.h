// INSERT, UPDATE and DELETE: each writes to one table under the write
// lock its statement takes and reports the number of rows it changed.
// UPDATE and DELETE with a row selection, and INSERT with a query source,
// run that query as their subcommand.
//
// The write target. Every command holds a context with one accessor,
// "WriteCommand_Base", on the relation its node names. Without a row
// selection that is the table itself; with one, Bind renames the node to
// the selecting query's result set, whose rows are record numbers of the
// table: editing and deleting through it act on the table's records, and
// the statement's write lock on it reaches the table.
//
// Results of Execute: the rows written or deleted, or a negative code with
// the engine error recorded in the session's services context:
//   -1   the target relation is not open
//   -10  INSERT ... SELECT names a column the target does not have (50)
//   -25  UPDATE: a record could not be written or a value was refused
//   -31  UPDATE: a record could not be put into edit mode
//   -60  DELETE failed (the relation's error with the table name)
//   otherwise the failing operation's own negated code.
// Prepare answers -64 (error 57) for a VALUES list that does not fit the
// column list. Rows written before a failure stay written.
//
// Thread-safety: a command belongs to one statement on one thread.
#pragma once

#include <memory>
#include <string>

#include "engine/sql/exec/command_objects.h"
#include "engine/sql/statement/write_nodes.h"

namespace cvd {

class TCvdAccessor;

class TCvdWriteCommand : public TCvdDmlCommand {
 public:
  // The access the write target is opened with.
  static constexpr uint16_t kWriteAccessMode = 0xF8FF;

  using TCvdDmlCommand::TCvdDmlCommand;
  // Opens the node's relation and builds the context with the
  // "WriteCommand_Base" accessor: 0 or the open's negative code.
  int16_t OpenTables() override;
  TCvdWriteCommand* AsWrite() noexcept override { return this; }
  // Runs the subcommands; an engine failure there is recorded and its
  // negated code answered.
  int32_t Execute() override;
  // The handle of the relation the command writes, for the statement's
  // write lock: the one the last run wrote while the session still holds
  // it, else found by name; 0 when none is open under the name.
  int16_t WrittenHandle();
  // Lets the target accessor fall quiet between runs, from now on and in
  // every later preparation (the statement asks it of the writes of a
  // text of several statements).
  void QuietBetweenRuns();

 protected:
  // The accessor of the node's relation in the context, found by the name
  // the node holds now; nullptr (error recorded) when it is not open. Found
  // by name once per preparation: later runs take it again while the
  // session still holds the same relation under its handle.
  TCvdAccessor* TargetAccessor();
  // The target accessor listens to its table's notices while a run uses
  // it; after QuietBetweenRuns it hears none between runs: in a text of
  // many statements the others' writes then need not tell it, and each
  // write costs the same however many stand before it and after.
  class TListeningScope {
   public:
    TListeningScope(TCvdWriteCommand& command, TCvdAccessor& accessor);
    ~TListeningScope();
    TListeningScope(const TListeningScope&) = delete;
    TListeningScope& operator=(const TListeningScope&) = delete;

   private:
    TCvdWriteCommand& command_;
    TCvdAccessor& accessor_;
  };
  // The table the statement names (the node names the selection's result
  // set once Bind has run), for the messages.
  const std::u16string& TableName() const {
    return tableName_.empty() ? Node->TableName : tableName_;
  }
  void KeepTableName() {
    if (tableName_.empty()) tableName_ = Node->TableName;
  }

 private:
  std::u16string tableName_;
  bool quietBetweenRuns_ = false;
  TCvdAccessor* target_ = nullptr;
  uint16_t targetHandle_ = 0;
  const void* targetRelation_ = nullptr;
};

class TCvdInsertCommand final : public TCvdWriteCommand {
 public:
  TCvdInsertCommand(TCvdSqlSession& session, std::unique_ptr<TCvdSqlCommand> node);
  int16_t Split() override;
  void BindSplitNames() override;
  int16_t OpenTables() override;
  int32_t Execute() override;

  TCvdSqlInsertCommand& InsertNode() const { return static_cast<TCvdSqlInsertCommand&>(*Node); }

 private:
  int32_t InsertValues(TCvdAccessor& target);
  int32_t InsertRows(TCvdAccessor& target);
};

class TCvdUpdateCommand final : public TCvdWriteCommand {
 public:
  using TCvdWriteCommand::TCvdWriteCommand;
  int16_t Split() override;
  void BindSplitNames() override;
  int32_t Execute() override;

  TCvdSqlUpdateCommand& UpdateNode() const { return static_cast<TCvdSqlUpdateCommand&>(*Node); }
};

class TCvdDeleteCommand final : public TCvdWriteCommand {
 public:
  using TCvdWriteCommand::TCvdWriteCommand;
  int16_t Split() override;
  void BindSplitNames() override;
  int32_t Execute() override;

  TCvdSqlDeleteCommand& DeleteNode() const { return static_cast<TCvdSqlDeleteCommand&>(*Node); }
};

}  // namespace cvd
