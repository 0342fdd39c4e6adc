// The job run: the executor's sections and rows fed from the compiled
// code, the job opcodes of the interpreter, the print statement's values
// from the solver, and the job text to program file way.
//
// Structure:
//   1. the run object (sections, rows, opcodes, values)
//   2. data loops and sub-lists: rows through the plan over the links
//   3. compiling, printing and running jobs
#include "engine/language/runtime/runtime_language.h"
#include "modules/jobs/job_run.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/index_fields.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/session/text_chunks.h"
#include "engine/language/compiler/module_coder.h"
#include "engine/language/interpreter/module_solver.h"
#include "engine/language/interpreter/language_registry.h"
#include "engine/language/interpreter/record_loops.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/values/byte_code.h"
#include "engine/session/core/link_model.h"
#include "engine/session/core/local_session.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/relation/link_seams.h"
#include "engine/storage/relation/relation.h"
#include "modules/compiler/module_compiler.h"
#include "modules/compiler/statement_code.h"
#include "modules/jobs/job_rules.h"
#include "modules/printout/job_executor.h"
#include "modules/printout/print_out.h"
#include "modules/printout/print_statement.h"
#include "modules/runtime/module_runner.h"
#include "modules/runtime/program_file.h"
#include "platform/os/text_codec.h"

