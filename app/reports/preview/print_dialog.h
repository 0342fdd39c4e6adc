// TLmxPrintPreviewDialog ("Drucken"): where a report's or job's output goes
// before it runs: the preview, the printer, or a Windows text, DOS text or
// HTML file. The frame sets the element's name and the last file, shows it
// modally and on OK reads the target, the file kind and the file name.
//
// It always opens with the preview chosen. The file name box and its
// browse button are enabled exactly while a file kind is chosen. OK with a
// file kind checks the file (CheckOutputFile) and stays open when it is
// refused or the user keeps an existing file.
#pragma once

#include <QtWidgets/QDialog>
#include <string>

#include "app/reports/preview/preview_logic.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace cvd::print {
class TPrinterStandIn;
}
namespace cvd::ui {
class IPromptService;
}

namespace cvd::reports {

// Whether output may go to FileName: its folder must exist and take new
// files, it must not be a folder, and an existing file must be writable;
// with AskReplace an existing file is replaced only when the user says Yes
// to "Die Datei "%s" existiert bereits. Soll sie ersetzt werden?". A
// refusal is shown in a box captioned "Fehler" and answers false.
bool CheckOutputFile(ui::IPromptService& prompts, const QString& fileName, bool askReplace);

class TLmxPrintPreviewDialog : public QDialog {
 public:
  // REQUIRES: Prompts and Printer outlive the dialog.
  TLmxPrintPreviewDialog(ui::IPromptService& prompts, print::TPrinterStandIn& printer, QWidget* parent = nullptr);
  ~TLmxPrintPreviewDialog() override;

  QLabel* LabelPrintWhat;
  QRadioButton* RadioButtonPreview;
  QRadioButton* RadioButtonPrinter;
  QRadioButton* WindowsTextRadioButton;
  QRadioButton* DosTextRadioButton;
  QRadioButton* HtmlRadioButton;
  QLabel* LabelPrinterName;
  QLabel* LabelPrinterPort;
  QPushButton* ButtonSetupPrinter;
  QLineEdit* EditFileName;
  QPushButton* ButtonSearchFile;
  QPushButton* ButtonOk;
  QPushButton* ButtonCancel;

  // "Drucken von " + Name.
  void SetWhat(const QString& name);
  void SetFileName(const QString& name);
  // The box's text, completed with ".txt" or ".html" when it has no
  // extension (the box then shows the completed name).
  QString GetFileName();
  int GetFileKind() const;
  int GetTarget() const;
  TPrintChoice Choice() const;
  void Choose(TPrintChoice choice);

  // "Name: " + the current printer, "Standort: " + where it prints.
  void UpdatePrinterLabels();
  void SetupPrinter();
  void SearchFile();
  // OK: checks a file target, then accepts; false when it stays open.
  bool Confirm();
  // Modal; true on OK.
  bool Execute();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ChoiceChanged();

  ui::IPromptService& prompts_;
  print::TPrinterStandIn& printer_;
};

}  // namespace cvd::reports
