// The frame's commands joined to the project: every action's handler and
// its enable rule in the idle pass, new, open, sample and recent projects,
// saving, compiling and testing the application, running jobs and reports
// (through an element runner the frame is given), the user mode's table
// menu, help and the information box.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/frame/frame_commands.h"
#include "app/model/project/project.h"
#include "platform/ui/core/actions.h"
#include "platform/ui/core/menu_model.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::app {
class TLmxStandardForm;
}

namespace cvd::shell {

class TLmxProjectLifecycle;
class TLmxRuntimeFrame;

// Where a job or report goes.
enum TPrintTarget : int { ptNone = 0, ptPrinter = 1, ptPreview = 2, ptFile = 3 };

struct TElementRun {
  TLmxProjectElement* Element = nullptr;
  int Target = ptPrinter;
  std::string Printer;
  // Set by SetOutputFile for jobs: the file renderer writes there.
  std::string OutputFile;
  int OutputFormat = 0;
};

// How elements run. The print dialog chooses the target; Run prints,
// previews or writes the element; a job's failure raises, a report's is
// shown by the run.
class IElementRunner {
 public:
  virtual ~IElementRunner() = default;
  // The print dialog captioned "Drucken" for Element (null: the report a
  // script prepared); ptNone when cancelled.
  virtual int AskTarget(TLmxProjectElement* element) = 0;
  virtual void Run(const TElementRun& run) = 0;
};

// The choice of the new project's database-type dialog.
struct TNewProjectDatabase {
  int Kind = 0;  // 0 the project's folder, 1 a single-file database, 2 an existing database
  std::string Location;  // kind 2
};

class TLmxFrameCommands {
 public:
  // Runner: how elements run unless another one is given; it outlives the
  // commands.
  TLmxFrameCommands(TLmxRuntimeFrame& frame, TLmxProjectLifecycle& life, ui::IPromptService& prompts,
                    IElementRunner& runner);
  ~TLmxFrameCommands();

  // How elements run; null gives back the frame's runner.
  void SetElementRunner(IElementRunner* runner) { runner_ = runner ? runner : &frameRunner_; }
  IElementRunner& ElementRunner() const { return *runner_; }
  IElementRunner& FrameRunner() const { return frameRunner_; }
  // The dialog of the new project's database; Cancel answers nothing.
  std::function<std::optional<TNewProjectDatabase>()> AskDatabaseType;
  // The word at the cursor of the active module or job window.
  std::function<std::string()> EditorWordAtCursor;
  // The documents folder (sample projects); empty for none.
  std::string DocumentsFolder;
  // Recently opened projects, most recent first.
  std::vector<std::string> History;

  // The idle pass: every action's enable rule.
  TFrameCommandState State() const;
  void UpdateActions();

  bool SaveActive();
  bool SaveAll();
  bool SaveProject();
  bool AskSaveProject();
  bool CompileApplication(bool force);
  void TestApplication();
  void CreateExecutable();
  // Mode 0 asks the print dialog.
  void RunElement(TLmxProjectElement& element, int mode, const std::string& outputFile = "",
                  int outputFormat = 0);
  void NewProject();
  void OpenProject();
  void OpenSampleProject();
  void ReopenProject(const std::string& caption);
  void DesignSelected();
  // A module window's run command: a form-context module needs its form's
  // data window, a form's module needs a procedure; then the procedure
  // dialog chooses what runs.
  void RunModuleProcedure(TLmxProjectModule& module);
  // The form editor's test command: Editor (modified) is saved first, then
  // a new user data window of Form replaces an open one.
  void TestForm(TLmxProjectForm& form, app::TLmxStandardForm* editor);
  void Help();
  // The project's information in user mode, else the product's.
  void ShowAbout();
  // Choosing an item of the user mode's table menu.
  void OpenUserTable(int tag, const std::string& caption);

  // The items the frame shows in place of the table menu's placeholder,
  // and in the history menu.
  std::vector<ui::TMenuItem> UserTableItems();
  std::vector<ui::TMenuItem> HistoryItems();
  // One item per open window, the active one checked.
  std::vector<ui::TMenuItem> WindowItems();
  // The printer jobs and reports print on.
  std::string Printer;

 private:
  void Bind();
  bool CloseForOpen();
  void OpenChosen(const std::string& fileName);
  void OpenWithDialog(const QString& title, const QString& folder);
  void Message(const std::string& text, const char* caption, ui::TMessageIcon icon);

  TLmxRuntimeFrame& frame_;
  TLmxProjectLifecycle& life_;
  ui::IPromptService& prompts_;
  IElementRunner& frameRunner_;
  IElementRunner* runner_;
  // The actions of the dynamic items (table menu, history).
  std::vector<std::unique_ptr<ui::TUiAction>> itemActions_;
};

}  // namespace cvd::shell