namespace cvd::jobs {

namespace {

using printout::TPrintValue;

bool IsEngineError(uint16_t error) { return error > 0 && error < 0x8000; }

uint16_t U16At(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

uint32_t U32At(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  return v;
}

// ============================================================================
// 1. the run object
// ============================================================================

// Read locks on a relation set and the masters its links read, held
// while the rows are walked and their bodies run.
class TReadLocks {
 public:
  TReadLocks(TCvdLocalSession& session, TCvdLinkModel& model, const TCvdRelationSet& set) : session_(session) {
    AddLinkMasters(model, set, extended_);
    const int16_t rc = session_.BeginReadSet(extended_);
    error_ = rc < 0 ? -rc : 0;
  }
  ~TReadLocks() {
    if (error_ == 0) (void)session_.EndReadSet(extended_);
  }
  TReadLocks(const TReadLocks&) = delete;
  TReadLocks& operator=(const TReadLocks&) = delete;
  int Error() const { return error_; }
  const TCvdRelationSet& Extended() const { return extended_; }

 private:
  TCvdLocalSession& session_;
  TCvdRelationSet extended_{};
  int error_ = 0;
};

class TJobRun final : public TCvdJobOpcodes, public printout::TPrintEvaluator {
 public:
  TJobRun(TCvdCompiler& compiler, TCvdModuleRunner& runner, printout::TCvdPrintOut& out, TCvdDbContext& context,
          const TCvdCompiledJob& job, int maxPages)
      : c_(compiler), runner_(runner), out_(out), context_(context), exec_(out), job_(job), maxPages_(maxPages),
        previous_(runner.JobOpcodes), previousHooks_(compiler.Solver().Registry().PrintPositionHooks()) {
    runner_.JobOpcodes = this;
    exec_.MaxPages = maxPages;
    // The language's print position routines reach this job's output while
    // it runs.
    TCvdPrintPositionHooks hooks;
    hooks.GotoXY = [this](int64_t x, int64_t y) -> int16_t {
      out_.GotoXY(x, y);
      return 0;
    };
    hooks.WhereX = [this] { return static_cast<int16_t>(std::clamp<int32_t>(out_.WhereX(), INT16_MIN, INT16_MAX)); };
    hooks.WhereY = [this] { return static_cast<int16_t>(std::clamp<int32_t>(out_.WhereY(), INT16_MIN, INT16_MAX)); };
    c_.Solver().Registry().SetPrintPositionHooks(std::move(hooks));
  }
  ~TJobRun() override {
    runner_.JobOpcodes = previous_;
    c_.Solver().Registry().SetPrintPositionHooks(previousHooks_);
  }
  TJobRun(const TJobRun&) = delete;
  TJobRun& operator=(const TJobRun&) = delete;

  int Run();
  int Pages() const { return exec_.Pages(); }

  // ---- the interpreter's job opcodes ----
  int RunJobOpcode(uint8_t op, TCvdStatementReader& r, std::string_view text, uint16_t object) override;

  // ---- the print statement's values ----
  int Evaluate(std::string_view code, size_t& position, TPrintValue& value) override;
  int ReadColumn(uint8_t table, uint16_t column, TPrintValue& value) override;
  int ReadLinkedColumn(std::string_view chain, TPrintValue& value) override;
  int ReadIntArgument(std::string_view code, size_t& position, int32_t& value) override;
  int32_t ReadOptionalNumber(std::string_view code, size_t& position) override;
  bool OperandContinues(std::string_view code, size_t position) override;
  int ForEachLinkedRecord(std::string_view relationSet, std::string_view filter,
                          const std::function<void(bool more)>& each) override;

 private:
  // Runs code from Position: 0 or the positive error.
  int RunCode(int32_t position);
  // A body again for the same row while side-by-side blocks wait.
  int RunBody(int32_t position);
  int RunLoop(TCvdStatementReader& r, uint16_t object);
  // A row of a walk: the record of each relation the context holds.
  using TLinkedRow = std::vector<std::pair<TCvdAccessor*, int32_t>>;
  struct TLoopRows {
    TCvdRelationSet Loop{};  // the loop's own relations, for its aggregates
    bool AllRows = false;
    uint16_t Driving = 0;
    std::unique_ptr<TReadLocks> Locks;
    std::vector<TLinkedRow> Rows;
  };
  // The rows of a data loop in their order, under read locks that Rows
  // keeps until it goes: 0 or a positive engine error.
  int CollectRows(std::string_view operand, TLoopRows& rows);
  // Walks Rows: Each runs with the context on one row (false: stop).
  int WalkRows(TLoopRows& rows, const std::function<bool()>& each);
  int EvaluateRaw(std::string_view code, int32_t& position, TCvdVariant& value);
  // The rows of the plan over Set joined along the session's links, with
  // the context's primary relation pinned to its current record unless
  // AllRows; rows that fail Filter (condition code, may be empty) are
  // left out. Each row: the record number of every relation of the
  // extended set the context holds. 0 or a positive engine error.
  int LinkedRows(const TCvdRelationSet& set, std::string_view filter, bool allRows, std::vector<TLinkedRow>& rows);
  // The rows of one table in the order and range of the context's own
  // accessor (marks, physical order, an index, a filter range).
  int AccessorRows(uint16_t relation, std::string_view filter, std::vector<TLinkedRow>& rows);
  // Rows keeps those whose record of Relation the context's accessor
  // shows, in its order (joined rows of one record stay in plan order).
  int InAccessorOrder(uint16_t relation, std::vector<TLinkedRow>& rows);
  void ToPrintValue(const TCvdVariant& v, TPrintValue& value);
  // A column's value: as an expression's, except that a blob stays a
  // picture (its bytes as stored, the picture type in the first two).
  void ColumnToPrintValue(const TCvdVariant& v, TPrintValue& value);
  // The solver's aggregates, their arguments read through the job's
  // context.
  int16_t CalcAggregates(const TCvdRelationSet& set);
  void ResetAggregates(uint16_t level, const TCvdRelationSet& set, bool subtotal);
  // The run ends: the interpreter stops at its next opcode.
  void StopRun() { c_.Session().ProgramStopped = true; }
  bool PageLimitReached() const { return maxPages_ > 0 && exec_.Pages() > maxPages_; }

  TCvdCompiler& c_;
  TCvdModuleRunner& runner_;
  printout::TCvdPrintOut& out_;
  TCvdDbContext& context_;
  printout::TJobExecutor exec_;
  TCvdCompiledJob job_;
  int maxPages_;
  TCvdJobOpcodes* previous_;
  TCvdPrintPositionHooks previousHooks_;
  uint16_t object_ = 0;
  int32_t body_ = 0;
  std::u16string selection_;
  std::string groupCode_;
  int groupError_ = 0;
  // The relations whose aggregates take in the current row, once, at the
  // first print line of its body.
  TCvdRelationSet aggregateSet_{};
  bool aggregatePending_ = false;
};

int TJobRun::RunCode(int32_t position) {
  if (position <= 0 || PageLimitReached()) {
    if (PageLimitReached()) exec_.Stop();
    return 0;
  }
  TCvdVariant result;
  const int16_t rc = runner_.Execute(object_, position, result);
  if (exec_.Stopped()) return 0;
  return rc < 0 ? -rc : 0;
}

int TJobRun::RunBody(int32_t position) {
  int rc = RunCode(position);
  // The row again while side-by-side blocks wait for the next page; a run
  // that leaves the buffers as they were would never end.
  while (rc == 0 && !exec_.Stopped() && out_.AnyColumn()) {
    const auto before = out_.Columns();
    rc = RunCode(position);
    bool moved = false;
    for (size_t i = 0; i < before.size(); ++i)
      if (before[i].InUse != out_.Columns()[i].InUse || before[i].Text != out_.Columns()[i].Text) moved = true;
    if (rc == 0 && out_.AnyColumn() && !moved) {
      out_.FreeColumns();
      return kErrOutOfMemory;
    }
  }
  return rc;
}

int TJobRun::Run() {
  TCvdLocalSession& session = c_.Session();
  session.ProgramStopped = false;
  out_.ResetJobFlags();
  printout::TJobFlags& flags = out_.JobFlags();
  flags.JobKind = job_.JobKind;
  flags.FooterHeight = job_.FooterHeight;
  flags.GroupVariable = job_.GroupVariable;
  out_.DefineDefaultFonts();
  for (size_t s = 1; s < 9; ++s) exec_.HasSection[s] = job_.Sections[s] != 0;
  exec_.ResetAggregates = [this](uint16_t level, bool subtotal) {
    ResetAggregates(level, TCvdRelationSet{}, subtotal);
  };
  exec_.SystemVariable = [this](int index, int64_t value) {
    c_.Variables().SetSystemVariable(static_cast<uint8_t>(index), static_cast<int32_t>(value));
  };
  if (job_.GroupVariable != 0) {
    TCvdRelationSet used{};
    if (c_.Coder().Compile(0, c_.PrimaryRelation(), groupCode_, used, u"G_Neu") >= 0) {
      exec_.GroupValue = [this]() -> std::optional<std::u16string> {
        TCvdVariant v;
        int32_t position = 1;
        if (const int rc = EvaluateRaw(groupCode_, position, v); rc != 0) {
          // A group value that cannot be had ends the run with its error;
          // the groups would otherwise go on unseen.
          groupError_ = rc;
          exec_.Stop();
          StopRun();
          return std::nullopt;
        }
        TPrintValue p;
        ToPrintValue(v, p);
        if (p.Type == printout::kPrintFloat || p.Type == printout::kPrintLargeInt)
          return printout::FormatPrintNumber(p.Number, 11, 0);
        return p.Text;
      };
    }
  }

  // The data section starts with its loop's opcode and operand.
  std::string_view operand;
  if (const uint32_t data = job_.Sections[printout::kSectionData]; data != 0) {
    TCvdStatementReader r(c_.Code().Bytes());
    r.SetPosition(static_cast<int32_t>(data));
    if (r.U8() != static_cast<uint8_t>(TCvdStatementOp::kDataLoop)) return kErrCommandNotAllowed;
    operand = r.DataLoopOperand();
    if (!r.Ok()) return kErrCommandNotAllowed;
    body_ = r.Position();
  }
  exec_.RunSectionCode = [this](int section) {
    if (section == printout::kSectionData) {
      // The row goes into the aggregates at the body's first print line,
      // after its group change has printed the footer before it.
      aggregatePending_ = true;
      return RunBody(body_);
    }
    return RunCode(static_cast<int32_t>(job_.Sections[static_cast<size_t>(section)]));
  };
  printout::TJobExecutor::TRowSource rows;
  if (!operand.empty()) {
    rows = [this, operand](const std::function<bool()>& each) {
      TLoopRows loop;
      if (const int rc = CollectRows(operand, loop); rc != 0) return rc;
      return WalkRows(loop, each);
    };
  }
  int rc = 0;
  try {
    rc = exec_.Run(rows);
  } catch (...) {
    rc = CurrentFailure().Code;
  }
  out_.SetSite(nullptr);
  session.ProgramStopped = false;
  if (rc == 0 && groupError_ != 0) rc = groupError_;
  if (rc == 0 && c_.ErrorCode() > 0) rc = c_.ErrorCode();
  return rc;
}

int TJobRun::RunJobOpcode(uint8_t op, TCvdStatementReader& r, std::string_view text, uint16_t object) {
  int rc = 0;
  switch (static_cast<TCvdStatementOp>(op)) {
    case TCvdStatementOp::kPrintLine:
      if (PageLimitReached()) {
        exec_.Stop();
        break;
      }
      exec_.BeforePrintLine();
      object_ = object;
      if (aggregatePending_) {
        aggregatePending_ = false;
        if (const int16_t a = CalcAggregates(aggregateSet_); a < 0) return -a;
      }
      rc = printout::PrintStatement(out_, *this, text);
      break;
    case TCvdStatementOp::kEndPrintLine: exec_.EndPrintLine(); break;
    case TCvdStatementOp::kDotCommands: {
      size_t column = 0;
      rc = exec_.ApplyDotCommands(os::AnsiToWide(text), column);
      break;
    }
    case TCvdStatementOp::kFont: (void)out_.DefineFont(os::AnsiToWide(r.String())); break;
    case TCvdStatementOp::kSetFont: out_.SetFont(os::AnsiToWide(r.String()), true); break;
    case TCvdStatementOp::kPrimaryTable: {
      const uint8_t handle = r.U8();
      if (context_.GetAccessor(handle) == nullptr) return kErrTableNotFound;
      context_.SetPrimary(handle);
      c_.SetPrimaryRelation(handle);
      break;
    }
    case TCvdStatementOp::kSelection: selection_ = os::AnsiToWide(text); break;
    case TCvdStatementOp::kSetAccess: {
      TCvdAccessor* accessor = context_.GetPrimaryAccessor();
      if (accessor == nullptr) return kErrTableNotFound;
      const std::u16string access = os::AnsiToWide(text);
      auto same = [&](std::u16string_view word) {
        if (access.size() != word.size()) return false;
        for (size_t i = 0; i < word.size(); ++i) {
          const char16_t c = access[i] >= u'A' && access[i] <= u'Z' ? access[i] + 32 : access[i];
          if (c != word[i]) return false;
        }
        return true;
      };
      if (same(u"markierung")) accessor->SetOrder(TCvdAccessor::kOrderMarked, 0);
      else if (same(u"nummer")) accessor->SetOrder(TCvdAccessor::kOrderPhysical, 0);
      else {
        // Any other text names an index: its order, when it can be opened.
        TCvdRelation& relation = accessor->GetRelation();
        const int16_t slot = relation.FindIndex(os::WideToAnsi(access));
        if (slot < relation.GetFirstIndexNo() || slot > relation.GetLastIndexNo() ||
            !relation.EnsureIndexOpen(slot, false)) {
          c_.SetError(kErrBadTableAccess, os::WideToAnsi(access));
          return kErrBadTableAccess;
        }
        accessor->SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(slot));
      }
      break;
    }
    case TCvdStatementOp::kFilter: {
      TCvdAccessor* accessor = context_.GetPrimaryAccessor();
      if (accessor == nullptr) return kErrTableNotFound;
      const std::u16string range = os::AnsiToWide(text);
      if (range.empty()) {
        accessor->ClearRange();
        break;
      }
      const size_t slash = range.find(u'/');
      const std::u16string_view all(range);
      const std::u16string_view lower = slash == std::u16string::npos ? std::u16string_view() : all.substr(0, slash);
      const std::u16string_view upper = slash == std::u16string::npos ? all : all.substr(slash + 1);
      if (const int16_t r2 = accessor->SetRangeText(accessor->IndexNo(), lower, ',', upper); r2 < 0) return -r2;
      break;
    }
    case TCvdStatementOp::kSortBy: {
      // The primary table shows its rows in the index of the key fields,
      // unless it shows marked records. The data section still orders its
      // rows by the key values itself: its joined rows are not the
      // table's, and a table's rows may be filtered out of index order.
      TCvdAccessor* accessor = context_.GetPrimaryAccessor();
      if (accessor == nullptr) return kErrTableNotFound;
      std::string_view keys = text;
      if (!keys.empty() && keys.front() == '!') keys.remove_prefix(1);
      TCvdIndexFields fields{};
      if (const int16_t r2 = c_.Coder().CompileShortKeyFields(keys, accessor->RelationHandle(), fields); r2 < 0) {
        return kErrorAlreadyRecorded;
      }
      if (accessor->Order() == TCvdAccessor::kOrderMarked) break;
      TCvdRelation& relation = accessor->GetRelation();
      const int16_t slot = relation.FindIndexForShortFields(fields, false, false);
      if (slot < relation.GetFirstIndexNo() || slot > relation.GetLastIndexNo() ||
          !relation.EnsureIndexOpen(slot, false)) {
        c_.Services().SetError(kErrBadIndexDefinition, keys);
        return kErrorAlreadyRecorded;
      }
      accessor->SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(slot));
      break;
    }
    case TCvdStatementOp::kRelation: {
      std::string item;
      int32_t at = 0;
      rc = c_.DefineRelations(text, true, item, at);
      if (rc != 0) c_.SetError(rc, item);
      break;
    }
    case TCvdStatementOp::kDataLoop: rc = RunLoop(r, object); break;
    default: return kErrNotSupported;
  }
  if (exec_.Stopped()) StopRun();
  return rc;
}

// ---- linked records --------------------------------------------------------------

int TJobRun::LinkedRows(const TCvdRelationSet& set, std::string_view filter, bool allRows,
                        std::vector<TLinkedRow>& rows) {
  TCvdLocalSession& session = c_.Session();
  TCvdLinkModel* model = session.LinkModel();
  if (model == nullptr) return kErrNotSupported;
  const uint16_t primary = static_cast<uint16_t>(std::max<int16_t>(context_.Primary(), 0));
  model->SetPrimaryTable(primary);
  TCvdRelationSet extended{};
  AddLinkMasters(*model, set, extended);
  ICvdQueryPlanFactory* factory = c_.Solver().Registry().QueryPlanFactory();
  std::unique_ptr<TCvdLinkPlan> plan = factory != nullptr ? factory->NewPlan(session) : session.NewLinkPlan();
  if (!plan) {
    c_.SetError(kErrNotSupported, "links");
    return kErrNotSupported;
  }
  TCvdStack& stack = c_.Services().Stack();
  context_.SaveState(stack);
  int error = 0;
  try {
    int16_t rc = plan->BuildFromLinks(*model, set);
    if (TCvdAccessor* pinned = context_.GetPrimaryAccessor(); rc >= 0 && !allRows && pinned != nullptr)
      rc = plan->FixRecord(pinned->RelationHandle(), pinned->RecordNo());
    if (rc >= 0) rc = plan->Restart();
    if (rc < 0) error = -rc;
    // The context's own accessors show the plan's row while Filter and the
    // caller look at it.
    std::vector<std::pair<TCvdAccessor*, TCvdAccessor*>> shown;
    for (int h = 1; h <= kMaxRelationHandle; ++h) {
      if (!HandleInSet(extended, h)) continue;
      TCvdAccessor* own = context_.GetAccessor(static_cast<uint16_t>(h));
      TCvdAccessor* planned = plan->AccessorOf(static_cast<uint16_t>(h));
      if (own != nullptr && planned != nullptr && own != planned) shown.emplace_back(own, planned);
    }
    while (error == 0 && plan->Next()) {
      TLinkedRow row;
      for (const auto& [own, planned] : shown) {
        if ((rc = own->GotoRecord(planned->RecordNo())) < 0) {
          error = -rc;
          break;
        }
        row.emplace_back(own, planned->RecordNo());
      }
      if (error != 0) break;
      if (!filter.empty()) {
        uint16_t e = 0;
        uint16_t level = 0;
        const bool keep = c_.Solver().TestConditionInContext(object_, filter, 3, &context_, e, level);
        if (IsEngineError(e)) {
          error = e;
          break;
        }
        if (!keep) continue;
      }
      rows.push_back(std::move(row));
    }
    // A scan cut short by a failing read is not the end of the data.
    if (error == 0 && plan->LastError() < 0) error = -plan->LastError();
  } catch (...) {
    context_.RestoreState(stack);
    throw;
  }
  context_.RestoreState(stack);
  return error;
}

int TJobRun::AccessorRows(uint16_t relation, std::string_view filter, std::vector<TLinkedRow>& rows) {
  TCvdAccessor* accessor = context_.GetAccessor(relation);
  if (accessor == nullptr) return kErrTableNotFound;
  TCvdStack& stack = c_.Services().Stack();
  context_.SaveState(stack);
  int error = 0;
  try {
    int16_t rc = accessor->First();
    for (; rc == 0; rc = accessor->Next()) {
      if (!filter.empty()) {
        uint16_t e = 0;
        uint16_t level = 0;
        const bool keep = c_.Solver().TestConditionInContext(object_, filter, 3, &context_, e, level);
        if (IsEngineError(e)) {
          error = e;
          break;
        }
        if (!keep) continue;
      }
      rows.push_back({{accessor, accessor->RecordNo()}});
    }
    // The end of the rows is no error; a failing read is.
    if (error == 0 && rc < 0 && rc != -kErrRecordNotFound) error = -rc;
  } catch (...) {
    context_.RestoreState(stack);
    throw;
  }
  context_.RestoreState(stack);
  return error;
}

int TJobRun::InAccessorOrder(uint16_t relation, std::vector<TLinkedRow>& rows) {
  TCvdAccessor* accessor = context_.GetAccessor(relation);
  if (accessor == nullptr) return kErrTableNotFound;
  std::vector<TLinkedRow> shown;
  if (const int rc = AccessorRows(relation, {}, shown); rc != 0) return rc;
  std::unordered_map<int32_t, size_t> rank;
  for (size_t i = 0; i < shown.size(); ++i) rank.emplace(shown[i].front().second, i);
  struct TRanked {
    size_t Rank;
    TLinkedRow Row;
  };
  std::vector<TRanked> kept;
  for (TLinkedRow& row : rows) {
    const auto at = std::find_if(row.begin(), row.end(), [&](const auto& p) { return p.first == accessor; });
    if (at == row.end()) continue;
    const auto r = rank.find(at->second);
    if (r != rank.end()) kept.push_back({r->second, std::move(row)});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const TRanked& a, const TRanked& b) { return a.Rank < b.Rank; });
  rows.clear();
  for (TRanked& k : kept) rows.push_back(std::move(k.Row));
  return 0;
}

