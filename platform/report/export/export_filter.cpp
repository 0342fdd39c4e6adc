// The file writer and number formatting shared by the exports.
#include "platform/report/export/export_filter.h"

#include <charconv>
#include <cmath>

#include "platform/os/file.h"
#include "platform/os/file_replace.h"
#include "platform/os/os_error.h"
#include "platform/os/text_codec.h"
#include "platform/report/engine/engine.h"

namespace cvd::report {

// Starts an export from an engine-prepared report and gives the exporters their shared last steps.
// Export fetches the prepared pages, raises if there are none, and hands them with the title
// recoded to UTF-8 to the derived class's ExportPages. The exporters build their whole output in
// memory and pass it to WriteExportFile.
void TPagesExportFilter::Export(TfrReport& report, const std::string& fileName) {
  const TPreparedReport* pages = PreparedPagesOf(report);
  if (pages == nullptr) throw TExportError("The report has not been prepared.");
  ExportPages(pages->Pages, fileName, cvd::os::AnsiToUtf8(report.Title));
}

void WriteExportFile(const std::string& fileName, std::string_view bytes) {
  const cvd::os::TReplaced saved =
      cvd::os::FileReplace(fileName, bytes.data(), static_cast<int64_t>(bytes.size()), 0666);
  if (!saved) {
    throw TExportError("Cannot write file \"" + fileName + "\" (error " +
                       std::to_string(cvd::os::GetLastError()) + ").");
  }
  // The new contents are already in place here, yet the caller still gets an exception.
  if (!saved.NameDurable) {
    throw TExportError("File \"" + fileName + "\" written, but its folder could not be synced (error " +
                       std::to_string(cvd::os::GetLastError()) +
                       "): the new name may not survive a power loss.");
  }
}

std::string FormatMm(double mm) {
  // NaN and infinity print as "0.00".
  if (!std::isfinite(mm)) mm = 0;
  // Rounded first, so that -0.001 does not come out as "-0.00".
  double rounded = std::round(mm * 100.0) / 100.0;
  // -0.0 compares equal to 0, so this assignment drops its sign.
  if (rounded == 0) rounded = 0;
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, 2);
  return std::string(buf, result.ptr);
}

}  // namespace cvd::report
