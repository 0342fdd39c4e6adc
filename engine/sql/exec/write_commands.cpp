// The write commands, in three parts: the shared target (open, context,
// failures), the rewriting of their row selections and sources into
// subcommands, and the runs of INSERT, UPDATE and DELETE.
#include "engine/sql/exec/write_commands.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/sql/exec/query_command.h"
#include "engine/sql/exec/sql_command_session.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_bracket.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

constexpr char kBaseAccessorName[] = "WriteCommand_Base";
constexpr char kSourceAccessorName[] = "InsertCommand_Source";
constexpr char kTargetAccessorName[] = "InsertCommand_Target";
constexpr char kDeleteAccessorName[] = "DeleteCommand_Rows";

// How the split-off queries present their results: the selection of
// UPDATE and DELETE as a result set over the table's records, the source
// of INSERT as a key set of its rows.
constexpr uint8_t kSelectionResultMode = 4;
constexpr uint8_t kSourceResultMode = 3;

// Every failure leaves an error in the services context: the operations
// below record their own, and this covers the ones that may not have.
int32_t Reported(TCvdServices& services, int32_t code, std::string_view text) {
  if (code < 0 && services.ErrorCode() == 0) services.SetError(-code, text);
  return code;
}

// The exception being handled, recorded: its negated code (for "already
// recorded", the code that is recorded). Call it only inside a handler.
int32_t EngineFailure(TCvdServices& services) {
  TCvdStatus failure = CurrentStatus();
  RecordIn(services)(failure);
  return failure.Result();
}

// «SELECT * FROM Table Table WHERE Where»: the rows UPDATE and DELETE work
// on, with the table's own name usable as its qualifier in the condition.
std::unique_ptr<TCvdSqlQuery> SelectionQuery(TCvdSqlCommand& node,
                                             std::unique_ptr<TCvdSearchCondition> where) {
  auto select = std::make_unique<TCvdSqlSelectExpression>(node.Session);
  select->AddElement(std::make_unique<TCvdSqlSelectElement>(std::u16string(), nullptr));
  auto reference = std::make_unique<TCvdSqlTableReference>(node.TableName);
  reference->Alias = node.TableName;
  select->TableReferences.Add(std::move(reference));
  select->SetWhere(std::move(where));
  return std::make_unique<TCvdSqlQuery>(
      node.Session, &node,
      std::make_unique<TCvdSqlTableExpression>(
          std::make_unique<TCvdSqlTableTerm>(std::move(select))));
}

// The named primitive that stands for INSERT's split-off source; nullptr
// for a node without a query source.
TCvdSqlTableSimplePrimitive* SourcePrimitive(TCvdSqlInsertCommand& node) {
  if (!node.Query || !node.Query->Body || !node.Query->Body->Term) return nullptr;
  return dynamic_cast<TCvdSqlTableSimplePrimitive*>(node.Query->Body->Term->Primary.get());
}

TCvdRelation* OpenRelation(TCvdSessionContext& session, std::u16string_view name) {
  const int16_t handle = session.FindRelation(os::WideToAnsi(name));
  return handle > 0 ? session.RelationOf(static_cast<uint16_t>(handle)) : nullptr;
}

// One value of the source's current row into the target's new record, as
// the value it is: reals, time stamps with their fractions and blob bytes
// (with their blob type) arrive unchanged; a column of another type takes
// the value through the engine's conversion, memo columns take its text.
int16_t CopyValue(TCvdAccessor& source, int from, TCvdAccessor& target, int to) {
  const int16_t type = target.GetRelation().ColumnType(to);
  const int16_t sourceType = source.GetRelation().ColumnType(from);
  if (type == ctBlob && sourceType == ctBlob) {
    std::string bytes;
    if (const int16_t r = source.ReadBlob(from, bytes, -1); r < 0) return r;
    return bytes.empty() ? int16_t{0} : target.SetBlob(to, bytes);
  }
  if (type == ctBlob || type == ctMemo) {
    std::string text;
    if (const int16_t r = source.GetAsString(from, text); r < 0) return r;
    return target.SetAsString(to, text, false);
  }
  if (type == ctWideMemo) {
    std::u16string text;
    if (const int16_t r = source.GetAsWideString(from, text); r < 0) return r;
    return target.SetAsWideString(to, text, false);
  }
  TCvdVariant value;
  if (const int16_t r = source.GetFieldValue(from, value); r < 0) return r;
  return target.SetValue(to, value);
}

