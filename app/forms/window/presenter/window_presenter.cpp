/*
 * Runs the rules of a data window between a data set and its view: append and edit modes,
 * one-record modal runs, checks around posting, page changes, keys and command states. Leaving a
 * record goes through LeaveRecordAndPost, which checks, runs the exit procedure and then posts;
 * BeforePost and AfterPost take part in that same post. The flags in State (OnExitDone,
 * RecordModified, RecordNoBeforeAppend) carry what happened from one of these steps to the next,
 * so the order in which they are set matters. TWindowPages handles the switch between form pages
 * and the table page on its own state.
 */
#include "app/forms/window/presenter/window_presenter.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "app/model/form/lmx_mask.h"
#include "platform/db/dataset.h"
#include "platform/db/db_errors.h"
#include "platform/os/text_codec.h"

namespace cvd::window {

namespace {

using db::TDataSetState;

// The object and property labels of the form's rule (Windows-1252).
constexpr const char* kFormLabel = "Formular";
// The byte FC is the u umlaut in Windows-1252. The next letter, l, is no hex digit, so the escape
// ends after FC.
constexpr const char* kValidityLabel = "G\xFCltigkeitsbedingung";

bool Editing(db::TDataSet& dataSet) {
  return dataSet.State() == TDataSetState::dsEdit || dataSet.State() == TDataSetState::dsInsert;
}

// Resets the flag on every way out of a post.
class TFlagScope {
 public:
  // The destructor writes false, not the earlier value, so a nested scope on the same flag would
  // end the outer one early.
  explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~TFlagScope() { flag_ = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

TDataWindowPresenter::TDataWindowPresenter(db::TDataSet& dataSet, IDataWindowView& view,
                                           TWindowState* state)
    : State(state != nullptr ? *state : ownState_), dataSet_(dataSet), view_(view) {}

// Runs a step and turns exceptions into a false result. EAbort is caught ahead of std::exception
// so that a deliberate stop shows no message box. Changes the step made before it threw are not
// rolled back, which is why callers order their assignments with care.
bool TDataWindowPresenter::Guarded(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const db::EAbort&) {
    // Stopped on purpose: said already, or nothing to say.
    return false;
  } catch (const std::exception& e) {
    view_.ShowMessage(os::AnsiToWide(e.what()) + u".", u"Fehler", TPromptIcon::Error);
    return false;
  }
}

bool TDataWindowPresenter::HasRecords() {
  return dataSet_.Active() && !(dataSet_.Bof() && dataSet_.Eof()) && !dataSet_.IsEmpty();
}

void TDataWindowPresenter::LeaveEditState(db::TDataSet& dataSet) {
  if (dataSet.Active()) dataSet.CheckBrowseMode();
}

// ----- record modes ----------------------------------------------------------------

bool TDataWindowPresenter::SetAppendMode(bool on) {
  const bool ok = Guarded([&] {
    if (on) {
      // Taken before Append moves the data set to the new record; CancelRecord goes back to this
      // number.
      State.RecordNoBeforeAppend = CurrentNumber();
      dataSet_.Append();
      State.OnExitDone = false;
      view_.FocusFirstControl();
      // Set last, so a failing Append leaves the mode off.
      State.AppendMode = true;
    } else {
      // Counted before posting: a higher count afterwards shows that a record was really added,
      // and only then does the active control's exit action run.
      const int before = dataSet_.RecordCount();
      // Posting may be refused: the mode stays and so does the record.
      LeaveEditState(dataSet_);
      for (db::TDataSet* linked : Linked) LeaveEditState(*linked);
      if (dataSet_.IsEmpty()) dataSet_.First();
      State.AppendMode = false;
      if (dataSet_.RecordCount() > before && view_.HasActiveFormControl())
        view_.RunActiveControlExitAction();
    }
  });
  // Called after success and failure alike, so the view shows the mode that is really in force.
  view_.ModesChanged();
  return ok;
}

bool TDataWindowPresenter::SetEditMode(bool on) {
  if (on == State.EditMode) return true;
  const bool ok = Guarded([&] {
    if (!on) {
      // A record being inserted, or a modal window without OK, is not posted here; only the exit
      // procedure runs. Otherwise the record is checked and posted, and a refused check aborts the
      // step before EditMode changes, so the mode stays on.
      if (dataSet_.State() != TDataSetState::dsInsert && !view_.ModalWithoutOk()) {
        if (!LeaveRecordAndPost([&] {
              LeaveEditState(dataSet_);
              for (db::TDataSet* linked : Linked) LeaveEditState(*linked);
            }))
          db::Abort();
      } else {
        RunOnExit();
      }
    }
    // Must precede RunOnEnter, which returns at once while EditMode is off.
    State.EditMode = on;
    if (on)
      RunOnEnter();
    else
      view_.RunActiveControlExitAction();
  });
  view_.ModesChanged();
  return ok;
}

std::int32_t TDataWindowPresenter::CurrentNumber() {
  return Numbers != nullptr ? Numbers->Current() : dataSet_.RecNo();
}

void TDataWindowPresenter::CancelRecord(bool ask) {
  if (!State.EditMode && !State.AppendMode) return;
  if (ask && !view_.AskQuestion(
                 u"Wollen Sie die \u00C4nderungen am aktuellen Datensatz zur\u00FCcknehmen?",
                 u"Best\u00E4tigen"))
    return;
  Guarded([&] {
    std::int32_t target = 0;
    if (dataSet_.State() == TDataSetState::dsInsert) {
      // Marks the exit procedure as done before Cancel, so that a scroll caused by the cancel
      // passes BeforeScroll without checking or posting the discarded record.
      State.OnExitDone = true;
      dataSet_.Cancel();
      target = State.RecordNoBeforeAppend;
    } else {
      target = CurrentNumber();
      // The edit mode goes on: the record may be changed again at once.
      dataSet_.Cancel();
    }
    for (db::TDataSet* linked : Linked)
      if (linked->Active()) linked->Cancel();
    // A target of 0 means no position is known, and the data set stays where it is. Otherwise the
    // number is capped at the count: target 12 with 11 records left goes to 11.
    if (target > 0) {
      const std::int32_t count = Numbers != nullptr ? Numbers->Count() : dataSet_.RecordCount();
      if (count > 0) {
        const std::int32_t at = std::min(target, count);
        if (Numbers != nullptr)
          Numbers->GoTo(at);
        else
          dataSet_.SetRecNo(at);
      }
    }
    if (dataSet_.IsEmpty()) dataSet_.First();
  });
  view_.ModesChanged();
}

// In a modal run the changes are dropped without a question and the run ends. Outside one the user
// is asked, and the result is false because no run was ended.
bool TDataWindowPresenter::UndoRecord() {
  if (State.ModalState == 1) {
    CancelRecord(false);
    return CancelModal();
  }
  CancelRecord(true);
  return false;
}

// Leaves the edit mode before entering the append mode. If that is refused, for example by a
// failed check, nothing is switched.
bool TDataWindowPresenter::ToggleAppendMode() {
  if (!State.AppendMode && State.EditMode && !SetEditMode(false)) return false;
  return SetAppendMode(!State.AppendMode);
}

bool TDataWindowPresenter::ToggleEditMode() {
  if (!State.EditMode && State.AppendMode && !SetAppendMode(false)) return false;
  return SetEditMode(!State.EditMode);
}

bool TDataWindowPresenter::OkModal() {
  // ModalState 1 is a run in progress and 2 an ended one, so a second OK or a cancel after it has
  // no effect. The state changes only once the record has been posted.
  if (State.ModalState != 1) return false;
  if (dataSet_.Active()) {
    // Any other failure of the post goes to the application's exception
    // handling (or the calling script); the run stays for the user to
    // correct the record.
    try {
      dataSet_.CheckBrowseMode();
    } catch (const db::EAbort&) {
      // A failed check said so itself; the run stays.
      return false;
    }
  }
  State.ModalState = 2;
  State.ModalResultCode = kModalRunOk;
  return true;
}

bool TDataWindowPresenter::CancelModal() {
  if (State.ModalState != 1) return false;
  State.ModalState = 2;
  State.ModalResultCode = kModalRunCancelled;
  return true;
}

// A refusal while leaving the append mode stops here, before the edit mode is touched; false tells
// the caller that a mode is still on.
bool TDataWindowPresenter::LeaveModesForClose() {
  bool ok = true;
  if (State.AppendMode) ok = SetAppendMode(false);
  if (ok && State.EditMode) ok = SetEditMode(false);
  return ok;
}

bool TDataWindowPresenter::LeaveRecordAndPost(const std::function<void()>& post) {
  // A record with changes is checked before its exit procedure runs; the
  // controls hand their values over first, as the post would.
  if (Editing(dataSet_)) dataSet_.UpdateRecord();
  const bool changed = Editing(dataSet_) && dataSet_.Modified();
  if (changed && !CheckRecord()) return false;
  RunOnExit();
  // While post() runs, checked_ makes BeforePost return early, so neither the check nor the exit
  // procedure happens twice. The scope clears it even when the post throws.
  TFlagScope checked(checked_);
  // An unchanged record was not checked above. If its exit procedure changes it now, BeforePost
  // has to do the check itself.
  if (!changed) checked_ = false;
  post();
  return true;
}

// ----- the form's procedures ---------------------------------------------------------

void TDataWindowPresenter::RunOnEnter() {
  if (!State.EditMode) return;
  view_.RunOnEnter();
  State.OnExitDone = false;
}

void TDataWindowPresenter::RunOnExit() {
  // Set before the procedure runs, so a post or scroll it triggers does not start it again.
  State.OnExitDone = true;
  view_.RunOnExit();
}

void TDataWindowPresenter::RunAfterExit() {
  if (State.RecordModified && Mask != nullptr) view_.RunProcedure(Mask->OnAfterLeave);
}

// ----- data set events ------------------------------------------------------------------

void TDataWindowPresenter::NewRecord() {
  // Runs the enter procedure directly, since RunOnEnter would skip it when only the append mode is
  // on.
  view_.RunOnEnter();
  State.OnExitDone = false;
}

bool TDataWindowPresenter::BeforeScroll() {
  // In dialog mode the window stays on its record as soon as there is one.
  if (State.DialogMode && dataSet_.RecordCount() > 0) return false;
  if (!State.EditMode && !State.AppendMode) return true;
  if (State.ModalResultCode == 2 || State.OnExitDone) return true;
  // Posted only when changed: an unchanged new record is being cancelled
  // by the very scroll that comes here.
  if (!LeaveRecordAndPost([&] {
        if (dataSet_.Modified()) dataSet_.CheckBrowseMode();
      }))
    return false;
  // Stored after the post because AfterPost resets it to 0. It holds the position before the
  // scroll, the place to return to if an append is cancelled.
  State.RecordNoBeforeAppend = CurrentNumber();
  return true;
}

// The active control is asked first, then the form's condition. Without a mask or with an empty
// condition the record passes. On failure the window is activated before the message, which is the
// mask's own text or, if that is empty, one built around the condition.
bool TDataWindowPresenter::CheckRecord() {
  if (!view_.ActiveControlCanLeave()) return false;
  if (Mask == nullptr || Mask->ValidityCondition.empty()) return true;
  if (view_.TestCondition(Mask->ValidityCondition, kFormLabel, kValidityLabel)) return true;
  view_.ActivateWindow();
  const std::string& own = Mask->ValidityErrorMessage;
  view_.ShowMessage(
      own.empty() ? u"Die Eingabe muss die Bedingung \"" + os::AnsiToWide(Mask->ValidityCondition) +
                        u"\" erf\u00FCllen"
                  : os::AnsiToWide(own),
      u"Information", TPromptIcon::Information);
  return false;
}

bool TDataWindowPresenter::BeforePost() {
  // Remembered here because the data set no longer counts as modified after the post; RunAfterExit
  // reads it from AfterPost.
  State.RecordModified = dataSet_.Modified();
  // Checked just now by the way that posts it.
  if (checked_) return true;
  if (!CheckRecord()) return false;
  // The exit procedure runs once per record; a record left already (the
  // edit mode ended, a scroll, a script's post) is still checked above.
  if (!State.OnExitDone) RunOnExit();
  return true;
}

void TDataWindowPresenter::AfterPost() {
  // Must come before RecordModified is cleared, or the after-leave procedure would never run.
  RunAfterExit();
  State.RecordModified = false;
  State.RecordNoBeforeAppend = 0;
}

// ----- pages -------------------------------------------------------------------------

int TWindowPages::ShowPage(int page) {
  // The page argument and the result count from 1, the view's indexes from 0. The result is the
  // page really active afterwards, or 0 without pages.
  const int count = view_.PageCount();
  if (count == 0) return 0;
  // Example: with TablePage 3, going to page 3 from index 0 stores FormPage 1, and
  // SetFormView(true) later returns there.
  const int active = view_.ActivePage();
  // The form page to come back to from the table page.
  if (page == state_.TablePage && active != state_.TablePage - 1) state_.FormPage = active + 1;
  view_.SetActivePage(
      PageTarget(page, active, count, [this](int index) { return view_.PageEnabled(index); }));
  PageChanged(view_.ActivePage());
  return view_.ActivePage() + 1;
}

void TWindowPages::SetFormView(bool on) {
  if (view_.PageCount() == 0 || on == state_.FormView) return;
  ShowPage(on ? state_.FormPage : state_.TablePage);
}

bool TWindowPages::BeforeChangePage(int newIndex) {
  if (!view_.PageEnabled(newIndex)) return false;
  const int active = view_.ActivePage();
  // With TablePage 0 this is -1, which no page index equals, so each page then counts as a form
  // page.
  const int table = state_.TablePage - 1;
  if (active != table && newIndex != table) {
    state_.FormPage = newIndex + 1;
  } else if (active != table && newIndex == table) {
    state_.FormView = false;
  } else if (active == table) {
    state_.FormPage = newIndex + 1;
    state_.FormView = true;
  }
  view_.CheckAction("ActViewForm", state_.FormView);
  return true;
}

void TWindowPages::PageChanged(int index) {
  state_.FormView = index != state_.TablePage - 1;
  UpdateCommands();
}

void TWindowPages::UpdateCommands() {
  const int count = view_.PageCount();
  const int active = count > 0 ? view_.ActivePage() : -1;
  const bool later = count > 0 && active < count - 1;
  view_.EnableAction("ActViewNextPage", later);
  view_.EnableAction("ActViewPrevPage", count > 0 && active > 0);
  view_.EnableAction("ActViewFirstPage", later);
  view_.EnableAction("ActViewLastPage", later);
  view_.EnableAction("ActViewForm", state_.TablePage >= 1 && count > 0);
  view_.CheckAction("ActViewForm", state_.FormView);
}

bool TWindowPages::RunCommand(std::string_view name) {
  const int count = view_.PageCount();
  if (name == "ActViewFirstPage") {
    ShowPage(kPageFirst);
  } else if (name == "ActViewLastPage") {
    ShowPage(kPageLast);
  } else if (name == "ActViewNextPage" || name == "ActViewPrevPage") {
    // Page by page until the active page really changes.
    if (count == 0) return true;
    // ShowPage returns from + 1 when the active page did not change, and the loop tries the next
    // one. From index 0, "next" starts at page 2; from index 2, "previous" starts at page 2.
    const int from = view_.ActivePage();
    if (name == "ActViewNextPage") {
      for (int page = from + 2; page <= count; ++page)
        if (ShowPage(page) != from + 1) break;
    } else {
      for (int page = from; page >= 1; --page)
        if (ShowPage(page) != from + 1) break;
    }
  } else if (name == "ActViewForm") {
    SetFormView(!state_.FormView);
  } else {
    // False means the name is no page command; a known command returns true even when no page
    // changed.
    return false;
  }
  return true;
}

// ----- keys --------------------------------------------------------------------------------

TKeyOutcome TDataWindowPresenter::Key(const TKeyStroke& key, const TKeyPlace& place,
                                      const TRecordFacts& facts) {
  if (place.Embedded) return {TKeyEffect::ToDesigner};
  // How a control is left decides where the focus goes after its checks;
  // outside a form control Enter is swallowed by the form.
  const TLeaveKey leave = LeaveKeyOf(key, place.InFormControl, place.InMemo, State.NavigationKey);
  // Stored for the next key as well, since LeaveKeyOf takes the previous value as input.
  State.NavigationKey = leave.NavigationKey;
  if (key.Key == TKey::Enter && !key.Ctrl)
    return leave.NextControl ? TKeyOutcome{TKeyEffect::NextControl} : TKeyOutcome{};

  // Handled ahead of the shortcuts. When deleting is not allowed the key is swallowed, so the grid
  // cannot act on it.
  if (key.Ctrl && key.Key == TKey::Delete && place.InGrid) {
    if (CommandEnabled("ActEditDeleteRecord", facts)) return {TKeyEffect::DeleteGridRecord};
    return {TKeyEffect::Swallow};
  }
  // In a memo these keys are left out here, so they do not move the record while the user is
  // moving through text.
  if (key.Ctrl && (key.Key == TKey::Home || key.Key == TKey::End) && !place.InMemo) {
    const bool first = key.Key == TKey::Home;
    if (place.InGrid) return {first ? TKeyEffect::GridFirst : TKeyEffect::GridLast};
    return {first ? TKeyEffect::First : TKeyEffect::Last};
  }
  if (const char* command = ShortcutCommand(key))
    return {TKeyEffect::Command, command, CommandEnabled(command, facts)};
  if (TypingBeginsEdit(key)) return {TKeyEffect::BeginEdit};
  return {};
}

bool TDataWindowPresenter::TypingBeginsEdit(const TKeyStroke& key) {
  // Only a plain key on an existing, modifiable record in browse state begins an edit. Once the
  // data set is in edit or insert state, further typing gives false.
  const bool typing = key.Key == TKey::Character || key.Key == TKey::Delete ||
                      key.Key == TKey::Backspace;
  return typing && !key.Ctrl && !key.Alt && State.EditMode && dataSet_.Active() &&
         dataSet_.State() == TDataSetState::dsBrowse && !dataSet_.IsEmpty() &&
         dataSet_.CanModify();
}

// False only when Edit() failed; a key that begins no edit gives true.
bool TDataWindowPresenter::TakeRecordForEdit(const TKeyStroke& key) {
  if (!TypingBeginsEdit(key)) return true;
  return Guarded([&] { dataSet_.Edit(); });
}

TLastStopStep TDataWindowPresenter::LastStopStep() {
  // Tested before the edit mode, so with both modes on the last record leads to another append;
  // elsewhere the edit mode moves on to the next record.
  if (State.AppendMode && (dataSet_.Eof() || State.EofAtRefresh)) return TLastStopStep::AppendNext;
  if (State.EditMode) return TLastStopStep::NextRecord;
  return TLastStopStep::None;
}

// ----- command states -------------------------------------------------------------------

std::vector<TCommandState> TDataWindowPresenter::CommandStates(const TRecordFacts& facts) {
  const bool open = dataSet_.Active();
  const std::uint8_t rights = State.Rights;
  const bool records = HasRecords();
  // A modal run over one record keeps its locks after every scroll.
  const bool modal = State.ModalState == 1;
  const int mode = State.ModalMode;
  const bool locked = modal && ModalLocksBrowsing(mode);
  // Appending needs an open data set and the right, while editing also needs a record. A modal run
  // can only narrow these: an append without the right stays disabled whatever ModalAppendEnabled
  // says.
  bool append = open && (rights & frAppend) != 0;
  bool edit = (rights & frEdit) != 0 && records;
  if (modal) {
    append = append && ModalAppendEnabled(rights, mode);
    edit = edit && ModalEditEnabled(rights, mode);
  }
  return {
      {"ActEditEditRecords", edit, true, State.EditMode},
      {"ActEditAppendRecords", append, true, State.AppendMode},
      {"ActEditAppendLinkedRecords", (rights & frAppend) != 0, false, false},
      {"ActEditCloneRecord", open && (rights & frAppend) != 0, false, false},
      {"ActEditDeleteRecord", !locked && (rights & frDelete) != 0 && records, false, false},
      {"ActEditDeleteMarkedRecords",
       !locked && (rights & frDelete) != 0 && open && facts.MarkCount > 0, false, false},
  };
}

bool TDataWindowPresenter::CommandEnabled(std::string_view name, const TRecordFacts& facts) {
  // The record commands are decided by CommandStates alone; the lock list below is reached only by
  // other names.
  for (const TCommandState& state : CommandStates(facts))
    if (name == state.Name) return state.Enabled;
  // The browsing commands a one-record run locks.
  if (State.ModalState == 1 && ModalLocksBrowsing(State.ModalMode))
    for (const char* locked : ModalLockedActions())
      if (name == locked) return false;
  // The other commands decide in their own handlers.
  return true;
}

void TDataWindowPresenter::UpdateCommands(const TRecordFacts& facts) {
  for (const TCommandState& state : CommandStates(facts)) {
    view_.EnableAction(state.Name, state.Enabled);
    if (state.Checkable) view_.CheckAction(state.Name, state.Checked);
  }
}

}  // namespace cvd::window
