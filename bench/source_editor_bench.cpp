// Typing one character in a 10 MB module in the source editor (gutter,
// keyword highlighter, status texts), against a bare QPlainTextEdit with the
// same text, in the same run; and typing in a line of 100 000 characters,
// against the bare edit too.
// Each iteration types a character and lets the event loop lay out and
// paint, offscreen. CPU time of the process.
#include <benchmark/benchmark.h>

#include <QtGui/QTextBlock>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>

#include <memory>
#include <string>

#include "app/reports/design/source_editor.h"
#include "platform/ui/testing/fakes.h"

namespace {

QString Module(size_t bytes) {
  const QString lines = QStringLiteral(
      "procedure Umsatz%1(Ort: String): Float\n"
      "  { Summe je Ort }\n"
      "  Summe := 0; .. Anfang\n"
      "  for Kunde in Kunden do\n"
      "    if Kunde.Ort = \"Bremen\" then Summe := Summe + Kunde.Umsatz; end\n"
      "  next\n"
      "endproc\n");
  QString text;
  text.reserve(static_cast<qsizetype>(bytes + lines.size() + 16));
  for (int i = 0; static_cast<size_t>(text.size()) < bytes; ++i) text += lines.arg(i);
  return text;
}

void TypeInMiddle(benchmark::State& state, QPlainTextEdit& edit) {
  // The editor's window, not only the edit, so that typing lays out and paints.
  edit.window()->resize(800, 600);
  edit.window()->show();
  QApplication::processEvents();
  QTextCursor cursor(edit.document()->findBlockByNumber(edit.blockCount() / 2));
  cursor.movePosition(QTextCursor::EndOfBlock);
  edit.setTextCursor(cursor);
  edit.centerCursor();
  QApplication::processEvents();
  for (auto _ : state) {
    edit.textCursor().insertText(QStringLiteral("x"));
    edit.repaint();
    QApplication::processEvents();
  }
}

void BM_SourceEditorType10MB(benchmark::State& state) {
  cvd::ui::testing::QuietPromptService prompts;
  cvd::design::TSourceEditorFrm editor(prompts);
  editor.MemoEditor->setPlainText(Module(10u << 20));
  QApplication::processEvents();  // the first highlighting pass
  TypeInMiddle(state, *editor.MemoEditor);
}

void BM_PlainEditType10MB(benchmark::State& state) {
  QPlainTextEdit edit;
  edit.setLineWrapMode(QPlainTextEdit::NoWrap);
  edit.setPlainText(Module(10u << 20));
  TypeInMiddle(state, edit);
}

void BM_SourceEditorTypeLongLine(benchmark::State& state) {
  cvd::ui::testing::QuietPromptService prompts;
  cvd::design::TSourceEditorFrm editor(prompts);
  QString line;
  for (int i = 0; line.size() < 100000; ++i) line += QStringLiteral("if x%1 then ").arg(i);
  editor.MemoEditor->setPlainText(QStringLiteral("a\n") + line.left(100000) + QStringLiteral("\nb"));
  QApplication::processEvents();
  TypeInMiddle(state, *editor.MemoEditor);
}

void BM_PlainEditTypeLongLine(benchmark::State& state) {
  QPlainTextEdit edit;
  edit.setLineWrapMode(QPlainTextEdit::NoWrap);
  QString line;
  for (int i = 0; line.size() < 100000; ++i) line += QStringLiteral("if x%1 then ").arg(i);
  edit.setPlainText(QStringLiteral("a\n") + line.left(100000) + QStringLiteral("\nb"));
  TypeInMiddle(state, edit);
}

BENCHMARK(BM_SourceEditorType10MB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(50)->Repetitions(3);
BENCHMARK(BM_PlainEditType10MB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(50)->Repetitions(3);
BENCHMARK(BM_SourceEditorTypeLongLine)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(50)->Repetitions(3);
BENCHMARK(BM_PlainEditTypeLongLine)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(50)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
