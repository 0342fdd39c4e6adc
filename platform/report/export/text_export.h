// Prepared pages as plain text: every text of a page set on a character
// grid, as a line printer would print it. The cell is the printer's default
// one, a tenth of an inch wide and a sixth high (10 characters an inch,
// 6 lines); a text starts at the cell nearest its top-left corner and
// overwrites what an earlier text left in the cells it covers. Lines end in
// CR LF without trailing blanks, a page ends after its last line that holds
// text, and a form feed separates pages. Output is Windows-1252; a
// character it lacks becomes '?', a control character a blank. Graphics
// (lines, frames, pictures) are not written.
#pragma once

#include <string>

#include "platform/report/export/export_filter.h"

namespace cvd::report {

class TTextExport final : public TPagesExportFilter {
 public:
  // Cells beyond these are dropped: a damaged list cannot make the grid
  // grow without bound.
  static constexpr int kMaxColumns = 1000;
  static constexpr int kMaxRows = 1000;

  void ExportPages(std::span<const cvd::print::TDisplayList> pages, const std::string& fileName,
                   const std::string& title) override;
  // The bytes Export writes.
  static std::string Render(std::span<const cvd::print::TDisplayList> pages);
};

}  // namespace cvd::report