int TJobRun::ForEachLinkedRecord(std::string_view relationSet, std::string_view filter,
                                 const std::function<void(bool more)>& each) {
  TCvdRelationSet set{};
  std::copy_n(relationSet.begin(), std::min(relationSet.size(), set.size()), set.begin());
  ResetAggregates(0, set, false);
  TCvdLinkModel* model = c_.Session().LinkModel();
  if (model == nullptr) return kErrNotSupported;
  model->SetPrimaryTable(static_cast<uint16_t>(std::max<int16_t>(context_.Primary(), 0)));
  TReadLocks locks(c_.Session(), *model, set);
  if (locks.Error() != 0) return locks.Error();
  std::vector<TLinkedRow> rows;
  const int rc = LinkedRows(set, filter, false, rows);
  if (rc == 0) {
    TCvdStack& stack = c_.Services().Stack();
    context_.SaveState(stack);
    try {
      for (size_t i = 0; i < rows.size(); ++i) {
        bool there = true;
        for (const auto& [accessor, record] : rows[i])
          if (accessor->GotoRecord(record) < 0) there = false;
        if (!there) continue;
        // The record's statement takes it into the aggregates of the set.
        (void)CalcAggregates(set);
        each(i + 1 < rows.size());
      }
    } catch (...) {
      context_.RestoreState(stack);
      throw;
    }
    context_.RestoreState(stack);
  }
  (void)CalcAggregates(set);
  return rc;
}

