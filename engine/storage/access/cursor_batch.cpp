// The cursor operations over the whole view rather than its current record:
// the full-text search that marks hits, the copy of every record into
// another table, and the update of every record that meets a condition.
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/number_text.h"
#include "engine/storage/access/cursor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/relation/fulltext_result.h"
#include "engine/storage/relation/language_access.h"
#include "engine/storage/relation/relation.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/relation/session_context.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

constexpr int kConditionFullTest = 3;

// A null progress pointer or a null Proc answers 0, which callers read as "go on", so progress
// stays optional everywhere.
uint16_t Progress(const TCvdProgress* progress, int32_t position, int32_t total) {
  return progress != nullptr && progress->Proc != nullptr
             ? progress->Proc(progress->UserData, position, total)
             : uint16_t{0};
}

void SetUserBreak(TCvdServices& services, bool on) {
  if (TCvdSessionContext* session = SessionContextOf(services)) session->SetUserBreak(on);
}

// Without a session context there is no flag to read, and the answer is false: the work then
// simply runs on.
bool UserBreak(TCvdServices& services) {
  TCvdSessionContext* session = SessionContextOf(services);
  return session != nullptr && session->UserBreakPressed();
}

// Text for these two types travels as UTF-16; a detour through narrow strings could lose
// characters.
bool IsWideTextColumn(int16_t type) { return type == ctWideString || type == ctWideMemo; }

}  // namespace

// ==== full-text search ======================================================

int16_t TCvdCursor::FullTextSearch(std::string_view indexName, std::u16string_view searchText,
                                   uint16_t mode) {
  TCvdRelation& relation = GetRelation();
  TCvdFulltextResult hits(std::string(indexName), std::u16string(searchText),
                          relation.GetRecordCount());
  // The search itself runs with kftlReplace whatever Mode says, so hits holds this search's result
  // alone. Mode takes effect only when the hits are merged into the shown list.
  const int16_t result =
      relation.FullTextSearch(os::AnsiToWide(indexName), searchText, 0, kftlReplace, hits);
  hits.ApplyToList(filterActive_ ? accessor_->Marks() : *marks_, mode);
  // Text and index are kept even when the search failed, but Mode is not.
  FullTextText = std::u16string(searchText);
  FullTextIndex = std::string(indexName);
  return result;
}

// ==== copy into another table ===============================================

int32_t TCvdCursor::CopyRecordsInto(TCvdAccessor& target, uint16_t mode,
                                    std::span<const uint8_t> map, const TCvdProgress* progress) {
  // Cleared first, or a break left over from an earlier operation would end this copy after one
  // record.
  SetUserBreak(services_, false);
  Progress(progress, 0, PhysicalRecordCount());
  TCvdRelation& source = GetRelation();
  TCvdRelation& into = target.GetRelation();
  // The write on the target is begun before the read on the source, and the two are ended below in
  // the opposite order.
  TCvdBracket writing(into, true);
  if (writing.Result() < 0) return writing.Result();
  TCvdBracket reading(source, false);
  if (reading.Result() < 0) return reading.Result();

  // Records appended to the source while it is walked (the source may be the
  // target) lie beyond the records it held at the start and are not walked.
  const int32_t limit = accessor_->RecordCount();
  int32_t count = 0;
  int32_t failure = 0;
  // The shorter of map and table decides. With map {3, 0, 1}, target column 1 takes source column
  // 3, column 2 keeps what NewRecord gave it and column 3 takes source column 1. Entries beyond
  // the target's last column are ignored.
  const int columns = std::min<int>(static_cast<int>(map.size()), into.ColumnCount());
  int16_t move = accessor_->First();
  for (int32_t walked = 0; move >= 0 && failure == 0 && walked < limit; ++walked) {
    if (mode == 1) {
      failure = target.NewRecord();
      for (int j = 1; failure >= 0 && j <= columns; ++j) {
        const int from = map[static_cast<size_t>(j - 1)];
        // The target's type picks the text form, so a wide source column copied into a narrow one
        // is read as narrow text.
        const int16_t type = into.ColumnType(j);
        if (from <= 0 || type == ctAutoInc) continue;
        if (IsWideTextColumn(type)) {
          std::u16string text;
          failure = accessor_->GetAsWideString(from, text);
          if (failure >= 0) failure = target.SetAsWideString(j, text, false);
        } else {
          std::string text;
          failure = accessor_->GetAsString(from, text);
          if (failure >= 0) failure = target.SetAsString(j, text, false);
        }
      }
      // Post validates the new record (defaults and computed columns) as
      // every append does.
      if (failure >= 0) failure = target.Post();
      // A record that failed part way is cancelled, so the target is not left inserting. A
      // positive success code is reset to 0, because the loop goes on only while failure is
      // exactly 0.
      if (failure < 0) {
        target.Cancel();
      } else {
        failure = 0;
        ++count;
      }
    }
    // The break is tested between records, after Post, so it never cuts one in half. Records
    // already posted stay in the target, though the answer is then the break code and not their
    // number.
    if (failure == 0) failure = UserBreak(services_) ? -kErrUserBreak : 0;
    if (failure == 0) move = accessor_->Next();
  }
  // Running out of records is the normal end, also for an empty view, which gives 0. Any other
  // negative move is a failure.
  if (failure == 0 && move < 0 && move != -kErrRecordNotFound) failure = move;

  reading.End();
  into.Flush(true);
  writing.End();
  if (failure == -kErrUserBreak) {
    services_.SetError(kErrUserBreak, "");
  } else if (failure < 0 && services_.ErrorCode() != failure) {
    // SetError takes the positive number while ErrorCode is compared with the negated one. An
    // error already recorded under this code is left as it is, with its text.
    services_.SetError(-failure, services_.ErrorText());
  }
  SetUserBreak(services_, false);
  if (failure < 0) return failure;
  Progress(progress, 100, 100);
  return count;
}

