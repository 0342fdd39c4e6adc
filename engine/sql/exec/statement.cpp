#include "engine/sql/exec/statement.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_result.h"
#include "engine/foundation/schema/relation_set.h"
#include "engine/sql/exec/query_command.h"
#include "engine/sql/exec/result_set.h"
#include "engine/sql/exec/sql_command_session.h"
#include "engine/sql/exec/write_commands.h"
#include "engine/sql/statement/statement_parser.h"
#include "engine/sql/syntax/lexer.h"
#include "engine/sql/syntax/parser_error.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// A lock list: handles from the start, the rest ended by a negative entry.
class TStatementLockList {
 public:
  // Entries past Count are never read: a run's lists start empty without
  // clearing the whole array.
  TStatementLockList() = default;
  // False when the list is full and the handle is not in it yet (a handle
  // already in the list is locked by then, so it may stay out).
  bool Append(int16_t handle) {
    if (count_ < items_.size()) {
      items_[count_++] = handle;
      return true;
    }
    return Contains(handle);
  }
  bool Contains(int16_t handle) const {
    return std::find(items_.begin(), items_.begin() + count_, handle) != items_.begin() + count_;
  }
  // Entries equal to Handle become 0 (skipped by the lock operations).
  void Remove(int16_t handle) {
    std::replace(items_.begin(), items_.begin() + count_, handle, int16_t{0});
  }
  // The entries, ended by -1 when there is room.
  std::span<const int16_t> Finished() {
    if (count_ < items_.size()) {
      items_[count_] = -1;
      return {items_.data(), count_ + 1};
    }
    return {items_.data(), items_.size()};
  }
  size_t Count() const noexcept { return count_; }
  int16_t Item(size_t i) const noexcept { return items_[i]; }

 private:
  TCvdHandleList items_;
  size_t count_ = 0;
};

// The relations the queries of Command and of its subcommands read, each
// once: false when the list ran full.
bool AppendReads(TCvdCommand& command, TStatementLockList& reads) {
  bool listed = true;
  if (command.AsQuery() != nullptr) {
    for (int h = 1; h <= kMaxRelationHandle; ++h) {
      const auto handle = static_cast<int16_t>(h);
      if (HandleInSet(command.Relations, h) && !reads.Contains(handle)) {
        listed = reads.Append(handle) && listed;
      }
    }
  }
  if (command.SubCommands) {
    for (size_t i = 0; i < command.SubCommands->Count(); ++i) {
      listed = AppendReads(command.SubCommands->Items(i), reads) && listed;
    }
  }
  return listed;
}

// The file of the relation under Handle (an alias answers its target's);
// empty when none.
std::string FullPathOf(TCvdSqlSession& session, int16_t handle) {
  std::string path;
  if (TCvdRelation* relation = session.Context().RelationOf(static_cast<uint16_t>(handle))) {
    relation->GetFullPath(path);
  }
  return path;
}

int16_t FindRelationHandle(TCvdSqlSession& session, std::u16string_view name) {
  if (name.empty()) return 0;
  const int16_t handle = session.Context().FindRelation(os::WideToAnsi(name));
  return handle > 0 ? handle : int16_t{0};
}

// Collects the names of the parameters of a tree ("Param<n>" for "?").
class TStatementParameterNames final : public TCvdSyntaxNodeVisitor {
 public:
  bool Visit(TCvdSyntaxNode& node) override {
    auto* factor = dynamic_cast<TCvdSimpleFactor*>(&node);
    if (factor != nullptr && factor->IsParameter()) Names.push_back(factor->ParameterName);
    return true;
  }
  std::vector<std::u16string> Names;
};

// The write and read lists of a run, held for the life of the scope: a
// command that throws must not leave its tables locked.
class TStatementLockScope {
 public:
  TStatementLockScope(TCvdSqlSession& session, std::span<const int16_t> writes,
                      std::span<const int16_t> reads)
      : session_(session), writes_(writes), reads_(reads) {}
  ~TStatementLockScope() {
    try {
      Release();
    } catch (...) {
    }
  }
  TStatementLockScope(const TStatementLockScope&) = delete;
  TStatementLockScope& operator=(const TStatementLockScope&) = delete;

