// TLmxRuntimeFrame: the main frame as the runtime kernel runs it. It joins
// the frame's windows to the project life cycle (ILmxProjectFrame) and to
// the start-up from the start block (IRuntimeFrame): hints, painting lock,
// the password questions, the project window, the history, and the data
// windows it opens for form elements and restores from the project's
// configuration.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/forms/window/data_window.h"
#include "app/shell/frame/frame.h"
#include "app/shell/lifecycle/project_lifecycle.h"
#include "app/shell/main/init_units.h"
#include "app/shell/main/runtime_start.h"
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
                         public IProjectElementOpener {
 public:
  TLmxRuntimeFrame(TRuntimeFrameServices services, TFrameEnvironment environment, QWidget* parent = nullptr);
  ~TLmxRuntimeFrame() override;

  TLmxProjectLifecycle& Lifecycle() { return lifecycle_; }
  // Whether the last OpenProject failed (the frame then closes itself).
  bool OpenFailed() const { return openFailed_; }
  // Opens a form element of the open project as a data window; null when
  // it cannot be opened (the reason was shown).
  window::TLmxDataWindow* OpenFormElement(TLmxProjectForm& form);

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
  void UpdateDebuggerCommands() override {}
  void SetFieldListTables(const std::vector<data::TCvdTable*>&) override {}
  void AddToHistory(const std::string& fileName) override;
  void RestoreWindows(const TLmxUIConfiguration& config) override;
  void StoreWindows(TLmxUIConfiguration& config) override;
  void RegisterFormElementClasses(scripting::TCvdMelloScripting& scripting) override;
  std::vector<ScriptFunctionDecl> DataWindowDeclarations() override;
  std::vector<ScriptFunctionDecl> GlobalDeclarations() override;
  int32_t RegisterFormClass(TLmxProjectForm& form, const std::string& className) override;
  scripting::TMelloCallEvent ElementHandler() override { return NoMembers(); }
  scripting::TMelloCallEvent TableHandler() override { return NoMembers(); }
  scripting::TMelloCallEvent GlobalDispatcher() override { return NoMembers(); }
  scripting::TMelloCallEvent ProjectHandler() override { return NoMembers(); }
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
  void DesignElement() override {}

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Members the object model has not built yet answer nothing.
  static scripting::TMelloCallEvent NoMembers();
  void StoreOpenChild(app::TLmxStandardForm& form);

  TRuntimeFrameServices services_;
  TLmxProjectLifecycle lifecycle_;
  bool openFailed_ = false;
  bool firstStart_ = false;
};

}  // namespace cvd::shell
