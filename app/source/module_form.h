// The window in which the author edits one program module file (".mod") of
// the project: a source editor frame below its own tool bar, menus merged
// into the frame's by group index. Compiling and running a procedure are
// the frame's, asked through OnCompile and OnRunProcedure.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/source/source_form.h"

namespace cvd::design {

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
// The pictures of the tool bar's buttons.
std::span<const TSourceToolPicture> ModuleToolPictures();

// A module file name: ".mod" appended unless the lower-cased name holds it.
std::string ModuleFileName(const std::string& name);

class TLmxModuleForm : public TLmxSourceForm {
 public:
  explicit TLmxModuleForm(ui::IPromptService& prompts, QWidget* owner = nullptr);

  ui::TMenuModel ModuleMenu;
  ui::TActionList ModuleActionList;

  QString ModuleName;
  TSourceEditorFrm* SourceEditor;
  std::function<void(QObject* sender)> OnRunProcedure;

  ui::TUiAction* Action(std::string_view name) const;

  void SetFileName(const std::string& name);
  // Takes Table (owned from now on), frees the one before, opens it.
  void SetDataSet(std::unique_ptr<data::TCvdTable> table);

 protected:
  ui::TUiAction* Entry(std::string_view name) const override { return Action(name); }
};

}  // namespace cvd::design