  // Both lists, writes first: false when either could not be locked
  // (nothing is held then).
  bool Begin() {
    if (session_.BeginWriteList(writes_) != 0) return false;
    writing_ = true;
    if (session_.BeginReadList(reads_) != 0) {
      Release();
      return false;
    }
    reading_ = true;
    return true;
  }
  void Release() {
    if (reading_) {
      reading_ = false;
      session_.EndReadList(reads_);
    }
    if (writing_) {
      writing_ = false;
      session_.EndWriteList(writes_);
    }
  }

 private:
  TCvdSqlSession& session_;
  std::span<const int16_t> writes_;
  std::span<const int16_t> reads_;
  bool writing_ = false;
  bool reading_ = false;
};

}  // namespace

TCvdStatement::TCvdStatement(TCvdSqlSession& session) : Session(session) {}

TCvdStatement::~TCvdStatement() = default;

int16_t TCvdStatement::Parse(std::u16string_view text) {
  Commands.Clear();
  prepared_ = false;
  readLocks_ = TReadLocks{};
  rewritten_ = false;
  // A new text has new parameters; the old variables would only shadow them.
  Parameters = TCvdSqlVariableList();
  text_.assign(text);
  parsed_ = true;
  // The parser answers its own errors; anything else it meets (no memory)
  // is answered and recorded here.
  return ResultOf(GuardedCall(RecordIn(Session.Services()), [this] { return ParseText(); }));
}

int16_t TCvdStatement::ParseText() {
  ErrorRow = 0;
  ErrorColumn = 0;
  TSqlParser parser;
  parser.SetPositionalParameters(PositionalParams >= 1);
  parser.SetText(text_);
  TSqlStatementParser statements(parser, &Session.Context());
  try {
    std::unique_ptr<TCvdSqlCommand> node = statements.ParseFirstStatement();
    while (node) {
      node->Normalize();
      Commands.AddCommandForNode(Session, std::move(node));
      node = statements.ParseNextStatement();
    }
    return 0;
  } catch (const ESqlParser& e) {
    ErrorRow = e.Row();
    ErrorColumn = e.Column();
    const auto position = static_cast<uint16_t>(std::clamp(e.LinePosition(), 0, 0xFFFF));
    Session.Services().SetErrorWithContext(e.ErrorCode(), os::WideToAnsi(e.Argument()), position,
                                           os::WideToAnsi(e.LineText()), true);
    return kApiSqlSyntaxError;
  } catch (const ECvdEngine& e) {
    // A text the parser cannot take as a whole (too long, too deep).
    Session.Services().SetErrorWithContext(e.ErrorCode(), os::WideToAnsi(e.Description()), 0, {},
                                           true);
    return kApiSqlSyntaxError;
  }
}

int16_t TCvdStatement::CheckWritesAgainstDefinitions() {
  // The definitions once, before the writes: a text of many writes and no
  // definition costs one look at each command.
  std::vector<const std::u16string*> defined;
  for (size_t d = 0; d < Commands.Count(); ++d) {
    auto* definition = dynamic_cast<TCvdDdlCommand*>(&Commands.Items(d));
    if (definition != nullptr && definition->Node) defined.push_back(&definition->Node->TableName);
  }
  if (defined.empty()) return 0;
  for (size_t w = 0; w < Commands.Count(); ++w) {
    auto* write = Commands.Items(w).AsWrite();
    if (write == nullptr || !write->Node) continue;
    for (const std::u16string* name : defined) {
      if (SameRelationName(write->Node->TableName, *name)) {
        Session.Services().SetError(kErrTableInUse, os::WideToAnsi(write->Node->TableName));
        return static_cast<int16_t>(-kErrTableInUse);
      }
    }
  }
  return 0;
}

// Whatever a pass throws answers as its code, recorded; the statement is
// unprepared again.
int16_t TCvdStatement::Prepare() {
  const TCvdResult<int16_t> prepared =
      GuardedCall(RecordIn(Session.Services()), [this] { return PrepareCommands(); });
  if (prepared) return *prepared;
  prepared_ = false;
  try {
    Commands.UnprepareAll();
  } catch (...) {
  }
  return prepared.Error().Result();
}

