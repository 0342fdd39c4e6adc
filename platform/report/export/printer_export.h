// Prepared pages on a printer: each display list drawn on one printer page,
// at the printer's resolution, from the page's top-left corner; and the
// report output that prints a prepared report's pages on the stand-in.
#pragma once

#include <string>
#include <vector>

#include "platform/print/printer.h"
#include "platform/report/export/export_filter.h"

namespace cvd::report {

// Sets the stand-in's paper and orientation to the size of Page: a known
// paper code when the size is one (within 1 mm), else a size of its own.
// REQUIRES: the printer is idle. Raises cvd::print::TPrinterError for a size
// the printer refuses.
void SetPaperOfPage(cvd::print::TPrinterStandIn& printer, const cvd::print::TDisplayList& page);

// Prints Pages as one document titled Title, Copies times (at least once);
// with Collate each copy is the whole document, else each page is printed
// Copies times before the next. A failure aborts the document (nothing is
// left of a PDF) and raises the printer's error.
void PrintPages(cvd::print::TPrinter& printer, std::span<const cvd::print::TDisplayList> pages,
                const std::string& title, int copies = 1, bool collate = false);

// The pages a page list names ("1,3-5", "7-" to the end; blanks ignored),
// 1-based, ascending, each once; pages beyond Count and entries that are no
// numbers or ranges are left out. An empty list names every page.
std::vector<int> SelectPages(const std::string& list, int count);

// Prints prepared reports on a printer stand-in, on the paper of their first
// page. The preview is the preview window's, not this output's.
class TfrPrinterOutput final : public IfrReportOutput {
 public:
  // REQUIRES: Printer outlives this output.
  explicit TfrPrinterOutput(cvd::print::TPrinterStandIn& printer) : printer_(printer) {}
  // Raises TExportError when the report was not prepared by the engine and
  // the printer's error when printing fails; an empty selection prints
  // nothing.
  void Print(TfrReport& report, const std::string& pages, int copies, bool collate) override;
  // Raises TExportError: this output has no preview.
  void ShowPreview(TfrReport& report) override;

 private:
  cvd::print::TPrinterStandIn& printer_;
};

}  // namespace cvd::report