// ---- values ----------------------------------------------------------------------

// The solver's context is the job's while Run runs.
template <typename F>
auto InJobContext(ICvdModuleSolver& solver, TCvdDbContext& context, F run) {
  struct TBack {
    ICvdModuleSolver& Solver;
    TCvdDbContext* Previous;
    ~TBack() { Solver.SwapDbContext(Previous); }
  } back{solver, solver.SwapDbContext(&context)};
  return run();
}

int16_t TJobRun::CalcAggregates(const TCvdRelationSet& set) {
  return InJobContext(c_.Solver(), context_, [&] { return c_.Solver().CalcAggregates(set); });
}

void TJobRun::ResetAggregates(uint16_t level, const TCvdRelationSet& set, bool subtotal) {
  InJobContext(c_.Solver(), context_, [&] { c_.Solver().ResetAggregates(level, set, subtotal); });
}

int TJobRun::EvaluateRaw(std::string_view code, int32_t& position, TCvdVariant& value) {
  uint16_t level = 0;
  const uint16_t error =
      c_.Solver().EvaluateInContext(object_, code, position, 3, &context_, value, level);
  return IsEngineError(error) ? error : 0;
}

void TJobRun::ToPrintValue(const TCvdVariant& v, TPrintValue& value) {
  value = TPrintValue{};
  switch (v.ValueType()) {
    case mtInteger:
      value.Type = printout::kPrintLargeInt;
      value.Number = static_cast<double>(v.AsInteger());
      return;
    case mtFloat:
      value.Type = printout::kPrintFloat;
      value.Number = v.AsFloat();
      return;
    case mtEmpty:
    case mtNull: value.Empty = true; return;
    case mtString: value.Text = v.Text(); break;
    default: {
      TCvdVariant text;
      if (c_.Solver().ConvertValue(text, v, mtString, false) >= 0) value.Text = text.Text();
      break;
    }
  }
  bool blank = true;
  for (const char16_t ch : value.Text)
    if (ch != u' ') blank = false;
  value.Empty = blank;
}

