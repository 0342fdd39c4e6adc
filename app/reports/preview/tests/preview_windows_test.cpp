// The print paths: the zoom steps and codes as tables, the print dialog's
// choices and file checks, the job preview over a recorded job, and whole
// runs of a report file and of a job through RunPrintElement to the
// preview, the PDF printer and files (read back with pdfinfo, pdftotext
// and as bytes).
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollBar>
#include <QtGui/QWheelEvent>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/reports/component/hv_report.h"
#include "app/reports/preview/print_dialog.h"
#include "app/reports/preview/print_run.h"
#include "app/reports/preview/preview_logic.h"
#include "app/reports/preview/preview_windows.h"
#include "app/reports/render/preview_control.h"
#include "app/reports/render/printer_renderer.h"
#include "modules/printout/renderer.h"
#include "platform/print/printer.h"
#include "platform/report/model/report.h"
#include "platform/report/view/preview.h"
#include "platform/ui/testing/fakes.h"

namespace cvd::reports {
namespace {

using ui::TModalResult;
using ui::testing::ScriptedPromptService;

// ---- tables -------------------------------------------------------------------------------

TEST(PreviewLogic, ZoomStepsItemsAndTexts) {
  // Off the grid of 25 the job's steps go to the neighbouring multiples: 60 gives 75 and 50. At
  // the ends a value stays put: 200 does not enlarge, 25 and 1 do not reduce, 225 does not enlarge
  // but reduces to 200. Item is the index in the zoom box, zoom / 25 - 1 for an exact multiple (75
  // gives 2), otherwise -1.
  struct {
    int Zoom, Enlarged, Reduced, Item;
  } steps[] = {{50, 75, 25, 1},  {60, 75, 50, -1}, {68, 75, 50, -1}, {75, 100, 50, 2},   {25, 50, 25, 0},
               {200, 200, 175, 7}, {199, 200, 175, -1}, {26, 50, 25, -1}, {1, 25, 1, -1}, {225, 225, 200, -1}};
  for (const auto& s : steps) {
    EXPECT_EQ(JobZoomEnlarge(s.Zoom), s.Enlarged) << s.Zoom;
    EXPECT_EQ(JobZoomReduce(s.Zoom), s.Reduced) << s.Zoom;
    EXPECT_EQ(JobZoomItem(s.Zoom), s.Item) << s.Zoom;
  }
  // The report's box takes the nearest step instead of an exact one, halves upwards: 112.4 / 25 is
  // 4.496, so step 4 and item 3, while 112.5 / 25 is 4.5, so step 5 and item 4. Results outside
  // the eight items give -1: 12 rounds to step 0 and 213 to step 9.
  struct {
    double Zoom;
    int Item;
  } items[] = {{100, 3}, {190, 7}, {112.4, 3}, {112.5, 4}, {12, -1}, {13, 0}, {212, 7}, {213, -1}};
  for (const auto& i : items) EXPECT_EQ(ReportZoomItem(i.Zoom), i.Item) << i.Zoom;
  // The upper bound is inclusive, so 200 can still be reached; 0 is out.
  EXPECT_TRUE(ReportZoomAllowed(200));
  EXPECT_FALSE(ReportZoomAllowed(215));  // 190 + 25: zoom in does nothing
  EXPECT_FALSE(ReportZoomAllowed(0));
  EXPECT_EQ(ZoomText(68), "68%");
  EXPECT_EQ(PageStatusText(2, 3), "Seite 2 von 3");
  EXPECT_EQ(ZoomStatusText(75), "Lupe 75%");
  EXPECT_EQ(ZoomItems(), QStringList({"25%", "50%", "75%", "100%", "125%", "150%", "175%", "200%"}));
}

TEST(PreviewLogic, TargetsFileKindsAndCompletedNames) {
  // Targets are 1 printer, 2 preview, 3 file; kinds are 1 DOS text, 2 Windows text, 3 HTML. A
  // choice that writes no file still reports kind 2, and None counts as the preview.
  struct {
    TPrintChoice Choice;
    int Target, Kind;
  } codes[] = {{TPrintChoice::Preview, 2, 2}, {TPrintChoice::Printer, 1, 2}, {TPrintChoice::WindowsText, 3, 2},
               {TPrintChoice::DosText, 3, 1}, {TPrintChoice::Html, 3, 3},    {TPrintChoice::None, 2, 2}};
  for (const auto& c : codes) {
    EXPECT_EQ(TargetOf(c.Choice), c.Target);
    EXPECT_EQ(FileKindOf(c.Choice), c.Kind);
  }
  // The extension is added when the last part of the path has no dot. The dot in the folder
  // "aus.gabe" does not count, with either kind of slash, and a trailing dot as in "bericht."
  // counts as an extension already given. An extension of another kind is kept, and an empty name
  // stays empty so that the check for a missing name can still catch it.
  struct {
    const char* Name;
    int Kind;
    const char* Completed;
  } names[] = {{"bericht", 3, "bericht.html"},        {"bericht.txt", 3, "bericht.txt"},
               {"bericht", 2, "bericht.txt"},         {"bericht", 1, "bericht.txt"},
               {"", 3, ""},                           {"aus.gabe/bericht", 2, "aus.gabe/bericht.txt"},
               {"C:\\aus.gabe\\bericht", 3, "C:\\aus.gabe\\bericht.html"}, {"bericht.", 2, "bericht."}};
  for (const auto& n : names) EXPECT_EQ(CompleteFileName(n.Name, n.Kind), n.Completed) << n.Name;
}

// The captions, hints, shortcuts and the menu order the user sees.
TEST(PreviewWindows, ActionTablesAndMenus) {
  print::TPrinterStandIn printer;
  TLmxJobPreviewForm job(printer);
  // Separators carry the caption "-", so the joined string fixes the grouping as well as the
  // order.
  QStringList menu;
  for (const ui::TMenuItem& item : job.MainMenu.Items.at(0).Items) menu << item.Caption;
  EXPECT_EQ(job.MainMenu.Items.at(0).Caption, QStringLiteral("&Ansicht"));
  EXPECT_EQ(menu.join('|'), QStringLiteral("Ver&größern|Ver&kleinern|-|Fenster&höhe|Fenster&breite|-|&Erste Seite|"
                                           "&Vorherige Seite|&Nächste Seite|&Letzte Seite|-|&Drucken...|-|&Schließen"));
  EXPECT_EQ(job.Action("NextPageAct")->Hint(), QStringLiteral("Zur nächsten Seiten blättern"));
  EXPECT_EQ(job.Action("FitToWidthAct")->ImageIndex(), 7);
  EXPECT_EQ(job.Action("FitToHeightAct")->ImageIndex(), 8);
  // One action for each menu entry that is not a separator.
  EXPECT_EQ(JobPreviewActions().size(), 10u);

  TLmxReportPreviewForm report(printer);
  menu.clear();
  for (const ui::TMenuItem& item : report.MainMenu.Items.at(0).Items) menu << item.Caption;
  EXPECT_EQ(menu.join('|'), QStringLiteral("Vergrößern|Verkleinern|-|Fensterhöhe|Fensterbreite|-|Zwei Seiten|-|"
                                           "Erste Seite|Vorherige Seite|Nächste Seite|Letzte Seite|-|&Schließen"));
  EXPECT_EQ(report.Action("ActionViewZoomIn")->ShortCuts().at(0), QKeySequence(QStringLiteral("Ctrl+G")));
  EXPECT_EQ(report.Action("ActionViewZoomOut")->ShortCuts().at(0), QKeySequence(QStringLiteral("Ctrl+K")));
  EXPECT_EQ(report.Action("ActionPagePrev")->Hint(), QStringLiteral("Zur vorhergehenden Seite Blättern"));
  // One more than the ten entries of this menu: printing has an action, ActionPrint, but no entry
  // here.
  EXPECT_EQ(ReportPreviewActions().size(), 11u);
  // Tool and status bars go to the frame, not into the window's own layout.
  EXPECT_FALSE(report.GetToolBar()->isVisibleTo(&report));
  // isVisibleTo asks whether the bar would appear once the form is shown. The form is never shown
  // here, so isVisible would be false in either case and prove nothing.
  EXPECT_FALSE(report.GetStatusBar()->isVisibleTo(&report));
}

// ---- the print dialog ---------------------------------------------------------------------

class PrintDialogTest : public ::testing::Test {
 protected:
  // The variable points the PDF printer at the test's own directory, which the dialog then shows
  // as the printer's location.
  PrintDialogTest() {
    setenv("CVD_PDF_DIR", dir_.path().toUtf8().constData(), 1);
    printer_.SetPrinterName(print::TPrinterStandIn::kPdfPrinter);
  }
  // Runs before the members are destroyed, so the variable is gone before the directory it names,
  // and later tests do not inherit a dead path.
  ~PrintDialogTest() override { unsetenv("CVD_PDF_DIR"); }
  QTemporaryDir dir_;
  ScriptedPromptService prompts_;
  print::TPrinterStandIn printer_;
};

TEST_F(PrintDialogTest, ChoicesEnableTheFileBoxAndCompleteItsName) {
  TLmxPrintPreviewDialog dialog(prompts_, printer_);
  dialog.SetWhat(QStringLiteral("Kundenliste"));
  EXPECT_EQ(dialog.LabelPrintWhat->text(), QStringLiteral("Drucken von Kundenliste"));
  EXPECT_EQ(dialog.LabelPrinterName->text(), QStringLiteral("Name: CorvoDB PDF"));
  EXPECT_EQ(dialog.LabelPrinterPort->text(), QStringLiteral("Standort: ") + QDir::toNativeSeparators(dir_.path()));
  // A new dialog starts on the preview, which needs no file, so the name box and the browse button
  // are off.
  EXPECT_TRUE(dialog.RadioButtonPreview->isChecked());
  EXPECT_FALSE(dialog.EditFileName->isEnabled());
  EXPECT_FALSE(dialog.ButtonSearchFile->isEnabled());
  EXPECT_EQ(dialog.GetTarget(), 2);

  dialog.HtmlRadioButton->click();
  EXPECT_TRUE(dialog.EditFileName->isEnabled());
  EXPECT_TRUE(dialog.ButtonSearchFile->isEnabled());
  // The name is completed for the kind chosen at that moment, here HTML. The box is read after
  // GetFileName, so the checks fix the end state and not which of the two calls wrote the
  // completed name back.
  dialog.SetFileName(QStringLiteral("bericht"));
  EXPECT_EQ(dialog.GetFileName(), QStringLiteral("bericht.html"));
  EXPECT_EQ(dialog.EditFileName->text(), QStringLiteral("bericht.html"));
  EXPECT_EQ(dialog.GetTarget(), 3);
  EXPECT_EQ(dialog.GetFileKind(), 3);
  dialog.SetFileName(QStringLiteral("bericht.txt"));
  EXPECT_EQ(dialog.GetFileName(), QStringLiteral("bericht.txt"));
  // Leaving the file kinds turns the box off again, and the kind falls back to 2 although HTML was
  // chosen before.
  dialog.RadioButtonPrinter->click();
  EXPECT_FALSE(dialog.EditFileName->isEnabled());
  EXPECT_EQ(dialog.GetTarget(), 1);
  EXPECT_EQ(dialog.GetFileKind(), 2);

  // Browsing puts the chosen file into the box.
  dialog.DosTextRadioButton->click();
  // Answers are queued before the call that asks for them; here the file picker returns one path.
  prompts_.Expect(QStringList{QStringLiteral("/tmp/liste.txt")});
  dialog.SearchFile();
  EXPECT_EQ(dialog.EditFileName->text(), QStringLiteral("/tmp/liste.txt"));
  EXPECT_EQ(prompts_.Prompts().back(), "OpenFiles Öffnen");

  // Shown again, it starts with the preview whatever was chosen before.
  dialog.show();
  // DOS text was the last choice, so this fails if showing the dialog does not reset it.
  EXPECT_TRUE(dialog.RadioButtonPreview->isChecked());
  EXPECT_FALSE(dialog.EditFileName->isEnabled());
}

TEST_F(PrintDialogTest, AFileTargetIsCheckedBeforeTheDialogCloses) {
  TLmxPrintPreviewDialog dialog(prompts_, printer_);
  dialog.WindowsTextRadioButton->click();
  // One case for each reason to refuse: the folder is missing, the folder exists but takes no
  // files, no name is given. The second relies on the Linux proc file system, where /proc/1 exists
  // and is no place to create files.
  struct {
    QString Name;
    QString Message;
  } refused[] = {
      {dir_.filePath("fehlt/bericht.txt"),
       "MessageBox Fehler: Der Ordner \"" + QDir::toNativeSeparators(dir_.filePath("fehlt")) + "\" existiert nicht."},
      {QStringLiteral("/proc/1/bericht.txt"),
       QStringLiteral("MessageBox Fehler: In den Ordner \"/proc/1\" kann nicht geschrieben werden.")},
      {QString(), QStringLiteral("MessageBox Fehler: Es wurde kein Dateiname angegeben.")},
  };
  for (const auto& r : refused) {
    dialog.SetFileName(r.Name);
    // Each refusal opens a message box, which needs its own queued answer.
    prompts_.Expect(TModalResult::Ok);
    EXPECT_FALSE(dialog.Confirm()) << r.Name.toStdString();
    EXPECT_EQ(prompts_.Prompts().back(), r.Message.toStdString());
    // Refusing must leave the dialog open for another try, so the result may not have turned to
    // Accepted.
    EXPECT_NE(dialog.result(), QDialog::Accepted);
  }
  // A file already there is replaced only after the question.
  const QString existing = dir_.filePath("alt.txt");
  QFile file(existing);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Opening for writing has created the file; it stays empty, as its mere existence has to trigger
  // the question.
  file.close();
  dialog.SetFileName(existing);
  // No keeps the dialog open with the same name, so the second Confirm below asks again and Yes
  // lets it through.
  prompts_.Expect(TModalResult::No);
  EXPECT_FALSE(dialog.Confirm());
  EXPECT_EQ(prompts_.Prompts().back(),
            ("MessageBox Bestätigen: Die Datei \"" + existing + "\" existiert bereits. Soll sie ersetzt werden?")
                .toStdString());
  prompts_.Expect(TModalResult::Yes);
  EXPECT_TRUE(dialog.Confirm());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // A new file in a writable folder needs no question.
  TLmxPrintPreviewDialog again(prompts_, printer_);
  // The name "neu" becomes "neu.html", and no such file exists. Nothing is queued for this dialog,
  // so a prompt here would find no answer.
  again.HtmlRadioButton->click();
  again.SetFileName(dir_.filePath("neu"));
  EXPECT_TRUE(again.Confirm());
  EXPECT_EQ(again.GetFileName(), dir_.filePath("neu.html"));
  // Five answers were queued, three Ok, one No and one Yes; none left means that each expected
  // prompt really came.
  EXPECT_EQ(prompts_.AnswersLeft(), 0u);
}

// The real dialog as the frame asks it: modal, preset with the last file,
// answered by a user who chooses HTML and presses OK.
TEST_F(PrintDialogTest, TheModalDialogAnswersWithTheCompletedChoice) {
  // The values of an earlier run: preview as target, and a file name without extension that the
  // dialog must take over and complete.
  TPrintTarget choice{kTargetPreview, kFileWindowsText, dir_.filePath("liste").toStdString()};
  QString what;
  // RunPrintDialog does not return until the dialog is closed, so the user's part is queued
  // beforehand and runs inside the dialog's own event loop. There the dialog is the active modal
  // widget.
  QTimer::singleShot(0, [&what] {
    auto* dialog = dynamic_cast<TLmxPrintPreviewDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    // The caption is copied now because the dialog is out of reach once RunPrintDialog has
    // returned.
    what = dialog->LabelPrintWhat->text();
    dialog->HtmlRadioButton->click();
    dialog->ButtonOk->click();
  });
  ASSERT_TRUE(RunPrintDialog(prompts_, printer_, nullptr, QStringLiteral("Kundenliste"), choice));
  EXPECT_EQ(what, QStringLiteral("Drucken von Kundenliste"));
  // Target, kind and name all come back changed: "liste" was preset and HTML makes it
  // "liste.html".
  EXPECT_EQ(choice.Target, kTargetFile);
  EXPECT_EQ(choice.FileKind, kFileHtml);
  EXPECT_EQ(choice.FileName, dir_.filePath("liste.html").toStdString());
  // Cancelled, the choice stays as it was.
  QTimer::singleShot(0, [] {
    if (auto* dialog = dynamic_cast<TLmxPrintPreviewDialog*>(QApplication::activeModalWidget()))
      dialog->ButtonCancel->click();
  });
  // The choice passed in still holds HTML from the first round, so a cancel that wrote the
  // dialog's start values would show.
  EXPECT_FALSE(RunPrintDialog(prompts_, printer_, nullptr, QStringLiteral("Kundenliste"), choice));
  EXPECT_EQ(choice.FileKind, kFileHtml);
}

// ---- whole runs ---------------------------------------------------------------------------

QString PdfTool(const char* tool, const QStringList& args) {
  // Starts the tool directly, without a shell, and gives it a minute. The tools must be on the
  // path. A failed start or a nonzero exit code fails the test but does not stop it; the caller
  // then gets whatever output there was.
  QProcess process;
  process.start(QString::fromLatin1(tool), args);
  EXPECT_TRUE(process.waitForFinished(60000));
  EXPECT_EQ(process.exitCode(), 0) << tool;
  return QString::fromUtf8(process.readAllStandardOutput());
}

// A file that cannot be opened reads as empty, so a missing output fails the caller's contains
// check instead of needing a check of its own.
QByteArray ReadAll(const QString& name) {
  QFile file(name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Plays the frame for RunPrintElement: it supplies prompts and printer, answers the print dialog
// without showing one, and keeps the preview windows so that a later run can find them again.
class TTestHost : public IPrintRunHost {
 public:
  ScriptedPromptService prompts;
  print::TPrinterStandIn printer;
  // Empty stands for a cancelled dialog.
  std::optional<TPrintTarget> answer;
  // Owns the windows. Declared after the printer, so the windows are destroyed before it.
  std::vector<std::unique_ptr<app::TLmxStandardForm>> windows;
  int shown = 0;

  ui::IPromptService& Prompts() override { return prompts; }
  print::TPrinterStandIn& Printer() override { return printer; }
  bool AskPrintTarget(const QString&, TPrintTarget& choice) override {
    // On cancel the caller's choice must stay untouched, as with the real dialog.
    if (!answer) return false;
    choice = *answer;
    return true;
  }
  // Kind and element name together identify a window, so a report and a job of the same name get
  // separate windows.
  app::TLmxStandardForm* FindPreviewWindow(app::TWindowKind kind, const QString& name) override {
    for (const auto& w : windows)
      if (w->WindowKind == static_cast<int32_t>(kind) && w->ElementName == name) return w.get();
    return nullptr;
  }
  void ShowPreviewWindow(app::TLmxStandardForm& window) override {
    ++shown;
    // A window not yet known passes into the host's ownership and therefore has to come from the
    // heap. One already listed must not be added again, or two owners would delete it.
    if (FindPreviewWindow(static_cast<app::TWindowKind>(window.WindowKind), window.ElementName) == nullptr)
      windows.emplace_back(&window);
    // A fixed size keeps the scroll range and the fit zooms from depending on the platform's
    // default window size.
    window.resize(700, 600);
    window.show();
  }
};

class PrintRunTest : public ::testing::Test {
 protected:
  // At 254 dots per inch one device unit is a tenth of a millimetre.
  PrintRunTest() {
    setenv("CVD_PDF_DIR", dir_.path().toUtf8().constData(), 1);
    host_.printer.SetPrinterName(print::TPrinterStandIn::kPdfPrinter);
    host_.printer.SetPdfResolution(254);
  }
  ~PrintRunTest() override {
    // The windows go first, while printer, directory and variable are all still in place.
    host_.windows.clear();
    unsetenv("CVD_PDF_DIR");
  }

  // A report file of three design pages, each a title band with a memo:
  // three prepared pages.
  std::string ReportFile() {
    // The owner holds the model and takes it along when the function returns; what remains is the
    // saved file. ThvReport is declared later, so it is destroyed first, while its model still
    // exists.
    cvd::db::TComponent owner;
    report::TfrReport& model = owner.Own(std::make_unique<report::TfrReport>(&owner));
    for (int p = 1; p <= 3; ++p) {
      report::TfrPage& page = model.AddPage();
      auto& band = page.Add(std::make_unique<report::TfrBandView>());
      band.BandType = report::TfrBandType::btReportTitle;
      // The band spans 36 to 96 vertically and the memo 40 to 80, so the memo lies within the
      // title band.
      band.SetBounds(0, 36, 700, 60);
      auto& memo = page.Add(std::make_unique<report::TfrMemoView>());
      memo.SetBounds(36, 40, 600, 40);
      // The text is in Windows-1252: FC is ü and DF is ß. The literal is split before "e" because
      // a hex escape would otherwise swallow it as another digit. The bracketed fields are filled
      // in when the pages are prepared, so page 2 reads "Seite 2 von 3".
      memo.Memo = {"Gr\xFC\xDF" "e von Blatt " + std::to_string(p) + ", Seite [PAGE#] von [TOTALPAGES]"};
    }
    ThvReport hv;
    hv.SetReport(&model);
    const std::string file = dir_.filePath("Kundenliste.ber").toStdString();
    hv.SaveToFile(file);
    return file;
  }

  // Mode 0 asks through the host, 1 prints, 2 previews and 3 writes the file named in Output. Each
  // call saves the report file again under the same name.
  TPrintRunRequest ReportRequest(int mode) {
    TPrintRunRequest request;
    request.ElementName = QStringLiteral("Kundenliste");
    request.IsReport = true;
    request.Mode = mode;
    request.ReportFile = ReportFile();
    // Counts the calls, so that a test can tell a reused report from a newly set up one. The
    // lambda holds the fixture and must not outlive it.
    request.SetUpReport = [this](ThvReport&) { ++setUps_; };
    return request;
  }

  TPrintRunRequest JobRequest(int mode) {
    TPrintRunRequest request;
    request.ElementName = QStringLiteral("Preisliste");
    request.Mode = mode;
    // The job draws on whichever renderer it is given, so one body serves preview, printer and
    // text file. ThvFileRenderer ignores the x of MoveTo and turns the move down to 100 into one
    // line break per page.
    request.RunJob = [](printout::ThvRenderer& r) {
      r.BeginDoc();
      for (int page = 1; page <= 3; ++page) {
        r.BeginPage();
        r.MoveTo(100, 100);
        r.TextOut("Preisliste Blatt " + std::to_string(page));
        r.EndPage();
      }
      r.EndDoc();
    };
    return request;
  }

  QTemporaryDir dir_;
  TTestHost host_;
  int setUps_ = 0;
};

TEST_F(PrintRunTest, AReportPreviewShowsItsPagesAndIsReused) {
  TPrintRunRequest request = ReportRequest(0);
  // No answer is set yet, so AskPrintTarget returns false and the run ends without a window.
  EXPECT_FALSE(RunPrintElement(host_, request).Done) << "the dialog cancelled";
  host_.answer = TPrintTarget{kTargetPreview, kFileWindowsText, {}};
  const TPrintRunResult result = RunPrintElement(host_, request);
  ASSERT_TRUE(result.Done) << result.Error.toStdString();
  EXPECT_EQ(result.PageCount, 3);
  auto* window = dynamic_cast<TLmxReportPreviewForm*>(result.Window);
  ASSERT_NE(window, nullptr);
  // Report previews are kind 7, job previews kind 6; the host looks windows up by this number.
  EXPECT_EQ(window->WindowKind, 7);
  EXPECT_EQ(window->ElementName, QStringLiteral("Kundenliste"));
  EXPECT_EQ(window->PanelText(0), QStringLiteral("Seite 1 von 3"));
  EXPECT_EQ(window->PanelText(1), QStringLiteral("Lupe 100%"));
  EXPECT_EQ(window->ComboBoxZoom->currentIndex(), 3);
  // The test brings the action states up to date itself before it executes an action, as no event
  // loop runs here.
  window->UpdateActions();
  window->Action("ActionPageNext")->Execute();
  EXPECT_EQ(window->PanelText(0), QStringLiteral("Seite 2 von 3"));
  // The box shows item 7, which is 200%, as the nearest step, while the zoom itself stays 190.
  window->SetZoom(190);
  EXPECT_EQ(window->ComboBoxZoom->currentIndex(), 7);
  // The report preview adds 25 to the current zoom instead of going to the next multiple. 190 + 25
  // is refused as a whole and not cut to 200; 190 - 25 gives 165.
  window->Action("ActionViewZoomIn")->Execute();
  EXPECT_EQ(window->FrPreview->Zoom(), 190) << "215 is above 200";
  window->Action("ActionViewZoomOut")->Execute();
  EXPECT_EQ(window->PanelText(1), QStringLiteral("Lupe 165%"));
  window->Action("ActionViewTwoPages")->Execute();
  EXPECT_EQ(window->FrPreview->SheetCount(), 2);
  window->Action("ActionViewWindowWidth")->Execute();
  // The fitted value depends on the window and the sheet, so only a lower bound is checked.
  EXPECT_GE(window->FrPreview->Zoom(), 25);

  // Run again: the same window, loaded and prepared anew; set up once.
  const TPrintRunResult again = RunPrintElement(host_, request);
  // The host finds the window by kind and name. The count of set-ups stays at 1 although the
  // report is loaded again, and the view returns from page 2 to page 1.
  EXPECT_TRUE(again.Done);
  EXPECT_EQ(again.Window, result.Window);
  EXPECT_EQ(host_.windows.size(), 1u);
  EXPECT_EQ(setUps_, 1);
  EXPECT_EQ(window->PanelText(0), QStringLiteral("Seite 1 von 3"));

  // The window prints its pages on the PDF printer, titled with the element.
  window->Action("ActionPrint")->Execute();
  // The match includes the column padding of pdfinfo's output.
  EXPECT_TRUE(PdfTool("pdfinfo", {dir_.filePath("Kundenliste.pdf")}).contains(QStringLiteral("Pages:           3")));
}

TEST_F(PrintRunTest, AReportGoesToThePrinterAndToFilesOfEachKind) {
  // Mode 1 takes no question: the host has no answer set, so asking would end the run with Done
  // false.
  TPrintRunRequest request = ReportRequest(1);
  ASSERT_TRUE(RunPrintElement(host_, request).Done);
  const QString pdf = dir_.filePath("Kundenliste.pdf");
  EXPECT_TRUE(PdfTool("pdfinfo", {pdf}).contains(QStringLiteral("Pages:           3")));
  // The final "-" sends the text to standard output, and -layout keeps each memo line in one piece
  // for the search. Both %1 below take the same number because each design page yields exactly one
  // printed page.
  const QString text = PdfTool("pdftotext", {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
  for (int p = 1; p <= 3; ++p)
    EXPECT_TRUE(text.contains(QStringLiteral("Grüße von Blatt %1, Seite %1 von 3").arg(p))) << text.toStdString();

  // The same text in three encodings: ü and ß are C3 BC and C3 9F in UTF-8, FC and DF in code page
  // 1252, 81 and E1 in code page 850. DOS text has its own name because Windows text has already
  // written "bericht.txt".
  struct {
    int Kind;
    const char* Name;
    QByteArray Expected;
  } files[] = {
      {kFileHtml, "bericht", QByteArray("Gr\xC3\xBC\xC3\x9F" "e von Blatt 2, Seite 2 von 3")},
      {kFileWindowsText, "bericht", QByteArray("Gr\xFC\xDF" "e von Blatt 2, Seite 2 von 3")},
      {kFileDosText, "dos", QByteArray("Gr\x81\xE1" "e von Blatt 2, Seite 2 von 3")},
  };
  for (const auto& f : files) {
    TPrintRunRequest toFile = ReportRequest(3);
    // The name goes in without extension; the result must report the completed one.
    toFile.Output = {kTargetFile, f.Kind, dir_.filePath(f.Name).toStdString()};
    const TPrintRunResult result = RunPrintElement(host_, toFile);
    ASSERT_TRUE(result.Done) << f.Kind;
    const QString written = dir_.filePath(f.Name) + (f.Kind == kFileHtml ? ".html" : ".txt");
    EXPECT_EQ(result.Output.FileName, written.toStdString());
    EXPECT_TRUE(ReadAll(written).contains(f.Expected)) << f.Kind << ReadAll(written).toStdString();
  }

  // A folder that is not there refuses before anything runs; so does a
  // report that cannot be read, with the run's message.
  TPrintRunRequest missing = ReportRequest(3);
  missing.Output = {kTargetFile, kFileHtml, dir_.filePath("fehlt/bericht").toStdString()};
  // The refusal shows a message box, so an answer must be waiting for it.
  host_.prompts.Expect(TModalResult::Ok);
  EXPECT_FALSE(RunPrintElement(host_, missing).Done);
  EXPECT_NE(host_.prompts.Prompts().back().find("existiert nicht"), std::string::npos);
  TPrintRunRequest broken = ReportRequest(2);
  // The request is otherwise valid; only the file name is swapped for one that does not exist, so
  // the failure comes from reading the report.
  broken.ReportFile = dir_.filePath("nichts.ber").toStdString();
  host_.prompts.Expect(TModalResult::Ok);
  const TPrintRunResult failed = RunPrintElement(host_, broken);
  EXPECT_FALSE(failed.Done);
  EXPECT_TRUE(failed.Error.startsWith(QStringLiteral("Fehler beim Ausführen des Berichts: \r\r")));
  // rfind from position 0 can match at the start only, so this is a prefix test. The literal stops
  // before the "ü", which keeps it independent of the encoding of the prompt.
  EXPECT_EQ(host_.prompts.Prompts().back().rfind("MessageBox Fehler: Fehler beim Ausf", 0), 0u);
  // A preview whose report fails must not reach ShowPreviewWindow, and printer and file runs open
  // no window either.
  EXPECT_TRUE(host_.windows.empty());
}

TEST_F(PrintRunTest, AJobGoesToItsPreviewThePrinterOrAFile) {
  TPrintRunRequest request = JobRequest(2);
  const TPrintRunResult result = RunPrintElement(host_, request);
  ASSERT_TRUE(result.Done);
  EXPECT_EQ(result.PageCount, 3);
  auto* window = dynamic_cast<TLmxJobPreviewForm*>(result.Window);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->WindowKind, 6);
  EXPECT_EQ(window->PanelText(0), QStringLiteral("Seite 1 von 3"));
  // A job preview opens at 50%, item 1 of the box, where the report preview opens at 100%.
  EXPECT_EQ(window->PanelText(1), QStringLiteral("Lupe 50%"));
  EXPECT_EQ(window->ComboBoxZoom->currentIndex(), 1);
  window->UpdateActions();
  EXPECT_FALSE(window->Action("PriorPageAct")->Enabled());
  EXPECT_TRUE(window->Action("NextPageAct")->Execute());
  EXPECT_EQ(window->PanelText(0), QStringLiteral("Seite 2 von 3"));
  EXPECT_TRUE(window->Action("PriorPageAct")->Enabled());

  // A fit leaves 68: the box shows the text; the steps go to 75 and 50.
  window->SetZoom(68);
  EXPECT_EQ(window->ComboBoxZoom->currentIndex(), -1);
  EXPECT_EQ(window->ComboBoxZoom->currentText(), QStringLiteral("68%"));
  window->Action("EnlargeAct")->Execute();
  EXPECT_EQ(window->PreviewControl->Zoom(), 75);
  // Enlarging has moved the zoom to 75, so 68 is set again to test the step down from the same
  // value.
  window->SetZoom(68);
  window->Action("ReduceAct")->Execute();
  EXPECT_EQ(window->PreviewControl->Zoom(), 50);
  // At either end the step would return the same zoom, so the action is off; it has to be on again
  // as soon as the zoom leaves that end.
  window->SetZoom(200);
  window->UpdateActions();
  EXPECT_FALSE(window->Action("EnlargeAct")->Enabled());
  window->SetZoom(25);
  window->UpdateActions();
  EXPECT_FALSE(window->Action("ReduceAct")->Enabled());
  EXPECT_TRUE(window->Action("EnlargeAct")->Enabled());
  // The reverse of the item lookup: index 3 stands for (3 + 1) * 25 = 100.
  window->ZoomBoxChanged(3);
  EXPECT_EQ(window->PanelText(1), QStringLiteral("Lupe 100%"));
  // The wheel moves the page by 40 pixels, up or down.
  QScrollBar* bar = window->PreviewControl->verticalScrollBar();
  // The range must leave room above 50 + 40, or the bar would stop at its end and hide the size of
  // the step.
  ASSERT_GT(bar->maximum(), 100);
  bar->setValue(50);
  // One notch down and one up: 50 goes to 90 and back. The position alone would also hold if the
  // wheel did nothing, which the single notch after the loop rules out.
  for (const int delta : {-120, 120}) {
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // A scroll area receives its wheel events through the viewport, so the event goes there and
    // not to the control itself.
    QApplication::sendEvent(window->PreviewControl->viewport(), &wheel);
  }
  EXPECT_EQ(bar->value(), 50);
  QWheelEvent down(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(window->PreviewControl->viewport(), &down);
  EXPECT_EQ(bar->value(), 90);
  window->Action("FitToHeightAct")->Execute();
  EXPECT_GE(window->PreviewControl->PageWidget()->height(), 1);

  // The recorded pages print again, titled with the element.
  window->Action("PrintAct")->Execute();
  const QString pdf = dir_.filePath("Preisliste.pdf");
  EXPECT_TRUE(PdfTool("pdfinfo", {pdf}).contains(QStringLiteral("Pages:           3")));
  // The next run prints to the same name; with the old file left in place its check could pass
  // without anything having been printed.
  ASSERT_TRUE(QFile::remove(pdf));

  // Straight to the printer, and to a DOS text file.
  TPrintRunRequest printed = JobRequest(1);
  ASSERT_TRUE(RunPrintElement(host_, printed).Done);
  EXPECT_TRUE(PdfTool("pdftotext", {pdf, QStringLiteral("-")}).contains(QStringLiteral("Preisliste Blatt 3")));
  TPrintRunRequest toFile = JobRequest(3);
  toFile.Output = {kTargetFile, kFileDosText, dir_.filePath("preise").toStdString()};
  ASSERT_TRUE(RunPrintElement(host_, toFile).Done);
  EXPECT_TRUE(ReadAll(dir_.filePath("preise.txt")).contains("Preisliste Blatt 3"));
  // Still the one preview from the start of the test: printing and writing a file open no window.
  EXPECT_EQ(host_.windows.size(), 1u);

  // HTML goes through the job's own writer; a job that fails halfway
  // leaves no file and raises.
  TPrintRunRequest html = JobRequest(3);
  html.Output = {kTargetFile, kFileHtml, dir_.filePath("preise").toStdString()};
  std::string htmlFile;
  // The writer receives the completed path and is responsible for the file; this one merely notes
  // the name, so no HTML file appears.
  html.RunJobAsHtml = [&htmlFile](const std::string& file) { htmlFile = file; };
  ASSERT_TRUE(RunPrintElement(host_, html).Done);
  EXPECT_EQ(htmlFile, dir_.filePath("preise.html").toStdString());
  TPrintRunRequest failing = JobRequest(3);
  failing.Output = {kTargetFile, kFileWindowsText, dir_.filePath("halb").toStdString()};
  // One page is finished and no EndDoc follows, so text has been written when the exception comes.
  failing.RunJob = [](printout::ThvRenderer& r) {
    r.BeginDoc();
    r.BeginPage();
    r.TextOut("Blatt 1");
    r.EndPage();
    throw std::runtime_error("Abbruch");
  };
  // The job's exception passes through to the caller, whereas a failing report ends with Done
  // false and a message.
  EXPECT_THROW(RunPrintElement(host_, failing), std::runtime_error);
  EXPECT_FALSE(QFile::exists(dir_.filePath("halb.txt")));
}

}  // namespace
}  // namespace cvd::reports
