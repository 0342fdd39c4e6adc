// TLmxMenuEditForm, "CorvoDB Menü Designer": the modal dialog in which the
// author designs what menu, tool bar and accelerators a form shows when it
// runs as a data window in user mode. Three pages (menu tree, tool buttons,
// accelerators), each with an inspector over the selected entry; the
// working copies and their checks are the TMenuEditModel below it.
//
// The form editor's use, in this order (EditMenuStructure below does it):
//   TLmxMenuEditForm dialog(prompts, parent);
//   dialog.SetStandardMenu(&window.Resource().UserModeMenuStandard);
//   dialog.SetStandardToolBar(&window.Resource().UserModeToolBarStandardModel);
//   dialog.SetMenuFilter(&mask.MenuFilter);
//   dialog.SetToolBarFilter(&mask.ToolbarFilter);
//   dialog.SetAccelFilter(&mask.AccelFilter);
//   dialog.SetShowSortOrderList(mask.ToolbarFlag != 0);
//   for (name : procedures) dialog.AddMacro(name);
//   if (dialog.Execute()) { filters written; read ShowSortOrderList() }
#pragma once

#include <QtWidgets/QDialog>
#include <QtWidgets/QStyledItemDelegate>
#include <memory>

#include "app/forms/design_tools/menu_edit_model.h"

class QCheckBox;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace cvd::ui {
class TInspectorGrid;
}

namespace cvd::forms {
class TLmxMask;
}

namespace cvd::menuedit {

inline constexpr int kToolBarItemHeight = 27;

// Paints a tool-button line: a raised button face with the entry's image
// inside, then the text (separators show only their text).
class TToolBarListDelegate : public QStyledItemDelegate {
 public:
  explicit TToolBarListDelegate(TMenuEditModel& model, QObject* parent = nullptr)
      : QStyledItemDelegate(parent), model_(model) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  TMenuEditModel& model_;
};

// The image's place inside a tool-button square of an item ItemHeight
// high: its size (each side at most ItemHeight - 4 and odd) and its offset
// from the frame's inner corner.
QRect ToolBarImageRect(QSize image, int itemHeight);

class TLmxMenuEditForm : public QDialog {
 public:
  TLmxMenuEditForm(ui::IPromptService& prompts, QWidget* parent = nullptr);
  ~TLmxMenuEditForm() override;

  void SetStandardMenu(const ui::TMenuModel* menu) { model_.SetStandardMenu(menu); }
  void SetStandardToolBar(const app::TToolBarModel* toolBar) { model_.SetStandardToolBar(toolBar); }
  void SetMenuFilter(forms::TMenuFilter* filter) { model_.SetMenuFilter(filter); }
  void SetToolBarFilter(forms::TToolbarFilter* filter) { model_.SetToolBarFilter(filter); }
  void SetAccelFilter(forms::TAccelFilter* filter) { model_.SetAccelFilter(filter); }
  void SetShowSortOrderList(bool show);
  bool ShowSortOrderList() const;
  void AddMacro(const QString& name) { model_.AddMacro(name); }

  // Loads the working copies and fills the pages (what showing does).
  void LoadAll();
  // Loads, runs modally; on OK writes the three filters back. True on OK.
  bool Execute();
  // The OK button: checks the accelerators; true when the dialog may close.
  bool Confirm();
  void SaveMenuFilter() { model_.SaveMenuFilter(); }
  void SaveToolBarFilter() { model_.SaveToolBarFilter(); }
  void SaveAccelFilter() { model_.SaveAccelFilter(); }

  // The preview window ("Vorschau"): made, not shown.
  std::unique_ptr<QDialog> MakePreview();

  TMenuEditModel& Model() { return model_; }
  QTabWidget& Pages() const { return *pages_; }
  QTreeWidget& MenuTree() const { return *tree_; }
  QListWidget& ToolBarList() const { return *toolBarList_; }
  QListWidget& AcceleratorList() const { return *accelList_; }
  ui::TInspectorGrid& MenuItemInspector() const { return *menuInspector_; }
  ui::TInspectorGrid& ToolButtonInspector() const { return *toolInspector_; }
  ui::TInspectorGrid& AcceleratorInspector() const { return *accelInspector_; }

  // The page buttons and pop-up commands, as the buttons run them.
  void MenuAppend();
  void MenuAddChild();
  void MenuInsert();
  void MenuDelete();
  void MenuStandard();
  void ToolAppend();
  void ToolInsert();
  void ToolDelete();
  void ToolStandard();
  void AccelAppend();
  void AccelInsert();
  void AccelDelete();
  void AccelStandard();

 private:
  QWidget* BuildMenuPage();
  QWidget* BuildToolBarPage();
  QWidget* BuildAcceleratorPage();
  void FillTree();
  void FillToolBarList();
  void FillAcceleratorList();

  ui::IPromptService& prompts_;
  TMenuEditModel model_;
  TMenuNodeInspectorSource menuSource_;
  TToolButtonInspectorSource toolSource_;
  TAcceleratorInspectorSource accelSource_;
  QTabWidget* pages_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QListWidget* toolBarList_ = nullptr;
  QListWidget* accelList_ = nullptr;
  QCheckBox* sortOrderCheck_ = nullptr;
  ui::TInspectorGrid* menuInspector_ = nullptr;
  ui::TInspectorGrid* toolInspector_ = nullptr;
  ui::TInspectorGrid* accelInspector_ = nullptr;
  bool confirmed_ = false;
  bool filling_ = false;
};

// The form editor's "Menüstruktur": the dialog over the data window's
// standard user-mode menu and tool bar, the form model's three filters,
// its show-sort-order flag and the form's macros (the macro list without
// its three fixed entries). True when confirmed: the filters and the flag
// are written back.
bool EditMenuStructure(ui::IPromptService& prompts, QWidget* parent, const ui::TMenuModel& standardMenu,
                       const app::TToolBarModel& standardToolBar, forms::TLmxMask& mask, const QStringList& macros);

}  // namespace cvd::menuedit
