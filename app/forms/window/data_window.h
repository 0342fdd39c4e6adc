// TLmxDataWindow: one project form shown over one table, an MDI child of
// the main frame (or, embedded, a child control of the form editor). It
// owns the form model read from the form file, one run-time control per
// element (made by the control factory), the table, the data controller,
// the form's module and the data sets of grids that show other tables.
// The rules it follows (the record modes, posting a record, its keys, its
// pages, the record commands' states) are its presenter's
// (presenter/window_presenter.h); the window is the presenter's view.
//
// Lifecycle (the opener drives it):
//   constructed (hidden) -> SetDataSet, SetRights, LoadForm (read the form
//   file, build the controls) -> OpenDataSets -> AttachDataSetEvents,
//   RunOnOpen -> in use -> close asked (refused during a modal run; in
//   user mode only with AllowClose; an open record is posted first and a
//   refused post keeps the window open) -> closing (OnClose procedure,
//   events off, data sets closed) -> destroyed (controls first, then the
//   data sources, data sets, module, model and controller).
//
// The window asks the frame for its services through TDataWindowHooks; an
// unassigned hook is skipped. The table tools (import, export, statistics,
// usage, structure) come from TDataWindowTools; while one is not assigned
// its command says so instead of doing nothing.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "app/base/menu_utils.h"
#include "app/base/qt_owner.h"
#include "app/base/standard_form.h"
#include "app/forms/window/data_controller.h"
#include "app/forms/window/data_window_resource.h"
#include "app/forms/window/form_rules.h"
#include "app/forms/window/record_commands.h"
#include "app/forms/window/record_presenter.h"
#include "platform/ui/core/application.h"
#include "platform/db/data_link.h"
#include "platform/ui/core/modal_loop.h"

struct ScriptFunctionDecl;
namespace cvd {
struct TUserStack;
}
class QContextMenuEvent;
class QKeyEvent;
class QScrollArea;
class QTableView;

namespace cvd::controls {
class TLmxDataGrid;
class ILmxMaskControl;
class TLmxControls;
class TLmxFormulaLabel;
class TLmxPageControl;
class TLmxTimer;
}  // namespace cvd::controls
namespace cvd::data {
class ECorvoDBExpressionError;
class TCvdDataSet;
class TCvdTable;
}  // namespace cvd::data
namespace cvd::forms {
class TLmxMask;
class TLmxMaskPage;
}  // namespace cvd::forms
namespace cvd::scripting {
class TCvdMelloModule;
}
namespace cvd::ui {
class IClipboard;
class IPromptService;
class TDataSetTableModel;
}  // namespace cvd::ui

