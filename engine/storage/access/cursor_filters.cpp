// TCvdCursor's filters and marks: the scan that marks records by a compiled
// condition, filters in the engine's expression language and in SQL (through
// the SQL filter seam), the filtered view, orders by index name, locating
// marked records and deleting them. The SQL filter translator is a part of
// the session's engine.
//
//   marks             - GetMarks, ClearMarks, IsMarked
//   conditions, scan  - CompileCondition, MarkRecords, MarkByCondition, ...
//   filters           - SetFilter, SetSqlFilter, SetFilterActive
//   orders            - SetIndex, SetOrderIndex
//   marked records    - LocateMarked, DeleteMarked
#include <utility>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/number_text.h"
#include "engine/storage/access/cursor.h"
#include "engine/storage/access/sql_filter.h"
#include "engine/storage/relation/language_access.h"
#include "engine/storage/relation/relation_bracket.h"
#include "engine/storage/relation/session_context.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Finds the records of a cursor's table that meet a condition, keeps their numbers in a list of
// marks and lets the cursor show, search or delete them. Filter text, translated from SQL first
// where needed, is compiled by the session's coder, tested by its solver and then evaluated record
// by record in one scan loop that the filter and mark calls share. Showing a filter moves no
// records: the mark lists of cursor and accessor are exchanged and the accessor is put in marked
// order. So the marks must be filled and sorted before the exchange.
constexpr std::string_view kOrderNameNumber = "Nummer";
constexpr std::string_view kOrderNameMarks = "Markierung";


// The two option bits act independently. Options 0 give both case-sensitive flags and no pattern
// flag; with both bits set the result is kComparePattern alone.
TCvdCompareOptions CompareOptionsOf(uint16_t options) {
  return static_cast<TCvdCompareOptions>(
      ((options & TCvdCursor::kCaseInsensitive) ? 0
                                                 : kCompareCaseSensitive | kCompareLikeCaseSensitive) |
      ((options & TCvdCursor::kPrefixPattern) ? kComparePattern : 0));
}

// A missing callback counts as the answer 0, which the callers read as "go on".
uint16_t Progress(const TCvdProgress* progress, int32_t position, int32_t total) {
  return progress != nullptr && progress->Proc != nullptr
             ? progress->Proc(progress->UserData, position, total)
             : uint16_t{0};
}

}  // namespace

// ==== marks =================================================================

int32_t TCvdCursor::GetMarks(std::span<int32_t> dest) const { return marks_->CopyLiveTo(dest); }

int16_t TCvdCursor::ClearMarks() {
  marks_->Clear();
  return kApiOk;
}

// The list's own lookup table answers this without a search of the list.
bool TCvdCursor::IsMarked(int32_t recordNo) { return marks_->IndexOf(recordNo) >= 0; }

// Changes the order but not the list: the accessor walks whatever marks it holds now, so
// SetFilterActive exchanges the lists before it calls this.
void TCvdCursor::ApplyMarkedOrder() { accessor_->SetOrder(TCvdAccessor::kOrderMarked, 254); }

// Picks the index to return to when the filtered view is switched off. The order fields win over
// the index chosen by name, and -1 tells the caller to use the physical order.
int16_t TCvdCursor::ViewIndex() {
  TCvdRelation& relation = GetRelation();
  if (!orderFieldsText_.empty()) return relation.FindIndexForText(orderFieldsText_, true);
  if (indexOrderName_.empty()) return -1;
  // Looked up by name again: dropping or adding an index renumbers the slots.
  const int16_t slot = relation.FindIndex(indexOrderName_);
  return slot >= relation.GetFirstIndexNo() && slot <= relation.GetLastIndexNo() ? slot : int16_t{-1};
}

// ==== conditions and the scan ===============================================

