// The record commands of a data window without its widgets: the edit and
// append modes, duplicating and discarding a record, the last values
// (Ctrl+K), the record-number jump, deleting, stepping with the append at
// the end of the table, and the texts of the status bar.
//
// What only the window's widgets can do (focus, the macros of the form and
// its controls, the enable states and action checks) goes through
// IRecordView. The modes themselves, with the rules of leaving a record,
// are the presenter's (TDataWindowPresenter), which these commands own and
// share their state with. Errors of a mode switch (a post the engine refuses: a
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

#include "app/forms/window/presenter/window_presenter.h"
#include "platform/db/variant.h"

namespace cvd::data {
class TCvdDataSet;
}
namespace cvd::ui {
class IPromptService;
}

namespace cvd::window {

class TLmxDataController;

// The five panels of the status bar.
using TStatusTexts = std::array<QString, 5>;
// The hint over a panel (4 and beyond: the last one).
QString StatusPanelHint(int panel);

class TRecordCommands : private IRecordNumbers {
  // First: the state the fields below refer to.
  TDataWindowPresenter presenter_;

 public:
  TRecordCommands(data::TCvdDataSet& dataSet, TLmxDataController& controller,
                  ui::IPromptService& prompts, IDataWindowView& view,
                  TWindowState* state = nullptr);
  TRecordCommands(const TRecordCommands&) = delete;
  TRecordCommands& operator=(const TRecordCommands&) = delete;

  TDataWindowPresenter& Presenter() { return presenter_; }

  // The linked data sets of the window's grids (not owned).
  std::vector<data::TCvdDataSet*> Linked;

  // The presenter's state.
  bool& EditMode;
  bool& AppendMode;
  std::uint8_t& Rights;
  // The engine record number current when the append mode started.
  std::int32_t& RecordNoBeforeAppend;
  bool& OnExitDone;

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

  bool IsMarked();
  // What the commands' enabling needs of the engine's cursor.
  TRecordFacts Facts();

  TStatusTexts StatusTexts();

 private:
  // IRecordNumbers: the engine's record numbers.
  std::int32_t Current() override;
  std::int32_t Count() override;
  void GoTo(std::int32_t recNo) override;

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
