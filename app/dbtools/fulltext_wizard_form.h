// The full-text index wizard's window over its model (data/tools): five
// pages behind "< Zurück", "Weiter >" (on the last page "Ausführen") and
// "Abbrechen", with the two progress bars of the run.
#pragma once

#include <QtWidgets/QDialog>

#include "data/tools/fulltext_wizard.h"
#include "platform/ui/core/prompt_service.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;

namespace cvd::dbtools {

class TFxtPimbelForm : public QDialog, private tools::IFulltextWizardHost {
 public:
  explicit TFxtPimbelForm(ui::IPromptService& prompts, QWidget* parent = nullptr);
  // Fills the pages; false when the wizard must not be shown.
  bool Prepare(data::TCvdTable& table);
  tools::TFulltextWizard& Wizard() { return wizard_; }
  void NextClicked();
  void PrevClicked();

 private:
  void ShowMessage(const std::string& text) override;
  void ShowProgress(int phase, int percent) override;
  // The widgets' values into the model, and the model shown again.
  void Take();
  void Show();

  ui::IPromptService& prompts_;
  tools::TFulltextWizard wizard_;
  bool filling_ = false;
  QStackedWidget* pages_;
  QRadioButton *refreshButton_, *newButton_;
  QComboBox* relTables_;
  QLineEdit *tableEdit_, *fieldEdit_, *stopWordsEdit_, *upperLimitEdit_;
  QSpinBox* maxLength_;
  QCheckBox* unicode_;
  QLabel* unicodeInfo_;
  QListWidget *columns_, *ftFields_;
  QProgressBar *updateProgress_, *createProgress_;
  QPushButton *prev_, *next_;
};

}  // namespace cvd::dbtools
