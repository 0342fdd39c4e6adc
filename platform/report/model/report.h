// TfrReport: a report's pages with their bands and views, its settings and
// events, its stream, and the seams through which an engine prepares it
// and exports, prints or shows the prepared pages.
//
// The model knows no engine: PrepareReport asks the engine installed with
// SetEngine, and what the engine leaves (the prepared pages) is opaque
// here. Exports and output devices take the report and reach the prepared
// pages through the engine's own type.
//
// States: empty (no pages) → designed (pages) → prepared (Prepared() set,
// dropped again by any change through Clear or a load).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/component.h"
#include "platform/db/variant.h"
#include "platform/report/model/dataset.h"
#include "platform/report/model/page.h"
#include "platform/report/model/views.h"

namespace cvd::db {
class TStream;
class TField;
}  // namespace cvd::db

namespace cvd::report {

class TfrReport;

// A damaged or unreadable report stream; the report is left empty.
class EfrReportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What an engine leaves behind after preparing: the report's pages in the
// engine's form.
class TfrPreparedPages {
 public:
  virtual ~TfrPreparedPages() = default;
  virtual int Count() const = 0;
};

// Prepares a report: runs its events, walks its data sets and lays out its
// pages. A failure is the report's error flag and text, not an exception.
class IfrReportEngine {
 public:
  virtual ~IfrReportEngine() = default;
  virtual std::unique_ptr<TfrPreparedPages> Prepare(TfrReport& report) = 0;
};

// An export to a file (text, HTML, PDF, …) of the prepared pages.
class TfrExportFilter {
 public:
  virtual ~TfrExportFilter() = default;
  virtual void Export(TfrReport& report, const std::string& fileName) = 0;
};

// Where prepared pages are printed and shown.
class IfrReportOutput {
 public:
  virtual ~IfrReportOutput() = default;
  // Pages: the page list as typed ("1,3-5"; empty: all).
  virtual void Print(TfrReport& report, const std::string& pages, int copies, bool collate) = 0;
  virtual void ShowPreview(TfrReport& report) = 0;
};

class TfrReport : public cvd::db::TComponent {
 public:
  using TNotifyEvent = std::function<void()>;
  using TBeginPageEvent = std::function<void(int pageNo)>;
  using TGetValueEvent = std::function<void(const std::string& parName, cvd::db::TVariant& parValue)>;
  using TViewFactory = std::function<std::unique_ptr<TfrView>()>;

  explicit TfrReport(cvd::db::TComponent* owner = nullptr);
  ~TfrReport() override;

  std::vector<std::unique_ptr<TfrPage>> Pages;
  std::string Title;
  std::string FileName;
  // Set when a memo needs the total page count: the engine prepares twice.
  bool DoublePass = false;
  // The main data set (its band runs over it when the band names none).
  TfrDataset* Dataset = nullptr;

  // Run by the engine while preparing: once before and after the run, at
  // the start of each page (0-based), and for each [expression] that is no
  // built-in.
  TNotifyEvent OnBeginDoc, OnEndDoc;
  TBeginPageEvent OnBeginPage;
  TGetValueEvent OnGetValue;

  // Set by the engine when preparing failed; the reader clears it.
  bool ErrorFlag = false;
  std::string ErrorText;

  // Removes every page and what was prepared.
  void Clear();
  TfrPage& AddPage();
  TfrPage& Page(size_t index) const { return *Pages.at(index); }
  size_t PageCount() const { return Pages.size(); }

  // The report's own stream, from the stream's position to its end. A
  // stream that is not wholly a report raises EfrReportError and leaves the
  // report empty; on success it replaces the pages and settings.
  void LoadFromStream(cvd::db::TStream& stream);
  void SaveToStream(cvd::db::TStream& stream) const;
  void LoadFromBytes(std::span<const uint8_t> bytes);
  std::vector<uint8_t> SaveToBytes() const;

  // View classes the program adds, by class name; the stream reader makes
  // a view of a registered class where it meets one, else a view of the
  // built-in class of its object type that keeps the class name.
  void RegisterViewClass(const std::string& className, TViewFactory factory);
  std::unique_ptr<TfrView> CreateViewOfClass(const std::string& className, int typ) const;

  // The data set of that name among the owner's components (case ignored).
  TfrDataset* FindDataset(const std::string& name) const;
  // The field a reference "Set.Field" names: Set is a data set's name, or
  // that name without its "FR_" prefix; none when either is missing.
  cvd::db::TField* FindDBField(const std::string& reference) const;

  // The engine and output this report uses (not owned; none by default).
  void SetEngine(IfrReportEngine* engine) { engine_ = engine; }
  IfrReportEngine* Engine() const { return engine_; }
  void SetOutput(IfrReportOutput* output) { output_ = output; }

  // Prepares through the engine; false when there is none or the engine
  // set the error flag (its text says why).
  bool PrepareReport();
  // The pages of the last successful PrepareReport, or none.
  TfrPreparedPages* Prepared() const { return prepared_.get(); }
  void ShowPreparedReport();
  void PrintPreparedReport(const std::string& pages, int copies, bool collate);
  void ExportTo(TfrExportFilter& filter, const std::string& fileName);

 private:
  std::map<std::string, TViewFactory> viewClasses_;
  IfrReportEngine* engine_ = nullptr;
  IfrReportOutput* output_ = nullptr;
  std::unique_ptr<TfrPreparedPages> prepared_;
};

// A stable text of the report's model (pages, settings, views), for
// goldens and round trips: equal dumps mean equal stored reports.
std::string DumpReport(const TfrReport& report);

}  // namespace cvd::report
