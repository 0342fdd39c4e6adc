/*
 * Colours program text line by line and paints a strip of line numbers and marks left of it. The
 * highlighter hands an open { } comment on to the next line through the block state. The editor
 * keeps breakpoints and the execution line as 0-based block numbers; a change to them redraws both
 * the line backgrounds and the gutter, which are painted separately. The gutter widget holds no
 * data of its own: it passes painting and clicks back to the editor, which finds the lines by
 * walking the blocks from the first visible one.
 */
#include "platform/ui/editor/code_edit.h"

#include <QtGui/QPainter>
#include <QtGui/QTextBlock>
#include <QtWidgets/QScrollBar>

namespace cvd::ui {
namespace {

// Block states of the highlighter: inside a { } comment that goes on in the
// next line, or not.
constexpr int kPlain = 0;
constexpr int kInComment = 1;

bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

class TGutter : public QWidget {
 public:
  explicit TGutter(TCodeEdit* edit) : QWidget(edit), edit_(edit) {}
  QSize sizeHint() const override { return {edit_->GutterWidth(), 0}; }

 protected:
  void paintEvent(QPaintEvent* event) override { edit_->PaintGutter(event); }
  void mousePressEvent(QMouseEvent* event) override {
    edit_->GutterPressed(static_cast<int>(event->position().y()));
  }

 private:
  TCodeEdit* edit_;
};

}  // namespace

TKeywordHighlighter::TKeywordHighlighter(QTextDocument* document, std::span<const std::string_view> keywords)
    : QSyntaxHighlighter(document) {
  for (auto word : keywords)
    keywords_.insert(QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size())).toLower());
  KeywordFormat.setForeground(Qt::blue);
  CommentFormat.setForeground(QColor(0, 0, 128));
  CommentFormat.setFontItalic(true);
  StringFormat.setForeground(QColor(0, 128, 0));
  NumberFormat.setForeground(Qt::black);
}

void TKeywordHighlighter::highlightBlock(const QString& text) {
  const qsizetype n = text.size();
  qsizetype i = 0;
  // Without a } the whole line stays comment and passes the state on, which also holds for an
  // empty line; otherwise the scan goes on behind the }.
  if (previousBlockState() == kInComment) {
    qsizetype close = text.indexOf(u'}');
    if (close < 0) {
      setFormat(0, static_cast<int>(n), CommentFormat);
      setCurrentBlockState(kInComment);
      return;
    }
    setFormat(0, static_cast<int>(close + 1), CommentFormat);
    i = close + 1;
  }
  // Set before the scan, so that the early return for a ".." comment leaves the next line plain;
  // only an unclosed { below changes it.
  setCurrentBlockState(kPlain);
  while (i < n) {
    QChar c = text[i];
    // Ends the scan, so a { behind ".." opens nothing. In "1..5" the 1 is a number and the rest a
    // comment.
    if (c == u'.' && i + 1 < n && text[i + 1] == u'.') {
      setFormat(static_cast<int>(i), static_cast<int>(n - i), CommentFormat);
      return;
    }
    if (c == u'{') {
      qsizetype close = text.indexOf(u'}', i + 1);
      if (close < 0) {
        setFormat(static_cast<int>(i), static_cast<int>(n - i), CommentFormat);
        setCurrentBlockState(kInComment);
        return;
      }
      setFormat(static_cast<int>(i), static_cast<int>(close + 1 - i), CommentFormat);
      i = close + 1;
      continue;
    }
    // A string ends with its line at the latest, and a { or ".." inside it is skipped. A doubled
    // quote needs no case of its own: 'it''s' is read as two strings side by side.
    if (c == u'"' || c == u'\'') {
      qsizetype close = text.indexOf(c, i + 1);
      qsizetype end = close < 0 ? n : close + 1;
      setFormat(static_cast<int>(i), static_cast<int>(end - i), StringFormat);
      i = end;
      continue;
    }
    if (IsWordChar(c)) {
      // The first character decides for the whole word: 3abc is a number throughout, while 3.14 is
      // two numbers around an uncoloured dot.
      qsizetype start = i;
      while (i < n && IsWordChar(text[i])) ++i;
      if (c.isDigit())
        setFormat(static_cast<int>(start), static_cast<int>(i - start), NumberFormat);
      else if (keywords_.contains(text.sliced(start, i - start).toLower()))
        setFormat(static_cast<int>(start), static_cast<int>(i - start), KeywordFormat);
      continue;
    }
    ++i;
  }
}

TCodeEdit::TCodeEdit(QWidget* parent) : QPlainTextEdit(parent), gutter_(new TGutter(this)) {
  setLineWrapMode(QPlainTextEdit::NoWrap);
  connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { UpdateMargins(); });
  connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
    if (dy != 0)
      gutter_->scroll(0, dy);
    else
      gutter_->update(0, rect.y(), gutter_->width(), rect.height());
  });
  UpdateMargins();
}

