// ThvReport: the application's report. It wraps one TfrReport and adds the
// report file ".ber" with its own header, the record order and selection
// of the primary table, and the legacy layout of the oldest report files,
// converted into bands and views when it is read.
//
// The report file (little-endian; strings: u16 length, then the bytes):
//   OFFSET SIZE DESCRIPTION
//   0      6    "WCVDRP"
//   6      2    u16 version
//   8      ...  body:
//     43      the legacy layout (legacy_layout.cpp), converted on load
//     44..59  refused: their body is a report stream of another program
//             (59 without a body: a new report, read as empty)
//     60      SortOrder, Selection (strings), then the report stream of
//             TfrReport (nothing when the report was saved unbound)
//   Versions below 43 and above 60 are refused as well.
//
// Loading clears the bound report first; a file that cannot be read leaves
// it empty (the old versions with one empty page to work on) and raises
// EReportFileError with the user's text. Saving writes version 60 to a
// temporary file that replaces the old one only when complete.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/model/form/lmx_mask.h"
#include "platform/db/component.h"
#include "platform/image/picture.h"
#include "platform/report/model/report.h"

namespace cvd::data {
class TCvdTable;
}
namespace cvd::db {
class TDataSet;
class TDataSource;
class TField;
}  // namespace cvd::db
namespace cvd::scripting {
class TCvdMelloModule;
}

namespace cvd::reports {

// A report file that cannot be read or written; the text is the user's.
class EReportFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr char kReportMagic[] = "WCVDRP";
inline constexpr int kLegacyReportVersion = 43;
inline constexpr int kReportVersion = 60;
// The version of a new, empty report file (its header alone).
inline constexpr int kNewReportVersion = 59;

// A variable of a legacy report; read, not used.
struct ThvReportVariable {
  std::string Name;
  uint8_t Flag = 0;
};

// A report run that failed; the text is the user's.
class EReportRunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The picture view that reads its pictures from blob fields; stored with
// the add-in object type and its own class name. By the blob's format:
// bitmap (picture kind 0), JPEG (1) and metafile (3) as they are; GIF
// decoded into a bitmap; any other format the message picture
// "Bildformat nicht druckbar"; a null blob no picture.
class TLmxPictureView : public cvd::report::TfrPictureView {
 public:
  TLmxPictureView() : TfrPictureView(cvd::report::gtAddIn, "TLmxPictureView") {}
  void GetBlob(cvd::db::TField& field) override;

 protected:
  std::unique_ptr<cvd::report::TfrView> NewOfSameClass() const override {
    return std::make_unique<TLmxPictureView>();
  }
};

class ThvReport : public cvd::db::TComponent {
 public:
  explicit ThvReport(cvd::db::TComponent* owner = nullptr);
  ~ThvReport() override;

  // The legacy layout of a version-43 file and its settings.
  cvd::forms::TLmxMask LegacyLayout;
  std::string LegacyName;
  uint16_t LegacyWord1 = 0;
  uint32_t LegacyPaperWidth = 0, LegacyPaperHeight = 0;  // 0.1 mm
  uint16_t LegacyOrientationWord = 0;                     // 2 landscape
  std::array<uint32_t, 4> LegacyMargins{};                // left, top, right, bottom
  uint32_t LegacyColumnGap = 0;
  uint32_t LegacyWord2 = 0;
  uint16_t LegacyColumns = 0;  // signed when used
  uint16_t LegacyWord3 = 0;
  cvd::image::TPicture BackgroundPicture;
  uint32_t Color = 0xFFFFFF;
  std::vector<ThvReportVariable> Variables;

  // "", "Nummer", "Markierung" or an index name of the primary table.
  std::string SortOrder;
  // A condition in the engine's language; empty: no selection.
  std::string Selection;

  // Binds the report (not owned) and registers the picture view class
  // with it.
  void SetReport(cvd::report::TfrReport* report);
  cvd::report::TfrReport* Report() const { return report_; }
  std::string PrimaryTableName;

  // REQUIRES: a bound report. Raises EReportFileError (see above).
  void LoadFromFile(const std::string& fileName);
  void LoadFromBytes(std::span<const uint8_t> bytes, const std::string& fileName);
  // Without a bound report only the header and the two strings are
  // written.
  void SaveToFile(const std::string& fileName) const;
  std::vector<uint8_t> SaveToBytes() const;

