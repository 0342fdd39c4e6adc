/*
 * Turns parsed SQL nodes into executable commands and drives them through their passes. A list
 * picks the command class from the node's class and runs each pass over its items, and a command
 * hands Bind, Complete and Execute on to its own subcommand list, so control descends through
 * nested queries. Bind serves the subcommands before the outer command, whereas Complete finishes
 * the outer node first. Failures travel upwards as negative results, with their text left in the
 * session's services. The visitors walk the nodes of the same command tree to hand out parameters,
 * run full-text searches and step aggregates.
 */
#include "engine/sql/exec/command_objects.h"

#include <exception>
#include <utility>

#include "engine/foundation/base/engine_error.h"
#include "engine/sql/exec/definition_commands.h"
#include "engine/sql/exec/query_command.h"
#include "engine/sql/exec/sql_command_session.h"
#include "engine/sql/exec/write_commands.h"
#include "engine/sql/expr/functions.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Preparation options of the node: pass 2 binds names and types, pass 3
// finishes against the same context. The select list, bound in pass 2,
// compares texts by the rule its WHERE and HAVING follow (pass 3): case
// counts.
constexpr uint8_t kPrepareBindOptions = 0;
constexpr uint8_t kPrepareCompleteOptions = 0;

// The FULLTEXTRANK function of the SQL dialect.
constexpr uint8_t kFulltextRankCode = 26;

// Takes the owner by reference so that it is emptied only once a class has been chosen. When
// AddCommandForNode finds no match, its own parameter still holds the node and frees it on return.
template <class TCommandClass>
std::unique_ptr<TCvdCommand> MakeCommand(TCvdSqlSession& session,
                                         std::unique_ptr<TCvdSqlCommand>& node) {
  return std::make_unique<TCommandClass>(session, std::move(node));
}

// A command that is no query answers false, so Execute never skips a write or a definition.
bool IsCorrelatedQuery(TCvdCommand& command) {
  auto* query = command.AsQuery();
  return query != nullptr && query->IsCorrelated();
}

}  // namespace

// ---- TCvdCommandList -------------------------------------------------------------

TCvdCommandList::TCvdCommandList() = default;

TCvdCommandList::~TCvdCommandList() { Clear(); }

// The command must not be null, since the passes dereference every item unchecked.
void TCvdCommandList::Add(std::unique_ptr<TCvdCommand> command) {
  items_.push_back(std::move(command));
}

// The returned pointer is borrowed. It stays valid while the list grows, because the vector moves
// the owning pointers and not the commands themselves.
TCvdCommand* TCvdCommandList::AddCommandForNode(TCvdSqlSession& session,
                                                std::unique_ptr<TCvdSqlCommand> node) {
  TCvdSqlCommand* n = node.get();
  std::unique_ptr<TCvdCommand> command;
  // The first match wins, so a node class derived from another one tested here would have to come
  // before its base.
  if (dynamic_cast<TCvdSqlQuery*>(n) != nullptr) {
    command = MakeCommand<TCvdQuery>(session, node);
  } else if (dynamic_cast<TCvdSqlUpdateCommand*>(n) != nullptr) {
    command = MakeCommand<TCvdUpdateCommand>(session, node);
  } else if (dynamic_cast<TCvdSqlInsertCommand*>(n) != nullptr) {
    command = MakeCommand<TCvdInsertCommand>(session, node);
  } else if (dynamic_cast<TCvdSqlDeleteCommand*>(n) != nullptr) {
    command = MakeCommand<TCvdDeleteCommand>(session, node);
  } else if (dynamic_cast<TCvdSqlCreateTableCommand*>(n) != nullptr ||
             dynamic_cast<TCvdSqlCreateIndexCommand*>(n) != nullptr ||
             dynamic_cast<TCvdSqlCreateFulltextIndexCommand*>(n) != nullptr) {
    // Three kinds of node share this command; CreateFrom tells them apart again at Execute.
    command = MakeCommand<TCvdCreateCommand>(session, node);
  } else if (dynamic_cast<TCvdSqlAlterTableCommand*>(n) != nullptr) {
    command = MakeCommand<TCvdAlterTableCommand>(session, node);
  } else if (dynamic_cast<TCvdSqlDropCommand*>(n) != nullptr) {
    command = MakeCommand<TCvdDropCommand>(session, node);
  } else if (dynamic_cast<TCvdSqlUpdateIndexCommand*>(n) != nullptr) {
    command = MakeCommand<TCvdUpdateIndexCommand>(session, node);
  } else {
    return nullptr;
  }
  items_.push_back(std::move(command));
  return items_.back().get();
}

