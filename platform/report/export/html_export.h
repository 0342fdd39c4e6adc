// Prepared pages as one HTML document (UTF-8): one block per page of the
// page's size, and in it one absolutely placed block per text at the text's
// top-left corner, in its font, size, style and colour. Every text is
// escaped (& < > " '); bytes that are not UTF-8 become U+FFFD and control
// characters blanks, so that data can neither add markup nor break the
// document. Font names keep only letters, digits, blanks, '-' and '_'.
// Graphics (lines, frames, pictures) are not written.
#pragma once

#include <string>

#include "platform/report/export/export_filter.h"

namespace cvd::report {

class THtmlExport final : public TPagesExportFilter {
 public:
  void ExportPages(std::span<const cvd::print::TDisplayList> pages, const std::string& fileName,
                   const std::string& title) override;
  // The bytes Export writes.
  std::string Render(std::span<const cvd::print::TDisplayList> pages,
                     const std::string& title) const;
};

// Text (UTF-8, possibly malformed) as HTML character data or attribute text.
std::string EscapeHtml(std::string_view text);

}  // namespace cvd::report