int TCodeEdit::GutterWidth() const {
  // Line numbers can only widen the gutter: with the default of 4 digits, 9999 lines still fit and
  // 10000 need 5. At 7 pixels a digit that gives 16 + 35 + 4 = 55.
  int digits = std::max(GutterDigits, static_cast<int>(QString::number(blockCount()).size()));
  // Room for the mark left of the numbers.
  return 16 + fontMetrics().horizontalAdvance(u'9') * digits + 4;
}

void TCodeEdit::UpdateMargins() { setViewportMargins(GutterWidth(), 0, 0, 0); }

void TCodeEdit::resizeEvent(QResizeEvent* event) {
  // The gutter fills the margin that UpdateMargins keeps free, so both must take their width from
  // GutterWidth.
  QPlainTextEdit::resizeEvent(event);
  QRect r = contentsRect();
  gutter_->setGeometry(QRect(r.left(), r.top(), GutterWidth(), r.height()));
}

void TCodeEdit::SetBreakpointMark(int line, bool on) {
  if (on)
    breakpoints_.insert(line);
  else
    breakpoints_.erase(line);
  ShowExtraSelections();
  gutter_->update();
}

void TCodeEdit::ClearBreakpointMarks() {
  breakpoints_.clear();
  ShowExtraSelections();
  gutter_->update();
}

void TCodeEdit::SetActiveLine(int line) {
  activeLine_ = line;
  ShowExtraSelections();
  gutter_->update();
}

// Breakpoint lines in red, the execution line in navy over them.
void TCodeEdit::ShowExtraSelections() {
  // Built anew from both kinds of mark, as setExtraSelections replaces the former list. A line
  // past the end of the text is skipped here but stays in breakpoints_.
  QList<QTextEdit::ExtraSelection> selections;
  auto mark = [&](int line, const QColor& back, const QColor& fore) {
    QTextBlock block = document()->findBlockByNumber(line);
    if (!block.isValid()) return;
    QTextEdit::ExtraSelection selection;
    selection.format.setBackground(back);
    selection.format.setForeground(fore);
    selection.format.setProperty(QTextFormat::FullWidthSelection, true);
    selection.cursor = QTextCursor(block);
    selections.append(selection);
  };
  for (int line : breakpoints_) mark(line, QColor(255, 200, 200), Qt::black);
  if (activeLine_ >= 0) mark(activeLine_, QColor(0, 0, 128), Qt::white);
  setExtraSelections(selections);
}

int TCodeEdit::VisibleLineCount() const {
  int height = fontMetrics().lineSpacing();
  return height > 0 ? std::max(viewport()->height() / height, 1) : 1;
}

// Without wrapping, one scroll bar step is one line. The bar clamps the value to its range, so a
// line near the end may not reach the top.
void TCodeEdit::SetFirstVisibleLine(int line) { verticalScrollBar()->setValue(line); }

void TCodeEdit::GutterPressed(int y) {
  QTextBlock block = firstVisibleBlock();
  while (block.isValid()) {
    QRectF box = blockBoundingGeometry(block).translated(contentOffset());
    // The lower edge belongs to the next line: with boxes 0 to 16 and 16 to 32, y = 16 hits the
    // second. Below the last line the blocks run out and nothing fires.
    if (y >= box.top() && y < box.bottom()) {
      if (OnGutterClick) OnGutterClick(block.blockNumber());
      return;
    }
    if (box.top() > y) return;
    block = block.next();
  }
}

void TCodeEdit::PaintGutter(QPaintEvent* event) {
  QPainter painter(gutter_);
  painter.fillRect(event->rect(), QColor(240, 240, 240));
  QTextBlock block = firstVisibleBlock();
  const int width = gutter_->width();
  const int lineHeight = fontMetrics().height();
  while (block.isValid()) {
    QRectF box = blockBoundingGeometry(block).translated(contentOffset());
    if (box.top() > event->rect().bottom()) break;
    if (block.isVisible() && box.bottom() >= event->rect().top()) {
      const int number = block.blockNumber();
      const int top = static_cast<int>(box.top());
      if (breakpoints_.contains(number)) {
        painter.setBrush(Qt::red);
        painter.setPen(Qt::darkRed);
        // Scales the circle with the font: a line height of 12 gives 8 across at top + 2, a height
        // of 16 gives 10 at top + 3.
        int d = std::min(lineHeight - 4, 10);
        painter.drawEllipse(3, top + (lineHeight - d) / 2, d, d);
      }
      // Drawn after the circle, so the arrow lies over it when the execution line has a
      // breakpoint.
      if (number == activeLine_) {
        painter.setBrush(QColor(0, 0, 128));
        painter.setPen(Qt::NoPen);
        int mid = top + lineHeight / 2;
        QPolygon arrow({QPoint(3, mid - 5), QPoint(12, mid), QPoint(3, mid + 5)});
        painter.drawPolygon(arrow);
      }
      painter.setPen(Qt::gray);
      painter.drawText(0, top, width - 4, lineHeight, Qt::AlignRight, QString::number(number + 1));
    }
    block = block.next();
  }
}

}  // namespace cvd::ui
