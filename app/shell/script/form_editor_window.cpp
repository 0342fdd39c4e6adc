/*
 * Builds a form editor around an embedded data window and tracks which editor is working. The data
 * window is opened first, since the editor takes its caption, kind and name from it; then it is
 * attached and the design tools are joined. The editor starts at rest until TLmxActiveDesigner
 * activates it.
 */
#include "app/shell/script/form_editor_window.h"

#include <memory>

#include "app/model/project/project.h"
#include "app/shell/script/form_editor_tools.h"
#include "platform/ui/design/design_surface.h"

namespace cvd::shell {

formeditor::TLmxFormEditorForm* OpenFormEditor(const window::TDataWindowEnv& env, TLmxProjectLifecycle& life,
                                               TLmxElementWindows& elements, ILmxFormWindowFrame& frame,
                                               const TLmxFormEditorHooks& hooks, const std::string& name,
                                               QWidget* owner) {
  auto editor = std::make_unique<formeditor::TLmxFormEditorForm>(env.Prompts, env.Clipboard, owner);
  window::TLmxDataWindow* w =
      OpenFormWindow(env, life, elements, frame, editor->EditAreaClient(), true, name);
  if (w == nullptr) return nullptr;
  editor->setWindowTitle(w->windowTitle());
  editor->WindowKind = w->WindowKind;
  editor->ElementName = w->ElementName;
  editor->DesignView = true;
  editor->Scripting = &life.Scripting();
  editor->OnTestForm = hooks.OnTestForm;
  editor->OnSaveForm = hooks.OnSaveForm;
  // The macro is both input and result: it is replaced by what NewEventProcedure returns, or
  // emptied when the form is no longer found.
  editor->OnEditMacro = [&life, &elements, name](formeditor::TLmxFormEditorForm&, std::string& macro) {
    TLmxProject* project = life.Project();
    TLmxProjectForm* form = project == nullptr ? nullptr : FindFormByCompleteName(*project, name);
    macro = form == nullptr ? std::string() : elements.NewEventProcedure(*form, macro);
  };
  editor->AttachDataWindow(*w);
  JoinFormDesignTools(*editor, life, env.Prompts, name);
  // Until it becomes the active child, its designer rests.
  editor->SetDesignerActive(false);
  return editor.release();
}

// The old editor lets go of the inspector before the new one gets it, so two editors never share
// it. Activating the current editor again changes nothing.
void TLmxActiveDesigner::Activate(formeditor::TLmxFormEditorForm* editor) {
  if (editor == active_) return;
  if (active_ != nullptr) {
    active_->SetInspector(nullptr);
    active_->SetDesignerActive(false);
  }
  active_ = editor;
  if (active_ == nullptr) return;
  active_->SetDesignerActive(true);
  active_->SetInspector(inspector_);
}

// Clearing active_ keeps the next Activate from calling into a closed editor.
void TLmxActiveDesigner::Forget(formeditor::TLmxFormEditorForm& editor) {
  if (&editor != active_) return;
  active_->SetInspector(nullptr);
  active_ = nullptr;
}

}  // namespace cvd::shell