int16_t TCvdStatement::PrepareCommands() {
  if (prepared_) Unprepare();
  readLocks_ = TReadLocks{};
  // Every tree of this preparation takes its frame slots from one layout,
  // so a query and its subqueries never share one.
  layout_ = TCvdSqlFrameLayout{};
  TCvdSqlSlotScope slots(layout_);
  if (rewritten_) {
    // The passes rewrite the trees in place and Unprepare freed the
    // split-off parts, so a new preparation starts from the text again.
    Commands.Clear();
    rewritten_ = false;
    const int16_t parsed = ParseText();
    if (parsed < 0) return parsed;
  }
  for (size_t i = 0; i < Commands.Count(); ++i) {
    if (auto* query = Commands.Items(i).AsQuery())
      query->ResultMode = ResultMode;
  }
  int16_t r = CheckWritesAgainstDefinitions();
  if (r < 0) return r;
  rewritten_ = parsed_;
  r = Commands.SplitAll();
  if (r >= 0) {
    TCvdInitNodesVisitor visitor(Parameters);
    Commands.AcceptVisitor(visitor);
    r = Commands.BindAll();
  }
  if (r >= 0) r = Commands.CompleteAll();
  if (r < 0) {
    Commands.UnprepareAll();
    parameterSlots_.clear();
  } else {
    BindParameterSlots();
    prepared_ = true;
    // In a text of several statements a write's accessor hears its table
    // only while the write runs: every other write of the text would tell
    // it otherwise, and the text's cost would grow with its length squared.
    // From the last to the first: each accessor is then the newest of its
    // table's listeners, found at once.
    if (Commands.Count() > 1) {
      for (size_t i = Commands.Count(); i > 0; --i) {
        if (auto* write = Commands.Items(i - 1).AsWrite()) write->QuietBetweenRuns();
      }
    }
  }
  return r;
}

// Lets Query's result make its rows as they are read when the statement
// asks for it (Wanted) and its reader's bracket will cover every table the
// run reads.
static void OfferStreaming(bool wanted, TCvdQuery& query, const TStatementLockList& reads) {
  auto* result = dynamic_cast<TCvdResultSet*>(query.Result);
  if (result == nullptr) return;
  // The reader's bracket covers the result's relations alone; a table only
  // a subquery reads would be read row by row outside it.
  bool covered = wanted;
  for (size_t i = 0; covered && i < reads.Count(); ++i) {
    const int16_t handle = reads.Item(i);
    covered = handle <= 0 || HandleInSet(result->Relations(), handle);
  }
  result->SetStreaming(covered);
}

bool TCvdStatement::EarlierResultIsRead() {
  for (size_t i = 0; i < Commands.Count(); ++i) {
    auto* query = Commands.Items(i).AsQuery();
    if (query != nullptr && query->ResultIsRead()) return true;
  }
  return false;
}

// A command that fails by exception fails the run as any other: its code is
// recorded, and the locks are gone before it is.
int32_t TCvdStatement::Execute() {
  const auto run = [this]() -> int32_t {
    if (!prepared_) return kApiSqlExecFailed;
    if (EarlierResultIsRead()) {
      // Someone still reads what the last run handed out: the commands let
      // go of it (its reader keeps it, and the session closes it once
      // unread) and this run gets a preparation, and results, of its own.
      // The parameters keep their values; they live in the statement.
      if (const int16_t r = PrepareCommands(); r < 0) {
        prepared_ = false;
        Commands.UnprepareAll();
        return r;
      }
    }
    TStatementLockList readList;
    TStatementLockList writeList;
    TStatementLockList definitionList;
    if (!readLocks_.Known || readLocks_.CommandCount != Commands.Count()) {
      // Every query's tables, subqueries' included (also those of a write's
      // source or row selection), are read under a read lock. The sets the
      // queries read are fixed by the preparation, so is this list.
      readLocks_.Listed = true;
      for (size_t i = 0; i < Commands.Count(); ++i) {
        readLocks_.Listed = AppendReads(Commands.Items(i), readList) && readLocks_.Listed;
      }
      readLocks_.Handles.clear();
      for (size_t k = 0; k < readList.Count(); ++k) readLocks_.Handles.push_back(readList.Item(k));
      readLocks_.CommandCount = Commands.Count();
      readLocks_.Known = true;
    } else {
      for (const int16_t handle : readLocks_.Handles) (void)readList.Append(handle);
    }
    bool listed = readLocks_.Listed;
    for (size_t i = 0; i < Commands.Count(); ++i) {
      TCvdCommand& command = Commands.Items(i);
      if (command.AsQuery() != nullptr) {
        continue;
      } else if (auto* write = command.AsWrite()) {
        // A table written twice is locked twice; the lock counts re-entries.
        listed = writeList.Append(write->WrittenHandle()) && listed;
      } else {
        definitionList.Append(FindRelationHandle(Session, command.Node->TableName));
      }
    }
    if (!listed) {
      Session.Services().SetError(kErrTableLocked, "too many tables in one statement");
      return kApiTableLocked;
    }
    // Definitions take their own exclusive access to their tables; the
    // queries read those through alias relations, which name the same file.
    for (size_t i = 0; i < definitionList.Count(); ++i) {
      const int16_t handle = definitionList.Item(i);
      if (handle == 0) continue;
      const std::string path = FullPathOf(Session, handle);
      for (TStatementLockList* list : {&readList, &writeList}) {
        for (size_t k = 0; k < list->Count(); ++k) {
          const int16_t other = list->Item(k);
          if (other == handle ||
              (!path.empty() && other > 0 && FullPathOf(Session, other) == path)) {
            list->Remove(other);
          }
        }
      }
    }
    // Asked for, or asked for before and now to be taken back.
    if (Commands.Count() == 1 && (ForwardOnly || streamOffered_)) {
      if (auto* query = Commands.Items(0).AsQuery()) OfferStreaming(ForwardOnly, *query, readList);
      streamOffered_ = ForwardOnly;
    }
    TStatementLockScope locks(Session, writeList.Finished(), readList.Finished());
    if (!locks.Begin()) return kApiTableLocked;
    // The run's own state: nothing of it stays in the trees.
    TCvdSqlFrame frame;
    if (layout_.SlotCount > 0) frame.Reserve(0, layout_.SlotCount);
    TCvdSqlFrameScope current(frame);
    const int32_t r = Commands.Execute();
    locks.Release();
    return r >= 0 ? r : kApiSqlNotExecutable;
  };
  return GuardedCall(RecordIn(Session.Services()), run).ValueOr(kApiSqlNotExecutable);
}

