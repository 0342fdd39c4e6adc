// The design window of one project form: the form's data window, embedded
// in the editor's edit area, is the design surface. The author selects,
// moves, sizes, aligns, adds (from the element palettes), deletes, copies
// and pastes its elements; the form model is rebuilt from the controls at
// every change and keeps a copy of the model before the latest change for
// a one-step undo; saving writes the form file through the data window.
//
// Hooks for the tools around it: OnMenuStructure opens the menu editor over
// the form model's filters (true when it changed them); OnPropertyEditor is
// the inspector's external editor of a property (true when it changed the
// control); OnGetMacroList/OnEditMacro reach the form's module.
#pragma once

#include <QtGui/QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/standard_form.h"
#include "app/forms/window/data_window.h"
#include "platform/ui/core/actions.h"
#include "platform/ui/core/menu_model.h"

class QDialog;
class QLineEdit;
class QMenu;
class QMenuBar;
class QScrollArea;
class QStatusBar;
class QTabWidget;
class QToolBar;

namespace cvd::forms {
class TLmxMask;
}
namespace cvd::controls {
class ILmxMaskControl;
class TLmxElementPalette;
}  // namespace cvd::controls
namespace cvd::scripting {
class TCvdMelloScripting;
}
namespace cvd::ui {
class TDesignSurface;
class TInspectorGrid;
class IInspectorSource;
}  // namespace cvd::ui

namespace cvd::formeditor {

// Marks the design surface (the data window): nothing ever moves it.
inline constexpr int32_t kSurfaceTag = 2542921;

// One row of the editor's action table.
struct TFormEditorAction {
  std::string_view Name;
  std::string_view Caption;
  std::string_view ShortCut;  // empty: none
  std::string_view Hint;
  int ImageIndex = -1;
};
std::span<const TFormEditorAction> FormEditorActions();

// The grid tile: (ScreenWidth div Step) * Step by (ScreenHeight div Step) *
// Step pixels of Back, with a dot of Dot at every multiple of Step (0 too).
QImage BuildGridTile(int screenWidth, int screenHeight, int step, QRgb back, QRgb dot);

class TLmxFormEditorForm : public app::TLmxStandardForm, public window::IDesignKeySink {
 public:
  explicit TLmxFormEditorForm(ui::IPromptService& prompts, ui::IClipboard& clipboard, QWidget* owner = nullptr);
  ~TLmxFormEditorForm() override;

  // The widget the frame opens the data window in (the edit area's inside).
  QWidget* EditAreaClient() const;
  QScrollArea* EditArea = nullptr;
  std::unique_ptr<ui::TDesignSurface> FormDesigner;
  window::TLmxDataWindow* DataWindow = nullptr;
  std::unique_ptr<forms::TLmxMask> UndoMask;
  bool DisplayGrid = false;
  QImage GridBitmap;
  // Not owned; set by the frame.
  scripting::TCvdMelloScripting* Scripting = nullptr;

  QToolBar* ToolBarFormEditor = nullptr;
  QStatusBar* FormEditorStatusBar = nullptr;
  QMenu* PopupMenu = nullptr;
  ui::TMenuModel MainMenu;
  ui::TActionList ActionList;
  // 20 x 20; the actions' image indexes refer to it.
  ui::TImageList ImageList{20, 20};
  ui::TUiAction* Action(std::string_view name) const;

  std::function<void(TLmxFormEditorForm&)> OnSaveForm;
  std::function<void(TLmxFormEditorForm&)> OnTestForm;
  std::function<void(TLmxFormEditorForm&, std::string& macroName)> OnEditMacro;
  std::function<void(TLmxFormEditorForm&, std::vector<std::string>& macros)> OnGetMacroList;
  std::function<bool(TLmxFormEditorForm&)> OnMenuStructure;
  std::function<bool(TLmxFormEditorForm&, controls::ILmxMaskControl& control, const std::string& property)>
      OnPropertyEditor;
  // A new element from a palette, placed at its point and parented, before
  // it joins the form: gives it the defaults of its kind.
  std::function<void(TLmxFormEditorForm&, controls::ILmxMaskControl& control)> OnPlaceNewElement;
  // Every element the surface designs (the form's own on attach and after
  // an undo, dropped and pasted ones as they join): hands it the tools'
  // callbacks (macro list, macro edit, expression and text editor).
  std::function<void(TLmxFormEditorForm&, controls::ILmxMaskControl& control)> OnPrepareElement;
  // Runs a modal dialog (the grid and the tab order dialog); the platform's
  // exec by default, tests answer for the user.
  std::function<int(QDialog&)> ExecDialog;

