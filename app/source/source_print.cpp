/*
 * Prints program text in rows of equal height, page after page. PrintSourceLines takes margins
 * from the printer's resolution and the row height from the font's metrics, then draws each line
 * after ExpandTabs has replaced its tabs. The document object spans all pages and is ended after
 * the last line.
 */
#include "app/source/source_print.h"

#include <algorithm>
#include <cmath>

#include "platform/print/printer.h"

namespace cvd::design {

std::string ExpandTabs(const std::string& line, int tabWidth) {
  if (tabWidth < 1) tabWidth = 1;
  std::string out;
  int column = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '\t') {
      // With stops every 4 columns, a tab at column 5 goes to 8 with three blanks, and one at
      // column 4 also goes to 8, so a tab gives at least one blank.
      const int next = (column / tabWidth + 1) * tabWidth;
      out.append(static_cast<size_t>(next - column), ' ');
      column = next;
      continue;
    }
    out.push_back(static_cast<char>(c));
    // A UTF-8 continuation byte takes no column of its own.
    if ((c & 0xC0) != 0x80) ++column;
  }
  return out;
}

int PrintSourceLines(print::TPrinter& printer, const std::string& title, const std::vector<std::string>& lines,
                     const std::string& fontName, int fontSize, int tabWidth) {
  printer.SetTitle(title);
  print::TPrintDocument document(printer);
  // Every page has a canvas of its own.
  print::TCanvas* canvas = &printer.Canvas();
  print::TFontSpec font;
  font.Name = fontName;
  font.Size = fontSize > 0 ? fontSize : 10;
  canvas->SetFont(font);
  const double margin = printer.PpiY() / 2.0;
  // The unprintable edge counts towards the half inch: at 600 dots per inch with an offset of 100,
  // left is 200.
  const double left = std::max(0.0, printer.PpiX() / 2.0 - printer.PhysicalOffsetX());
  const double top = std::max(0.0, margin - printer.PhysicalOffsetY());
  const double lineHeight = std::max(1.0, canvas->TextMetrics().Height);
  const double usable = printer.PageHeight() - 2 * top;
  const int perPage = std::max(1, static_cast<int>(std::floor(usable / lineHeight)));
  const double right = printer.PageWidth() - left;
  int pages = 1;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int row = static_cast<int>(i % static_cast<size_t>(perPage));
    // With 60 rows a page, index 60 starts page two. An empty text still answers 1.
    if (i > 0 && row == 0) {
      printer.NewPage();
      canvas = &printer.Canvas();
      canvas->SetFont(font);
      ++pages;
    }
    const double y = top + row * lineHeight;
    canvas->TextRect({left, y, right, y + lineHeight}, ExpandTabs(lines[i], tabWidth), false);
  }
  document.End();
  return pages;
}

}  // namespace cvd::design
