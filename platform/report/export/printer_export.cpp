// The printer export.
#include "platform/report/export/printer_export.h"

#include <QtGui/QPageSize>
#include <algorithm>
#include <cmath>

namespace cvd::report {

void SetPaperOfPage(cvd::print::TPrinterStandIn& printer, const cvd::print::TDisplayList& page) {
  using namespace cvd::print;
  // Tenths of a millimetre.
  const double tenths = 254.0 / page.UnitsPerInch();
  const double w = page.PageWidth() * tenths;
  const double h = page.PageHeight() * tenths;
  if (!(w >= 1 && h >= 1 && w <= 100000 && h <= 100000)) throw TPrinterError("Paper size out of range.");
  const bool landscape = w > h;
  const int32_t shortSide = static_cast<int32_t>(std::lround(std::min(w, h)));
  const int32_t longSide = static_cast<int32_t>(std::lround(std::max(w, h)));
  printer.SetOrientation(landscape ? TPrinterOrientation::poLandscape : TPrinterOrientation::poPortrait);
  for (const int code : PaperCodes()) {
    const std::optional<QPageSize> size = PageSizeOfPaper(code);
    if (!size) continue;
    const QSizeF mm = size->size(QPageSize::Millimeter);
    if (std::abs(mm.width() * 10 - shortSide) <= 10 && std::abs(mm.height() * 10 - longSide) <= 10) {
      printer.SetPaperCode(code);
      return;
    }
  }
  printer.SetCustomPaper(shortSide, longSide);
}

void PrintPages(cvd::print::TPrinter& printer, std::span<const cvd::print::TDisplayList> pages,
                const std::string& title, int copies, bool collate) {
  copies = std::max(copies, 1);
  printer.SetTitle(title);
  printer.BeginDoc();
  try {
    bool first = true;
    const auto put = [&](const cvd::print::TDisplayList& page) {
      if (!first) printer.NewPage();
      first = false;
      printer.Canvas().Draw(page);
    };
    if (collate) {
      for (int c = 0; c < copies; ++c) {
        for (const auto& page : pages) put(page);
      }
    } else {
      for (const auto& page : pages) {
        for (int c = 0; c < copies; ++c) put(page);
      }
    }
  } catch (...) {
    printer.Abort();
    throw;
  }
  printer.EndDoc();
}

}  // namespace cvd::report
