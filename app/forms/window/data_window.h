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
// The window asks the frame for its services through Frame.Hooks; an
// unassigned hook is skipped. The table tools (import, export, statistics,
// usage, structure) come from Frame.Tools; while one is not assigned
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
#include "app/forms/window/data_window_commands.h"
#include "app/forms/window/data_window_form.h"
#include "app/forms/window/data_window_grids.h"
#include "app/forms/window/data_window_keys.h"
#include "app/forms/window/data_window_links.h"
#include "app/forms/window/data_window_modal.h"
#include "app/forms/window/data_window_pages.h"
#include "app/forms/window/data_window_resource.h"
#include "app/forms/window/data_window_rules.h"
#include "app/forms/window/data_window_script_face.h"
#include "app/forms/window/data_window_view.h"
#include "app/forms/window/form_rules.h"
#include "app/forms/window/record_commands.h"
#include "app/forms/window/record_presenter.h"
#include "platform/db/data_link.h"
#include "platform/ui/core/application.h"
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

class TDataWindowCommands;
class TDataWindowForm;
class TDataWindowKeys;
class TDataWindowPagesView;
class TDataWindowView;
class TDataWindowGrids;
class TDataWindowLinks;
class TDataWindowModal;
class TDataWindowRules;
class TDataWindowScriptFace;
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

// What the frame hooks into a window once it is made: its services, its
// table tools, the project's tables and, for an embedded window, the form
// editor's key sink.
struct TDataWindowFrameLinks {
  TDataWindowHooks Hooks;
  TDataWindowTools Tools;
  // The frame's project tables (not owned).
  std::vector<data::TCvdTable*> ProjectTables;
  // Installed by the form editor for an embedded window; not owned.
  IDesignKeySink* DesignKeySink = nullptr;
};

// The window holds its table, data controller, record commands and module;
// everything else is a part it owns (data_window_*.h), reached through the
// part's accessor. The parts see the window's members (friends).
class TLmxDataWindow : public app::TLmxStandardForm {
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
  controls::TLmxControls& Unit() const { return env_.Unit; }
  ui::IPromptService& Prompts() const { return env_.Prompts; }
  scripting::TCvdMelloModule& Module() const { return *module_; }
  data::TCvdTable* DataSet() const { return dataSet_.get(); }
  db::TDataSource& DataSource() { return dataSource_; }
  std::uint8_t Rights() const { return rights_; }
  // REQUIRES: a data set was set.
  TLmxDataController& DataController() const { return *controller_; }
  // The modes, the modal run, the pages and how the last control was left:
  // the presenter's state.
  TWindowState& State() { return state_; }
  const TWindowState& State() const { return state_; }
  bool AllowClose() const { return allowClose_; }
  void SetAllowClose(bool value) { allowClose_ = value; }
  TDataWindowFrameLinks Frame;

  // --- the parts
  // REQUIRES: a data set was set.
  TRecordCommands& Records() const { return *records_; }
  // The window's rules without widgets. REQUIRES: a data set was set.
  TDataWindowPresenter& Presenter() const { return records_->Presenter(); }
  // The searches, their dialogs and the sort order.
  TLmxSearchCommands& Searches() const { return *searches_; }
  // The runner of the form's procedures, the clicks and ticks that feed it
  // and the window's IPC topic.
  TLmxWindowMacros& Macros() const { return *macros_; }
  // The form model, its controls and their focus (data_window_form.h).
  TDataWindowForm& Form() const { return *form_; }
  // The grids and the linked tables they show (data_window_grids.h).
  TDataWindowGrids& Grids() const { return *grids_; }
  // Linked records and lookups (data_window_links.h).
  TDataWindowLinks& Links() const { return *links_; }
  // Modal runs and the dialog (data_window_modal.h).
  TDataWindowModal& Modal() const { return *modal_; }
  // What the form's scripts call on the window (data_window_script_face.h).
  TDataWindowScriptFace& Script() const { return *script_; }
  // The form's rules and the data set's events (data_window_rules.h).
  TDataWindowRules& Rules() const { return *rules_; }
  // The actions, menus and tool bars and their states (data_window_commands.h).
  TDataWindowCommands& Commands() const { return *commands_; }
  // The pages and the focus moves across them (data_window_pages.h).
  TDataWindowPagesView& Pages() const { return *pagesView_; }
  // The keys and the control events (data_window_keys.h).
  TDataWindowKeys& Keys() const { return *keys_; }

