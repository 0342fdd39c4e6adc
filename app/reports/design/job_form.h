// The window in which the author edits one database job (".job"): a source
// editor with the job keywords below its own tool bar, menus merged into
// the frame's by group index. Compiling, running (preview or print) and
// debugging the job are the frame's, asked through OnCompile and OnRunJob;
// the font of the job's printed output is the frame's too, told back
// through OnJobFontChanged.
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

struct TJobAction {
  std::string_view Name;
  std::string_view Caption;
  std::string_view Hint;
  std::string_view ShortCut;
};
std::span<const TJobAction> JobActions();

// A job file name: ".job" appended unless the lower-cased name holds it.
std::string JobFileName(const std::string& name);

class TLmxJobForm : public app::TLmxStandardForm {
 public:
  explicit TLmxJobForm(ui::IPromptService& prompts, QWidget* owner = nullptr);
  ~TLmxJobForm() override;

  QToolBar* ToolBar;
  ui::TMenuModel JobMenu;
  ui::TActionList JobActionList;
  TSourceEditorFrm* Editor;
  std::unique_ptr<scripting::TCvdMelloModule> CvdMelloModule;

  std::string FileName;
  bool CompileOK = false;
  std::string JobFontName = "Courier New";
  int JobFontSize = 12;

  std::function<void(QObject* sender, bool& success)> OnCompile;
  std::function<void(QObject* sender, bool debug, bool preview)> OnRunJob;
  std::function<void(QObject* sender)> OnJobFontChanged;
  std::function<void()> OnSearchInProject;

  ui::TUiAction* Action(std::string_view name) const;

  void SetFileName(const std::string& name);
  void SetScripting(scripting::TCvdMelloScripting* scripting);
  // Takes Table (opened by the caller), frees the one before.
  void SetDataSet(std::unique_ptr<data::TCvdTable> table);
  void SetTables(std::vector<data::TCvdTable*> tables);
  void Load();
  void GotoPosition(int line, int column);

  // The commands of the job menu; Compile answers the success.
  bool Compile();
  void Preview();
  void PrintJob();
  void Debug();
  void ChooseJobFont();

  QWidget* GetStatusBar() const override;
  QWidget* GetToolBar() const override;
  bool IsModified() const override;
  bool UsesDataSet(const db::TDataSet* dataSet) const override;
  void Save() override;
  void StoreConfiguration(app::TLmxFormConfiguration& config, bool openFlag) const override;

 private:
  void FormCloseQuery(bool& canClose);
  void Run(bool preview);

  ui::IPromptService& prompts_;
  std::vector<std::unique_ptr<ui::TUiAction>> actions_;
  std::unique_ptr<data::TCvdTable> table_;
  std::unique_ptr<ui::TUiAction> compileButton_, compileItem_;
};

}  // namespace cvd::design
