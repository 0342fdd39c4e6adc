// TLmxRuntimeFrame: the main frame as the runtime kernel runs it. It joins
// the frame's windows to the project life cycle (ILmxProjectFrame) and to
// the start-up from the start block (IRuntimeFrame): hints, painting lock,
// the password questions, the project window, the history, and the data
// windows it opens for form elements and restores from the project's
// configuration.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QPointer>

#include "app/base/qt_owner.h"
#include "app/forms/window/data_window.h"
#include "app/forms/window/expression_error_display.h"
#include "app/shell/frame/frame.h"
#include "app/shell/lifecycle/project_lifecycle.h"
#include "app/shell/main/design_side.h"
#include "app/shell/main/frame_command_set.h"
#include "app/shell/main/frame_palettes.h"
#include "app/shell/main/init_units.h"
#include "app/shell/main/report_windows.h"
#include "app/shell/main/runtime_start.h"
#include "app/shell/main/source_windows.h"
#include "app/shell/main/window_menu_entries.h"
#include "app/shell/script/element_windows.h"
#include "app/shell/script/form_window.h"
#include "app/shell/script/global_dispatch.h"
#include "app/shell/script/kernel_object_model.h"
#include "platform/ipc/dde_server.h"
#include "platform/ui/core/clipboard.h"