int16_t TCvdCursor::CompileCondition(std::string& code, std::u16string_view text,
                                     const TCvdRelationSet& handles) {
  // Cleared before anything can fail, so the early return below hands back an empty code instead
  // of an earlier condition.
  code.clear();
  TCvdCoder* coder = services_.Coder();
  TCvdSolver* solver = services_.Solver();
  if (coder == nullptr || solver == nullptr) {
    services_.SetError(kErrTableNotFound, "");
    return -kErrTableNotFound;
  }
  TCvdRelationSet used{};
  uint16_t kind = 1;
  int16_t r = coder->CompileText(0, tableHandle_, handles, code, used, text, kind);
  if (r < 0) return r;
  // Text that compiles must still pass the solver's test. Positive results become 0, so callers
  // need to check for negative ones only.
  r = solver->TestCondition(code, 0);
  return r < 0 ? r : int16_t{0};
}

// Walks the table with its default accessor; the cursor's own accessor_ moves only when a locate
// action finds a record. Answers the number of matches or an error code, so a locate answers 1
// when it hits and 0 when nothing meets the condition. Marks set before a failure or a user break
// stay in targetList.
int32_t TCvdCursor::MarkRecords(std::string_view code, uint16_t options,
                                TCvdBookmarkList* restrictList, TCvdBookmarkList& targetList,
                                const TCvdProgress* progress) {
  TCvdSolver* solver = services_.Solver();
  TCvdAccessor* scan = DefaultAccessorOf(services_, tableHandle_);
  if (solver == nullptr || scan == nullptr) {
    services_.SetError(kErrTableNotFound, GetRelation().Name());
    return kApiReadError;
  }
  TCvdSessionContext* session = Session();
  TCvdStorageSolver* storage = StorageSolver(services_);
  const TCvdCompareOptions savedCompare = services_.CompareOptions;
  services_.CompareOptions = CompareOptionsOf(options);
  // Taken before the scan adds anything: a list that starts empty needs no duplicate check for the
  // records added below.
  const bool hadEntries = targetList.LiveCount() > 0;
  TCvdDbContext* previousContext = storage ? storage->SwapDbContext(nullptr) : nullptr;
  std::unique_ptr<TCvdBookmarkList> ownList;
  // Whatever the scan ends with, the session gets its default accessor,
  // context, comparison options and user-break flag back.
  auto restore = [&] {
    // ownList is filled by the exchange of the restricted branch, so a non-null pointer means that
    // the default accessor still holds the temporary list and must get its own back.
    if (ownList != nullptr) {
      scan->SetOrder(TCvdAccessor::kOrderPhysical, 255);
      scan->ExchangeMarks(std::move(ownList));
    }
    if (storage) storage->SwapDbContext(previousContext);
    services_.CompareOptions = savedCompare;
    if (session) session->SetUserBreak(false);
  };
  int32_t answer = 0;
  try {
    if (restrictList != nullptr) {
      // The scan walks a copy, so the caller's list, which may be the one the cursor is showing,
      // stays where it is.
      auto restricted = std::make_unique<TCvdBookmarkList>(kMarksCapacity);
      restricted->Assign(*restrictList);
      ownList = scan->ExchangeMarks(std::move(restricted));
      scan->SetOrder(TCvdAccessor::kOrderMarked, 254);
    } else {
      scan->SetOrder(TCvdAccessor::kOrderPhysical, 255);
      // May replace the physical order just set by an index order; indexOrder below reads which of
      // the two came out.
      scan->ChooseIndexForCondition(code);
    }
    TCvdRelation& relation = GetRelation();
    TCvdBracket bracket(relation, false);
    if (bracket.Result() < 0) {
      // restore is a plain lambda and not a destructor, so a return added inside this block has to
      // call it first.
      restore();
      return kApiTableLocked;
    }
    const int32_t count = scan->RecordCount();
    const int32_t interval = ProgressInterval(count);
    const uint16_t action = options & kActionMask;
    const bool indexOrder = scan->Order() == TCvdAccessor::kOrderIndex;
    int32_t matches = 0;
    int32_t position = 0;
    // An evaluation that fails records its error; one kept from before the
    // scan must not count as such.
    services_.ClearError();
    int16_t move = scan->First();
    bool stopped = false;
    int16_t failure = 0;
    while (move == 0) {
      uint16_t word1 = 0, word2 = 0;
      // In index order a record has to pass the evaluation with mode 2 before the one with mode 3
      // is run. In the other orders mode 3 decides alone.
      bool meets = !indexOrder || solver->EvaluateCondition(code, word1, word2, 2);
      if (meets) {
        word1 = word2 = 0;
        meets = solver->EvaluateCondition(code, word1, word2, 3);
      }
      // Checked before the match is used, because a failed evaluation says nothing about whether
      // the record meets the condition. The error stays recorded in the services for the caller.
      if (services_.ErrorCode() != 0) {
        failure = kApiReadError;
        break;
      }
      if (meets) {
        ++matches;
        const int32_t recordNo = scan->RecordNo();
        if (action == kMarkAdd) {
          // The lookup is left out when the list was empty at the start; otherwise it keeps a
          // record marked earlier from being entered twice.
          if (!hadEntries || targetList.IndexOf(recordNo) < 0) targetList.Add(recordNo);
        } else if (action == kMarkToggle) {
          targetList.Toggle(recordNo);
        } else if (action == kMarkRemove) {
          // Repeats until nothing is left to remove, so a record that is in the list more than
          // once loses all its entries.
          while (targetList.Remove(recordNo) >= 0) {
          }
        } else if (action == kMarkLocate || action == kMarkLocateToo) {
          // The match was found by the default accessor, so the cursor's accessor is sent to the
          // same record number before the scan ends.
          accessor_->GotoRecord(recordNo);
          stopped = true;
          break;
        }
      }
      move = scan->Next();
      ++position;
      // Position counts the records passed. With an interval of 50 the callback is asked after 50,
      // 100 and 150 records, and not before the first one.
      if (position % interval == 0) {
        // The callback's answer sets the session's flag; the flag is what
        // stops the scan, so that a break asked for elsewhere stops it too.
        const bool asked = Progress(progress, position, count) != 0;
        if (asked && session) session->SetUserBreak(true);
        if (asked || (session && session->UserBreakPressed())) {
          services_.SetError(kErrUserBreak, "");
          failure = -kErrUserBreak;
          break;
        }
      }
    }
    bracket.End();
    // These two actions take entries out of the list, and the holes are closed once after the
    // walk. This runs after a failure or a break as well, but not when an exception leaves the
    // scan.
    if (action == kMarkToggle || action == kMarkRemove) targetList.Pack();
    // A recorded failure wins over the count. Without one, the scan is complete if it stopped at a
    // located record or ran off the end; any other result of First or Next is a read error.
    if (failure != 0)
      answer = failure;
    else if (stopped || move == -kErrRecordNotFound)
      answer = matches;
    else
      answer = kApiReadError;
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return answer;
}

// Compiles with the handles of all open relations, so the text may refer to other open tables;
// SetFilter allows the cursor's own table alone.
int32_t TCvdCursor::MarkByCondition(std::u16string_view text, uint16_t options,
                                    const TCvdProgress* progress) {
  TCvdRelationSet handles{};
  if (TCvdSessionContext* session = Session()) {
    for (int handle = 1; handle <= kMaxRelationHandle; ++handle) {
      if (session->IsRelationOpen(static_cast<uint16_t>(handle))) IncludeHandle(handles, handle);
    }
  }
  std::string code;
  if (CompileCondition(code, text, handles) < 0) return kApiBadCondition;
  return MarkRecordsOfView(code, options, progress);
}

// When the accessor is in marked order the scan is restricted to the records shown, so marking
// inside a filtered or linked view does not reach records outside it.
int32_t TCvdCursor::MarkRecordsOfView(std::string_view code, uint16_t options,
                                      const TCvdProgress* progress) {
  TCvdBookmarkList* restrictList =
      accessor_->Order() == TCvdAccessor::kOrderMarked ? &accessor_->Marks() : nullptr;
  return MarkRecords(code, options, restrictList, *marks_, progress);
}

// ==== filters ===============================================================

int16_t TCvdCursor::SetFilter(std::u16string_view text, uint16_t options) {
  TCvdRelationSet own{};
  HandleSetOf(tableHandle_, own);
  std::string code;
  // A text that does not compile returns here, with the previous filter and its marks untouched.
  if (CompileCondition(code, text, own) < 0) return kApiBadCondition;
  // The compiled code is kept along with its options because ApplyLink runs the filter again over
  // a new set of linked records.
  filterCode_ = std::move(code);
  filterOptions_ = options;
  marks_->Clear();
  const int32_t r = MarkRecordsOfView(filterCode_, options, nullptr);
  // The match count is folded into kApiOk because it can exceed the return type: 70000 matches do
  // not fit into an int16_t. Negative codes alone are passed on.
  return r < 0 ? static_cast<int16_t>(r) : kApiOk;
}

// A null pointer drops the filter, while an empty string is still handed to the translator. When
// the translation fails, the previous filter and its marks stay as they were.
int16_t TCvdCursor::SetSqlFilter(const std::u16string* text, uint16_t options) {
  // No text: the filter is dropped and its result with it.
  if (text == nullptr) {
    filterCode_.clear();
    filterOptions_ = 0;
    marks_->Clear();
    return kApiOk;
  }
  TCvdSqlFilterTranslator* translator =
      FindEnginePart<TCvdSqlFilterTranslator>(accessor_->GetServices().Engine());
  if (translator == nullptr) return kApiSqlNotExecutable;
  uint16_t flags = TCvdSqlFilterTranslator::kPrepare;
  if (options & kCaseInsensitive) flags |= TCvdSqlFilterTranslator::kCaseInsensitive;
  if (options & kPrefixPattern) flags |= TCvdSqlFilterTranslator::kTrailingStarIsPrefix;
  std::u16string condition;
  try {
    const int16_t r = translator->TranslateFilter(*accessor_, *text, flags, condition);
    if (r < 0) return r;
  } catch (...) {
    // An exception from the translator is turned into a recorded error and a negative code, so
    // this call answers it like other failures.
    const TCvdFailure caught = CurrentFailure();
    services_.SetError(caught.Code, caught.Argument);
    return static_cast<int16_t>(-caught.Code);
  }
  // SQL reads a NULL as unknown, not as its type's zero: the scan runs with
  // strict types, as the re-check of a posted record does.
  TCvdSolver* solver = services_.Solver();
  const bool wasStrict = solver != nullptr && solver->SetStrictTypes(true);
  // A destructor puts the setting back after SetFilter has both compiled and scanned, and also
  // when the scan throws, since MarkRecords passes exceptions on.
  struct TStrictRestore {
    TCvdSolver* Solver;
    bool Previous;
    ~TStrictRestore() {
      if (Solver != nullptr) Solver->SetStrictTypes(Previous);
    }
  } const restore{solver, wasStrict};
  return SetFilter(condition, options);
}

// Exchanges three lists without copying. With marks 3 and 7 and an empty accessor list, switching
// on gives the accessor 3 and 7, puts its old list into savedMarks_ and leaves marks_ empty.
// Switching off brings 3 and 7 back into marks_ and drops marks set while the view was on.
int16_t TCvdCursor::SetFilterActive(bool active) {
  if (active) {
    // A second exchange would overwrite savedMarks_ with the view itself and lose the accessor's
    // original list.
    if (filterActive_) return kApiOk;
    // The view keeps the index order the cursor was walked in.
    if (accessor_->Order() == TCvdAccessor::kOrderIndex) {
      TCvdRelation& relation = GetRelation();
      const auto index = static_cast<int16_t>(accessor_->IndexNo());
      if (relation.EnsureIndexOpen(index, false)) {
        std::string fields;
        relation.GetIndexFieldsText(index, false, fields, 1, false);
        // Has to happen while marks_ still holds the filter result. If the index cannot be opened
        // or has no field text, the marks keep the order they have.
        if (!fields.empty()) relation.SortRecordList(fields, *marks_);
      }
    }
    // Read before ApplyMarkedOrder changes it; switching off decides by this value where to
    // return.
    savedOrderKind_ = accessor_->Order();
    savedMarks_->Clear();
    // The old list object is reused as the new marks_, so neither pointer is left null for methods
    // that dereference them, such as SetOrderIndex.
    std::unique_ptr<TCvdBookmarkList> emptied = std::move(savedMarks_);
    savedMarks_ = accessor_->ExchangeMarks(std::move(marks_));
    marks_ = std::move(emptied);
    ApplyMarkedOrder();
    filterActive_ = true;
    return kApiOk;
  }
  if (!filterActive_) return kApiInvalidAccess;
  std::unique_ptr<TCvdBookmarkList> emptied = std::move(marks_);
  emptied->Clear();
  marks_ = accessor_->ExchangeMarks(std::move(savedMarks_));
  savedMarks_ = std::move(emptied);
  filterActive_ = false;
  // The cursor was already showing a marked list, such as linked records, and that list is back in
  // the accessor by now.
  if (savedOrderKind_ == TCvdAccessor::kOrderMarked) {
    ApplyMarkedOrder();
    return kApiOk;
  }
  const int16_t index = ViewIndex();
  if (index >= 0)
    accessor_->SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(index));
  else
    accessor_->SetOrder(TCvdAccessor::kOrderPhysical, 255);
  return kApiOk;
}