// True when a foreign key of an open table refers to the relation under
// Handle: deleting its records must then run the key's rules record by
// record.
bool IsReferenced(TCvdSessionContext& session, int16_t handle) {
  for (int h = 1; h <= TCvdDbContext::kMaxRelations; ++h) {
    TCvdRelation* child = session.RelationOf(static_cast<uint16_t>(h));
    if (child == nullptr || child->IsQueryResult()) continue;
    for (int32_t i = 0; i < child->GetForeignKeyCount(); ++i) {
      if (session.FindRelation(child->GetForeignKey(i).ReferencedTable()) == handle) return true;
    }
  }
  return false;
}

}  // namespace

// ==== the target ==================================================================

int16_t TCvdWriteCommand::OpenTables() {
  TCvdSessionContext& session = Session.Context();
  const std::string name = os::WideToAnsi(Node->TableName);
  // A path may name only a table of the database or of the session's own
  // directory, whether or not it is open already; nothing of another
  // place is opened, let alone written.
  try {
    RequireTablePlace(*Node, true);
  } catch (...) {
    const TCvdFailure failure = CurrentFailure();
    RecordError(failure.Code, failure.Argument);
    return static_cast<int16_t>(-failure.Code);
  }
  const int16_t handle = session.FindOrOpenTable(name, kWriteAccessMode, "");
  if (handle < 0) return static_cast<int16_t>(Reported(Session.Services(), handle, name));
  if (handle == 0) {
    RecordError(kErrTableNotFound, name);
    return static_cast<int16_t>(-kErrTableNotFound);
  }
  target_ = nullptr;
  Context = std::make_unique<TCvdDbContext>(&session);
  auto base = std::make_unique<TCvdAccessor>(Session.Services(), kBaseAccessorName,
                                             static_cast<uint16_t>(handle));
  if (quietBetweenRuns_) base->SetQuiet(true);
  Context->AddAccessor(std::move(base));
  return 0;
}

void TCvdWriteCommand::QuietBetweenRuns() {
  quietBetweenRuns_ = true;
  if (TCvdAccessor* base = Context ? Context->GetPrimaryAccessor() : nullptr) base->SetQuiet(true);
}

TCvdWriteCommand::TListeningScope::TListeningScope(TCvdWriteCommand& command,
                                                   TCvdAccessor& accessor)
    : command_(command), accessor_(accessor) {
  accessor_.SetQuiet(false);
}

TCvdWriteCommand::TListeningScope::~TListeningScope() {
  if (command_.quietBetweenRuns_) accessor_.SetQuiet(true);
}

int32_t TCvdWriteCommand::Execute() {
  // A run reports its own failures only.
  Session.Services().ClearError();
  try {
    return TCvdCommand::Execute();
  } catch (...) {
    return EngineFailure(Session.Services());
  }
}

int16_t TCvdWriteCommand::WrittenHandle() {
  if (target_ != nullptr && Context &&
      Session.Context().RelationOf(targetHandle_) == targetRelation_) {
    return static_cast<int16_t>(targetHandle_);
  }
  if (Node->TableName.empty()) return 0;
  const int16_t handle = Session.Context().FindRelation(os::WideToAnsi(Node->TableName));
  return handle > 0 ? handle : int16_t{0};
}