namespace cvd::shell {

// What the frame is given to work with; every reference outlives it.
struct TRuntimeFrameServices {
  TRuntimeUnits& Units;
  ui::IPromptService& Prompts;
  ui::IShell& Shell;
  ui::IClipboard& Clipboard;
};

// The form element of Project whose complete name ("TABLE.Form") is
// CompleteName, letter case ignored; none when there is no such form.
TLmxProjectForm* FindFormElement(const TLmxProject& project, const std::string& completeName);

class TLmxRuntimeFrame : public TLmxFrame,
                         public ILmxProjectFrame,
                         public IRuntimeFrame,
                         public IProjectElementOpener,
                         public ILmxScriptHost {
 public:
  TLmxRuntimeFrame(TRuntimeFrameServices services, TFrameEnvironment environment, QWidget* parent = nullptr);
  ~TLmxRuntimeFrame() override;

  TLmxProjectLifecycle& Lifecycle() { return lifecycle_; }
  TLmxScriptHost& ScriptHost() { return *scriptHost_; }
  TLmxElementWindows& ElementWindows() { return *elements_; }
  TLmxFrameCommands& Commands() { return *commands_; }
  TLmxFramePalettes& Palettes() { return *palettes_; }
  TLmxSourceWindows& SourceWindows() { return *sources_; }
  TLmxReportWindows& ReportWindows() { return *reports_; }
  TLmxDesignSide& DesignSide() { return *design_; }
  ui::IShell& Shell() { return services_.Shell; }
  // The open data window whose script object is Id; null when none.
  window::TLmxDataWindow* DataWindowOf(int32_t id) const;
  // The expression error display of every data window the frame opens.
  window::TLmxExpressionErrorDisplay& ExpressionErrors() { return *expressionErrors_; }
  // The application's IPC service (its executable's name): each data
  // window is a topic under its caption. Null when it could not start.
  ipc::TDdeServer* DdeServer() const { return ddeServer_.get(); }
  // Whether the last OpenProject failed (the frame then closes itself).
  bool OpenFailed() const { return openFailed_; }
  // Opens a form element of the open project as a data window; null when
  // it cannot be opened (the reason was shown).
  window::TLmxDataWindow* OpenFormElement(TLmxProjectForm& form);
  // Opens (or activates) the module window of a module element or, in
  // design mode, the job window of a job element or the report designer of
  // a report element: its id, 0 when none.
  int32_t OpenSourceElement(TLmxProjectElement& element);
  // Opens the table window of a table of the open project, or activates
  // the one open; null when none could be opened (the reason was shown).
  app::TLmxStandardForm* OpenTableElement(TLmxProjectFamily& family);
  // The open child window with Id: a data window by its script object id,
  // a module or job window, a table window or the data model; null when
  // none.
  app::TLmxStandardForm* ChildOf(int32_t id) const;
  // Runs the table designer of a new table modally; exec when not set.
  std::function<int(QDialog&)> RunTableDesigner;

  // --- ILmxProjectFrame
  void LockPainting() override;
  void UnlockPainting() override;
  void ClearHints() override { TLmxFrame::ClearHints(); }
  void Hint(const std::string& text) override { AddHint(text); }
  std::optional<TPasswordAndKey> AskPasswordAndKey(const std::string& prompt) override;
  std::optional<TSecretText> AskAdministratorPassword() override;
  void ShowProject(TLmxProject* project, data::TCvdDatabase* database,
                   const std::vector<const TLmxProjectFamily*>& unavailable, bool buildTree) override;
  void ApplyModeLayout() override { SetModeLayout(lifecycle_.Mode); }
  bool CompileApplication() override;
  void CloseFrame() override;
  bool CloseChildWindows(bool keepProjectWindow) override;
  bool AllowDataWindowsToClose() override;
  bool AskSaveProject() override;
  void UpdateCaption() override;
  void UpdateDebuggerCommands() override { sources_->Debugger().UpdateDebugCommands(); }
  void SetFieldListTables(const std::vector<data::TCvdTable*>&) override {}
  void AddToHistory(const std::string& fileName) override;
  void RestoreWindows(const TLmxUIConfiguration& config) override;
  void StoreWindows(TLmxUIConfiguration& config) override;
  void RegisterFormElementClasses(scripting::TCvdMelloScripting& scripting) override;
  std::vector<ScriptFunctionDecl> DataWindowDeclarations() override;
  std::vector<ScriptFunctionDecl> GlobalDeclarations() override;
  int32_t RegisterFormClass(TLmxProjectForm& form, const std::string& className) override;
  scripting::TMelloCallEvent ElementHandler() override { return objectModel_->ElementHandler(); }
  scripting::TMelloCallEvent TableHandler() override { return objectModel_->TableHandler(); }
  scripting::TMelloCallEvent GlobalDispatcher() override { return objectModel_->GlobalDispatcher(); }
  scripting::TMelloCallEvent ProjectHandler() override { return objectModel_->ProjectHandler(); }
  void RunMacro(scripting::TCvdMelloModule& module, const std::string& procedure) override;

  // --- IRuntimeFrame
  void SetStartMode(uint8_t mode, bool startedByRuntime) override;
  bool OpenProject(const std::string& fileName, const TSecretText& password, uint32_t key) override;
  void HideSplash() override {}
  void FreeSplash() override {}
  void ShowFrame() override;
  void RunProjectProcedure(const std::string& name) override { lifecycle_.RunProjectProcedure(name); }

  // --- IProjectElementOpener
  void OpenElement() override;
  void DesignElement() override;

  // --- ILmxScriptHost
  void Repaint() override { update(); }
  void SetFrameEnabled(bool enabled) override { setEnabled(enabled); }
  int32_t OpenForm(TLmxProjectForm& form, bool activateExisting) override;
  int32_t FindDataWindow(const TLmxProjectForm& form, const std::string& element) override;
  int ExecDialog(TLmxProjectForm& form, int64_t recordNo) override;
  bool CallActiveDataWindow(uint16_t method, TMelloCallFrame& frame, int16_t& error) override;
  void RunElement(TLmxProjectElement& element, int mode) override;
  void ShowWait(const std::string& message) override;
  void HideWait() override;
  void Trace(const std::string& line) override { AddHint(line); }
  void SendKeys(const std::u16string& keys) override;
  std::optional<TPasswordAndKey> AskMasterPassword() override;
  int AskPrintTarget() override;
  void PrintReport(TLmxProjectReport& report, int target) override;
  std::vector<std::string> Printers() override;
  std::string CurrentPrinter() override { return commands_->Printer; }
  void SetPrinter(const std::string& name, int format, int paper, int width, int length) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void ReadChildState(const TLmxFormConfiguration& saved, app::TLmxFormConfiguration& config) override;
  void WriteChildState(const app::TLmxFormConfiguration& config, TLmxFormConfiguration& saved) override;

 private:
  class TWindowSide;
  class TSilentPlayer;
  struct TOpenForm {
    app::TQtOwner<window::TLmxDataWindow> Window;
    int32_t ObjectId = 0;
    // The IPC topic the window serves; empty while another window serves
    // its caption.
    std::string Topic;
    ipc::IDdeTopic* Served = nullptr;
  };

  // A data window of the form named Name with the frame's hooks and a
  // script object; its object id, 0 when none was made.
  // AsDialog: the window is left to ShowAsDialog, which runs its opening
  // procedure.
  int32_t MakeFormWindow(const std::string& name, bool asDialog = false);
  // A table window (kind 3) or the data model (kind 0); its id, 0 when
  // none was made.
  int32_t MakeTableWindow(int kind, const std::string& name, const std::string& caption);
  int32_t ObjectIdOf(const app::TLmxStandardForm* window) const;
  std::optional<QString> RunExpressionAssistant(scripting::TCvdMelloModule* module, data::TCvdTable* primary,
                                                const QString& text);
  // The IPC service under the executable's name; a hint when it cannot
  // start (another instance serves the name).
  void StartDdeServer(const std::string& executablePath);
  // Answers the IPC requests waiting, unless a running program looks at
  // its input: then once the run is over.
  void AnswerDdeRequests();
  static constexpr int kDdeRetryMs = 20;
  void FormWindowGone(int32_t id);
  // A loop is about to wait for input: SendKeys' next key comes, to the
  // widget that has the keyboard then.
  void KeyboardIdle();
  QWidget* KeyTarget();
  // Alt typed alone where the frame's menu bar is shown hands the bar the
  // next key, as the keyboard does: a menu's accelerator opens that menu.
  bool EnterMenuMode(int key);
  // The window of Id serves its caption as an IPC topic when no other
  // window serves it; otherwise the hints say it cannot be reached.
  void ServeTopic(int32_t id, bool tellRefusal);

  TRuntimeFrameServices services_;
  TLmxProjectLifecycle lifecycle_;
  std::unique_ptr<TSilentPlayer> player_;
  std::unique_ptr<ipc::TDdeServer> ddeServer_;
  std::unique_ptr<window::TLmxExpressionErrorDisplay> expressionErrors_;
  std::unique_ptr<TWindowSide> windowSide_;
  std::unique_ptr<TLmxElementWindows> elements_;
  std::unique_ptr<TLmxScriptHost> scriptHost_;
  std::unique_ptr<TLmxKernelObjectModel> objectModel_;
  // The module and job windows and the debugger.
  std::unique_ptr<TLmxSourceWindows> sources_;
  // The report designer.
  std::unique_ptr<TLmxReportWindows> reports_;
  // The data windows opened as forms, by their script object ids.
  std::map<int32_t, TOpenForm> forms_;
  // The table windows and the data model, by the frame's own ids.
  std::map<int32_t, app::TQtOwner<app::TLmxStandardForm>> tableWindows_;
  int32_t nextTableWindowId_ = -1;
  // SetKey's keys not delivered yet (virtual-key codes); set while SetKey
  // waits for its keys to be through; set while a key's delivery is posted.
  std::deque<int> pendingKeys_;
  bool sendingKeys_ = false;
  bool keyPosted_ = false;
  bool menuMode_ = false;
  bool openFailed_ = false;
  bool firstStart_ = false;
  std::unique_ptr<TLmxFramePalettes> palettes_;
  class TRunner;
  std::unique_ptr<TRunner> runner_;
  TLmxWindowMenuEntries windowMenus_;
  // The script objects of each open form window's controls, by the
  // window's object.
  std::map<int32_t, std::vector<int32_t>> controlObjects_;
  // Last: its handlers reach everything above.
  std::unique_ptr<TLmxFrameCommands> commands_;
  // The form editors and the answers to the project window: they reach the
  // commands.
  std::unique_ptr<TLmxDesignSide> design_;
};

}  // namespace cvd::shell
