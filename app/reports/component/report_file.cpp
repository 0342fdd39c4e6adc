// The report file: header, version dispatch, and the atomic save.
#include <cstring>

#include "app/base/stream/lmx_stream.h"
#include "app/base/stream/lmx_utils.h"
#include "app/reports/component/hv_report.h"
#include "platform/os/file.h"
#include "platform/os/file_replace.h"
#include "platform/os/os_error.h"

namespace cvd::reports {

namespace {

// Turns the bytes of a report file into the pages of the bound report and back again. LoadFromFile
// reads the file and hands the bytes to LoadFromBytes, which empties the report, checks the magic
// and picks a path by version; SaveToFile takes the bytes of SaveToBytes and replaces the file.
// SetReport must have bound a report before loading, because it also registers the picture view
// class and hooks the events of a run. Failures reach the caller as exceptions with a German text.
constexpr size_t kHeaderSize = 8;

// Replaces the first "%d" only, and a pattern without one comes back unchanged. With 44, "Version
// %d" becomes "Version 44".
std::string VersionText(const char* pattern, int version) {
  std::string text = pattern;
  const size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(version));
  return text;
}

}  // namespace

ThvReport::ThvReport(cvd::db::TComponent* owner) : cvd::db::TComponent(owner) {}
ThvReport::~ThvReport() {
  // The data sets go while the report is still bound; unbinding comes last and takes back the
  // callbacks that hold this object's address, which the report could otherwise still call.
  MarkDestroying();
  FreeDataSets();
  SetReport(nullptr);
}

// The former report is unhooked before the new one is stored, so binding the same report again
// also works. Null leaves the component unbound.
void ThvReport::SetReport(cvd::report::TfrReport* report) {
  if (report_ != nullptr) {
    report_->OnBeginDoc = nullptr;
    report_->OnEndDoc = nullptr;
    report_->OnBeginPage = nullptr;
    report_->OnGetValue = nullptr;
    RemoveFreeNotification(*report_);
  }
  report_ = report;
  if (report == nullptr) return;
  FreeNotification(*report);
  report->RegisterViewClass("TLmxPictureView", [] { return std::make_unique<TLmxPictureView>(); });
  report->OnBeginDoc = [this] { ReportBeginDoc(); };
  report->OnEndDoc = [this] { ReportEndDoc(); };
  report->OnBeginPage = [this](int pageNo) { ReportBeginPage(pageNo); };
  report->OnGetValue = [this](const std::string& name, cvd::db::TVariant& value) { ReportGetValue(name, value); };
}

void ThvReport::LoadFromFile(const std::string& fileName) {
  const app::TWholeFile file = app::ReadWholeFile(fileName);
  // LoadFromBytes is not reached on this path, so the bound report has to be emptied here.
  if (!file.Opened || !file.Read) {
    if (report_ != nullptr) report_->Clear();
    throw EReportFileError("Die Bericht-Datei " + fileName + " kann nicht gelesen werden.");
  }
  LoadFromBytes(file.Bytes, fileName);
}