void TCvdCommandList::Clear() {
  // Unprepare through the virtual call while each command is still whole,
  // then free them, each from the last to the first: a table's accessors
  // then leave it in the order opposite to their coming, each at the end
  // of its list.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) (*it)->Unprepare();
  while (!items_.empty()) items_.pop_back();
}

// The call through the member pointer is still virtual, so an overridden pass runs. With results
// 0, -50 the third command is not reached and -50 is the answer; the first command keeps what its
// pass built. An empty list answers 0.
int16_t TCvdCommandList::RunPass(int16_t (TCvdCommand::*pass)()) {
  int16_t r = 0;
  for (auto& command : items_) {
    r = ((*command).*pass)();
    if (r < 0) return r;
  }
  return r;
}

int16_t TCvdCommandList::SplitAll() { return RunPass(&TCvdCommand::Split); }

// Subqueries that Split moved into subcommands are no longer owned by the outer node, hence the
// descent into SubCommands after the node itself.
void TCvdCommandList::AcceptVisitor(TCvdSyntaxNodeVisitor& visitor) {
  for (auto& command : items_) {
    if (command->Node) command->Node->Accept(visitor);
    if (command->SubCommands) command->SubCommands->AcceptVisitor(visitor);
  }
}

int16_t TCvdCommandList::BindAll() { return RunPass(&TCvdCommand::Bind); }

int16_t TCvdCommandList::CompleteAll() { return RunPass(&TCvdCommand::Complete); }

// Results 3 and 2 answer 5. If the second is -50 instead, -50 is the answer and the first
// command's work is not undone here.
int32_t TCvdCommandList::Execute() {
  int32_t sum = 0;
  for (auto& command : items_) {
    if (IsCorrelatedQuery(*command)) continue;
    const int32_t r = command->Execute();
    if (r < 0) return r;
    sum += r;
  }
  return sum;
}

int16_t TCvdCommandList::UnprepareAll() {
  // From the last to the first, as Clear.
  int16_t r = 0;
  // The index is unsigned, so it counts one above the item: three commands give 3, 2, 1 and touch
  // items 2, 1, 0. The first round is the last command, whose result is kept.
  for (size_t i = items_.size(); i > 0; --i) {
    const int16_t done = items_[i - 1]->Unprepare();
    if (i == items_.size()) r = done;
  }
  return r;
}

// ---- TCvdCommand -------------------------------------------------------------

TCvdCommand::TCvdCommand(TCvdSqlSession& session, std::unique_ptr<TCvdSqlCommand> node)
    : Session(session), Node(std::move(node)) {}

// Left to plain member destruction, Context, declared after SubCommands, would be freed first,
// against the order Unprepare keeps.
TCvdCommand::~TCvdCommand() {
  // Only the base's part can be released here; the owning list has run
  // the full virtual Unprepare already.
  TCvdCommand::Unprepare();
}

TCvdDbContext* TCvdCommand::GetContext() { return Context.get(); }

int16_t TCvdCommand::Split() { return 0; }

void TCvdCommand::BindSplitNames() {}

int16_t TCvdCommand::BuildResult() { return 0; }

void TCvdCommand::RecordError(int code, std::string_view text) {
  Session.Services().SetError(code, text);
}

// Lets the node's exceptions through; Bind and Complete each turn them into a result in their own
// way.
void TCvdCommand::PrepareNode(command_prepare::TStep step) {
  TCvdDbContext* context = GetContext();
  // Definitions work without accessors; their nodes still check names.
  std::unique_ptr<TCvdDbContext> empty;
  if (context == nullptr) {
    empty = std::make_unique<TCvdDbContext>(&Session.Context());
    context = empty.get();
  }
  if (step == command_prepare::kBind) {
    Node->Prepare(*context, kPrepareBindOptions);
  } else {
    Node->Complete(*context, kPrepareCompleteOptions);
  }
}

// The order carries the data: subcommands build their results, BindSplitNames puts the names of
// those results into this node, and only then are the tables opened and the node prepared against
// them.
int16_t TCvdCommand::Bind() {
  if (SubCommands) {
    const int16_t r = SubCommands->BindAll();
    if (r < 0) return r;
  }
  BindSplitNames();
  const int16_t opened = OpenTables();
  if (opened < 0) return opened;
  try {
    PrepareNode(command_prepare::kBind);
  } catch (...) {
    const TCvdFailure failure = CurrentFailure();
    RecordError(failure.Code, failure.Argument);
    // A failure with code 50 answers -50, unlike Complete, which answers one of two fixed codes.
    return static_cast<int16_t>(-failure.Code);
  }
  return BuildResult();
}

