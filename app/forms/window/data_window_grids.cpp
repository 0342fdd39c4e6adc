// The grids of a data window and the linked tables they show.
#include "app/forms/window/data_window_grids.h"
#include "app/forms/window/data_window.h"
#include "app/forms/window/data_window_parts.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTableView>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/image.h"
#include "app/forms/controls/labels.h"
#include "app/forms/controls/link_edits.h"
#include "app/forms/controls/mask_control.h"
#include "app/forms/controls/structure.h"
#include "app/forms/window/calc_fields.h"
#include "app/forms/window/data_window_script.h"
#include "app/forms/window/menu_builder.h"
#include "app/forms/window/search_commands.h"
#include "app/forms/window/window_macros.h"
#include "app/forms/window/window_modes.h"
#include "app/model/form/field_io.h"
#include "app/model/form/form_file.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/objects/mello_pars.h"
#include "engine/language/objects/script_objects.h"
#include "modules/scripting/scripting.h"
#include "platform/db/fields.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/clipboard.h"
#include "platform/ui/core/fonts.h"
#include "platform/ui/core/modal_loop.h"
#include "platform/ui/core/prompt_service.h"
#include "platform/ui/dbaware/dataset_table_model.h"

namespace cvd::window {

TDataWindowGrids::TDataWindowGrids(TLmxDataWindow& window) : w_(window) {}

TDataWindowGrids::~TDataWindowGrids() { Release(); }

// The grids' views go before the linked tables they show.
void TDataWindowGrids::Release() {
  // The links hold controllers over the data sets and plain pointers to sources and tables, so
  // they go first. The sources go next, before the tables they point to. A second call finds empty
  // lists.
  grids_.clear();
  linkedDataSources_.clear();
  linkedDataSets_.clear();
}

// Drops the link of one grid, or all links when control is null. The linked tables and sources
// stay until Release, since a master link may still use them.
void TDataWindowGrids::DropGrid(const ILmxMaskControl* control) {
  for (auto it = grids_.begin(); it != grids_.end();) {
    if (control == nullptr || (*it)->Control == control) {
      it = grids_.erase(it);
    } else {
      ++it;
    }
  }
}

void TDataWindowGrids::RealizeGrids() {
  // The grids drop the columns their tables lack once these are open.
  for (auto& grid : grids_) {
    // A link without a source belongs to a grid whose table could not be had; there are no columns
    // to check.
    if (!grid->Grid || grid->Source == nullptr) continue;
    grid->Grid->SetDataSource(grid->Source);
    try {
      grid->Grid->RealizeColumnConfiguration();
    } catch (const std::exception& e) {
      w_.Commands().Information(FromAnsi(e.what()));
    }
  }
}

// Sorts only the grids over tables of their own; those showing the window's data set follow its
// order. A grid whose sorting fails is left as it is and the next one is still sorted.
void TDataWindowGrids::SortLinkedGrids() {
  for (auto& grid : grids_)
    if (grid->Grid != nullptr && grid->DataSet != nullptr && grid->DataSet != w_.DataSet()) try {
        grid->Grid->ApplySorting();
      } catch (const std::exception&) {
      }
}

// Finds the grid whose view has the focus or contains the widget that has it, such as a cell
// editor. A null focus finds none.
TDataWindowGrids::TGridLink* TDataWindowGrids::GridOf(const QWidget* focus) const {
  TGridLink* found = nullptr;
  for (auto& link : grids_)
    if (link->View != nullptr && focus != nullptr &&
        (focus == link->View || link->View->isAncestorOf(focus)))
      found = link.get();
  return found;
}

// Accepts the grid's view or its control's widget, but not widgets deeper inside, unlike GridOf.
// Grids over the window's own data set are passed over, and so are those without a controller,
// which had no table to show.
TDataWindowGrids::TGridLink* TDataWindowGrids::LinkedGridAt(const QWidget* at) const {
  for (auto& grid : grids_)
    if (grid->Controller && grid->DataSet != w_.DataSet() &&
        (at == grid->View || (grid->Control != nullptr && at == &grid->Control->Widget())))
      return grid.get();
  return nullptr;
}

// Applies to the linked tables' sources only; the window's own source is not among them.
void TDataWindowGrids::SetAutoEdit(bool on) {
  for (auto& source : linkedDataSources_) source->AutoEdit = on;
}

// The data controllers of the grids have this object as their owner, so these calls are passed on
// from here to the window's parts.
void TDataWindowGrids::UpdateMarkCheck() { w_.Commands().UpdateMarkCheck(); }
void TDataWindowGrids::UpdateStatusBar() { w_.Commands().UpdateStatusBar(); }
void TDataWindowGrids::SetSortComboIndex(int item) { w_.Commands().SetSortComboIndex(item); }
void TDataWindowGrids::ClearLastSearchIndex() { w_.Searches().LastSearchIndex.clear(); }
void TDataWindowGrids::RecalcFormulas() { w_.Form().RecalcFormulas(); }

// Ties each grid's table to its master. It needs the links of all grids, because a master may be a
// grid that stands later in the form. An empty TableName marks a grid on the window's data set,
// which has nothing to link.
void TDataWindowGrids::LinkGridMasters() {
  for (auto& grid : grids_) {
    if (grid->Grid == nullptr || grid->DataSet == nullptr || grid->TableName.empty()) continue;
    const std::string& master = grid->Grid->MasterName;
    if (master.empty()) continue;
    db::TDataSource* source = nullptr;
    // This name must match exactly, whereas the names of grids are compared without regard to
    // case.
    if (master == "Form") {
      source = &w_.dataSource_;
    } else {
      // Only another grid can be a master; any other control leaves the
      // grid showing all records of its table.
      for (auto& other : grids_)
        if (other.get() != grid.get() && other->Grid != nullptr &&
            Lower(other->Grid->GetLmxName()) == Lower(master))
          source = other->Source;
    }
    // A table must not become its own master, which would happen when the source found is the
    // grid's own.
    if (source != nullptr && source != grid->Source) grid->DataSet->SetMasterSource(source);
  }
}

// Lists the window's data set first and then each linked one, none of them twice: two grids over
// the window's data set add nothing.
std::vector<db::TDataSet*> TDataWindowGrids::CalculatedDataSets() const {
  std::vector<db::TDataSet*> sets;
  if (w_.dataSet_) sets.push_back(w_.dataSet_.get());
  for (const auto& grid : grids_)
    if (grid->DataSet != nullptr &&
        std::find(sets.begin(), sets.end(), grid->DataSet) == sets.end())
      sets.push_back(grid->DataSet);
  return sets;
}

void TDataWindowGrids::DataSetCalcFields(db::TDataSet& dataSet) {
  // The grids bound their formula fields to the labels as they realized
  // their columns; a record's fill only gathers them.
  std::vector<TCalcFieldLink> links;
  for (const auto& grid : grids_) {
    // Links bound for another data set than the grid now shows are out of date and must not be
    // filled in here.
    if (grid->Grid == nullptr || grid->DataSet != &dataSet ||
        grid->Grid->FormulaFieldsDataSet() != &dataSet)
      continue;
    const std::vector<TCalcFieldLink>& bound = grid->Grid->FormulaFieldLinks();
    links.insert(links.end(), bound.begin(), bound.end());
  }
  // Leaves before the cursor is moved, so a data set without formula fields does not pay for it.
  if (links.empty()) return;
  // The formula reads the record through the table's engine cursor, which
  // the data set may have read past: it stands on the record being
  // calculated while the formulas run, and goes back after.
  const data::TCvdDataSet::TCursorAtCalcRecord onRecord(dataSet);
  // The guard above puts the cursor back when it goes out of scope, also when a formula raises, so
  // it must live until this call returns.
  CalcFormulaFields(links, *w_.module_, w_.Script().FormContext ? w_.Script().ModuleId : 0,
                    [this] { w_.Script().PrepareModuleTables(); });
}

// Finds the data a grid shows, makes a controller for it and wires the grid to both. There are
// three outcomes: the window's own data set, a linked table from the hook, or no data at all; the
// link is listed in each case. A control that is not a data grid is ignored.
void TDataWindowGrids::ConnectGrid(ILmxMaskControl& control) {
  auto* grid = dynamic_cast<controls::TLmxDataGrid*>(&control);
  if (grid == nullptr) return;
  // The inspector's rows of a grid: its master is the form or another grid
  // of this window, and it is sorted on its own only over a table of its own.
  controls::TInspectorHooks& hooks = grid->InspectableImpl().Hooks;
  // The names are gathered when asked for, so grids connected later are offered too.
  hooks.GridNames = [this, grid] {
    std::vector<std::string> names;
    for (controls::TLmxDataGrid* other : Grids())
      if (other != grid) names.push_back(other->GetLmxName());
    return names;
  };
  hooks.OwnDataSource = [this, grid] {
    const db::TDataSource* source = grid->GetDataSource();
    return source != nullptr && source != &w_.dataSource_;
  };
  auto link = std::make_unique<TGridLink>();
  link->Control = &control;
  link->Grid = grid;
  link->View = &grid->View();
  link->Model = &grid->Model();
  link->TableName = grid->TableName;
  const std::string own = w_.dataSet_ ? BaseName(w_.dataSet_->TableName()) : std::string();
  // An empty name, "#" or the window's own table in any case means the window's data set: for a
  // window over "orders" a grid table "ORDERS" opens no second table. The name is then cleared,
  // which LinkGridMasters reads as nothing to link.
  if (link->TableName.empty() || link->TableName == "#" || Lower(link->TableName) == Lower(own)) {
    link->TableName.clear();
    link->Source = &w_.dataSource_;
    link->DataSet = w_.dataSet_.get();
  } else if (w_.Frame.Hooks.OnGetModuleTable) {
    // The table comes as a unique_ptr and so belongs to this object from here on. With null the
    // link stays without source and data set, and the wiring below is skipped.
    std::unique_ptr<data::TCvdTable> table = w_.Frame.Hooks.OnGetModuleTable(w_, link->TableName);
    if (table) {
      table->AfterScroll = [](db::TDataSet&) {};
      auto source = std::make_unique<db::TDataSource>();
      // Linked tables start without automatic editing; SetAutoEdit switches it later.
      source->AutoEdit = false;
      source->SetDataSet(table.get());
      // The plain pointers are taken before the moves below. Moving a unique_ptr leaves the object
      // at its address, so they stay valid until Release.
      link->Source = source.get();
      link->DataSet = table.get();
      linkedDataSets_.push_back(std::move(table));
      linkedDataSources_.push_back(std::move(source));
      if (w_.records_) {
        // The list is rebuilt from all linked tables rather than added to, so no table is entered
        // twice when further grids are connected; the presenter gets the same list.
        w_.records_->Linked.clear();
        for (auto& linked : linkedDataSets_) w_.records_->Linked.push_back(linked.get());
        w_.Presenter().Linked.assign(w_.records_->Linked.begin(), w_.records_->Linked.end());
      }
    }
  }
  if (link->DataSet != nullptr) {
    link->Controller = std::make_unique<TLmxDataController>(*link->DataSet, w_.env_.Prompts);
    link->Controller->SetOwner(this, false);
    // The handlers below keep this plain pointer. The controller belongs to the link, so it is
    // gone once DropGrid or Release drops that link.
    TLmxDataController* controller = link->Controller.get();
    grid->OnCommand = [this, controller](controls::TLmxDataGrid&, controls::TGridCommand command) {
      RunGridCommand(*controller, static_cast<int>(command));
    };
    // The grid's script members past the common ones are its data
    // controller's, by their declared numbers.
    grid->OnControllerMember = [controller](uint16_t, uint16_t memberId, int16_t& resultCode,
                                            TUserStack& frame) {
      controller->InvokeMember(memberId, resultCode, frame);
    };
    // A mark set or cleared in the grid shows in the status bar.
    grid->OnSelectionChanged = [this](controls::ILmxMaskControl&) {
      w_.Commands().UpdateMarkCheck();
      w_.Commands().UpdateStatusBar();
    };
    grid->OnFocusNext = [this](controls::TLmxDataGrid& sender, bool forward) {
      w_.Form().FocusNextControl(sender.Widget(), forward);
    };
    // Both append permissions are the window's: a grid over a linked
    // table appends through the link as the window may append.
    grid->TableAppendAllowed = (w_.rights_ & frAppend) != 0;
    grid->LinkAppendAllowed = (w_.rights_ & frAppend) != 0;
    // The argument is true for a grid over a linked table and false for one over the window's data
    // set.
    grid->UpdateAppending(link->DataSet != w_.dataSet_.get());
    grid->SetDataSource(link->Source);
    // A failure here is shown as a message and the grid is still listed; RealizeGrids does this
    // step again later.
    try {
      grid->RealizeColumnConfiguration();
    } catch (const std::exception& e) {
      w_.Commands().Information(FromAnsi(e.what()));
    }
  }
  grids_.push_back(std::move(link));
}

// Turns a grid's command into a call of its data controller. Afterwards the grids are refreshed
// and the actions updated; a command not listed here returns before that.
void TDataWindowGrids::RunGridCommand(TLmxDataController& controller, int command) {
  using controls::TGridCommand;
  switch (static_cast<TGridCommand>(command)) {
    case TGridCommand::DeleteRecord: controller.DeleteCurrent(true); break;
    case TGridCommand::First: controller.Go(gcFirst); break;
    case TGridCommand::Prior: controller.Go(gcPrior); break;
    case TGridCommand::Next: controller.Go(gcNext); break;
    case TGridCommand::Last: controller.Go(gcLast); break;
    case TGridCommand::PriorMark: controller.Go(gcPriorMarked); break;
    case TGridCommand::NextMark: controller.Go(gcNextMarked); break;
    case TGridCommand::ToggleMark: controller.ToggleMark(); break;
    case TGridCommand::ClearMarks: controller.RemoveMarks(true); break;
    default: return;
  }
  RefreshGrids();
  w_.Commands().UpdateActions();
}

// Calls may be nested, and only the outermost pair acts. Going from 0 to 1 disables the data sets,
// from 1 to 2 does nothing; on the way back 2 to 1 does nothing and 1 to 0 enables them.
void TDataWindowGrids::DisableDataSets() {
  if (disabled_++ > 0) return;
  if (w_.dataSet_) w_.dataSet_->DisableControls();
  for (auto& linked : linkedDataSets_) linked->DisableControls();
}

void TDataWindowGrids::EnableDataSets() {
  // An enable without a matching disable is ignored, so the counter does not fall below zero.
  if (disabled_ == 0 || --disabled_ > 0) return;
  if (w_.dataSet_) w_.dataSet_->EnableControls();
  for (auto& linked : linkedDataSets_) linked->EnableControls();
}

// Taking the source off and setting it again makes a grid read its data anew. Grids whose data set
// is closed keep what they have.
void TDataWindowGrids::RefreshGrids() {
  for (auto& grid : grids_) {
    if (!grid->Grid || grid->Source == nullptr || grid->DataSet == nullptr ||
        !grid->DataSet->Active())
      continue;
    grid->Grid->SetDataSource(nullptr);
    grid->Grid->SetDataSource(grid->Source);
  }
  w_.Commands().UpdateStatusBar();
}

// Does the same for the grids over one data set only and leaves the status bar alone.
void TDataWindowGrids::RereadGrids(data::TCvdDataSet& dataSet) {
  for (auto& grid : grids_) {
    if (grid->DataSet != &dataSet || !grid->Grid || !dataSet.Active()) continue;
    grid->Grid->SetDataSource(nullptr);
    grid->Grid->SetDataSource(grid->Source);
  }
}

// Sets or clears the selection of the active row in each grid that shows this data set, so that
// several grids over it agree.
void TDataWindowGrids::SelectCurrentRow(data::TCvdDataSet& dataSet, bool marked) {
  for (auto& grid : grids_)
    if (grid->DataSet == &dataSet && grid->Model)
      grid->Model->SelectRow(grid->Model->ActiveRow(), marked);
}

std::vector<controls::TLmxDataGrid*> TDataWindowGrids::Grids() const {
  std::vector<controls::TLmxDataGrid*> grids;
  for (const auto& link : grids_)
    if (link->Grid != nullptr) grids.push_back(link->Grid);
  return grids;
}

// Writes the columns in the order they stand now, so the sequence of the entries is itself the
// stored column order. ApplyGridFormats finds the grid again by its name and its columns by the
// names of their edit controls.
std::vector<app::TLmxGridFormatState> TDataWindowGrids::BuildGridFormatList() const {
  std::vector<app::TLmxGridFormatState> formats;
  for (controls::TLmxDataGrid* grid : Grids()) {
    app::TLmxGridFormatState& format = formats.emplace_back();
    format.GridName = grid->GetLmxName();
    for (int i = 0; i < grid->ColumnCount(); ++i) {
      const controls::TLmxDataGridColumn& column = grid->GridColumn(i);
      // A column may lack a format control; its caption is then stored as empty text.
      format.Columns.push_back(
          {column.EditControl->GetLmxName(),
           column.FormatControl ? column.FormatControl->Caption() : std::string(),
           grid->GetColumnWidth(i)});
    }
  }
  return formats;
}

// Looks the column up in the present order, so the result changes after each move. The caller
// takes a negative result as not found.
int TDataWindowGrids::FindGridColumn(const std::string& name, controls::TLmxDataGrid& grid) {
  std::vector<std::string> names;
  for (int i = 0; i < grid.ColumnCount(); ++i)
    names.push_back(grid.GridColumn(i).EditControl->GetLmxName());
  return controls::FindGridColumnByName(names, name);
}

// Grids are matched by name without regard to case, and the first stored entry of that name
// counts. A grid without an entry keeps its layout.
void TDataWindowGrids::ApplyGridFormats(const std::vector<app::TLmxGridFormatState>& formats) {
  for (controls::TLmxDataGrid* grid : Grids()) {
    const app::TLmxGridFormatState* format = nullptr;
    for (const app::TLmxGridFormatState& f : formats)
      if (Lower(f.GridName) == Lower(grid->GetLmxName())) {
        format = &f;
        break;
      }
    if (format == nullptr) continue;
    // The names are taken before any column moves, because the plan's order refers to the columns
    // by their index in this list.
    std::vector<std::string> names;
    for (int i = 0; i < grid->ColumnCount(); ++i)
      names.push_back(grid->GridColumn(i).EditControl->GetLmxName());
    std::vector<controls::TStoredGridColumn> stored;
    for (const app::TLmxGridColumnState& c : format->Columns) stored.push_back({c.Name, c.Width});
    const controls::TGridLayoutPlan plan = controls::PlanGridLayout(names, stored);
    // Each column in turn is brought to its place from where it stands now.
    for (size_t to = 0; to < plan.Order.size(); ++to) {
      // The places before this one are settled already. With A, B, C and the order 2, 0, 1, C
      // moves from 2 to 0, giving C, A, B; A and B are then found in their places and are not
      // moved.
      const int from = FindGridColumn(names[plan.Order[to]], *grid);
      if (from >= 0 && static_cast<size_t>(from) != to)
        grid->MoveColumn(from, static_cast<int>(to));
    }
    // Widths go by the final positions, so they are set after the moves. A width of 0 or less
    // leaves the column as wide as it is.
    for (size_t i = 0; i < plan.Widths.size(); ++i)
      if (plan.Widths[i] > 0) grid->SetColumnWidth(static_cast<int>(i), plan.Widths[i]);
  }
}

}  // namespace cvd::window
