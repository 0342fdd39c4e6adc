// What a data grid decides without widgets: the element's flag word, the
// look its frame type stands for, the names of its column controls, the
// text of memo cells, which index a sort description names and the order
// and widths a stored grid layout gives the grid's columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/forms/controls/mask_control.h"

namespace cvd::controls {

// The settings the 16-bit flag word of a grid element carries. A new
// element has all bits set.
struct TDataGridFlags {
  bool ShowHeader = true;      // bit 0
  bool AllowScrolling = true;  // bit 1: both scroll bars; clear: horizontal only
  bool ShowIndicator = true;   // bit 2
  bool AllowFormat = true;     // bit 3: column moving and sizing
  bool AllowAppend = true;     // bit 4
  bool AllowEdit = true;       // bit 5
  bool AllowDelete = true;     // bit 6
  bool operator==(const TDataGridFlags&) const = default;
};
TDataGridFlags GridFlagsFromWord(uint16_t word);
uint16_t GridFlagsToWord(const TDataGridFlags& flags);

enum class TGridLook { Standard, Flat, UltraFlat };
// Flat and ultra-flat keep their look; every other frame type is standard.
TGridLook GridLookOf(TLmxFrameType frame);
TLmxFrameType FrameTypeOfLook(TGridLook look);

// The element name of a column control: the grid's name, the control's
// element type and the column index joined ("Kunden" "CheckBox" 3 gives
// "KundenCheckBox3").
std::string ColumnControlName(const std::string& gridName, const std::string& elementType, size_t index);

// What a memo grid button shows for the data set's text of a memo cell:
// "(Blob)" as "(Memo)", any other letter case of it as "(MEMO)", other
// texts unchanged.
std::string MemoCellText(const std::string& text);

// The position of the index whose description equals Sorting without
// regard to case; -1 for none or an empty Sorting.
int MatchSortDescription(const std::vector<std::string>& descriptions, const std::string& sorting);

// One column of a stored grid layout.
struct TStoredGridColumn {
  std::string Name;  // the column control's element name
  int Width = 0;
};

// The column order and widths a stored layout gives a grid whose columns'
// controls are named Columns (in current order). Stored entries that name
// no column are dropped; the others keep their stored order at the front;
// columns the layout does not know follow in their current order with
// their own widths (-1: keep). Names compare without regard to case.
struct TGridLayoutPlan {
  std::vector<size_t> Order;  // current column index for each new position
  std::vector<int> Widths;    // per new position; -1: keep
};
TGridLayoutPlan PlanGridLayout(const std::vector<std::string>& columns, const std::vector<TStoredGridColumn>& stored);

// The index of the first column whose control's element name equals Name
// without regard to case; -1 when none.
int FindGridColumnByName(const std::vector<std::string>& columns, const std::string& name);

}  // namespace cvd::controls
