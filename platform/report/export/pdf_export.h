// Prepared pages as a PDF: each display list played on a QPdfWriter page of
// the list's own size (pages of one document may differ in size and
// orientation), the document titled, the file written through a temporary
// file. Texts stay text in the PDF (its fonts embedded by Qt), so readers
// can search and extract them.
#pragma once

#include <string>

#include "platform/report/export/export_filter.h"

namespace cvd::report {

class TPdfExport final : public TPagesExportFilter {
 public:
  // Device dots per inch of the writer; 72 .. 2400.
  int Resolution = 600;

  void ExportPages(std::span<const cvd::print::TDisplayList> pages, const std::string& fileName,
                   const std::string& title) override;
  // The PDF bytes of Pages.
  std::string Render(std::span<const cvd::print::TDisplayList> pages,
                     const std::string& title) const;
};

}  // namespace cvd::report
