// TButtonEdit and TNoEnterButton.
#include "platform/ui/widgets/buttons.h"

#include <QtGui/QAction>
#include <QtGui/QKeyEvent>

namespace cvd::ui {

// Two widgets change what QLineEdit and QPushButton do with certain keys. The edit sends both a
// click on its action and the keyboard shortcut through the action's triggered signal, so
// OnButtonClick has one call path; an unset callback is passed over. The button keeps its default
// flags cleared and hands Enter back to its parent.
TButtonEdit::TButtonEdit(QWidget* parent) : QLineEdit(parent), button_(new QAction(QStringLiteral("…"), this)) {
  addAction(button_, QLineEdit::TrailingPosition);
  connect(button_, &QAction::triggered, this, [this] {
    if (OnButtonClick) OnButtonClick();
  });
}

void TButtonEdit::SetButtonVisible(bool visible) { button_->setVisible(visible); }

bool TButtonEdit::ButtonVisible() const { return button_->isVisible(); }

void TButtonEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Down && event->modifiers() == Qt::AltModifier && ButtonVisible()) {
    button_->trigger();
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

TNoEnterButton::TNoEnterButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setAutoDefault(false);
  setDefault(false);
}

void TNoEnterButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->ignore();  // on to the parent, as if the button were not there
    return;
  }
  QPushButton::keyPressEvent(event);
}

void TNoEnterButton::focusInEvent(QFocusEvent* event) {
  // The base handler goes first because it may make the button the dialog's default; clearing the
  // flags before it would be undone.
  QPushButton::focusInEvent(event);
  setAutoDefault(false);
  setDefault(false);
}

}  // namespace cvd::ui
