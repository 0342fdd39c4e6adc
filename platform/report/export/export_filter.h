// What every export of prepared report pages shares: the filter interface a
// report hands its pages to, the error it raises, and the one way a whole
// output file is written (a temporary file renamed over the name, so that a
// failed export leaves an earlier file of that name as it was).
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/print/display_list.h"

namespace cvd::report {

// Messages are UTF-8 (file names come from Qt and the file system).
class TExportError : public std::runtime_error {
 public:
  explicit TExportError(const std::string& message) : std::runtime_error(message) {}
};

class TExportFilter {
 public:
  virtual ~TExportFilter() = default;
  // Writes Pages to FileName (a native UTF-8 path). On failure raises
  // TExportError and leaves whatever was at FileName before.
  virtual void Export(std::span<const cvd::print::TDisplayList> pages, const std::string& fileName) = 0;
};

// Replaces FileName with Bytes through a temporary file and a rename.
// Raises TExportError on failure.
void WriteExportFile(const std::string& fileName, std::string_view bytes);

// Mm with two decimals, written locale-free.
std::string FormatMm(double mm);

}  // namespace cvd::report