TCvdAccessor* TCvdWriteCommand::TargetAccessor() {
  if (target_ != nullptr && Context &&
      Session.Context().RelationOf(targetHandle_) == targetRelation_) {
    return target_;
  }
  target_ = nullptr;
  const std::string name = os::WideToAnsi(Node->TableName);
  const int16_t handle = Session.Context().FindRelation(name);
  TCvdAccessor* accessor =
      handle > 0 && Context ? Context->GetAccessor(static_cast<uint16_t>(handle)) : nullptr;
  if (accessor == nullptr) {
    RecordError(kErrTableNotFound, name);
    return nullptr;
  }
  target_ = accessor;
  targetHandle_ = static_cast<uint16_t>(handle);
  targetRelation_ = Session.Context().RelationOf(targetHandle_);
  return accessor;
}

// ==== rewriting ===================================================================

TCvdInsertCommand::TCvdInsertCommand(TCvdSqlSession& session, std::unique_ptr<TCvdSqlCommand> node)
    : TCvdWriteCommand(session, std::move(node)) {}

int16_t TCvdInsertCommand::Split() {
  TCvdSqlInsertCommand& node = InsertNode();
  if (!node.Query) return 0;
  std::unique_ptr<TCvdSqlQuery> source = node.ReplaceQueryByTable(kSplitQueryName);
  auto& query = static_cast<TCvdQuery&>(AddSubCommand(std::move(source), node));
  query.ResultMode = kSourceResultMode;
  return SubCommands->SplitAll();
}

void TCvdInsertCommand::BindSplitNames() {
  TCvdSqlTableSimplePrimitive* primitive = SourcePrimitive(InsertNode());
  if (primitive == nullptr || !SubCommands || primitive->TableName != kSplitQueryName) return;
  primitive->TableName = SubResultName(0);
}

int16_t TCvdUpdateCommand::Split() {
  TCvdSqlUpdateCommand& node = UpdateNode();
  if (!node.Where) return 0;
  auto& query =
      static_cast<TCvdQuery&>(AddSubCommand(SelectionQuery(node, std::move(node.Where)), node));
  query.ResultMode = kSelectionResultMode;
  return SubCommands->SplitAll();
}

void TCvdUpdateCommand::BindSplitNames() {
  if (!SubCommands || SubCommands->Count() == 0) return;
  const std::u16string name = SubResultName(0);
  if (name.empty()) return;
  TCvdSqlUpdateCommand& node = UpdateNode();
  KeepTableName();
  for (auto& column : node.Columns) column->ReplaceQualifier(node.TableName, name);
  for (auto& value : node.Values) value->ReplaceQualifier(node.TableName, name);
  node.TableName = name;
}

int16_t TCvdDeleteCommand::Split() {
  TCvdSqlDeleteCommand& node = DeleteNode();
  if (!node.Where) return 0;
  auto& query =
      static_cast<TCvdQuery&>(AddSubCommand(SelectionQuery(node, std::move(node.Where)), node));
  query.ResultMode = kSelectionResultMode;
  return SubCommands->SplitAll();
}

void TCvdDeleteCommand::BindSplitNames() {
  if (!SubCommands || SubCommands->Count() == 0) return;
  const std::u16string name = SubResultName(0);
  if (name.empty()) return;
  KeepTableName();
  Node->TableName = name;
}

// ==== INSERT ======================================================================

int16_t TCvdInsertCommand::OpenTables() {
  const int16_t opened = TCvdWriteCommand::OpenTables();
  if (opened < 0) return opened;
  TCvdSqlInsertCommand& node = InsertNode();
  TCvdRelation& target = Context->GetPrimaryAccessor()->GetRelation();
  size_t count = node.ValueCount();
  if (node.Query) {
    TCvdSqlTableSimplePrimitive* primitive = SourcePrimitive(node);
    TCvdRelation* source =
        primitive != nullptr ? OpenRelation(Session.Context(), primitive->TableName) : nullptr;
    count = source != nullptr ? static_cast<size_t>(source->ColumnCount()) : 0;
  }
  // A value without a column, or a column without a value, is refused
  // here rather than dropped or left empty at run time.
  const bool fits = count > 0 && (node.ColumnCount() > 0
                                      ? node.ColumnCount() == count
                                      : count <= static_cast<size_t>(target.ColumnCount()));
  if (!fits) {
    RecordError(kErrColumnCountMismatch, os::WideToAnsi(node.TableName));
    return kApiSqlNotPrepared;
  }
  if (node.ColumnCount() == 0) {
    for (size_t c = 1; c <= count; ++c) {
      node.AddColumn(std::make_unique<TCvdExpression>(TCvdSimpleFactor::MakeColumn(
          os::AnsiToWide(target.GetColumnDef(static_cast<int>(c)).Name()))));
    }
  }
  return 0;
}

