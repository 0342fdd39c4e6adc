// The working copies of the menu editor, without widgets: the commands of
// the data window's standard user-mode menu (their paths, "&" removed, the
// form's macros after them), the tree of menu items, the tool buttons and
// the accelerators, loaded from the standard menu and tool bar or from the
// form's three filters, checked value by value as the inspectors hand them
// over, and written back into the filters when the author confirms.
//
// Each of the three keeps a "standard" flag: while it is set the filter is
// written in its no-filter state and the data window keeps its built-in
// menu, tool bar or keys.
//
// Warnings go to the prompt service as message boxes; a refused value
// leaves the entry as it was.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QImage>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/base/menu_utils.h"
#include "app/model/form/menu_filter.h"
#include "platform/ui/core/keyboard.h"
#include "platform/ui/core/menu_model.h"
#include "platform/ui/design/inspector_source.h"

namespace cvd::ui {
class IPromptService;
}

namespace cvd::menuedit {

inline const QString kRootCaption = QStringLiteral("Hauptmenü");
inline const QString kNewMenuItem = QStringLiteral("Neuer Menüpunkt");
inline const QString kNewToolButton = QStringLiteral("Neuer Schalter");
inline const QString kNewAccelerator = QStringLiteral("Neues Tastenkürzel");
inline const QString kSeparatorText = QStringLiteral("Separator");

struct TMenuItemTreeNode {
  QString Caption;
  QString Command;
  TMenuItemTreeNode* Parent = nullptr;
  std::vector<std::unique_ptr<TMenuItemTreeNode>> Children;

  TMenuItemTreeNode* AddChild(const QString& caption, const QString& command, size_t at);
  TMenuItemTreeNode* AddChild(const QString& caption, const QString& command) {
    return AddChild(caption, command, Children.size());
  }
  size_t IndexInParent() const;
};

struct TToolButtonListEntry {
  QString Command;
  QImage Image;  // null: none; drawn with its fuchsia background left out
  app::TToolButtonStyle Style = app::TToolButtonStyle::Button;
  // A new entry shows "Neuer Schalter" until its command or style is set.
  QString Text;
};

// Shift state bits as the entry keeps them.
inline constexpr uint8_t kAccelEntryShift = 1;
inline constexpr uint8_t kAccelEntryAlt = 2;
inline constexpr uint8_t kAccelEntryCtrl = 4;

struct TAccelListEntry {
  QString Command;
  uint16_t Key = 0;  // a virtual-key code; 0: none
  uint8_t Shift = 0;
  QString Text;  // shown until the entry has a shortcut text

  ui::TShortCut ShortCut() const;
  void SetShortCut(ui::TShortCut shortcut);
  QString ShortCutText() const { return ui::ShortCutToText(ShortCut()); }
  // The key alone, without modifiers.
  QString KeyText() const { return ui::ShortCutToText(static_cast<ui::TShortCut>(Key & 0xFF)); }
};

// The key list of the accelerator inspector: 0–9, A–Z, F1–F12, the keys
// 222, 192 and 186, Escape, Home, End, Page Up, Page Down.
QStringList AcceleratorKeyList();

// The command text of a menu path: captions from the top down without "&",
// joined by "/".
QString CommandPath(const QStringList& captions);

class TMenuEditModel {
 public:
  explicit TMenuEditModel(ui::IPromptService& prompts);
  ~TMenuEditModel();

  // --- set up by the form editor, in this order (none is owned)
  void SetStandardMenu(const ui::TMenuModel* menu);
  void SetStandardToolBar(const app::TToolBarModel* toolBar) { standardToolBar_ = toolBar; }
  void SetMenuFilter(forms::TMenuFilter* filter) { menuFilter_ = filter; }
  void SetToolBarFilter(forms::TToolbarFilter* filter) { toolBarFilter_ = filter; }
  void SetAccelFilter(forms::TAccelFilter* filter) { accelFilter_ = filter; }
  void AddMacro(const QString& name);
  // Loads the three working copies (the dialog's show).
  void Load();

