// The program-text editor: a plain-text edit with a gutter that shows line
// numbers, breakpoint marks and the line the debugger stands on, and a
// highlighter for keyword languages with ".." line comments and { }
// comments that may span lines.
#pragma once

#include <QtGui/QSyntaxHighlighter>
#include <QtGui/QTextCharFormat>
#include <QtWidgets/QPlainTextEdit>

#include <functional>
#include <set>
#include <string_view>
#include <span>

namespace cvd::ui {

class TKeywordHighlighter : public QSyntaxHighlighter {
 public:
  // Keywords in UTF-8, matched without regard to letter case.
  TKeywordHighlighter(QTextDocument* document, std::span<const std::string_view> keywords);

  QTextCharFormat KeywordFormat, CommentFormat, StringFormat, NumberFormat;

 protected:
  void highlightBlock(const QString& text) override;

 private:
  QSet<QString> keywords_;
};

class TCodeEdit : public QPlainTextEdit {
 public:
  explicit TCodeEdit(QWidget* parent = nullptr);

  // Lines are 0-based here.
  void SetBreakpointMark(int line, bool on);
  bool HasBreakpointMark(int line) const { return breakpoints_.contains(line); }
  const std::set<int>& BreakpointMarks() const { return breakpoints_; }
  void ClearBreakpointMarks();
  // -1: no execution line.
  void SetActiveLine(int line);
  int ActiveLine() const { return activeLine_; }
  // Fired with the 0-based line of a click in the gutter.
  std::function<void(int)> OnGutterClick;
  // The gutter's width in digits of the line numbers.
  int GutterDigits = 4;

  int GutterWidth() const;
  int FirstVisibleLine() const { return firstVisibleBlock().blockNumber(); }
  int VisibleLineCount() const;
  void SetFirstVisibleLine(int line);
  QWidget* Gutter() const { return gutter_; }
  void PaintGutter(QPaintEvent* event);
  void GutterPressed(int y);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void UpdateMargins();
  void ShowExtraSelections();

  QWidget* gutter_;
  std::set<int> breakpoints_;
  int activeLine_ = -1;
};

}  // namespace cvd::ui
