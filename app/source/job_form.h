// The window in which the author edits one database job (".job"): a source
// editor with the job keywords below its own tool bar, menus merged into
// the frame's by group index. Compiling, running (preview or print) and
// debugging the job are the frame's, asked through OnCompile and OnRunJob;
// the font of the job's printed output is the frame's too, told back
// through OnJobFontChanged.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/source/source_form.h"

namespace cvd::design {

struct TJobAction {
  std::string_view Name;
  std::string_view Caption;
  std::string_view Hint;
  std::string_view ShortCut;
};
std::span<const TJobAction> JobActions();
// The pictures of the tool bar's buttons.
std::span<const TSourceToolPicture> JobToolPictures();

// A job file name: ".job" appended unless the lower-cased name holds it.
std::string JobFileName(const std::string& name);

class TLmxJobForm : public TLmxSourceForm {
 public:
  explicit TLmxJobForm(ui::IPromptService& prompts, QWidget* owner = nullptr);
  ~TLmxJobForm() override;

  ui::TMenuModel JobMenu;
  ui::TActionList JobActionList;
  TSourceEditorFrm* Editor;

  bool CompileOK = false;
  std::string JobFontName = "Courier New";
  int JobFontSize = 12;

  std::function<void(QObject* sender, bool debug, bool preview)> OnRunJob;
  std::function<void(QObject* sender)> OnJobFontChanged;

  ui::TUiAction* Action(std::string_view name) const;

  void SetFileName(const std::string& name);
  // Takes Table (opened by the caller), frees the one before.
  void SetDataSet(std::unique_ptr<data::TCvdTable> table);

  // The commands of the job menu; Compile answers the success and keeps
  // it in CompileOK.
  bool Compile() override;
  void Preview();
  void PrintJob();
  void Debug();
  void ChooseJobFont();

 protected:
  ui::TUiAction* Entry(std::string_view name) const override;

 private:
  void Run(bool preview);

  std::unique_ptr<ui::TUiAction> compileButton_, compileItem_;
};

}  // namespace cvd::design
