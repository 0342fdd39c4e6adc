// The table designer's windows over its presenter (data/tools): the dialog
// with the column list, the column and table pages, the progress in the
// status bar, and the confirmation dialog with the list of changes.
#pragma once

#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/tools/table_designer.h"
#include "platform/ui/core/prompt_service.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTreeWidget;

namespace cvd::dbtools {

// "Ändern der Tabelleneigenschaften": the changes, OK or Abbruch.
class TTableStructureDifferenceDlg : public QDialog {
 public:
  explicit TTableStructureDifferenceDlg(const std::vector<tools::TStructureChange>& changes, QWidget* parent = nullptr);
  QTreeWidget* List() const { return list_; }

 private:
  QTreeWidget* list_;
};

class TCvdTableDesignerWindow : public QDialog, private tools::ITableDesignerHost {
 public:
  explicit TCvdTableDesignerWindow(ui::IPromptService& prompts, QWidget* parent = nullptr);
  ~TCvdTableDesignerWindow() override;

  void SetTable(data::TCvdTable& table);
  void SetNewTable(bool flag);
  void SetReadOnly(bool flag);
  tools::TCvdTableDesigner& Designer() { return designer_; }

  // Shows the change list; by default the confirmation dialog, modally.
  std::function<bool(const std::vector<tools::TStructureChange>&)> OnConfirmChanges;

  // OK and Cancel as their buttons run them.
  void OkClicked();
  void CancelClicked();

 private:
  // ITableDesignerHost
  void ShowMessage(const std::string& text) override;
  bool AskYesNo(const std::string& text, bool warning) override;
  bool ConfirmChanges(const std::vector<tools::TStructureChange>& changes) override;
  void ShowProgress(const std::string& status, int percent) override;
  void SetBusy(bool busy) override;

  QWidget* BuildColumnPage();
  QWidget* BuildTablePage();
  void FillList();
  void ShowColumn();
  void ShowTable();
  void RowSelected();
  // Runs an edit of the column page; a refusal is shown and the page
  // shows the column as it is.
  void Edit(const std::function<void()>& edit);
  void Command(const std::function<void(tools::TCvdTableDesigner&)>& command);

  ui::IPromptService& prompts_;
  tools::TCvdTableDesigner designer_;
  bool filling_ = false;
  QTreeWidget* list_;
  QTabWidget* pages_;
  QPushButton *ok_, *cancel_;
  QProgressBar* progress_;
  QStatusBar* status_;
  QLabel* statusText_;
  // Column page.
  QWidget *stringPanel_, *numericPanel_, *floatPanel_, *enumPanel_, *linkPanel_, *autoIncPanel_, *calcPanel_;
  QLineEdit *nameEdit_, *sizeEdit_, *precisionEdit_, *calcEdit_;
  QComboBox *typeBox_, *linkedTableBox_, *indicationBox_;
  QCheckBox *nullableCheck_, *linkIndexCheck_, *uniqueCheck_;
  QPlainTextEdit* enumMemo_;
  QPushButton* fileButton_;
  // Table page.
  QLineEdit *databaseEdit_, *tableNameEdit_, *passwordEdit_, *keyEdit_, *langDriverEdit_;
  QComboBox* levelBox_;
};

}  // namespace cvd::dbtools
