// The decisions of the preview windows and the print dialog, without
// widgets: the job preview's zoom steps of 25, the zoom box's item of a
// zoom, the status texts, and the print dialog's target and file-kind
// codes with the completion of a file name's extension.
#pragma once

#include <string>

namespace cvd::reports {

// The zoom box's items are "25%" .. "200%": item i is (i + 1) x 25.
inline constexpr int kZoomItems = 8;
inline constexpr int kZoomLowest = 25;
inline constexpr int kZoomHighest = 200;

// Job preview, Vergrößern: below 200, the next multiple of 25 above the
// zoom (50 -> 75, 60 -> 75, 68 -> 75); at or above 200 the zoom stays.
int JobZoomEnlarge(int zoom);
// Job preview, Verkleinern: above 25, the next multiple of 25 below the
// zoom (75 -> 50, 68 -> 50); at or below 25 the zoom stays.
int JobZoomReduce(int zoom);
// The item a job preview's zoom selects: zoom / 25 - 1 for a multiple of
// 25 that has an item, else -1 (no item: the box shows ZoomText).
int JobZoomItem(int zoom);
// Report preview: zoom / 25 rounded to the nearest whole number, minus 1;
// -1 when that names no item.
int ReportZoomItem(double zoom);
// Report preview: whether SetZoom takes Zoom (25 <= Zoom <= 200).
bool ReportZoomAllowed(int zoom);
// The zoom of item I (from 0): (I + 1) x 25.
inline int ZoomOfItem(int item) { return (item + 1) * 25; }

// "68%".
std::string ZoomText(int zoom);
// Status panel 0: "Seite %d von %d"; panel 1: "Lupe %d%".
std::string PageStatusText(int page, int count);
std::string ZoomStatusText(int zoom);

// The print dialog's choices and the codes the frame reads.
enum class TPrintChoice { Preview, Printer, WindowsText, DosText, Html, None };
inline constexpr int kTargetPrinter = 1;
inline constexpr int kTargetPreview = 2;
inline constexpr int kTargetFile = 3;
inline constexpr int kFileDosText = 1;
inline constexpr int kFileWindowsText = 2;
inline constexpr int kFileHtml = 3;

// 2 for the preview and when nothing is chosen, 1 the printer, 3 any file.
int TargetOf(TPrintChoice choice);
// 2 Windows text (and anything that is no file kind), 1 DOS text, 3 HTML.
int FileKindOf(TPrintChoice choice);
bool IsFileChoice(TPrintChoice choice);
// Name with ".txt" (".html" for HTML) appended when it is not empty and
// its last path part has no extension; else Name as it is.
std::string CompleteFileName(const std::string& name, int fileKind);

}  // namespace cvd::reports