// ==== update by condition ===================================================

int32_t TCvdCursor::UpdateRecords(std::u16string_view condition, std::u16string_view assignment,
                                  uint16_t /*flag*/, const TCvdProgress* progress) {
  TCvdCoder* coder = services_.Coder();
  TCvdStorageSolver* solver = StorageSolver(services_);
  if (coder == nullptr || solver == nullptr) return kApiSqlNotExecutable;
  TCvdRelation& relation = GetRelation();
  // The walk moves this cursor's accessor; the code must read that
  // accessor's records, not the session's default ones.
  TCvdDbContext context(SessionContextOf(services_), *accessor_);
  // The scope refers to context, so context must be declared before it and thus outlive it.
  const TCvdDbContextScope inContext(solver, &context);
  SetUserBreak(services_, false);

  int32_t answer = 0;
  std::string conditionCode, assignmentCode;
  TCvdRelationSet conditionSet{}, assignmentSet{};
  if (coder->Compile(0, tableHandle_, conditionCode, conditionSet, condition) < 0) {
    answer = kApiBadCondition;
  } else if (coder->Compile(0, tableHandle_, assignmentCode, assignmentSet, assignment) < 0) {
    answer = -7;
  } else {
    const TCvdRelationSet& own = relation.HandleSet();
    uint16_t err = 0;
    // The trial assignment runs only when the code touches exactly this table's handle set; a
    // different set is refused without trying it.
    if (assignmentSet == own)
      solver->AssignFieldChecked(assignmentCode, 0, err, cursorHandle_, &context, 0);
    if (assignmentSet != own || err != 0) {
      services_.SetError(kErrSyntax, os::WideToAnsi(condition) + "->" + os::WideToAnsi(assignment));
      answer = -kErrBadCondition;
    } else if ((relation.AccessMode() & kamModify) == 0) {
      services_.SetError(kErrNoTableWriteRight, relation.Name());
      answer = -kErrNoTableWriteRight;
    } else if (relation.TryBeginWrite() < 0) {
      answer = kApiTableBusy;
    }
  }
  if (answer != 0) return answer;
  // Begun above without waiting; ended by this scope.
  TCvdBracket bracket(relation, true, TCvdBracket::kAlreadyBegun);

  // The walk changes order and position, so both are remembered here and put back after it.
  const int32_t startRecord = accessor_->RecordNo();
  const uint8_t order = accessor_->Order();
  const uint8_t indexNo = accessor_->IndexNo();
  // Along an index, an assignment to a key column could move the record ahead of the walk and have
  // it met again. Marked order is kept, since its list defines the view.
  if (order != TCvdAccessor::kOrderMarked) accessor_->SetOrder(TCvdAccessor::kOrderPhysical, 255);
  const int32_t count = accessor_->RecordCount();
  const int32_t interval = ProgressInterval(count);
  int32_t position = 0;
  int32_t updated = 0;
  // A session may keep no user-break flag of its own: a stop asked for by
  // the progress callback is remembered here too.
  bool stopped = false;
  int16_t move = accessor_->First();
  while (move == 0 && !(stopped = stopped || UserBreak(services_))) {
    // An interval of 0 turns reports off and must be tested before the modulo. With an interval of
    // 50, reports come at positions 0, 50 and 100.
    if (interval > 0 && position % interval == 0 && Progress(progress, position, count) != 0) {
      SetUserBreak(services_, true);
      stopped = true;
      break;
    }
    uint16_t word1 = 0, word2 = 0;
    if (solver->EvaluateCondition(conditionCode, word1, word2, kConditionFullTest)) {
      move = accessor_->Edit();
      if (move == 0) {
        uint16_t err = 0;
        solver->AssignColumn(assignmentCode, 0, err, 0);
        if (err != 0) {
          accessor_->Cancel();
          if (services_.ErrorCode() != -err) services_.SetError(err, "");
          move = static_cast<int16_t>(-err);
        }
      }
      if (move == 0) move = accessor_->Post();
      // A failed Edit, assignment or Post ends the walk with its code in move. The open edit is
      // cancelled first, as the order and position are restored below.
      if (move != 0) {
        if (accessor_->State() != TCvdAccessor::kBrowse) accessor_->Cancel();
        break;
      }
      ++updated;
    }
    move = accessor_->Next();
    ++position;
  }
  const bool atEnd = move == -kErrRecordNotFound && !stopped;

  relation.Flush(false);
  // The order is restored before the position, so that the record is sought in the caller's order.
  // A start record of 0 means there was none to return to.
  accessor_->SetOrder(order, indexNo);
  if (startRecord > 0) accessor_->GotoRecord(startRecord);
  // Updated values may no longer meet the filter or fit the sort order of the view.
  needsRefresh_ = true;
  bracket.End();
  if (!atEnd) {
    const int16_t stop = stopped ? -kErrUserBreak : move;
    if (stop == -kErrUserBreak)
      services_.SetError(kErrUserBreak, "");
    else if (stop < 0 && services_.ErrorCode() != stop)
      services_.SetError(-stop, "");
  }
  SetUserBreak(services_, false);
  // If the third matching record fails, the answer is the error code, yet the two updates already
  // posted remain.
  return atEnd ? updated : int32_t{kApiSqlNotExecutable};
}

}  // namespace cvd
