// Drives a form editor as the author's hands would, for test programs
// that include no Qt themselves (the sample's): a key pressed on the
// surface, a page of the form shown, an entry of a palette chosen.
#pragma once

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

}  // namespace cvd::formeditor
