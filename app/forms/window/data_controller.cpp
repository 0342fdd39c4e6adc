/*
 * Moves, marks, deletes, searches and reorders the records of one data set, and offers these
 * operations to scripts as numbered methods. A script call enters at InvokeMember, which turns
 * stack entries into a TDataWndCall; Dispatch picks the error rule for the method, and Run does
 * the work through the controller's own methods. The window link may be null, so grids, mark
 * check, sort combo and status bar are updated only when there is one. An error text kept by
 * Dispatch stays in errorText_ until a script fetches it through dwmErrorText.
 */
#include "app/forms/window/data_controller.h"

#include <QtCore/QString>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>

#include "data/components/database.h"
#include "data/components/dataset.h"
#include "data/components/table.h"
#include "data/components/table_structure.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/text/number_text.h"
#include "engine/language/objects/user_stack.h"
#include "platform/db/db_errors.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::window {

using data::TCvdDataSet;
using data::TCvdTable;
using db::TDataSetState;

namespace {

// The literals here hold single-byte ANSI characters such as \xE4, so they go through the code
// page conversion; read as UTF-8 they would be malformed.
QString FromAnsi(std::string_view text) { return QString::fromStdU16String(os::AnsiToWide(text)); }

constexpr const char* kConfirm = "Best\xE4tigen";
constexpr const char* kNothingFound = "Kein passender Datensatz gefunden";
constexpr const char* kSearchOperation = "Suche mit Bedingung";
// As an order name this stands for the view of marked records, not for an index: SetSortOrder
// switches the view on it and MarkDuplicates refuses it.
constexpr const char* kMarkedOrder = "Markierung";

bool SameText(const std::string& a, const char* b) {
  const std::string_view bv(b);
  // The lengths are compared first so that std::equal cannot run past the end of the second text.
  // The casts are needed because tolower is undefined for the negative values a plain char can
  // hold above 0x7F.
  return a.size() == bv.size() && std::equal(a.begin(), a.end(), bv.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

namespace {

using R = TDataWndErrorRule;
// The third column decides what Dispatch does with an exception; under Pass it reaches the caller.
// A method missing here is answered with -kErrMessage even when Run has a case for it.
constexpr TDataWndMethod kMethods[] = {
    {dwmRowNum, "RowNum", R::Pass},
    {dwmGetStars, "GetStars", R::Pass},
    {dwmPutStars, "PutStars", R::EngineCode},
    {dwmShowRec, "ShowRec", R::Pass},
    {dwmRemoveAllStars, "RemoveAllStars", R::EngineCode},
    {dwmDeleteStars, "DeleteStars", R::EngineCode},
    {dwmSetSortOrder, "SetSortOrder", R::EngineCode},
    {dwmTopOfTable, "TopOfTable", R::AbortToMessage},
    {dwmPrevRecord, "PrevRecord", R::AbortToMessage},
    {dwmNextRecord, "NextRecord", R::AnyToMessage},
    {dwmBottomOfTable, "BottomOfTable", R::AbortToMessage},
    {dwmPrevStar, "PrevStar", R::AbortToMessage},
    {dwmNextStar, "NextStar", R::AbortToMessage},
    {dwmPutStar, "PutStar", R::Pass},
    {dwmRemoveStar, "RemoveStar", R::Pass},
    {dwmIsStar, "IsStar", R::EngineCode},
    {dwmStarNum, "StarNum", R::Pass},
    {dwmCurrentRecNo, "CurrentRecNo", R::AnyToMessage},
    {dwmAttach, "Attach", R::Pass},
    {dwmDeleteRecord, "DeleteRecord", R::Pass},
    {dwmBySelection, "BySelection", R::Selection},
};

}  // namespace

std::span<const TDataWndMethod> DataWndMethods() { return kMethods; }

namespace {

ScriptFunctionDecl MethodDecl(std::int16_t number, const char* name, const char* altName,
                              const char* parameters, std::int16_t minArgs, const char* result) {
  // The struct starts zeroed and each copy stops one byte short of its array, so the texts stay
  // terminated; a longer text is cut without notice.
  ScriptFunctionDecl d{};
  d.Number = number;
  std::strncpy(d.Name, name, sizeof d.Name - 1);
  std::strncpy(d.AltName, altName, sizeof d.AltName - 1);
  std::strncpy(d.Parameters, parameters, sizeof d.Parameters - 1);
  d.MinArgs = minArgs;
  std::strncpy(d.ResultType, result, sizeof d.ResultType - 1);
  return d;
}

}  // namespace

// The parameter order must match the order in which InvokeMember reads the arguments, and the
// minimum count here equals the number of parameters declared. An empty result type marks a method
// without a result. Names with \xE4 before "ch" are split into two literals because c is a
// hexadecimal digit and would be taken into the escape.
std::vector<ScriptFunctionDecl> DataWndMethodDecls() {
  return {
      MethodDecl(dwmRowNum, "RowNum", "AnzahlZeilen", "", 0, "Integer"),
      MethodDecl(dwmGetStars, "GetStars", "", "var Stars: Integer[]", 1, "Integer"),
      MethodDecl(dwmPutStars, "PutStars", "", "Stars: Integer[]", 1, ""),
      MethodDecl(dwmShowRec, "ShowRec", "DatensatzAnzeigen", "RecNo: Integer", 1, "Integer"),
      MethodDecl(dwmRemoveAllStars, "RemoveAllStars", "AlleMarkierungenEntfernen",
                 "Validation: Integer", 1, "Integer"),
      MethodDecl(dwmDeleteStars, "DeleteStars", "MarkierteDatens\xE4tzeL\xF6schen",
                 "Validation, Transaction: Integer", 2, ""),
      MethodDecl(dwmSetSortOrder, "SetSortOrder", "Sortierung", "IndexName: String; Mode: Integer",
                 2, "Integer"),
      MethodDecl(dwmTopOfTable, "TopOfTable", "AnfangDerTabelle", "", 0, ""),
      MethodDecl(dwmPrevRecord, "PrevRecord", "VorherigerDatensatz", "", 0, ""),
      MethodDecl(dwmNextRecord, "NextRecord",
                 "N\xE4"
                 "chsterDatensatz",
                 "", 0, ""),
      MethodDecl(dwmBottomOfTable, "BottomOfTable", "EndeDerTabelle", "", 0, ""),
      MethodDecl(dwmPrevStar, "PrevStar", "VorherigeMarkierung", "", 0, ""),
      MethodDecl(dwmNextStar, "NextStar",
                 "N\xE4"
                 "chsteMarkierung",
                 "", 0, ""),
      MethodDecl(dwmPutStar, "PutStar", "MarkierungSetzen", "", 0, ""),
      MethodDecl(dwmRemoveStar, "RemoveStar", "MarkierungEntfernen", "", 0, ""),
      MethodDecl(dwmIsStar, "IsStar", "", "", 0, "Integer"),
      MethodDecl(dwmStarNum, "StarNum", "", "", 0, "Integer"),
      MethodDecl(dwmCurrentRecNo, "CurrentRecNo", "", "", 0, "Integer"),
      MethodDecl(dwmAttach, "Attach", "", "", 0, "Integer"),
      MethodDecl(dwmDeleteRecord, "DeleteRecord", "DatensatzL\xF6schen", "Validation: Integer", 1,
                 ""),
      MethodDecl(dwmBySelection, "BySelection", "MitBedingung",
                 "Selection: String; Action, Prompt: Integer", 3, "Integer"),
  };
}

namespace {

// The data set's controls disabled for a scope.
class TControlsDisabled {
 public:
  explicit TControlsDisabled(db::TDataSet& dataSet) : dataSet_(dataSet) {
    dataSet_.DisableControls();
  }
  // Runs on an exception too, so a failing index change does not leave the controls disabled.
  ~TControlsDisabled() { dataSet_.EnableControls(); }
  // A copy would call EnableControls a second time for a single DisableControls.
  TControlsDisabled(const TControlsDisabled&) = delete;
  TControlsDisabled& operator=(const TControlsDisabled&) = delete;

 private:
  db::TDataSet& dataSet_;
};

}  // namespace

TLmxDataController::TLmxDataController(TCvdDataSet& dataSet, ui::IPromptService& prompts)
    : dataSet_(dataSet), prompts_(prompts) {}

void TLmxDataController::SetOwner(ILmxDataWindowLink* window, bool ownerIsWindow) {
  window_ = window;
  // The flag can be true only with a window present; SearchByCondition relies on this when it
  // calls the window without a null check.
  ownerIsWindow_ = window != nullptr && ownerIsWindow;
}

// Null when the data set is not a table. Callers then skip the index work or take the order from
// the cursor.
TCvdTable* TLmxDataController::Table() const { return dynamic_cast<TCvdTable*>(&dataSet_); }
std::int32_t TLmxDataController::Session() const { return dataSet_.GetDatabase().SessionHandle; }
// Active is tested first, so a closed data set is not asked whether it is empty.
bool TLmxDataController::HasRecords() const { return dataSet_.Active() && !dataSet_.IsEmpty(); }

// Puts the cursor back after a search. A number of zero or less goes straight to the first record;
// exceptions other than ECorvoDBError pass to the caller.
void TLmxDataController::GoRecordOrFirst(std::int32_t recordNo) {
  if (recordNo > 0) {
    try {
      dataSet_.SetRecordNumber(recordNo);
      return;
    } catch (const data::ECorvoDBError&) {
      // Not in the order shown (a mark filter left it out): the first
      // record instead.
    }
  }
  dataSet_.First();
}

// ---------------------------------------------------------------------------
// Moving

void TLmxDataController::Go(std::int64_t code) {
  // The named codes are moves; another positive value is taken as a record number. Zero, unknown
  // negative codes and values above INT32_MAX leave the cursor where it is, which also keeps the
  // cast below from truncating.
  switch (code) {
    case gcAppend: dataSet_.Append(); return;
    case gcNextMarked: GoMarker(mcNext); return;
    case gcPriorMarked: GoMarker(mcPrior); return;
    case gcLast: dataSet_.Last(); return;
    case gcNext: dataSet_.Next(); return;
    case gcPrior:
      if (dataSet_.State() == TDataSetState::dsInsert) {
        // The new record is posted; moving back is only right when it
        // really became a record.
        const int before = dataSet_.RecordCount();
        // With 10 records before, a count of 11 afterwards shows that the new one was stored, and
        // Prior steps back from it. If the count is still 10, no further step is taken.
        dataSet_.CheckBrowseMode();
        if (dataSet_.RecordCount() > before) dataSet_.Prior();
      } else {
        dataSet_.Prior();
      }
      return;
    case gcFirst: dataSet_.First(); return;
    default:
      if (code > 0 && code <= INT32_MAX) dataSet_.SetRecordNumber(static_cast<std::int32_t>(code));
      return;
  }
}

void TLmxDataController::GoMarker(int code) {
  if (!HasRecords()) return;
  // First and last are searches that start at an end: mcFirst is direction 1 with fromEnd set,
  // mcLast is -1 with fromEnd set. mcNext and mcPrior use the same directions with fromEnd clear.
  // An unknown code returns without moving.
  std::int32_t direction = 0;
  std::uint8_t fromEnd = 0;
  switch (code) {
    case mcLast:
      direction = -1;
      fromEnd = 1;
      break;
    case mcPrior: direction = -1; break;
    case mcNext: direction = 1; break;
    case mcFirst:
      direction = 1;
      fromEnd = 1;
      break;
    default: return;
  }
  dataSet_.GoToMarked(direction, fromEnd != 0);
}

// ---------------------------------------------------------------------------
// Marks

void TLmxDataController::ToggleMark() {
  if (!HasRecords()) return;
  const bool marked = dataSet_.ToggleMark();
  if (window_ == nullptr) return;
  window_->UpdateMarkCheck();
  window_->UpdateStatusBar();
  // The state returned by the data set is passed on so that the row selection in the grid follows
  // the mark.
  window_->SelectCurrentRow(dataSet_, marked);
}

std::int16_t TLmxDataController::RemoveMarks(bool ask) {
  // Without ask the marks go at once. Declining returns 0 before the window is disabled or a mark
  // is touched.
  if (ask && prompts_.MessageBox(FromAnsi("Alle sichtbaren Markierungen werden gel\xF6scht."),
                                 FromAnsi(kConfirm), ui::TMessageButtons::OkCancel,
                                 ui::TMessageIcon::Question) != ui::TModalResult::Ok)
    return 0;
  const TDisabled disabled(window_);
  const std::int16_t r = dataSet_.ClearMarks();
  if (window_ != nullptr) {
    window_->RereadGrids(dataSet_);
    window_->UpdateMarkCheck();
  }
  return r;
}

std::int32_t TLmxDataController::MarkDuplicates() {
  std::string order;
  if (TCvdTable* table = Table()) {
    order = table->IndexName();
  } else {
    order = dataSet_.CursorIndexName();
    // These two names describe orders without an index behind them, so they count as no index and
    // the caller gets kApiNoIndex.
    if (SameText(order, "Nummer") || SameText(order, kMarkedOrder)) order.clear();
  }
  if (order.empty()) return kApiNoIndex;
  const TDisabled disabled(window_);
  return dataSet_.MarkDuplicates(order);
}

void TLmxDataController::ShowMarkedOnly() {
  {
    // The guard ends with the inner block, so the status bar is updated after the window is
    // released. When the data set reports false, nothing is redrawn.
    const TDisabled disabled(window_);
    if (!dataSet_.ShowMarkedOnly()) return;
    if (window_ != nullptr) window_->RereadGrids(dataSet_);
  }
  if (window_ != nullptr) window_->UpdateStatusBar();
}

void TLmxDataController::ShowAll() {
  {
    const TControlsDisabled disabled(dataSet_);
    TCvdTable* table = Table();
    // The table's current index name is handed over so that lifting the restriction keeps the sort
    // order; a data set that is not a table passes an empty name.
    dataSet_.ShowAllRecords(table != nullptr ? table->IndexName() : std::string());
  }
  if (window_ != nullptr) window_->RefreshGrids();
}

void TLmxDataController::SetIndex(const std::string& indexName) {
  // Without a table there is no index to set and only the grids are refreshed. The block closes
  // before that refresh, so the controls are enabled again by then.
  if (TCvdTable* table = Table()) {
    const TControlsDisabled disabled(dataSet_);
    table->SetIndexName(indexName);
  }
  if (window_ != nullptr) window_->RefreshGrids();
}

// ---------------------------------------------------------------------------
// Deleting

bool TLmxDataController::DeleteCurrent(bool ask) {
  if (ask &&
      prompts_.MessageBox(
          FromAnsi("Der aktuelle Datensatz wird gel\xF6scht und ist nicht mehr wiederherstellbar."),
          FromAnsi(kConfirm), ui::TMessageButtons::OkCancel,
          ui::TMessageIcon::Question) != ui::TModalResult::Ok)
    return false;
  // A record still being inserted is discarded rather than deleted, and the result is false
  // because no stored record was removed.
  if (dataSet_.State() == TDataSetState::dsInsert) {
    dataSet_.Cancel();
    return false;
  }
  if (!HasRecords()) return false;
  // The position is read before the deletion. Deleting record 3 of 5 leaves 4, and since 3 <= 4
  // the cursor is set to position 3 unless it is there already. Deleting 5 of 5 leaves 4, the test
  // fails and the data set's own position stands.
  const int n = dataSet_.RecNo();
  if (dataSet_.State() == TDataSetState::dsEdit) dataSet_.Cancel();
  dataSet_.Delete();
  // The record that followed the deleted one takes its place; after the
  // last one the new last record stays current.
  if (n > 0 && n <= dataSet_.RecordCount() && dataSet_.RecNo() != n) dataSet_.SetRecNo(n);
  if (window_ != nullptr) window_->RefreshGrids();
  return true;
}

// Returns 0 both when the records were deleted and when the user declined; another value is an
// error code, and the grids are then not reread.
std::int16_t TLmxDataController::DeleteMarked(bool ask, bool transaction) {
  // The engine deletes past the data set: a data set opened read-only
  // holds a table handle with every right, and only refuses changes itself.
  if (!dataSet_.CursorWritable) return static_cast<std::int16_t>(-kErrNoTableWriteRight);
  const std::int32_t marks = dataSet_.MarkCount();
  if (ask &&
      prompts_.MessageBox(
          FromAnsi(db::Format("Es sind %d Datens\xE4tze markiert.\r\nWerden diese Datens\xE4tze "
                              "gel\xF6scht, sind sie nicht mehr wiederherstellbar.",
                              {marks})),
          FromAnsi(kConfirm), ui::TMessageButtons::OkCancel,
          ui::TMessageIcon::Question) != ui::TModalResult::Ok)
    return 0;
  const std::int16_t r = dataSet_.DeleteMarked(transaction);
  if (r != 0) return r;
  if (window_ != nullptr) window_->RereadGrids(dataSet_);
  return 0;
}

// ---------------------------------------------------------------------------
// Searching

std::int32_t TLmxDataController::SearchByCondition(const std::u16string& condition,
                                                   std::int32_t action, bool messages,
                                                   std::int32_t restrictMode) {
  std::int16_t mode = 1;
  // Actions 1 and 2 share mode 1, but action 1 clears the existing marks first. Action 3 uses mode
  // 3 and action 4 uses mode 2; an unknown action is treated like 2. Action 0 looks for a single
  // record and marks nothing.
  switch (action) {
    case 0: mode = 5; break;
    case 1:
      dataSet_.ClearMarks();
      mode = 1;
      break;
    case 2: mode = 1; break;
    case 3: mode = 3; break;
    case 4: mode = 2; break;
    default: mode = 1; break;
  }
  // The messages flag governs this notice alone; whether the restriction question appears depends
  // on restrictMode.
  const auto nothingFound = [&] {
    if (messages)
      prompts_.MessageBox(FromAnsi(kNothingFound), QStringLiteral("Information"),
                          ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
  };
  std::int32_t r = 0;
  if (action == 0) {
    dataSet_.CheckBrowseMode();
    // A negative value is an engine error and is raised, 0 means no match. This path leaves index,
    // marks and view as they are.
    r = dataSet_.FindByCondition(condition);
    if (r < 0) data::RaiseCorvoDBError(Session(), kSearchOperation, r);
    if (r == 0) nothingFound();
  } else {
    {
      const TDisabled disabled(window_);
      TCvdTable* table = Table();
      dataSet_.CheckBrowseMode();
      // Record number and index name are saved before the index is dropped for marking. The record
      // number is used because a row position would mean another record once the order changes.
      const std::int32_t recordNo = dataSet_.GetRecordNumber();
      const std::string order = table != nullptr ? table->IndexName() : std::string();
      // The engine marks in physical order.
      if (table != nullptr) table->SetIndexName(std::string());
      r = dataSet_.MarkByCondition(condition, mode);
      if (r >= 1) {
        // 0 asks the user and becomes 1 for yes or 2 for no. 1 shows the marked records only, 2
        // just refreshes the data set, and another value does neither.
        if (restrictMode == 0)
          restrictMode =
              prompts_.MessageBox(
                  FromAnsi(db::Format("Es wurden %d Datens\xE4tze gefunden. Wollen Sie die Ansicht "
                                      "entsprechend einschr\xE4nken?",
                                      {r})),
                  FromAnsi(kConfirm), ui::TMessageButtons::YesNo,
                  ui::TMessageIcon::Question) == ui::TModalResult::Yes
                  ? 1
                  : 2;
        // ShowMarkedOnly takes its own TDisabled inside the one held here, so the guard has to
        // bear nesting.
        if (restrictMode == 1)
          ShowMarkedOnly();
        else if (restrictMode == 2)
          dataSet_.Refresh();
      } else if (r == 0) {
        nothingFound();
      }
      // The index comes back first, then the cursor, so the record is looked up in the order the
      // user sees. If the restriction has hidden it, the first record is shown.
      if (table != nullptr) table->SetIndexName(order);
      GoRecordOrFirst(recordNo);
    }
    if (r > 0 && window_ != nullptr) window_->RefreshGrids();
    // A marking error is raised only here, after the index and the record have been restored and
    // the window guard has ended.
    if (r < 0) data::RaiseCorvoDBError(Session(), kSearchOperation, r);
  }
  if (ownerIsWindow_) window_->ClearLastSearchIndex();
  return r;
}

// ---------------------------------------------------------------------------
// Script code that worked on the engine cursor directly

void TLmxDataController::SyncWithCursor() { dataSet_.FollowCursor(); }

void TLmxDataController::UpdateSortCombo() {
  if (window_ == nullptr) return;
  TCvdTable* table = Table();
  // Item 0 of the combo stands for no index, so index i is item i + 1: the third index, number 2,
  // selects item 3. An index name that is not found gives -1 + 1 = 0.
  int item = 0;
  if (table != nullptr && !table->IndexName().empty())
    item = table->IndexDefs().IndexOf(table->IndexName()) + 1;
  window_->SetSortComboIndex(std::max(item, 0));
}

int TLmxDataController::Attach() {
  // The data set has to follow the cursor before the index number is read and the window is
  // redrawn, since a script may have moved the cursor past it.
  SyncWithCursor();
  const std::int16_t o = dataSet_.CursorIndexNo();
  TCvdTable* table = Table();
  int item = 0;
  // A number from 0 up names an index and -1 means none, so the table is brought to the same order
  // as the cursor. Other negative values leave the table's index alone and select item 0. A number
  // beyond the table's definitions still sets the combo item.
  if (o >= 0) {
    if (table != nullptr && o < table->IndexDefs().Count())
      table->SetIndexName(table->IndexDefs().Items(o).Name);
    item = o + 1;
  } else if (o == -1 && table != nullptr) {
    table->SetIndexName(std::string());
  }
  if (window_ != nullptr) {
    window_->SetSortComboIndex(item);
    window_->ApplyGridSorting();
    window_->RefreshGrids();
    // Formulas, mark check and status bar are brought up to date only when the owner is the window
    // itself.
    if (ownerIsWindow_) {
      window_->RecalcFormulas();
      window_->UpdateMarkCheck();
      window_->UpdateStatusBar();
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The script methods

std::int16_t TLmxDataController::Dispatch(std::uint16_t memberId, TDataWndCall& call) {
  // Reading the text also empties it, so a second read gives an empty string. The clear is needed
  // because a moved-from string has no specified content.
  if (memberId == dwmErrorText) {
    call.Text = std::move(errorText_);
    errorText_.clear();
    return 0;
  }
  const auto& methods = DataWndMethods();
  const auto it = std::find_if(methods.begin(), methods.end(),
                               [&](const TDataWndMethod& m) { return m.MemberId == memberId; });
  if (it == methods.end()) return -kErrMessage;
  switch (it->Rule) {
    case TDataWndErrorRule::Pass: return Run(memberId, call);
    // The engine's code becomes the return value and the message is kept for dwmErrorText.
    // Exceptions of other types pass through.
    case TDataWndErrorRule::EngineCode: try { return Run(memberId, call);
      } catch (const data::ECorvoDBError& e) {
        errorText_ = e.what();
        return static_cast<std::int16_t>(e.EngineErrorCode);
      }
    // Catches everything derived from std::exception, keeps its message and returns one common
    // code.
    case TDataWndErrorRule::AnyToMessage: try { return Run(memberId, call);
      } catch (const std::exception& e) {
        errorText_ = e.what();
        return -kErrMessage;
      }
    // Only an abort is turned into a code, and no text is stored for it; a database error still
    // reaches the caller.
    case TDataWndErrorRule::AbortToMessage: try { return Run(memberId, call);
      } catch (const db::EAbort&) {
        return -kErrMessage;
      }
    // A database error is returned as its ErrorCode without keeping the text. An abort counts as a
    // completed call with the result -1, so the script can tell it from 0 for nothing found.
    case TDataWndErrorRule::Selection: try { return Run(memberId, call);
      } catch (const data::ECorvoDBError& e) {
        return e.ErrorCode;
      } catch (const db::EAbort&) {
        call.Result = -1;
        return 0;
      }
  }
  return 0;
}

namespace {

std::int64_t IntegerArg(const TUserStackEntry& entry) {
  // Reals are rounded with halves away from zero: 2.5 gives 3 and -2.5 gives -3. An entry that is
  // neither real nor integer counts as 0.
  if (entry.Kind == kStackReal) return std::llround(entry.Real);
  return entry.Kind == kStackInteger ? entry.Integer : 0;
}

std::u16string TextArg(const TUserStackEntry& entry) {
  return entry.Kind == kStackString ? WideBufferText(entry.Text) : std::u16string();
}

std::vector<std::int64_t> ArrayArg(const TUserStackEntry& entry) {
  std::vector<std::int64_t> values;
  if ((entry.Mode & kStackModeArray) == 0 || entry.Array == nullptr) return values;
  const std::int32_t n = CountedArrayLength(entry.Array);
  // A negative length is raised to 0 because the conversion to size_t would otherwise ask for a
  // huge block; the loop then does not run and the list stays empty.
  values.reserve(static_cast<size_t>(std::max(n, 0)));
  for (std::int32_t i = 0; i < n; ++i) {
    // The entry's kind tells how the elements are stored: doubles are rounded as in IntegerArg,
    // otherwise they are read as 64-bit integers.
    if (entry.Kind == kStackReal)
      values.push_back(std::llround(static_cast<const double*>(entry.Array)[i]));
    else
      values.push_back(static_cast<const std::int64_t*>(entry.Array)[i]);
  }
  return values;
}

}  // namespace

void TLmxDataController::InvokeMember(std::uint16_t memberId, std::int16_t& resultCode,
                                      TUserStack& frame) {
  resultCode = 0;
  TUserStackEntry& result = frame.Entries[0];
  // Handled apart from the other members because its result is a string; the common path below
  // stores an integer.
  if (memberId == dwmErrorText) {
    TDataWndCall call;
    resultCode = Dispatch(memberId, call);
    result.Kind = kStackString;
    SetWideBuffer(result.Text, os::AnsiToWide(call.Text).c_str());
    return;
  }
  // An unknown member returns with code 0 and leaves the result entry as it was.
  if (memberId < dwmRowNum || memberId > dwmBySelection) return;
  // Entry 0 takes the result and the arguments start at entry 2. BySelection thus reads its
  // condition from entry 2, the action from 3 and the prompt mode from 4.
  const auto arg = [&](int i) -> const TUserStackEntry& {
    return frame.Entries[static_cast<size_t>(2 + i)];
  };
  TDataWndCall call;
  switch (memberId) {
    case dwmPutStars: call.Stars = ArrayArg(arg(0)); break;
    case dwmShowRec: call.RecNo = IntegerArg(arg(0)); break;
    case dwmRemoveAllStars:
    case dwmDeleteRecord: call.Validation = IntegerArg(arg(0)); break;
    case dwmDeleteStars:
      call.Validation = IntegerArg(arg(0));
      call.Transaction = IntegerArg(arg(1));
      break;
    case dwmSetSortOrder:
      call.IndexName = os::WideToAnsi(TextArg(arg(0)));
      call.Mode = IntegerArg(arg(1));
      break;
    case dwmBySelection:
      call.Selection = TextArg(arg(0));
      call.Action = IntegerArg(arg(1));
      call.Prompt = IntegerArg(arg(2));
      break;
    default: break;
  }
  resultCode = Dispatch(memberId, call);
  // Stars is a var parameter, so the list is written back into the first argument's entry. After
  // an error code the script's array keeps its old content.
  if (memberId == dwmGetStars && resultCode == 0) {
    TUserStackEntry& stars = frame.Entries[2];
    AllocCountedArray(stars.Array, kStackInteger, static_cast<std::int32_t>(call.Stars.size()));
    if (stars.Array != nullptr)
      std::copy(call.Stars.begin(), call.Stars.end(), static_cast<std::int64_t*>(stars.Array));
    stars.Kind = kStackInteger;
  }
  result.Kind = kStackInteger;
  result.Integer = call.Result;
}

// The return value is a code, with 0 for success, while the method's answer goes into call.Result.
// Exceptions are left to the rule that Dispatch applies.
std::int16_t TLmxDataController::Run(std::uint16_t memberId, TDataWndCall& call) {
  switch (memberId) {
    case dwmRowNum: call.Result = dataSet_.RecordCount(); return 0;
    case dwmGetStars: {
      const std::int32_t n = dataSet_.MarkCount();
      // A negative count is an error code and must be returned before it is used as a size.
      if (n < 0) return static_cast<std::int16_t>(n);
      std::int32_t failure = 0;
      std::vector<std::int32_t> records = dataSet_.MarkedRecords(&failure);
      if (failure < 0) return static_cast<std::int16_t>(failure);
      // As many as were counted.
      records.resize(static_cast<size_t>(n));
      // The list now has exactly n elements, so the array length and the result agree: with 3
      // counted and 4 listed, the fourth is dropped.
      call.Stars.assign(records.begin(), records.end());
      call.Result = n;
      return 0;
    }
    case dwmPutStars: {
      std::vector<std::int32_t> records;
      records.reserve(call.Stars.size());
      for (std::int64_t s : call.Stars) records.push_back(static_cast<std::int32_t>(s));
      // On failure the code is returned and the grids are not reread.
      if (const std::int16_t r = dataSet_.ReplaceMarks(records); r != 0) return r;
      if (window_ != nullptr) window_->RereadGrids(dataSet_);
      return 0;
    }
    case dwmShowRec: {
      const std::int64_t code = call.RecNo;
      // Remembered to detect whether a relative move went anywhere; -1 stands for a closed data
      // set.
      const std::int32_t before = dataSet_.Active() ? dataSet_.RecNo() : -1;
      if (code > 0) {
        // A record that is not there (or not in the order shown) is the
        // answer -1, not an error.
        try {
          Go(code);
        } catch (const data::ECorvoDBError&) {
          call.Result = -1;
          return 0;
        }
      } else {
        Go(code);
      }
      const std::int32_t reached = dataSet_.GetRecordNumber();
      // First and last report the record reached, or the code itself if there is none. Another
      // negative code comes back unchanged when the position did not move, otherwise the new
      // record number is given. For record 7 the answer is 7 if the cursor stands there and -1 if
      // not; code 0 gives 0.
      if (code == gcFirst || code == gcLast)
        call.Result = reached > 0 ? reached : code;
      else if (code < 0)
        call.Result = dataSet_.RecNo() == before ? code : reached;
      else if (code > 0)
        call.Result = reached == code ? code : -1;
      else
        call.Result = 0;
      return 0;
    }
    // Here and for DeleteStars only a Validation of 0 asks the user.
    case dwmRemoveAllStars: call.Result = RemoveMarks(call.Validation == 0); return 0;
    case dwmDeleteStars: return DeleteMarked(call.Validation == 0, call.Transaction == 1);
    case dwmSetSortOrder: {
      // The marked order ignores Mode. Otherwise mode 0 lifts the restriction, mode 2 applies it
      // and other modes keep the view. The index is set last because ShowAll passes on the index
      // that is current at that moment. "Nummer" means no index and becomes an empty name.
      if (SameText(call.IndexName, kMarkedOrder)) {
        ShowMarkedOnly();
      } else {
        if (call.Mode == 0) ShowAll();
        if (call.Mode == 2) ShowMarkedOnly();
        SetIndex(SameText(call.IndexName, "Nummer") ? std::string() : call.IndexName);
        UpdateSortCombo();
      }
      // The number is read from the cursor after the change, so the script gets the order really
      // in force.
      call.Result = dataSet_.CursorIndexNo();
      return 0;
    }
    case dwmTopOfTable: Go(gcFirst); return 0;
    case dwmPrevRecord: Go(gcPrior); return 0;
    case dwmNextRecord: Go(gcNext); return 0;
    case dwmBottomOfTable: Go(gcLast); return 0;
    case dwmPrevStar: GoMarker(mcPrior); return 0;
    case dwmNextStar: GoMarker(mcNext); return 0;
    case dwmPutStar:
      // ToggleMark flips the state, so the mark is tested first; otherwise a second PutStar would
      // remove it. RemoveStar makes the opposite test.
      if (HasRecords() && !dataSet_.IsMarked(dataSet_.GetRecordNumber())) ToggleMark();
      return 0;
    case dwmRemoveStar:
      if (HasRecords() && dataSet_.IsMarked(dataSet_.GetRecordNumber())) ToggleMark();
      return 0;
    case dwmIsStar: {
      const std::int32_t n = dataSet_.GetRecordNumber();
      call.Result = dataSet_.IsMarked(n) ? 1 : 0;
      return 0;
    }
    case dwmStarNum: call.Result = dataSet_.MarkCount(); return 0;
    case dwmCurrentRecNo: call.Result = dataSet_.GetRecordNumber(); return 0;
    case dwmAttach: call.Result = Attach(); return 0;
    // Asks unless Validation is exactly 1, so both 0 and 2 bring up the question. The script gets
    // no result that tells whether the record was deleted.
    case dwmDeleteRecord: DeleteCurrent(call.Validation != 1); return 0;
    case dwmBySelection:
      // Scripts get no notice when nothing is found; the result 0 tells them. A Prompt of 0 still
      // brings up the restriction question.
      call.Result = SearchByCondition(call.Selection, static_cast<std::int32_t>(call.Action), false,
                                      static_cast<std::int32_t>(call.Prompt));
      return 0;
    default: return 0;
  }
}

}  // namespace cvd::window
