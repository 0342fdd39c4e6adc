// The grids of a data window and the data they show: the window's own
// table or a linked table of the project, each linked table with its data
// source and its own data controller; a grid follows the window's record
// or another grid (its master). The grids' column formats as the window's
// configuration stores them. It is the data controllers' link back to the
// window (ILmxDataWindowLink). Owned by the window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/base/standard_form.h"
#include "app/forms/window/data_controller.h"

namespace cvd::controls {
class ILmxMaskControl;
class TLmxDataGrid;
}  // namespace cvd::controls
namespace cvd::data {
class TCvdTable;
}
namespace cvd::db {
class TDataSet;
class TDataSource;
}  // namespace cvd::db

namespace cvd::window {

class TLmxDataWindow;

class TDataWindowGrids : public ILmxDataWindowLink {
 public:
  struct TGridLink;
  explicit TDataWindowGrids(TLmxDataWindow& window);
  ~TDataWindowGrids() override;
  TDataWindowGrids(const TDataWindowGrids&) = delete;
  TDataWindowGrids& operator=(const TDataWindowGrids&) = delete;

  std::vector<controls::TLmxDataGrid*> Grids() const;
  const std::vector<std::unique_ptr<data::TCvdTable>>& LinkedDataSets() const {
    return linkedDataSets_;
  }
  // Links a grid control to its data (a linked table from the frame).
  void ConnectGrid(controls::ILmxMaskControl& control);
  // The link of Control's grid goes (the control is being removed); all
  // links go with a null Control.
  void DropGrid(const controls::ILmxMaskControl* control);
  // The grids' links, then the linked tables, go (the window closes).
  void Release();
  // Grids over linked tables follow the window's record ("Form") or the
  // current row of the grid their MasterName names.
  void LinkGridMasters();
  // The grids take their data sources again once the data sets are open.
  void RealizeGrids();
  // The grids over linked tables take their own sort orders.
  void SortLinkedGrids();
  // The grid whose view holds the focus widget; null when none.
  TGridLink* GridOf(const QWidget* focus) const;
  // The grid over a linked table (with its own controller) whose view or
  // control is At; null when none.
  TGridLink* LinkedGridAt(const QWidget* at) const;
  // The window's data set and its grids' linked ones.
  std::vector<db::TDataSet*> CalculatedDataSets() const;
  // The grids' formula columns: each calculated field a formula label of a
  // grid over DataSet shows gets the label's formatted value.
  void DataSetCalcFields(db::TDataSet& dataSet);
  // The linked sources edit as the window's does.
  void SetAutoEdit(bool on);

  // One format per grid in component order, one entry per grid column.
  std::vector<app::TLmxGridFormatState> BuildGridFormatList() const;
  // Every grid with a stored format takes its order and widths: stored
  // columns the grid lacks are dropped, columns the format lacks follow
  // with their own widths.
  void ApplyGridFormats(const std::vector<app::TLmxGridFormatState>& formats);
  // The grid column whose control's element name is Name (any letter
  // case); -1 when none.
  static int FindGridColumn(const std::string& name, controls::TLmxDataGrid& grid);

  // ILmxDataWindowLink
  void DisableDataSets() override;
  void EnableDataSets() override;
  void UpdateMarkCheck() override;
  void UpdateStatusBar() override;
  void RefreshGrids() override;
  void RereadGrids(data::TCvdDataSet& dataSet) override;
  void SelectCurrentRow(data::TCvdDataSet& dataSet, bool marked) override;
  void ApplyGridSorting() override {}
  void SetSortComboIndex(int item) override;
  void ClearLastSearchIndex() override;
  void RecalcFormulas() override;

 private:
  friend class TLmxDataWindow;
  void RunGridCommand(TLmxDataController& controller, int command);

  TLmxDataWindow& w_;
  std::vector<std::unique_ptr<data::TCvdTable>> linkedDataSets_;
  std::vector<std::unique_ptr<db::TDataSource>> linkedDataSources_;
  std::vector<std::unique_ptr<TGridLink>> grids_;
  int disabled_ = 0;
};

}  // namespace cvd::window
