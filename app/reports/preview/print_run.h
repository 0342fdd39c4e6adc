// Running a project's job or report to where the user wants it: the print
// dialog (when asked), then the preview window, the printer or a file. This
// is what the frame's RunElement calls; the frame supplies what only it
// knows through the request (how to set up a report's data and module, how
// to run a job into a renderer) and the host (prompts, the printer, its
// preview windows).
//
// Targets: 1 printer, 2 preview, 3 file; file kinds: 1 DOS text (code page
// 850), 2 Windows text (Windows-1252), 3 HTML.
//  - Report, preview: an open report preview window of the element is
//    reused, else one is made; set up, loaded, prepared and handed to the
//    host to show. A failure shows "Fehler beim Ausführen des Berichts: " +
//    CR CR + the error text (captioned "Fehler") and the window goes.
//  - Report, printer: a report of its own, prepared and printed on the
//    host's printer, all pages once, uncollated, titled with the element.
//  - Report, file: prepared and exported as text (the grid of the text
//    export, in the kind's code page) or HTML, through a temporary file.
//  - Job, preview: the job runs into the (reused or new) job preview
//    window's recording renderer, which the host then shows on page 1.
//  - Job, printer: the job runs into a printer renderer printing straight
//    on the host's printer; file: into a file renderer of the kind, or,
//    for HTML, through the job's own HTML writer (the file renderer writes
//    no HTML). A file the failed job leaves half written is removed.
// A job's failure is raised to the caller (its window, if new, is gone).
//
// A file target is checked first (CheckOutputFile): from the dialog an
// existing file is replaced only after the question; a file named without
// the dialog (a script's SetOutputFile) is refused only for a folder that
// is missing or not writable.
#pragma once

#include <QtCore/QString>
#include <functional>
#include <string>

#include "app/base/standard_form.h"
#include "app/reports/preview/preview_logic.h"

namespace cvd::print {
class TPrinterStandIn;
}
namespace cvd::printout {
class ThvRenderer;
}
namespace cvd::ui {
class IPromptService;
}

namespace cvd::reports {

class ThvReport;

// The print dialog's answer (and the preset it starts from).
struct TPrintTarget {
  int Target = kTargetPreview;
  int FileKind = kFileWindowsText;
  std::string FileName;  // UTF-8
};

struct TPrintRunRequest {
  QString ElementName;  // the dialog's "Drucken von", the window's element name, the print title
  bool IsReport = false;
  // 0 asks with the print dialog; else the target (1, 2, 3).
  int Mode = 0;
  // The output file: the dialog's preset, or the file of target 3.
  TPrintTarget Output;
  // Reports: the report file, and the set-up of the window's or run's
  // report before it is loaded (its data sets, primary table and module).
  std::string ReportFile;
  std::function<void(ThvReport& report)> SetUpReport;
  // Jobs: runs the job's print output onto Renderer, or as HTML into
  // FileName.
  std::function<void(printout::ThvRenderer& renderer)> RunJob;
  std::function<void(const std::string& fileName)> RunJobAsHtml;
};

class IPrintRunHost {
 public:
  virtual ~IPrintRunHost() = default;
  virtual ui::IPromptService& Prompts() = 0;
  virtual print::TPrinterStandIn& Printer() = 0;
  // The print dialog for ElementName starting from Choice; on OK Choice
  // holds the answer. RunPrintDialog is the real one.
  virtual bool AskPrintTarget(const QString& elementName, TPrintTarget& choice) = 0;
  // An open preview window of Kind (Job or Report) showing ElementName.
  virtual app::TLmxStandardForm* FindPreviewWindow(app::TWindowKind kind, const QString& elementName) = 0;
  // Takes a new window over (an MDI child from now on) or activates an
  // open one, and shows it.
  virtual void ShowPreviewWindow(app::TLmxStandardForm& window) = 0;
};

struct TPrintRunResult {
  bool Done = false;  // false: cancelled, refused or failed
  TPrintTarget Output;  // the target used (and the dialog's answer)
  int PageCount = 0;  // pages prepared or recorded
  app::TLmxStandardForm* Window = nullptr;  // the preview window shown
  QString Error;  // the message shown for a failure
};

// REQUIRES: the request's callback for its kind is set.
TPrintRunResult RunPrintElement(IPrintRunHost& host, TPrintRunRequest& request);

// The print dialog "Drucken", modal over Parent.
bool RunPrintDialog(ui::IPromptService& prompts, print::TPrinterStandIn& printer, QWidget* parent,
                    const QString& elementName, TPrintTarget& choice);

}  // namespace cvd::reports