namespace cvd::window {

class TLmxDataWindow;
class TLmxSearchCommands;
class TLmxWindowMacros;

// The frame's services, in slot order. The form's procedures (open, close,
// enter, leave, a control's exit or double-click action) are run through
// OnRunMacro by name; OnUserAction starts out running its text the same way.
// A modal run of a linked table's form that a window asks the frame for:
// the form (empty: the table's first), the run's mode and comment, and what
// the run starts with. Master, when set, makes the run show the records
// linked to the asking window's record (new ones are linked to it).
struct TLinkedFormRequest {
  int Mode = 0;
  std::string Table, Form, Caption, Link, Filter, IndexName, LinkText;
  db::TDataSource* Master = nullptr;
  std::int32_t StartRecord = 0;      // record number shown first; 0 none
  std::vector<std::int32_t> Marked;  // records marked when the run starts
  bool WantAutoInc = false;
};

struct TDataWindowHooks {
  // Runs the linked table's form modally; Ids: what the run chose.
  std::function<void(TLmxDataWindow&, const TLinkedFormRequest&, std::vector<std::int32_t>& ids)>
      OnOpenLinkedForm;
  // Runs a form of the table modally to choose records (a lookup); false
  // when no run took place.
  std::function<bool(TLmxDataWindow&, const TLinkedFormRequest&, std::vector<std::int32_t>& ids)>
      OnChooseRecords;
  std::function<void(TLmxDataWindow&, const std::string& action)> OnUserAction;
  std::function<void(TLmxDataWindow&, const std::string& macroName)> OnRunMacro;
  std::function<void(TLmxDataWindow&, scripting::TCvdMelloModule&)> OnModuleReady;
  std::function<void(TLmxDataWindow&)> OnDisableOtherWindows;
  std::function<void(TLmxDataWindow&)> OnEnableOtherWindows;
  // A new data set of the project table TableName (closed), or null.
  std::function<std::unique_ptr<data::TCvdTable>(TLmxDataWindow&, const std::string& tableName)>
      OnGetModuleTable;
  std::function<void(TLmxDataWindow&, std::vector<std::string>& macros)> OnGetMacroList;
  std::function<bool(TLmxDataWindow&, std::string& macroName)> OnNewMacro;
  std::function<void(TLmxDataWindow&)> OnShowSettings;
  std::function<void(TLmxDataWindow&)> OnSetupPrinter;
  std::function<void(TLmxDataWindow&, const std::string& caption, scripting::TCvdMelloModule&)>
      OnPrintJob;
  std::function<void(TLmxDataWindow&, const std::string& number)> OnDial;
  std::function<void(TLmxDataWindow&)> OnShowInfo;
  std::function<void(TLmxDataWindow&)> OnShowProductInfo;
};

// The table tools of the window's commands.
struct TDataWindowTools {
  std::function<void(TLmxDataWindow&)> ImportRecords;
  std::function<void(TLmxDataWindow&)> ExportRecords;
  std::function<void(TLmxDataWindow&)> ShowStatistics;
  std::function<void(TLmxDataWindow&)> ShowUsage;
  std::function<void(TLmxDataWindow&)> ShowTableStructure;
  // The field list dialog over the window's data set: the chosen field
  // names in list order, nothing on Cancel. Without it every field counts.
  std::function<std::optional<std::vector<std::string>>(TLmxDataWindow&)> ChooseFields;
};

// What a command says while its tool is not there.
extern const char* const kNotAvailableText;

// The form editor's designer takes the keys of an embedded window.
class IDesignKeySink {
 public:
  virtual ~IDesignKeySink() = default;
  // True when the designer took the key.
  virtual bool DesignKeyDown(QKeyEvent& event) = 0;
};

// Four navigation targets; "set" when any is not 0.
struct TLmxTabTarget {
  std::int32_t Forward = 0, Backward = 0, PageForward = 0, PageBackward = 0;
  bool IsSet() const {
    return Forward != 0 || Backward != 0 || PageForward != 0 || PageBackward != 0;
  }
  void Clear() { *this = {}; }
};

// The services every data window uses; they outlive it.
struct TDataWindowEnv {
  controls::TLmxControls& Unit;
  ui::IPromptService& Prompts;
  ui::IClipboard& Clipboard;
  // Receives the window's posted messages (close, close all, arrange).
  QObject* MainForm = nullptr;
};

// The posted message numbers of the window commands.
inline constexpr int kMsgCloseAllWindows = 0x0400 + 2;
inline constexpr int kMsgCloseWindow = 0x0400 + 3;
inline constexpr int kMsgMdiTile = 0x0226;
inline constexpr int kMsgMdiCascade = 0x0227;
inline constexpr int kMsgMdiIconArrange = 0x0228;

class TLmxDataWindow : public app::TLmxStandardForm,
                       public ILmxDataWindowLink,
                       private IDataWindowView {
  // First: the modes, runs and pages, which the presenter decides over
  // and the fields below refer to.
  TWindowState state_;

 public:
  // Owner: a windowed owner makes the window its child.
  explicit TLmxDataWindow(const TDataWindowEnv& env, QWidget* owner = nullptr);
  // The form editor's window: a child of ParentControl at (10, 10).
  static TLmxDataWindow* CreateEmbedded(const TDataWindowEnv& env, QWidget* parentControl);
  ~TLmxDataWindow() override;

  // --- state
  bool Embedded() const { return embedded_; }
  const std::string& FormFileName() const { return formFileName_; }
  forms::TLmxMask& Mask() const { return *mask_; }
  controls::TLmxControls& Unit() const { return env_.Unit; }
  int FormVersion() const { return formVersion_; }
  controls::TLmxPageControl* PageControl() const { return pageControl_.get(); }
  scripting::TCvdMelloModule& Module() const { return *module_; }
  data::TCvdTable* DataSet() const { return dataSet_.get(); }
  db::TDataSource& DataSource() { return dataSource_; }
  std::uint8_t Rights() const { return rights_; }
  std::int32_t ModuleId = 0;
  std::string ObjectName;
  ui::IPromptService& Prompts() const { return env_.Prompts; }
  // REQUIRES: a data set was set.
  TLmxDataController& DataController() const { return *controller_; }
  const std::vector<std::unique_ptr<data::TCvdTable>>& LinkedDataSets() const {
    return linkedDataSets_;
  }
  const std::vector<controls::ILmxMaskControl*>& Controls() const { return controls_; }
  const std::vector<controls::TLmxFormulaLabel*>& FormulaLabels() const { return formulaLabels_; }
  // The frame's project tables (not owned).
  std::vector<data::TCvdTable*> ProjectTables;
  bool& FormView = state_.FormView;
  int& TablePage = state_.TablePage;
  int& FormPage = state_.FormPage;
  // The end-of-table state noted by a refresh; the record being posted was
  // modified.
  bool& EofAtRefresh = state_.EofAtRefresh;
  bool& RecordModified = state_.RecordModified;
  bool EditMode() const { return state_.EditMode; }
  bool AppendMode() const { return state_.AppendMode; }
  std::uint8_t& NavigationKey = state_.NavigationKey;
  TLmxTabTarget TabTarget;
  // 0 none, 1 a modal run is active, 2 it ended.
  std::uint8_t& ModalState = state_.ModalState;
  std::uint8_t& ModalMode = state_.ModalMode;
  std::int32_t& ModalResultCode = state_.ModalResultCode;
  bool AllowClose() const { return allowClose_; }
  bool ShowPanel = true;
  bool FormContext = false;
  std::string LookupTable, LookupKey, LinkText, LastSearchIndex;
  TDataWindowHooks Hooks;
  TDataWindowTools Tools;
  // Installed by the form editor for an embedded window; not owned.
  IDesignKeySink* DesignKeySink = nullptr;
  // One line per element that could not be shown as asked.
  const std::vector<std::string>& FormErrors() const { return formErrors_; }

  // --- the resource and the record commands
  const TDataWindowActions& Actions() const { return actions_; }
  cvd::ui::TUiAction& Action(std::string_view name) const;
  const TDataWindowResource& Resource() const { return resource_; }
  // For a window that adds commands of its own to the menus; the shown
  // menu is realized again by RealizeMenu.
  TDataWindowResource& EditableResource() { return resource_; }
  void RealizeMenu();
  // The area the form's controls are on.
  QWidget* Client() const { return client_; }
  // REQUIRES: a data set was set.
  TRecordCommands& Records() const { return *records_; }
  // The window's rules without widgets. REQUIRES: a data set was set.
  TDataWindowPresenter& Presenter() const { return records_->Presenter(); }
  // The searches, their dialogs and the sort order.
  TLmxSearchCommands& Searches() const { return *searches_; }
  // The runner of the form's procedures, the clicks and ticks that feed it
  // and the window's IPC topic.
  TLmxWindowMacros& Macros() const { return *macros_; }

  // --- opening
  // The window's table (not open yet); the controller and the record
  // commands work on it.
  void SetDataSet(std::unique_ptr<data::TCvdTable> dataSet);
  void SetRights(std::uint8_t rights);
  void SetAllowClose(bool value) { allowClose_ = value; }
  // Reads the form file and builds the controls; raises forms::EFormError
  // (the reader's text) and leaves the window without controls.
  void LoadForm(const std::string& fileName);
  void ReadFormFile();
  void BuildControls();
  void OpenDataSets();
  void AttachDataSetEvents(const std::string& sortIndex);
  void RunOnOpen();
  // The module's cursors: the window's table first, then the linked ones,
  // then every other project table.
  void PrepareModuleTables();

  // --- controls
  void ConnectControl(controls::ILmxMaskControl& control);
  void HookControlEvents(controls::ILmxMaskControl& control, bool connect);
  void ClearControls();
  void RemoveControl(controls::ILmxMaskControl& control);
  using TControlVisit = std::function<void(controls::ILmxMaskControl& control, bool& goOn)>;
  controls::ILmxMaskControl* ForEachControl(const TControlVisit& visit) const;
  controls::ILmxMaskControl* GetActiveMaskControl() const;
  controls::ILmxMaskControl* FindControl(const std::string& name) const;
  bool AssignUniqueControlName(controls::ILmxMaskControl& control);
  void UpdateMaskFromControls();
  // Gives Control the font of its format (format 0 when its number is out
  // of range); the form editor's font editor uses it too.
  void ApplyFormat(controls::ILmxMaskControl& control);
  // Takes Order as the controls' order, which is that of the form's
  // elements: their tab order and which lies on top. False (and nothing
  // changed) unless Order holds each of the window's controls once.
  bool SetControlOrder(const std::vector<controls::ILmxMaskControl*>& order);
  // Atomic: a failure keeps the old file.
  void WriteFormFile(const std::string& fileName);

  // --- record commands
  bool SetAppendMode(bool on) { return records_->SetAppendMode(on); }
  bool SetEditMode(bool on) { return records_->SetEditMode(on); }
  void CloneRecord() { records_->CloneRecord(); }
  void CancelRecord(bool ask) { records_->CancelRecord(ask); }
  void RunMacro(const std::string& name);
  // The enable and check states of the actions.
  void UpdateActions();

  // --- menus and modes
  // Mode 0 design, 1 single-window and 2 multi-window user mode. The frame's
  // SetUserMode(true) means mode 2; a single-window frame calls the mode.
  void SetUserMode(bool value) override { SetUserMode(value ? 2 : 0); }
  void SetUserMode(int mode);
  int UserModeKind() const { return userMode_; }
  // The user-mode menu, tool bar and shortcuts from the form's filters.
  void BuildUserModeMenu(int mode);
  // The menu the frame merges into its own: the one shown.
  const cvd::ui::TMenuModel* CurrentMenu() const { return currentMenu_; }
  // The menu (of the one shown) that holds the window commands; null when
  // none does.
  const cvd::ui::TMenuItem* WindowMenuItem() const;
  QMenu* GetWindowMenu() const override;
  const std::vector<std::unique_ptr<app::ThvUserAction>>& UserActions() const {
    return userActions_;
  }
  // The commands a modal run of Mode locks and checks; Restore after it.
  void ApplyModalRestrictions(int mode, bool restore);

  // --- modal runs (data_window_modal.cpp)
  // Runs the window modally in Mode (0 to 11) in a nested event loop, with
  // Comment and the mode's buttons in a panel below the form (ShowPanel),
  // until OK, Abbrechen or a script ends it: 1 OK, 2 Abbrechen. Ids: what
  // the run chose after OK (modes 2 and 4 the record, as its AutoInc value
  // with WantAutoInc; 3 and 5 the marks); empty otherwise. A run while
  // this window's run is active does nothing and answers 0.
  std::int32_t ExecModal(const std::string& comment, int mode, std::vector<std::int32_t>& ids,
                         const std::string& linkText = {}, bool wantAutoInc = false);
  // The panel's commands: OK posts first (a refused post keeps the run).
  void OkModal();
  void CancelModal();
  void NewModalRecord();
  // The panel of the active run; null without one.
  QWidget* ModalPanel() const;

  // --- linked records (data_window_links.cpp)
  // New records of Table linked over Link in its form's run of Mode (8 one,
  // 9 several); without Table the information that none is suitable. The
  // number of records the run handed back.
  std::int32_t AddLinkedRecords(const std::string& table, const std::string& link,
                                std::vector<std::int32_t>& ids, int mode, const std::string& form,
                                const std::string& caption, bool wantAutoInc);
  // The linked-table chooser over this window's table (LinksOnly: only
  // tables new linked records can be added to): false when there is none
  // (said) or the user cancelled; else the chosen table and its link.
  bool ChooseLinkedTable(bool linksOnly, std::string& table, std::string& link);
  // The menu's "linked records": the chooser, then the chosen table's
  // records linked to this one's (mode 10), or new ones (mode 9).
  void ViewLinkedRecords();
  void AppendLinkedRecords();
  // Table's records linked to this window's record in a run of mode 10.
  void OpenLinkedTable(const std::string& table, bool formView, const std::string& form,
                       const std::string& caption);
  // Chooses the record of Table the field FieldName (a link column, or a
  // lookup's key columns KeyColumns read with ",") refers to in a run of
  // its form; after OK the field holds the chosen record (its AutoInc
  // value, or its key values joined by ","). False when nothing was chosen.
  bool ChooseLinkRecord(const std::string& fieldName, const std::string& keyColumns,
                        const std::string& table, const std::string& caption, const std::string& form);
  // The records of the relation table Table: the ones related to this
  // window's record come marked; after OK Text holds the chosen records'
  // link texts joined by "/". False when nothing was chosen.
  bool ChooseRelationRecords(std::string& text, const std::string& indexName, const std::string& filter,
                             const std::string& table, const std::string& caption, const std::string& form);
  // The lookup of a lookup or relation edit (its button, F4).
  void ControlLookup(controls::ILmxMaskControl& sender);
  void ControlLookupRelation(controls::ILmxMaskControl& sender);
  // The data set's request to resolve a typed link value: the linked
  // table's form chooses the record.
  void DataSetResolveLink(data::TCvdDataSet& sender, int fieldNo, const std::u16string& text,
                          std::int32_t& recordId, bool& cancel);

  // --- script class "DataWnd" (data_window_script.cpp)
  // The member MemberId (the declared id: 0 the error text, 1001 to 1038 the
  // window's, 1039 to 1200 the controller's 1201 on, 1201 to 1221 the
  // controller's, above the form elements'), arguments and result in Frame.
  void DispatchMethod(std::uint16_t memberId, bool execute, TUserStack& frame,
                      std::int16_t& error);
  // The script object of the control whose member declaration got
  // MemberId; 0 when none.
  std::int32_t GetControlObject(std::uint16_t memberId) const;

  // --- pages
  // Page: -4 first, -3 previous, -2 next, -1 last, 0 none, else the page
  // (1-based) of PageControl (the window's when null). The 1-based page
  // active afterwards; 0 without a page control.
  int ShowPage(int page, controls::TLmxPageControl* pageControl = nullptr);
  void SetFormView(bool on);
  bool GetFormView() const { return FormView; }
  // Whether Sender may change to page NewIndex (0-based); keeps the form
  // page to come back to and switches the view.
  bool BeforeChangePage(controls::TLmxPageControl& sender, int newIndex);
  void SetPageEnabled(int index, bool enabled);
  bool PageEnabled(int index) const override;

  // --- navigation
  // The control a set tab target names after leaving Control (nil when
  // none); clears the navigation key.
  controls::ILmxMaskControl* NextTabTarget(controls::ILmxMaskControl& control);
  // After leaving Control with Enter: the next control, or at the last
  // stop a new record (append mode at the table's end) or the next record.
  void MoveByEnter(controls::ILmxMaskControl& control);
  // Shows the window as a modal dialog editing the current record; its
  // modal result.
  int ShowAsDialog();
  bool DialogMode() const { return state_.DialogMode; }
  // Ends a dialog shown by ShowAsDialog with ModalResult (1 OK, 2 cancel).
  void EndDialog(int modalResult);

  // --- rules and events
  // The expression error display (not owned); without it the error shows
  // as a message box.
  IExpressionErrorDisplay* ExpressionErrors = nullptr;
  // One line per rule that did not compile or evaluate (the rule stays and
  // counts as met).
  const std::vector<std::string>& RuleLog() const { return ruleLog_; }
  // Setters that keep the old text when the new one does not compile.
  bool SetValidityCondition(const std::string& condition);
  void SetValidityErrorMessage(const std::string& message);
  bool SetMelloOnOpen(const std::string& name);
  bool SetMelloOnClose(const std::string& name);
  bool SetMelloOnEnter(const std::string& name);
  bool SetMelloOnExit(const std::string& name);
  bool SetMelloAfterExit(const std::string& name);
  bool CheckValidityCondition(const std::string& condition);
  bool CheckEventProcedure(const std::string& name, const std::string& objectLabel,
                           const std::string& propertyLabel);
  // Checks the form's rule and procedure names once it is read: each one
  // that does not compile is shown and logged, and stays.
  void CheckFormRules();
  // An empty condition, and one that fails to evaluate, is met.
  bool TestCondition(const std::string& condition, const std::string& objectLabel,
                     const std::string& propertyLabel);
  void ShowExpressionError(const data::ECorvoDBExpressionError& error,
                           const std::string& objectLabel, const std::string& propertyLabel);
  bool CheckRange(const std::string& expression, const std::string& minimum,
                  const std::string& label, const std::string& maximum);
  bool ValidateControl(controls::ILmxMaskControl& control);
  bool ControlCanLeave(controls::ILmxMaskControl& control);
  // A value typed into a lookup field must name a record of its lookup
  // table; without one the lookup chooser opens.
  bool ValidateLookupControl(controls::ILmxMaskControl& control);
  void UpdateEnableStates();
  void RunAfterExit();
  // The control events: entering runs the control's enter procedure,
  // leaving checks the control and moves on (Enter, tab target); a failed
  // check keeps the focus. Enter in a form control moves to the next one.
  void ControlEnter(controls::ILmxMaskControl& control);
  void ControlExit(controls::ILmxMaskControl& control);
  bool ControlKeyDown(QKeyEvent& event);

  // --- script class
  // The member declarations of Page's elements in order (a page control's
  // pages after it), numbered from 1500 by their place in Decls; an element
  // whose name is no identifier is said and skipped.
  void CollectElementDecls(const forms::TLmxMaskPage& page, std::vector<ScriptFunctionDecl>& decls);
  // The form's class (ObjectName, based on "DataWnd") with the members of
  // all pages; a refusal is said.
  void RegisterFormClass();

  // --- closing
  void CloseDataSets();
  // Key handling of the form (before its controls); true when taken.
  bool FormKeyDown(QKeyEvent& event);

  // ILmxDataWindowLink
  void DisableDataSets() override;
  void EnableDataSets() override;
  void UpdateMarkCheck() override;
  void UpdateStatusBar() override;
  void RefreshGrids() override;
  void RereadGrids(data::TCvdDataSet& dataSet) override;
  void SelectCurrentRow(data::TCvdDataSet& dataSet, bool marked) override;
  void ApplyGridSorting() override {}
  void SetSortComboIndex(int item) override;
  void ClearLastSearchIndex() override { LastSearchIndex.clear(); }
  void RecalcFormulas() override;

  // TLmxStandardForm
  QWidget* GetStatusBar() const override;
  QWidget* GetToolBar() const override { return currentToolBar_; }
  bool IsModified() const override { return false; }
  bool UsesDataSet(const cvd::db::TDataSet* dataSet) const override;
  // The configuration is an app::TLmxDataWindowState: grid layouts, sort
  // index and page besides the placement.
  std::unique_ptr<app::TLmxFormConfiguration> CreateConfiguration() const override;
  void StoreConfiguration(app::TLmxFormConfiguration& config, bool openFlag) const override;
  void ApplyConfiguration(const app::TLmxFormConfiguration* config) override;
  // One format per grid in component order, one entry per grid column.
  std::vector<app::TLmxGridFormatState> BuildGridFormatList() const;
  // Every grid with a stored format takes its order and widths: stored
  // columns the grid lacks are dropped, columns the format lacks follow
  // with their own widths.
  void ApplyGridFormats(const std::vector<app::TLmxGridFormatState>& formats);
  // The grid column whose control's element name is Name (any letter
  // case); -1 when none.
  static int FindGridColumn(const std::string& name, controls::TLmxDataGrid& grid);
  std::vector<controls::TLmxDataGrid*> Grids() const;

 protected:
  bool CloseQuery() override;
  void keyPressEvent(QKeyEvent* event) override;
  // Over a control without a menu of its own: the navigation menu.
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TGridLink;
  struct TModalRun;
  std::int32_t RunWindowMethod(std::uint16_t memberId, TUserStack& frame);

  // IRecordView
  void FocusFirstControl() override;
  void RunOnEnter() override;
  void RunOnExit() override;
  void RunActiveControlExitAction() override;
  bool HasActiveFormControl() override { return GetActiveMaskControl() != nullptr; }
  void ModesChanged() override;
  bool ModalWithoutOk() override { return ModalState == 1 && ModalResultCode != kModalRunOk; }
  std::string ActiveDataField() override;
  // IDataWindowView
  void ShowMessage(const std::u16string& text, const std::u16string& caption,
                   TPromptIcon icon) override;
  bool AskQuestion(const std::u16string& text, const std::u16string& caption) override;
  void ActivateWindow() override { activateWindow(); }
  void RunProcedure(const std::string& name) override { RunMacro(name); }
  bool ActiveControlCanLeave() override;
  void EnableAction(std::string_view name, bool enabled) override;
  void CheckAction(std::string_view name, bool checked) override;
  int PageCount() const override;
  int ActivePage() const override;
  void SetActivePage(int index) override;

  // A key that types into a control in edit mode takes the record for
  // editing first; false when the record refused (said already).
  bool BeginRecordEdit(const QKeyEvent& key);
  void CreatePageControls(const forms::TLmxMaskPage& page, QWidget& parent);
  // The elements of the controls on Sheet, in control order, into Page.
  void WriteSheetElements(QWidget& sheet, forms::TLmxMaskPage& page) const;
  void ConnectGrid(controls::ILmxMaskControl& control);
  void RunGridCommand(TLmxDataController& controller, int command);
  // Grids over linked tables follow the window's record ("Form") or the
  // current row of the grid their MasterName names.
  void LinkGridMasters();
  // The focus goes to the next (or previous) control of the form after From.
  void FocusNextControl(QWidget& from, bool forward);
  void WireActions();
  void On(const char* name, std::function<void()> handler);
  void ShowNotAvailable();
  // "Inhalt" and "Hilfe verwenden": the application's help; without a frame
  // that routes it, the command is not available.
  void ApplicationHelp(ui::TApplication::THelpCommand command);
  void RunTool(const std::function<void(TLmxDataWindow&)>& tool);
  void Post(int message, std::intptr_t w, std::intptr_t l);
  void FormCloseQuery(bool& canClose);
  void FormClose();
  void ClipboardCommand(const char* which);
  // Copy, cut, delete and paste are enabled as the focused text editor,
  // its selection and the record mode allow; they follow the focus and
  // the selection.
  void UpdateClipboardCommands();
  void WatchEditor(QWidget* focus);
  void Information(const QString& text);

  TDataWindowEnv env_;
  bool embedded_ = false;
  QWidget* parentControl_ = nullptr;
  std::string formFileName_;
  std::unique_ptr<forms::TLmxMask> mask_;
  int formVersion_ = -1;
  app::TQtOwner<controls::TLmxPageControl> pageControl_;
  std::unique_ptr<scripting::TCvdMelloModule> module_;
  // The table goes after everything that refers to it.
  std::unique_ptr<data::TCvdTable> dataSet_;
  db::TDataSource dataSource_;
  std::unique_ptr<TLmxDataController> controller_;
  std::unique_ptr<TRecordCommands> records_;
  std::unique_ptr<TLmxSearchCommands> searches_;
  std::unique_ptr<TLmxWindowMacros> macros_;
  std::uint8_t rights_ = 0;
  std::vector<std::unique_ptr<data::TCvdTable>> linkedDataSets_;
  std::vector<std::unique_ptr<db::TDataSource>> linkedDataSources_;
  std::vector<std::unique_ptr<TGridLink>> grids_;
  std::vector<controls::ILmxMaskControl*> controls_;
  std::vector<controls::TLmxFormulaLabel*> formulaLabels_;
  // Removed controls waiting for their deferred deletion.
  std::vector<app::TQtOwner<QWidget>> removed_;
  // The focused editor's selection signal while it is this window's.
  QMetaObject::Connection editorSelection_;
  QMetaObject::Connection focusWatch_;
  std::vector<std::string> formErrors_;
  bool allowClose_ = true;
  controls::ILmxMaskControl* lastActive_ = nullptr;
  int disabled_ = 0;

  void UpdatePageActions();
  // The rule failed to compile or evaluate: shown and logged.
  void RuleError(const std::exception& error, const std::string& objectLabel,
                 const std::string& propertyLabel);
  bool SetProcedure(std::string& field, const std::string& name, const char* label);
  void PresetControls(db::TDataSet& dataSet);
  void DataSetAfterScroll();
  void DataSetAfterPost();
  // The grids' formula columns: each calculated field a formula label of a
  // grid over DataSet shows gets the label's formatted value.
  void DataSetCalcFields(db::TDataSet& dataSet);
  // The window's data set and its grids' linked ones.
  std::vector<db::TDataSet*> CalculatedDataSets() const;
  void WirePages(controls::TLmxPageControl& pageControl);
  bool IsLastStop(controls::ILmxMaskControl& control) const;

  TDataWindowActions actions_;
  TDataWindowResource resource_;
  cvd::ui::TActionList actionList_;
  std::vector<std::unique_ptr<app::ThvUserAction>> userActions_;
  const cvd::ui::TMenuModel* currentMenu_ = nullptr;
  int userMode_ = 0;
  std::vector<std::string> ruleLog_;
  db::TDataSetState lastState_ = db::TDataSetState::dsInactive;
  cvd::ui::TModalLoop dialogLoop_;
  // The page shown before a change, and whether a change is the window's own.
  int shownPage_ = 0;
  TWindowPages pages_{state_, *this};
  bool pageChangeOff_ = false;
  QWidget* currentToolBar_ = nullptr;
  app::TQtOwner<QScrollArea> scroll_;
  QWidget* client_ = nullptr;
  TModalRun* modalRun_ = nullptr;
};

// Opens the form FileName over Table as the frame does: a new window
// (Owner as in the constructor; an owned window is being designed), its table and rights, the form loaded, the
// data sets opened, the events attached and the open procedure run. A form
// file that cannot be read shows the reader's text captioned "Fehler" and
// opens nothing (null); the table stays closed.
TLmxDataWindow* OpenDataWindow(const TDataWindowEnv& env, std::unique_ptr<data::TCvdTable> table,
                               std::uint8_t rights, const std::string& fileName,
                               QWidget* owner = nullptr);

}  // namespace cvd::window