// ==== orders ================================================================

int16_t TCvdCursor::SetIndex(std::string_view name, bool useMarks) {
  TCvdRelation& relation = GetRelation();
  TCvdAccessor* defaultAccessor = DefaultAccessorOf(services_, tableHandle_);
  const int32_t count =
      defaultAccessor ? defaultAccessor->RecordCount() : relation.GetRecordCount();
  // With a negative record count and an id index present, the requested name is ignored and that
  // index is used; indexOrderName_ stays unchanged.
  if (count < 0 && relation.IdIndexSlot() >= 0) {
    accessor_->SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(relation.IdIndexSlot()));
    return kApiOk;
  }
  uint8_t kind = TCvdAccessor::kOrderPhysical;
  uint8_t indexNo = 255;
  if (name.empty() || CompareShortText(name, kOrderNameNumber) == 0) {
    kind = TCvdAccessor::kOrderPhysical;
  } else if (CompareShortText(name, kOrderNameMarks) == 0) {
    if (!useMarks) return kApiInvalidAccess;
    kind = TCvdAccessor::kOrderMarked;
    indexNo = 254;
  } else {
    const int16_t slot = relation.FindIndex(name);
    // Covers a name that was not found as well as a slot outside the relation's index range.
    if (slot < relation.GetFirstIndexNo() || slot > relation.GetLastIndexNo())
      return kApiInvalidAccess;
    kind = TCvdAccessor::kOrderIndex;
    indexNo = static_cast<uint8_t>(slot);
  }
  // Entering marked order hands the cursor's marks to the accessor, and leaving it takes them
  // back, so they survive the round trip. The list left on the other side is cleared both times.
  if (useMarks) {
    const bool wasMarked = accessor_->Order() == TCvdAccessor::kOrderMarked;
    if (kind == TCvdAccessor::kOrderMarked && !wasMarked) {
      marks_ = accessor_->ExchangeMarks(std::move(marks_));
      marks_->Clear();
    } else if (kind != TCvdAccessor::kOrderMarked && wasMarked) {
      marks_ = accessor_->ExchangeMarks(std::move(marks_));
      accessor_->Marks().Clear();
    }
  }
  accessor_->SetOrder(kind, indexNo);
  // The name is remembered and not the slot, because ViewIndex looks the slot up afresh.
  if (kind == TCvdAccessor::kOrderIndex)
    indexOrderName_ = std::string(name);
  else
    indexOrderName_.clear();
  return kApiOk;
}

