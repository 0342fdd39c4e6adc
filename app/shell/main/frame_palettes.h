// The frame's element palettes: the standard elements on the page
// "Standard-Elemente" and the column fields of a table on the page
// "Tabellen-Element". A table's palette is made when the first form editor
// of the table becomes active and goes with the last one; the pages show
// while a form editor is active.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/forms/controls/element_palette.h"
#include "platform/ui/core/actions.h"

namespace cvd::data {
class TCvdTable;
}

namespace cvd::shell {

class TLmxFrame;

class TLmxFramePalettes {
 public:
  TLmxFramePalettes(TLmxFrame& frame, controls::TLmxControls& unit);
  ~TLmxFramePalettes();

  controls::TLmxElementPalette& StandardPalette() const { return *standard_; }
  // The palette of Table, made from Columns at its first form editor.
  controls::TLmxElementPalette& AcquireTable(const std::string& table,
                                             const std::vector<controls::TPaletteColumn>& columns);
  // A form editor of Table went; its palette goes with the last one.
  void ReleaseTable(const std::string& table);
  controls::TLmxElementPalette* TablePalette(const std::string& table) const;
  // Shows both pages with Table's palette (a form editor became active);
  // an empty name hides them.
  void Show(const std::string& table);
  static std::vector<controls::TPaletteColumn> ColumnsOf(data::TCvdTable& table);
  // The pictures of the palettes' entries, 25 x 25: the standard elements
  // by their image index, the table's fields by their element type - 1.
  const ui::TImageList& StdElementImageList() const { return stdImages_; }
  const ui::TImageList& TableElementImageList() const { return tableImages_; }

 private:
  struct TEntry {
    std::unique_ptr<controls::TLmxElementPalette> Palette;
    int Editors = 0;
  };
  TLmxFrame& frame_;
  controls::TLmxControls& unit_;
  // Before the palettes, which show them.
  ui::TImageList stdImages_{25, 25};
  ui::TImageList tableImages_{25, 25};
  std::unique_ptr<controls::TLmxElementPalette> standard_;
  std::map<std::string, TEntry> tables_;
};

}  // namespace cvd::shell