void TJobRun::ColumnToPrintValue(const TCvdVariant& v, TPrintValue& value) {
  if (v.ValueType() != mtBlob) return ToPrintValue(v, value);
  value = TPrintValue{};
  value.Type = printout::kPrintPicture;
  const std::span<const uint8_t> bytes = v.BlobBytes();
  value.Bytes.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  value.Empty = value.Bytes.size() <= 2;
}

int TJobRun::Evaluate(std::string_view code, size_t& position, TPrintValue& value) {
  int32_t p = static_cast<int32_t>(position);
  TCvdVariant v;
  if (const int rc = EvaluateRaw(code, p, v); rc != 0) return rc;
  position = static_cast<size_t>(p);
  ToPrintValue(v, value);
  return 0;
}

int TJobRun::ReadColumn(uint8_t table, uint16_t column, TPrintValue& value) {
  std::string code(1, static_cast<char>(printout::kItemColumn));
  code += static_cast<char>(table);
  code += static_cast<char>(column & 0xFF);
  code += static_cast<char>(column >> 8);
  int32_t p = 1;
  TCvdVariant v;
  if (const int rc = EvaluateRaw(code, p, v); rc != 0) return rc;
  // The evaluator answers a blob column as text; a picture needs its bytes.
  TCvdAccessor* accessor = context_.GetAccessor(table);
  const int16_t type = accessor != nullptr ? accessor->GetRelation().ColumnType(column) : -1;
  if (type == ctBlob) {
    if (const int16_t rc = accessor->GetFieldValue(column, v); rc < 0) return -rc;
  }
  ColumnToPrintValue(v, value);
  // A memo column's text prints as a memo (plain or RTF), which the
  // evaluator's text alone does not say.
  if (type == ctMemo) value.Type = printout::kPrintMemo;
  // A Float column prints with its own decimals unless the item gives some.
  if (type == ctFloat) {
    if (const auto* number = dynamic_cast<const TCvdNumberColumnDef*>(&accessor->GetRelation().GetColumnDef(column)))
      value.DefaultDecimals = number->Precision();
  }
  return 0;
}

int TJobRun::ReadLinkedColumn(std::string_view chain, TPrintValue& value) {
  if (chain.size() < 3) return kErrBadTableName;
  std::string code(1, static_cast<char>(printout::kItemLinkedColumn));
  code += static_cast<char>(chain.size() / 3 - 1);
  code += chain;
  int32_t p = 1;
  TCvdVariant v;
  if (const int rc = EvaluateRaw(code, p, v); rc != 0) return rc;
  ColumnToPrintValue(v, value);
  return 0;
}

int TJobRun::ReadIntArgument(std::string_view code, size_t& position, int32_t& value) {
  int16_t error = 0;
  value = c_.Solver().ReadIntArgument(code, position, error);
  return error < 0 ? -error : error;
}

