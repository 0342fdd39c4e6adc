// RunPrintElement: the target, then the report or job to the preview, the
// printer or a file.
#include "app/reports/preview/print_run.h"

#include <memory>

#include "app/reports/component/hv_report.h"
#include "app/reports/preview/print_dialog.h"
#include "app/reports/preview/preview_windows.h"
#include "app/reports/render/file_renderer.h"
#include "app/reports/render/preview_control.h"
#include "app/reports/render/printer_renderer.h"
#include "platform/os/text_codec.h"
#include "platform/print/canvas.h"
#include "platform/print/printer.h"
#include "platform/report/engine/engine.h"
#include "platform/report/export/html_export.h"
#include "platform/report/export/printer_export.h"
#include "platform/report/export/text_export.h"
#include "platform/report/view/preview.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::reports {

namespace {

// Settles where an element's output goes and then runs one of four paths: report or job, to the
// preview or to a printer or file. RunPrintElement fills one TPrintRunResult that each path
// completes; Done is set as the last step, so an early return or a failure leaves it false. The
// report paths catch standard exceptions, show them and store the text, while the job paths let
// them pass to the caller. New preview windows are held by a unique_ptr until they are handed to
// the host.
QString FromAnsi(const std::string& text) { return QString::fromStdString(os::AnsiToUtf8(text)); }

void ShowReportFailure(IPrintRunHost& host, TPrintRunResult& result, const QString& text) {
  result.Error = QStringLiteral("Fehler beim Ausführen des Berichts: \r\r") + text;
  host.Prompts().MessageBox(result.Error, QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
}

// Works on either a window the host already has or a new one owned by made; window refers to
// whichever applies, so loading and preparing are written once.
void ReportToPreview(IPrintRunHost& host, TPrintRunRequest& request, TPrintRunResult& result) {
  // The cast gives null both when the host finds no window and when it finds one of another class;
  // in either case a new window is made.
  auto* open = dynamic_cast<TLmxReportPreviewForm*>(
      host.FindPreviewWindow(app::TWindowKind::Report, request.ElementName));
  std::unique_ptr<TLmxReportPreviewForm> made;
  if (open == nullptr) {
    made = std::make_unique<TLmxReportPreviewForm>(host.Printer());
    made->ElementName = request.ElementName;
  }
  TLmxReportPreviewForm& window = open != nullptr ? *open : *made;
  try {
    // Only a new window is set up; a reused one keeps the set-up it got when it was made. This has
    // to come before LoadReport.
    if (made && request.SetUpReport) request.SetUpReport(made->Report());
    window.LoadReport(request.ReportFile);
    window.PrepareAndShow();
  } catch (const std::exception& e) {
    ShowReportFailure(host, result, FromAnsi(e.what()));
    // An open window belongs to the host and is closed, not deleted; a new one is destroyed by
    // made on return.
    if (open != nullptr) open->Close();
    return;
  }
  result.PageCount = window.FrPreview->PageCount();
  result.Window = &window;
  // Ownership passes to the host with the next call; without the release the window would be
  // deleted at the end of this function.
  if (made) made.release();
  host.ShowPreviewWindow(window);
  result.Done = true;
}

// The report lays out through Engine and prints through Output while the
// scope lives; both go before the report does, so it lets go of them first.
class TReportDevices {
 public:
  TReportDevices(report::TfrReport& report, report::TfrEngine& engine, report::TfrPrinterOutput& output)
      : report_(report) {
    report_.SetEngine(&engine);
    report_.SetOutput(&output);
  }
  ~TReportDevices() {
    // The report outlives the engine and the output, so both pointers are cleared to keep it from
    // holding dangling ones.
    report_.SetOutput(nullptr);
    report_.SetEngine(nullptr);
  }
  // A copy would detach the report in its own destructor while the original was still in use.
  TReportDevices(const TReportDevices&) = delete;
  TReportDevices& operator=(const TReportDevices&) = delete;

 private:
  report::TfrReport& report_;
};

// The order of the locals matters, since they are destroyed in reverse: hv first, then devices
// detaches the report, then output and engine go, and owner frees the report last.
void ReportToPrinterOrFile(IPrintRunHost& host, TPrintRunRequest& request, TPrintRunResult& result) {
  cvd::db::TComponent owner;
  report::TfrReport& frReport = owner.Own(std::make_unique<report::TfrReport>(&owner));
  frReport.SetName("frReport");
  report::TfrEngine engine(std::make_shared<print::TDeviceMetrics>(report::kUnitsPerMm * 25.4, 600, 600));
  report::TfrPrinterOutput output(host.Printer());
  // Needs a name: an unnamed temporary would detach the engine and the output again at the end of
  // this statement.
  const TReportDevices devices(frReport, engine, output);
  ThvReport hv;
  hv.SetReport(&frReport);
  try {
    if (request.SetUpReport) request.SetUpReport(hv);
    hv.LoadFromFile(request.ReportFile);
    hv.Prepare();
    frReport.Title = os::Utf8ToAnsi(request.ElementName.toStdString());
    const report::TPreparedReport* pages = report::PreparedPagesOf(frReport);
    // pages may be null; the count is then 0 and the file branch below is skipped.
    result.PageCount = pages == nullptr ? 0 : pages->Count();
    if (result.Output.Target == kTargetPrinter) {
      hv.Print("", 1, false);
    } else if (pages != nullptr) {
      const std::string& file = result.Output.FileName;
      const std::string title = request.ElementName.toStdString();
      // HTML and Windows text are written by their exporters with the title. DOS text is rendered
      // first and converted from the ANSI to the OEM code page before it is written.
      if (result.Output.FileKind == kFileHtml)
        report::THtmlExport().ExportPages(pages->Pages, file, title);
      else if (result.Output.FileKind == kFileDosText)
        report::WriteExportFile(file, os::AnsiToOem(report::TTextExport::Render(pages->Pages)));
      else
        report::TTextExport().ExportPages(pages->Pages, file, title);
    }
  } catch (const std::exception& e) {
    ShowReportFailure(host, result, FromAnsi(e.what()));
    return;
  }
  result.Done = true;
}

// There is no try here: if RunJob throws, made destroys a new window, while a reused one stays
// with the host.
void JobToPreview(IPrintRunHost& host, TPrintRunRequest& request, TPrintRunResult& result) {
  auto* open =
      dynamic_cast<TLmxJobPreviewForm*>(host.FindPreviewWindow(app::TWindowKind::Job, request.ElementName));
  std::unique_ptr<TLmxJobPreviewForm> made;
  if (open == nullptr) {
    made = std::make_unique<TLmxJobPreviewForm>(host.Printer());
    made->ElementName = request.ElementName;
  }
  TLmxJobPreviewForm& window = open != nullptr ? *open : *made;
  window.GetRenderer().Title = request.ElementName.toStdString();
  // Has to run before the page count is read and before ShowPages, which shows what was recorded
  // here.
  request.RunJob(window.GetRenderer());
  result.PageCount = window.GetRenderer().PageCount();
  result.Window = &window;
  if (made) made.release();
  host.ShowPreviewWindow(window);
  window.ShowPages();
  result.Done = true;
}

void JobToPrinterOrFile(IPrintRunHost& host, TPrintRunRequest& request, TPrintRunResult& result) {
  if (result.Output.Target == kTargetPrinter) {
    ThvPrinterRenderer renderer(nullptr, host.Printer());
    renderer.RecordPages = false;
    renderer.Title = request.ElementName.toStdString();
    request.RunJob(renderer);
  } else if (result.Output.FileKind == kFileHtml && request.RunJobAsHtml) {
    request.RunJobAsHtml(result.Output.FileName);
  } else {
    ThvFileRenderer renderer;
    renderer.FileName = result.Output.FileName;
    renderer.FileFormat = result.Output.FileKind;
    // A job that fails half-way leaves no half-written file behind: the
    // renderer abandons an open document when it goes.
    request.RunJob(renderer);
  }
  result.Done = true;
}

}  // namespace

TPrintRunResult RunPrintElement(IPrintRunHost& host, TPrintRunRequest& request) {
  TPrintRunResult result;
  result.Output = request.Output;
  if (request.Mode == 0) {
    if (!host.AskPrintTarget(request.ElementName, result.Output)) return result;
    // Hands the answer back to the caller through the request; a cancelled dialog leaves the
    // request's Output unchanged.
    request.Output = result.Output;
  } else {
    // Mode overrides the Target that came with the request's Output; its file name and kind are
    // kept.
    result.Output.Target = request.Mode;
    if (result.Output.Target == kTargetFile) {
      // RunPrintDialog completes and checks the name in Confirm; without the dialog that has to
      // happen here, before anything runs. Passing false means an existing file is replaced
      // without a question.
      result.Output.FileName = CompleteFileName(result.Output.FileName, result.Output.FileKind);
      if (!CheckOutputFile(host.Prompts(), QString::fromStdString(result.Output.FileName), false)) return result;
    }
  }
  // Any other value falls back to the preview, so a Mode of 7 ends as kTargetPreview and the
  // branches below need to tell only three targets apart.
  if (result.Output.Target != kTargetPrinter && result.Output.Target != kTargetFile)
    result.Output.Target = kTargetPreview;
  if (request.IsReport) {
    if (result.Output.Target == kTargetPreview)
      ReportToPreview(host, request, result);
    else
      ReportToPrinterOrFile(host, request, result);
  } else {
    if (result.Output.Target == kTargetPreview)
      JobToPreview(host, request, result);
    else
      JobToPrinterOrFile(host, request, result);
  }
  return result;
}

// Of choice only the file name is preset, as the dialog opens on the preview. choice is written
// only after OK, so a cancel leaves it as it was.
bool RunPrintDialog(ui::IPromptService& prompts, print::TPrinterStandIn& printer, QWidget* parent,
                    const QString& elementName, TPrintTarget& choice) {
  TLmxPrintPreviewDialog dialog(prompts, printer, parent);
  dialog.setWindowTitle(QStringLiteral("Drucken"));
  dialog.SetWhat(elementName);
  dialog.SetFileName(QString::fromStdString(choice.FileName));
  if (!dialog.Execute()) return false;
  choice.FileName = dialog.GetFileName().toStdString();
  choice.FileKind = dialog.GetFileKind();
  choice.Target = dialog.GetTarget();
  return true;
}

}  // namespace cvd::reports
