// The keyword highlighter over the two keyword tables: every word of a
// table is marked in any letter case and only as a whole word, comments
// ("..", and { } across lines) and strings hide keywords.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>

#include "app/source/source_text.h"
#include "platform/ui/editor/code_edit.h"

namespace cvd::design {
namespace {

// The foreground of each character of Line, as 'k'eyword, 'c'omment,
// 's'tring or '.' for anything else.
std::string Marks(QTextDocument& document, const ui::TKeywordHighlighter& h, int line) {
  QTextBlock block = document.findBlockByNumber(line);
  std::string marks(static_cast<size_t>(block.length() - 1), '.');
  for (const auto& range : block.layout()->formats()) {
    char mark = range.format == h.KeywordFormat ? 'k'
                : range.format == h.CommentFormat ? 'c'
                : range.format == h.StringFormat  ? 's'
                                                  : '.';
    for (int i = range.start; i < range.start + range.length; ++i) marks[static_cast<size_t>(i)] = mark;
  }
  return marks;
}

TEST(KeywordHighlighter, MarksEveryWordOfBothTables) {
  for (auto table : {ModuleKeywords(), JobKeywords()}) {
    QString text;
    for (auto word : table) {
      QString w = QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size()));
      // A word whose capitals are longer ("fuß") is given in its own case twice.
      QString upper = w.toUpper().size() == w.size() ? w.toUpper() : w;
      text += w + u' ' + upper + u' ' + w + QStringLiteral("x\n");
    }
    QTextDocument document(text);
    ui::TKeywordHighlighter h(&document, table);
    QCoreApplication::processEvents();  // the first pass is posted
    for (int i = 0; i < static_cast<int>(table.size()); ++i) {
      QString line = document.findBlockByNumber(i).text();
      std::string marks = Marks(document, h, i);
      auto n = static_cast<size_t>(line.indexOf(u' '));
      EXPECT_EQ(marks.substr(0, 2 * n + 1), std::string(n, 'k') + "." + std::string(n, 'k'))
          << line.toStdString();
      EXPECT_EQ(marks.substr(2 * n + 2), std::string(n + 1, '.')) << line.toStdString();
    }
  }
}

TEST(KeywordHighlighter, CommentsAndStringsHideKeywords) {
  QTextDocument document(QStringLiteral(
      "if x .. if\n"
      "a { if\n"
      "while } if\n"
      "'if' \"end\" end\n"
      "{if} if"));
  document.documentLayout();  // changes are told only to a laid-out document, as an editor's is
  ui::TKeywordHighlighter h(&document, ModuleKeywords());
  QCoreApplication::processEvents();  // the first pass is posted
  EXPECT_EQ(Marks(document, h, 0), "kk...ccccc");
  EXPECT_EQ(Marks(document, h, 1), "..cccc");
  EXPECT_EQ(Marks(document, h, 2), "ccccccc.kk");
  EXPECT_EQ(Marks(document, h, 3), "ssss.sssss.kkk");
  EXPECT_EQ(Marks(document, h, 4), "cccc.kk");
  // Closing the comment above frees the line below it.
  QTextCursor cursor(document.findBlockByNumber(1));
  cursor.movePosition(QTextCursor::EndOfBlock);
  cursor.insertText(QStringLiteral("}"));
  EXPECT_EQ(Marks(document, h, 1), "..ccccc");
  EXPECT_EQ(Marks(document, h, 2), "kkkkk...kk");
}

}  // namespace
}  // namespace cvd::design
