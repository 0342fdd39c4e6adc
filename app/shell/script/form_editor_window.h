// The form editor of a project form as the frame opens it (window kind 4 in
// design): the editor made, the form's data window opened embedded in its
// edit area and attached, the frame's hooks given; and the one designer at
// a time: of the open form editors only the active one's design surface
// takes the mouse and the keys and shows its selection in the inspector.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/forms/editor/form_editor.h"
#include "app/shell/script/form_window.h"

namespace cvd::ui {
class IClipboard;
class TInspectorGrid;
}  // namespace cvd::ui

namespace cvd::shell {

// What the frame answers for a form editor.
struct TLmxFormEditorHooks {
  std::function<void(formeditor::TLmxFormEditorForm&)> OnTestForm;
  std::function<void(formeditor::TLmxFormEditorForm&)> OnSaveForm;
};

// The editor of the form named Name (its complete name), owned by Owner
// (the frame's MDI area; null: none); null when its data window could not
// be made (the editor is freed then; the data window said why). The
// editor's caption is the data window's.
formeditor::TLmxFormEditorForm* OpenFormEditor(const window::TDataWindowEnv& env, TLmxProjectLifecycle& life,
                                               TLmxElementWindows& elements, ILmxFormWindowFrame& frame,
                                               const TLmxFormEditorHooks& hooks, const std::string& name,
                                               QWidget* owner = nullptr);

// The one working designer among the frame's form editors.
class TLmxActiveDesigner {
 public:
  // Inspector: the project window's (null: none); outlives this object.
  explicit TLmxActiveDesigner(ui::TInspectorGrid* inspector) : inspector_(inspector) {}

  // Editor became the active child (null: a window of another kind did):
  // its designer works and has the inspector; the one before rests.
  void Activate(formeditor::TLmxFormEditorForm* editor);
  // Editor closes: it is forgotten (and the inspector let go) when active.
  void Forget(formeditor::TLmxFormEditorForm& editor);
  formeditor::TLmxFormEditorForm* Active() const { return active_; }

 private:
  ui::TInspectorGrid* inspector_;
  formeditor::TLmxFormEditorForm* active_ = nullptr;
};

}  // namespace cvd::shell
