// Prepared pages on a printer: each display list drawn on one printer page,
// at the printer's resolution, from the page's top-left corner.
#pragma once

#include <string>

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

}  // namespace cvd::report
