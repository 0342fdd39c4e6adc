// The index dialogs' windows over their presenters (data/tools): the index
// manager with its list, tool bar and progress, and the definition dialog
// with its five pages.
#pragma once

#include <QtWidgets/QDialog>

#include <functional>
#include <string>

#include "data/tools/index_dialogs.h"
#include "platform/ui/core/prompt_service.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;

namespace cvd::dbtools {

class TIndexDefinitionDlg : public QDialog {
 public:
  explicit TIndexDefinitionDlg(tools::TIndexDefinition& definition, QWidget* parent = nullptr);
  // The model shown again, after the caller or a command changed it.
  void Refresh();
  void ShowPage(int index);
  void OkClicked();

 private:
  void Changed();
  tools::TIndexDefinition& model_;
  bool filling_ = false;
  QTabWidget* pages_;
  QWidget *hierarchicPage_, *calculatedPage_, *advancedPage_, *fulltextPage_;
  QLineEdit *nameEdit_, *expressionEdit_, *dicTableNameEdit_;
  QRadioButton *hierarchicButton_, *calcButton_, *fulltextButton_, *ascendingButton_, *descendingButton_;
  QCheckBox* uniqueCheck_;
  QListWidget *columnsList_, *definitionList_, *fulltextColumns_;
  QSpinBox *lengthEdit_, *keywordLengthEdit_;
  QLabel *lengthLabel_, *hintLabel_;
  QComboBox *capacityBox_, *dictionaryBox_;
  QPushButton* ok_;
};

class TIndexManagerFrm : public QDialog, private tools::IIndexManagerHost {
 public:
  explicit TIndexManagerFrm(ui::IPromptService& prompts, QWidget* parent = nullptr);
  void SetTable(data::TCvdTable& table);
  tools::TIndexManager& Manager() { return manager_; }
  // Shows the definition dialog; by default modally.
  std::function<bool(tools::TIndexDefinition&)> OnEditDefinition;

 private:
  void ShowMessage(const std::string& text) override;
  bool AskOkCancel(const std::string& text) override;
  bool EditDefinition(tools::TIndexDefinition& definition) override;
  void ShowProgress(const std::string& status, int percent) override;
  void SetBusy(bool busy) override;
  void FillList();

  ui::IPromptService& prompts_;
  tools::TIndexManager manager_;
  bool filling_ = false;
  QTreeWidget* list_;
  QLabel* statusText_;
  QProgressBar* progress_;
};

}  // namespace cvd::dbtools