bool TJobRun::OperandContinues(std::string_view code, size_t position) {
  // Step over the operand, a bracketed group with everything inside it.
  size_t i = position - 1;
  int depth = 0;
  do {
    if (position < 1 || i >= code.size()) return false;
    const auto b = static_cast<uint8_t>(code[i]);
    if (b == '(') ++depth;
    if (b == ')') --depth;
    size_t next = 0;
    if (StepOverElement(code, i, code.size(), next) < 0) return false;
    i = next;
  } while (depth > 0);
  if (i >= code.size()) return false;
  // The operators the solver reads after an operand: sum and term, a type
  // cast, a rounding suffix and a substring.
  switch (static_cast<uint8_t>(code[i])) {
    case '+': case '-': case '*': case '/': case 0x99: case 0x9A: case 0xBA: case ';': case '[':
      return true;
    default: return false;
  }
}

int32_t TJobRun::ReadOptionalNumber(std::string_view code, size_t& position) {
  // The solver answers the number + 1, 0 for none.
  const int64_t n = c_.Solver().ReadOptionalNumber(code, position);
  return n <= 0 ? -1 : static_cast<int32_t>(std::min<int64_t>(n - 1, INT32_MAX));
}

// ============================================================================
// 2. data loops
// ============================================================================

int TJobRun::CollectRows(std::string_view operand, TLoopRows& loop) {
  const uint16_t driving = U16At(operand, kDataLoopDrivingOffset);
  loop.Driving = driving;
  loop.AllRows = operand[70] != 0;
  std::copy_n(operand.begin(), 32, loop.Loop.begin());
  // In a module a loop that leaves out the primary table walks its own
  // tables alone; walking all rows takes in the tables that relation
  // statements named.
  if (loop.AllRows && c_.ModuleFlag && !IsEmptyHandleSet(loop.Loop) && context_.Primary() > 0 &&
      !HandleInSet(loop.Loop, context_.Primary())) {
    loop.AllRows = false;
  }
  if (loop.AllRows) AddHandleSet(loop.Loop, c_.Session().AdlModel().RelationSet());
  TCvdRelationSet all = loop.Loop;
  TCvdRelationSet conditionSet{};
  std::copy_n(operand.begin() + 32, 32, conditionSet.begin());
  const bool selection = operand[72] != 0;
  const bool jobSelection = operand[73] != 0;
  const auto n = static_cast<uint8_t>(operand[kDataLoopHeader]);
  const std::string_view stored = operand.substr(kDataLoopHeader + 1, n);
  std::string condition;
  if (selection) {
    std::u16string text;
    if (jobSelection) {
      text = selection_;
    } else if (!stored.empty()) {
      TCvdVariant v;
      int32_t p = 1;
      if (const int rc = EvaluateRaw(stored, p, v); rc != 0) {
        StopRun();
        return rc;
      }
      if (v.ValueType() != mtString) {
        std::u16string name;
        c_.Solver().MelloTypeName(v.ValueType(), name);
        c_.SetError(kErrTypeMismatch, os::WideToAnsi(name) + "->String");
        StopRun();
        return kErrTypeMismatch;
      }
      text = v.Text();
    }
    conditionSet = {};
    if (!text.empty()) {
      const uint16_t over = driving != 0 ? driving : static_cast<uint16_t>(std::max<int16_t>(context_.Primary(), 0));
      if (const int16_t rc = c_.Coder().Compile(0, over, condition, conditionSet, text); rc < 0) {
        StopRun();
        return -rc;
      }
    }
  } else {
    condition = stored;
  }
  AddHandleSet(all, conditionSet);
  // A loop whose own lines read no table (a data section of sub-reports
  // only) still walks its driving table rather than printing nothing.
  if (driving != 0) IncludeHandle(all, driving);
  if (IsEmptyHandleSet(all)) return 0;
  for (int h = 1; h <= kMaxRelationHandle; ++h) {
    if (HandleInSet(all, h) && context_.GetAccessor(static_cast<uint16_t>(h)) == nullptr) {
      c_.SetError(kErrTableNotFound, std::to_string(h));
      StopRun();
      return kErrTableNotFound;
    }
  }
  ResetAggregates(0, loop.Loop, false);
  TCvdLinkModel* model = c_.Session().LinkModel();
  if (model == nullptr) return kErrNotSupported;
  model->SetPrimaryTable(static_cast<uint16_t>(std::max<int16_t>(context_.Primary(), 0)));
  loop.Locks = std::make_unique<TReadLocks>(c_.Session(), *model, all);
  if (const int rc = loop.Locks->Error(); rc != 0) {
    loop.Locks.reset();
    StopRun();
    return rc;
  }
  // A loop over one table with nothing linked to it walks the table's own
  // accessor; joins go through the plan, a data section's rows then in
  // its table's order.
  TCvdRelationSet only{};
  IncludeHandle(only, driving);
  const bool single = driving != 0 && loop.Locks->Extended() == only &&
                      (loop.AllRows || driving != static_cast<uint16_t>(std::max<int16_t>(context_.Primary(), 0)));
  int walked = 0;
  if (single) {
    walked = AccessorRows(driving, condition, loop.Rows);
  } else {
    walked = LinkedRows(all, condition, loop.AllRows, loop.Rows);
    if (walked == 0 && loop.AllRows && driving != 0) walked = InAccessorOrder(driving, loop.Rows);
  }
  if (walked != 0) {
    StopRun();
    return walked;
  }
  if (operand[71] == 0 || loop.Rows.size() < 2 || driving == 0) return 0;

  // In the order of the key fields of the driving relation: each row's
  // values, compared field by field (a descending field the other way
  // round), ties in row order.
  TCvdIndexFields fields{};
  std::copy(operand.begin() + kDataLoopKeyFieldsOffset,
            operand.begin() + kDataLoopKeyFieldsOffset + kShortIndexFieldBytes, fields.begin());
  const int count = index_fields::FieldsCount(fields, kShortIndexFieldCount - 1);
  struct TKeyed {
    size_t Row;
    std::vector<TCvdVariant> Values;
  };
  std::vector<TKeyed> keyed;
  keyed.reserve(loop.Rows.size());
  TCvdStack& stack = c_.Services().Stack();
  context_.SaveState(stack);
  int error = 0;
  for (size_t row = 0; row < loop.Rows.size() && error == 0; ++row) {
    for (const auto& [accessor, record] : loop.Rows[row]) (void)accessor->GotoRecord(record);
    TKeyed k{row, {}};
    for (int i = 1; i <= count && error == 0; ++i) {
      const uint16_t column = index_fields::FieldColumn(fields, i);
      std::string code(1, static_cast<char>(printout::kItemColumn));
      code += static_cast<char>(driving);
      code += static_cast<char>(column & 0xFF);
      code += static_cast<char>(column >> 8);
      TCvdVariant v;
      int32_t p = 1;
      error = EvaluateRaw(code, p, v);
      k.Values.push_back(std::move(v));
    }
    keyed.push_back(std::move(k));
  }
  context_.RestoreState(stack);
  if (error != 0) return error;
  ICvdModuleSolver& solver = c_.Solver();
  std::stable_sort(keyed.begin(), keyed.end(), [&](const TKeyed& a, const TKeyed& b) {
    for (int i = 0; i < count; ++i) {
      const int16_t order = solver.CompareVariants(a.Values[static_cast<size_t>(i)], b.Values[static_cast<size_t>(i)], 0);
      if (order != 1 && order != 3) continue;
      const bool descending = (index_fields::RawColumn(fields, i + 1) & 0x8000) != 0;
      return (order == 1) != descending;
    }
    return false;
  });
  std::vector<TLinkedRow> sorted;
  sorted.reserve(keyed.size());
  for (const TKeyed& k : keyed) sorted.push_back(std::move(loop.Rows[k.Row]));
  loop.Rows = std::move(sorted);
  return 0;
}

