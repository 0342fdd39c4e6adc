/*
 * Builds an editor window with its caret at the end of the middle line, then has each TypeOne()
 * call insert one character there and work off painting and queued events before returning, so
 * that a caller can time the whole step.
 */
#include "app/source/typing_probe.h"

#include <QtGui/QTextBlock>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>

#include "app/source/source_editor.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::design {

struct TTypingProbe::TState {
  // Declared before Window, so it is destroyed after the editor form that was constructed with it.
  ui::QtPromptService Prompts;  // typing asks nothing
  std::unique_ptr<QWidget> Window;
  // Not owned: it is Window itself or belongs to the form in it.
  QPlainTextEdit* Edit = nullptr;
};

TTypingProbe::TTypingProbe(TEditor editor, const std::string& text) : state_(std::make_unique<TState>()) {
  if (editor == TEditor::Source) {
    auto frame = std::make_unique<TSourceEditorFrm>(state_->Prompts);
    state_->Edit = frame->MemoEditor;
    state_->Window = std::move(frame);
  } else {
    auto bare = std::make_unique<QPlainTextEdit>();
    bare->setLineWrapMode(QPlainTextEdit::NoWrap);
    state_->Edit = bare.get();
    state_->Window = std::move(bare);
  }
  state_->Edit->setPlainText(QString::fromStdString(text));
  state_->Window->resize(800, 600);
  state_->Window->show();
  QApplication::processEvents();  // the first highlighting pass and layout
  // Blocks count from 0, so a text of 101 lines puts the caret in block 50.
  QTextCursor cursor(state_->Edit->document()->findBlockByNumber(state_->Edit->blockCount() / 2));
  cursor.movePosition(QTextCursor::EndOfBlock);
  state_->Edit->setTextCursor(cursor);
  state_->Edit->centerCursor();
  QApplication::processEvents();
}

TTypingProbe::~TTypingProbe() = default;

void TTypingProbe::TypeOne() {
  state_->Edit->textCursor().insertText(QStringLiteral("x"));
  state_->Edit->repaint();
  QApplication::processEvents();
}

}  // namespace cvd::design
