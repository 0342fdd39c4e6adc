// The frame's project life cycle: OpenProject loads a project file into a
// TLmxProject, checks its passwords and element files, connects the
// database component "ProjectDb", opens one table component per table,
// registers the project's object model with the scripting session, loads
// the compiled program and restores the window configuration; CloseProject
// and UnloadProject undo it. RunProjectProcedure runs a procedure such as
// "OnOpenProject" in the tables' program modules; CreateProject writes a
// new project file.
//
// No widgets here: every message box goes through the prompt service, the
// frame's windows (hints pane, project window, child windows, the password
// dialogs, the compile command, the data window's and the global script
// declarations) through ILmxProjectFrame, which the frame fills.
//
// Passwords go only to the comparisons and to the engine; none reaches a
// hint, a message or a log.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/project/project.h"
#include "app/model/project/secret_text.h"
#include "app/model/project/ui_configuration.h"
#include "data/components/database.h"
#include "data/components/table.h"
#include "modules/scripting/scripting.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::shell {

// Frame modes.
inline constexpr uint8_t kDesignMode = 0, kSingleWindowMode = 1, kMultiWindowMode = 2;

// The settings that reach the database (from the settings file).
struct TLmxDatabaseSettings {
  std::string ConnectionName;
  std::string PrivateDir;
  std::string SetupFolder;
  uint32_t LockingTimeout = 20000;  // milliseconds
  int16_t LogLevel = 0;
  bool AdlInquiry = false;
};

// What the master-password dialog answers on OK.
struct TPasswordAndKey {
  TSecretText Password;
  std::string Key;
};

// The object model's parts that other units give: the form elements'
// control classes, the data window's methods, ":LmxGlobal"'s own functions,
// a form element's class and the handlers of the host objects. The runtime
// frame gives them with its script host; the sample's build gives the same
// declarations to compile its program against.
class ILmxObjectModelParts {
 public:
  virtual ~ILmxObjectModelParts() = default;
  virtual void RegisterFormElementClasses(scripting::TCvdMelloScripting& scripting) = 0;
  virtual std::vector<ScriptFunctionDecl> DataWindowDeclarations() = 0;
  virtual std::vector<ScriptFunctionDecl> GlobalDeclarations() = 0;
  // A form element's script class, registered through a temporary data
  // window; answers its id.
  virtual int32_t RegisterFormClass(TLmxProjectForm& form, const std::string& className) = 0;
  virtual scripting::TMelloCallEvent ElementHandler() = 0;
  virtual scripting::TMelloCallEvent TableHandler() = 0;
  virtual scripting::TMelloCallEvent GlobalDispatcher() = 0;
  virtual scripting::TMelloCallEvent ProjectHandler() = 0;
};

// The frame's part: windows, dialogs and the declarations of other units.
class ILmxProjectFrame : public ILmxObjectModelParts {
 public:
  // The main window's painting (nested).
  virtual void LockPainting() = 0;
  virtual void UnlockPainting() = 0;
  virtual void ClearHints() = 0;
  virtual void Hint(const std::string& text) = 0;
  // The password dialog with Prompt, once; nothing when cancelled.
  virtual std::optional<TPasswordAndKey> AskPasswordAndKey(const std::string& prompt) = 0;
  // The administrator-password dialog, its edit cleared, once.
  virtual std::optional<TSecretText> AskAdministratorPassword() = 0;
  // The project window gets Project and Database (nullptr: taken away); in
  // design mode BuildTree; the tables in Unavailable are marked.
  virtual void ShowProject(TLmxProject* project, data::TCvdDatabase* database,
                           const std::vector<const TLmxProjectFamily*>& unavailable, bool buildTree) = 0;
  virtual void ApplyModeLayout() = 0;
  // The compile command of the application; true when it succeeded.
  virtual bool CompileApplication() = 0;
  virtual void CloseFrame() = 0;
  // Closes the child windows, last first; false when one refuses.
  virtual bool CloseChildWindows(bool keepProjectWindow) = 0;
  // Asks every data window whether it may close; false when one refuses.
  virtual bool AllowDataWindowsToClose() = 0;
  // Design mode's question whether to save the project; false on Cancel.
  virtual bool AskSaveProject() = 0;
  virtual void UpdateCaption() = 0;
  virtual void UpdateDebuggerCommands() = 0;
  virtual void SetFieldListTables(const std::vector<data::TCvdTable*>& tables) = 0;
  virtual void AddToHistory(const std::string& fileName) = 0;
  // Reopens the windows of a read configuration; stores the open ones.
  virtual void RestoreWindows(const TLmxUIConfiguration& config) = 0;
  virtual void StoreWindows(TLmxUIConfiguration& config) = 0;

  // Runs the procedure of Module as a macro.
  virtual void RunMacro(scripting::TCvdMelloModule& module, const std::string& procedure) = 0;
};

