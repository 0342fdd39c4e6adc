// The report designer window: TLmxReportForm, the document window of one
// report of the project, and ThvReportDesigner, the report library's
// designer form with the application's additions: the inspector's
// adapters for the selection, the editors the adapters call, alignments,
// sizes and keyboard moves in the designer's unit, and the page designer's
// events hooked in front of the library's own.
//
// The window owns its report (frReport), the application's report over it
// (ThvReport) and the designer; it saves to the report file through a
// temporary file and a rename (ThvReport::SaveToFile), and asks to save a
// modified report before a preview, print or debug run, which it hands to
// OnRunReport.
//
// Modal dialogs run through RunModal (default: exec), which tests replace;
// message boxes, the colour and the file dialogs through the prompt service.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/standard_form.h"
#include "app/reports/component/hv_report.h"
#include "app/reports/designer/report_inspectable.h"
#include "platform/db/component.h"
#include "platform/report/view/designer_form.h"
#include "platform/ui/core/actions.h"
#include "platform/ui/core/menu_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QToolBar;
class QTreeWidget;

namespace cvd::db {
class TIndexDefs;
}
namespace cvd::os {
class TUserRegistry;
}
namespace cvd::data {
class TCvdTable;
}
namespace cvd::scripting {
class TCvdMelloModule;
class TCvdMelloScripting;
}  // namespace cvd::scripting
namespace cvd::ui {
class IPromptService;
class TInspectorGrid;
}  // namespace cvd::ui

namespace cvd::reports {

// One row of the window's action table.
struct TReportDesignerAction {
  std::string_view Name;
  std::string_view Caption;
  std::string_view Hint;
  std::string_view ShortCut = {};
};
std::span<const TReportDesignerAction> ReportDesignerActions();

// The registry key of the report library and the designer's defaults.
inline constexpr char kReportDesignerKey[] = "Software\\Halvorn\\CorvoDB Studio 4\\ReportDesigner";
void WriteReportDesignerDefaults(cvd::os::TUserRegistry& registry);

// The sort order list of the options dialog: (caption, detail).
struct TSortOrderEntry {
  std::string Caption;
  std::string Detail;
};
std::vector<TSortOrderEntry> SortOrderEntries(const cvd::db::TIndexDefs* indexes);
// The entry whose caption is SortOrder, case ignored; -1 for none.
int SortOrderIndex(const std::vector<TSortOrderEntry>& entries, const std::string& sortOrder);

// ----- the shared dialogs ----------------------------------------------------------------

// The expression assistant as the designer offers it: shown with Text, the
// edited formula after OK, nothing on Cancel.
using TReportAssistant = std::function<std::optional<QString>(const QString& text)>;

class TLmxReportExpressionDialog : public QDialog {
 public:
  explicit TLmxReportExpressionDialog(QWidget* parent = nullptr);
  QPlainTextEdit* Memo;
  QPushButton* AssistantButton;  // "Assistent": enabled while an assistant is set
  void SetExpression(const std::string& text);
  std::string GetExpression() const;
  // Bracketed: the memo is text with [expressions] in it, so the formula
  // goes in between brackets; else the memo is one expression.
  void SetAssistant(TReportAssistant assistant, bool bracketed);
  // The assistant over the selected text (its brackets dropped); its
  // formula replaces the selection.
  void RunAssistant();

 private:
  TReportAssistant assistant_;
  bool bracketed_ = false;
};

class TLmxReportOptionsDialog : public QDialog {
 public:
  explicit TLmxReportOptionsDialog(QWidget* parent = nullptr);
  QPlainTextEdit* Memo;        // "Selektion"
  QTreeWidget* SortOrderList;  // "Sortierung"
};

class TLmxEditorOptionsDialog : public QDialog {
 public:
  explicit TLmxEditorOptionsDialog(QWidget* parent = nullptr);
  QRadioButton* Grid4;
  QRadioButton* Grid8;
  QRadioButton* Grid18;
  QCheckBox* ShowGrid;
  QCheckBox* SnapToGrid;
  QRadioButton* UnitPixels;
  QRadioButton* UnitMillimetres;
  QRadioButton* UnitInches;
};

class TfrFormatDialog : public QDialog {
 public:
  explicit TfrFormatDialog(QWidget* parent = nullptr);
  QComboBox* Kind;       // the format's code
  QLineEdit* FormatText; // in use when not empty
};

// ----- the designer -------------------------------------------------------------------

class ThvReportDesigner : public cvd::report::TfrDesignerForm, public IfrDesignerLink {
 public:
  explicit ThvReportDesigner(QWidget* parent = nullptr);
  ~ThvReportDesigner() override;

  ThvReport* Report = nullptr;
  ui::IPromptService* Prompts = nullptr;
  std::function<bool(QDialog& dialog)> RunModal;
  // The application's expression assistant over the report's module with
  // its primary table (none: "Assistent" stays disabled).
  std::function<std::optional<QString>(scripting::TCvdMelloModule* module, data::TCvdTable* primary,
                                       const QString& text)>
      ExpressionAssistant;

