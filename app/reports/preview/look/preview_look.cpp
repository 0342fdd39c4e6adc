// Pictures of the print paths: the report preview and the job preview on
// page 2 of 3, each with the tool bar and status bar the frame shows for
// it, and the print dialog with a file target chosen.
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QVBoxLayout>

#include "app/reports/component/hv_report.h"
#include "app/reports/preview/print_dialog.h"
#include "app/reports/preview/preview_windows.h"
#include "app/reports/render/printer_renderer.h"
#include "platform/print/printer.h"
#include "platform/report/model/report.h"
#include "platform/report/view/preview.h"
#include "platform/ui/testing/fakes.h"
#include "platform/ui/testing/look_book.h"

namespace cvd::ui::look {
namespace {

using reports::TLmxJobPreviewForm;
using reports::TLmxPreviewFormBase;
using reports::TLmxReportPreviewForm;

// The window between the tool bar and the status bar the frame gives it.
std::unique_ptr<QWidget> Framed(std::unique_ptr<TLmxPreviewFormBase> form) {
  auto frame = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(frame.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Both bars are read here because form is empty once release() has run. They are children of the
  // form at first, and adding them to this layout moves them under frame.
  QToolBar* bar = form->ToolBar;
  QStatusBar* status = form->StatusBar;
  layout->addWidget(bar);
  form->show();
  layout->addWidget(form.release(), 1);
  layout->addWidget(status);
  // The form's constructor hides both bars explicitly, and that state survives the move to a new
  // parent, so they have to be shown by hand.
  bar->show();
  status->show();
  return frame;
}

// Three pages of a customer list: a title band with the page's heading and
// a few lines of text.
void AddPages(report::TfrReport& model) {
  // The umlaut is a single byte, not UTF-8, because report texts are kept in the ANSI code page.
  const char* places[] = {"Berlin", "Hamburg", "M\xFCnchen"};
  for (int p = 0; p < 3; ++p) {
    report::TfrPage& page = model.AddPage();
    auto& band = page.Add(std::make_unique<report::TfrBandView>());
    band.BandType = report::TfrBandType::btReportTitle;
    // The band spans 36 to 336 from the top, so the title (40 to 80) and the body (100 to 300)
    // both lie inside it.
    band.SetBounds(0, 36, 700, 300);
    auto& title = page.Add(std::make_unique<report::TfrMemoView>());
    title.SetBounds(36, 40, 600, 40);
    title.Font.Size = 20;
    title.Memo = {std::string("Kunden in ") + places[p]};
    auto& body = page.Add(std::make_unique<report::TfrMemoView>());
    body.SetBounds(36, 100, 600, 200);
    body.Font.Size = 11;
    // The literal is split after \xDF because the following "e" is a hex digit and would be read
    // as part of the escape.
    body.Memo = {"Anna Adler, Hauptstra\xDF" "e 1", "Bert Berger, Gartenweg 7", "Carl Conrad, Am Markt 12",
                 "Seite [PAGE#] von [TOTALPAGES]"};
  }
}

TLookScene ReportPreview() {
  TLookScene scene;
  // The scene holds the printer because the form and its output keep references to it and live on
  // in scene.Widget after this function returns.
  auto& printer = scene.Hold(std::make_unique<print::TPrinterStandIn>());
  auto form = std::make_unique<TLmxReportPreviewForm>(printer);
  form->ElementName = QStringLiteral("Kundenliste");
  AddPages(form->FrReport());
  form->PrepareAndShow();
  form->SetZoom(50);
  // The report opens on its first page, so one step forward gives page 2. The action is used
  // instead of the control so that the status text and action states follow.
  form->Action("ActionPageNext")->Execute();
  form->UpdateActions();
  auto frame = Framed(std::move(form));
  frame->setWindowTitle(QStringLiteral("Kundenliste"));
  frame->resize(560, 520);
  scene.Widget = std::move(frame);
  return scene;
}

TLookScene JobPreview() {
  TLookScene scene;
  auto& printer = scene.Hold(std::make_unique<print::TPrinterStandIn>());
  printer.SetPrinterName(print::TPrinterStandIn::kPdfPrinter);
  printer.SetPdfResolution(300);
  auto form = std::make_unique<TLmxJobPreviewForm>(printer);
  form->ElementName = QStringLiteral("Preisliste");
  reports::ThvPrinterRenderer& r = form->GetRenderer();
  // Pages are drawn into the form's own renderer, which its constructor has set to record them.
  // ShowPages follows EndDoc and goes to page 1, so a single NextPageAct ends on page 2.
  r.BeginDoc();
  for (int page = 1; page <= 3; ++page) {
    r.BeginPage();
    r.SetFontSize(16);
    r.MoveTo(250, 250);
    r.TextOut("Preisliste, Blatt " + std::to_string(page));
    r.SetFontSize(10);
    // Twelve lines run from 400 down to 400 + 11 * 60 = 1060. Page 1 lists articles 100 to 111 at
    // 1,50 to 12,50, and page 3 starts at 300.
    for (int line = 0; line < 12; ++line) {
      r.MoveTo(250, 400 + line * 60);
      r.TextOut("Artikel " + std::to_string(page * 100 + line) + "   Obst   " + std::to_string(line + 1) + ",50");
    }
    r.MoveTo(250, 380);
    r.LineTo(2200, 380);
    r.EndPage();
  }
  r.EndDoc();
  form->ShowPages();
  form->Action("NextPageAct")->Execute();
  auto frame = Framed(std::move(form));
  frame->resize(560, 520);
  scene.Widget = std::move(frame);
  return scene;
}

TLookScene PrintDialog() {
  TLookScene scene;
  // Prompts and printer are handed to the dialog by reference, so the scene has to hold both for
  // as long as it shows the dialog.
  auto& prompts = scene.Hold(std::make_unique<testing::QuietPromptService>());
  auto& printer = scene.Hold(std::make_unique<print::TPrinterStandIn>());
  printer.SetPrinterName(print::TPrinterStandIn::kPdfPrinter);
  auto dialog = std::make_unique<reports::TLmxPrintPreviewDialog>(prompts, printer);
  dialog->SetWhat(QStringLiteral("Kundenliste"));
  dialog->show();
  // In preview_logic the HTML choice means target 3, a file, of kind 3, for which CompleteFileName
  // turns "kundenliste" into "kundenliste.html".
  dialog->HtmlRadioButton->setChecked(true);
  dialog->SetFileName(QStringLiteral("kundenliste"));
  dialog->GetFileName();
  scene.Widget = std::move(dialog);
  return scene;
}

}  // namespace

// Hands over the functions themselves, not finished scenes; the names are the keys of the
// pictures.
void AddLooks_preview_look(TLookBook& book) {
  book.Add("report_preview_page2", ReportPreview);
  book.Add("job_preview_page2", JobPreview);
  book.Add("print_dialog", PrintDialog);
}

}  // namespace cvd::ui::look
