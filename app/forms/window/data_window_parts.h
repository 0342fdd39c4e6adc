// What the parts of the data window's implementation share: small text
// and font helpers and the link of a grid to the data it shows. Private to
// data_window*.cpp.
#pragma once

#include <QtWidgets/QTableView>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "app/forms/controls/data_grid.h"
#include "app/forms/controls/mask_control.h"
#include "app/model/form/lmx_mask.h"
#include "app/forms/window/data_window.h"
#include "data/components/table.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/fonts.h"
#include "platform/ui/dbaware/dataset_table_model.h"

namespace cvd::window {

namespace {

using controls::ILmxMaskControl;
using db::TDataSetState;

// The element type of a framed group (a labeled bevel), drawn behind the
// controls on it.
enum : std::int16_t { kFrameElementType = -2 };

inline QString FromAnsi(std::string_view text) { return QString::fromStdU16String(os::AnsiToWide(text)); }

inline std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The table's name without folder and extension.
inline std::string BaseName(const std::string& tableName) {
  return std::filesystem::path(tableName).stem().string();
}

// A format slot's font keeps its sizes in 1/254 inch; the screen's in
// pixels.
inline ui::TLogFont ToUiFont(const forms::TLogFont& f, int ppi) {
  ui::TLogFont font;
  font.Height = static_cast<int32_t>(std::lround(f.Height * ppi / 254.0));
  font.Width = static_cast<int32_t>(std::lround(f.Width * ppi / 254.0));
  font.Escapement = f.Escapement;
  font.Orientation = f.Orientation;
  font.Weight = f.Weight;
  font.Italic = f.Italic;
  font.Underline = f.Underline;
  font.StrikeOut = f.StrikeOut;
  font.CharSet = f.CharSet;
  font.OutPrecision = f.OutPrecision;
  font.ClipPrecision = f.ClipPrecision;
  font.Quality = f.Quality;
  font.PitchAndFamily = f.PitchAndFamily;
  font.FaceName = f.FaceName;
  return font;
}

inline bool IsGrid(ILmxMaskControl& control) { return control.ClassName() == "TLmxDataGrid"; }

inline ILmxMaskControl* MaskControlOf(QWidget* widget) {
  for (; widget != nullptr; widget = widget->parentWidget())
    if (auto* control = dynamic_cast<ILmxMaskControl*>(widget)) return control;
  return nullptr;
}

}  // namespace

// A grid on the form and the data it shows: the window's own table or a
// linked one.
struct TDataWindowGrids::TGridLink {
  ILmxMaskControl* Control = nullptr;
  std::string TableName;
  db::TDataSource* Source = nullptr;
  data::TCvdTable* DataSet = nullptr;
  std::unique_ptr<TLmxDataController> Controller;
  controls::TLmxDataGrid* Grid = nullptr;
  // The grid's view (focus and key routing).
  QTableView* View = nullptr;
  ui::TDataSetTableModel* Model = nullptr;
};

}  // namespace cvd::window
