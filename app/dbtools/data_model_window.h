// The data model window: one frame per table of the project with its
// columns, arranged in a grid, with the actions that open the index
// manager, ask the application for the table designer, the full-text
// wizard and a rename, rebuild a table, and open the table link dialog.
#pragma once

#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/base/qt_owner.h"
#include "app/base/standard_form.h"
#include "data/tools/data_model.h"
#include "platform/ui/core/prompt_service.h"

class QAction;
class QComboBox;
class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QScrollArea;
class QTreeWidget;

namespace cvd::dbtools {

class TIndexManagerFrm;

class TTableElementsFrm : public QFrame {
 public:
  explicit TTableElementsFrm(QWidget* parent = nullptr);
  void SetTable(data::TCvdTable* table);
  data::TCvdTable* Table() const { return table_; }
  void RefreshColumns();
  void SetCaption(const QString& caption);
  // The frame draws its title active or inactive.
  void SetActiveLook(bool active);
  bool ActiveLook() const { return active_; }
  std::function<void(TTableElementsFrm&)> OnActivate;
  std::function<void(TTableElementsFrm&)> OnListDblClick;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  data::TCvdTable* table_ = nullptr;
  bool active_ = false;
  QLabel* title_;
  QTreeWidget* list_;
};

class TLmxTableLinkDialog : public QDialog {
 public:
  TLmxTableLinkDialog(std::int32_t session, std::vector<data::TCvdTable*> tables, ui::IPromptService& prompts,
                      QWidget* parent = nullptr);
  tools::TTableLinkModel& Model() { return model_; }
  void ListClicked();
  void AddLink();
  void ReplaceLink();
  void RemoveLink();
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FillFields(QComboBox* table, QComboBox* fields);
  void ShowLinks();
  void Error(const std::string& text);

  tools::TTableLinkModel model_;
  ui::IPromptService& prompts_;
  QComboBox *tableA_, *tableB_, *fieldA_, *fieldB_;
  QListWidget* links_;
};

class TDataModelFrm : public app::TLmxStandardForm {
 public:
  using TTableEvent = std::function<void(TDataModelFrm& sender, const std::string& tableName)>;

  explicit TDataModelFrm(ui::IPromptService& prompts, QWidget* owner = nullptr);
  ~TDataModelFrm() override;

  data::TCvdDatabase* Database = nullptr;
  void SetTables(std::vector<data::TCvdTable*> tables) { tables_ = std::move(tables); }
  TTableEvent OnEditTableStructure, OnViewTableStructure, OnRenameTable, OnCreateFullTextIndex;
  std::function<void(TDataModelFrm& sender)> OnLinksChanged;
  // Runs a modal window; by default its exec().
  std::function<int(QDialog&)> RunModal = [](QDialog& dialog) { return dialog.exec(); };

  void RefreshTables();
  void LayoutFrames();
  void SelectFrame(TTableElementsFrm* frame);
  TTableElementsFrm* SelectedFrame() const { return selected_; }
  std::vector<TTableElementsFrm*> Frames() const;
  void RefreshTableFrame(const std::string& tableName);
  void ShowStaticLinks();
  QAction* Action(const char* name) const;
  // The idle update of the actions that need a frame.
  void UpdateActions();
  QWidget* GetStatusBar() const override { return statusBar_; }
  QWidget* GetToolBar() const override { return toolBar_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Execute(const char* action);
  void RepairTable();

  ui::IPromptService& prompts_;
  std::vector<data::TCvdTable*> tables_;
  TTableElementsFrm* selected_ = nullptr;
  QScrollArea* scroll_;
  QWidget* canvas_;
  QWidget *toolBar_, *statusBar_;
  QMenu* popup_;
  std::vector<QAction*> actions_;
  // The frames of the tables shown; a frame whose table went goes at once.
  // Last, so that the frames go while the rest of the window is whole.
  std::vector<app::TQtOwner<TTableElementsFrm>> frames_;
};

}  // namespace cvd::dbtools