  const QStringList& Commands() const { return commands_; }
  const QStringList& Macros() const { return macros_; }
  // The line of Command in Commands, ignoring letter case; -1 when none.
  int FindCommand(const QString& command) const;
  // The standard item of a command line; null for a macro.
  const ui::TMenuItem* CommandItem(int line) const;

  // --- the tree
  TMenuItemTreeNode& Root() { return *root_; }
  TMenuItemTreeNode* Selected() const { return selected_; }
  void Select(TMenuItemTreeNode* node) { selected_ = node; }
  // Each answers the new node, or null when the selection does not allow it.
  TMenuItemTreeNode* AppendNode();
  TMenuItemTreeNode* AddChildNode();
  TMenuItemTreeNode* InsertNode();
  // Never the root; false when nothing was removed.
  bool DeleteNode();
  void StandardMenu();
  // The value as the inspector shows it and the checked assignment.
  ui::TInspectorSetResult SetNodeValue(TMenuItemTreeNode& node, const QString& property, const QString& value);

  // --- the tool bar
  std::vector<std::unique_ptr<TToolButtonListEntry>>& ToolButtons() { return toolButtons_; }
  int SelectedToolButton() const { return selectedToolButton_; }
  void SelectToolButton(int index) { selectedToolButton_ = index; }
  int AppendToolButton();
  int InsertToolButton();
  bool DeleteToolButton();
  void StandardToolBar();
  ui::TInspectorSetResult SetToolButtonValue(TToolButtonListEntry& entry, const QString& property,
                                             const QString& value);
  // The picture file's image into Entry; false when the file is no picture.
  bool LoadToolButtonImage(TToolButtonListEntry& entry, const QString& fileName);
  static QString LineText(const TToolButtonListEntry& entry);

  // --- the accelerators
  std::vector<std::unique_ptr<TAccelListEntry>>& Accelerators() { return accelerators_; }
  int SelectedAccelerator() const { return selectedAccelerator_; }
  void SelectAccelerator(int index) { selectedAccelerator_ = index; }
  int AppendAccelerator();
  int InsertAccelerator();
  bool DeleteAccelerator();
  void StandardAccelerators();
  ui::TInspectorSetResult SetAcceleratorValue(TAccelListEntry& entry, const QString& property,
                                              const QString& value);
  static QString LineText(const TAccelListEntry& entry);

  // The closing check: true when no two accelerators share a shortcut;
  // otherwise the later entry of the first pair is selected and the error
  // shown.
  bool CheckAccelerators();

  bool MenuStandard = true;
  bool ToolBarStandard = true;
  bool AccelStandard = true;

  // --- writing back (each filter is cleared first)
  void SaveMenuFilter();
  void SaveToolBarFilter();
  void SaveAccelFilter();

  // The menu of the preview: one item per node below the root.
  ui::TMenuModel PreviewMenu() const;
  const app::TToolBarModel* StandardToolBarModel() const { return standardToolBar_; }

 private:
  QString ItemCaption(const ui::TMenuItem& item) const;
  QString CommandOfItem(const ui::TMenuItem* item) const;
  QString CommandOfTag(int tag) const;
  // The command a filter's entry names: a user command's own text, else
  // the standard command of the id.
  QString FilterCommand(int id, const std::string& actionText) const;
  // The last item (pre-order) with that Tag; null when none.
  const ui::TMenuItem* ItemOfTag(int tag) const;
  QString CommandOfAction(const ui::TUiAction* action) const;
  QImage StandardButtonImage(const app::TToolButtonModel& button) const;
  void LoadMenuFromStandard();
  void LoadMenuFromFilter(const forms::TMenuFilter& filter, TMenuItemTreeNode& under);
  void LoadToolBarFromStandard();
  void LoadToolBarFromFilter();
  void LoadAcceleratorsFromStandard();
  void LoadAcceleratorsFromFilter();
  void SaveNodes(const TMenuItemTreeNode& node, forms::TMenuFilter& into);
  void Warn(const QString& text, const char* caption = "Warnung");
  ui::TInspectorSetResult Refuse(const QString& first, const QString& property, const QString& value);
  bool HasSiblingCaption(const TMenuItemTreeNode& node, const QString& caption) const;

