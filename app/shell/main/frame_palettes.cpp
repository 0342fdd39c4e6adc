/*
 * Keeps the element palettes on two tabs of the frame's page control: one standard palette built
 * with the object, and one palette per table, built on first request and shared by the editors
 * working on that table. Acquiring and releasing a table count its editors, so each acquire needs
 * one release with the same table text. Showing a table only switches visibility and tab titles;
 * it neither creates nor frees a palette.
 */
#include "app/shell/main/frame_palettes.h"

#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "app/shell/frame/frame.h"
#include "data/components/field_defs.h"
#include "data/components/table.h"
#include "platform/os/text_codec.h"
#include "platform/ui/core/tool_pictures.h"

namespace cvd::shell {

namespace {

// Positions in the frame's page control. They must match the order of its tabs, and the page must
// already exist when a palette is put on it.
constexpr int kStandardPage = 2, kTablePage = 3;

// The layout is created on the first call and reused afterwards, so the palettes of several tables
// share one page.
QWidget& Page(TLmxFrame& frame, int index) {
  QWidget& page = *frame.DebuggerPageControl().widget(index);
  if (page.layout() == nullptr) {
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  return page;
}

// The folder is cut off first, so a dot in a folder name does no harm: "C:\v1.2\Orders.db" gives
// "Orders". Only the last extension goes, and a leading dot is kept, so ".db" stays ".db".
std::string BaseName(const std::string& file) {
  const size_t slash = file.find_last_of("\\/");
  std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

using ui::TToolPicture;

// Image index -> picture of the standard elements (2 and 15 are free).
constexpr TToolPicture kStdElementPictures[] = {
    TToolPicture::ElementFrame,    TToolPicture::ElementLabel,    TToolPicture::None,
    TToolPicture::ElementGrid,     TToolPicture::ElementButton,   TToolPicture::ElementLine,
    TToolPicture::ElementTimer,    TToolPicture::ElementPages,    TToolPicture::ElementEdit,
    TToolPicture::ElementImage,    TToolPicture::ElementCheckBox, TToolPicture::ElementRadioGroup,
    TToolPicture::ElementComboBox, TToolPicture::ElementMemo,     TToolPicture::ElementDateTime,
    TToolPicture::None,            TToolPicture::ElementFormula,  TToolPicture::ElementLookup,
    TToolPicture::ElementReference};

// Element type - 1 -> picture of a table's field elements.
constexpr TToolPicture kTableElementPictures[] = {
    TToolPicture::ElementEdit,       TToolPicture::ElementImage,  TToolPicture::ElementCheckBox,
    TToolPicture::ElementComboBox,   TToolPicture::ElementRadioGroup, TToolPicture::ElementLookup,
    TToolPicture::ElementDateTime,   TToolPicture::ElementAutoInc, TToolPicture::ElementMemo,
    TToolPicture::ElementRelation};

}  // namespace

TLmxFramePalettes::TLmxFramePalettes(TLmxFrame& frame, controls::TLmxControls& unit) : frame_(frame), unit_(unit) {
  // The position in the image list is the image index, so the free entries are added too; without
  // the one at 2, the grid's picture would slide from 3 to 2.
  for (TToolPicture picture : kStdElementPictures) stdImages_.Add(ui::PaintToolPicture(picture, stdImages_.Width()));
  for (TToolPicture picture : kTableElementPictures)
    tableImages_.Add(ui::PaintToolPicture(picture, tableImages_.Width()));
  QWidget& page = Page(frame_, kStandardPage);
  // The page is the Qt parent while the unique_ptr owns the palette. Deleting a widget detaches it
  // from its parent, so this object has to go before the page does.
  standard_ = std::make_unique<controls::TLmxElementPalette>(&page);
  standard_->setObjectName(QStringLiteral("StdElementPalette"));
  page.layout()->addWidget(standard_.get());
  standard_->SetImages(&stdImages_);
  controls::FillStandardPalette(*standard_, unit_);
}

TLmxFramePalettes::~TLmxFramePalettes() = default;

// Columns matter only on the call that builds the palette; later callers get the existing one
// unchanged. The reference is good until the table's last release.
controls::TLmxElementPalette& TLmxFramePalettes::AcquireTable(const std::string& table,
                                                              const std::vector<controls::TPaletteColumn>& columns) {
  TEntry& entry = tables_[table];
  if (!entry.Palette) {
    QWidget& page = Page(frame_, kTablePage);
    entry.Palette = std::make_unique<controls::TLmxElementPalette>(&page);
    entry.Palette->setObjectName(QStringLiteral("TableElementPalette"));
    // Stays hidden until Show picks it, otherwise it would appear beside the palette of another
    // table on the same page.
    entry.Palette->hide();
    page.layout()->addWidget(entry.Palette.get());
    entry.Palette->SetImages(&tableImages_);
    controls::FillTablePalette(*entry.Palette, unit_, table, columns);
  }
  ++entry.Editors;
  return *entry.Palette;
}

void TLmxFramePalettes::ReleaseTable(const std::string& table) {
  const auto it = tables_.find(table);
  if (it == tables_.end()) return;
  // With two editors the first release leaves 1 and keeps the palette; the second reaches 0 and
  // falls through to the erase. A table that was never acquired is ignored above.
  if (--it->second.Editors > 0) return;
  // Erasing the entry deletes the palette widget, which also takes it out of the page's layout.
  tables_.erase(it);
}

controls::TLmxElementPalette* TLmxFramePalettes::TablePalette(const std::string& table) const {
  const auto it = tables_.find(table);
  return it == tables_.end() ? nullptr : it->second.Palette.get();
}

// An empty name hides both tabs and every table palette. A name without a palette still shows the
// standard tab but not the table tab.
void TLmxFramePalettes::Show(const std::string& table) {
  QTabWidget& pages = frame_.DebuggerPageControl();
  const bool show = !table.empty();
  for (const auto& [name, entry] : tables_) entry.Palette->setVisible(name == table);
  pages.setTabVisible(kStandardPage, show);
  pages.setTabVisible(kTablePage, show && TablePalette(table) != nullptr);
  if (show) pages.setTabText(kTablePage, QString::fromStdU16String(os::AnsiToWide(BaseName(table))));
  else pages.setTabText(kTablePage, QStringLiteral("Tabellen-Element"));
}

std::vector<controls::TPaletteColumn> TLmxFramePalettes::ColumnsOf(data::TCvdTable& table) {
  std::vector<controls::TPaletteColumn> columns;
  // The field definitions are read only from an open table; a closed one gives an empty list.
  if (!table.Active()) return columns;
  data::TCvdFieldDefs& defs = table.FieldDefsCvd();
  for (int i = 0; i < defs.Count(); ++i) columns.push_back({defs[i].Name(), defs[i].DataTypeCvd()});
  return columns;
}

}  // namespace cvd::shell
