/*
 * Converts between the reader's paragraph and run structures and a QTextDocument. Each paragraph
 * corresponds to one text block, and each run to a stretch of text with one character format.
 * Going in, a cursor appends blocks and text in order and gathers neighbouring bulleted paragraphs
 * into one list; going out, blocks and their fragments are walked, and neighbours whose kept
 * properties agree are joined again.
 */
#include "platform/ui/widgets/rtf_codec.h"

#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextList>
#include <cmath>

#include "platform/os/text_codec.h"

namespace cvd::ui {

namespace {

constexpr double kTwipsPerPixel = 15.0;

QTextCharFormat ToCharFormat(const TRtfCharFormat& f) {
  QTextCharFormat format;
  // Without a font name the family stays unset, so the document's default font shows through.
  if (!f.FontName.empty()) format.setFontFamilies({QString::fromStdString(f.FontName)});
  // Sizes are stored in half points: 21 becomes 10.5 points.
  format.setFontPointSize(f.HalfPoints / 2.0);
  format.setFontWeight(f.Bold ? QFont::Bold : QFont::Normal);
  format.setFontItalic(f.Italic);
  format.setFontUnderline(f.Underline);
  if (f.HasColor) format.setForeground(QColor::fromRgb(f.Rgb));
  return format;
}

// The reverse of ToCharFormat. Fallback supplies only the size; a missing family leaves FontName
// empty.
TRtfCharFormat FromCharFormat(const QTextCharFormat& format, const QFont& fallback) {
  TRtfCharFormat f;
  if (format.hasProperty(QTextFormat::FontFamilies)) {
    const QStringList families = format.property(QTextFormat::FontFamilies).toStringList();
    if (!families.isEmpty()) f.FontName = families.front().toStdString();
  }
  const double points = format.hasProperty(QTextFormat::FontPointSize) ? format.fontPointSize()
                                                                        : fallback.pointSizeF();
  // A font sized in pixels reports -1 points; HalfPoints then keeps its default. Rounding gives
  // 10.5 points as 21.
  if (points > 0) f.HalfPoints = std::clamp(static_cast<int>(std::lround(points * 2)), kMinHalfPoints, kMaxHalfPoints);
  f.Bold = format.fontWeight() >= QFont::DemiBold;
  f.Italic = format.fontItalic();
  f.Underline = format.fontUnderline();
  if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush) {
    f.HasColor = true;
    // QColor::rgb() sets the alpha byte. Dropping it leaves plain 0xRRGGBB, the form the reader
    // produces, so equal colours compare equal.
    f.Rgb = format.foreground().color().rgb() & 0xFFFFFFu;
  }
  return f;
}

}  // namespace

void TRtfCodec::ToDocument(const TRtfDocument& rtf, QTextDocument& document) {
  document.clear();
  QTextCursor cursor(&document);
  QTextList* list = nullptr;
  bool first = true;
  for (const TRtfParagraph& paragraph : rtf.Paragraphs) {
    QTextBlockFormat block;
    block.setLeftMargin(paragraph.LeftIndent / kTwipsPerPixel);
    block.setTextIndent(paragraph.FirstIndent / kTwipsPerPixel);
    // A cleared document still has one empty block. The first paragraph reuses it, otherwise every
    // document would begin with a blank line.
    if (first) cursor.setBlockFormat(block);
    else cursor.insertBlock(block, QTextCharFormat());
    first = false;
    if (paragraph.Bullet) {
      if (list) {
        list->add(cursor.block());
      } else {
        QTextListFormat format;
        format.setStyle(QTextListFormat::ListDisc);
        format.setIndent(0);
        list = cursor.createList(format);
      }
      cursor.mergeBlockFormat(block);  // the item keeps its own indents and stays in the list
    } else {
      // A plain paragraph ends the list, so the next bulleted one starts a new list.
      list = nullptr;
    }
    for (const TRtfRun& run : paragraph.Runs)
      cursor.insertText(QString::fromStdU16String(run.Text), ToCharFormat(run.Format));
  }
}

// An empty document has one block and so yields one paragraph without runs.
TRtfDocument TRtfCodec::FromDocument(const QTextDocument& document) {
  TRtfDocument rtf;
  const QFont fallback = document.defaultFont();
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    TRtfParagraph paragraph;
    const QTextBlockFormat format = block.blockFormat();
    paragraph.LeftIndent = static_cast<int>(std::lround(format.leftMargin() * kTwipsPerPixel));
    paragraph.FirstIndent = static_cast<int>(std::lround(format.textIndent() * kTwipsPerPixel));
    // Membership in a list of any style counts as a bullet.
    paragraph.Bullet = block.textList() != nullptr;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      TRtfCharFormat f = FromCharFormat(fragment.charFormat(), fallback);
      const QString text = fragment.text();
      std::u16string chars(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
      // Qt splits fragments on any format difference, also on properties TRtfCharFormat does not
      // hold. Joining equal neighbours keeps such splits out of the stored text.
      if (!paragraph.Runs.empty() && paragraph.Runs.back().Format == f) paragraph.Runs.back().Text += chars;
      else if (!chars.empty()) paragraph.Runs.push_back({std::move(chars), std::move(f)});
    }
    rtf.Paragraphs.push_back(std::move(paragraph));
  }
  return rtf;
}

}  // namespace cvd::ui