int32_t TCvdInsertCommand::Execute() {
  const int32_t ran = TCvdWriteCommand::Execute();
  if (ran < 0) return ran;
  TCvdAccessor* target = TargetAccessor();
  if (target == nullptr) return kApiCannotOpen;
  const TListeningScope listening(*this, *target);
  return InsertNode().Query ? InsertRows(*target) : InsertValues(*target);
}

int32_t TCvdInsertCommand::InsertValues(TCvdAccessor& target) {
  TCvdServices& services = Session.Services();
  // The table's name only for a failure: a row costs no conversion.
  const auto failed = [&](int32_t code) {
    return Reported(services, code, os::WideToAnsi(Node->TableName));
  };
  int16_t r = target.NewRecord();
  if (r < 0) return failed(r);
  try {
    InsertNode().AssignValues();
    r = target.Post();
  } catch (...) {
    target.Cancel();
    return EngineFailure(services);
  }
  if (r < 0) {
    target.Cancel();
    return failed(r);
  }
  return 1;
}

int32_t TCvdInsertCommand::InsertRows(TCvdAccessor& base) {
  TCvdServices& services = Session.Services();
  TCvdSessionContext& session = Session.Context();
  TCvdSqlInsertCommand& node = InsertNode();
  TCvdRelation& into = base.GetRelation();
  const std::string targetName = os::WideToAnsi(node.TableName);

  TCvdSqlTableSimplePrimitive* primitive = SourcePrimitive(node);
  const std::string sourceName = primitive != nullptr ? os::WideToAnsi(primitive->TableName) : "";
  const int16_t sourceHandle = session.FindRelation(sourceName);
  if (sourceHandle <= 0) {
    RecordError(kErrTableNotFound, sourceName);
    return kApiCannotOpen;
  }

  // Target column c takes source column map[c - 1] (0: none).
  const int columns = into.ColumnCount();
  std::vector<int> map(static_cast<size_t>(columns), 0);
  for (size_t i = 0; i < node.ColumnCount(); ++i) {
    const std::string name = os::WideToAnsi(node.ColumnName(i));
    const int16_t c = name.empty() ? int16_t{0} : into.GetColumnNo(name);
    if (c < 1 || c > columns) {
      RecordError(kErrUnknownIdentifier, name);
      return kApiUnknownColumn;
    }
    map[static_cast<size_t>(c - 1)] = static_cast<int>(i + 1);
  }

  TCvdAccessor source(services, kSourceAccessorName, static_cast<uint16_t>(sourceHandle));
  TCvdAccessor target(services, kTargetAccessorName, base.RelationHandle());
  TCvdBracket writing(into, true);
  if (writing.Result() < 0) return Reported(services, writing.Result(), targetName);
  TCvdBracket reading(source.GetRelation(), false);
  if (reading.Result() < 0) return Reported(services, reading.Result(), sourceName);

  // Rows the copy appends lie beyond the rows the source held when it
  // began (the source may read the target) and are not copied again.
  const int32_t limit = source.RecordCount();
  int32_t count = 0;
  int32_t failure = 0;
  try {
    int16_t move = limit > 0 ? source.First() : int16_t{-kErrRecordNotFound};
    while (move >= 0 && count < limit) {
      int16_t r = target.NewRecord();
      for (int c = 1; r >= 0 && c <= columns; ++c) {
        const int from = map[static_cast<size_t>(c - 1)];
        if (from <= 0 || into.ColumnType(c) == ctAutoInc) continue;
        r = CopyValue(source, from, target, c);
      }
      if (r >= 0) r = target.Post();
      if (r < 0) {
        target.Cancel();
        failure = Reported(services, r, targetName);
        break;
      }
      ++count;
      move = source.Next();
    }
    if (failure == 0 && move < 0 && move != -kErrRecordNotFound) {
      failure = Reported(services, move, sourceName);
    }
  } catch (...) {
    target.Cancel();
    failure = EngineFailure(services);
  }
  reading.End();
  // The end of the write bracket writes the rows out; its failure is the
  // copy's.
  const int16_t ended = writing.End();
  if (failure == 0 && ended < 0) failure = Reported(services, ended, targetName);
  return failure < 0 ? failure : count;
}

