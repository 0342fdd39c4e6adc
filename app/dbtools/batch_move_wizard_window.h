// The import/export wizard's window over its presenter (data/tools): five
// pages without tabs, moved through by the wizard's own buttons. Without a
// source of its caller's it imports from an ODBC data source, asking for
// its name, user and password.
#pragma once

#include <QtWidgets/QDialog>

#include <memory>

#include "data/tools/batch_move_wizard.h"
#include "platform/ui/core/prompt_service.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTreeWidget;

namespace cvd::dbtools {

class TCvdBatchMoveWizardForm : public QDialog, private tools::IBatchMoveWizardHost {
 public:
  explicit TCvdBatchMoveWizardForm(ui::IPromptService& prompts, tools::IExternalSource* external = nullptr,
                                   QWidget* parent = nullptr);
  void SetLinksAsNumbers(bool value) { wizard_.SetLinksAsNumbers(value); }
  void SetDirection(int direction);
  void SetDataSet(db::TDataSet& dataSet);
  tools::TBatchMoveWizard& Wizard() { return wizard_; }
  void Refresh();
  void NextClicked();
  void PrevClicked();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool AskYesNo(const std::string& text, const std::string& caption) override;
  void ShowMessage(const std::string& text) override;
  void ShowProgress(int percent) override;
  void TakeEdits();
  // The SQL statement editor over the source's tables; its statement
  // opens the source.
  void EditStatement();
  void Browse();

  ui::IPromptService& prompts_;
  // The source over another database when the caller brings none: an ODBC
  // data source named by the user.
  std::unique_ptr<tools::IExternalSource> ownSource_;
  tools::TBatchMoveWizard wizard_;
  bool filling_ = false;
  QStackedWidget* pages_;
  QRadioButton *exportButton_, *importButton_, *exportAll_, *exportFiltered_, *fileButton_, *externalButton_;
  QComboBox *fileType_, *quoteBox_, *separatorBox_, *charSetBox_, *indexBox_;
  QLineEdit *fileName_, *filterEdit_;
  QLabel *connectedLabel_, *statementLabel_, *previewLabel_;
  QPushButton *selectButton_, *sqlButton_, *browseButton_;
  QPlainTextEdit *sqlMemo_, *exportPreview_, *resultMemo_;
  QTreeWidget* importPreview_;
  QCheckBox *columnNames_, *recalcAutoInc_, *ignoreCase_, *wildcard_;
  QListWidget *targets_, *sources_;
  QRadioButton *sameName_, *samePosition_;
  std::vector<QRadioButton*> modes_;
  QProgressBar* progress_;
  QPushButton *prev_, *next_, *cancel_;
};

}  // namespace cvd::dbtools