  // --- called by the frame
  void AttachDataWindow(window::TLmxDataWindow& dataWindow);
  // Binds the project window's inspector (null: none).
  void SetInspector(ui::TInspectorGrid* inspector);
  ui::TInspectorGrid* Inspector() const { return inspector_; }
  // Only the active editor's designer works (one designer at a time): a
  // resting one takes no mouse or keys and shows no grabs.
  void SetDesignerActive(bool active);
  bool DesignerActive() const;
  bool DesignKeyDown(QKeyEvent& event) override;
  // True when the key was taken.
  bool FormDesignerKeyDown(QKeyEvent& event);

  // --- the surface's state
  QWidget* Surface() const;
  bool Modified() const { return modified_; }
  void SetModified(bool flag);
  std::vector<controls::ILmxMaskControl*> SelectedControls() const;
  void SelectControl(controls::ILmxMaskControl& control, bool add = false);
  void SelectSurface();
  int GridStep() const;
  bool SnapToGrid() const;

  // --- the commands (what the actions run)
  void Undo();
  void AlignSelection(int horizontal, int vertical);
  void SizeSelection(int width, int height);
  void BringToFront();
  void SendToBack();
  void FindElement();
  void SelectAll();
  // While the inspector's in-place editor has the focus, delete, copy,
  // cut and paste work on its text instead of on the elements.
  void DeleteSelection();
  void CopySelection();
  void CutSelection();
  // False when the clipboard held no text of ours or a block was refused
  // (said in a message box, the form unchanged).
  bool Paste();
  // Drops the palette's selected entry at Pos of Target (the surface, a
  // tab sheet or an element); the new control, null when none.
  controls::ILmxMaskControl* DropPaletteEntry(const controls::TLmxElementPalette& palette, QWidget* target,
                                              QPoint pos);
  void NewPage();
  void EditTabOrder();
  void EditGridOptions();
  void EditMenuStructure();
  void TestForm();
  void GotoPage(int delta);
  // The inspector changed the selected control.
  void PropertyEdited();

  // The container of Select all and of a paste.
  QWidget* SelectAllContainer() const;
  QWidget* PasteTarget() const;
  // Paints the grid tile behind the surface while DisplayGrid is on.
  void PaintGrid(QPainter& painter, const QRect& area) const;
  void BuildGridBitmap();

  // --- the standard form
  QWidget* GetStatusBar() const override;
  QWidget* GetToolBar() const override;
  bool IsModified() const override { return modified_; }
  bool UsesDataSet(const db::TDataSet* dataSet) const override;
  void Save() override;
  void StoreConfiguration(app::TLmxFormConfiguration& config, bool openFlag) const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildActions();
  void UpdateActions();
  void PrepareForDesign(controls::ILmxMaskControl& control);
  void PrepareAllForDesign();
  void InsertControl(controls::ILmxMaskControl& control, QWidget& parent);
  void ChangeOrder(bool toFront);
  void ApplyTabOrder(const std::vector<controls::ILmxMaskControl*>& order);
  std::string UniqueName(const std::string& name) const;
  void SelectionChanged();
  void LoadGridSettings();
  void FormCloseQuery(bool& canClose);
  int RunDialog(QDialog& dialog);
  controls::ILmxMaskControl* MaskOf(QWidget* widget) const;
  // The inspector's in-place text field while it has the focus, else null.
  QLineEdit* InspectorTextEditor() const;

  ui::IPromptService& prompts_;
  ui::IClipboard& clipboard_;
  QWidget* editClient_ = nullptr;
  QMenuBar* menuBar_ = nullptr;
  std::vector<std::unique_ptr<ui::TUiAction>> actions_;
  bool modified_ = false;
  ui::TInspectorGrid* inspector_ = nullptr;
  std::unique_ptr<ui::IInspectorSource> inspectorSource_;
};

}  // namespace cvd::formeditor
