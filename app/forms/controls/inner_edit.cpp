// The multi-line inner window: caret moves by column, CR LF at the edge.
#include "app/forms/controls/inner_edit.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QTextCursor>

#include "app/forms/controls/edit_text.h"

namespace cvd::controls {

TLmxScrollableInnerEdit::TLmxScrollableInnerEdit(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Like the platform's multi-line edit: no scroll bars; the caret scrolls the text.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTabChangesFocus(true);
  // The edit's height counts text lines and its border alone: the
  // document's own margin would push the last line out of view.
  document()->setDocumentMargin(1);
  // It paints its own background; the themed parent's is not drawn under it.
  viewport()->setAutoFillBackground(true);
}

QString TLmxScrollableInnerEdit::Text() const {
  QString text = toPlainText();
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return text;
}

void TLmxScrollableInnerEdit::SetText(const QString& text) {
  QString plain = text;
  plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  setPlainText(plain);
}

int TLmxScrollableInnerEdit::CaretPosition() const { return textCursor().position(); }

void TLmxScrollableInnerEdit::SetCaretPosition(int position) {
  QTextCursor cursor = textCursor();
  cursor.setPosition(position);
  setTextCursor(cursor);
}

bool TLmxScrollableInnerEdit::event(QEvent* event) {
  const bool press = event->type() == QEvent::KeyPress;
  if (press || event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool upDown = (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) &&
                        (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (upDown) {
      // Accepting the override keeps shortcuts from taking the key; the
      // press itself is the only move (Qt's own visual-line move is dropped).
      if (press) {
        const std::u16string text = toPlainText().toStdU16String();
        const auto caret = static_cast<size_t>(CaretPosition());
        const size_t moved = key->key() == Qt::Key_Down ? CaretLineDown(text, caret) : CaretLineUp(text, caret);
        SetCaretPosition(static_cast<int>(moved));
        ensureCursorVisible();
      }
      event->accept();
      return true;
    }
  }
  return QPlainTextEdit::event(event);
}

}  // namespace cvd::controls