int TJobRun::WalkRows(TLoopRows& loop, const std::function<bool()>& each) {
  TCvdStack& stack = c_.Services().Stack();
  context_.SaveState(stack);
  const int16_t primary = context_.Primary();
  // Rows linked to a master row are the body's own rows: what it prints
  // and what its sub-reports and sub-lists link to.
  const bool own = !loop.AllRows && loop.Driving != 0;
  const auto back = [&] {
    context_.SetPrimary(primary);
    context_.RestoreState(stack);
  };
  try {
    for (const TLinkedRow& row : loop.Rows) {
      if (exec_.Stopped() || c_.Session().ProgramStopped) break;
      bool there = true;
      for (const auto& [accessor, record] : row)
        if (accessor->GotoRecord(record) < 0) there = false;
      if (!there) continue;
      if (own) context_.SetPrimary(static_cast<int16_t>(loop.Driving));
      const TCvdRelationSet outer = std::exchange(aggregateSet_, loop.Loop);
      const bool outerPending = std::exchange(aggregatePending_, false);
      const bool more = each();
      aggregateSet_ = outer;
      aggregatePending_ = outerPending;
      context_.SetPrimary(primary);
      if (!more) break;
    }
  } catch (...) {
    back();
    throw;
  }
  back();
  TCvdRelationSet withGroups = loop.Loop;
  IncludeHandle(withGroups, 0);
  (void)CalcAggregates(withGroups);
  return 0;
}

int TJobRun::RunLoop(TCvdStatementReader& r, uint16_t object) {
  const std::string_view operand = r.DataLoopOperand();
  if (!r.Ok()) return kErrCommandNotAllowed;
  const int32_t body = r.Position();
  const auto end = static_cast<int32_t>(U32At(operand, kDataLoopEndOffset));
  TLoopRows loop;
  const uint16_t saved = std::exchange(object_, object);
  int rc = CollectRows(operand, loop);
  if (rc == 0) {
    (void)WalkRows(loop, [&] {
      aggregatePending_ = true;
      rc = RunBody(body);
      return rc == 0;
    });
  }
  object_ = saved;
  r.SetPosition(end);
  return rc;
}

// The module whose file name is Name (empty: the first job).
uint16_t FindJobModule(TCvdLanguageVariables& variables, std::string_view name) {
  const std::string_view base = name.substr(std::min(name.size(), name.find_last_of("\\/") + 1));
  for (uint16_t m = 1; m <= variables.ModuleCount(); ++m) {
    const TCvdModuleRec* rec = variables.GetModule(m);
    if (rec == nullptr || rec->Kind != kModuleJob) continue;
    if (base.empty() || rec->Name.size() != base.size()) {
      if (base.empty()) return m;
      continue;
    }
    bool same = true;
    for (size_t i = 0; i < base.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(base[i])) != std::tolower(static_cast<unsigned char>(rec->Name[i])))
        same = false;
    if (same) return m;
  }
  return 0;
}

std::string_view Extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  const size_t slash = name.find_last_of("\\/");
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return name.substr(dot);
}

bool SameExtension(std::string_view name, std::string_view ext) {
  const std::string_view e = Extension(name);
  if (e.size() != ext.size()) return false;
  for (size_t i = 0; i < e.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(e[i])) != ext[i]) return false;
  return true;
}

}  // namespace

// ============================================================================
// 3. compiling, printing and running jobs
// ============================================================================

int16_t CompileJobText(TCvdCompiler& compiler, std::string_view text, std::string_view name) {
  TPrintJobRules rules;
  TJobRulesScope scope(compiler, rules);
  compiler.Reset();
  return compiler.CompileJob(TCvdCompiler::SplitLines(text), name);
}

int16_t CompileJobFile(TCvdCompiler& compiler, std::string_view fileName, std::string& dbjFile) {
  TCvdTextChunkList text;
  TCvdRamText& ram = compiler.Services().RamText();
  if (const int16_t rc = ReadTextChunks(ram, fileName, text, 0, static_cast<int>(kMaxChunkLength) + 1); rc != 0) {
    compiler.SetError(rc, fileName);
    return rc;
  }
  const std::string_view ext = Extension(fileName);
  dbjFile = std::string(fileName.substr(0, fileName.size() - ext.size())) + ".dbj";
  const size_t slash = fileName.find_last_of("\\/");
  const std::string_view name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);

  // The program in the compiler waits aside while the job compiles.
  TCvdCodeScope code(compiler);
  TCvdLanguageVariables& variables = compiler.Variables();
  const TCvdStoreAsideScope aside(variables);
  TCvdRunStateScope state(compiler, true);
  TPrintJobRules rules;
  TJobRulesScope scope(compiler, rules);
  int16_t rc = compiler.CompileJob(text, name);
  if (rc == 0) rc = SaveProgram(compiler, dbjFile);
  return rc;
}