int16_t TCvdCursor::SetOrderIndex(std::string_view indexName) {
  TCvdRelation& relation = GetRelation();
  std::string text;
  int16_t index = -1;
  if (!indexName.empty()) {
    index = relation.FindIndex(indexName);
    if (index < 0 || !relation.EnsureIndexOpen(index, false)) return kApiNoIndex;
    relation.GetIndexFieldsText(index, false, text, 1, false);
  }
  // Field texts are compared, not names, so switching to another index over the same fields
  // changes nothing.
  if (text == orderFieldsText_) return kApiOk;
  if (accessor_->Order() == TCvdAccessor::kOrderIndex && orderFieldsText_.empty()) {
    orderFieldsText_ = std::move(text);
    Refresh();
    return kApiOk;
  }
  orderFieldsText_ = std::move(text);
  accessor_->SortMarks(orderFieldsText_);
  if (!orderFieldsText_.empty()) {
    // The accessor's list was sorted just above. The other two follow because SetFilterActive can
    // bring either of them into view later.
    relation.SortRecordList(orderFieldsText_, *marks_);
    relation.SortRecordList(orderFieldsText_, *savedMarks_);
    // A marked view stays in place, as its list now has the new order; the other orders switch to
    // the index itself.
    if (accessor_->Order() != TCvdAccessor::kOrderMarked)
      accessor_->SetOrder(TCvdAccessor::kOrderIndex, static_cast<uint8_t>(index));
  } else {
    // Without order fields the lists return to their own sort order, with holes closed first.
    for (TCvdBookmarkList* list : {marks_.get(), savedMarks_.get()}) {
      list->Pack();
      list->Sort();
    }
    if (accessor_->Order() == TCvdAccessor::kOrderIndex) {
      accessor_->SetOrder(TCvdAccessor::kOrderPhysical, 255);
      indexOrderName_.clear();
    }
  }
  return kApiOk;
}

