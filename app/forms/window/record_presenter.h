// The record commands of a data window without its widgets: the edit and
// append modes, duplicating and discarding a record, the last values
// (Ctrl+K), the record-number jump, deleting, stepping with the append at
// the end of the table, and the texts of the status bar.
//
// What only the window's widgets can do (focus, the macros of the form and
// its controls, the enable states and action checks) goes through
// IRecordView. Errors of a mode switch (a post the engine refuses: a
// check, a key violation, a locked record, a read-only table) are shown as
// "<text>." in a box captioned "Fehler"; the mode stays, the data set keeps
// the user's values in its edit state, and the switch answers false.
#pragma once

#include <QtCore/QString>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/variant.h"

namespace cvd::data {
class TCvdDataSet;
}
namespace cvd::ui {
class IPromptService;
}

namespace cvd::window {

class TLmxDataController;

// The rights of a window over its records.
enum TFormRight : std::uint8_t { frAppend = 1, frEdit = 2, frDelete = 4 };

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

// The five panels of the status bar.
using TStatusTexts = std::array<QString, 5>;
// The hint over a panel (4 and beyond: the last one).
QString StatusPanelHint(int panel);

class TRecordCommands {
 public:
  TRecordCommands(data::TCvdDataSet& dataSet, TLmxDataController& controller,
                  ui::IPromptService& prompts, IRecordView& view);

  // The linked data sets of the window's grids (not owned).
  std::vector<data::TCvdDataSet*> Linked;

  bool EditMode = false;
  bool AppendMode = false;
  std::uint8_t Rights = 0;
  // The engine record number current when the append mode started.
  std::int32_t RecordNoBeforeAppend = 0;
  bool OnExitDone = true;

  bool SetAppendMode(bool on);
  bool SetEditMode(bool on);
  void CloneRecord();
  // Only in edit or append mode; Ask: the question must answer OK.
  void CancelRecord(bool ask);

  // The last posted value of each field (empty before the window opened).
  std::vector<db::TVariant> CachedValues;
  // One empty value per field.
  void InitCachedValues();
  // Called after every post: the values of the posted record.
  void StoreCachedValues();
  // Ctrl+K: the active control's field gets its last value; only in edit
  // or append mode, never for a read-only or auto-increment field.
  void GetCachedValue();

  // The "Satznummer" jump through the input dialog.
  void SearchRecordNo();
  // Text: what the input dialog gave.
  void JumpToRecordNo(const QString& text);

  // First -1, Previous -2, Next -3 (appending at the end in append mode),
  // Last -4.
  void Navigate(int code);

  void DeleteCurrent();
  void DeleteMarked();

  bool CanEdit();
  bool CanDelete();
  bool CanDeleteMarked();
  bool IsMarked();

  TStatusTexts StatusTexts();

 private:
  // Runs Step; an exception shows "<text>." captioned "Fehler" and answers
  // false.
  bool Guarded(const std::function<void()>& step);
  void LeaveEditState(data::TCvdDataSet& dataSet);
  bool HasRecords();

  data::TCvdDataSet& dataSet_;
  TLmxDataController& controller_;
  ui::IPromptService& prompts_;
  IRecordView& view_;
};

}  // namespace cvd::window
