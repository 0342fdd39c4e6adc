// The preview windows' zoom steps, status texts and the print dialog's codes.
#include "app/reports/preview/preview_logic.h"

#include <cmath>
#include <limits>

namespace cvd::reports {

int JobZoomEnlarge(int zoom) {
  if (zoom >= kZoomHighest) return zoom;
  // Starting one above lets an exact step move on: 75 begins at 76 and stops at 100. Below 200,
  // itself a multiple of 25, the search cannot pass 200.
  int z = zoom + 1;
  while (z % 25 != 0) ++z;
  return z;
}

int JobZoomReduce(int zoom) {
  if (zoom <= kZoomLowest) return zoom;
  int z = zoom - 1;
  while (z % 25 != 0) --z;
  return z;
}

int JobZoomItem(int zoom) {
  if (zoom % 25 != 0 || zoom < kZoomLowest || zoom > kZoomHighest) return -1;
  return zoom / 25 - 1;
}

int ReportZoomItem(double zoom) {
  if (!std::isfinite(zoom)) return -1;
  // 68 / 25 = 2.72 rounds to 3 and gives item 2, "75%"; 12 rounds to 0 and gives -1. The range is
  // tested while the value is still a double, because casting one that does not fit an int is
  // undefined.
  const double item = std::round(zoom / 25) - 1;
  return item >= 0 && item < kZoomItems ? static_cast<int>(item) : -1;
}

bool ReportZoomAllowed(int zoom) { return zoom >= kZoomLowest && zoom <= kZoomHighest; }

std::string ZoomText(int zoom) { return std::to_string(zoom) + "%"; }

std::string PageStatusText(int page, int count) {
  return "Seite " + std::to_string(page) + " von " + std::to_string(count);
}

std::string ZoomStatusText(int zoom) { return "Lupe " + std::to_string(zoom) + "%"; }

int TargetOf(TPrintChoice choice) {
  switch (choice) {
    case TPrintChoice::Printer:
      return kTargetPrinter;
    case TPrintChoice::WindowsText:
    case TPrintChoice::DosText:
    case TPrintChoice::Html:
      return kTargetFile;
    case TPrintChoice::Preview:
    case TPrintChoice::None:
      break;
  }
  // Reached by Preview and None, which leave the switch by break.
  return kTargetPreview;
}

int FileKindOf(TPrintChoice choice) {
  if (choice == TPrintChoice::DosText) return kFileDosText;
  if (choice == TPrintChoice::Html) return kFileHtml;
  return kFileWindowsText;
}

bool IsFileChoice(TPrintChoice choice) { return TargetOf(choice) == kTargetFile; }

std::string CompleteFileName(const std::string& name, int fileKind) {
  if (name.empty()) return name;
  const size_t part = name.find_last_of("/\\");
  const std::string last = part == std::string::npos ? name : name.substr(part + 1);
  // Dots in folder names do not count: "v1.2/liste" becomes "v1.2/liste.html" for HTML, while
  // "liste.dat" stays as it is.
  if (last.find('.') != std::string::npos) return name;
  return name + (fileKind == kFileHtml ? ".html" : ".txt");
}

}  // namespace cvd::reports
