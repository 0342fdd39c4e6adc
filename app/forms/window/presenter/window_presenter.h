// The data window without its widgets: the record modes (browse, edit,
// append) with the modal run's and the pages' state, the rules of posting a
// record (the control check, the form's validity rule, its enter, exit and
// after-exit procedures), the keys the window handles itself and the
// enabled and checked states of the record commands. It reaches the records
// only through the data set and asks everything a widget does of its view.
//
// Posting: whichever way a record is posted (the next record, leaving the
// edit or append mode, closing, the OK of a modal run, a script), the
// active control and the form's validity rule are checked first; a refused
// record stays in its edit state with the user's values and the post is
// given up without a second message. The exit procedure runs once per
// record, after the checks passed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/forms/window/presenter/window_rules.h"

namespace cvd::db {
class TDataSet;
}
namespace cvd::forms {
class TLmxMask;
}

namespace cvd::window {

enum class TPromptIcon { None, Information, Question, Warning, Error };

// What the record commands ask of the window's widgets.
class IRecordView {
 public:
  virtual ~IRecordView() = default;
  // A new record starts: the first control takes the focus (the next one
  // with a tab stop when that is a page control).
  virtual void FocusFirstControl() = 0;
  // The form's procedures (empty names run nothing).
  virtual void RunOnEnter() = 0;
  virtual void RunOnExit() = 0;
  // The exit procedure of the active form control, which gets no exit
  // event of its own when the mode ends under it.
  virtual void RunActiveControlExitAction() = 0;
  virtual bool HasActiveFormControl() = 0;
  // The modes changed: AutoEdit of the sources, the grids' flags, the
  // controls' enable states, the formulas and the checked actions.
  virtual void ModesChanged() = 0;
  // The window is shown modally and its result is not OK: leaving the
  // edit mode does not post.
  virtual bool ModalWithoutOk() = 0;
  // The data field of the active form control; empty for none.
  virtual std::string ActiveDataField() = 0;
};

// What the presenter asks of the window besides the record view: messages
// and questions (texts in UTF-16), the focus, the window's activation,
// the form's module (procedures and conditions), the active control's own
// check and the actions' states.
class IDataWindowView : public IRecordView {
 public:
  virtual void ShowMessage(const std::u16string& text, const std::u16string& caption,
                           TPromptIcon icon) = 0;
  // True when the user answered OK.
  virtual bool AskQuestion(const std::u16string& text, const std::u16string& caption) = 0;
  virtual void ActivateWindow() = 0;
  // Runs the procedure or macro Name (Windows-1252); empty runs nothing.
  virtual void RunProcedure(const std::string& name) = 0;
  // The form's rule Condition: an empty one, and one that fails to compile
  // or evaluate (shown by the view), is met.
  virtual bool TestCondition(const std::string& condition, const std::string& objectLabel,
                             const std::string& propertyLabel) = 0;
  // The active form control's value passes its constraint, range and
  // lookup; true without an active control.
  virtual bool ActiveControlCanLeave() = 0;
  virtual void EnableAction(std::string_view name, bool enabled) = 0;
  virtual void CheckAction(std::string_view name, bool checked) = 0;
  // The window's page control: its number of pages (0 without one), the
  // active page (0-based), whether a page may be chosen, and showing one.
  virtual int PageCount() const = 0;
  virtual int ActivePage() const = 0;
  virtual bool PageEnabled(int index) const = 0;
  virtual void SetActivePage(int index) = 0;
};

// Everything the window remembers about its records and runs.
struct TWindowState {
  bool EditMode = false;
  bool AppendMode = false;
  std::uint8_t Rights = 0;
  // The exit procedure already ran for the current record.
  bool OnExitDone = true;
  // The record being posted was changed (drives the after-exit procedure).
  bool RecordModified = false;
  // The engine record number current when the append mode started.
  std::int32_t RecordNoBeforeAppend = 0;
  bool EofAtRefresh = false;
  // 0 none, 1 a modal run is active, 2 it ended; its mode and result
  // (1 OK, 2 Abbrechen).
  std::uint8_t ModalState = 0;
  std::uint8_t ModalMode = 0;
  std::int32_t ModalResultCode = 0;
  // Shown as a modal dialog over one record.
  bool DialogMode = false;
  // How the last control was left: 1 Tab, 2 Shift+Tab, 3 Enter; 0 otherwise.
  std::uint8_t NavigationKey = 0;
  // Pages: a form page (not the table page) is shown; the table page and
  // the form page to come back to, 1-based (0: none).
  bool FormView = false;
  int TablePage = 0;
  int FormPage = 0;
};

// Where the focus is when the key comes.
struct TKeyPlace {
  bool Embedded = false;    // the form editor's window: its designer takes keys
  bool InFormControl = false;
  bool InGrid = false;      // inside a data grid with its own data controller
  bool InMemo = false;      // a multi-line text that takes its own line breaks
};

enum class TKeyEffect {
  None,              // not the window's: the control or the actions take it
  ToDesigner,        // the form editor's designer decides
  DeleteGridRecord,  // the grid's current record, with the question
  Swallow,           // taken, nothing done (a command that is not enabled)
  GridFirst,
  GridLast,
  First,
  Last,
  NextControl,  // Enter in a form control: the focus moves on, left by Enter
  BeginEdit,    // typing in the edit mode takes the record for editing first
  Command,      // one of the window's commands by its shortcut
};

struct TKeyOutcome {
  TKeyEffect Effect = TKeyEffect::None;
  const char* Command = nullptr;  // with Command: the action's name
  bool Enabled = false;           // with Command: whether it runs now
  bool operator==(const TKeyOutcome&) const = default;
};

// The record commands whose states the presenter decides.
struct TCommandState {
  const char* Name;
  bool Enabled;
  bool Checkable;  // shows a mode
  bool Checked;
};

// What the enabling needs to know that only the engine's cursor tells.
struct TRecordFacts {
  int MarkCount = 0;
};

// The engine's record numbers of the window's data set (the data set's
// own calls for them); without them the presenter uses the sequence
// numbers.
class IRecordNumbers {
 public:
  virtual ~IRecordNumbers() = default;
  virtual std::int32_t Current() = 0;
  virtual std::int32_t Count() = 0;
  // Shows record RecNo and brings the data set in step with it.
  virtual void GoTo(std::int32_t recNo) = 0;
};

// The pages of the window's page control: the form view and the table
// page, the form page to come back to, and the page commands.
class TWindowPages {
 public:
  TWindowPages(TWindowState& state, IDataWindowView& view) : state_(state), view_(view) {}

