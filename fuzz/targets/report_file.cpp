// Report files over arbitrary bytes: either the user's error and an empty
// report, or a report that writes as version 60 and reads back to the same
// dump, and whose second writing is the first one byte for byte.
#include "app/reports/component/hv_report.h"
#include "fuzz/fuzz_support.h"

namespace {

bool EmptyReport(const cvd::report::TfrReport& report) {
  if (report.PageCount() > 1) return false;
  return report.PageCount() == 0 || report.Page(0).Objects.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cvd::reports;
  const std::vector<uint8_t> bytes(data, data + size);
  cvd::report::TfrReport report;
  ThvReport hv;
  hv.SetReport(&report);
  hv.PrimaryTableName = "KUNDEN";
  try {
    hv.LoadFromBytes(bytes, "/fuzz/bericht.ber");
  } catch (const std::runtime_error&) {
    cvd::fuzz::Check(EmptyReport(report), "a refused report file left objects behind");
    return 0;
  }
  std::vector<uint8_t> written;
  try {
    written = hv.SaveToBytes();
  } catch (const std::runtime_error&) {
    cvd::fuzz::Check(false, "a report that was read cannot be written");
  }
  cvd::report::TfrReport again;
  ThvReport hv2;
  hv2.SetReport(&again);
  try {
    hv2.LoadFromBytes(written, "/fuzz/bericht.ber");
  } catch (const std::runtime_error&) {
    cvd::fuzz::Check(false, "a written report does not read back");
  }
  cvd::fuzz::Check(DumpReport(again) == DumpReport(report), "a written report reads back different");
  cvd::fuzz::Check(hv2.SortOrder == hv.SortOrder && hv2.Selection == hv.Selection,
                   "sort order or selection read back different");
  cvd::fuzz::Check(hv2.SaveToBytes() == written, "a second writing differs from the first");
  return 0;
}
