// The print dialog: layout, the choice of target, the printer labels, the
// printer set-up and file browsing through the prompt service, and the
// check of a file target on OK.
#include "app/reports/preview/print_dialog.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtPrintSupport/QPrinterInfo>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "platform/print/printer.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::reports {

namespace {

// Builds the modal print dialog and turns its widgets into a target, a file kind and a file name.
// The checked radio button is the only record of the choice: Choice reads it afresh, and
// GetTarget, GetFileKind and ChoiceChanged derive from that. Questions, errors, printer set-up and
// browsing go through the prompt service, and a confirmed set-up is written to the shared printer
// at once, so Abbrechen does not undo it. OK runs Confirm, which completes and checks a file name
// before it accepts the dialog.
bool Refuse(ui::IPromptService& prompts, const QString& text) {
  prompts.MessageBox(text, QStringLiteral("Fehler"), ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
  return false;
}

}  // namespace

// The tests run from the folder to the file, each relying on the ones before it, and the first
// that fails shows its own message and ends the check. Nothing is created or opened here.
bool CheckOutputFile(ui::IPromptService& prompts, const QString& fileName, bool askReplace) {
  // A name of blanks only counts as empty, but the later tests use the name untrimmed.
  if (fileName.trimmed().isEmpty()) return Refuse(prompts, QStringLiteral("Es wurde kein Dateiname angegeben."));
  const QFileInfo file(fileName);
  const QString folder = QDir::toNativeSeparators(file.absolutePath());
  // absolutePath resolves a relative name against the current directory, so "liste.txt" checks
  // that directory.
  const QFileInfo folderInfo(file.absolutePath());
  // isDir is false for a missing path and also for one that names a file, so both get this
  // message.
  if (!folderInfo.isDir())
    return Refuse(prompts, QStringLiteral("Der Ordner \"%1\" existiert nicht.").arg(folder));
  if (!folderInfo.isWritable())
    return Refuse(prompts, QStringLiteral("In den Ordner \"%1\" kann nicht geschrieben werden.").arg(folder));
  // Must come before the exists test, because a folder exists too and would otherwise be treated
  // as a file to replace.
  if (file.isDir()) return Refuse(prompts, QStringLiteral("\"%1\" ist ein Ordner, keine Datei.").arg(fileName));
  if (!file.exists()) return true;
  if (!file.isWritable())
    return Refuse(prompts, QStringLiteral("Die Datei \"%1\" kann nicht geschrieben werden.").arg(fileName));
  if (!askReplace) return true;
  // Any answer but Yes, closing the box included, counts as a refusal; no further message follows.
  return prompts.MessageBox(QStringLiteral("Die Datei \"%1\" existiert bereits. Soll sie ersetzt werden?").arg(fileName),
                            QStringLiteral("Bestätigen"), ui::TMessageButtons::YesNo,
                            ui::TMessageIcon::Question) == ui::TModalResult::Yes;
}

TLmxPrintPreviewDialog::TLmxPrintPreviewDialog(ui::IPromptService& prompts, print::TPrinterStandIn& printer,
                                               QWidget* parent)
    : QDialog(parent), prompts_(prompts), printer_(printer) {
  setObjectName(QStringLiteral("LmxPrintPreviewDialog"));
  setWindowTitle(QStringLiteral("Drucken"));
  auto* layout = new QVBoxLayout(this);
  LabelPrintWhat = new QLabel(QStringLiteral("Drucken von"), this);
  LabelPrintWhat->setObjectName(QStringLiteral("LabelPrintWhat"));
  layout->addWidget(LabelPrintWhat);

  auto* targets = new QGroupBox(this);
  auto* grid = new QGridLayout(targets);
  // All five buttons share the parent targets, which makes them mutually exclusive without a
  // button group. Changing the choice toggles two buttons, so ChoiceChanged can run twice; it
  // works from the current state and may be repeated freely.
  auto radio = [&](const char* name, const char* caption) {
    auto* button = new QRadioButton(QString::fromUtf8(caption), targets);
    button->setObjectName(QString::fromUtf8(name));
    connect(button, &QRadioButton::toggled, this, [this](bool) { ChoiceChanged(); });
    return button;
  };
  RadioButtonPreview = radio("RadioButtonPreview", "Druckvorschau");
  RadioButtonPrinter = radio("RadioButtonPrinter", "Drucker");
  WindowsTextRadioButton = radio("WindowsTextRadioButton", "Windows-Text");
  DosTextRadioButton = radio("DosTextRadioButton", "DOS-Text");
  HtmlRadioButton = radio("HtmlRadioButton", "HTML");
  LabelPrinterName = new QLabel(QStringLiteral("Name"), targets);
  LabelPrinterName->setObjectName(QStringLiteral("LabelPrinterName"));
  LabelPrinterPort = new QLabel(QStringLiteral("Standort"), targets);
  LabelPrinterPort->setObjectName(QStringLiteral("LabelPrinterPort"));
  ButtonSetupPrinter = new QPushButton(QStringLiteral("Einrichten..."), targets);
  ButtonSetupPrinter->setObjectName(QStringLiteral("ButtonSetupPrinter"));
  // Push buttons in a dialog are auto-default, so with the focus here Enter would press this
  // button instead of OK. ButtonSearchFile is set the same way.
  ButtonSetupPrinter->setAutoDefault(false);
  EditFileName = new QLineEdit(targets);
  EditFileName->setObjectName(QStringLiteral("EditFileName"));
  ButtonSearchFile = new QPushButton(QStringLiteral("Durchsuchen..."), targets);
  ButtonSearchFile->setObjectName(QStringLiteral("ButtonSearchFile"));
  ButtonSearchFile->setAutoDefault(false);
  grid->addWidget(RadioButtonPreview, 0, 0, 1, 3);
  grid->addWidget(RadioButtonPrinter, 1, 0, 1, 2);
  grid->addWidget(ButtonSetupPrinter, 1, 2);
  grid->addWidget(LabelPrinterName, 2, 1, 1, 2);
  grid->addWidget(LabelPrinterPort, 3, 1, 1, 2);
  grid->addWidget(WindowsTextRadioButton, 4, 0, 1, 3);
  grid->addWidget(DosTextRadioButton, 5, 0, 1, 3);
  grid->addWidget(HtmlRadioButton, 6, 0, 1, 3);
  grid->addWidget(EditFileName, 7, 1);
  grid->addWidget(ButtonSearchFile, 7, 2);
  // Column 0 is the indent: the radio buttons start in it, while the labels and the file name box
  // start in column 1 and so stand slightly to the right.
  grid->setColumnMinimumWidth(0, 16);
  layout->addWidget(targets);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  ButtonOk = new QPushButton(QStringLiteral("OK"), this);
  ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
  ButtonOk->setDefault(true);
  ButtonCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
  ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  buttons->addWidget(ButtonOk);
  buttons->addWidget(ButtonCancel);
  layout->addLayout(buttons);

  connect(ButtonSetupPrinter, &QPushButton::clicked, this, [this] { SetupPrinter(); });
  connect(ButtonSearchFile, &QPushButton::clicked, this, [this] { SearchFile(); });
  connect(ButtonOk, &QPushButton::clicked, this, [this] { Confirm(); });
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Comes after all widgets are made, because the toggled signal runs ChoiceChanged, which uses
  // EditFileName and ButtonSearchFile.
  RadioButtonPreview->setChecked(true);
  ChoiceChanged();
  UpdatePrinterLabels();
}

TLmxPrintPreviewDialog::~TLmxPrintPreviewDialog() = default;

void TLmxPrintPreviewDialog::SetWhat(const QString& name) { LabelPrintWhat->setText(QStringLiteral("Drucken von ") + name); }

void TLmxPrintPreviewDialog::SetFileName(const QString& name) { EditFileName->setText(name); }

// Not const, because it may rewrite the box: "liste" with HTML chosen returns "liste.html" and
// shows it too. The box is set only when the text differs, since setText moves the cursor and
// drops the selection.
QString TLmxPrintPreviewDialog::GetFileName() {
  const QString completed =
      QString::fromStdString(CompleteFileName(EditFileName->text().toStdString(), GetFileKind()));
  if (completed != EditFileName->text()) EditFileName->setText(completed);
  return completed;
}

// At most one button is checked, so the order of the tests does not matter. None is the answer
// only while no button is checked, as in the constructor before the preview is set.
TPrintChoice TLmxPrintPreviewDialog::Choice() const {
  if (RadioButtonPreview->isChecked()) return TPrintChoice::Preview;
  if (RadioButtonPrinter->isChecked()) return TPrintChoice::Printer;
  if (WindowsTextRadioButton->isChecked()) return TPrintChoice::WindowsText;
  if (DosTextRadioButton->isChecked()) return TPrintChoice::DosText;
  if (HtmlRadioButton->isChecked()) return TPrintChoice::Html;
  return TPrintChoice::None;
}

// Checking a button unchecks the others and, through toggled, updates the file widgets. None
// leaves the current choice as it is.
void TLmxPrintPreviewDialog::Choose(TPrintChoice choice) {
  switch (choice) {
    case TPrintChoice::Preview: RadioButtonPreview->setChecked(true); break;
    case TPrintChoice::Printer: RadioButtonPrinter->setChecked(true); break;
    case TPrintChoice::WindowsText: WindowsTextRadioButton->setChecked(true); break;
    case TPrintChoice::DosText: DosTextRadioButton->setChecked(true); break;
    case TPrintChoice::Html: HtmlRadioButton->setChecked(true); break;
    case TPrintChoice::None: break;
  }
}

int TLmxPrintPreviewDialog::GetFileKind() const { return FileKindOf(Choice()); }
int TLmxPrintPreviewDialog::GetTarget() const { return TargetOf(Choice()); }

// Runs on each toggle and once from the constructor; the browse button follows the file name box.
void TLmxPrintPreviewDialog::ChoiceChanged() {
  const bool file = IsFileChoice(Choice());
  EditFileName->setEnabled(file);
  ButtonSearchFile->setEnabled(EditFileName->isEnabled());
}

void TLmxPrintPreviewDialog::UpdatePrinterLabels() {
  const QString name = QString::fromStdString(printer_.PrinterName());
  QString port;
  // The PDF printer is no system printer that QPrinterInfo could look up, so the folder of its
  // output file stands for the location: "/tmp/out.pdf" shows "/tmp". For a name the system does
  // not know, the location stays empty.
  if (name == QLatin1String(print::TPrinterStandIn::kPdfPrinter))
    port = QDir::toNativeSeparators(QFileInfo(QString::fromStdString(printer_.PdfFileName())).absolutePath());
  else
    port = QPrinterInfo::printerInfo(name).location();
  LabelPrinterName->setText(QStringLiteral("Name: ") + name);
  LabelPrinterPort->setText(QStringLiteral("Standort: ") + port);
}

void TLmxPrintPreviewDialog::SetupPrinter() {
  ui::TPrinterSettings settings;
  settings.PrinterName = QString::fromStdString(printer_.PrinterName());
  settings.Landscape = printer_.Orientation() == print::TPrinterOrientation::poLandscape;
  // settings carries the current values in and the user's choice out; on cancel the printer has
  // not been touched.
  if (!prompts_.PrinterSetup(settings)) return;
  try {
    // The name goes first; if it is refused, the orientation is not set either.
    printer_.SetPrinterName(settings.PrinterName.toStdString());
    printer_.SetOrientation(settings.Landscape ? print::TPrinterOrientation::poLandscape
                                               : print::TPrinterOrientation::poPortrait);
  } catch (const print::TPrinterError& e) {
    Refuse(prompts_, QString::fromLatin1(e.what()));
  }
  // Runs after a failure too, so the labels show what the printer really holds and not what was
  // asked for.
  UpdatePrinterLabels();
}

void TLmxPrintPreviewDialog::SearchFile() {
  ui::TFileDialogSpec request;
  request.Title = QStringLiteral("Öffnen");
  request.Filter = QStringLiteral("Windows-Text (*.txt)|*.txt|DOS-Text (*.txt)|*.txt|HTML (*.html)|*.html");
  // The index counts from 1 in the order of the filter string above: Windows text 1, DOS text 2,
  // HTML 3. Both text kinds use *.txt, so the extension alone could not tell them apart.
  request.FilterIndex = DosTextRadioButton->isChecked() ? 2 : HtmlRadioButton->isChecked() ? 3 : 1;
  request.FileName = EditFileName->text();
  const QStringList files = prompts_.OpenFiles(request, false);
  // A cancelled prompt gives an empty list and leaves the box alone. The radio buttons are not
  // changed by the file picked.
  if (!files.isEmpty()) EditFileName->setText(files.front());
}

bool TLmxPrintPreviewDialog::Confirm() {
  // The && keeps the file name from being completed or checked for the preview and the printer. On
  // false accept is not called, so the dialog stays open with its entries.
  if (GetTarget() == kTargetFile && !CheckOutputFile(prompts_, GetFileName(), true)) return false;
  accept();
  return true;
}

bool TLmxPrintPreviewDialog::Execute() { return exec() == QDialog::Accepted; }

// Runs on showing, so a choice made with Choose before Execute is replaced by the preview. The
// labels are read again because the printer may have changed since the constructor ran.
void TLmxPrintPreviewDialog::showEvent(QShowEvent* event) {
  UpdatePrinterLabels();
  RadioButtonPreview->setChecked(true);
  QDialog::showEvent(event);
}

}  // namespace cvd::reports