uint16_t TCvdStatement::ResultHandle() const {
  for (size_t i = Commands.Count(); i > 0; --i) {
    if (auto* query = Commands.Items(i - 1).AsQuery()) {
      return query->ResultHandle();
    }
  }
  return 0;
}

int16_t TCvdStatement::Unprepare() {
  readLocks_ = TReadLocks{};
  const int16_t r = Commands.UnprepareAll();
  prepared_ = false;
  return r;
}

int16_t TCvdStatement::SetParameter(std::u16string_view name, const TCvdVariant& value) {
  if (!prepared_) return kApiSqlExecFailed;
  TCvdSqlVariable* variable = nullptr;
  // The names differ under SqlNamesEqual, so at most one slot answers: the
  // name as written is tried byte for byte before the collation.
  for (const auto& [n, v] : parameterSlots_) {
    if (n == name) {
      variable = v;
      break;
    }
  }
  for (size_t i = 0; variable == nullptr && i < parameterSlots_.size(); ++i) {
    if (SqlNamesEqual(parameterSlots_[i].first, name)) variable = parameterSlots_[i].second;
  }
  if (variable == nullptr) {
    const std::string shown = ":" + os::WideToAnsi(name);
    Session.Services().SetError(kErrUnknownIdentifier, shown);
    return static_cast<int16_t>(-kErrUnknownIdentifier);
  }
  variable->Value = value;
  return 0;
}

void TCvdStatement::BindParameterSlots() {
  parameterSlots_.clear();
  // Only the text's own parameters: the list also holds the variables
  // that carry outer references into correlated subqueries.
  TStatementParameterNames names;
  Commands.AcceptVisitor(names);
  for (const std::u16string& name : names.Names) {
    const bool known = std::any_of(parameterSlots_.begin(), parameterSlots_.end(),
                                   [&](const auto& slot) { return SqlNamesEqual(slot.first, name); });
    if (known) continue;
    if (TCvdSqlVariable* variable = Parameters.FindByName(name)) {
      parameterSlots_.emplace_back(name, variable);
    }
  }
}

int16_t TCvdStatement::SetParameter(int index, const TCvdVariant& value) {
  if (index < 1) {
    if (!prepared_) return kApiSqlExecFailed;
    Session.Services().SetError(kErrUnknownIdentifier, "?" + std::to_string(index));
    return static_cast<int16_t>(-kErrUnknownIdentifier);
  }
  const std::string name = "Param" + std::to_string(index);
  return SetParameter(os::AnsiToWide(name), value);
}

}  // namespace cvd