void ThvReport::LoadFromBytes(std::span<const uint8_t> bytes, const std::string& fileName) {
  if (report_ == nullptr) throw EReportFileError("Kein Bericht zum Laden gebunden.");
  cvd::report::TfrReport& report = *report_;
  report.Clear();
  // The length is tested first, so memcmp does not read past a short input. A file of 6 or 7 bytes
  // passes here and fails the next test.
  if (bytes.size() < 6 || std::memcmp(bytes.data(), kReportMagic, 6) != 0)
    throw EReportFileError("Unbekannter Typ der Bericht-Datei - Bericht kann nicht ge\xF6" "ffnet werden.");
  if (bytes.size() < kHeaderSize)
    throw EReportFileError("Unbekannter Typ der Bericht-Datei - Bericht kann nicht ge\xF6" "ffnet werden.");
  // The low byte comes first: 60, 0 is version 60 and 44, 1 would be 300.
  const int version = bytes[6] | (bytes[7] << 8);
  const auto body = bytes.subspan(kHeaderSize);

  if (version == kLegacyReportVersion) {
    try {
      ReadLegacyLayout(body, version);
      ConvertLegacyLayout(report);
    } catch (const std::runtime_error&) {
      // Pages converted before the failure are dropped; the bare throw keeps the exception's own
      // type for the caller.
      report.Clear();
      throw;
    }
    report.FileName = fileName;
    return;
  }
  if (version < kLegacyReportVersion) {
    report.AddPage();
    throw EReportFileError(
        "CorvoDB Studio kann Berichte von Lumexa 3 \xFC" "bernehmen, nicht jedoch von Vorversionen. Bitte "
        "\xF6" "ffnen, \xE4" "ndern und speichern Sie diesen Bericht mit LMX 3, bevor Sie ihn mit CorvoDB Studio "
        "bearbeiten.");
  }
  // A new report of the project window is the header of version 59
  // alone: no foreign stream to misread, so it opens empty.
  if (version == kNewReportVersion && body.empty()) {
    report.AddPage();
    report.FileName = fileName;
    return;
  }
  if (version != kReportVersion) {
    // The body of these versions is the stream of a report library we do
    // not have; reading it as ours would only produce garbage.
    report.AddPage();
    throw EReportFileError(VersionText("Berichte der Version %d k\xF6nnen nicht gelesen werden.", version));
  }
  if (body.empty()) {
    report.AddPage();
    report.FileName = fileName;
    return;
  }
  app::TLmxReadStream in(body);
  // Both strings wait in locals until the body has loaded, so a damaged file leaves SortOrder and
  // Selection as they were.
  std::string sortOrder, selection;
  try {
    sortOrder = app::ReadAnsiString16(in);
    selection = app::ReadAnsiString16(in);
  } catch (const app::ELmxStreamError&) {
    throw EReportFileError("Der Bericht ist besch\xE4" "digt (Kopf).");
  }
  if (in.Left() == 0) {
    report.AddPage();
  } else {
    try {
      report.LoadFromBytes(in.Rest());
    } catch (const cvd::report::EfrReportError& e) {
      report.Clear();
      throw EReportFileError(e.what());
    }
  }
  SortOrder = std::move(sortOrder);
  Selection = std::move(selection);
  report.FileName = fileName;
}

std::vector<uint8_t> ThvReport::SaveToBytes() const {
  app::TLmxWriteStream out;
  out.Put({reinterpret_cast<const uint8_t*>(kReportMagic), 6});
  out.U16(kReportVersion);
  try {
    app::WriteAnsiString16(out, SortOrder);
    app::WriteAnsiString16(out, Selection);
  } catch (const app::ELmxStreamError&) {
    throw EReportFileError("Sortierung oder Auswahl des Berichts ist zu lang.");
  }
  if (report_ != nullptr) {
    try {
      out.Put(report_->SaveToBytes());
    } catch (const cvd::report::EfrReportError& e) {
      throw EReportFileError(e.what());
    }
  }
  return std::move(out.Bytes());
}

void ThvReport::SaveToFile(const std::string& fileName) const {
  // Building all the bytes first means that a string that is too long fails before the file on
  // disk is touched.
  const std::vector<uint8_t> bytes = SaveToBytes();
  // Never truncate the old file first: a failed write would lose the
  // author's report.
  const os::TReplaced saved = os::FileReplace(fileName, bytes.data(), static_cast<int64_t>(bytes.size()), 0666);
  if (!saved)
    throw EReportFileError("Der Bericht " + fileName + " kann nicht gespeichert werden (Fehler " +
                           std::to_string(os::GetLastError()) + ").");
  if (!saved.NameDurable)
    throw EReportFileError(app::NameNotDurableText("Der Bericht " + fileName, os::GetLastError()));
}

}  // namespace cvd::reports