  // The legacy layout (everything after the version word of a version-43
  // file) into the legacy fields and LegacyLayout.
  void ReadLegacyLayout(std::span<const uint8_t> body, int version);
  // Rebuilds Report from the legacy fields and LegacyLayout.
  void ConvertLegacyLayout(cvd::report::TfrReport& report);

  // 0.1 mm into report units: Value / 10 / 5 * 18, rounded, halves to even.
  static int LegacyUnits(double value);
  // The paper code of a legacy size (in either order), 256 for any other;
  // Index is its entry in the paper list.
  static int PaperCodeOf(int width, int height, int& index);
  static cvd::report::TPrinterOrientation LegacyOrientation(int value);
  static int LegacyAlignment(int value);
  // Fill and frame from an element's colour and frame kind.
  static void ApplyLegacyFrame(cvd::report::TfrView& view, uint32_t color, int frameKind);
  // The memo's font from the format slot, when the form has that slot.
  void ApplyLegacyFont(cvd::report::TfrMemoView& memo, int slot) const;
  static void ApplyLegacyPictureMode(cvd::report::TfrView& view, int mode);

  // ----- running the report -------------------------------------------------
  // The clones of the project's tables with their data sources and report
  // data sets, parallel lists. The clones belong to the owner of the bound
  // report (where the report finds its data sets by name) and are freed by
  // this component, or go earlier with their owner.
  std::vector<cvd::data::TCvdTable*> Tables;
  std::vector<cvd::db::TDataSource*> DataSources;
  std::vector<cvd::report::TfrDBDataSet*> ReportDataSets;
  // The script object "Report" while a run is under way, else -1 (or stale).
  int32_t ScriptObjectId = -1;
  // Shows a message box (text, caption); nothing is shown when unset.
  std::function<void(const std::string& text, const std::string& caption)> OnMessage;

  void SetModule(cvd::scripting::TCvdMelloModule* module) { module_ = module; }
  cvd::scripting::TCvdMelloModule* Module() const { return module_; }

  // One clone per table component of List (others are skipped), named
  // after the table's file name as an identifier, with its data source and
  // its report data set "FR_" + that name. A clone whose name another
  // component of the owner already has stays without a name.
  void CreateDataSets(const std::vector<cvd::db::TComponent*>& list);
  // The first clone whose base table name is Name, case ignored.
  cvd::data::TCvdTable* FindTable(const std::string& name) const;
  cvd::db::TDataSource* DataSourceOf(const cvd::db::TDataSet* table) const;
  cvd::data::TCvdTable* PrimaryDataSet() const { return FindTable(PrimaryTableName); }
  // Makes Name the primary table (module, report, engine session), links
  // the clones to their masters as the session's links say, and opens
  // every clone (a clone that fails is reported and skipped).
  void SetPrimaryTable(const std::string& name);
  // Applies Selection and SortOrder to the primary table's cursor, lets
  // the bands stretch and break, asks for two passes when a memo needs the
  // total page count, and prepares the bound report. A failure of the run
  // raises EReportRunError.
  void Prepare();
  void Print(const std::string& pageNumbers, int copies, bool collate);
  void ShowPreparedReport();
  bool UsesDataSet(const cvd::db::TDataSet* dataSet) const;

  // The events of the bound report.
  void ReportBeginDoc();
  void ReportEndDoc();
  void ReportBeginPage(int pageNo);
  void ReportGetValue(const std::string& parName, cvd::db::TVariant& parValue);

  // The message of a failed run from the engine's error text: its last
  // line, two carriage returns and the line before it with its first
  // "Object" (any case) made "Element"; a single line alone.
  static std::string RunErrorMessage(const std::string& errorText);

 protected:
  void Notification(cvd::db::TComponent& component, cvd::db::TOperation operation) override;

 private:
  void FreeDataSets();
  void Message(const std::string& text);

  void ConvertElements(const cvd::forms::TLmxMaskPage& page, cvd::report::TfrPage& target,
                       cvd::report::TfrBandView& band);

  cvd::report::TfrReport* report_ = nullptr;
  cvd::scripting::TCvdMelloModule* module_ = nullptr;
  // The primary clone's marks and order before the first run, which every
  // later run starts from again.
  bool changedCursor_ = false;
  std::vector<int32_t> userMarks_;
  std::string userIndex_;
};

// The legacy sizes and their paper codes, first match wins.
struct TLegacyPaper {
  int Width, Height, Code;
};
std::span<const TLegacyPaper> LegacyPaperTable();

}  // namespace cvd::reports
