// The window in which the author edits one program module file (".mod") of
// the project: a source editor frame below its own tool bar, menus merged
// into the frame's by group index. Compiling and running a procedure are
// the frame's, asked through OnCompile and OnRunProcedure.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/standard_form.h"
#include "platform/ui/core/actions.h"
#include "platform/ui/core/menu_model.h"

class QToolBar;

namespace cvd::ui {
class IPromptService;
}
namespace cvd::data {
class TCvdTable;
}
namespace cvd::scripting {
class TCvdMelloScripting;
class TCvdMelloModule;
}  // namespace cvd::scripting

namespace cvd::design {

class TSourceEditorFrm;

// One row of the window's action table. MenuShortCut is what the menu item
// shows when it differs from the key that runs the action.
struct TModuleAction {
  std::string_view Name;
  std::string_view Caption;
  std::string_view ShortCut;
  std::string_view Hint;
  std::string_view MenuShortCut = {};
};
std::span<const TModuleAction> ModuleActions();

// A module file name: ".mod" appended unless the lower-cased name holds it.
std::string ModuleFileName(const std::string& name);

class TLmxModuleForm : public app::TLmxStandardForm {
 public:
  explicit TLmxModuleForm(ui::IPromptService& prompts, QWidget* owner = nullptr);
  ~TLmxModuleForm() override;

  QToolBar* ToolBar;
  ui::TMenuModel ModuleMenu;
  ui::TActionList ModuleActionList;
  std::unique_ptr<scripting::TCvdMelloModule> CvdMelloModule;

  std::string FileName;
  QString ModuleName;
  TSourceEditorFrm* SourceEditor;
  // Asks the owner to compile the module; Success tells whether it did.
  std::function<void(QObject* sender, bool& success)> OnCompile;
  std::function<void(QObject* sender)> OnRunProcedure;
  // Shows the project search dialog (without waiting).
  std::function<void()> OnSearchInProject;

  ui::TUiAction* Action(std::string_view name) const;

  void SetFileName(const std::string& name);
  void SetScripting(scripting::TCvdMelloScripting* scripting);
  // Takes Table (owned from now on), frees the one before, opens it.
  void SetDataSet(std::unique_ptr<data::TCvdTable> table);
  // The project's tables, for the expression assistant.
  void SetTables(std::vector<data::TCvdTable*> tables);
  void Load();
  void GotoPosition(int line, int column);

  QWidget* GetStatusBar() const override;
  QWidget* GetToolBar() const override;
  bool IsModified() const override;
  bool UsesDataSet(const db::TDataSet* dataSet) const override;
  void Save() override;
  void StoreConfiguration(app::TLmxFormConfiguration& config, bool openFlag) const override;

 private:
  void FormCloseQuery(bool& canClose);
  void Compile();

  ui::IPromptService& prompts_;
  std::vector<std::unique_ptr<ui::TUiAction>> actions_;
  std::unique_ptr<data::TCvdTable> table_;
};

}  // namespace cvd::design
