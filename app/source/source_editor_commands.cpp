// The source editor's commands that reach outside it: the expression
// assistant over the module's cursors and the printing of the text.
#include <QtGui/QTextBlock>

#include <algorithm>
#include <cctype>

#include "app/source/source_editor.h"
#include "app/source/source_print.h"
#include "data/components/table.h"
#include "modules/scripting/scripting.h"
#include "platform/os/text_codec.h"
#include "platform/print/printer.h"
#include "platform/ui/core/prompt_service.h"

namespace cvd::design {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

// Rebuilds the module's cursor list on each call and does so before the assistant opens, because
// the assistant checks its formula against that list. Without a module it still runs, with a null
// module and a null primary table.
void TSourceEditorFrm::InsertExpression() {
  if (!OnExpressionAssistant) return;
  data::TCvdTable* primary = Module ? Module->PrimaryTable : nullptr;
  if (Module) {
    // The module's table first, then every project table of another base
    // name: the assistant's formula is checked against these cursors.
    Module->ClearCursorHandles();
    std::string primaryName;
    if (primary) {
      // The primary table is opened on demand so that its handle can be registered, while the
      // other tables are skipped when closed.
      if (!primary->Active()) primary->Open();
      Module->AddCursorHandle(static_cast<int16_t>(primary->CursorHandle));
      primaryName = Lower(primary->GetBaseTableName());
    }
    for (data::TCvdTable* table : Tables) {
      if (table == nullptr || table == primary) continue;
      // Base names are compared in lower case, so a second table over the primary's base adds no
      // further cursor. Without a primary table nothing is filtered here.
      if (primary && Lower(table->GetBaseTableName()) == primaryName) continue;
      if (!table->Active()) continue;
      Module->AddCursorHandle(static_cast<int16_t>(table->CursorHandle));
    }
  }
  QTextCursor cursor = MemoEditor->textCursor();
  // The selection's paragraph breaks come back as line breaks.
  const QString selected = cursor.selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  const std::optional<QString> formula = OnExpressionAssistant(Module, primary, selected);
  if (!formula) return;
  // Inserting over a selection replaces it. The cursor is a copy of the editor's own, so it has to
  // be set back to move the visible one.
  cursor.insertText(formula->trimmed());
  MemoEditor->setTextCursor(cursor);
}

QString TSourceEditorFrm::WordAtCursor() const {
  const QTextCursor cursor = MemoEditor->textCursor();
  const QString line = cursor.block().text();
  // The range check lets the loops below run off either end of the line: index -1 and the line's
  // size both answer false.
  const auto isWord = [&](int i) {
    return i >= 0 && i < line.size() && (line[i].isLetterOrNumber() || line[i] == u'_');
  };
  int start = cursor.positionInBlock();
  // A cursor right behind a word still counts as on it. In "ab cd" at position 2 the blank fails,
  // start steps back to 1, and the loops widen it to 0..1, giving "ab".
  if (!isWord(start) && isWord(start - 1)) --start;
  if (!isWord(start)) return {};
  int end = start;
  while (isWord(start - 1)) --start;
  while (isWord(end + 1)) ++end;
  return line.mid(start, end - start + 1);
}

bool TSourceEditorFrm::Print() {
  ui::TPrinterSettings settings;
  settings.PrinterName = PrinterName;
  if (!prompts_.PrinterSetup(settings)) return false;
  PrinterName = settings.PrinterName;
  try {
    std::unique_ptr<print::TPrinter> printer;
    if (MakePrinter) {
      printer = MakePrinter(PrinterName);
    } else {
      auto standIn = std::make_unique<print::TPrinterStandIn>();
      if (!PrinterName.isEmpty()) standIn->SetPrinterName(PrinterName.toStdString());
      standIn->SetOrientation(settings.Landscape ? print::TPrinterOrientation::poLandscape
                                                 : print::TPrinterOrientation::poPortrait);
      printer = std::move(standIn);
    }
    const QFont font = MemoEditor->font();
    // A font set in pixels reports no positive point size, so the pixels are converted at 96 per
    // inch: 16 pixels become 12 points.
    const int size = font.pointSize() > 0 ? font.pointSize() : std::max(1, font.pixelSize() * 72 / 96);
    const qreal space = QFontMetricsF(font).horizontalAdvance(u' ');
    const int tabWidth = space > 0 ? static_cast<int>(MemoEditor->tabStopDistance() / space + 0.5) : 2;
    const std::string title = ShortName.empty() ? std::string("Quelltext") : ShortName;
    // Each copy is a complete run with its own document, so copies come out collated. A count
    // below 1 still prints once.
    for (int copy = 0; copy < std::max(1, settings.Copies); ++copy)
      PrintSourceLines(*printer, title, Lines(), font.family().toStdString(), size, tabWidth);
    return true;
  } catch (const std::exception& e) {
    prompts_.MessageBox(QString::fromStdU16String(os::AnsiToWide(e.what())), QStringLiteral("Fehler"), ui::TMessageButtons::Ok,
                        ui::TMessageIcon::Error);
    return false;
  }
}

}  // namespace cvd::design
