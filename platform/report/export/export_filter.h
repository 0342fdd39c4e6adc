// What every export of prepared report pages shares: the filter a report's
// ExportTo hands itself to, the error it raises, and the one way a whole
// output file is written (a temporary file renamed over the name, so that a
// failed export leaves an earlier file of that name as it was).
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/print/display_list.h"
#include "platform/report/model/report.h"

namespace cvd::report {

// Messages are UTF-8 (file names come from Qt and the file system).
class TExportError : public std::runtime_error {
 public:
  explicit TExportError(const std::string& message) : std::runtime_error(message) {}
};

// An export of the pages the report engine prepared.
class TPagesExportFilter : public TfrExportFilter {
 public:
  // The report's prepared pages titled with its Title (Windows-1252).
  // Raises TExportError when the report was not prepared by the engine.
  void Export(TfrReport& report, const std::string& fileName) override;
  // Writes Pages to FileName (a native UTF-8 path); Title is UTF-8. On
  // failure raises TExportError and leaves whatever was at FileName before.
  virtual void ExportPages(std::span<const cvd::print::TDisplayList> pages,
                           const std::string& fileName, const std::string& title) = 0;
};

// Replaces FileName with Bytes through a temporary file and a rename.
// Raises TExportError on failure.
void WriteExportFile(const std::string& fileName, std::string_view bytes);

// Mm with two decimals, written locale-free.
std::string FormatMm(double mm);

}  // namespace cvd::report