// ==== marked records ========================================================

int16_t TCvdCursor::LocateMarked(int32_t direction, bool fromEnd) {
  if (marks_->LiveCount() == 0) return kApiNoRecord;
  TCvdRelation& relation = GetRelation();
  TCvdBracket bracket(relation, false);
  if (bracket.Result() < 0) return kApiTableBusy;
  const bool forward = direction >= 0;
  int16_t r = fromEnd ? (forward ? accessor_->First() : accessor_->Last())
                      : (forward ? accessor_->Next() : accessor_->Prior());
  while (r == 0 && !IsMarked(accessor_->RecordNo()))
    r = forward ? accessor_->Next() : accessor_->Prior();
  bracket.End();
  return r == 0 ? int16_t{1} : kApiNoRecord;
}

int16_t TCvdCursor::DeleteMarked(const TCvdProgress* progress) {
  TCvdRelation& relation = GetRelation();
  if (relation.GetRecordCount() < 0) return -kErrRecordNotFound;
  if ((relation.AccessMode() & kamDelete) == 0) {
    services_.SetError(kErrNoTableWriteRight, relation.Name());
    return -kErrNoTableWriteRight;
  }
  if (relation.TryBeginWrite() < 0) return kApiTableBusy;
  // Begun without waiting; ended by this scope.
  TCvdBracket bracket(relation, true, TCvdBracket::kAlreadyBegun);
  const int32_t total = marks_->LiveCount();
  const int32_t interval = ProgressInterval(total);
  Progress(progress, 0, total);
  std::vector<uint8_t> buffer(relation.GetRecordSize());
  int16_t result = 0;
  int32_t count = 0;
  // Each delete renumbers the record that moves into the deleted number
  // in Marks at once (RecordMovedHandler), so the walk by index meets a
  // moved record under its new number; the deleted entry becomes a hole.
  for (int32_t at = marks_->FirstIndex(); at >= 0 && result == 0; at = marks_->NextIndex(at)) {
    ++count;
    // Asked before the record is deleted, and only the answer 1 stops the loop. The result is then
    // still 0, and the records deleted so far stay deleted.
    if (count % interval == 0 && Progress(progress, count, total) == 1) break;
    const int32_t recordNo = marks_->GetItem(at);
    // DeleteRecord takes the record's contents as well as its number, so the record is read first.
    result = relation.ReadRecord(recordNo, buffer.data());
    if (result >= 0) result = relation.DeleteRecord(buffer.data(), recordNo);
    // The loop goes on only while result is exactly 0, so a positive answer must not end it.
    if (result > 0) result = 0;
  }
  bracket.End();
  return result;
}

}  // namespace cvd
