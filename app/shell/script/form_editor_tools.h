// The form editor's design tools as the frame joins them to an editor: the
// menu editor behind "Menüstruktur", the inspector's external property
// editors and the controls' editor callbacks (assistant, text input,
// condition and expression checks), the defaults of new elements, the
// macro list of the event properties and the grid format dialog on a
// grid's double click.
#pragma once

#include <string>

#include "app/forms/editor/form_editor.h"

namespace cvd::ui {
class IPromptService;
}

namespace cvd::shell {

class TLmxProjectLifecycle;

// Joins the tools to Editor, whose data window is attached already. Name:
// the form's complete name in the project.
void JoinFormDesignTools(formeditor::TLmxFormEditorForm& editor, TLmxProjectLifecycle& life,
                         ui::IPromptService& prompts, const std::string& name);

}  // namespace cvd::shell
