// TLmxDataGrid: the run-time control of a grid element, a grid of records
// inside a form or a table window. Its columns come from the element's
// sub-form: element n of the first page is the header of column n (a
// hidden label), element n of the second page the form control that edits
// it (a hidden control of its usual class). The grid derives each column's
// field, caption, width, alignment, display text and cell editor from that
// pair; a cell editor is a control of the column control's class that took
// over every setting of it through an element.
//
// Rows come from a TDataSetTableModel in grid mode: only the records on
// screen are fetched. The grid's selection shows the record marks of its
// table; Ctrl+click toggles a mark, Shift never selects a range. The mouse
// wheel moves the current record by one per notch.
#pragma once

#include <QtWidgets/QFrame>
#include <QtWidgets/QTableView>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/data_grid_logic.h"
#include "app/forms/controls/inspectable.h"
#include "app/forms/controls/mask_control.h"
#include "platform/ui/dbaware/dataset_table_model.h"

class QMenu;

namespace cvd::db {
class TDataSet;
class TField;
}  // namespace cvd::db
namespace cvd::data {
class TCvdDataSet;
}
namespace cvd::forms {
class TLmxConnectionField;
}

namespace cvd::controls {

struct TControlCreateArgs;
class TLmxLabel;
class TLmxFormulaLabel;
class TLmxDataGrid;

// The record commands of the grid's context menu.
enum class TGridCommand { CancelEdit, DeleteRecord, First, Prior, Next, Last, PriorMark, NextMark, ToggleMark, ClearMarks, None };

struct TGridMenuItem {
  const char* Caption;  // Windows-1252; "-" a separator
  TGridCommand Command;
};
extern const std::array<TGridMenuItem, 12> kGridMenu;

// A calculated field of the grid's data set and the formula label whose
// value it shows (neither owned).
struct TFormulaFieldLink {
  db::TField* Field = nullptr;
  TLmxFormulaLabel* Label = nullptr;
};

// One column definition: the header label and the edit control, both
// children of the grid, hidden, owned by the grid's column list.
struct TLmxDataGridColumn {
  TLmxLabel* FormatControl = nullptr;
  ILmxMaskControl* EditControl = nullptr;
};

class TLmxDataGridColumns {
 public:
  ~TLmxDataGridColumns();
  void Add(TLmxLabel* format, ILmxMaskControl* edit);
  // Deletes the definitions from the last to the first.
  void Clear();
  void Delete(size_t index);
  size_t Count() const { return items_.size(); }
  const TLmxDataGridColumn& GetColumn(size_t index) const { return items_.at(index).View; }
  int IndexOfEditControl(const ILmxMaskControl* control) const;
  void Move(size_t from, size_t to);

 private:
  struct TEntry {
    TLmxDataGridColumn View;
    TMaskControlPtr Edit;
    std::unique_ptr<TLmxLabel> Format;  // freed before the edit control
  };
  std::vector<TEntry> items_;
};

// The row model of a grid: the table model with the grid's captions,
// display texts and indicator.
class TLmxGridModel : public ui::TDataSetTableModel {
 public:
  explicit TLmxGridModel(TLmxDataGrid& grid) : grid_(grid) {}
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  TLmxDataGrid& grid_;
};

class TLmxDataGrid : public QFrame, public ILmxMaskControl, public TLmxInspectableControl, public ui::IRecordMarks {
 public:
  explicit TLmxDataGrid(const TControlCreateArgs& args);
  ~TLmxDataGrid() override;

  // --- published
  bool AllowAppend = true;
  bool AllowDelete() const { return flags_.AllowDelete; }
  void SetAllowDelete(bool value) { flags_.AllowDelete = value; }
  bool AllowEdit() const { return flags_.AllowEdit; }
  void SetAllowEdit(bool value);
  bool AllowFormat() const { return flags_.AllowFormat; }
  void SetAllowFormat(bool value);
  bool AllowScrolling() const { return flags_.AllowScrolling; }
  void SetAllowScrolling(bool value);
  bool ShowHeader() const { return flags_.ShowHeader; }
  void SetShowHeader(bool value);
  bool ShowIndicator() const { return flags_.ShowIndicator; }
  void SetShowIndicator(bool value);
  TLmxDataGridColumns& DataGridColumns() { return columns_; }
  std::string MasterName = "Form";
  std::string Sorting;
  std::string TableName;
  // Setting the table name as the inspector does: a name that differs
  // without regard to case is stored, the columns are cleared, Sorting
  // emptied, OnTableNameChanged raised and the data set opened.
  void ChangeTableName(const std::string& name);

  // The two append permissions the data window sets.
  bool TableAppendAllowed = false;
  bool LinkAppendAllowed = false;

  // --- events
  std::function<void(TLmxDataGrid&, bool forward)> OnFocusNext;
  TNotifyEvent OnSelectionChanged;
  std::function<void(TLmxDataGrid&)> OnColumnLayoutChanged;
  std::function<void(TLmxDataGrid&)> OnTableNameChanged;
  // The record commands of the context menu (the data window's data
  // controller carries them out); cancelling an edit is the grid's own.
  std::function<void(TLmxDataGrid&, TGridCommand)> OnCommand;

  QTableView& View();
  TLmxGridModel& Model() { return *model_; }
  QMenu& ContextMenu() { return *menu_; }