int16_t PrintJob(TCvdCompiler& compiler, TCvdModuleRunner& runner, std::string_view name, TJobOutput& output) {
  TCvdLanguageVariables& variables = compiler.Variables();
  const uint16_t module = FindJobModule(variables, name);
  TCvdCompiledJob job;
  if (module == 0 || !TCvdCompiler::ReadCompiledJob(*variables.GetModule(module), job)) {
    compiler.SetError(kErrModuleNotFound, name);
    return kErrModuleNotFound;
  }
  // A section must start on an opcode of verified code: a program file's
  // positions are taken on trust nowhere.
  std::string starts;
  if (!VerifyStatementCode(compiler.Code().Bytes(), &starts)) return kErrCommandNotAllowed;
  for (const uint32_t s : job.Sections) {
    if (s != 0 && (s > compiler.Code().Bytes().size() || starts[s - 1] == 0)) return kErrCommandNotAllowed;
  }
  printout::TCvdPrintOut out;
  out.SetHooks(output.Hooks != nullptr ? *output.Hooks : printout::TPrintHooks{});
  if (const int rc = out.OpenOutput(output.OutputKind, output.OutputFile); rc != 0) {
    return static_cast<int16_t>(rc < 0 ? -rc : rc);
  }
  std::unique_ptr<TCvdDbContext> own;
  TCvdDbContext* context = compiler.DbContext();
  if (context == nullptr) {
    own = std::make_unique<TCvdDbContext>(&compiler.Session());
    own->OpenAllRelations(static_cast<int16_t>(compiler.PrimaryRelation()), "Compiler_Context");
    context = own.get();
  }
  struct TContextBack {
    TCvdCompiler& Compiler;
    TCvdDbContext* Previous;
    ~TContextBack() { Compiler.SetDbContext(Previous); }
  } back{compiler, compiler.SetDbContext(context)};
  const bool moduleFlag = std::exchange(compiler.ModuleFlag, false);
  // A job runs where the debugger stops at breakpoints (a run being stepped
  // goes on being stepped); loading the job's program has cleared the mode.
  struct TModeBack {
    TCvdCompiler& Compiler;
    uint8_t Previous;
    ~TModeBack() {
      if (Compiler.DebuggerMode == kDebugRun) Compiler.DebuggerMode = Previous;
    }
  } modeBack{compiler, compiler.DebuggerMode};
  if (compiler.DebuggerMode == kDebugOff) compiler.DebuggerMode = kDebugRun;
  // Links and aliases of the job's relation statements live as long as it runs.
  compiler.MarkTemporaryLinks();
  // Its relation set names the job's aliases, which close with it.
  const TCvdRelationSet relationSet = compiler.Session().AdlModel().RelationSet();
  int rc = 0;
  {
    TJobRun run(compiler, runner, out, *context, job, output.MaxPages);
    rc = run.Run();
    output.Pages = run.Pages();
  }
  compiler.CloseTemporaryRelations();
  compiler.Session().AdlModel().SetRelationSet(relationSet);
  compiler.ModuleFlag = moduleFlag;
  out.CloseOutput();
  return static_cast<int16_t>(rc);
}

int16_t RunJob(TCvdCompiler& compiler, TCvdModuleRunner& runner, std::string_view jobFile, TJobOutput& output,
               bool pauseAtStart, TCvdDbContext* context) {
  std::string program;
  // The job's columns are those of the context's primary table.
  if (context != nullptr && context->Primary() > 0) compiler.SetPrimaryRelation(static_cast<uint16_t>(context->Primary()));
  if (SameExtension(jobFile, ".job") || SameExtension(jobFile, ".txt")) {
    if (const int16_t rc = CompileJobFile(compiler, jobFile, program); rc != 0) return rc;
  } else if (SameExtension(jobFile, ".dbj")) {
    program = jobFile;
  }
  TCvdDbContext* previous = compiler.SetDbContext(context);
  struct TBack {
    TCvdCompiler& Compiler;
    TCvdDbContext* Previous;
    ~TBack() { Compiler.SetDbContext(Previous); }
  } back{compiler, previous};
  if (program.empty()) {
    if (pauseAtStart) compiler.DebuggerCommand = kCommandPause;
    return PrintJob(compiler, runner, jobFile, output);
  }
  // Breakpoints name a module by its number, and the job's own program
  // numbers its modules afresh: the breakpoints on the job's file leave the
  // program below for the run's program, and come back afterwards with
  // those set or cleared while it ran.
  const std::vector<uint32_t> below = compiler.GetBreakPointLines(jobFile);
  for (const uint32_t line : below) (void)compiler.RemoveBreakPoint(jobFile, line);
  const auto moveTo = [&compiler, jobFile](const std::vector<uint32_t>& lines) {
    for (const uint32_t line : lines) (void)compiler.AddBreakPoint(jobFile, line);
  };
  if (const int16_t rc = LoadProgram(compiler, program); rc != 0) {
    moveTo(below);
    return rc;
  }
  moveTo(below);
  if (pauseAtStart) compiler.DebuggerCommand = kCommandPause;
  const int16_t rc = PrintJob(compiler, runner, {}, output);
  const std::vector<uint32_t> now = compiler.GetBreakPointLines(jobFile);
  for (const uint32_t line : now) (void)compiler.RemoveBreakPoint(jobFile, line);
  UnloadProgram(compiler);
  moveTo(now);
  return rc;
}

}  // namespace cvd::jobs
