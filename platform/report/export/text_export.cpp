// The text export: a grid per page, then its lines.
#include "platform/report/export/text_export.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/os/text_codec.h"

namespace cvd::report {

namespace {

// The grid cell nearest V list units at Cells cells an inch; -1 when off
// the grid.
long CellOf(double v, double unitsPerInch, double cellsPerInch, int limit) {
  // The scale runs from list units through inches to cells: at 100 units an inch and 10 cells an
  // inch, V = 250 is cell 25.
  const double cell = std::round(v * cellsPerInch / unitsPerInch);
  // A negative position is pulled to cell 0, so its text still prints at the edge. One at or
  // beyond the limit, or not a number, gives -1 and the caller skips the text.
  if (!std::isfinite(cell) || cell < 0 || cell >= limit) return cell < 0 ? 0 : -1;
  return static_cast<long>(cell);
}

void RenderPage(const cvd::print::TDisplayList& page, std::string& out) {
  std::map<long, std::string> rows;
  for (const cvd::print::TDisplayOp& op : page.Ops()) {
    const auto* text = std::get_if<cvd::print::TTextOp>(&op);
    if (!text || text->Text.empty()) continue;
    const long row = CellOf(text->Pos.Y, page.UnitsPerInch(), 6, TTextExport::kMaxRows);
    const long column = CellOf(text->Pos.X, page.UnitsPerInch(), 10, TTextExport::kMaxColumns);
    if (row < 0 || column < 0) continue;
    // Converted before anything is measured, since the grid counts one byte as one cell and UTF-8
    // may need several for a character.
    std::string ansi = cvd::os::Utf8ToAnsi(text->Text);
    for (char& c : ansi) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    std::string& line = rows[row];
    // The column is below kMaxColumns here, so end lies beyond it: 10 bytes at column 995 give end
    // 1000 and 5 are kept.
    const size_t end = std::min<size_t>(column + ansi.size(), TTextExport::kMaxColumns);
    if (line.size() < end) line.resize(end, ' ');
    line.replace(static_cast<size_t>(column), end - column, ansi, 0, end - column);
  }
  long next = 0;
  for (auto& [row, line] : rows) {
    const size_t last = line.find_last_not_of(' ');
    // An all-blank row leaves next alone; a later row with text makes up its line end.
    if (last == std::string::npos) continue;
    // After row 0, next is 1; text in row 3 first gets two empty lines.
    for (; next < row; ++next) out += "\r\n";
    out.append(line, 0, last + 1);
    out += "\r\n";
    next = row + 1;
  }
}

}  // namespace

std::string TTextExport::Render(std::span<const cvd::print::TDisplayList> pages) {
  std::string out;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) out += '\f';
    RenderPage(pages[i], out);
  }
  return out;
}

void TTextExport::ExportPages(std::span<const cvd::print::TDisplayList> pages,
                              const std::string& fileName, const std::string&) {
  WriteExportFile(fileName, Render(pages));
}

}  // namespace cvd::report