  db::TDataSource* GetDataSource() const { return model_->DataSource(); }
  // Builds the grid columns from the definitions; raises when the grid has
  // no data set yet. Definitions whose field the table lacks are deleted.
  void RealizeColumnConfiguration();
  void ClearColumns();
  void BestFitColumns();
  // Grid column i (in the shown order): 120 when out of range.
  int GetColumnWidth(int i) const;
  void SetColumnWidth(int i, int width);
  void MoveColumn(int from, int to);
  int ColumnCount() const { return static_cast<int>(gridColumns_.size()); }
  // The definition grid column i shows (its tag).
  const TLmxDataGridColumn& GridColumn(int i) const;
  void UpdateAppending(bool linkedToMaster);
  // Whether Down on the last record appends a new one.
  bool Appending() const;
  // Down as the grid takes it: on the last record of an appending grid a
  // new record is appended; true when the grid took the key.
  bool AppendBelowLastRow();
  void ApplySorting();
  void UnselectFocusedRecord();
  bool IsFocusedRecordSelected() const;
  void ClearSelection();
  void SelectMarkedRecords();
  void LockColumnSizing(bool locked);
  void RenameColumnControls();
  // The field a column control shows: its data field, or for a formula
  // label without one the calculated field "Field_" + its name.
  static std::string ColumnFieldName(ILmxMaskControl& control);
  // The formula label whose calculated field is FieldName; null for none.
  TLmxFormulaLabel* FormulaLabelOfField(const std::string& fieldName) const;
  // The formula columns' fields with their labels, bound as the columns
  // were last realized: the per-record fill looks nothing up by name, and a
  // label renamed since still fills the field its column shows.
  const std::vector<TFormulaFieldLink>& FormulaFieldLinks() const { return formulaLinks_; }
  // The data set whose fields FormulaFieldLinks holds.
  const db::TDataSet* FormulaFieldsDataSet() const { return formulaDataSet_; }
  static constexpr int kFormulaFieldSize = 256;
  // What a cell of grid column Column shows for the data set's text.
  std::string CellDisplayText(int column, const std::string& text) const;
  // Runs Command as the context menu does.
  void RunCommand(TGridCommand command);

  // --- ILmxMaskControl
  QWidget& Widget() override { return *this; }
  std::string ClassName() const override { return "TLmxDataGrid"; }
  TLmxMaskControlImpl& MaskImpl() override { return impl_; }
  ILmxMaskControl* Clone(QObject* owner) override;
  std::unique_ptr<forms::TLmxMaskElement> CreateElement() override;
  void ReadProperties(const forms::TLmxMaskElement& element) override;
  void WriteProperties(forms::TLmxMaskElement& element) override;
  std::string GetElementType() override { return "DataGrid"; }
  TLmxFrameType GetFrameType() override { return FrameTypeOfLook(look_); }
  void SetFrameType(TLmxFrameType value) override;
  void SetDataSource(db::TDataSource* source) override;
  void SetFont(const QFont& font) override;
  void SetColor(TColor color) override;
  std::string GetOnEnterAction() override { return onEnterAction_; }
  void SetOnEnterAction(const std::string& value) override { onEnterAction_ = value; }
  void InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) override;

  // --- ILmxInspectable
  TLmxInspectableImpl& InspectableImpl() override { return inspectable_; }
  TPublishedProperties& Published() override { return published_; }

  // --- the marks of the grid's table (engine marks, by record number)
  bool IsMarked(const db::TBookmark& bookmark) const override;
  void SetMarked(const db::TBookmark& bookmark, bool marked) override;
  void ClearMarks() override;

  // Script members past the common ones go to the data controller.
  std::function<void(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame)> OnControllerMember;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class TView;
  class TDelegate;
  friend class TDelegate;
  friend class TView;
  void ReadColumns(const forms::TLmxConnectionField& element);
  static db::TField& AddFormulaField(db::TDataSet& dataSet, const std::string& fieldName);
  void ApplyColumns();
  void SyncHeaderSizes();
  void ColumnMovedByUser(int logical, int oldVisual, int newVisual);
  void ColumnResizedByUser(int logical, int oldSize, int newSize);
  // Tab at the last or Shift+Tab at the first column: true when the focus
  // left the grid.
  bool LeaveByTab(bool forward);
  // The grid's data set while it has a cursor whose marks it shows.
  data::TCvdDataSet* MarkedDataSet() const;
  void UpdateVisibleRows();

  TLmxMaskControlImpl impl_;
  TLmxInspectableImpl inspectable_;
  TPublishedProperties published_;
  TDataGridFlags flags_;
  TGridLook look_ = TGridLook::Standard;
  std::string onEnterAction_;
  // The bits of the flag word the grid does not use, kept as read.
  uint16_t otherFlagBits_ = 0x80;
  uint16_t displayKind_ = 0;
  TLmxDataGridColumns columns_;
  // Per grid column, in shown order: its definition's edit control.
  std::vector<ILmxMaskControl*> gridColumns_;
  std::vector<TFormulaFieldLink> formulaLinks_;
  db::TDataSet* formulaDataSet_ = nullptr;  // the data set the links were bound for
  std::unique_ptr<TLmxGridModel> model_;
  TView* view_ = nullptr;
  TDelegate* delegate_ = nullptr;
  QMenu* menu_ = nullptr;
  bool syncing_ = false;
};

}  // namespace cvd::controls