class TLmxProjectLifecycle {
 public:
  TLmxProjectLifecycle(ILmxProjectFrame& frame, ui::IPromptService& prompts);
  ~TLmxProjectLifecycle();
  TLmxProjectLifecycle(const TLmxProjectLifecycle&) = delete;
  TLmxProjectLifecycle& operator=(const TLmxProjectLifecycle&) = delete;

  // --- Frame state
  uint8_t Mode = kDesignMode;
  bool StartedByRuntime = false;
  bool CloseCancelled = false;
  bool ObjectModelRegistered = false;
  // Set by the script function EndProg.
  bool EndProgram = false;
  std::string ProjectFileName, ProjectDir;
  TLmxDatabaseSettings Settings;
  // The caption of the element check's question.
  std::string ApplicationTitle = "CorvoDB Studio";
  // Where the ".cfg" file lies (the per-user folder); the executable's
  // folder when empty.
  std::string PerUserFolder, ExecutableFolder;
  TLmxUIConfiguration Configuration;

  TLmxProject* Project() const { return project_.get(); }
  data::TCvdDatabase& ProjectDb() { return *projectDb_; }
  scripting::TCvdMelloScripting& Scripting() { return *scripting_; }
  // In the order of the project's families.
  const std::vector<data::TCvdTable*>& ProjectTables() const {
    FollowFamilyOrder();
    return tables_;
  }
  bool IsProjectOpen() const { return project_ != nullptr && ObjectModelRegistered; }

  bool OpenProject(const std::string& fileName, const TSecretText& password, uint32_t key);
  bool CloseProject();
  void UnloadProject();
  void RegisterObjectModel();
  void UnregisterObjectModel();
  void RunProjectProcedure(const std::string& name);
  bool CreateProject(const std::string& fileName, const std::string& location, bool noExistingTables);

  std::string TableFilePath(const TLmxProjectFamily& family) const;
  std::unique_ptr<data::TCvdTable> CreateFamilyTable(db::TComponent& owner, const TLmxProjectFamily& family);
  data::TCvdTable* FindProjectTable(const std::string& name) const;
  // Opens the table of a family that is about to join the open project as
  // its last table and appends it to ProjectTables; null, after the error
  // was shown, when the table cannot be opened (the family must then stay
  // out, so that the tables keep the families' order).
  data::TCvdTable* AddFamilyTable(const TLmxProjectFamily& family);
  // Drops the table of the family Name that is about to leave the open
  // project from ProjectTables, closed, so that the tables keep the
  // families' order. The component itself stays until the project goes:
  // open windows may still hold it in their lists of project tables.
  void RemoveFamilyTable(const std::string& name);
  std::string ConfigurationFile() const;
  void LoadProjectConfiguration();
  void SaveProjectConfiguration();
  // The program file: the project file's name with ".prg".
  std::string ProgramFile() const;

  // Registration ids; a form element's script class id by its form.
  std::map<const TLmxProjectForm*, int32_t> FormClassIds;
  int32_t ElementClassId = 0, GlobalClassId = 0, GlobalObjectId = 0, ProjectObjectId = 0;

 private:
  void Error(const std::string& text, const char* caption = "Fehler");
  bool CheckMasterPassword(const TSecretText& password, uint32_t key);
  void CheckAdministratorPassword();
  void CheckElements();
  bool ClearReadOnly(const TLmxProjectFamily& family, bool& ask, bool& clearAll);
  void OpenFamilyTable(data::TCvdTable& table, const TLmxProjectFamily& family, bool readOnly);
  bool ProgramSourcesExist() const;
  bool LoadProgram();
  void SetPasswordHandler(bool interactive);
  // Puts the tables back into the families' order after the project
  // window moved a family, which it tells no one.
  void FollowFamilyOrder() const;

  ILmxProjectFrame& frame_;
  ui::IPromptService& prompts_;
  // Declared in the order of their going: tables before the scripting
  // session before the database.
  std::unique_ptr<data::TCvdDatabase> projectDb_;
  std::unique_ptr<scripting::TCvdMelloScripting> scripting_;
  std::unique_ptr<db::TComponent> owner_;
  std::unique_ptr<TLmxProject> project_;
  // The project's tables and, in parallel, the family of each.
  mutable std::vector<data::TCvdTable*> tables_;
  mutable std::vector<const TLmxProjectFamily*> tableFamilies_;
  std::vector<std::string> registeredClasses_;
  std::vector<int32_t> registeredObjects_;
  std::vector<ScriptFunctionDecl> projectDecls_;
};

// The form class name of a form element: "FormClass_" + table name + "_" +
// the form's name, blanks as '_'.
std::string FormClassName(const TLmxProjectForm& form);
// The Licence file CreateProject writes.
extern const char* const kLicenceText;

}  // namespace cvd::shell