int16_t TCvdCommand::Complete() {
  try {
    PrepareNode(command_prepare::kComplete);
    if (SubCommands) return SubCommands->CompleteAll();
    return 0;
  } catch (...) {
    // Recorded as the one routine maps it; the answer tells what the engine
    // raised from anything else (out of memory, a programming error).
    const TCvdFailure failure = CurrentFailure();
    RecordError(failure.Code, failure.Argument);
    try {
      // Raises again the exception still being handled, only to sort it by type; the two inner
      // handlers keep it from leaving Complete.
      throw;
    } catch (const ECvdEngine&) {
      return kApiEngineFailure;
    } catch (...) {
      return kApiUnknownFailure;
    }
  }
}

// RunDefinition calls this version by its qualified name, so that subcommands run before the
// definition and a negative result stops it.
int32_t TCvdCommand::Execute() { return SubCommands ? SubCommands->Execute() : 0; }

// Node stays, but the subquery nodes go with their subcommands. A repeated call finds both
// pointers empty and changes nothing.
int16_t TCvdCommand::Unprepare() {
  // Subcommands first: their results may read through this context.
  SubCommands.reset();
  Context.reset();
  return 0;
}

TCvdCommand& TCvdCommand::AddSubCommand(std::unique_ptr<TCvdSqlQuery> query,
                                        TCvdSqlCommand& outer) {
  if (!SubCommands) SubCommands = std::make_unique<TCvdCommandList>();
  query->SetOuterQuery(&outer);
  // A query node matches the first test in AddCommandForNode, so the result is not null here. The
  // outer link is set beforehand because the move empties the pointer.
  return *SubCommands->AddCommandForNode(Session, std::move(query));
}

std::u16string TCvdCommand::SubResultName(size_t index) const {
  if (!SubCommands || index >= SubCommands->Count()) return {};
  auto* query = SubCommands->Items(index).AsQuery();
  if (query == nullptr || query->Result == nullptr) return {};
  return os::AnsiToWide(query->Result->Name());
}

// ---- visitors ----------------------------------------------------------------

bool TCvdInitNodesVisitor::Visit(TCvdSyntaxNode& node) {
  if (auto* factor = dynamic_cast<TCvdSimpleFactor*>(&node)) {
    factor->SetParameterList(&Parameters);
  } else if (auto* query = dynamic_cast<TCvdSqlQuery*>(&node)) {
    query->SetParameters(&Parameters);
  }
  return true;
}

bool TCvdFulltextVisitor::Visit(TCvdSyntaxNode& node) {
  if (auto* predicate = dynamic_cast<TCvdSqlFulltextPredicate*>(&node)) {
    Found = true;
    // A walk that only notes ends before the accessor is looked at, so it needs no prepared table.
    if (!Search) return true;
    TCvdFulltextResult* result = predicate->FulltextResult();
    if (predicate->Accessor == nullptr || result == nullptr) {
      throw ESqlCommand(kErrInternal, u"CONTAINS without a prepared table");
    }
    const std::u16string text = predicate->SearchText();
    const int16_t r = predicate->Accessor->GetRelation().FullTextSearch(
        predicate->IndexName(), text, 0, 1, *result);
    // The search recorded its own error; it stays the message.
    if (r < 0) throw ESqlCommand(kErrorAlreadyRecorded, {});
  } else if (auto* function = dynamic_cast<TSqlStdFunction*>(&node)) {
    if (function->Code == kFulltextRankCode) {
      Found = true;
      if (!Search) return true;
      throw ESqlCommand(kErrInternal, u"Not yet implemented");
    }
  }
  return true;
}

// Reaches every function node without asking whether it is an aggregate; that is left to the
// function's own ResetAggregate.
bool TCvdResetAggregationsVisitor::Visit(TCvdSyntaxNode& node) {
  if (auto* function = dynamic_cast<TCvdFunction*>(&node)) function->ResetAggregate();
  return true;
}

// One walk stands for one row, so a second walk on the same row would count it twice.
bool TCvdCalcAggregationsVisitor::Visit(TCvdSyntaxNode& node) {
  if (auto* function = dynamic_cast<TCvdFunction*>(&node)) function->CalcAggregate();
  return true;
}

}  // namespace cvd
