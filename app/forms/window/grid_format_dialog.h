// TLmxDataGridFormatDialog: the column format dialog of a data grid, which
// the table window and the form editor open. It edits copies of the grid's
// column controls (a header label and an edit control per column, held by
// TDataGridColumnControls) and writes them back into the grid only on OK:
// Cancel leaves the grid as it was.
//
// States: empty (between runs: no entries, no chooser lines, the inspector
// shows nothing) -> Execute fills the entries from the grid and the column
// chooser from the table -> the user edits the entries (select, move,
// insert, delete, inspect) -> OK rebuilds the grid's columns from the
// entries -> empty again, whatever the result.
#pragma once

#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/mask_control.h"

class QListWidget;
class QPushButton;
class QRadioButton;

namespace cvd::forms {
class TLmxMaskElement;
}
namespace cvd::ui {
class IPromptService;
class TInspectorGrid;
class IInspectorSource;
class TUiAction;
}  // namespace cvd::ui

namespace cvd::controls {
class TLmxDataGrid;
class TLmxLabel;
}  // namespace cvd::controls

namespace cvd::window {

// One column of the dialog: copies of a column's header label and edit
// control, owned.
class TDataGridColumnControls {
 public:
  TDataGridColumnControls(controls::TLmxLabel* formatControl, controls::ILmxMaskControl* editControl);
  ~TDataGridColumnControls();
  TDataGridColumnControls(const TDataGridColumnControls&) = delete;
  TDataGridColumnControls& operator=(const TDataGridColumnControls&) = delete;

  controls::TLmxLabel* FormatControl;
  controls::ILmxMaskControl* EditControl;

 private:
  controls::TMaskControlPtr edit_;
  std::unique_ptr<controls::TLmxLabel> format_;  // freed before the edit control
};

// The services the opener hands to every column copy; unset ones stay
// unset.
struct TGridFormatServices {
  controls::TGetValuesListEvent OnGetValuesList;
  controls::TNewMacroEvent OnNewMacro;
  controls::TFormulaAssistantEvent OnFormulaAssistant;
  controls::TEditTextEvent OnEditText;
  controls::TCheckTextEvent OnCheckExpression;
  controls::TCheckTextEvent OnCheckCondition;
};

class TLmxDataGridFormatDialog : public QDialog {
 public:
  explicit TLmxDataGridFormatDialog(ui::IPromptService& prompts, QWidget* parent = nullptr);
  ~TLmxDataGridFormatDialog() override;

  // Set by the opener before every Execute.
  controls::TLmxDataGrid* Grid = nullptr;
  bool TableWindowMode = false;
  TGridFormatServices Services;
  // Runs the dialog and the column chooser modally; by default exec().
  std::function<int(QDialog&)> RunModal = [](QDialog& dialog) { return dialog.exec(); };

  // True when the user confirmed with OK; the grid's columns are then the
  // entries'.
  bool Execute();
  // Execute's first steps alone: the entries from the grid and the column
  // chooser from the table (a picture of the dialog shows them).
  void Prepare();

  // --- the interactive handlers
  void SelectEntry(int index);
  int SelectedEntry() const;
  void MoveEntry(int from, int to);
  void MoveUp();
  void MoveDown();
  // Shows the edit control (true) or the header (false) in the inspector.
  void ShowEditControl(bool edit);
  // InsertAct: the column chooser's selected lines become entries at the
  // end (a header captioned with the field name and the field's control).
  void InsertColumns();
  // InsertFormulaAct: a computed column (a header and a formula label).
  void InsertFormula();
  // DeleteAct: the selected entry goes.
  void DeleteSelected();

  const std::vector<std::unique_ptr<TDataGridColumnControls>>& Entries() const { return entries_; }
  QListWidget& ColumnsListBox() const { return *columnsList_; }
  QListWidget& ChooserListBox() const { return *chooserList_; }
  QDialog& ColumnChooser() const { return *chooser_; }
  QRadioButton& RadioButtonFormat() const { return *radioFormat_; }
  QRadioButton& RadioButtonEdit() const { return *radioEdit_; }
  ui::TInspectorGrid& Inspector() const { return *inspector_; }
  // The control the inspector shows; null for none.
  controls::ILmxMaskControl* InspectedControl() const { return inspected_; }

 private:
  void BuildEntries();
  void PrepareChooser();
  void ApplyToGrid();
  void Clear();
  void ShowSelectedColumn();
  void Hand(controls::ILmxMaskControl& control, bool edit) const;
  controls::TLmxLabel* NewHeader(const std::string& caption);
  void Append(controls::TLmxLabel* header, controls::ILmxMaskControl* edit);
  void UpdateButtons();

  ui::IPromptService& prompts_;
  QWidget* host_ = nullptr;
  std::vector<std::unique_ptr<TDataGridColumnControls>> entries_;
  std::vector<std::unique_ptr<forms::TLmxMaskElement>> chooserElements_;
  QListWidget* columnsList_;
  QPushButton *moveUp_, *moveDown_;
  QRadioButton *radioFormat_, *radioEdit_;
  ui::TInspectorGrid* inspector_;
  std::unique_ptr<ui::IInspectorSource> source_;
  controls::ILmxMaskControl* inspected_ = nullptr;
  std::unique_ptr<ui::TUiAction> insertAct_, insertFormulaAct_, deleteAct_;
  QDialog* chooser_;
  QListWidget* chooserList_;
};

}  // namespace cvd::window
