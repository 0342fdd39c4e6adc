// The inner window of a multi-line edit: a plain text editor whose lines
// wrap at its width and whose Up and Down keys move the caret by character
// column from one stored line to the next, taken before any shortcut or
// the form's navigation keys see them.
//
// Its text speaks CR LF between lines, as the stored columns do; Qt's
// document keeps one character per line break, so the text crosses that
// boundary converted.
#pragma once

#include <QtWidgets/QPlainTextEdit>

namespace cvd::controls {

class TLmxScrollableInnerEdit : public QPlainTextEdit {
 public:
  explicit TLmxScrollableInnerEdit(QWidget* parent = nullptr);

  // The text with CR LF between lines, and back (a lone LF or CR is a line
  // break too).
  QString Text() const;
  void SetText(const QString& text);

  // The caret as a position in the document (one character per line break).
  int CaretPosition() const;
  void SetCaretPosition(int position);

 protected:
  bool event(QEvent* event) override;
};

}  // namespace cvd::controls
