// The executable counterparts of the statement nodes. A statement makes one
// command per statement of its text and drives every command through the
// same passes: Split (subqueries, set-operation operands and the row
// selections of UPDATE and DELETE become subcommands of their own), Bind
// (subcommands first, then the split names, the tables, the node's
// preparation against the command's context and the result relations),
// Complete, then Execute any number of times and Unprepare.
//
// Results: 0 or more on success (Execute: the rows a data change
// affected); a negated engine error code otherwise, recorded in the
// session's services context by whoever failed.
//
// Ownership: a command owns its syntax node, its subcommands and its
// context. A command list owns its commands; it unprepares each one
// before freeing it, so that a derived class's release runs while the
// object is still whole.
//
// Thread-safety: a command belongs to one statement on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/schema/relation_set.h"
#include "engine/sql/expr/expression.h"
#include "engine/sql/statement/command.h"

namespace cvd {

class TCvdCommand;
class TCvdQuery;
class TCvdWriteCommand;
class TCvdDbContext;
class TCvdSqlQuery;
class TCvdSqlSession;

// Commands in text order (a statement's commands or a command's
// subcommands); every pass runs over them in order and stops at the first
// negative result.
class TCvdCommandList {
 public:
  TCvdCommandList();
  ~TCvdCommandList();
  TCvdCommandList(const TCvdCommandList&) = delete;
  TCvdCommandList& operator=(const TCvdCommandList&) = delete;

  size_t Count() const noexcept { return items_.size(); }
  TCvdCommand& Items(size_t index) const { return *items_[index]; }
  // The command class chosen by the node's class takes the node over and
  // is appended; a node of any other class is freed and adds nothing.
  TCvdCommand* AddCommandForNode(TCvdSqlSession& session, std::unique_ptr<TCvdSqlCommand> node);
  void Add(std::unique_ptr<TCvdCommand> command);
  // Unprepares and frees every command.
  void Clear();

  int16_t SplitAll();
  // The node of every command and, recursively, of every subcommand.
  void AcceptVisitor(TCvdSyntaxNodeVisitor& visitor);
  int16_t BindAll();
  int16_t CompleteAll();
  // Runs every command except correlated queries (their outer query runs
  // them per row): the sum of the results, or the first negative one.
  int32_t Execute();
  // Every command, from the last to the first, whatever the results: the
  // last command's result.
  int16_t UnprepareAll();

 private:
  // Pass on every command in order up to the first negative result: that
  // result, else the last one.
  int16_t RunPass(int16_t (TCvdCommand::*pass)());

  std::vector<std::unique_ptr<TCvdCommand>> items_;
};

namespace command_prepare {
enum TStep : uint8_t { kBind, kComplete };
}

class TCvdCommand {
 public:
  TCvdCommand(TCvdSqlSession& session, std::unique_ptr<TCvdSqlCommand> node);
  virtual ~TCvdCommand();
  TCvdCommand(const TCvdCommand&) = delete;
  TCvdCommand& operator=(const TCvdCommand&) = delete;

  // The context the node is prepared against: Context.
  virtual TCvdDbContext* GetContext();
  // Pass 1: 0.
  virtual int16_t Split();
  // Points the "SplitQuery" references at the subcommands' results.
  virtual void BindSplitNames();
  // The result relations of a query: 0.
  virtual int16_t BuildResult();
  // Opens the command's tables and builds Context.
  virtual int16_t OpenTables() = 0;
  // Pass 3: the node's final preparation, then the subcommands'.
  virtual int16_t Complete();
  // Runs the subcommands (correlated queries excepted): 0 without any.
  virtual int32_t Execute();
  // Releases what the passes built (Context, SubCommands); any state.
  virtual int16_t Unprepare();
  // The query or the write this command is, else nullptr: asked on every
  // run, where a failed dynamic_cast compares type names.
  virtual TCvdQuery* AsQuery() noexcept { return nullptr; }
  virtual TCvdWriteCommand* AsWrite() noexcept { return nullptr; }

  // Pass 2.
  int16_t Bind();
  // Query (a node the rewriting split off, whose outer query is Outer)
  // becomes the next subcommand.
  TCvdCommand& AddSubCommand(std::unique_ptr<TCvdSqlQuery> query, TCvdSqlCommand& outer);
  // The relation name of the result of subcommand Index (0-based), which
  // must be a query with a result; empty otherwise.
  std::u16string SubResultName(size_t index) const;

  TCvdSqlSession& Session;
  std::unique_ptr<TCvdSqlCommand> Node;
  std::unique_ptr<TCvdCommandList> SubCommands;  // created on first use
  TCvdRelationSet Relations{};                   // handles a query reads
  std::unique_ptr<TCvdDbContext> Context;

 protected:
  // The session's services context records Code with Text.
  void RecordError(int code, std::string_view text);

 private:
  // The node's preparation of pass 2 or 3 against GetContext (an empty
  // context of the session when the command has none).
  void PrepareNode(command_prepare::TStep step);
};

// The table reference that stands for a split-off subquery until Bind
// gives it the subquery's result name.
inline constexpr char16_t kSplitQueryName[] = u"SplitQuery";

class TCvdDmlCommand : public TCvdCommand {
 public:
  using TCvdCommand::TCvdCommand;
};

class TCvdDdlCommand : public TCvdCommand {
 public:
  using TCvdCommand::TCvdCommand;
};

// ---- visitors ----------------------------------------------------------------

// Hands the statement's parameter list to every simple factor and every
// query node.
class TCvdInitNodesVisitor final : public TCvdSyntaxNodeVisitor {
 public:
  explicit TCvdInitNodesVisitor(TCvdSqlVariableList& parameters) : Parameters(parameters) {}
  bool Visit(TCvdSyntaxNode& node) override;
  TCvdSqlVariableList& Parameters;
};

// Runs the full-text search of every CONTAINS predicate into its
// accessor's full-text result. A failing search raises ESqlCommand 9999
// (the search's own error stays recorded); FULLTEXTRANK raises
// ESqlCommand 52. Built with Search false it only notes (Found) whether
// the tree holds either, so a run of a tree without them walks nothing.
class TCvdFulltextVisitor final : public TCvdSyntaxNodeVisitor {
 public:
  explicit TCvdFulltextVisitor(bool search = true) : Search(search) {}
  bool Visit(TCvdSyntaxNode& node) override;
  bool Search;
  bool Found = false;
};

class TCvdResetAggregationsVisitor final : public TCvdSyntaxNodeVisitor {
 public:
  bool Visit(TCvdSyntaxNode& node) override;
};

// Adds the current row to every running aggregate.
class TCvdCalcAggregationsVisitor final : public TCvdSyntaxNodeVisitor {
 public:
  bool Visit(TCvdSyntaxNode& node) override;
};

}  // namespace cvd
