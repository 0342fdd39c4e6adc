// The module and job windows of the runtime frame and its debugger: the
// frame's element windows of kinds 5 and 9 (a program module, a form's
// module) and 6 (a job, in design mode), made with the project's session,
// tables and editor settings; and the frame's side of the debugger, whose
// commands are the frame's debug actions and whose paused line opens the
// module window of the paused module.
#pragma once

#include <QtCore/QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/qt_owner.h"
#include "app/shell/debug/debugger.h"
#include "app/shell/script/element_windows.h"

class QDialog;

namespace cvd::app {
class TLmxStandardForm;
}
namespace cvd::design {
class TLmxJobForm;
class TLmxModuleForm;
class TSourceEditorFrm;
}  // namespace cvd::design

namespace cvd::shell {

class TLmxFrame;
class TLmxProjectSearchDialog;
class TSearchHitEditor;

// The element of Project whose complete name is Name and which a window of
// Kind shows (5 and 9: a module, 6: a job); none when there is none.
TLmxProjectElement* FindSourceElement(const TLmxProject& project, const std::string& name, int kind);
// The procedure the text's line Line (0-based) belongs to: the name of the
// nearest "procedure" line at or above it; empty when there is none.
std::string ProcedureAtLine(const std::vector<std::string>& lines, int line);

class TLmxSourceWindows : public ILmxDebuggerHost {
 public:
  // Ids of the windows made here, far above the script objects' ids that
  // name the data windows.
  static constexpr int32_t kFirstId = 0x40000000;

  TLmxSourceWindows(TLmxFrame& frame, TLmxProjectLifecycle& life, ui::IPromptService& prompts);
  ~TLmxSourceWindows() override;

  // Set by the frame: the element windows (to open a paused module's
  // window), the run of a job element and the shared expression assistant.
  TLmxElementWindows* Elements = nullptr;
  std::function<void(TLmxProjectElement& job, bool preview)> OnRunJob;
  std::function<std::optional<QString>(scripting::TCvdMelloModule*, data::TCvdTable*, const QString&)>
      ExpressionAssistant;
  // How dialogs are shown (modal when not set).
  std::function<int(QDialog&)> RunDialog;
  // A module window's run command while nothing is debugged: the frame's
  // run of a module procedure (the procedure dialog chooses).
  std::function<void(TLmxProjectModule& module)> OnRunModuleProcedure;

  bool CanMake(int kind, bool design) const;
  // The window of Name as Kind with Caption: its id; throws when the
  // element or its file is missing.
  int32_t Make(int kind, const std::string& name, bool design, const std::string& caption);
  bool Holds(int32_t id) const { return windows_.count(id) != 0; }
  app::TLmxStandardForm* Window(int32_t id) const;
  int32_t IdOf(const app::TLmxStandardForm* window) const;
  void Free(int32_t id);
  std::vector<TLmxChildRef> Children() const;
  // The module window's lines, written back by ModuleEdited.
  std::vector<std::string>* ModuleLines(int32_t id);
  void ModuleEdited(int32_t id, int line);

  TLmxDebugger& Debugger() { return *debugger_; }
  // The project search dialog of the module and job windows, shown
  // without waiting; null when no project is open.
  TLmxProjectSearchDialog* ShowProjectSearch();
  // The project the windows belong to changed: a search dialog of the
  // one before goes, as it walks that project's elements.
  void ProjectChanged();

  // --- ILmxDebuggerHost
  void SetDebuggerActive(bool active) override;
  void ApplyDebugCommands(const TDebugCommands& commands) override;
  void ShowExecutionLine(const std::string& module, int line) override;
  void ShowLocalVariables(const TLocalVariables& variables) override;
  void BringToFront() override;
  void ProcessMessages() override;
  void Hint(const std::string& text) override;
  void ShowRunError(const std::string& text, const scripting::EMelloRuntime* runtime) override;
  bool SaveActiveSourceWindow() override;
  void DebugActiveSourceWindow() override;
  std::string WordAtCursor() override;
  void RunEvaluator(const std::string& expression) override;

 private:
  struct TOpen {
    app::TQtOwner<app::TLmxStandardForm> Window;
    int Kind = 0;
    std::string Name;
    std::string File;  // native
  };
  design::TLmxModuleForm* MakeModuleWindow(TLmxProjectElement& element);
  design::TLmxJobForm* MakeJobWindow(TLmxProjectElement& element);
  void Closing(int32_t id);
  void KeepEditorOptions(design::TSourceEditorFrm& editor);
  // The module a debug run uses: the project's own table of the element's
  // table, which outlives every window.
  scripting::TCvdMelloModule& RunModule(const TLmxProjectElement& element, const std::string& file);
  TOpen* Active();
  int Run(QDialog& dialog);

  TLmxFrame& frame_;
  TLmxProjectLifecycle& life_;
  ui::IPromptService& prompts_;
  std::unique_ptr<TLmxDebugger> debugger_;
  // F8 and F7 follow the active child: with nothing debugged they start
  // the active module or job window's run.
  QMetaObject::Connection activation_;
  // Pending updates go with it.
  std::unique_ptr<QObject> activationContext_ = std::make_unique<QObject>();
  std::map<int32_t, TOpen> windows_;
  int32_t nextId_ = kFirstId;
  std::vector<std::string> lines_;
  std::unique_ptr<scripting::TCvdMelloModule> runModule_;
  app::TQtOwner<TLmxProjectSearchDialog> search_;
  // The editor of the window a search hit opened.
  std::unique_ptr<TSearchHitEditor> hitEditor_;
};

}  // namespace cvd::shell
