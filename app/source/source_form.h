// What the module window and the job window share: a source editor below
// the window's own tool bar, the script module that gives the editor its
// symbols and holds the window's table, the standard form's overrides over
// the two, and the save question on closing. Each window keeps its own
// action table, menus and commands.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/standard_form.h"
#include "platform/ui/core/actions.h"
#include "platform/ui/core/menu_model.h"
#include "platform/ui/core/tool_pictures.h"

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
enum class TSourceStyler;

// The picture of a tool-bar entry (an action or one of the window's own
// entries) of a module or job window.
struct TSourceToolPicture {
  std::string_view Entry;
  ui::TToolPicture Picture;
};

// Name with Extension (".mod", ".job") appended unless the lower-cased name
// holds it somewhere.
std::string SourceFileName(const std::string& name, std::string_view extension);

class TLmxSourceForm : public app::TLmxStandardForm {
 public:
  ~TLmxSourceForm() override;

  QToolBar* ToolBar;
  std::unique_ptr<scripting::TCvdMelloModule> CvdMelloModule;
  std::string FileName;

  // Asks the owner to compile the text; Success tells whether it did.
  std::function<void(QObject* sender, bool& success)> OnCompile;
  // Shows the project search dialog (without waiting).
  std::function<void()> OnSearchInProject;

  // Fires OnCompile; answers the success.
  virtual bool Compile();

  void SetScripting(scripting::TCvdMelloScripting* scripting);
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

 protected:
  TLmxSourceForm(ui::IPromptService& prompts, TSourceStyler styler, QWidget* owner);

  TSourceEditorFrm* SourceFrame() const { return editor_; }

  // Frees the module's table and takes Table (none: the module has none).
  void TakeDataSet(std::unique_ptr<data::TCvdTable> table);
  data::TCvdTable* DataSetTable() const { return table_.get(); }

  // An action of the window's table: its key works anywhere in the window.
  static std::unique_ptr<ui::TUiAction> MakeAction(std::string_view name, std::string_view caption,
                                                   std::string_view hint, std::string_view shortCut,
                                                   std::function<void()> run);
  // Makes the action, puts it on the window and into List; kept in the
  // order added (actions_).
  ui::TUiAction* AddAction(ui::TActionList& list, std::string_view name, std::string_view caption,
                           std::string_view hint, std::string_view shortCut,
                           std::function<void()> run);

  // The action a menu item or tool button of that name runs.
  virtual ui::TUiAction* Entry(std::string_view name) const = 0;
  // A top menu of Model; "-" in Names is a separator.
  void AddMenu(ui::TMenuModel& model, const char* caption, int group,
               std::initializer_list<std::string_view> names) const;
  void AddToolButtons(std::initializer_list<std::string_view> names);
  // The entries show their pictures, on the tool bar without their
  // captions; the hint (the caption where there is none) is the tool tip.
  void GiveToolPictures(std::span<const TSourceToolPicture> pictures);

  // The close question when the text is modified: Yes saves, then
  // compiles and closes only when the compile succeeds; No closes and
  // drops the changes; Cancel keeps the window.
  void AskToSave(const QString& question, bool& canClose);

  ui::IPromptService& prompts_;
  std::vector<std::unique_ptr<ui::TUiAction>> actions_;

 private:
  TSourceEditorFrm* editor_;
  std::unique_ptr<data::TCvdTable> table_;
};

}  // namespace cvd::design
