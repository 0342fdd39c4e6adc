// The printer export.
#include "platform/report/export/printer_export.h"

#include <QtGui/QPageSize>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "platform/os/text_codec.h"
#include "platform/report/engine/engine.h"

namespace cvd::report {

// Sends selected pages of a prepared report to a printer as one job. The page list is parsed into
// sorted page numbers, the paper is chosen from the first selected page, and the pages are then
// drawn copy by copy. Paper and orientation are set before the job begins and stay the same for
// all its pages. An error while drawing aborts the job and reaches the caller.
void SetPaperOfPage(cvd::print::TPrinterStandIn& printer, const cvd::print::TDisplayList& page) {
  using namespace cvd::print;
  // Tenths of a millimetre.
  const double tenths = 254.0 / page.UnitsPerInch();
  const double w = page.PageWidth() * tenths;
  const double h = page.PageHeight() * tenths;
  // Rejects NaN too, and has to precede the rounding so that the values fit an int32_t.
  if (!(w >= 1 && h >= 1 && w <= 100000 && h <= 100000))
    throw TPrinterError("Paper size out of range.");
  const bool landscape = w > h;
  const int32_t shortSide = static_cast<int32_t>(std::lround(std::min(w, h)));
  const int32_t longSide = static_cast<int32_t>(std::lround(std::max(w, h)));
  printer.SetOrientation(landscape ? cvd::print::TPrinterOrientation::poLandscape
                                   : cvd::print::TPrinterOrientation::poPortrait);
  // The first code within 1 mm on both sides wins. A page of 2480 x 3508 units at 300 per inch
  // gives 2100 x 2970 tenths, which matches A4.
  for (const int code : PaperCodes()) {
    const std::optional<QPageSize> size = PageSizeOfPaper(code);
    if (!size) continue;
    const QSizeF mm = size->size(QPageSize::Millimeter);
    if (std::abs(mm.width() * 10 - shortSide) <= 10 &&
        std::abs(mm.height() * 10 - longSide) <= 10) {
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
    // NewPage runs only between pages, as BeginDoc supplies the first. Two pages in two copies
    // come out as 1 2 1 2 collated and 1 1 2 2 otherwise, with three NewPage calls either way.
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

// An empty or blank list selects all pages. Otherwise "9-, 3,1-3" with 10 pages gives 1 2 3 9 10:
// the set sorts and drops duplicates. Malformed entries select nothing and raise no error.
std::vector<int> SelectPages(const std::string& list, int count) {
  std::vector<int> all;
  std::string compact;
  for (const char c : list) {
    if (c != ' ') compact += c;
  }
  if (compact.empty()) {
    for (int i = 1; i <= count; ++i) all.push_back(i);
    return all;
  }
  const auto number = [](std::string_view text, int& value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
  };
  std::set<int> chosen;
  size_t start = 0;
  // The <= lets a trailing comma yield one last empty entry, which selects nothing.
  while (start <= compact.size()) {
    size_t end = compact.find(',', start);
    if (end == std::string::npos) end = compact.size();
    const std::string_view entry = std::string_view(compact).substr(start, end - start);
    const size_t dash = entry.find('-');
    int from = 0, to = 0;
    if (dash == std::string_view::npos) {
      if (number(entry, from)) to = from;
    } else if (number(entry.substr(0, dash), from)) {
      const std::string_view rest = entry.substr(dash + 1);
      if (rest.empty()) {
        to = count;
      } else if (!number(rest, to)) {
        // In "3-5x" the parser has already stored 5 in the end value before the x is noticed, so
        // clearing the start is what discards the entry.
        from = 0;
      }
    }
    // The end is cut to the page count, so "8-99" of 10 pages gives 8 to 10, while a reversed
    // range such as "5-3" gives none.
    for (int p = std::max(from, 1); from > 0 && p <= std::min(to, count); ++p) chosen.insert(p);
    start = end + 1;
  }
  return {chosen.begin(), chosen.end()};
}

void TfrPrinterOutput::Print(TfrReport& report, const std::string& pages, int copies,
                             bool collate) {
  const TPreparedReport* prepared = PreparedPagesOf(report);
  if (prepared == nullptr) throw TExportError("The report has not been prepared.");
  std::vector<cvd::print::TDisplayList> chosen;
  for (const int page : SelectPages(pages, prepared->Count()))
    chosen.push_back(prepared->Pages[page - 1]);
  // No job is started when the list matches no page.
  if (chosen.empty()) return;
  SetPaperOfPage(printer_, chosen.front());
  PrintPages(printer_, chosen, cvd::os::AnsiToUtf8(report.Title), copies, collate);
}

void TfrPrinterOutput::ShowPreview(TfrReport&) {
  throw TExportError("This output has no preview.");
}

}  // namespace cvd::report