  // --- opening and closing
  // The window's table (not open yet); the controller and the record
  // commands work on it.
  void SetDataSet(std::unique_ptr<data::TCvdTable> dataSet);
  void SetRights(std::uint8_t rights);
  // Reads the form file and builds the controls; raises forms::EFormError
  // (the reader's text) and leaves the window without controls.
  void LoadForm(const std::string& fileName);
  void OpenDataSets();
  void AttachDataSetEvents(const std::string& sortIndex);
  void RunOnOpen();
  void CloseDataSets();
  // Runs the form's procedure or macro Name through the frame; empty runs
  // nothing.
  void RunMacro(const std::string& name);

  // --- TLmxStandardForm
  // Mode 0 design, 1 single-window and 2 multi-window user mode. The frame's
  // SetUserMode(true) means mode 2; a single-window frame calls the mode.
  void SetUserMode(bool value) override { SetUserMode(value ? 2 : 0); }
  void SetUserMode(int mode);
  QMenu* GetWindowMenu() const override;
  QWidget* GetStatusBar() const override;
  QWidget* GetToolBar() const override;
  bool IsModified() const override { return false; }
  bool UsesDataSet(const cvd::db::TDataSet* dataSet) const override;
  // The configuration is an app::TLmxDataWindowState: grid layouts, sort
  // index and page besides the placement.
  std::unique_ptr<app::TLmxFormConfiguration> CreateConfiguration() const override;
  void StoreConfiguration(app::TLmxFormConfiguration& config, bool openFlag) const override;
  void ApplyConfiguration(const app::TLmxFormConfiguration* config) override;

 protected:
  bool CloseQuery() override;
  void keyPressEvent(QKeyEvent* event) override;
  // Over a control without a menu of its own: the navigation menu.
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class TDataWindowForm;
  friend class TDataWindowGrids;
  friend class TDataWindowLinks;
  friend class TDataWindowModal;
  friend class TDataWindowScriptFace;
  friend class TDataWindowRules;
  friend class TDataWindowView;
  friend class TDataWindowCommands;
  friend class TDataWindowPagesView;
  friend class TDataWindowKeys;

  TDataWindowEnv env_;
  bool embedded_ = false;
  std::unique_ptr<scripting::TCvdMelloModule> module_;
  // The table goes after everything that refers to it.
  std::unique_ptr<data::TCvdTable> dataSet_;
  db::TDataSource dataSource_;
  std::unique_ptr<TLmxDataController> controller_;
  std::unique_ptr<TRecordCommands> records_;
  std::unique_ptr<TLmxSearchCommands> searches_;
  std::unique_ptr<TLmxWindowMacros> macros_;
  // The parts; the grids hold the linked tables, which go after the
  // controls.
  std::unique_ptr<TDataWindowGrids> grids_;
  std::unique_ptr<TDataWindowForm> form_;
  std::unique_ptr<TDataWindowLinks> links_;
  std::unique_ptr<TDataWindowModal> modal_;
  std::unique_ptr<TDataWindowScriptFace> script_;
  std::unique_ptr<TDataWindowRules> rules_;
  std::unique_ptr<TDataWindowView> view_;
  std::unique_ptr<TDataWindowCommands> commands_;
  std::unique_ptr<TDataWindowPagesView> pagesView_;
  std::unique_ptr<TDataWindowKeys> keys_;
  std::uint8_t rights_ = 0;
  bool allowClose_ = true;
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