  // Page: -4 first, -3 previous, -2 next, -1 last, 0 none, else the page
  // (1-based). The 1-based page active afterwards; 0 without pages.
  int ShowPage(int page);
  // The form page last shown, or the table page.
  void SetFormView(bool on);
  // The user chooses page NewIndex (0-based): false for a disabled page;
  // else the form page to come back to and the view follow.
  bool BeforeChangePage(int newIndex);
  // The page control shows page Index now.
  void PageChanged(int index);
  // The page commands' enabled states and the form view's check.
  void UpdateCommands();
  // Carries out a page command (ActViewFirstPage ... ActViewForm); false
  // for another command.
  bool RunCommand(std::string_view name);

 private:
  TWindowState& state_;
  IDataWindowView& view_;
};

// After leaving a control by Enter at the last tab stop.
enum class TLastStopStep { None, AppendNext, NextRecord };

class TDataWindowPresenter {
  // The state when the window keeps none of its own.
  TWindowState ownState_;

 public:
  // State: the window's (it outlives the presenter); null for its own.
  TDataWindowPresenter(db::TDataSet& dataSet, IDataWindowView& view, TWindowState* state = nullptr);
  TDataWindowPresenter(const TDataWindowPresenter&) = delete;
  TDataWindowPresenter& operator=(const TDataWindowPresenter&) = delete;

  TWindowState& State;
  // The form (not owned): its validity rule and procedures.
  const forms::TLmxMask* Mask = nullptr;
  // The linked data sets of the window's grids (not owned): they leave
  // their edit state with the window's.
  std::vector<db::TDataSet*> Linked;
  // Not owned; null: the sequence numbers.
  IRecordNumbers* Numbers = nullptr;

  // --- record modes
  bool SetAppendMode(bool on);
  bool SetEditMode(bool on);
  // Discards the changes of the record in the edit or append mode (Ask:
  // the question must answer OK); a new record goes, and the record shown
  // before it comes back.
  void CancelRecord(bool ask);
  // Esc: in a modal run the changes go without a question and the run
  // ends (true), else after the question.
  bool UndoRecord();
  // Ctrl+N and Ctrl+E: each mode is left before the other starts.
  bool ToggleAppendMode();
  bool ToggleEditMode();
  // The OK and Abbrechen of a modal run: true when the run ends (OK posts
  // first; a refused post keeps the run).
  bool OkModal();
  bool CancelModal();
  // Before the window closes: an active append mode, then an active edit
  // mode is left; false when a post refused (the window stays open).
  bool LeaveModesForClose();
  // Runs Step; an exception shows "<text>." captioned "Fehler" and answers
  // false (an abort, said already, answers false quietly).
  bool Guarded(const std::function<void()>& step);

  // --- the form's procedures
  void RunOnEnter();
  void RunOnExit();
  void RunAfterExit();

  // --- the data set's events (the window hands them on)
  void NewRecord();
  // False: the scroll is refused (a dialog over one record, or a record
  // that does not pass its checks).
  bool BeforeScroll();
  // False: the post is refused (said already).
  bool BeforePost();
  void AfterPost();

  // The active control's and the form's checks of the current record; a
  // failed validity rule is said. True when both pass.
  bool CheckRecord();

  // --- keys
  // What the window does with Key at Place; the window's own keys, and the
  // shortcuts of its commands with whether they are enabled. Sets
  // NavigationKey as the controls are left.
  TKeyOutcome Key(const TKeyStroke& key, const TKeyPlace& place, const TRecordFacts& facts = {});
  // Typing Key into a control in the edit mode takes the browsed record
  // for editing first, where a refusal (a record another session holds)
  // can be said; false when it was refused.
  bool TakeRecordForEdit(const TKeyStroke& key);
  // At the last tab stop: a new record in the append mode at the table's
  // end, the next record in the edit mode.
  TLastStopStep LastStopStep();

  // --- command states
  std::vector<TCommandState> CommandStates(const TRecordFacts& facts);
  bool CommandEnabled(std::string_view name, const TRecordFacts& facts);
  // Hands the states to the view.
  void UpdateCommands(const TRecordFacts& facts);
  bool HasRecords();

 private:
  bool TypingBeginsEdit(const TKeyStroke& key);
  std::int32_t CurrentNumber();
  // The record is checked and left before Post posts it: the exit
  // procedure runs after the checks and once, the post itself checks no
  // second time.
  bool LeaveRecordAndPost(const std::function<void()>& post);
  void LeaveEditState(db::TDataSet& dataSet);

  db::TDataSet& dataSet_;
  IDataWindowView& view_;
  // The record was checked by the path that posts it now.
  bool checked_ = false;
};

}  // namespace cvd::window
