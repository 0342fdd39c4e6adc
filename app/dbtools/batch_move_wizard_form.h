// The batch move wizard's window over its parts in data/tools: the data
// source, the text format with its preview, the column mapping, the mode
// with index and filter, and the transfer with its result, five pages of
// which only those that apply are shown.
#pragma once

#include <QtWidgets/QDialog>

#include <string>

#include "data/tools/batch_move_wizard.h"
#include "platform/ui/core/prompt_service.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace cvd::dbtools {

class TCvdBatchMoveWizardForm : public QDialog {
 public:
  explicit TCvdBatchMoveWizardForm(ui::IPromptService& prompts, QWidget* parent = nullptr);
  // 0 import only, 1 export only, 2 both (export chosen).
  void SetDirection(int direction);
  void SetDataSet(data::TCvdTable& table);
  void SetFileName(const std::string& engineName);
  void NextClicked();
  void PrevClicked();
  int Page() const;
  bool PageVisible(int page) const;
  bool IsSourceReady();
  tools::TColumnMapping& Mapping() { return mapping_; }

 private:
  void UpdatePages();
  void UpdateColumnLists();
  void UpdatePreview();
  void ShowMapping();
  bool Import() const;
  int FileType() const;
  tools::TTransferSettings Settings() const;
  void StartTransfer();

  ui::IPromptService& prompts_;
  data::TCvdTable* table_ = nullptr;
  tools::TColumnMapping mapping_;
  std::vector<std::string> sources_;
  std::string agreedName_;
  bool done_ = false;
  QStackedWidget* pages_;
  QRadioButton *exportButton_, *importButton_, *exportAll_, *exportFiltered_;
  QComboBox *fileType_, *quote_, *separator_, *charSet_;
  QLineEdit *fileName_, *filter_;
  QCheckBox *columnNames_, *recalcAutoInc_;
  QPlainTextEdit *exportPreview_, *result_;
  QListWidget *importPreview_, *targets_, *sourceList_, *indexes_;
  QRadioButton *sameName_, *samePosition_;
  QRadioButton* modes_[5];
  QProgressBar* progress_;
  QPushButton *prev_, *next_, *cancel_;
};

}  // namespace cvd::dbtools
