/*
 * Lets a program without Qt includes operate the editor by calling its key handler, page control
 * and palette list directly, and by queueing an answer for a dialog that has yet to open.
 */
#include "app/forms/editor/editor_probe.h"

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>

#include "app/forms/controls/element_palette.h"
#include "app/forms/controls/structure.h"
#include "app/model/form/lmx_mask.h"
#include "app/forms/editor/form_editor.h"
#include "app/model/form/mask_element.h"

namespace cvd::formeditor {

bool PressDesignKey(TLmxFormEditorForm& editor, int key, bool control, bool shift) {
  Qt::KeyboardModifiers mods;
  if (control) mods |= Qt::ControlModifier;
  if (shift) mods |= Qt::ShiftModifier;
  // The event goes straight to the editor's key handler rather than through Qt's delivery, so
  // focus plays no part.
  QKeyEvent event(QEvent::KeyPress, key, mods);
  return editor.FormDesignerKeyDown(event);
}

QWidget* ShowFormPage(TLmxFormEditorForm& editor, int index) {
  controls::TLmxPageControl* pages =
      editor.DataWindow != nullptr ? editor.DataWindow->Form().PageControl() : nullptr;
  // An index outside the pages changes nothing and gives null, as does an editor without a data
  // window.
  if (pages == nullptr || index < 0 || index >= pages->PageCount()) return nullptr;
  pages->SetActivePage(index);
  return pages->Page(index);
}

void ChoosePaletteEntry(controls::TLmxElementPalette& palette, int index) {
  palette.ListView().setCurrentIndex(palette.ListModel().index(index));
}

// Call this before the command that opens the dialog. The zero timer fires once events are
// processed again, which is then inside the dialog's own loop.
void AnswerNextModal(std::function<void(QWidget& dialog)> answer) {
  QTimer::singleShot(0, [answer = std::move(answer)] {
    if (QWidget* dialog = QApplication::activeModalWidget()) answer(*dialog);
  });
}

}  // namespace cvd::formeditor