  ui::IPromptService& prompts_;
  const ui::TMenuModel* standardMenu_ = nullptr;
  const app::TToolBarModel* standardToolBar_ = nullptr;
  forms::TMenuFilter* menuFilter_ = nullptr;
  forms::TToolbarFilter* toolBarFilter_ = nullptr;
  forms::TAccelFilter* accelFilter_ = nullptr;

  QStringList commands_;
  std::vector<const ui::TMenuItem*> commandItems_;  // parallel to commands_; null for macros
  QStringList macros_;
  // Every item of the standard menu with its command text.
  std::vector<std::pair<const ui::TMenuItem*, QString>> paths_;

  std::unique_ptr<TMenuItemTreeNode> root_;
  TMenuItemTreeNode* selected_ = nullptr;
  std::vector<std::unique_ptr<TToolButtonListEntry>> toolButtons_;
  int selectedToolButton_ = -1;
  std::vector<std::unique_ptr<TAccelListEntry>> accelerators_;
  int selectedAccelerator_ = -1;
};

// The three inspectors' objects: each shows the selected entry of the
// model (none: no rows) and hands new values to the model's checks.
class TMenuEditInspectorSource : public ui::IInspectorSource {
 public:
  // Rows take plain values unless a source says otherwise.
  bool ReadOnly(const QString&) const override { return false; }
  bool ExternalEditorEnabled(const QString&) const override { return false; }
  bool CallEditor(const QString&, bool&) override { return false; }

 protected:
  explicit TMenuEditInspectorSource(TMenuEditModel& model) : model_(model) {}
  TMenuEditModel& model_;
};

class TMenuNodeInspectorSource : public TMenuEditInspectorSource {
 public:
  explicit TMenuNodeInspectorSource(TMenuEditModel& model) : TMenuEditInspectorSource(model) {}
  QStringList Properties() const override;
  QString Caption(const QString& property) const override;
  QString Value(const QString& property) const override;
  ui::TButtonType ButtonType(const QString& property) const override;
  QStringList ValuesList(const QString& property) const override;
  ui::TInspectorSetResult SetValue(const QString& property, const QString& value) override;
};

class TToolButtonInspectorSource : public TMenuEditInspectorSource {
 public:
  TToolButtonInspectorSource(TMenuEditModel& model, ui::IPromptService& prompts)
      : TMenuEditInspectorSource(model), prompts_(prompts) {}
  QStringList Properties() const override;
  QString Caption(const QString& property) const override;
  QString Value(const QString& property) const override;
  ui::TButtonType ButtonType(const QString& property) const override;
  QStringList ValuesList(const QString& property) const override;
  bool ReadOnly(const QString& property) const override;
  bool ExternalEditorEnabled(const QString& property) const override;
  // Image: the open-picture dialog for bitmaps.
  bool CallEditor(const QString& property, bool& enableDefault) override;
  ui::TInspectorSetResult SetValue(const QString& property, const QString& value) override;

 private:
  TToolButtonListEntry* Entry() const;
  ui::IPromptService& prompts_;
};

class TAcceleratorInspectorSource : public TMenuEditInspectorSource {
 public:
  explicit TAcceleratorInspectorSource(TMenuEditModel& model) : TMenuEditInspectorSource(model) {}
  QStringList Properties() const override;
  QString Caption(const QString& property) const override;
  QString Value(const QString& property) const override;
  ui::TButtonType ButtonType(const QString& property) const override;
  QStringList ValuesList(const QString& property) const override;
  ui::TInspectorSetResult SetValue(const QString& property, const QString& value) override;

 private:
  TAccelListEntry* Entry() const;
};

}  // namespace cvd::menuedit