  // The adapters of the selected objects, or the page's when none is.
  const std::vector<std::unique_ptr<TfrInspectable>>& Selection() const { return selection_; }
  std::function<void()> OnSelectionChanged;
  std::function<void()> OnObjectModified;
  // An object was just inserted (until the next mouse-up).
  bool Inserted = false;

  void HookPageEvents();
  void RebuildSelection();

  // The editors the adapters call.
  void EditDataField(TfrInspectable& sender, bool& changed);
  void EditGroupCondition(TfrInspectable& sender, bool& changed);
  void EditFillColor(TfrInspectable& sender, bool& changed);
  void EditFrameColor(TfrInspectable& sender, bool& changed);
  void EditDisplayFormat(TfrInspectable& sender, bool& changed);
  void LoadPicture(TfrInspectable& sender, bool& changed);

  void AlignLeft();
  void AlignTop();
  void AlignRight();
  void AlignBottom();
  void SizeWidthMax();
  void SizeWidthMin();
  void SizeHeightMax();
  void SizeHeightMin();
  // Every selected view moved by (Dx, Dy) and sized by (Dw, Dh), in the
  // designer's unit.
  void MoveAndSize(int dx, int dy, int dw, int dh);

  // IfrDesignerLink
  void ReportModified() override;
  std::vector<std::string> DataSetNames() const override;
  cvd::report::TfrPage* CurrentPage() const override { return Page(); }

 private:
  std::vector<TfrViewAsInspectable*> SelectedViews() const;
  template <class T>
  std::vector<T*> SelectedOf() const;
  void PageMouseDown(ui::TDesignMouse& mouse);
  void PageMouseUp(ui::TDesignMouse& mouse);
  void PageDragDrop(const ui::TDesignDrop& drop);
  bool Modal(QDialog& dialog);
  std::optional<std::string> AskExpression(const std::string& text, bool bracketed);

  std::function<void(ui::TDesignMouse&)> savedMouseDown_, savedMouseUp_;
  std::function<void(const ui::TDesignDrop&)> savedDrop_;
  std::vector<std::unique_ptr<TfrInspectable>> selection_;
};

// ----- the window ---------------------------------------------------------------------

class TLmxReportForm : public app::TLmxStandardForm {
 public:
  TLmxReportForm(ui::IPromptService& prompts, QWidget* owner = nullptr);
  ~TLmxReportForm() override;

  cvd::db::TComponent Owner;  // owns frReport and the report's data sets
  cvd::report::TfrReport* frReport;
  std::unique_ptr<ThvReport> HvReport;
  ThvReportDesigner* Designer;
  QToolBar* ToolBar;
  ui::TMenuModel MainMenu;
  ui::TActionList ActionList;
  // Modal dialogs (tests replace it); default: exec.
  std::function<bool(QDialog& dialog)> RunModal;
  // (window, preview, debug)
  std::function<void(TLmxReportForm& window, bool preview, bool debug)> OnRunReport;

  ui::TUiAction* Action(std::string_view name) const;
  void UpdateActions() { ActionList.UpdateAll(); }

  // From the frame.
  void CreateDataSets(const std::vector<cvd::db::TComponent*>& list);
  void SetPrimaryTable(const std::string& name);
  void LoadReport(const std::string& fileName);
  void SaveReport();
  // The report's module over the scripting session, with the primary
  // table's cursor first, then every other clone's.
  void SetScripting(cvd::scripting::TCvdMelloScripting* scripting);
  void SetInspector(ui::TInspectorGrid* inspector);

  // Standard form operations.
  QWidget* GetToolBar() const override;
  bool IsModified() const override;
  bool UsesDataSet(const cvd::db::TDataSet* dataSet) const override;
  void Save() override;
  void StoreConfiguration(app::TLmxFormConfiguration& config, bool openFlag) const override;

  // Commands. Cut, copy, paste and delete act on the inspector's in-place
  // editor while it has the focus.
  void EditCommand(std::string_view name);
  void SelectionChanged();
  void ObjectModified();
  void ReportOptions();
  void EditorOptions();
  // False when the run was refused (saving declined).
  bool RunReport(bool preview, bool debug);
  void ToggleDataFieldsPalette();
  void FillDataFieldsPalette();
  // Ctrl or Shift with an arrow key; false for other keys.
  bool MoveOrSizeSelection(int key, Qt::KeyboardModifiers modifiers);
  // The close question; false keeps the window.
  bool FormCloseQuery();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildActions();
  void BuildMenus();
  void RemoveObjectButtons();
  bool Modal(QDialog& dialog);

  ui::IPromptService& prompts_;
  std::vector<std::unique_ptr<ui::TUiAction>> actions_;
  // Not owned; it may go before the window.
  QPointer<ui::TInspectorGrid> inspector_;
  std::unique_ptr<ui::IInspectorSource> source_;
  // Designer's owner: it goes before the report it designs.
  std::unique_ptr<ThvReportDesigner> designer_;
};

}  // namespace cvd::reports
