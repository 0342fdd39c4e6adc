// Drives a form editor as the author's hands would, for test programs
// that include no Qt themselves (the sample's): a key pressed on the
// surface, a page of the form shown, an entry of a palette chosen, a modal
// dialog answered.
#pragma once

#include <functional>

class QWidget;

namespace cvd::controls {
class TLmxElementPalette;
}

namespace cvd::formeditor {

class TLmxFormEditorForm;

// Key: a Qt key code; true when the designer took the key.
bool PressDesignKey(TLmxFormEditorForm& editor, int key, bool control, bool shift);
// The form's own page Index (none on a form of one page: null, nothing shown).
QWidget* ShowFormPage(TLmxFormEditorForm& editor, int index);
void ChoosePaletteEntry(controls::TLmxElementPalette& palette, int index);
// Answer runs on the modal widget once the next modal dialog waits for the
// user (it closes the dialog); nothing runs when no dialog is modal then.
void AnswerNextModal(std::function<void(QWidget& dialog)> answer);

}  // namespace cvd::formeditor