// ==== UPDATE ======================================================================

int32_t TCvdUpdateCommand::Execute() {
  const int32_t ran = TCvdWriteCommand::Execute();
  if (ran < 0) return ran;
  TCvdAccessor* rows = TargetAccessor();
  if (rows == nullptr) return kApiCannotOpen;
  const TListeningScope listening(*this, *rows);
  TCvdServices& services = Session.Services();
  const std::string name = os::WideToAnsi(Node->TableName);
  const int32_t held = rows->RecordCount();
  if (held <= 0) return held < 0 ? Reported(services, held, name) : 0;

  rows->ClearPosition();
  int32_t count = 0;
  int16_t move = 0;
  while ((move = rows->Next()) >= 0) {
    if (const int16_t r = rows->Edit(); r != 0) {
      Reported(services, r < 0 ? r : kApiTableBusy, name);
      return kApiTableBusy;
    }
    // Each value is stored at once, so a later value already reads the
    // columns assigned before it (SET a = b, b = a gives both b).
    try {
      UpdateNode().AssignValues();
    } catch (...) {
      rows->Cancel();
      EngineFailure(services);
      return kApiCannotWrite;
    }
    if (const int16_t r = rows->Post(); r < 0) {
      rows->Cancel();
      Reported(services, r, name);
      return kApiCannotWrite;
    }
    ++count;
  }
  if (move == -kErrRecordNotFound) return count;
  return Reported(services, move, name);
}

// ==== DELETE ======================================================================

int32_t TCvdDeleteCommand::Execute() {
  const int32_t ran = TCvdWriteCommand::Execute();
  if (ran < 0) return ran;
  TCvdSessionContext& session = Session.Context();
  TCvdServices& services = Session.Services();
  const std::string name = os::WideToAnsi(Node->TableName);
  const int16_t handle = session.FindRelation(name);
  TCvdRelation* relation = handle > 0 ? session.RelationOf(static_cast<uint16_t>(handle)) : nullptr;
  if (relation == nullptr) {
    RecordError(kErrTableNotFound, name);
    return kApiCannotOpen;
  }
  int32_t r = 0;
  try {
    if (!relation->IsQueryResult() && IsReferenced(session, handle)) {
      // The mass delete of a table passes by the rules of the foreign keys
      // that refer to it; deleted one by one, each record answers to them.
      TCvdAccessor rows(services, kDeleteAccessorName, static_cast<uint16_t>(handle));
      int16_t step = 0;
      while (r >= 0 && (step = rows.First()) >= 0) {
        step = rows.Delete();
        if (step < 0) break;
        ++r;
      }
      if (step < 0 && step != -kErrRecordNotFound) r = step;
    } else {
      // A table answers the records it held, a result set the rows it
      // deleted from its table.
      r = relation->DeleteAll();
    }
  } catch (...) {
    r = EngineFailure(services);
  }
  if (r >= 0) return r;
  services.SetError(-r, os::WideToAnsi(TableName()));
  return kApiSqlNotExecutable;
}

}  // namespace cvd
